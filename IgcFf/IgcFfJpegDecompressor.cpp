/*
 * Decodes a JPEG stream inside a file into rasters, one band of rows at a time. The constructor
 * sniffs the head, then open() builds the source and decoder, and readHeader() collects size,
 * pixel type, resolution, colour profile and Photoshop resources before decoding starts. After
 * that readRows() moves the decoder forward until the rows run out. Copies and restarts build a
 * new decoder from a restart point, with a fresh source over the same file. Thumbnails are decoded
 * by temporary objects of this same class, from an embedded JPEG or from the main image at reduced
 * scale.
 */
#include "IgcFf/IgcFfJpegDecompressor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfJpegSourceFile.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Standard.h"

namespace {

// Samples of files behind the 124-byte wrapper.
const unsigned char kWrappedTone[256] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,
    24,  25,  26,  27,  28,  29,  30,  32,  33,  34,  35,  36,  37,  39,  40,  41,  42,  43,  45,  46,  47,  48,
    49,  51,  52,  53,  54,  55,  57,  58,  59,  60,  62,  63,  64,  65,  67,  68,  69,  70,  71,  73,  74,  75,
    76,  78,  79,  80,  82,  83,  84,  85,  87,  88,  89,  90,  92,  93,  94,  95,  97,  98,  99,  100, 102, 103,
    104, 105, 107, 108, 109, 111, 112, 113, 114, 116, 117, 118, 119, 121, 122, 123, 124, 126, 127, 128, 129, 131,
    132, 133, 134, 135, 137, 138, 139, 140, 142, 143, 144, 145, 146, 148, 149, 150, 151, 152, 154, 155, 156, 157,
    158, 160, 161, 162, 163, 164, 165, 167, 168, 169, 170, 171, 172, 173, 175, 176, 177, 178, 179, 180, 181, 182,
    183, 184, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205,
    206, 207, 208, 209, 210, 211, 212, 212, 213, 214, 215, 216, 217, 218, 219, 219, 220, 221, 222, 223, 224, 224,
    225, 226, 227, 228, 228, 229, 230, 231, 231, 232, 233, 233, 234, 235, 236, 236, 237, 237, 238, 239, 239, 240,
    241, 241, 242, 242, 243, 243, 244, 245, 245, 246, 246, 247, 247, 248, 248, 248, 249, 249, 250, 250, 250, 251,
    251, 252, 252, 252, 253, 253, 253, 254, 254, 254, 254, 255, 255, 255,
};

// Serves only the error text in readHeader(). RGB has no case here because readHeader() accepts it
// before it needs a name.
const char* spaceName(int space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return "Grayscale";
    case JCS_YCbCr:
      return "YCbCr";
    case JCS_CMYK:
      return "CMYK";
    case JCS_YCCK:
      return "YCCK";
    default:
      return "Unknown";
  }
}

bool hasContour(const IgcPath& path) { return path.body()->contourCount() > 0; }

}  // namespace

// One lock for all decompressors in the process, so threads that measure thumbnails of different
// files also wait for each other. The function-local static is built on first use, which C++ makes
// thread-safe.
IgcMutex& IgcFfJpegDecompressor::thumbnailLock() {
  static IgcMutex lock("IgcFfJpegDecompressor::ThumbnailLock_");
  return lock;
}

IgcFfJpegDecompressor::IgcFfJpegDecompressor(IgcFileRaw* file, const IgcBag*, std::int64_t offset, IgcXY target) {
  if (!file) IgcThrowLogicError(IgcNewWhere("IgcFfJpeg", __LINE__), "JPEG decompressor without a file");
  bool wrapped, photoshop, exif;
  (void)sniffHead(file, offset, wrapped, photoshop, exif);
  isWrapped_ = wrapped;
  isPhotoshop_ = photoshop;
  isExif_ = exif;
  // The key is put only when it is true, so readers of the bag must take a missing key as false.
  if (isExif_) bag()->put(new IgcBagItem_bool(IgcKey_JpegIsExif::id(), true));
  setFile(file);
  // Has to be set before open(), which builds its source from streamFile_, as do all later reads.
  streamFile_ = file;
  try {
    open(offset, target);
  } catch (...) {
    destroyDecoder();
    throw;
  }
}

