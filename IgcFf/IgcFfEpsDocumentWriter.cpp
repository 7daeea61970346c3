/*
 * Writes one image as an EPS file: header comments, Photoshop resources, an ICC profile, a drawing
 * prolog, the pixel data, a trailer and, if wanted, a TIFF preview behind it. The constructor
 * writes what precedes the pixels; bands passed to writeRaster then append raw bytes, hexadecimal
 * text or base-85 JPEG. The shared position_ marks where the next part goes, and helpers take an
 * offset and return the one behind their output. finish() closes the PostScript once, for the
 * preview or at destruction, so image rows must arrive before a separate preview raster.
 */
#include "IgcFf/IgcFfEpsDocumentWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "Igc/IgcAffine.h"
#include "Igc/IgcCLocale.h"
#include "Igc/IgcScanConverter.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfImageProps.h"
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"
#include "IgcFf/IgcFfTiff.h"
#include "IgcFf/Jpeg/IgcJpegDst.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPolygonFill.h"
#include "IrsMatte/IrsMatte.h"

namespace {

const char kEol[] = "\r\n";

// PostScript accepts only a point as the decimal mark, whatever the user's locale is, so fractions
// go through the C-locale formatter and not through printf1.
std::string number(double v, const char* format) {
  char out[IgcCLocaleSprintfSize];
  IgcCLocaleSprintf(out, v, format);
  return out;
}

// The format must hold exactly one conversion, and it must take a long long. A literal percent
// sign is doubled, so "%%%%BoundingBox: %lld" starts with two of them. Text beyond 63 characters
// is cut off.
std::string printf1(const char* format, long long v) {
  char out[64];
  std::snprintf(out, sizeof out, format, v);
  return out;
}

// A DSC comment's text: line ends would start comments of their own.
std::string oneLine(const char* text) {
  // Null becomes empty text. Each line-end character turns into one blank, so the length stays the
  // same and "\r\n" leaves two blanks.
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

bool hasContour(const IgcPath& p) { return p.body()->contourCount() > 0; }

// Writes text at a file offset that moves on.
struct Sink {
  IgcFileRaw* file;
  std::int64_t pos;
  // The caller has to carry pos back into its own offset afterwards, or the next part overwrites
  // this one.
  void put(const char* s, std::size_t n) {
    if (n == 0) return;
    file->write(s, static_cast<int>(n), pos);
    pos += static_cast<std::int64_t>(n);
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
};

// The resources as "%BeginPhotoshop:" hexadecimal comment lines.
class IgcFfEpsPhotoshopResourceWriter : public IgcFfPhotoshopResourceWriter {
 public:
  IgcFfEpsPhotoshopResourceWriter(IgcFileRaw* file, std::int64_t offset) : file_(file), offset_(offset) {}
  std::int32_t beginBlock() override {
    // The header ends with the percent sign that opens the first digit line; write() adds one in
    // front of each further line, so a PostScript interpreter takes all the data as comments.
    return emit(printf1("%%BeginPhotoshop: %lld\r\n%%", totalSize()));
  }
  std::int32_t endBlock() override { return emit("\r\n%EndPhotoshop\r\n\r\n"); }
  std::int32_t write(std::int32_t n, const unsigned char* bytes) override {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * 2 + 8);
    for (std::int32_t i = 0; i < n; ++i) {
      // The break is made before the byte that needs it and not after the 64th digit, so digits
      // that fill the last line exactly are not followed by an empty comment line. line_ carries
      // over between calls, so the lines stay even however the data is divided.
      if (line_ == 64) {
        text += "\r\n%";
        line_ = 0;
      }
      text += digits[bytes[i] >> 4];
      text += digits[bytes[i] & 15];
      line_ += 2;
    }
    return emit(text);
  }
  std::int64_t offset() const noexcept { return offset_; }

 private:
  // Returns the length of the text and not the number of resource bytes: three bytes within a line
  // give 6. offset_ moves by the same amount.
  std::int32_t emit(const std::string& s) {
    if (!s.empty()) file_->write(s.data(), static_cast<int>(s.size()), offset_);
    offset_ += static_cast<std::int64_t>(s.size());
    return static_cast<std::int32_t>(s.size());
  }
  IgcSmartPointer<IgcFileRaw> file_;
  std::int64_t offset_;
  int line_ = 0;
};

// JPEG data as ASCII base-85 text at a file offset that moves on.
class IgcFfEpsJpegDestFile : public IgcJpegDst {
 public:
  IgcFfEpsJpegDestFile(IgcFileRaw* file, std::int64_t offset) : file_(file), offset_(offset) {}
  void initDestination(j_compress_ptr cinfo) override {
    cinfo->dest->next_output_byte = buf_;
    cinfo->dest->free_in_buffer = sizeof buf_;
  }
  bool emptyOutputBuffer(j_compress_ptr cinfo) override {
    // libjpeg calls this when the buffer is full and expects all 1024 bytes to be taken, whatever
    // free_in_buffer says. 1024 is a multiple of 4, so no group is split between two buffers.
    encode(sizeof buf_);
    initDestination(cinfo);
    return true;
  }
  void termDestination(j_compress_ptr cinfo) override {
    // The bytes used in the last buffer need not fill whole groups. With n = 10, encode() takes 8,
    // and the other 2 are padded with zeros to a group of which only the first 3 characters are
    // kept; a decoder finds the byte count from that.
    const std::size_t n = sizeof buf_ - cinfo->dest->free_in_buffer;
    const std::size_t whole = n / 4 * 4;
    encode(whole);
    const std::size_t k = n - whole;
    if (k > 0) {
      unsigned char group[4] = {};
      std::memcpy(group, buf_ + whole, k);
      char five[5];
      digits(group, five);
      text_.append(five, k + 1);
    }
    text_ += "~>";
    flush();
  }
  std::int64_t offset() const noexcept { return offset_; }

 private:
  static void digits(const unsigned char* g, char out[5]) {
    // The four bytes form one big-endian number, and 85 to the fifth exceeds 2 to the 32nd, so
    // five digits hold any value. They are filled in from the back: bytes 0 0 0 1 give four '!'
    // and then '"'.
    std::uint32_t v = (std::uint32_t{g[0]} << 24) | (std::uint32_t{g[1]} << 16) | (std::uint32_t{g[2]} << 8) | g[3];
    for (int i = 4; i >= 0; --i) {
      out[i] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
  }
  // Whole groups of the buffer's first n bytes (n a multiple of 4).
  void encode(std::size_t n) {
    for (std::size_t i = 0; i < n; i += 4) {
      const unsigned char* g = buf_ + i;
      // ASCII base-85 shortens four zero bytes to a single 'z'. This holds for whole groups only,
      // so the padded group in termDestination calls digits() directly even when its bytes are
      // zero.
      if ((g[0] | g[1] | g[2] | g[3]) == 0) {
        text_ += 'z';
        ++line_;
      } else {
        char five[5];
        digits(g, five);
        text_.append(five, 5);
        line_ += 5;
      }
      // Tested after a whole group, so 13 ordinary groups make a line of 65 characters. The
      // decoding filter skips white space, which leaves the breaks free to fall here.
      if (line_ > 63) {
        text_ += kEol;
        line_ = 0;
      }
    }
    if (line_ > 0) {
      text_ += kEol;
      line_ = 0;
    }
    flush();
  }
  void flush() {
    if (text_.empty()) return;
    file_->write(text_.data(), static_cast<int>(text_.size()), offset_);
    offset_ += static_cast<std::int64_t>(text_.size());
    text_.clear();
  }

  IgcSmartPointer<IgcFileRaw> file_;
  std::int64_t offset_;
  int line_ = 0;
  std::string text_;
  unsigned char buf_[1024];
};

// The length of k hexadecimal digits in lines of 64 digits and a line end.
std::int64_t hexTextLength(std::int64_t k) { return (k / 64) * 66 + (k % 64 > 0 ? k % 64 + 2 : 0); }

// The save and the dictionary opened here are closed by the "end" and "restore" that finish()
// writes. beginImageProc calls the two procedures where the interpreter has no colorimage, and
// both leave the filled gray string on the stack, as image expects of its data source. The inks
// may add up to more than 255, so the sum is capped before it is subtracted; put would refuse a
// negative value.
const char kProlog[] =
    "save\r\n"
    "15 dict begin\r\n"
    "% rgb2gray: rgb-string gray-string -> gray-string, gray = 0.3 R + 0.59 G + 0.11 B\r\n"
    "/rgb2gray {\r\n"
    "  /gstr exch def /cstr exch def\r\n"
    "  0 1 gstr length 1 sub {\r\n"
    "    /i exch def\r\n"
    "    gstr i\r\n"
    "    cstr i 3 mul get 0.3 mul\r\n"
    "    cstr i 3 mul 1 add get 0.59 mul add\r\n"
    "    cstr i 3 mul 2 add get 0.11 mul add\r\n"
    "    cvi put\r\n"
    "  } for\r\n"
    "  gstr\r\n"
    "} bind def\r\n"
    "% cmyk2gray: cmyk-string gray-string -> gray-string,\r\n"
    "% gray = 255 - min(255, 0.3 C + 0.59 M + 0.11 Y + K)\r\n"
    "/cmyk2gray {\r\n"
    "  /gstr exch def /cstr exch def\r\n"
    "  0 1 gstr length 1 sub {\r\n"
    "    /i exch def\r\n"
    "    gstr i\r\n"
    "    255\r\n"
    "    cstr i 4 mul get 0.3 mul\r\n"
    "    cstr i 4 mul 1 add get 0.59 mul add\r\n"
    "    cstr i 4 mul 2 add get 0.11 mul add\r\n"
    "    cstr i 4 mul 3 add get add\r\n"
    "    dup 255 gt { pop 255 } if\r\n"
    "    sub cvi put\r\n"
    "  } for\r\n"
    "  gstr\r\n"
    "} bind def\r\n";

}  // namespace

// Encoding 3 takes the default of 75. Encodings 1 and 2 do not use the result, since begin() sets
// up a compressor only from 3 on.
int IgcFfEpsDocumentWriter::jpegQuality(int encoding) noexcept {
  switch (encoding) {
    case 4:
      return 85;
    case 5:
      return 95;
    case 6:
      return 100;
    default:
      return 75;
  }
}

IgcFfEpsDocumentWriter::IgcFfEpsDocumentWriter(IgcFileRaw* file, const IgcBag* props, bool isDcsComposite,
                                               bool isPlate, const IgcString* plateNames)
    : file_(file),
      props_(const_cast<IgcBag*>(props)),
      isDcsComposite_(isDcsComposite),
      isPlate_(isPlate) {
  pixelType_ = IgcFfImageProps::pixelType(props);
  const IgcXY dim = IgcFfImageProps::dim(props);
  width_ = dim.x;
  height_ = dim.y;
  const IgcFXY dpi = IgcFfImageProps::dpi(props);
  // An image without a resolution is drawn at 72 dpi.
  xDpi_ = dpi.x > 0 ? dpi.x : 72;
  yDpi_ = dpi.y > 0 ? dpi.y : 72;
  const IgcFXY ll = IgcFfEps::lowerLeft(props);
  llx_ = std::trunc(ll.x);
  lly_ = std::trunc(ll.y);
  encoding_ = IgcFfEps::encoding(props);
  // 1 is raw bytes, 2 is hexadecimal text and 3 to 6 are JPEG of rising quality; anything else
  // falls back to hexadecimal.
  if (encoding_ < 1 || encoding_ > 6) encoding_ = 2;
  clipPath_ = IgcFfImageProps::clipPath(props);
  for (int i = 0; i < kEmbeddedPaths; ++i) embeddedPaths_[i] = IgcFfImageProps::embeddedPath(props, i + 1);
  writeLikePhotoshop_ = IgcFfEps::writeLikePhotoshop(props);
  iccProfile_ = IgcFfImageProps::iccProfile(props);
  if (isDcsComposite_) {
    downSampleScale_ = IgcFfEps::downSampleScale(props).value();
    compositeHasImage_ = downSampleScale_ <= 1;
  }
  tiffScale_ = IgcFfEps::tiffScale(props);
  hasTiffPreview_ = tiffScale_ <= 1;
  // Has to stay last: it writes to the file at once and depends on the fields set above. The plate
  // names are passed through and not kept.
  begin(plateNames);
}

IgcFfEpsDocumentWriter::~IgcFfEpsDocumentWriter() {
  // A document nobody finished still gets its closing lines, provided the file can take them. The
  // exception is caught because none may leave a destructor.
  if (!finished_ && file_ && file_->isWritable() && !file_->isDead()) {
    try {
      finish();
    } catch (IgcException* e) {
      IgcExceptionPtr drop(e);
    }
  }
  if (jpeg_) jpeg_->destroy();
}

IgcSmartPointer<IgcFileRaw> IgcFfEpsDocumentWriter::file() const {
  if (!file_ || file_->isDead()) return {};
  return file_;
}

std::int64_t IgcFfEpsDocumentWriter::writeText(const char* text, std::int64_t pos) {
  Sink s{file_.get(), pos};
  s.put(text, std::strlen(text));
  return s.pos;
}

void IgcFfEpsDocumentWriter::begin(const IgcString* plateNames) {
  IgcFfEps::mapSavePixelType(pixelType_);
  const IgcString creator = IgcFfEps::creator(props_.get());
  creator_ = oneLine(creator.c_str() ? creator.c_str() : "Orvex, Inc.");
  const IgcString title = IgcFfEps::title(props_.get());
  if (title.c_str()) {
    title_ = oneLine(title.c_str());
  } else {
    const IgcPathName path = file_->path();
    title_ = oneLine(path.fileName());
  }
  channels_ = pixelType_ == IrsPixelType(Irs::BW) ? 1 : pixelType_ == IrsPixelType(Irs::RGB) ? 3 : 4;
  // Planar data holds each row as one run per channel plus a gray run, and only raw and
  // hexadecimal data can have it. JPEG and gray images stay interleaved with a block size of 1.
  planar_ = writeLikePhotoshop_ && channels_ > 1 && encoding_ <= 2;
  blockSize_ = planar_ ? width_ : 1;
  rowBytes_ = std::int64_t{channels_} * width_;
  position_ = 0;
  if (hasTiffPreview_) {
    // Reserves the 30 bytes of the binary header, because the PostScript has to start behind them.
    // The lengths are not known yet, so writeTiffPreview writes the header again at the end.
    unsigned char h[30] = {0xC5, 0xD0, 0xD3, 0xC6, 30};
    h[28] = h[29] = 0xFF;
    file_->write(h, 30, 0);
    position_ = 30;
  }
  position_ = writeComments(position_, plateNames);
  if (encoding_ >= 3 && hasImage()) {
    // The destination keeps an offset of its own from here on. position_ stays at the start of the
    // JPEG data until writeImageRows has compressed the last row.
    jpegDst_ = IgcSmartPointer<IgcJpegDst>(new IgcFfEpsJpegDestFile(file_.get(), position_));
    jpeg_ = std::make_unique<IgcJpegCompressor>(jpegDst_.get());
    const J_COLOR_SPACE space = channels_ == 1 ? JCS_GRAYSCALE : channels_ == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_->setImage(width_, height_, channels_, space);
    jpeg_->setQuality(jpegQuality(encoding_), true);
    jpeg_->start(true);
  }
}

// Counts what follows the %%BeginBinary line: "beginimage" and its line end (12), the data, and
// the line end before %%EndBinary (2). For 100 by 50 interleaved RGB pixels that is 12 + 15000 + 2
// = 15014 raw, or 12 + 30938 + 2 = 30952 as hexadecimal text. It must match what writeImageRows
// puts out.
std::int64_t IgcFfEpsDocumentWriter::dataByteCount() const noexcept {
  const int pad = planar_ ? 1 : 0;
  const std::int64_t bytes = std::int64_t{height_} * (channels_ + pad) * width_;
  if (encoding_ == 1) return 10 + 2 + bytes + 2;
  return 10 + 2 + hexTextLength(bytes * 2) + 2;
}

std::int64_t IgcFfEpsDocumentWriter::writeComments(std::int64_t pos, const IgcString* plateNames) {
  Sink s{file_.get(), pos};
  s.put("%!PS-Adobe-3.0 EPSF-3.0\r\n");
  s.put("%%Creator: " + creator_ + kEol);
  std::time_t now = std::time(nullptr);
  char date[64] = "";
  std::tm local{};
  if (localtime_r(&now, &local)) std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &local);
  s.put(std::string("%%CreationDate: ") + date + kEol);
  s.put("%%Title: " + title_ + kEol);
  // The size in points is pixels * 72 / dpi: 600 pixels at 300 dpi are 144 points. writeProlog
  // scales by the same expression, so the box and the drawing agree.
  const double urx = llx_ + width_ * 72.0 / xDpi_, ury = lly_ + height_ * 72.0 / yDpi_;
  auto rounded = [](double v) { return static_cast<long long>(v + 0.5); };
  s.put(printf1("%%%%BoundingBox: %lld", rounded(llx_)) + printf1(" %lld", rounded(lly_)) +
        printf1(" %lld", rounded(urx)) + printf1(" %lld", rounded(ury)) + kEol);
  s.put("%%HiResBoundingBox: " + number(llx_, "%.4f") + " " + number(lly_, "%.4f") + " " + number(urx, "%.4f") +
        " " + number(ury, "%.4f") + kEol);
  if (encoding_ >= 3) s.put("%%LanguageLevel: 2\r\n");
  if (channels_ == 4)
    s.put("%%DocumentProcessColors: Cyan Magenta Yellow Black\r\n");
  else if (channels_ == 1 && !isPlate_)
    s.put("%%DocumentProcessColors: Black\r\n");
  if (isDcsComposite_) {
    static const char* const keys[IgcFfEps::PlateCount] = {"%%CyanPlate: ", "%%MagentaPlate: ", "%%YellowPlate: ",
                                                           "%%BlackPlate: "};
    for (int i = 0; i < IgcFfEps::PlateCount; ++i) {
      // Plates ahead of black are listed only for a four-channel image. A missing name still gets
      // its line, with nothing after the colon.
      if (i < IgcFfEps::Black && channels_ != 4) continue;
      const char* name = plateNames && plateNames[i].c_str() ? plateNames[i].c_str() : "";
      s.put(keys[i] + oneLine(name) + kEol);
    }
  }
  s.put("%%EndComments\r\n%%BeginProlog\r\n%%EndProlog\r\n%%BeginSetup\r\n%%EndSetup\r\n\r\n");
  if (!isDcsComposite_) {
    char line[160];
    // A planar hexadecimal RGB image of 640 by 480 gives 640 480 8 3 1 640 2 "beginimage". The
    // quoted word has to match the line that writeProlog puts in front of the data.
    std::snprintf(line, sizeof line, "%%ImageData: %d %d %d %d %d %d %d \"%s\"%s%s", width_, height_, 8, channels_,
                  planar_ ? 1 : 0, blockSize_, encoding_, "beginimage", kEol, kEol);
    s.put(line);
  }
  s.pos = writeResources(s.pos);
  // A composite without an image ends after its resources; the profile and the prolog serve only
  // the drawing.
  if (!hasImage()) return s.pos;
  s.pos = writeIccProfile(s.pos);
  s.pos = writeProlog(s.pos);
  return s.pos;
}

std::int64_t IgcFfEpsDocumentWriter::writeResources(std::int64_t pos) {
  // Paths are in full-size pixels while width_ and height_ are those of the reduced composite. At
  // a scale of 0.25 a width_ of 200 stands for a path space 800 wide.
  const double s = isDcsComposite_ && downSampleScale_ <= 1 ? downSampleScale_ : 1;
  IgcSmartPointer<IgcFfEpsPhotoshopResourceWriter> res(new IgcFfEpsPhotoshopResourceWriter(file_.get(), pos));
  if (hasContour(clipPath_)) {
    res->clipPath_ = IgcFfPhotoshopPathNormalize(clipPath_, width_ / s, height_ / s);
    // A flatness outside 0.2 to 100, or none at all, leaves the resource writer's own value in
    // place.
    const double f = IgcBagValueOr<double>(props_.get(), IgcKey_ImageClipPathFlatness::id(), 0);
    if (f >= 0.2 && f <= 100) res->clipPathFlatness_ = f;
  }
  for (int i = 0; i < kEmbeddedPaths; ++i)
    if (hasContour(embeddedPaths_[i]))
      res->embeddedPaths_[i] = IgcFfPhotoshopPathNormalize(embeddedPaths_[i], width_ / s, height_ / s);
  return pos + res->writeAll();
}

std::int64_t IgcFfEpsDocumentWriter::writeIccProfile(std::int64_t pos) {
  if (!iccProfile_ || iccProfile_->count() <= 0) return pos;
  const int original = IgcFfImageProps::originalPixelType(props_.get());
  // A profile fits only the colour group it was made for, so it is left out when saving has
  // changed the group, as from RGB to CMYK, or when the original type is not known.
  if (!original || IrsPixelType(original).colorGroup() != pixelType_.colorGroup()) return pos;
  const unsigned char* p = iccProfile_->data();
  const int n = iccProfile_->count();
  Sink s{file_.get(), pos};
  s.put("%%BeginICCProfile: (Photoshop Profile) ");
  // The text form the reader keeps: "Hex" among the first 32 bytes.
  int h = 0;
  while (h < n && p[h] != 0 && p[h] != 'H') ++h;
  // The scan stops at the first zero byte or 'H', so only the first 'H' can start the match. A
  // binary profile begins with its big-endian size; below 16 MB its first byte is 0 and it goes
  // straight to the hexadecimal branch.
  if (h < 32 && h + 2 < n && p[h] == 'H' && p[h + 1] == 'e' && p[h + 2] == 'x') {
    s.put(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  } else {
    s.put("-1 Hex");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < n; ++i) {
      if (i % 32 == 0) text += "\n% ";
      text += digits[p[i] >> 4];
      text += digits[p[i] & 15];
    }
    s.put(text);
  }
  s.put("\n%%EndICCProfile\r\n");
  return s.pos;
}

std::int64_t IgcFfEpsDocumentWriter::writeClipPath(std::int64_t pos) {
  const double s = isDcsComposite_ && downSampleScale_ <= 1 ? downSampleScale_ : 1;
  auto pt = [&](const IgcFXY& p) {
    // The prolog has already scaled the image to the unit square, so points become fractions of
    // it. y is turned over because pixel rows run down and PostScript runs up: at scale 1, y = 50
    // of 200 gives 0.75.
    return number(p.x * s / width_, "%.7f") + " " + number(1 - p.y * s / height_, "%.7f");
  };
  Sink out{file_.get(), pos};
  out.put(std::string("newpath") + kEol);
  for (const IgcContour& c : clipPath_.body()->contours()) {
    out.put(pt(c.startPoint()) + " moveto" + kEol);
    for (const IgcContourSegment& seg : c.segments()) {
      if (seg.kind() == 2)
        out.put(pt(seg.controlPoint1()) + " " + pt(seg.controlPoint2()) + " " + pt(seg.end()) + " curveto" + kEol);
      else
        out.put(pt(seg.end()) + " lineto" + kEol);
    }
    if (c.closed()) out.put(std::string("closepath") + kEol);
  }
  out.put(std::string(clipPath_.body()->fillType() == IgcPath_types::fillEvenOdd ? "eoclip" : "clip") + kEol);
  // clip leaves the current path in place, so it is cleared before the drawing starts.
  out.put(std::string("newpath") + kEol);
  return out.pos;
}

std::string IgcFfEpsDocumentWriter::beginImageProc() const {
  const char* read = encoding_ == 1 ? "readstring" : "readhexstring";
  auto src = [&](const char* str) { return std::string("currentfile ") + str + " " + read + " pop"; };
  // The matrix with the negated row count puts the first row of the data at the top of the unit
  // square.
  const std::string head = "/beginimage {\r\n  cols rows 8 [cols 0 0 rows neg 0 rows]\r\n";
  if (channels_ == 1) return head + "  { " + src("graystring") + " } image\r\n} def\r\n";
  if (!planar_) {
    const bool rgb = channels_ == 3;
    const char* str = rgb ? "rgbstring" : "cmykstring";
    return head + "  /colorimage where {\r\n    pop { " + src(str) + " } false " + (rgb ? "3" : "4") +
           " colorimage\r\n  } {\r\n    { " + src(str) + " graystring " + (rgb ? "rgb2gray" : "cmyk2gray") +
           " } image\r\n  } ifelse\r\n} def\r\n";
  }
  static const char* const rgbPlanes[] = {"redstring", "greenstring", "bluestring"};
  static const char* const cmykPlanes[] = {"cyanstring", "magentastring", "yellowstring", "blackstring"};
  const char* const* planes = channels_ == 3 ? rgbPlanes : cmykPlanes;
  std::string sources, dropped;
  // The data has one gray run per row behind the colour runs. colorimage has no use for it, so the
  // last channel's source reads it as well and drops it; otherwise the next row would start one
  // run too early. The fallback for image does the reverse: it reads and drops the colour runs and
  // keeps the gray one.
  for (int c = 0; c < channels_; ++c) {
    if (c + 1 < channels_)
      sources += "    { " + src(planes[c]) + " }\r\n";
    else
      sources += "    { " + src(planes[c]) + " " + src("graystring") + " pop }\r\n";
    dropped += src(planes[c]) + " pop ";
  }
  return head + "  /colorimage where {\r\n    pop\r\n" + sources + "    true " + (channels_ == 3 ? "3" : "4") +
         " colorimage\r\n  } {\r\n    { " + dropped + src("graystring") + " } image\r\n  } ifelse\r\n} def\r\n";
}

std::int64_t IgcFfEpsDocumentWriter::writeProlog(std::int64_t pos) {
  Sink s{file_.get(), pos};
  s.put(kProlog);
  s.put(number(llx_, "%f") + " " + number(lly_, "%f") + " translate" + kEol);
  s.put(printf1("/rows %lld def\r\n", height_));
  s.put(printf1("/cols %lld def\r\n", width_));
  // From here on the unit square is the whole image, which the clip path and the image matrix both
  // count on.
  s.put(number(width_ * 72.0 / xDpi_, "%f") + " " + number(height_ * 72.0 / yDpi_, "%f") + " scale" + kEol);
  if (hasContour(clipPath_)) s.pos = writeClipPath(s.pos);
  // Each string holds one row of its samples, so one read fetches one row. planar_ is set only
  // together with writeLikePhotoshop_, so the strings that beginImageProc names are defined in
  // either case.
  if (writeLikePhotoshop_) {
    for (const char* name : {"cyanstring", "magentastring", "yellowstring", "blackstring", "redstring",
                             "greenstring", "bluestring"})
      s.put(std::string("/") + name + printf1(" %lld string def\r\n", width_));
  } else {
    s.put(printf1("/cmykstring %lld string def\r\n", 4LL * width_));
    s.put(printf1("/rgbstring %lld string def\r\n", 3LL * width_));
  }
  s.put(printf1("/graystring %lld string def\r\n", width_));
  if (encoding_ >= 3) {
    static const char* const spaces[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
    static const char* const decode[] = {"[0 1]", "[0 1 0 1 0 1]", "[0 1 0 1 0 1 0 1]"};
    const int k = channels_ == 1 ? 0 : channels_ == 3 ? 1 : 2;
    s.put(std::string("/") + spaces[k] + " setcolorspace\r\n");
    s.put(std::string("/decodeArray ") + decode[k] + " def\r\n");
    s.put(
        "/beginimage {\r\n"
        "  12 dict begin\r\n"
        "  /ImageType 1 def\r\n"
        "  /Width cols def\r\n"
        "  /Height rows def\r\n"
        "  /ImageMatrix [cols 0 0 rows neg 0 rows] def\r\n"
        "  /BitsPerComponent 8 def\r\n"
        "  /Decode decodeArray def\r\n"
        "  /DataSource currentfile /ASCII85Decode filter /DCTDecode filter def\r\n"
        "  currentdict end image\r\n"
        "} def\r\n");
    // The JPEG length is known only at the end. 15 is the length of "%%BeginBinary: ", so
    // countPos_ points at the ten-character field that finish() overwrites without moving anything
    // behind it.
    countPos_ = s.pos + 15;
    s.put(printf1("%%%%BeginBinary: %10lld\r\n", 0));
  } else {
    s.put(beginImageProc());
    s.put(printf1("%%%%BeginBinary: %lld\r\n", dataByteCount()));
  }
  // Not a carriage return alone: PostScript takes a line feed after it, the
  // first byte of binary data that may be 10, as part of the line end.
  s.put("beginimage\r\n");
  return s.pos;
}

void IgcFfEpsDocumentWriter::writeRaster(const IrsRasConst& ras) {
  if (ras.isEmpty()) return;
  const double scale = ras.scale();
  const bool preview = hasTiffPreview_ && scale == tiffScale_;
  // Unless it is at scale 1 and there is an image, a raster at the preview's scale is the preview
  // alone. Writing it finishes the PostScript, so image rows that come later are dropped.
  if (preview && (scale != 1 || !hasImage())) {
    writeTiffPreview(ras);
    return;
  }
  if (scale != 1 && !(isDcsComposite_ && scale == downSampleScale_)) return;
  if (!preview) {
    writeImageRows(ras);
    return;
  }
  // A preview at scale 1 is the image itself: its rows are gathered as they
  // are written, and the preview follows the last of them.
  if (finished_) return;
  // The first band creates a raster of the full image size; later bands are copied into it at
  // their own place.
  if (previewRas_.isEmpty())
    previewRas_ = IrsCreateRas(IrsRasSpec(ras.pixelType(), IgcRect(0, 0, width_, height_), 1), ras.hasAlpha());
  previewRas_.copy(ras);
  writeImageRows(ras);
  if (rowsWritten_ >= height_) {
    const IrsRas whole = previewRas_;
    previewRas_ = IrsRas();
    writeTiffPreview(whole);
  }
}

void IgcFfEpsDocumentWriter::writeTiffPreview(const IrsRasConst& ras) {
  // Closes the PostScript first, so that position_ is its end and the TIFF starts right there. It
  // does nothing if the document is finished already.
  finish();
  const std::int64_t tiffOffset = position_;
  const IgcRect r = ras.rect();
  const IgcXY size(r.x1 - r.x0, r.y1 - r.y0);
  IrsRas preview(ras);
  const bool clipped = hasContour(clipPath_);
  if (clipped) {
    // Transparent outside the path: the cleared copy where the path does not
    // cover, the preview where it does, blended by the coverage at its edges.
    IrsRas cleared = IrsCreateRasAlpha(IrsRasSpec(ras.pixelType(), r, ras.scale()));
    cleared.clear();
    IrsRas matte = IrsCreateRasRaster(IrsRasSpec(Irs::Matte, r, ras.scale()));
    matte.clear();
    // The path is in full-size pixels and has to be brought to the scale of the preview before it
    // is filled into the matte.
    IgcScanConverter converter(clipPath_.transformed(IgcAffine(ras.scale(), 0, 0, ras.scale(), 0, 0)));
    converter.setAntiAlias(true);
    IrsPolygonFill(matte, converter);
    matte.invertMatte();
    IrsMatte(cleared, cleared, matte, IrsRasConst(), ras);
    preview = cleared;
  }
  // The preview's TIFF is made in a file of its own, then copied behind the
  // PostScript: its offsets count from its own header.
  IgcSmartPointer<IgcFileRaw> tmp = IgcFileRaw::createTemp("epsp", 0);
  {
    IgcSmartPointer<IgcBag> o = IgcBag::create();
    o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), size));
    o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), preview.pixelType()));
    o->put(new IgcBagItem_IgcPow2(IgcKey_TiffMinScale::id(), IgcPow2(0)));
    o->put(new IgcBagItem_IgcPow2(IgcKey_TiffMaxScale::id(), IgcPow2(0)));
    // The tile is as large as the picture, so the whole preview is one tile.
    o->put(new IgcBagItem_IgcXY(IgcKey_TiffTileDim::id(), size));
    o->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), clipped));
    o->put(new IgcBagItem_bool(IgcKey_TiffPreallocate::id(), false));
    o->setLocked();
    // The writer lives only inside this block, so it is gone before the size of the temporary file
    // is read below.
    IgcFfTiff tiff;
    tiff.create(tmp.get(), o.get());
    // The TIFF was created with the preview's own pixel size, so the raster is moved to the origin
    // and given scale 1 to match it.
    IrsRas unit = IrsRas(IrsRasConst(preview, r));
    unit.moveTo(IgcXY(0, 0));
    unit.setScale(1);
    tiff.writeRect(unit);
  }
  const std::int64_t tiffLength = tmp->size();
  std::vector<unsigned char> chunk(1 << 20);
  for (std::int64_t done = 0; done < tiffLength;) {
    const int n = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), tiffLength - done));
    tmp->read(chunk.data(), n, done);
    file_->write(chunk.data(), n, tiffOffset + done);
    done += n;
  }
  position_ = tiffOffset + tiffLength;
  unsigned char h[30] = {0xC5, 0xD0, 0xD3, 0xC6};
  // Stores the low 32 bits with the lowest byte first, whatever the byte order of the machine: 30
  // becomes 1E 00 00 00.
  auto le32 = [&](int at, std::int64_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
  };
  le32(4, 30);
  // The PostScript runs from byte 30 to the TIFF: with a tiffOffset of 1030 its length is 1000.
  le32(8, tiffOffset - 30);
  le32(20, tiffOffset);
  le32(24, tiffLength);
  h[28] = h[29] = 0xFF;
  file_->write(h, 30, 0);
}

