/*
 * Reads and writes FlashPix images through an external toolkit, FpxModule, which works on file
 * names and an image handle. open() or create() obtains the handle and publishes the image's
 * properties; readRect and writeRect then describe a raster's memory to the toolkit, which moves
 * the pixels. close() drops the handle but keeps path_, so image() can reopen the file on the next
 * access. Toolkit calls run under one shared mutex, and because locked methods call each other it
 * has to be recursive.
 */
#include "IgcFf/IgcFfFpx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcMutex.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFf_Grab.h"
#include "IgcIo/IgcFileOps.h"
#include "IgcIo/IgcFileRaw_Path.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/Irs_Grab.h"

namespace {

IgcWhere* here(int line) { return IgcNewWhere("IgcFfFpx", line); }

constexpr std::size_t kKeepAfterRead = 1048576;
constexpr std::size_t kKeepAfterFlush = 524288;
constexpr std::size_t kMostKept = 8388608;

// Looks only at the six entries that act on x and y: the 2 x 2 part at 0, 1, 4, 5 and the shifts
// at 3 and 7.
bool isIdentity(const FpxAffineMatrix& m) {
  return m.a[0] == 1 && m.a[1] == 0 && m.a[3] == 0 && m.a[4] == 0 && m.a[5] == 1 && m.a[7] == 0;
}

// Smallest n with 2^n >= v: 256 gives 8, 257 gives 9, and 1 or less gives 0. The shift is done in
// 64 bits so that the largest int still ends the loop, at n = 31.
int ceilLog2(int v) {
  int n = 0;
  while ((std::int64_t{1} << n) < v) ++n;
  return n;
}

}  // namespace

// Needs a file with a path, because the toolkit opens images by name; a null file fails the cast
// too. Only eight leading bytes are compared, so a match does not prove that the image can be
// opened.
bool IgcFfFpx::detect(IgcFileRaw* file) {
  if (!dynamic_cast<IgcFileRaw_Path*>(file)) return false;
  try {
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char head[8];
    file->read(head, 8, 0);
    return std::memcmp(head, kSignature, 8) == 0;
  } catch (IgcException* e) {
    // A file that cannot be read is answered with false, not with an error.
    IgcExceptionPtr drop(e);
    return false;
  }
}

// Changes type to one this format can store and returns true if precision or the colour group is
// lost. RGB at 16 bits per component becomes 8-bit RGB and gives true; BGR stays BGR and gives
// false. Adding premultiplication alone is not reported.
bool IgcFfFpx::mapSavePixelType(IrsPixelType& type) {
  IgcMutexLock lock(IgcFfFpxMutex());
  if (!type.isPremultiplied()) type.togglePremultiplied();
  // The lower bound of 1 prevents a division by zero for a type without components. It must be
  // computed before the switch overwrites type.
  const bool wide = type.bitsPerPixel() / std::max(type.numComponents(), 1) > 8;
  switch (type.colorGroup()) {
    case Irs::CG_RGB:
      if (type != IrsPixelType(Irs::BGR)) type = Irs::RGB;
      return wide;
    case Irs::CG_Mono:
      type = Irs::BW;
      return wide;
    default:
      type = Irs::RGB;
      return true;
  }
}

IgcFfFpx::IgcFfFpx() = default;

IgcFfFpx::~IgcFfFpx() {
  try {
    // An exception must not leave a destructor, so a failure in close() is posted to the queue
    // instead.
    close();
  } catch (IgcException* e) {
    IgcPostException(e);
  }
  cachedRas_ = IrsRas();
}

// Loads the toolkit on first use and keeps the pointer for the whole process. If instance()
// throws, the cache stays null and the next call tries again.
FpxModule* IgcFfFpx::module() {
  IgcMutexLock lock(IgcFfFpxMutex());
  void*& cached = IgcFfFpxCachedModule();
  if (!cached) cached = FpxModule::instance();
  return static_cast<FpxModule*>(cached);
}

// Turns a toolkit status into an exception. Zero and values from 1000 up pass as success. The text
// comes from the cached module pointer, so reporting an error never starts a load of the toolkit.
void IgcFfFpx::check(FpxModule::Status status, int line) {
  if (status == 0 || status >= 1000) return;
  IgcMutexLock lock(IgcFfFpxMutex());
  char text[512];
  // This text remains if no module is cached to supply a better one.
  std::snprintf(text, sizeof text, "Internal Error ");
  FpxModule* m = static_cast<FpxModule*>(IgcFfFpxCachedModule());
  if (m) m->getErrorString(status, text, sizeof text);
  text[sizeof text - 1] = 0;
  throw new IgcFfEx_FpxInternal(text, here(line));
}