// Continues at the row the other object would read next. If the other decoder is dead, nextRow()
// still gives a number, and the delegated constructor then throws.
IgcFfJpegDecompressor::IgcFfJpegDecompressor(const IgcFfJpegDecompressor& other)
    : IgcFfJpegDecompressor(other, other.nextRow()) {}

IgcFfJpegDecompressor::IgcFfJpegDecompressor(const IgcFfJpegDecompressor& other, int row)
    : IgcFfJpeg(other),
      streamFile_(other.streamFile_),
      resources_(other.resources_),
      rowsPerRead_(other.rowsPerRead_),
      isPhotoshop_(other.isPhotoshop_),
      isCmyk_(other.isCmyk_),
      isWrapped_(other.isWrapped_),
      multiScan_(other.multiScan_),
      fastDct_(other.fastDct_),
      scaleDenom_(other.scaleDenom_),
      outWidth_(other.outWidth_),
      outHeight_(other.outHeight_),
      startOffset_(other.startOffset_),
      photoshopThumbOffset_(other.photoshopThumbOffset_),
      photoshopThumbIsRgb_(other.photoshopThumbIsRgb_) {
  if (!other.d_ || !other.d_->alive())
    IgcThrowLogicError(IgcNewWhere("IgcFfJpeg", __LINE__), "JPEG decompressor copied after an error");
  // The copy gets its own source at the stream's start, so the two decoders keep separate read
  // positions. Only the restart point comes from the other decoder, with its row replaced by the
  // requested one.
  IgcSmartPointer<IgcFfJpegSourceFile> src = IgcFfJpegSourceFile::create(streamFile_.get(), startOffset_);
  IgcJpegRestartPoint point = other.d_->restartPoint();
  point.row = row;
  d_ = IgcJpegDecompressor::resume(src.get(), point, IgcFfJpeg::errorExit);
}

IgcFfJpegDecompressor::~IgcFfJpegDecompressor() { destroyDecoder(); }

void IgcFfJpegDecompressor::destroyDecoder() noexcept { d_.reset(); }

// Leaves out empty when there is no file or the file is dead, so callers have to test it.
void IgcFfJpegDecompressor::file(IgcSmartPointer<IgcFileRaw>& out) const {
  out.release();
  if (streamFile_ && !streamFile_->isDead()) out = streamFile_;
}

// A missing or dead decoder reports outHeight_, which looks like a fully read image. Code that
// must tell the two apart has to test alive() itself, as readRows() does.
int IgcFfJpegDecompressor::nextRow() const noexcept { return d_ && d_->alive() ? d_->nextRow() : outHeight_; }

void IgcFfJpegDecompressor::readSourceAt(void* dest, int length, std::int64_t offset) const {
  streamFile_->read(dest, length, offset);
}

void IgcFfJpegDecompressor::open(std::int64_t offset, IgcXY target) {
  IgcSmartPointer<IgcFfJpegSourceFile> src = IgcFfJpegSourceFile::create(streamFile_.get(), offset);
  d_ = std::make_unique<IgcJpegDecompressor>(src.get());
  d_->setLibraryErrorThrower(IgcFfJpeg::errorExit);
  readHeader(offset, target);
}

