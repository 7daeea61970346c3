#pragma once
// The JPEG reader codec: finds a JPEG stream at or behind an offset of a
// file (bare, behind a 124-byte wrapper or a 128-byte header), describes it
// in its property bag (size, pixel type, resolution, data order, ICC
// profile, Photoshop resources and paths) and hands out strips of rows
// decoded straight into rasters, at full size or reduced by libjpeg's DCT
// scaling. CMYK comes out inverted into the engine's form.
//
// A copy of a decompressor is a restart point: a fresh decoder over the same
// file that skips to the row the original stands at, so it delivers the
// strip the original would deliver next, and reading either never moves the
// other. Embedded Photoshop thumbnails and DCT-reduced views serve as
// thumbnails.

#include <cstdint>
#include <memory>
#include <vector>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcBuf.h"
#include "Igc/IgcMutex.h"
#include "Igc/IgcXY.h"
#include "IgcFf/IgcFfJpeg.h"
#include "IgcFf/IgcFfPhotoshopResourceReader.h"
#include "IgcFf/Jpeg/IgcJpegDecompressor.h"

class IgcFfJpegDecompressor : public IgcFfJpeg {
 public:
  // Opens the stream found at or behind offset; a target size other than
  // (0, 0) selects the DCT scale (1, 1/2, 1/4 or 1/8) whose view still
  // covers the target box fitted to the image's aspect. The options are not
  // used: the decompressor fills a bag of its own. Any failure destroys
  // what was opened and passes on (IgcFfEx_JpegInternal for libjpeg's
  // errors, IgcFfEx_JpegUnsupported for an unsupported colour space, the
  // file's end-of-file error for a file that ends before its stream).
  IgcFfJpegDecompressor(IgcFileRaw* file, const IgcBag* options = nullptr, std::int64_t offset = 0,
                        IgcXY target = IgcXY(0, 0));
  // A restart point of other (whose bag becomes this one's parent).
  IgcFfJpegDecompressor(const IgcFfJpegDecompressor& other);
  // A restart point of other's stream at output row row, wherever other
  // stands.
  IgcFfJpegDecompressor(const IgcFfJpegDecompressor& other, int row);
  ~IgcFfJpegDecompressor() override;

  // The stream's file, which stays after a restart.
  void file(IgcSmartPointer<IgcFileRaw>& out) const override;
  using IgcFfBase::file;

  // The rows one readRows delivers: 64 at first, the whole height for a
  // file of several scans.
  void setRowsPerRead(int n) noexcept { rowsPerRead_ = n < 1 ? 1 : n; }
  int rowsPerRead() const noexcept { return rowsPerRead_; }
  // The next strip: rows [s, min(s + rowsPerRead, output height)) of the
  // whole output width, s the next output row, in a raster from allocator
  // whose scale is the DCT scale. After the last row: an empty raster, or
  // for a file of several scans the first strip again. samplesAreBgr reads
  // blue-first data into an RGB raster.
  IrsRas readRows(IgcSmartPointer<IgcAllocator> allocator = {}, bool samplesAreBgr = false);
  IrsRas readAllRows(IgcSmartPointer<IgcAllocator> allocator = {}) { return readRows(allocator, false); }
  // The decoder anew at row 0 with the same settings.
  void restart();
  void destroyDecoder() noexcept;
  // The memory the decoder takes (libjpeg's structures, estimated from the
  // geometry); 0 without one.
  std::size_t totalSpace() const noexcept { return d_ ? d_->totalSpace() : 0; }

  int outputWidth() const noexcept { return outWidth_; }
  int outputHeight() const noexcept { return outHeight_; }
  int nextRow() const noexcept;
  // 1 / the DCT scale's denominator.
  double scale() const noexcept { return 1.0 / scaleDenom_; }
  bool isWrapped() const noexcept { return isWrapped_; }
  bool isPhotoshop() const noexcept { return isPhotoshop_; }
  std::int64_t startOffset() const noexcept { return startOffset_; }
  // length bytes of the file at offset.
  void readSourceAt(void* dest, int length, std::int64_t offset) const;

  // The profile of ICC chunks (APP2 data with their 14-byte heads) in file
  // order: every chunk of one count, numbers 1 to count each once, in any
  // order; false and no bytes for anything else.
  static bool assembleIccProfile(const std::vector<std::vector<std::uint8_t>>& chunks,
                                 std::vector<std::uint8_t>& out);
  // The resolution resource of the file's Photoshop resources; (0, 0)
  // without one.
  IgcFXY photoshopResolution();

  // Thumbnails: the size of the view to use for at least mw x mh (the
  // Photoshop thumbnail's when there is one, else the deepest DCT view that
  // still reaches the minimum in one direction), (0, 0) when no view is
  // large enough; and that view decoded, its scale relative to the image.
  IgcXY thumbnailSize(int mw, int mh);
  IrsRas readThumbnail(IgcXY size, IgcSmartPointer<IgcAllocator> allocator = {});
  bool hasPhotoshopThumbnail() const noexcept { return isPhotoshop_ && photoshopThumbOffset_ > 0; }
  std::int64_t photoshopThumbnailOffset() const noexcept { return photoshopThumbOffset_; }
  // Serialises the size computations of embedded thumbnails.
  static IgcMutex& thumbnailLock();

 private:
  void open(std::int64_t offset, IgcXY target);
  void readHeader(std::int64_t offset, IgcXY target);
  void readPhotoshopResources();
  // Where the first "8BIM" of the header's Photoshop (APP13) segments
  // starts in the file, and the bytes from there to the segment's end.
  bool findPhotoshopResources(std::int64_t& start, std::int64_t& length) const;
  IgcFXY headerDpi();
  IgcXY photoshopThumbnailSize();
  void decodeInto(IrsRas& view, int rows);

  std::unique_ptr<IgcJpegDecompressor> d_;
  IgcSmartPointer<IgcFileRaw> streamFile_;
  IgcSmartPointer<IgcFfPhotoshopResourceReader> resources_;
  std::int32_t rowsPerRead_ = 64;
  bool isPhotoshop_ = false;
  bool isExif_ = false;
  bool isCmyk_ = false;
  bool isWrapped_ = false;
  bool multiScan_ = false;
  bool fastDct_ = false;
  int scaleDenom_ = 1;
  int outWidth_ = 0;
  int outHeight_ = 0;
  std::int64_t startOffset_ = 0;
  std::int64_t photoshopThumbOffset_ = -1;
  IgcXY photoshopThumbSize_ = IgcXY(0, 0);
  bool photoshopThumbIsRgb_ = false;
  IgcSmartPointer<IgcBufBase> iccProfile_;
};