void IgcFfFpx::trimMemory(std::size_t keep) {
  IgcMutexLock lock(IgcFfFpxMutex());
  FpxModule* m = static_cast<FpxModule*>(IgcFfFpxCachedModule());
  if (!m) return;
  // The call with 0 asks for no release and serves to learn how much memory is in use.
  const std::size_t used = m->purgeToolkitMemory(0);
  if (used > kMostKept)
    m->purgeToolkitMemory(used - kMostKept);
  else if (used > keep)
    m->purgeToolkitMemory(used - keep);
}

void IgcFfFpx::open(const IgcPathName& path, const IgcBag* options) {
  IgcMutexLock lock(IgcFfFpxMutex());
  // Must come before openImage(), which takes the file name from path_.
  path_ = path;
  setDoAlpha(IgcBagValueOr<bool>(options, IgcKey_ImageDoAlpha::id(), true));
  openImage();
}

// Serves both the first open and a later reopen by image(). On a reopen the property bag may be
// locked: then the published properties stay as they are, and only the handle and the private view
// and level values are refreshed.
void IgcFfFpx::openImage() {
  IgcMutexLock lock(IgcFfFpxMutex());
  FpxModule* m = module();  // load failures propagate unchanged
  std::uint32_t width = 0, height = 0, tileW = 0, tileH = 0;
  FpxColorSpace space{};
  FpxResolution res{};
  FpxAffineMatrix matrix{};
  try {
    check(m->openImageByFilename(path_.text(), nullptr, &width, &height, &tileW, &tileH, &space, &handle_), __LINE__);
    check(m->getResolutionInfo(handle_, &res), __LINE__);
    check(m->getImageAffineMatrix(handle_, &matrix), __LINE__);
    float aspect = 0;
    check(m->getImageResultAspectRatio(handle_, &aspect), __LINE__);
    check(m->setResampleMethod(1), __LINE__);
  } catch (IgcException* e) {
    // The toolkit's own error travels along as the cause, while the caller sees one exception type
    // that names the file.
    throw new IgcFfEx_FpxOpen(path_.text(), here(__LINE__), e);
  }
  // The delivered size: the stored image's corners (in units of its
  // height) through the inverse of the viewing transform.
  int viewW = static_cast<int>(width), viewH = static_cast<int>(height);
  // Without a viewing transform the view starts at the image's own corner; a reopen must not keep
  // an earlier origin.
  viewOriginX_ = viewOriginY_ = 0;
  if (!isIdentity(matrix) && height > 0) {
    const double a = matrix.a[0], b = matrix.a[1], tx = matrix.a[3], c = matrix.a[4], d = matrix.a[5],
                 ty = matrix.a[7];
    const double det = a * d - b * c;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    // A matrix that cannot be inverted leaves all four bounds at 0, so the size test below rejects
    // it.
    if (det != 0 && std::isfinite(det)) {
      const double ratio = double(width) / height;
      const double corners[4][2] = {{0, 0}, {0, 1}, {ratio, 0}, {ratio, 1}};
      // Finds the box around the four transformed corners. For a 200 x 100 image the ratio is 2; a
      // matrix scaling by 0.5 puts the far corner (2, 1) at u = 400, v = 200, so the view is twice
      // as large. With a shift tx of 0.5 as well, u runs from -100 to 300 and the view origin
      // becomes -100.
      for (int i = 0; i < 4; ++i) {
        const double x = corners[i][0] - tx, y = corners[i][1] - ty;
        const double u = (d * x - b * y) / det * height, v = (-c * x + a * y) / det * height;
        if (i == 0 || u < minX) minX = u;
        if (i == 0 || v < minY) minY = v;
        if (i == 0 || u > maxX) maxX = u;
        if (i == 0 || v > maxY) maxY = v;
      }
    }
    // Rounding outwards keeps partly covered edge pixels. The test that follows is written as a
    // negated "all hold", so a NaN also fails it, and the casts to int below stay in range.
    const double fx0 = std::floor(minX), fy0 = std::floor(minY), fx1 = std::ceil(maxX), fy1 = std::ceil(maxY);
    // A view of no height (or beyond the int range) cannot be read.
    if (!(fy1 - fy0 >= 1 && fx1 - fx0 >= 1 && fx1 - fx0 < 2147483647.0 && fy1 - fy0 < 2147483647.0 &&
          std::fabs(fx0) < 2147483647.0 && std::fabs(fy0) < 2147483647.0)) {
      // The handle is released before the throw; otherwise image() would take this rejected file
      // as open.
      m->closeImage(handle_);
      handle_ = nullptr;
      throw new IgcFfEx_FpxOpen(path_.text(), here(__LINE__));
    }
    viewW = static_cast<int>(fx1 - fx0);
    viewH = static_cast<int>(fy1 - fy0);
    viewOriginX_ = static_cast<int>(fx0);
    viewOriginY_ = static_cast<int>(fy0);
  }
  viewHeight_ = viewH;
  if (!bag()->isLocked()) {
    setDim(viewW, viewH);
    bag()->put(new IgcBagItem_bool(IgcKey_FpxMultiRes::id(), res.count > 1));
    setHasAlpha(false);
    setPixelType(IrsDefaultPixelType());
    setFileDepth(8 * space.components);
    setFileFormat(kFlashPix);
  }
  // Level 0 is full size and each level below halves it, so three resolutions give a base of -2.
  levelBase_ = 1 - res.count;
  const int components = std::clamp<int>(space.components, 0, 4);
  // The colour codes are those that describe() uses: 3, 4 and 5 for red, green and blue, 6 for
  // alpha and 7 for monochrome.
  for (int i = 0; i < components; ++i) {
    const FpxColorComponent& c = space.component[i];
    if (c.color == 6) {
      if (!bag()->isLocked()) setHasAlpha(true);
    } else if (c.dataType != 0) {
      throw new IgcFfEx_FpxUnsupported("Color components not 8-bit unsigned", here(__LINE__));
    }
    if (c.color == 7 && !bag()->isLocked()) setPixelType(Irs::BW);
  }
  float twist[12] = {};
  float contrast = 1, filtering = 0;
  FpxRoi roi{};
  check(m->getImageAffineMatrix(handle_, &matrix), __LINE__);
  check(m->getImageColorTwistMatrix(handle_, twist), __LINE__);
  check(m->getImageContrastAdjustment(handle_, &contrast), __LINE__);
  check(m->getImageFilteringValue(handle_, &filtering), __LINE__);
  check(m->getImageRoi(handle_, &roi), __LINE__);
  const IgcXY d = dim();
  const double ratio = d.y ? double(d.x) / d.y : 0;
  const bool twistIdentity = twist[0] == 1 && twist[1] == 0 && twist[2] == 0 && twist[4] == 0 && twist[5] == 1 &&
                             twist[6] == 0 && twist[8] == 0 && twist[9] == 0 && twist[10] == 1;
  // Selects the read path in readRect: plain rectangles suffice only if no viewing adjustment is
  // set. The default region of interest starts at 0, 0 with height 1 and width equal to the aspect
  // ratio, which is compared with a tolerance because it went through float storage and a
  // division.
  transformed_ = !isIdentity(matrix) || roi.top != 0 || roi.left != 0 || roi.height != 1 ||
                 std::fabs(roi.width - ratio) > 1e-6 || filtering != 0 || contrast != 1 || !twistIdentity;
  if (!bag()->isLocked()) finish();
}