// The order matters: dim() must be set before the Photoshop paths are scaled, and the resources
// must be read before headerDpi() asks for their resolution.
void IgcFfJpegDecompressor::readHeader(std::int64_t offset, IgcXY target) {
  startOffset_ = offset;
  d_->readHeader();
  j_decompress_ptr ci = d_->cinfo();
  const int W = static_cast<int>(ci->image_width), H = static_cast<int>(ci->image_height);
  setDim(W, H);
  setFileFormat(kJpeg);
  readPhotoshopResources();
  std::vector<std::uint8_t> icc;
  // A broken or incomplete profile is dropped without an error, and the image is then read as if
  // it had none.
  if (assembleIccProfile(d_->iccChunks(), icc)) {
    iccProfile_ = IgcBufBase::create(IgcBufSpec(static_cast<int>(icc.size()), 8));
    std::memcpy(iccProfile_->rwData(), icc.data(), icc.size());
    bag()->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), iccProfile_));
  }
  multiScan_ = jpeg_has_multiple_scans(ci) != 0;
  bag()->put(new IgcBagItem_int(IgcKey_JpegDataOrder::id(), multiScan_ ? 2 : 1));
  // A multi-scan image is handed out as a single band. readRows() cuts the band to outHeight_, so
  // the full height is enough at reduced scale too.
  if (multiScan_) rowsPerRead_ = H;
  IrsPixelType type;
  // This tests the decoder's output space, not the space stored in the file. By default libjpeg
  // turns YCbCr into RGB and YCCK into CMYK, so such files normally take the RGB and CMYK cases.
  switch (ci->out_color_space) {
    case JCS_GRAYSCALE:
      type = Irs::BW;
      break;
    case JCS_RGB:
      type = Irs::RGB;
      break;
    case JCS_CMYK:
      type = Irs::CMYK;
      break;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "Jpeg pixel type: %s", spaceName(ci->out_color_space));
      throw new IgcFfEx_JpegUnsupported(text, IgcNewWhere("IgcFfJpeg", 612));
    }
  }
  // headerDpi() on the next line reads isCmyk_, so this assignment cannot move below it.
  isCmyk_ = type == IrsPixelType(Irs::CMYK);
  const IgcFXY dpi = headerDpi();
  setDpi(dpi.x, dpi.y);
  setPixelType(type);
  setFileDepth(8 * type.numColorComponents());
  ci->err->trace_level = 0;
  d_->setFancyUpsampling(false);
  // A target of (0, 0) asks for full size. Otherwise the image is fitted into the target box with
  // its aspect kept, and halved up to three times while it still covers the fitted size. For
  // 4000x3000 and a target of 500x500 the fitted size is 500x375. The halvings 2000x1500, 1000x750
  // and 500x375 all pass, so scaleDenom_ is multiplied by 8.
  if (target.x != 0 || target.y != 0) {
    fastDct_ = true;
    // The small subtraction keeps ceil() from adding a pixel through floating-point error: a
    // product just above 375 would otherwise become 376.
    const double rx = (target.x - 0.0001) / W, ry = (target.y - 0.0001) / H;
    const double fw = rx >= ry ? std::ceil(W * ry) : target.x, fh = rx >= ry ? target.y : std::ceil(H * rx);
    int w = W, h = H;
    for (int i = 0; i < 3; ++i) {
      // Halving rounds up, as libjpeg does for its scaled output size.
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      if (w < fw || h < fh) break;
      scaleDenom_ *= 2;
    }
  }
  // libjpeg takes these settings between reading the header and starting. The output size is read
  // back after start(), when it is final for the chosen scale.
  d_->setFastDct(fastDct_);
  d_->setScaleDenom(scaleDenom_);
  d_->start();
  outWidth_ = d_->outputWidth();
  outHeight_ = d_->outputHeight();
  finish();
}

// Unit 1 is dots per inch. Unit 2 is dots per centimetre, so 118 becomes 299.72 dpi. Without a
// unit only CMYK images get a fallback, the Photoshop resolution or else 72; others report (0, 0)
// for unknown.
IgcFXY IgcFfJpegDecompressor::headerDpi() {
  j_decompress_ptr ci = d_->cinfo();
  if (ci->density_unit == 1) return IgcFXY(ci->X_density, ci->Y_density);
  if (ci->density_unit == 2) return IgcFXY(ci->X_density * 2.54, ci->Y_density * 2.54);
  if (isCmyk_) {
    const IgcFXY r = photoshopResolution();
    return r.x == 0 && r.y == 0 ? IgcFXY(72.0, 72.0) : r;
  }
  return IgcFXY(0.0, 0.0);
}

