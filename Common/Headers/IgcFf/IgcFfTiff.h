#pragma once
// The TIFF codec: one TIFF file, through the TIFF library, as an image with
// a property bag, a pixel type and a pyramid of levels (level n is the scale
// 2^n, each stored level one directory), read and written one read unit (a
// tile, a strip or a virtual strip) at a time.
//
// Every value of a file is untrusted: sizes, sample counts, extra samples
// and colour maps are checked at open, so that no read unit can make a
// reader step outside a pixel, a colour map or a buffer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Igc/IgcBuf.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcPow2.h"
#include "IgcFf/IgcFfBase.h"
#include "IgcFf/IgcTiff/IgcTiff.h"

class IgcTiffDir;
class IgcIoRequest;
class IgcAllocator;

class IgcFfTiff : public IgcFfBase {
 public:
  static constexpr int kMaxLevels = 20;
  // The pixel count the read unit of untiled data aims at.
  static constexpr int kStripTarget = 307200;

  // HasAlpha false, DoAlpha true.
  IgcFfTiff();
  // Flushes the directories (a failure is posted to "Ex Queue").
  ~IgcFfTiff() override;
  IgcFfTiff(const IgcFfTiff&) = delete;
  IgcFfTiff& operator=(const IgcFfTiff&) = delete;

  // The file of the TIFF stream; empty when there is none or it is dying.
  void file(IgcSmartPointer<IgcFileRaw>& out) const override;
  using IgcFfBase::file;

  // Opening for reading: levels, pixel type and the image's properties.
  // options may hold IgcKey_ImageDoAlpha (absent: true).
  void open(IgcFileRaw* file, const IgcBag* options);
  // Creating a new file from the caller's bag (size, pixel type, levels,
  // layout, compression, colour map, ICC profile, paths).
  void create(IgcFileRaw* file, const IgcBag* options);

  static IrsPixelType pixelTypeFromTags(const IgcTiffDir* dir);
  // IgcFfEx_TiffBadSampleCount for a negative count.
  static int extraSampleCount(const IgcTiffDir* dir);
  static int virtualStripHeight(int width, int height, int rowsPerStrip);
  // The type a save of type stores.
  static void savePixelType(IrsPixelType& type);
  void setPixelTypeTags(IgcTiffDir* dir, IrsPixelType type, bool hasAlpha, int extraSampleKind) const;

  // Level arguments go through adjustLevel first.
  int adjustLevel(int level) const noexcept { return levelOffsetMode_ ? level + highest_ : level; }
  void setLevelOffsetMode(bool on) noexcept { levelOffsetMode_ = on; }
  bool levelOffsetMode() const noexcept { return levelOffsetMode_; }
  IgcPow2 lowestLevel() const noexcept { return IgcPow2(lowest_); }
  IgcPow2 highestLevel() const noexcept { return IgcPow2(highest_); }
  // The directory of a stored level; null outside the range or for a gap.
  IgcTiffDir* levelDir(int level) const noexcept;
  IgcXY tileDim(int level) const;
  IgcRect levelRect(int level) const;
  bool hasTileAt(IgcXY position, int level) const;
  bool isJpegLevel(int level) const;
  void flush();
  IgcTiff* tiff() const noexcept { return tiff_.get(); }

  // Reading. A request (the caller's, issued here through the library)
  // makes the read asynchronous: the pixels are valid once it completes.
  IrsRas readRect(IgcXY position, int level, IgcSmartPointer<IgcAllocator> allocator = {},
                  IgcIoRequest* request = nullptr);
  IrsRas readLevelRect(const IgcRect& rect, int level, IgcSmartPointer<IgcAllocator> allocator = {},
                       IgcIoRequest* request = nullptr);
  bool canReadAsync(int level) const;
  // The type a read produces: the codec's, with 8-bit RGB in file order.
  IrsPixelType readPixelType() const;

  // Writing one read unit of the level of the raster's scale: prepareRect
  // then storeRect (a request: the unit's samples or JPEG scan written
  // asynchronously, as they stand).
  void writeRect(const IrsRasConst& raster, IgcIoRequest* request = nullptr);