void IgcFfFpx::create(const IgcPathName& path, const IgcBag* options) {
  IgcMutexLock lock(IgcFfFpxMutex());
  const bool doAlpha = IgcBagValueOr<bool>(options, IgcKey_ImageDoAlpha::id(), true);
  setDoAlpha(doAlpha);
  IrsPixelType type = IgcFfImageProps::pixelType(options);
  const IgcXY size = IgcFfImageProps::dim(options);
  const bool multiRes = IgcBagValueOr<bool>(options, IgcKey_FpxMultiRes::id(), false);
  const int compression = IgcBagValueOr<int>(options, IgcKey_FpxCompression::id(), 0);
  const int quality = IgcBagValueOr<int>(options, IgcKey_FpxCompressionQuality::id(), 100);
  // Must precede the choice of components below, which knows only BW and three-colour types.
  mapSavePixelType(type);
  FpxColorSpace space{};
  if (type == IrsPixelType(Irs::BW)) {
    space.component[space.components++] = {7, 0};
  } else {
    for (int c : {3, 4, 5}) space.component[space.components++] = {c, 0};
  }
  if (doAlpha) space.component[space.components++] = {6, 0};
  const int option = compression == 1 ? 2 : 0;
  int count = 1;
  // Counts the resolutions by halving, rounding up, until both sides fit in one tile. With a tile
  // of 64, a 200 x 100 image goes to 100 x 50 and 50 x 25, so count is 3.
  for (std::int64_t w = size.x, h = size.y; w > kTileSize || h > kTileSize; w = (w + 1) / 2, h = (h + 1) / 2) ++count;

  FpxModule* m = module();
  try {
    const FpxBackground background{{255, 255, 255, 0}};
    check(m->createImageByFilename(path.text(), static_cast<std::uint32_t>(std::max(size.x, 0)),
                                   static_cast<std::uint32_t>(std::max(size.y, 0)), static_cast<std::uint32_t>(tileSize_), static_cast<std::uint32_t>(tileSize_), space,
                                   background, option, &handle_),
          __LINE__);
    FpxResolution res{};
    check(m->getResolutionInfo(handle_, &res), __LINE__);
    // The computed count is only a fallback for a toolkit that reports none. The limit keeps the
    // loop below inside the level array.
    if (res.count == 0) res.count = static_cast<std::int16_t>(std::min(count, int{FpxResolution::kMaxLevels}));
    res.count = std::clamp<std::int16_t>(res.count, 0, FpxResolution::kMaxLevels);
    for (int i = 0; i < res.count; ++i) res.level[i] = {option, static_cast<std::uint8_t>(quality), 0};
    check(m->setResolutionInfo(handle_, &res), __LINE__);
    check(m->setResampleMethod(1), __LINE__);
    check(m->setDecimationQuality(handle_, 4), __LINE__);
    // levelBase_ must follow the number of levels actually set, not the computed one.
    count = res.count;
  } catch (IgcException* e) {
    throw new IgcFfEx_FpxCreate(path.text(), here(__LINE__), e);
  }
  path_ = path;
  setDim(size.x, size.y);
  setPixelType(type);
  setFileDepth(8 * space.components);
  setFileFormat(kFlashPix);
  levelBase_ = 1 - count;
  viewHeight_ = size.y;
  setHasAlpha(doAlpha);
  bag()->put(new IgcBagItem_bool(IgcKey_FpxMultiRes::id(), multiRes));
  bag()->put(new IgcBagItem_int(IgcKey_FpxCompression::id(), compression));
  bag()->put(new IgcBagItem_int(IgcKey_FpxCompressionQuality::id(), quality));
  finish();
}