// Walks the marker segments and reports the first "8BIM" found in an APP13 segment, as a file
// offset and the number of bytes left in that segment. A segment at p with len 100 has 98 payload
// bytes from p + 4. With the signature at i = 14, start is p + 18 and length is 84. On false the
// outputs are left untouched.
bool IgcFfJpegDecompressor::findPhotoshopResources(std::int64_t& start, std::int64_t& length) const {
  // The marker segments between SOI and the first scan: resources inside
  // the entropy-coded data are never looked for.
  const std::int64_t size = streamFile_->size();
  // Steps over the two-byte SOI marker.
  std::int64_t p = startOffset_ + 2;
  std::vector<unsigned char> seg;
  while (p + 4 <= size) {
    unsigned char m[4];
    streamFile_->read(m, 4, p);
    if (m[0] != 0xFF) return false;
    if (m[1] == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    if (m[1] == 0xDA || m[1] == 0xD9) return false;
    // These markers stand alone, with no length field after them, so only their two bytes are
    // skipped.
    if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD8)) {
      p += 2;
      continue;
    }
    const int len = m[2] << 8 | m[3];
    // The length field counts its own two bytes, so less than 2 is malformed. A segment running
    // past the end of the file stops the search before anything is read from it.
    if (len < 2 || p + 2 + len > size) return false;
    if (m[1] == 0xED && len > 6) {
      seg.resize(static_cast<std::size_t>(len - 2));
      streamFile_->read(seg.data(), len - 2, p + 4);
      for (std::size_t i = 0; i + 4 <= seg.size(); ++i)
        if (std::memcmp(&seg[i], "8BIM", 4) == 0) {
          start = p + 4 + static_cast<std::int64_t>(i);
          length = static_cast<std::int64_t>(seg.size() - i);
          return true;
        }
    }
    p += 2 + len;
  }
  return false;
}

// The resources are optional: an IgcException here ends only this step and the image still opens.
// Whatever was stored before the exception stays, so the bag may hold just part of the data.
void IgcFfJpegDecompressor::readPhotoshopResources() {
  try {
    std::int64_t start = 0, length = 0;
    if (!findPhotoshopResources(start, length)) return;
    resources_ = new IgcFfBinaryFilePhotoshopResourceReader(streamFile_.get(), length, start);
    const std::int32_t t = resources_->thumbnailOffset();
    if (t > 0) {
      // The reader gives the thumbnail offset relative to the resource block. Adding start makes
      // it a file offset, which the nested decompressors need.
      photoshopThumbOffset_ = start + t;
      photoshopThumbIsRgb_ = resources_->thumbnailNewFormat_;
    }
    IgcSmartPointer<IgcBufBase> iptc = resources_->iptcRecord();
    if (iptc) bag()->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_PhotoshopIptcRecord::id(), iptc));
    const IgcPath clip = resources_->clipPath();
    bag()->put(new IgcBagItem_int(IgcKey_ImagePathCount::id(), resources_->pathCount_));
    IgcPath embedded[IgcFfPhotoshopResourceReader::embeddedPathCount];
    resources_->embeddedPaths(embedded);
    const IgcXY size = dim();
    if (hasContour(clip)) {
      bag()->put(new IgcBagItem_IgcPath(IgcKey_ImageClipPath::id(), IgcFfPhotoshopPathDenormalize(clip, size.x, size.y)));
      const double f = resources_->clipPathFlatness_;
      // A flatness outside 0.2 to 100 is left out of the bag, while the clip path itself is kept.
      if (f >= 0.2 && f <= 100) bag()->put(new IgcBagItem_double(IgcKey_ImageClipPathFlatness::id(), f));
    }
    const int keys[] = {IgcKey_ImageEmbeddedPath1::id(), IgcKey_ImageEmbeddedPath2::id(),
                        IgcKey_ImageEmbeddedPath3::id(), IgcKey_ImageEmbeddedPath4::id(),
                        IgcKey_ImageEmbeddedPath5::id()};
    for (int i = 0; i < IgcFfPhotoshopResourceReader::embeddedPathCount; ++i)
      if (hasContour(embedded[i]))
        bag()->put(new IgcBagItem_IgcPath(keys[i], IgcFfPhotoshopPathDenormalize(embedded[i], size.x, size.y)));
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
  }
}

IgcFXY IgcFfJpegDecompressor::photoshopResolution() {
  if (!resources_) return IgcFXY(0.0, 0.0);
  double x = 0, y = 0;
  resources_->resolution(x, y);
  return IgcFXY(x, y);
}