void IgcFfEpsDocumentWriter::writeHex(const unsigned char* bytes, std::int64_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // Two digits a byte, and a two-character line end for every 32 bytes, which is n / 16; the 4
  // leaves room for a line carried over from the last band and for the closing one.
  text.reserve(static_cast<std::size_t>(n * 2 + n / 16 + 4));
  for (std::int64_t i = 0; i < n; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    // hexLine_ lives on between bands, so lines run across band borders and the text comes to the
    // length that hexTextLength predicts. A break at each band's end would make %%BeginBinary
    // wrong.
    hexLine_ += 2;
    if (hexLine_ == 64) {
      text += kEol;
      hexLine_ = 0;
    }
  }
  // The last line of the data ends with the last band.
  if (rowsWritten_ >= height_ && hexLine_ > 0) {
    text += kEol;
    hexLine_ = 0;
  }
  Sink s{file_.get(), position_};
  s.put(text);
  position_ = s.pos;
}

void IgcFfEpsDocumentWriter::writeImageRows(const IrsRasConst& in) {
  if (finished_ || !hasImage() || in.isEmpty()) return;
  const IgcRect r = in.rect();
  // Bands come in order from the top, full width; anything else would shift
  // every row after it.
  if (r.x0 != 0 || r.x1 != width_ || r.y0 != rowsWritten_ || r.y1 <= r.y0)
    throw new IgcEx_LogicError(IgcFfEpsHere, "EPS rows must come in order from the top, full width");
  // Rows below the image are cut off: a band from 480 to 512 of an image 500 high gives 20 rows.
  const int rows = std::min(r.y1, height_) - r.y0;
  if (rows <= 0) return;
  IrsRas band = IrsRas(IrsRasConst(in, IgcRect(0, r.y0, width_, r.y0 + rows)));
  // The loops below copy one byte per sample in the order of the saved pixel type, so a band of
  // another type or layout is converted first.
  if (band.pixelType() != pixelType_ || !band.isContiguous()) band = band.duplicate(pixelType_);
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(band);
  const int pad = planar_ ? 1 : 0;
  const std::int64_t outRow = std::int64_t{channels_ + pad} * width_;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(outRow * rows));
  if (planar_) {
    IrsRas gray = band.duplicate(Irs::BW);
    IrsBufReadAccess<unsigned char> g;
    g.openWhole(gray);
    for (int y = 0; y < rows; ++y) {
      unsigned char* o = &bytes[static_cast<std::size_t>(y * outRow)];
      const unsigned char* p = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
      // One run of width_ samples for each channel, then the gray run, in the order in which the
      // prolog's sources read them.
      for (int c = 0; c < channels_; ++c)
        for (int x = 0; x < width_; ++x) *o++ = p[x * acc.pixelInc() + c];
      const unsigned char* gp = g.ptr() + static_cast<std::ptrdiff_t>(y) * g.rowInc();
      for (int x = 0; x < width_; ++x) *o++ = gp[x * g.pixelInc()];
    }
    g.end();
  } else {
    for (int y = 0; y < rows; ++y) {
      unsigned char* o = &bytes[static_cast<std::size_t>(y * outRow)];
      const unsigned char* p = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
      for (int x = 0; x < width_; ++x)
        for (int c = 0; c < channels_; ++c) *o++ = p[x * acc.pixelInc() + c];
    }
  }
  acc.end();
  // Counted before the data goes out, because writeHex tells the last band by rowsWritten_ and
  // ends the last line only then.
  rowsWritten_ += rows;
  if (encoding_ == 1) {
    Sink s{file_.get(), position_};
    s.put(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    position_ = s.pos;
  } else if (encoding_ == 2) {
    writeHex(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  } else {
    jpeg_->writeRows(bytes.data(), static_cast<std::ptrdiff_t>(outRow), rows);
    // finish() makes the compressor flush its last bytes through termDestination, so the
    // destination's offset is the true end of the data only after it.
    if (static_cast<int>(jpeg_->cinfo()->next_scanline) >= height_) {
      jpeg_->finish();
      position_ = static_cast<IgcFfEpsJpegDestFile*>(jpegDst_.get())->offset();
    }
  }
}

void IgcFfEpsDocumentWriter::finish() {
  if (finished_) return;
  // Set before writing, so that a write that throws is not repeated from the destructor.
  finished_ = true;
  if (hasImage()) {
    if (encoding_ >= 3) {
      // The 12 are the ten-character field and its line end. With countPos_ at 2000 "beginimage"
      // starts at 2012, and data ending at 5012 gives 3000.
      const std::int64_t count = position_ - countPos_ - 12;
      writeText(printf1("%10lld", count), countPos_);
    }
    position_ = writeText("\r\n%%EndBinary\r\nend\r\nrestore\r\nshowpage", position_);
  }
  position_ = writeText("\r\n%%Trailer\r\n%%EOF\r\n", position_);
}
