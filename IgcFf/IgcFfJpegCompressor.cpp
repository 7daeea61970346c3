/*
 * Encodes rasters as a baseline or progressive JPEG, to a file or to memory, with optional
 * Photoshop, ICC and Exif segments. Construction does all the setup: it fixes the pixel type,
 * starts the encoder and writes the Photoshop and ICC markers. Rows then come through writeRaster
 * from top to bottom, and the last one finishes the stream. An Exif image expects its reduced
 * raster before the full-size rows, because the Exif segment has to precede image data; its
 * thumbnail is made by a second, in-memory instance of the same class. What is written is also
 * recorded in the object's own bag, which the Exif code reads back.
 */
#include "IgcFf/IgcFfJpegCompressor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Igc/IgcDate.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcMisc.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfJpegDestFile.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "Irs/IrsBufAccess.h"

namespace {

// The factor is 1 / 2.54 and turns dots per inch into dots per centimetre: 300 becomes about
// 118.11.
constexpr double kCmPerInch = 0.39370078740157477;
// The most data one marker segment holds.
constexpr std::int64_t kMaxSegmentData = 65533;
// 65533 less a 14-byte header: the 12-byte identifier with its zero, the chunk number and the
// chunk count.
constexpr std::int64_t kIccChunk = 65519;

IgcWhere* here(int line) { return IgcNewWhere("IgcFfJpeg", line); }

[[noreturn]] void unsupportedType(IrsPixelType type, int line) {
  char text[128];
  std::snprintf(text, sizeof text, "Jpeg pixel type: %s", type.name());
  throw new IgcFfEx_JpegUnsupported(text, here(line));
}

bool hasContour(const IgcPath& path) { return path.body()->contourCount() > 0; }
// A flatness outside this range is treated as not given, both when properties are copied and when
// the resource is written.
bool flatnessInRange(double f) { return f >= 0.2 && f <= 100; }

// The resource writer whose sink is a segment being assembled.
class IgcFfJpegPhotoshopResourceWriter : public IgcFfPhotoshopResourceWriter {
 public:
  // Keeps a reference, so the vector must outlive the writer.
  explicit IgcFfJpegPhotoshopResourceWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // The blocks need no bracketing here, as the bytes just gather in memory until the whole segment
  // is written.
  std::int32_t beginBlock() override { return 0; }
  std::int32_t endBlock() override { return 0; }
  std::int32_t write(std::int32_t n, const unsigned char* bytes) override {
    out_.insert(out_.end(), bytes, bytes + n);
    return n;
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace

bool IgcFfJpegCompressor::mapSavePixelType(IrsPixelType& type) {
  if (!type.isPremultiplied()) type.togglePremultiplied();
  // Taken before the next call, so that it describes the type as it was given.
  bool loses = type.dataType() > IgcDtBit8Id;
  const bool other = IgcFfToRgbCmykOrGray(type);
  return other || loses;
}

IgcFfJpegCompressor::IgcFfJpegCompressor(IgcFileRaw* file, const IgcBag* options) {
  // The destination is held in a member because the encoder works through a plain pointer to it.
  fileDst_ = IgcFfJpegDestFile::create(file);
  construct(fileDst_.get(), options);
}

IgcFfJpegCompressor::IgcFfJpegCompressor(IgcSmartPointer<IgcAllocator> allocator, const IgcBag* options) {
  memDst_ = IgcJpegDstMem::create(IgcBufSpec(0, 8, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)));
  construct(memDst_.get(), options);
}

IgcFfJpegCompressor::~IgcFfJpegCompressor() { destroyEncoder(); }

// The catch drops the encoder at once, since the destructor does not run for an object whose
// constructor threw. The encoder thus goes before the destination it points to, as it does in the
// destructor.
void IgcFfJpegCompressor::construct(IgcJpegDst* dst, const IgcBag* options) {
  try {
    c_ = std::make_unique<IgcJpegCompressor>(dst);
    c_->setLibraryErrorThrower(IgcFfJpeg::errorExit);
    // Keeps the library's trace messages quiet.
    c_->cinfo()->err->trace_level = 0;
    setup(options);
  } catch (...) {
    destroyEncoder();
    throw;
  }
}

void IgcFfJpegCompressor::destroyEncoder() noexcept { c_.reset(); }

void IgcFfJpegCompressor::file(IgcSmartPointer<IgcFileRaw>& out) const {
  // Emptied first, so the caller gets no file when the output goes to memory or the file is dead.
  out.release();
  if (fileDst_ && !fileDst_->file()->isDead()) out = fileDst_->file();
}

IgcSmartPointer<IgcBufBase> IgcFfJpegCompressor::destinationBuffer() const {
  // An unfinished stream is not handed out; the buffer appears once writeRaster has taken the last
  // row.
  if (!memDst_ || !done_) return {};
  return memDst_->buffer();
}

// Tells the caller which raster scales are of use: full size, and for Exif also the thumbnail's.
bool IgcFfJpegCompressor::wantsScale(double scale) const noexcept {
  return scale == 1.0 || (isExif_ && scale == thumbnailScale_);
}

// The order matters: encoder settings must be in place before start(), and markers can be written
// only after it and before the first row.
void IgcFfJpegCompressor::setup(const IgcBag* options) {
  const IgcFXY dpi = IgcFfImageProps::dpi(options);
  IrsPixelType type = IgcFfImageProps::pixelType(options);
  const IgcXY size = IgcFfImageProps::dim(options);
  const int q = quality(options);
  const double givenThumbScale = IgcFfJpeg::thumbnailScale(options);
  isExif_ = isExif(options);
  const int jfif = writeJfifHeader(options);
  const bool twoByOne = sample2H1V(options);
  const int original = IgcFfImageProps::originalPixelType(options);
  transparencyColor_ = IgcFfImageProps::transparencyToColor(options);

  if (isExif_ && givenThumbScale == 0.0) {
    double s = 1.0;
    int w = size.x, h = size.y;
    // Halves, rounding up, until the image fits 160 by 120. 1000 by 800 goes through 500 by 400
    // and 250 by 200 to 125 by 100, giving 0.125. An image that fits already keeps 1.0, and then
    // one raster serves as both thumbnail and image.
    while (w > 160 || h > 120) {
      s *= 0.5;
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    thumbnailScale_ = s;
  } else {
    thumbnailScale_ = givenThumbScale;
  }

  (void)mapSavePixelType(type);
  setFileFormat(kJpeg);
  setPixelType(type);
  setDim(size.x, size.y);
  bag()->put(new IgcBagItem_int(IgcKey_JpegQuality::id(), q));
  bag()->put(new IgcBagItem_int(IgcKey_JpegDataOrder::id(), 1));

  J_COLOR_SPACE space;
  if (type == IrsPixelType(Irs::BW)) {
    components_ = 1;
    space = JCS_GRAYSCALE;
  } else if (type == IrsPixelType(Irs::RGB)) {
    components_ = 3;
    space = JCS_RGB;
  } else if (type == IrsPixelType(Irs::CMYK)) {
    components_ = 4;
    space = JCS_CMYK;
  } else {
    unsupportedType(type, 1210);
  }
  setFileDepth(8 * components_);
  width_ = size.x;
  height_ = size.y;
  c_->setImage(size.x, size.y, components_, space);
  c_->setQuality(q, true);
  // Without a resolution in the options the library's own density fields stay.
  if (dpi.x != 0.0 || dpi.y != 0.0) setDensity(dpi);
  copyMetadata(options);
  jpeg_compress_struct* ci = c_->cinfo();
  if (jfif == 2) ci->write_JFIF_header = FALSE;
  if (jfif == 1) ci->write_JFIF_header = TRUE;
  // Samples the first component twice across and once down, so colour is halved horizontally but
  // not vertically. It makes sense just for RGB input, which the library stores as brightness and
  // colour difference.
  if (twoByOne && type.colorGroup() == Irs::CG_RGB) {
    ci->comp_info[0].h_samp_factor = 2;
    ci->comp_info[0].v_samp_factor = 1;
  }
  if (dataOrder(options) == 2) {
    ci->progressive_mode = TRUE;
    c_->setProgressive();
  }
  c_->start();
  // Written for file output; a stream in memory, such as an Exif thumbnail, goes without it.
  if (fileDst_) writePhotoshopSegment(options);
  // A profile describes the colours the image came with, so it is dropped when encoding moves to
  // another colour group or when the original type is unknown (0).
  if (original != 0 && IrsPixelType(original).colorGroup() == type.colorGroup()) {
    IgcSmartPointer<IgcBufBase> icc = IgcFfImageProps::iccProfile(options);
    if (icc) {
      iccProfile_ = icc;
      IgcSmartPointer<IgcBufBase> decoded = IgcFfIccProfileFromHex(icc.get());
      // The profile may be stored as hexadecimal text; when the decoder does not recognise such
      // text, the bytes are written as they are.
      const IgcBufBase* bytes = decoded ? decoded.get() : icc.get();
      writeIccSegments(bytes->data(), bytes->byteLength());
    }
  }
  finish();
}

// JPEG stores whole numbers per inch or per centimetre, so the unit with the smaller rounding
// error is taken, inches on a tie. 299.72 dpi is off by 0.28 in inches but is exactly 118 per
// centimetre, so centimetres are used.
void IgcFfJpegCompressor::setDensity(IgcFXY dpi) {
  const double x = dpi.x, y = dpi.y;
  auto R = IgcRoundHalfDown;
  const bool whole = x == std::trunc(x) && y == std::trunc(y);
  const double ex = std::fabs(R(x) - x), ey = std::fabs(R(y) - y);
  const double cx = std::fabs(R(kCmPerInch * x) * 2.54 - x), cy = std::fabs(R(kCmPerInch * y) * 2.54 - y);
  // Densities are 16-bit: larger ones are written as the largest.
  auto density = [](double v) { return static_cast<UINT16>(std::clamp(v, 0.0, 65535.0)); };
  jpeg_compress_struct* ci = c_->cinfo();
  if (whole || std::max(ex, ey) <= std::max(cx, cy)) {
    ci->density_unit = 1;
    ci->X_density = density(R(x));
    ci->Y_density = density(R(y));
    // Records the rounded and limited value the file holds, not the one asked for.
    setDpi(ci->X_density, ci->Y_density);
  } else {
    ci->density_unit = 2;
    ci->X_density = density(R(x * kCmPerInch));
    ci->Y_density = density(R(y * kCmPerInch));
    setDpi(ci->X_density * 2.54, ci->Y_density * 2.54);
  }
}

void IgcFfJpegCompressor::copyMetadata(const IgcBag* options) {
  if (!options) return;
  const int keys[] = {IgcKey_JpegExifMake::id(),
                      IgcKey_JpegExifModel::id(),
                      IgcKey_JpegExifDateTime::id(),
                      IgcKey_JpegExifOriginalDateTime::id(),
                      IgcKey_JpegExifDigitizedDateTime::id(),
                      IgcKey_ImageClipPath::id(),
                      IgcKey_ImageEmbeddedPath1::id(),
                      IgcKey_ImageEmbeddedPath2::id(),
                      IgcKey_ImageEmbeddedPath3::id(),
                      IgcKey_ImageEmbeddedPath4::id(),
                      IgcKey_ImageEmbeddedPath5::id(),
                      IgcKey_ImageIccProfile::id()};
  for (int key : keys)
    if (IgcBagItem_* item = options->find(key)) bag()->put(item->clone());
  // Flatness belongs to the clip path and is dropped without one.
  if (options->find(IgcKey_ImageClipPath::id())) {
    IgcBagItemRef<double> flatness;
    flatness.lookup(IgcKey_ImageClipPathFlatness::id(), options);
    if (flatness && flatnessInRange(flatness.get()->value())) bag()->put(flatness.get()->clone());
  }
}

void IgcFfJpegCompressor::writePhotoshopSegment(const IgcBag* options) {
  const IgcPath clip = IgcFfImageProps::clipPath(options);
  IgcPath embedded[IgcFfPhotoshopResourceWriter::embeddedPathCount];
  bool anyPath = hasContour(clip);
  for (int i = 0; i < IgcFfPhotoshopResourceWriter::embeddedPathCount; ++i) {
    embedded[i] = IgcFfImageProps::embeddedPath(options, i + 1);
    anyPath = anyPath || hasContour(embedded[i]);
  }
  // It is the presence of the key that counts, not its value.
  const bool resolution = options && options->find(IgcKey_ImageDpi::id());
  if (!anyPath && !resolution) return;
  std::vector<std::uint8_t> segment(std::begin("Photoshop 3.0"), std::end("Photoshop 3.0"));
  IgcSmartPointer<IgcFfJpegPhotoshopResourceWriter> w(new IgcFfJpegPhotoshopResourceWriter(segment));
  if (anyPath) {
    w->clipPath_ = IgcFfPhotoshopPathNormalize(clip, width_, height_);
    if (hasContour(clip)) {
      const double f = IgcBagValueOr<double>(options, IgcKey_ImageClipPathFlatness::id(), 0.0);
      // Otherwise the writer's own setting for flatness is left as it was.
      if (flatnessInRange(f)) w->clipPathFlatness_ = f;
    }
    for (int i = 0; i < IgcFfPhotoshopResourceWriter::embeddedPathCount; ++i)
      w->embeddedPaths_[i] = IgcFfPhotoshopPathNormalize(embedded[i], width_, height_);
  }
  if (resolution) {
    const IgcFXY dpi = IgcFfImageProps::dpi(options);
    w->resolution_[0] = dpi.x;
    w->resolution_[1] = dpi.y;
  }
  // A segment's length is 16 bits: resources that do not fit in one are
  // refused rather than written with a wrapped length.
  if (14 + std::int64_t{w->totalSize()} > kMaxSegmentData)
    throw new IgcFfEx_JpegUnsupported("Photoshop resources larger than one APP13 segment", here(__LINE__));
  w->writeAll();
  c_->writeMarker(JPEG_APP0 + 13, segment.data(), segment.size());
}

void IgcFfJpegCompressor::writeIccSegments(const unsigned char* bytes, std::int64_t n) {
  // Rounds up: 65519 bytes need one segment and 100000 need two, of 65519 and 34481 bytes. An
  // empty profile gives 0 and writes nothing.
  const std::int64_t k = (n + kIccChunk - 1) / kIccChunk;
  // Number and count are one byte each.
  if (k > 255) throw new IgcFfEx_JpegUnsupported("ICC profile larger than 255 APP2 segments", here(__LINE__));
  std::vector<std::uint8_t> seg;
  for (std::int64_t i = 0, done = 0; done < n; ++i) {
    const std::int64_t chunk = std::min(n - done, kIccChunk);
    seg.assign(std::begin("ICC_PROFILE"), std::end("ICC_PROFILE"));
    // Chunks are numbered from 1; readers use the number and the total to put the profile together
    // again.
    seg.push_back(static_cast<std::uint8_t>(i + 1));
    seg.push_back(static_cast<std::uint8_t>(k));
    seg.insert(seg.end(), bytes + done, bytes + done + chunk);
    c_->writeMarker(JPEG_APP0 + 2, seg.data(), seg.size());
    done += chunk;
  }
}

// Replaces fully transparent pixels with the chosen colour; partly transparent ones keep what the
// conversion gives. A raster without alpha comes back unchanged.
IrsRas IgcFfJpegCompressor::flattened(const IrsRas& raster) const {
  const IrsPixelType type = pixelType();
  const int r = (transparencyColor_ >> 16) & 0xFF, g = (transparencyColor_ >> 8) & 0xFF, b = transparencyColor_ & 0xFF;
  unsigned char paint[4] = {0, 0, 0, 0};
  if (type == IrsPixelType(Irs::RGB)) {
    paint[0] = static_cast<unsigned char>(r);
    paint[1] = static_cast<unsigned char>(g);
    paint[2] = static_cast<unsigned char>(b);
  } else if (type == IrsPixelType(Irs::BW)) {
    // Weights of 2, 4 and 1 sevenths add up to one, so white stays 255, while pure red gives 510 /
    // 7 = 72.
    paint[0] = static_cast<unsigned char>((2 * r + 4 * g + b) / 7);
  } else if (type == IrsPixelType(Irs::CMYK)) {
    // Fractions of ink as the samples of "CMYK" hold them (0 none, 255 full).
    const double fr = r / 255.0, fg = g / 255.0, fb = b / 255.0;
    // Half of the darkness goes to black and the rest is made up by the other inks. Black gives k
    // = 0.5 and full C, M and Y, stored as 255, 255, 255, 128; white gives no ink. k is at most
    // 0.5, so the divisions below cannot hit zero.
    const double k = (1 - std::max({fr, fg, fb})) / 2;
    const double f[4] = {1 - fr / (1 - k), 1 - fg / (1 - k), 1 - fb / (1 - k), k};
    for (int i = 0; i < 4; ++i) paint[i] = static_cast<unsigned char>(std::lround(std::clamp(f[i], 0.0, 1.0) * 255));
  } else {
    unsupportedType(type, 2666);
  }
  if (!raster.buffer() || !raster.usesAlpha()) return raster;
  IrsRas out = IrsCreateRas(IrsRasSpec(type, raster.rect(), raster.scale()));
  out.convert(raster);
  const IgcRect rect = raster.rect();
  if (rect.isEmpty()) return out;
  IrsBufAlphaReadAccess<unsigned char> alpha;
  alpha.openWhole(raster);
  IrsBufWriteAccess<unsigned char> pixels;
  pixels.openWhole(out);
  for (int y = 0; y < rect.y1 - rect.y0; ++y)
    for (int x = 0; x < rect.x1 - rect.x0; ++x)
      if (alpha.ptr()[y * alpha.rowInc() + x * alpha.pixelInc()] == 0)
        std::memcpy(pixels.ptr() + y * pixels.rowInc() + x * pixels.pixelInc(), paint,
                    static_cast<std::size_t>(components_));
  return out;
}

// Takes the next strip of the image, or the thumbnail raster, which is told apart by its scale.
// Calls after the last row and rasters without a buffer are ignored.
void IgcFfJpegCompressor::writeRaster(const IrsRas& given) {
  if (!c_ || done_ || !given.buffer()) return;
  // A negative colour means that none was chosen, and alpha is not looked at.
  IrsRas raster = transparencyColor_ >= 0 ? flattened(given) : given;
  if (raster.scale() == thumbnailScale_) {
    if (isExif_) writeExifSegment(raster);
    // A reduced raster is used up here and does not reach the rows. At scale 1.0 the same raster
    // goes on to be encoded as the image.
    if (raster.scale() != 1.0) return;
  }
  const IgcRect rect = raster.rect();
  const int next = c_->nextRow();
  if (rect.y0 >= height_ || rect.isEmpty()) return;
  // The encoder cannot go back or leave a gap. A raster may be wider than the image, and rows
  // below its end are cut off further down.
  if (rect.y0 != next || rect.x0 > 0 || rect.x1 < width_)
    IgcThrowLogicError(here(__LINE__), "JPEG rows must follow on and span the image's width");
  const IrsPixelType type = pixelType();
  IrsRas rows = raster;
  if (raster.pixelType() != type) rows = IrsRasConvertedCopy(raster, type);
  const bool cmyk = type == IrsPixelType(Irs::CMYK);
  {
    IrsBufReadAccess<unsigned char> probe;
    probe.openWhole(rows);
    // writeRows takes samples with no gap between pixels, so a raster with a wider pixel step is
    // repacked. CMYK is copied in any case, because it is inverted in place and the caller's
    // pixels must not change.
    if (cmyk || probe.pixelInc() != components_) {
      probe.end();
      IrsRas copy = IrsCreateRas(IrsRasSpec(type, rect, raster.scale()));
      copy.copy(rows);
      if (cmyk) IgcFfInvertCmyk(copy);
      rows = copy;
    }
  }
  const int n = std::min(rect.y1, height_) - rect.y0;
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(rows);
  // Moves from the raster's left edge to image column 0: with x0 at -4 and three components, that
  // is 12 bytes in.
  c_->writeRows(acc.ptr() + static_cast<std::ptrdiff_t>(-rect.x0) * components_, acc.rowInc(), n);
  acc.end();
  // Finishing here, on the last row, is what makes destinationBuffer give out the stream.
  if (c_->nextRow() >= height_) {
    c_->finish();
    done_ = true;
  }
}

namespace {

// Little-endian TIFF numbers and entries into a segment being assembled.
struct TiffOut {
  std::vector<std::uint8_t>& b;
  void u16(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void bytes(const void* p, std::size_t n) {
    const auto* q = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), q, q + n);
  }
  // Each entry is 12 bytes, a size the fixed offsets in writeExifSegment depend on. For types that
  // need more than four bytes, value is an offset.
  void entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3) {  // a SHORT sits in the first two bytes
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  }
  // An ASCII entry: a text of up to four bytes with its zero is the value
  // itself (TIFF's rule; readers never follow an offset for it), a longer
  // one is at the offset.
  void textEntry(unsigned tag, const std::string& t, std::uint32_t offset) {
    const std::uint32_t count = static_cast<std::uint32_t>(t.size() + 1);
    if (count > 4) return entry(tag, 2, count, offset);
    u16(tag);
    u16(2);
    u32(count);
    char four[4] = {0, 0, 0, 0};
    // At most three characters get here, so a zero byte always remains at the end.
    std::memcpy(four, t.data(), t.size());
    bytes(four, 4);
  }
  // The array type demands a literal of exactly four characters plus its terminator, so a value of
  // the wrong length does not compile.
  void entry4(unsigned tag, unsigned type, const char (&four)[5]) {
    u16(tag);
    u16(type);
    u32(4);
    bytes(four, 4);
  }
  // The text and its zero padding: one zero byte for an odd length, two for
  // an even one.
  void text(const std::string& t) {
    bytes(t.data(), t.size());
    // The padded length is even and equals (size + 2) with the low bit cleared, the formula used
    // for Mp and Dp: 5 characters take 6 bytes, and so do 4.
    b.insert(b.end(), t.size() % 2 ? 1 : 2, 0);
  }
};

std::string capped(const IgcString& s, std::size_t most) {
  // A string without text counts as empty. The limit is in bytes.
  const char* t = s.c_str() ? s.c_str() : "";
  return std::string(t, std::min(std::strlen(t), most));
}

// Twenty bytes: the first 19 characters of the property, else the text of
// now, then zeros.
std::string exifDate(const IgcString& property, const char* now) {
  // At most 19 characters are kept, so the resize leaves at least one zero at the end of the
  // 20-byte field.
  std::string d = property.c_str() ? capped(property, 19) : std::string(now);
  d.resize(20, '\0');
  return d;
}

}  // namespace

// Builds the APP1 segment: the Exif mark, then a small TIFF file with directories for the image,
// the thumbnail, the Exif data and interoperability, then the thumbnail stream. Offsets count from
// the "II" byte-order mark, not from the segment's start. They are worked out by hand, so adding
// an entry or changing a text length shifts everything after it, and the constants must follow.
void IgcFfJpegCompressor::writeExifSegment(const IrsRasConst& r) {
  IgcFXY dpi = IgcFfBase::dpi();
  if (dpi.x == 0 && dpi.y == 0) dpi = IgcFXY(72, 72);
  // These options leave out the Exif flag, so the inner encoder builds no Exif segment and the
  // nesting ends there.
  IgcSmartPointer<IgcBag> options = IgcBag::create();
  options->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(160, 120)));
  options->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  options->put(new IgcBagItem_bool(IgcKey_JpegWriteJfifHeader::id(), false));
  options->put(new IgcBagItem_bool(IgcKey_JpegSample2H1V::id(), true));
  const IgcRect rr = r.rect();
  // Used to centre the picture: 125 by 100 is placed at (17, 10) in the 160 by 120 frame.
  const int w = rr.x1 - rr.x0, h = rr.y1 - rr.y0;
  IrsRasConst placed = r;
  IrsRas thumb = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 160, 120)));
  // Centred; the margins stay as the new raster starts (black).
  placed.moveTo(w == 160 && h == 120 ? IgcXY(0, 0) : IgcXY((160 - w) / 2, (120 - h) / 2));
  thumb.convert(placed);
  IgcFfJpegCompressor encoder(IgcSmartPointer<IgcAllocator>(), options.get());
  encoder.writeRaster(thumb);
  IgcSmartPointer<IgcBufBase> stream = encoder.destinationBuffer();
  if (!stream) IgcThrowLogicError(here(__LINE__), "Exif thumbnail not finished");
  const std::uint32_t T = static_cast<std::uint32_t>(stream->byteLength());

  const std::string M = capped(exifMake(bag()), kMaxExifText), D = capped(exifModel(bag()), kMaxExifText);
  // Space for each text in the data area. Texts of up to three characters also sit inside their
  // entry, but their space is still filled, so the later offsets need no special case.
  const std::uint32_t Mp = static_cast<std::uint32_t>((M.size() + 2) & ~std::size_t{1});
  const std::uint32_t Dp = static_cast<std::uint32_t>((D.size() + 2) & ~std::size_t{1});
  // Everything behind the two texts moves by P. For texts of 3 and 6 characters it is 4 + 8 = 12,
  // which puts the thumbnail directory at 170 and the stream at 472.
  const std::uint32_t P = Mp + Dp;
  // The length field (16 bits) counts itself and the data.
  if (468 + std::int64_t{P} + T > 65535)
    throw new IgcFfEx_JpegUnsupported("Exif segment larger than one APP1 segment", here(__LINE__));
  const std::tm now = IgcDate().toLocalTm();
  char nowText[64];
  std::snprintf(nowText, sizeof nowText, "%4d:%02d:%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                now.tm_hour, now.tm_min, now.tm_sec);
  const IgcBag* own = bag();
  const std::string date = exifDate(exifDateTime(own), nowText);
  const std::string original = exifDate(exifOriginalDateTime(own), nowText);
  const std::string digitized = exifDate(exifDigitizedDateTime(own), nowText);
  // Numerator of a fraction over 10000: 72 becomes 720000. The cap of 429496 keeps the product
  // within 32 bits.
  auto res = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 429496.0) * 10000); };

  std::vector<std::uint8_t> seg;
  TiffOut o{seg};
  o.bytes("Exif\0\0", 6);
  o.bytes("II", 2);
  o.u16(42);
  // The first directory follows right after the 8-byte header.
  o.u32(8);
  // Nine entries with count and link take 114 bytes, so the data area starts at 8 + 114 = 122. The
  // count must match the entries below, and TIFF wants them in rising tag order.
  o.u16(9);
  o.textEntry(271, M, 158);
  o.textEntry(272, D, 158 + Mp);
  o.entry(274, 3, 1, 1);
  o.entry(282, 5, 1, 122);
  o.entry(283, 5, 1, 130);
  o.entry(296, 3, 1, 2);
  o.entry(306, 2, 20, 138);
  o.entry(531, 3, 1, 1);
  o.entry(34665, 4, 1, 276 + P);
  // Link to the next directory, which begins after the two resolutions, the date and both texts.
  o.u32(158 + P);
  o.u32(res(dpi.x));
  o.u32(10000);
  o.u32(res(dpi.y));
  o.u32(10000);
  o.bytes(date.data(), 20);
  o.text(M);
  o.text(D);
  // The thumbnail's directory: 102 bytes from 158 + P, so its resolutions lie at 260 + P. Tags 513
  // and 514 give the place and length of the JPEG stream.
  o.u16(8);
  o.entry(259, 3, 1, 6);
  o.entry(274, 3, 1, 1);
  o.entry(282, 5, 1, 260 + P);
  o.entry(283, 5, 1, 268 + P);
  o.entry(296, 3, 1, 2);
  o.entry(513, 4, 1, 460 + P);
  o.entry(514, 4, 1, T);
  o.entry(34665, 4, 1, 276 + P);
  // No further directory follows in the chain.
  o.u32(0);
  const double s = r.scale();
  // The thumbnail covers the same area with fewer pixels, so its resolution shrinks with its
  // scale: 300 at 0.125 is 37.5.
  o.u32(res(dpi.x * s));
  o.u32(10000);
  o.u32(res(dpi.y * s));
  o.u32(10000);
  // The Exif directory at 276 + P, which both directories above point to. Its 114 bytes end at 390
  // + P, where the two dates start; the sizes in it are those of the full image.
  o.u16(9);
  o.entry4(36864, 7, "0210");
  o.entry(36867, 2, 20, 390 + P);
  o.entry(36868, 2, 20, 410 + P);
  o.entry4(37121, 7, "\1\2\3\0");
  o.entry4(40960, 7, "0100");
  o.entry(40961, 3, 1, 1);
  o.entry(40962, 4, 1, static_cast<std::uint32_t>(width_));
  o.entry(40963, 4, 1, static_cast<std::uint32_t>(height_));
  o.entry(40965, 4, 1, 430 + P);
  o.u32(0);
  o.bytes(original.data(), 20);
  o.bytes(digitized.data(), 20);
  // The interoperability directory at 430 + P takes 30 bytes, which puts the stream at 460 + P.
  o.u16(2);
  o.entry4(1, 2, "R98\0");
  o.entry4(2, 7, "0100");
  o.u32(0);
  o.bytes(stream->data(), T);
  // Has to happen before the first image row is written, as the library accepts no markers among
  // the rows.
  c_->writeMarker(JPEG_APP0 + 1, seg.data(), seg.size());
}