// Joins the APP2 pieces of a profile by their sequence number, so they may arrive in any order.
// Each piece has a 14-byte head: the identifier with its terminating zero, the number counted from
// 1, and the piece count. Two pieces of 114 and 64 bytes give a profile of 150 bytes. A duplicate,
// a gap or a differing count rejects the whole profile, and out is then empty.
bool IgcFfJpegDecompressor::assembleIccProfile(const std::vector<std::vector<std::uint8_t>>& chunks,
                                               std::vector<std::uint8_t>& out) {
  out.clear();
  int count = 0;
  std::vector<const std::vector<std::uint8_t>*> byNumber;
  for (const std::vector<std::uint8_t>& c : chunks) {
    if (c.size() < 14 || std::memcmp(c.data(), "ICC_PROFILE", 12) != 0) continue;
    const int number = c[12], n = c[13];
    if (count == 0) {
      if (n == 0) return false;
      count = n;
      // One extra slot lets the 1-based number be used directly as the index; slot 0 stays unused.
      // The pointers refer into chunks, which must not change meanwhile.
      byNumber.assign(static_cast<std::size_t>(count) + 1, nullptr);
    }
    if (n != count || number < 1 || number > count || byNumber[static_cast<std::size_t>(number)]) return false;
    byNumber[static_cast<std::size_t>(number)] = &c;
  }
  if (count == 0) return false;
  std::size_t total = 0;
  for (int i = 1; i <= count; ++i) {
    if (!byNumber[static_cast<std::size_t>(i)]) return false;
    total += byNumber[static_cast<std::size_t>(i)]->size() - 14;
  }
  if (total == 0) return false;
  out.reserve(total);
  for (int i = 1; i <= count; ++i)
    out.insert(out.end(), byNumber[static_cast<std::size_t>(i)]->begin() + 14, byNumber[static_cast<std::size_t>(i)]->end());
  return true;
}

// Goes back to row 0 without reading the header again. The restart point has to be taken before
// destroyDecoder(), since it comes from the old decoder.
void IgcFfJpegDecompressor::restart() {
  if (!d_ || !d_->alive())
    IgcThrowLogicError(IgcNewWhere("IgcFfJpeg", __LINE__), "JPEG decompressor restarted after an error");
  IgcJpegRestartPoint point = d_->restartPoint();
  point.row = 0;
  destroyDecoder();
  IgcSmartPointer<IgcFfJpegSourceFile> src = IgcFfJpegSourceFile::create(streamFile_.get(), startOffset_);
  d_ = IgcJpegDecompressor::resume(src.get(), point, IgcFfJpeg::errorExit);
}

void IgcFfJpegDecompressor::decodeInto(IrsRas& view, int rows) {
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(view);
  const std::size_t bytes = static_cast<std::size_t>(acc.rowInc()) * static_cast<std::size_t>(rows);
  const int done = d_->readRows(acc.ptr(), acc.rowInc(), rows, bytes);
  // A short read throws, so callers never receive a band whose last rows were not filled.
  if (done != rows) IgcThrowLogicError(IgcNewWhere("IgcFfJpeg", __LINE__), "JPEG rows missing from the decoder");
}

