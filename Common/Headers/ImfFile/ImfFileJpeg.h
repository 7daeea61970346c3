#pragma once
// The image file of JPEG files. A baseline stream decodes only from its
// start, while tiles are asked for in any order and purged: the image is
// cut into full-width strips (multiples of 16 rows), strip k is decoded on
// from the decoder state strip k-1 left (kept by a strip node,
// ImfFileJpeg_Decompressor, in the tile's suppliers), so a purged strip
// comes back from the nearest state held. One state in every 8 MB of
// decoded pixels is pinned. A file of several scans (progressive) is one
// strip of the whole image.
//
// A file made for writing takes its strips in order through the JPEG
// compressor and becomes a readable file once its last row is written.

#include <cstdint>
#include <memory>
#include <vector>

#include "IgcFf/IgcFfJpegCompressor.h"
#include "IgcFf/IgcFfJpegDecompressor.h"
#include "IgcWork/IgcCacheable.h"
#include "ImfFile/ImfFile.h"
#include "ImfFile/ImfFileJpeg_Decompressor.h"

class ImfTile_Jpeg;

class ImfFileJpeg : public ImfFile, public IgcCache {
 public:
  // Decoded bytes a segment holds: its last strip's state is pinned.
  static constexpr int64_t kSegmentBytes = 8388608;

  // Opens the raw file for reading with the bag (create false), or makes a
  // file for writing the image the bag describes. The codec's exceptions
  // leave the constructor.
  ImfFileJpeg(IgcFileRaw* file, const IgcBag* options, bool create);
  ~ImfFileJpeg() override;

  const IgcBag* props() const override;
  IrsPixelType pixelType() const override { return pixelType_; }
  IgcRect rectAtScale(double scale) const override;
  // IgcEx_Unsupported: a save writes a new file.
  void checkSaveOntoExisting() const override;
  // Strip k: from the state strip k-1 left, which the first call asks for.
  int readTileDirect(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  // The tile's rows, in order; the last row reopens the file for reading.
  void writeTile(ImfTile& tile) override;
  IgcFXY dpi() const override;
  IgcSmartPointer<IgcFileRaw> rawFile() const override;
  // Reading: 1.0 only; writing: the compressor's levels.
  bool hasLevel(double scale) const override;
  // The decoder's reduced read: the embedded thumbnail, else the image
  // decoded at a DCT-reduced scale for the wanted size; empty while writing.
  IrsRas thumbnail(IgcXY wanted, IgcSmartPointer<IgcAllocator> allocator) override;
  // 2 with the size that read would deliver for the record's wanted size;
  // 0 when no view is large enough, or while writing.
  int thumbnailInfo(ImfTnInfo* info) const override;
  ImfTileAddrSpatialOrder tileOrder() const override { return ImfTileAddrSpatialOrder(order_); }
  // An ImfTile_Jpeg, without a decoder state.
  ImfTile* createTile(const ImfTileAddr& addr) override;
  // 1.0: the strip; another scale: the image at that scale, its height
  // rounded up to a multiple of 16.
  IgcXY tileDim(double scale) const override;

  // ---- geometry ----
  int32_t rowsPerStrip() const noexcept { return rowsPerStrip_; }
  int32_t stripCount() const noexcept { return stripCount_; }
  int32_t stripsPerSegment() const noexcept { return stripsPerSegment_; }
  int64_t bytesPerStrip() const noexcept { return bytesPerStrip_; }
  bool isPinnedStrip(int32_t index) const noexcept {
    return index % stripsPerSegment_ == stripsPerSegment_ - 1;
  }
  // The node of a strip when it has been made (for tests).
  IgcSmartPointer<ImfFileJpeg_Decompressor> stripNodeIfMade(int32_t index) const;

 protected:
  // Drops the strip nodes.
  void becomeZombie() override;

 private:
  void openForReading(IgcFileRaw* file, const IgcBag* options);
  void computeGeometry(IgcXY size);
  // The node of strip i, made on first use; null while dying.
  IgcSmartPointer<ImfFileJpeg_Decompressor> stripNode(int32_t i, const ImfTileAddr& asking);
  // Decodes strip k into the tile from state (null: the file's decoder).
  void decodeStrip(ImfTile_Jpeg& tile, JpegDecompressor__* state);
  int bitsPerPixel() const;

  std::unique_ptr<IgcFfJpegCompressor> compressor_;
  std::shared_ptr<IgcFfJpegDecompressor> decompressor_;
  std::vector<IgcSmartPointer<ImfFileJpeg_Decompressor>> strips_;
  IgcRect rect_;
  IrsPixelType pixelType_;
  IgcFXY resolution_ = IgcFXY(0.0, 0.0);
  int32_t tileWidth_ = 0;
  int32_t tileHeight_ = 0;
  int32_t stripCount_ = 0;
  int32_t stripsPerSegment_ = 2147483647;
  int32_t rowsPerStrip_ = 16;
  int64_t bytesPerStrip_ = 0;
  bool multiScan_ = false;
  int32_t order_;
};
