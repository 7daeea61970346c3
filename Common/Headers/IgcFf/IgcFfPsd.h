#pragma once
// The PSD codec: the merged image of a Photoshop file (bitmap, grayscale,
// RGB or CMYK; 1 bit for bitmap files, else 8 or 16 bits per channel; at
// most one alpha channel read), its image resources, and whether it has
// layers. Planar data, raw or PackBits.
//
// Every number of the file is untrusted: the size, the channel count and
// every section length and row count are checked against the file's size
// and the codec's tables before they are used, so a malformed file ends in
// IgcFfPsdEx_NotPsd, IgcFfPsdEx_Unsupported or the file layer's end-of-file
// error, never in a read or an allocation beyond what the file holds.
#include <cstdint>
#include <vector>

#include "Igc/IgcAllocator.h"
#include "IgcFf/IgcFfBase.h"
#include "IgcFf/IgcFfPsdException.h"

class IgcFfPsd : public IgcFfBase, public IgcEndian {
 public:
  static constexpr int kMaxChannels = 24;
  static constexpr int kMaxSide = 30000;

  // True when the file's first four bytes are "8BPS"; any engine error
  // while reading answers false.
  static bool detect(IgcFileRaw* file);

  // A codec with a fresh bag holding PsdCompressed = false.
  IgcFfPsd();
  ~IgcFfPsd() override;

  // Reads the header and the sections and describes the image in the bag;
  // options may hold IgcKey_ImageDoAlpha (absent: true).
  void open(IgcFileRaw* file, const IgcBag* options);

  // Rows y0 to min(y1, height) of the whole width, a raster of the codec's
  // pixel type (with an alpha plane when the alpha channel is read) from
  // allocator.
  IrsRas readRows(int y0, int y1, IgcSmartPointer<IgcAllocator> allocator = {});

  bool isCompressed() const;

  // A new file of the source's image: copies the source's original pixel
  // type, paths, alpha channel parameters and ICC profile, then creates
  // with its size, pixel type, resolution and do-alpha flag (absent: false).
  void createFromProps(IgcFileRaw* file, const IgcBag* source);
  // Writes the header, the resources and empty colour-mode and layer
  // sections of a raw file; rows follow with writeRows. A pixel type the
  // save mapping does not bring to gray, RGB or CMYK is refused.
  void create(IgcFileRaw* file, IgcXY size, IrsPixelType type, IgcFXY dpi, bool doAlpha);
  // Whole rows (x 0 to width) of every channel; rows at or beyond the
  // height are ignored. The caller's pixels are not changed. Without an
  // alpha plane the alpha channel is written opaque.
  void writeRows(const IrsRasConst& rows);
  // Before saving in place: a PackBits file is refused; a read-only file
  // is made writable.
  void checkSave();
  // The pixel type a save of type writes.
  static void mapSavePixelType(IrsPixelType& type);

 private:
  void readHeader();
  void readResources(std::int64_t start, std::int64_t length);
  void walkLayers(std::int64_t start, std::int64_t length);
  void buildRowTable(std::int64_t dataStart, int compression);
  // The bytes of row y of channel c (bytesPerRow_ of them) into row.
  void decodeRow(const unsigned char* src, std::int64_t count, unsigned char* row) const;
  [[noreturn]] void throwEndOfFile() const;
  void setRawLayout(std::int64_t dataStart);

  std::vector<std::uint16_t> rowCounts_;       // channels x height
  std::vector<std::int64_t> rowStarts_;        // where each of those rows starts in the file
  std::int64_t channelStart_[kMaxChannels] = {};
  std::int32_t bytesPerRow_ = 0;
  std::int32_t channels_ = 0;
  std::int32_t colorChannels_ = 0;
  std::int32_t bitsPerChannel_ = 0;
  std::int32_t height_ = 0;
  std::int32_t width_ = 0;
  bool compressed_ = false;
  bool hasLayerSection_ = false;
};