// Returns the next band, placed at its rows in the image. The samples are first typed by the order
// they really have, which samplesAreBgr tells for RGB images, and the view is brought to the
// codec's type at the end.
IrsRas IgcFfJpegDecompressor::readRows(IgcSmartPointer<IgcAllocator> allocator, bool samplesAreBgr) {
  if (!d_ || !d_->alive())
    IgcThrowLogicError(IgcNewWhere("IgcFfJpeg", __LINE__), "JPEG decompressor read after an error");
  // At the end a single-scan image gives an empty raster, while a multi-scan image starts again
  // from row 0. A loop that waits for an empty raster would therefore not end on a multi-scan
  // image.
  if (d_->nextRow() >= outHeight_) {
    if (!multiScan_) return IrsRas();
    restart();
  }
  const int s = d_->nextRow();
  // The last band may be shorter: with 100 rows, s = 96 and 16 rows a read, e is 100. The sum is
  // made in 64 bits so that a large rowsPerRead_ cannot overflow.
  const int e = static_cast<int>(std::min<std::int64_t>(outHeight_, std::int64_t{s} + rowsPerRead_));
  const IrsPixelType codecType = pixelType();
  IrsPixelType type = codecType;
  if (type.colorGroup() == Irs::CG_RGB) type = samplesAreBgr ? Irs::BGR : Irs::RGB;
  IgcSmartPointer<IrsBuf_Standard> buf;
  IrsBuf_Standard::createForOverwrite(buf, IrsRasSpec(type, IgcRect(0, 0, outWidth_, e - s), scale()),
                                      static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  IrsRas view(static_cast<IrsBuf*>(buf.get()));
  view.translate(IgcXY(0, s));
  view.setScale(scale());
  if (e > s) decodeInto(view, e - s);
  if (isCmyk_) IgcFfInvertCmyk(view);
  // The tone table is for three samples a pixel (the wrapped files' RGB).
  if (isWrapped_ && type.numColorComponents() == 3 && e > s) {
    // The table has an entry for each of the 256 sample values, so the index needs no range check.
    // All three channels share it, so their order does not matter yet.
    IrsBufUpdateAccess<unsigned char> acc;
    acc.openWhole(view);
    const std::size_t n = static_cast<std::size_t>(outWidth_) * 3;
    for (int y = 0; y < e - s; ++y) {
      unsigned char* row = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
      for (std::size_t i = 0; i < n; ++i) row[i] = kWrappedTone[row[i]];
    }
  }
  if (type != codecType) view.changePixelType(codecType);
  return view;
}

// Needs a Photoshop thumbnail to exist, which thumbnailSize() checks first. A cached size of (0,
// 0) means not measured yet. The lock covers both the test and the measuring.
IgcXY IgcFfJpegDecompressor::photoshopThumbnailSize() {
  IgcMutexLock hold(thumbnailLock());
  if (photoshopThumbSize_.x == 0 && photoshopThumbSize_.y == 0) {
    IgcFfJpegDecompressor t(streamFile_.get(), nullptr, photoshopThumbOffset_);
    photoshopThumbSize_ = t.dim();
  }
  return photoshopThumbSize_;
}

// Without an embedded thumbnail, picks a half, quarter or eighth of the image, or (0, 0) if even
// the half is below the minimum in one direction. Halving goes on unless both sides would fall
// below it. For 4000x3000 and a minimum of 600x300 the result is 500x375, narrower than asked.
IgcXY IgcFfJpegDecompressor::thumbnailSize(int mw, int mh) {
  if (hasPhotoshopThumbnail()) return photoshopThumbnailSize();
  const IgcXY d = dim();
  int a = (d.x + 1) / 2, b = (d.y + 1) / 2;
  if (a < mw || b < mh) return IgcXY(0, 0);
  for (int i = 0; i < 2; ++i) {
    const int na = (a + 1) / 2, nb = (b + 1) / 2;
    if (na < mw && nb < mh) break;
    a = na;
    b = nb;
  }
  return IgcXY(a, b);
}

IrsRas IgcFfJpegDecompressor::readThumbnail(IgcXY size, IgcSmartPointer<IgcAllocator> allocator) {
  // An embedded thumbnail is returned at its own size, and the requested size is ignored.
  if (hasPhotoshopThumbnail()) {
    IgcFfJpegDecompressor t(streamFile_.get(), nullptr, photoshopThumbOffset_);
    // Rounds up to a multiple of 16, for example 120 to 128, so that a single readRows() call
    // returns the whole thumbnail.
    t.setRowsPerRead((t.outputHeight() + 15) / 16 * 16);
    IrsRas r = t.readRows(allocator, !photoshopThumbIsRgb_);
    // The scale relates the thumbnail to this object's output size; the smaller ratio wins when
    // the aspects differ.
    r.setScale(std::min(double(t.outputWidth()) / outWidth_, double(t.outputHeight()) / outHeight_));
    return r;
  }
  IgcFfJpegDecompressor t(streamFile_.get(), nullptr, 0, size);
  t.setRowsPerRead((t.outputHeight() + 15) / 16 * 16);
  return t.readAllRows(allocator);
}
