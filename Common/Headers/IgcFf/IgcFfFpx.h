#pragma once
// The FlashPix codec, entirely over the outside FlashPix toolkit: one image
// handle, opened on demand, read and written by rectangles at any stored
// resolution; files with viewing parameters (an affine transform, a region
// of interest, colour twist, contrast, filtering) are delivered as viewed.
// Every toolkit call, and every use of the cached module pointer, runs under
// the process-wide recursive lock "IgcFfFpx::FpxMutex_".
//
// The viewed size comes from the toolkit's floats: a view less than one
// pixel high is refused when the file is opened, so transformed reads never
// divide by zero.

#include <cstdint>
#include <string>

#include "Igc/IgcAllocator.h"
#include "IgcFf/FpxModule.h"
#include "IgcFf/IgcFfBase.h"
#include "IgcIo/IgcPathName.h"

class IgcFfFpx : public IgcFfBase {
 public:
  static constexpr int kTileSize = 64;

  // True only for a file opened by path whose first 8 bytes are the OLE2
  // compound-document signature; any engine error while reading answers false.
  static bool detect(IgcFileRaw* file);
  // RGB group: "BGR" stays, others become "RGB"; mono: "BW"; others "RGB".
  // An unpremultiplied type is first replaced by its partner (a type without
  // one raises). True (precision lost) for samples wider than 8 bits and for
  // every group but RGB and mono.
  static bool mapSavePixelType(IrsPixelType& type);

  IgcFfFpx();
  // Closes the image; a failure there is posted to the error queue.
  ~IgcFfFpx() override;

  // Opens the file at path and describes it; options may hold
  // IgcKey_ImageDoAlpha (absent: true).
  void open(const IgcPathName& path, const IgcBag* options);
  // Creates a new file at path for the image the options describe.
  void create(const IgcPathName& path, const IgcBag* options);
  // The rectangle in the coordinates of the image at scale (a power of two,
  // at most 1), in the codec's pixel type, with alpha when delivered.
  IrsRas readRect(const IgcRect& rect, double scale, IgcSmartPointer<IgcAllocator> allocator = {});
  // The raster at its own rectangle, full resolution.
  void writeRect(const IrsRasConst& ras);
  void flush();
  void close();
  // Closes the image and moves the file; the next read or write reopens it.
  void renameTo(const IgcPathName& newPath);

  // The image handle, opening the image first when none is open.
  FpxModule::Handle image();
  bool isTransformed() const noexcept { return transformed_; }
  int viewHeight() const noexcept { return viewHeight_; }
  int levelBase() const noexcept { return levelBase_; }

 private:
  FpxModule* module();
  void openImage();
  // A failing status (below 1000, not 0) raises IgcFfEx_FpxInternal with
  // the toolkit's text.
  void check(FpxModule::Status status, int line);
  void trimMemory(std::size_t keep);
  void describe(const IrsRasConst& ras, bool alpha, FpxImageDesc& desc) const;

  FpxModule::Handle handle_ = nullptr;
  IgcPathName path_;
  IrsRas cachedRas_;
  std::int32_t levelBase_ = 0;
  std::int32_t tileSize_ = kTileSize;
  std::int32_t viewHeight_ = 0;
  std::int32_t viewOriginX_ = 0;
  std::int32_t viewOriginY_ = 0;
  bool transformed_ = false;
};