  // A read unit made ready to store: where it goes and the bytes the file
  // stores for it (a JPEG level's scan, or the encoded unit of a level of
  // another compression). Not ready for a level that stores samples as they
  // stand (uncompressed, or a unit inside a strip or below a tile's first):
  // writeRect writes those straight from the raster.
  struct PreparedUnit {
    int level = 0;
    IgcRect unit;
    int index = -1;  // the strip or tile of encoded bytes
    IgcSmartPointer<IgcBufBase> scan;
    std::vector<unsigned char> encoded;
    bool ready = false;
  };
  // The unit of the raster converted, packed or interleaved and encoded as
  // writeRect would store it. Safe on several threads at once: it only
  // reads the directory's settings (and sets a JPEG level's tables once).
  PreparedUnit prepareRect(const IrsRasConst& raster);
  // Stores a ready unit where writeRect would: the bytes are the unit's.
  void storeRect(const PreparedUnit& unit);
  bool canWriteAsync(int level) const;

 private:
  void readGeometry();
  void checkImage(IgcTiffDir* d) const;
  void readColorMap(IgcTiffDir* d);
  void readPhotoshopResources(IgcTiffDir* d);
  void writePhotoshopResources(const IgcBag* options, IgcTiffDir* d);
  // Colour components in the file: 1 for a palette.
  static int fileColorComponents(const IgcTiffDir* d, IrsPixelType type);
  bool readsAlpha() const;
  IrsRas makeDestination(IrsPixelType type, const IgcRect& r, double scale,
                         const IgcSmartPointer<IgcAllocator>& allocator) const;
  IrsRas readJpeg(IgcTiffDir* d, IgcRect r, double scale, IgcIoRequest* request) const;
  void readPlanar(IgcTiffDir* d, const IgcRect& r, IrsRas& dest) const;
  void readOneBit(IgcTiffDir* d, const IgcRect& r, IrsRas& dest) const;
  void readExtraSamples(IgcTiffDir* d, const IgcRect& r, IrsRas& dest) const;
  void readDirect(IgcTiffDir* d, const IgcRect& r, IrsRas& dest, IgcIoRequest* request) const;
  // Reads a unit's bytes (strips: rows r.y0 to r.y1 - 1; tiles: the tile of
  // r's corner from skip) into buffer, at most n bytes.
  void readUnitBytes(IgcTiffDir* d, const IgcRect& r, void* buffer, std::int64_t n, int sample,
                     std::int64_t skip) const;
  const unsigned char* inverseColorMap();
  void writeUnit(IgcTiffDir* d, const IgcRect& unit, const void* data, std::int64_t n, IgcIoRequest* request,
                 bool raw);
  // The samples (or JPEG scan) of the raster's unit as the level stores
  // them, given to f while they are valid.
  struct UnitSamples {
    IgcTiffDir* dir;
    int level;
    IgcRect unit;
    const unsigned char* data;
    std::int64_t n;
    IgcSmartPointer<IgcBufBase> owner;  // the buffer of data (always for a scan or packed samples)
    bool jpeg;
  };
  template <class F>
  void withUnitSamples(const IrsRasConst& raster, bool wantOwner, F&& f);
  PreparedUnit prepared(const UnitSamples& samples);

  IgcSmartPointer<IgcTiff> tiff_;
  IgcTiffDir* levels_[kMaxLevels] = {};
  int lowest_ = 0;
  int highest_ = 0;
  bool levelOffsetMode_ = false;
  IgcMutex inverseLock_{"IgcFfTiff::inverseLock"};
  std::unique_ptr<unsigned char[]> inverse_;
  std::atomic<unsigned char*> inverseMap_{nullptr};  // inverse_ once built
  // The ColorMap's values, 3 x 2^bits, red then green then blue (palette files).
  std::unique_ptr<std::uint16_t[]> colorValues_;
  int colorEntries_ = 0;
};