// Gives the open handle, reopening path_ after a close() or renameTo().
FpxModule::Handle IgcFfFpx::image() {
  IgcMutexLock lock(IgcFfFpxMutex());
  if (!handle_) openImage();
  return handle_;
}

// Fills desc with one entry per component, each holding a start address and the steps to the next
// pixel and row. The addresses are used after the buffer accesses have ended, so the caller must
// keep the raster alive until the toolkit call returns.
void IgcFfFpx::describe(const IrsRasConst& ras, bool alpha, FpxImageDesc& desc) const {
  desc = FpxImageDesc{};
  const IrsPixelType t = ras.pixelType();
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(ras);
  // The same description serves for reading into a raster and writing from one, hence the cast;
  // writeRect passes it only as a source.
  unsigned char* first = const_cast<unsigned char*>(acc.ptr());
  const int px = acc.pixelInc(), row = acc.rowInc();
  acc.end();
  auto add = [&](int color, unsigned char* p, int pixelInc, int rowInc) {
    desc.component[desc.components++] = {color, 0, 1, 1, pixelInc, rowInc, p};
  };
  if (t.colorGroup() == Irs::CG_RGB) {
    // Taking each offset from the pixel type lets RGB and BGR share this code: in BGR, red starts
    // two bytes in.
    add(3, first + IrsComponentIndex(t.id(), Irs::SemRGB_R), px, row);
    add(4, first + IrsComponentIndex(t.id(), Irs::SemRGB_G), px, row);
    add(5, first + IrsComponentIndex(t.id(), Irs::SemRGB_B), px, row);
  } else if (t.colorGroup() == Irs::CG_Mono) {
    add(7, first, px, row);
  } else {
    IgcThrowLogicError(here(__LINE__), "Unsupported pixeltype for FlashPix");
  }
  if (alpha) {
    IrsBufAlphaReadAccess<unsigned char> a;
    a.openWhole(ras);
    add(6, const_cast<unsigned char*>(a.ptr()), a.pixelInc(), a.rowInc());
    a.end();
  }
}

IrsRas IgcFfFpx::readRect(const IgcRect& rect, double scale, IgcSmartPointer<IgcAllocator> allocator) {
  IgcMutexLock lock(IgcFfFpxMutex());
  // Alpha is delivered only if the file has it and the user of this object asked for it.
  const bool alpha = hasAlpha() && doAlpha();
  IrsRas ras;
  IrsCreateRas(ras, IrsRasSpec(pixelType(), rect), alpha, false, allocator);
  FpxImageDesc desc;
  describe(ras, alpha, desc);
  FpxModule::Handle h = image();
  FpxModule* m = module();
  FpxModule::Status status;
  if (!transformed_) {
    // Halves round down.
    const int level = static_cast<int>(std::ceil(std::log2(scale) - 0.5));
    const IgcXY d = dim();
    // Converts the level to the toolkit's index, where 0 is the smallest resolution. A longer side
    // of 1000 gives 10, so scale 1 reads index 4 and scale 0.5 index 3. Small images would go
    // below 0 and are held there.
    const int resolution = std::max(0, level + std::max(ceilLog2(d.x), ceilLog2(d.y)) - 6);
    // The toolkit's rectangle includes its last column and row, while rect ends one past them.
    status = m->readImageRectangle(h, rect.x0, rect.y0, rect.x1 - 1, rect.y1 - 1, resolution, &desc);
  } else {
    const double unit = viewHeight_ * scale;
    // The transformed read takes coordinates in units of the view height. With a height of 200 and
    // scale 0.5 the unit is 100; an x0 of 50 with a view origin of -100 becomes (50 - 50) / 100 =
    // 0.
    double x0 = (rect.x0 + viewOriginX_ * scale) / unit, y0 = (rect.y0 + viewOriginY_ * scale) / unit;
    double x1 = (rect.x1 + viewOriginX_ * scale) / unit, y1 = (rect.y1 + viewOriginY_ * scale) / unit;
    if (unit < 0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    status = m->readImageTransformRectangle(h, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                                            static_cast<float>(y1), rect.x1 - rect.x0, rect.y1 - rect.y0, &desc);
  }
  check(status, __LINE__);
  trimMemory(kKeepAfterRead);
  // Reached only after a successful status, so a failed read never marks the buffer as filled.
  ras.buffer()->markHasContents();
  return ras;
}

void IgcFfFpx::writeRect(const IrsRasConst& ras) {
  IgcMutexLock lock(IgcFfFpxMutex());
  const bool alpha = hasAlpha() && doAlpha() && ras.hasAlpha();
  FpxImageDesc desc;
  describe(ras, alpha, desc);
  // Dropped before writing, since pixels kept from earlier would no longer match the file.
  cachedRas_ = IrsRas();
  const IgcRect r = ras.rect();
  FpxModule::Handle h = image();
  check(module()->writeImageRectangle(h, r.x0, r.y0, r.x1 - 1, r.y1 - 1, &desc), __LINE__);
  trimMemory(kKeepAfterRead);
}

// Uses the cached pointer, so flushing before the toolkit was loaded does nothing instead of
// loading it.
void IgcFfFpx::flush() {
  IgcMutexLock lock(IgcFfFpxMutex());
  FpxModule* m = static_cast<FpxModule*>(IgcFfFpxCachedModule());
  if (m && handle_) check(m->flushModifiedTiles(handle_), __LINE__);
  if (m) trimMemory(kKeepAfterFlush);
}

// May be called repeatedly: the handle is cleared, so a second call finds nothing to close. path_
// is kept for a later reopen.
void IgcFfFpx::close() {
  IgcMutexLock lock(IgcFfFpxMutex());
  FpxModule* m = static_cast<FpxModule*>(IgcFfFpxCachedModule());
  if (handle_ && m) {
    m->closeImage(handle_);
    handle_ = nullptr;
  }
}

void IgcFfFpx::renameTo(const IgcPathName& newPath) {
  IgcMutexLock lock(IgcFfFpxMutex());
  // The image is closed first so that the toolkit does not hold the file while it is renamed. The
  // next access reopens it under the new name.
  close();
  IgcFileRename(path_, newPath);
  path_ = newPath;
}
