/*
 * Parses a Photoshop-style EPS file and delivers its pixels in bands from the top down. The
 * constructor runs parse(), which reads the header comments, then the image description, resources
 * and colour profile, and last finds the first data byte. readBand() then decodes binary,
 * hexadecimal or base-85 JPEG data, continuing at dataPos_ and rowsRead_ or at the decoder's next
 * row, until it returns an empty raster. A document that names plate files ends its parse early,
 * without an image description.
 */
#include "IgcFf/IgcFfEpsDocument.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Igc/IgcCLocale.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPhotoshopResourceReader.h"
#include "IgcIo/IgcIoException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/Irs_Grab.h"

namespace {

// The value of a hexadecimal digit character (0 for any other character),
// and the same value times 16.
struct HexTables {
  // Two lookups and an addition make a byte: "7F" is high['7'] + low['F'] = 112 + 15 = 127.
  unsigned char low[256] = {};
  unsigned char high[256] = {};
  constexpr HexTables() {
    for (int c = 0; c < 256; ++c) {
      int v = 0;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      low[c] = static_cast<unsigned char>(v);
      high[c] = static_cast<unsigned char>(v * 16);
    }
  }
};
constexpr HexTables kHex;

bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool isLineSpace(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\f' || c == 0; }

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

const char* skipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

// A line of PostScript code: its first character other than blank and tab is
// there and is not '%'.
bool isCode(const char* line) {
  const char* s = skipBlanks(line);
  return *s != 0 && *s != '%';
}

// The next blank-separated word of s (moved past it); false when none.
bool nextWord(const char*& s, std::string& word) {
  while (*s == ' ' || *s == '\t') ++s;
  if (!*s) return false;
  const char* b = s;
  while (*s && *s != ' ' && *s != '\t') ++s;
  word.assign(b, static_cast<std::size_t>(s - b));
  return true;
}

// A decimal integer word as %d scans it; out-of-range values saturate so
// that every bound check rejects them.
bool nextInt(const char*& s, int& out) {
  while (*s == ' ' || *s == '\t') ++s;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (end == s) return false;
  s = end;
  out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  return true;
}

bool hasContour(const IgcPath& p) { return p.body()->contourCount() > 0; }

// The bytes of a hexadecimal "%BeginPhotoshop:" block: two digits a byte,
// every other character skipped.
class IgcFfEpsPhotoshopResourceReader : public IgcFfPhotoshopResourceReader {
 public:
  IgcFfEpsPhotoshopResourceReader(IgcFfEpsFileReader__* in, std::int64_t length, std::int64_t start)
      : in_(in), length_(length), start_(start), pos_(start) {}
  void restart() override {
    pos_ = start_;
    decoded_ = 0;
  }
  std::int64_t totalLength() override { return length_; }
  // Decodes up to 1024 bytes into chunk_, so the returned pointer is good until the next call.
  // Asking again after the whole block has been decoded throws.
  void nextChunk(std::int64_t& count, const unsigned char*& bytes) override {
    const std::int64_t left = length_ - decoded_;
    if (left <= 0) {
      IgcPathName path = in_->file()->path();
      throw new IgcIoEx_Unexpected_EndOfFile(path.text() ? path.text() : "", IgcFfEpsHere);
    }
    const int n = static_cast<int>(std::min<std::int64_t>(left, sizeof chunk_));
    for (int i = 0; i < n; ++i) chunk_[i] = nextByte();
    decoded_ += n;
    count = n;
    bytes = chunk_;
  }
  // Steps through the digits instead of adding to pos_, because the skipped characters between
  // them make the distance unknown.
  void consume(std::int64_t n) override {
    for (std::int64_t i = 0; i < n; ++i) nextByte();
    decoded_ += n;
  }

 private:
  unsigned char nextDigit() {
    for (;;) {
      const unsigned char c = static_cast<unsigned char>(in_->byteAt(pos_++));
      if (isHexDigit(c)) return c;
    }
  }
  unsigned char nextByte() {
    const unsigned char h = nextDigit();
    const unsigned char l = nextDigit();
    return static_cast<unsigned char>(kHex.high[h] + kHex.low[l]);
  }

  IgcSmartPointer<IgcFfEpsFileReader__> in_;
  std::int64_t length_, start_, pos_;
  std::int64_t decoded_ = 0;
  unsigned char chunk_[1024];
};

// JPEG data in ASCII base-85 text: decoded at most 128 bytes a fill.
class IgcFfEpsJpegSourceFile : public IgcJpegSrc {
 public:
  IgcFfEpsJpegSourceFile(IgcFfEpsFileReader__* in, std::int64_t pos, const char* path) : in_(in), pos_(pos), path_(path) {}
  // The copied manager still points into the other object's buffer. The unread bytes are therefore
  // moved into this buf_ and the pointer is reset; a clone of the reader and the same pos_ let
  // both sources go on independently.
  IgcFfEpsJpegSourceFile(const IgcFfEpsJpegSourceFile& o) : IgcJpegSrc(o), in_(o.in_->clone()), pos_(o.pos_), ended_(o.ended_), path_(o.path_) {
    jpeg_source_mgr* m = mgr();
    const std::size_t left = m->bytes_in_buffer;
    if (left) std::memcpy(buf_, m->next_input_byte, left);
    m->next_input_byte = buf_;
  }
  IgcJpegSrc* clone(j_decompress_ptr) override { return new IgcFfEpsJpegSourceFile(*this); }
  void initSource(j_decompress_ptr) override {}
  bool fillInputBuffer(j_decompress_ptr cinfo) override {
    // A group adds at most 4 bytes, so stopping at 125 keeps n within 124 + 4 = 128, the size of
    // buf_. Without a single byte an exception ends the decoding.
    int n = 0;
    while (n < 125 && !ended_ && pos_ < in_->end()) n += decodeGroup(buf_ + n);
    if (n == 0) throw new IgcFfEpsEx_FileCorrupt(path_.c_str(), "Not enough data", IgcFfEpsHere);
    cinfo->src->next_input_byte = buf_;
    cinfo->src->bytes_in_buffer = static_cast<std::size_t>(n);
    return true;
  }
  void skipInputData(j_decompress_ptr cinfo, long count) override {
    jpeg_source_mgr* m = cinfo->src;
    while (count > 0) {
      // Refilling inside the loop lets a skip cross buffers; if the data runs out, the refill
      // throws and so ends the loop.
      if (m->bytes_in_buffer == 0) fillInputBuffer(cinfo);
      const long k = std::min<long>(count, static_cast<long>(m->bytes_in_buffer));
      m->next_input_byte += k;
      m->bytes_in_buffer -= static_cast<std::size_t>(k);
      count -= k;
    }
  }
  void termSource(j_decompress_ptr) override {}
  std::int64_t position() const noexcept { return pos_; }

 private:
  // The next character that is not white space; -1 at the end of the file.
  int nextChar() {
    while (pos_ < in_->end()) {
      const char c = in_->byteAt(pos_++);
      if (!isLineSpace(c)) return static_cast<unsigned char>(c);
    }
    return -1;
  }
  // Decodes one group into out; returns its bytes (0 at the end of the data).
  int decodeGroup(unsigned char* out) {
    const int first = nextChar();
    if (first < 0 || first == '~') {
      ended_ = true;
      return 0;
    }
    // A "z" at the start of a group stands for four zero bytes. Inside a group it is above 'u' and
    // is rejected below.
    if (first == 'z') {
      std::memset(out, 0, 4);
      return 4;
    }
    int digits[5] = {first, 0, 0, 0, 0};
    int k = 1;
    for (; k < 5; ++k) {
      const int c = nextChar();
      if (c < 0 || c == '~') {
        ended_ = true;
        break;
      }
      digits[k] = c;
    }
    if (k == 1) return 0;  // a lone character before the end: no byte
    std::uint32_t v = 0;
    std::uint64_t wide = 0;
    for (int i = 0; i < 5; ++i) {
      // A short last group is filled up with 'u', and k characters give k - 1 bytes. For "!!" the
      // value is 84 * (85 * 85 + 85 + 1) = 614124, whose top byte, 0, is the one byte delivered.
      const int c = i < k ? digits[i] : 'u';
      if (c < '!' || c > 'u') throw new IgcFfEpsEx_FileCorrupt(path_.c_str(), "Bad ASCII85 data", IgcFfEpsHere);
      // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, so the sum is kept in 64
      // bits and tested afterwards.
      wide = wide * 85 + static_cast<unsigned>(c - '!');
    }
    if (wide > 0xFFFFFFFFu) throw new IgcFfEpsEx_FileCorrupt(path_.c_str(), "Bad ASCII85 data", IgcFfEpsHere);
    v = static_cast<std::uint32_t>(wide);
    const int bytes = k - 1;
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    return bytes;
  }

  IgcSmartPointer<IgcFfEpsFileReader__> in_;
  std::int64_t pos_;
  bool ended_ = false;
  std::string path_;
  unsigned char buf_[128];
};

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

IgcFfEpsDocument::IgcFfEpsDocument(IgcFileRaw* file, std::int64_t base, int bufferSize)
    : props_(IgcBag::create()), bufferSize_(bufferSize), file_(file), base_(base) {
  // The destructor does not run for a constructor that throws, so the decoder and reader are
  // released here.
  try {
    parse();
  } catch (...) {
    release();
    throw;
  }
}

// Makes a second reader at the same row: dataPos_ and rowsRead_ are copied and the line reader is
// cloned, so bands read from one document do not move the other.
IgcFfEpsDocument::IgcFfEpsDocument(const IgcFfEpsDocument& o)
    : props_(o.props_),
      lineReader_(o.lineReader_ ? o.lineReader_->clone() : IgcSmartPointer<IgcFfEpsFileReader__>()),
      bufferSize_(o.bufferSize_),
      rowsPerCall_(o.rowsPerCall_),
      width_(o.width_),
      height_(o.height_),
      depth_(o.depth_),
      mode_(o.mode_),
      padChannels_(o.padChannels_),
      blockSize_(o.blockSize_),
      encoding_(o.encoding_),
      llx_(o.llx_),
      lly_(o.lly_),
      urx_(o.urx_),
      ury_(o.ury_),
      xDpi_(o.xDpi_),
      yDpi_(o.yDpi_),
      dataStart_(o.dataStart_),
      rowsRead_(o.rowsRead_),
      dataPos_(o.dataPos_),
      rowBytes_(o.rowBytes_),
      channels_(o.channels_),
      fileLength_(o.fileLength_),
      dataStartText_(o.dataStartText_),
      clipPath_(o.clipPath_),
      pixelType_(o.pixelType_),
      file_(o.file_),
      base_(o.base_),
      hasTiffPreview_(o.hasTiffPreview_),
      boxKnown_(o.boxKnown_) {
  for (int i = 0; i < IgcFfEps::PlateCount; ++i) {
    plateName_[i] = o.plateName_[i];
    plateOffset_[i] = o.plateOffset_[i];
  }
  if (o.jpeg_ && o.jpeg_->alive()) {
    // A fresh decoder on the same data, moved on to the other's next row.
    IgcSmartPointer<IgcJpegSrc> src = jpegSource();
    jpeg_ = IgcJpegDecompressor::resume(src.get(), o.jpeg_->restartPoint());
  }
}

IgcFfEpsDocument::~IgcFfEpsDocument() { release(); }

void IgcFfEpsDocument::release() noexcept {
  if (jpeg_) {
    jpeg_->destroy();
    jpeg_.reset();
  }
  lineReader_.release();
}

std::string IgcFfEpsDocument::path() const {
  IgcPathName p = file_->path();
  return p.text() ? p.text() : "";
}

void IgcFfEpsDocument::corrupt(const char* reason, IgcException* cause) const {
  throw new IgcFfEpsEx_FileCorrupt(path().c_str(), reason, IgcFfEpsHere, cause);
}
void IgcFfEpsDocument::unsupported(const char* feature) const {
  throw new IgcFfEpsEx_Unsupported(path().c_str(), feature, IgcFfEpsHere);
}
void IgcFfEpsDocument::notEps(IgcException* cause) const {
  throw new IgcFfEpsEx_NotEps(path().c_str(), IgcFfEpsHere, cause);
}

// A plate counts as named once its c_str() is not null; one such plate switches parse() to the
// short path.
bool IgcFfEpsDocument::namesPlate() const noexcept {
  for (const IgcString& n : plateName_)
    if (n.c_str()) return true;
  return false;
}

void IgcFfEpsDocument::parse() {
  lineReader_ = IgcFfEpsFileReader__::create(file_.get(), base_, bufferSize_);
  fileLength_ = file_->size();
  std::int64_t pos = 0;
  try {
    unsigned char head[30];
    lineReader_->read(head, 11, 0);
    if (std::memcmp(head, "%!PS-Adobe-", 11) != 0) {
      lineReader_->read(head, 30, 0);
      // The alternative is a binary header of 30 bytes, with the little-endian offset of the
      // PostScript text at 4 and the position and length of a TIFF preview at 20 and 24. Both must
      // be non-zero for a preview.
      if (!(head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 && head[3] == 0xC6)) notEps();
      pos = le32(head + 4);
      hasTiffPreview_ = le32(head + 20) != 0 && le32(head + 24) != 0;
    }
  } catch (IgcIoException* e) {
    notEps(e);
  }
  std::string imageData;
  scanHeader(pos, imageData);
  // With separate plates there is no %ImageData line to rely on, so just the resources are read
  // and the pixel fields keep their initial values.
  if (namesPlate()) {
    readPhotoshopResources(pos);
    props_->setLocked();
    return;
  }
  // The order matters: this call sets dataStartText_, which the profile search and findDataStart()
  // use, and findDataStart() sets the offset from which startJpeg() reads. The searches take pos
  // by value, so each starts right after the %ImageData line.
  parseImageData(imageData.c_str());
  readPhotoshopResources(pos);
  readIccProfile(pos);
  findDataStart(pos);
  if (encoding_ >= 3) startJpeg();
  switch (mode_) {
    case 1:
      pixelType_ = Irs::BW;
      break;
    case 3:
      pixelType_ = encoding_ >= 3 ? IrsPixelType(Irs::RGB) : IrsPixelType(IrsDefaultPixelType());
      break;
    case 4:
      pixelType_ = Irs::CMYK;
      break;
    default:
      unsupported("Photoshop pixel type: Unknown");
  }
  props_->setLocked();
}

// Reads line by line and leaves pos behind the last line read. It ends at %ImageData or, once a
// plate is named, at %%EndSetup. Code before that, or the end of the file, means that this is not
// a usable EPS file.
void IgcFfEpsDocument::scanHeader(std::int64_t& pos, std::string& imageData) {
  char line[kLineLength + 1];
  try {
    for (;;) {
      lineReader_->readCutLine(pos, line, kLineLength);
      parsePlateComment(line);
      if (startsWith(line, "%%BoundingBox:")) {
        // A plain box is used only while none is known, whereas the high-resolution one overwrites
        // it; the finer box wins in either order.
        if (!boxKnown_) parseBoundingBox(line + 14);
      } else if (startsWith(line, "%%HiResBoundingBox:")) {
        parseBoundingBox(line + 19);
      } else if (startsWith(line, "%%Creator:")) {
        creator_ = IgcString(skipBlanks(line + 10));
      } else if (startsWith(line, "%ImageData")) {
        imageData = line;
        return;
      } else if (startsWith(line, "%%EndSetup") && namesPlate()) {
        return;
      } else if (isCode(line)) {
        notEps();
      }
    }
  } catch (IgcIoException* e) {
    notEps(e);
  }
}

// Takes both ways of naming plates. "%%CyanPlate: a.c" gives a file name directly. "%%PlateFile:
// (Cyan) EPS Local a.c" does the same, and "%%PlateFile: (Cyan) EPS #1000 200" places the plate at
// offset 1000 of this file. A PlateFile line with fewer than four words or another kind is
// ignored.
void IgcFfEpsDocument::parsePlateComment(const char* line) {
  static const char* const dcs1[IgcFfEps::PlateCount] = {"%%CyanPlate:", "%%MagentaPlate:", "%%YellowPlate:",
                                                         "%%BlackPlate:"};
  for (int i = 0; i < IgcFfEps::PlateCount; ++i) {
    if (startsWith(line, dcs1[i])) {
      plateName_[i] = IgcString(skipBlanks(line + std::strlen(dcs1[i])));
      return;
    }
  }
  if (!startsWith(line, "%%PlateFile:")) return;
  static const char* const colours[IgcFfEps::PlateCount] = {"(Cyan)", "(Magenta)", "(Yellow)", "(Black)"};
  const char* s = line + 12;
  std::string colour, kind, location, name;
  if (!nextWord(s, colour) || !nextWord(s, kind) || !nextWord(s, location) || !nextWord(s, name)) return;
  if (kind != "EPS") return;
  int plate = -1;
  for (int i = 0; i < IgcFfEps::PlateCount; ++i)
    if (colour == colours[i]) plate = i;
  if (plate < 0) return;
  if (location == "Local") {
    plateName_[plate] = IgcString(name.c_str());
  } else if (location[0] == '#') {
    const char* n = location.c_str() + 1;
    char* end = nullptr;
    const long long offset = std::strtoll(n, &end, 10);
    // A plate inside this file lies after its start and before its end.
    if (end == n || offset <= 0 || offset >= fileLength_) {
      char reason[64];
      std::snprintf(reason, sizeof reason, "Invalid plate offset of %lld", offset);
      corrupt(reason);
    }
    plateOffset_[plate] = offset;
    plateName_[plate] = IgcString(path().c_str());
  }
}

// sscanf reads decimals in the current locale, so the text is converted first. Text without four
// numbers, such as "(atend)", or a box without width or height leaves the known box as it was; the
// resolution below can thus divide by its sides.
void IgcFfEpsDocument::parseBoundingBox(const char* text) {
  char local[kLineLength + 1];
  IgcCLocaleToLocale(text, local, sizeof local);
  double a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(local, "%lf %lf %lf %lf", &a, &b, &c, &d) != 4) return;
  if (!(a < c) || !(b < d)) return;
  llx_ = a, lly_ = b, urx_ = c, ury_ = d;
  boxKnown_ = true;
}

// Expects seven integers and a quoted string. Each number is checked against its range before
// sizes are derived from it. Values outside the format count as corrupt, while valid ones that
// cannot be decoded, depth 1 and mode 2, are reported as unsupported.
void IgcFfEpsDocument::parseImageData(const char* line) {
  const char* s = line;
  std::string keyword;
  int v[7] = {};
  bool ok = nextWord(s, keyword);
  for (int i = 0; ok && i < 7; ++i) ok = nextInt(s, v[i]);
  if (!ok) notEps();
  width_ = v[0], height_ = v[1], depth_ = v[2], mode_ = v[3], padChannels_ = v[4], blockSize_ = v[5];
  const int encoding = v[6];
  char reason[80];
  auto check = [&](bool bad, const char* fmt, int value) {
    if (!bad) return;
    std::snprintf(reason, sizeof reason, fmt, value);
    corrupt(reason);
  };
  check(width_ <= 0 || width_ > kMaxSide, "Invalid image width of %d", width_);
  check(height_ <= 0 || height_ > kMaxSide, "Invalid image height of %d", height_);
  check(depth_ != 1 && depth_ != 8, "Invalid image depth of %d", depth_);
  check(mode_ < 1 || mode_ > 4, "Invalid image mode of %d", mode_);
  check(padChannels_ < 0 || padChannels_ > kMaxPadChannels, "Invalid padding of %d", padChannels_);
  check(blockSize_ <= 0, "Invalid block size of %d", blockSize_);
  check(encoding < 1 || encoding > 6, "Invalid encoding of %d", encoding);
  encoding_ = encoding;
  if (depth_ != 8) {
    std::snprintf(reason, sizeof reason, "Pixel depth of %d", depth_);
    unsupported(reason);
  }
  if (mode_ == 2) unsupported("Color model is LAB");
  channels_ = mode_ == 1 ? 1 : mode_ == 3 ? 3 : 4;
  // Padding channels count towards the stored row: 100 pixels of mode 3 with one padding channel
  // take 400 bytes.
  rowBytes_ = std::int64_t{width_} * (channels_ + padChannels_);
  const char* q1 = std::strchr(line, '"');
  const char* q2 = q1 ? std::strchr(q1 + 1, '"') : nullptr;
  if (!q2) corrupt("Bad data start string in %ImageData line");
  dataStartText_.assign(q1 + 1, static_cast<std::size_t>(q2 - q1 - 1));
  if (boxKnown_) {
    // The box is in points of 1/72 inch: 300 pixels across 72 points are 300 dpi.
    xDpi_ = width_ * 72.0 / (urx_ - llx_);
    yDpi_ = height_ * 72.0 / (ury_ - lly_);
  }
}

// The resources are optional, so exceptions are dropped here and the document opens without them.
// The search stops at the first line of code, and the first block found ends it.
void IgcFfEpsDocument::readPhotoshopResources(std::int64_t pos) {
  char line[kLineLength + 1];
  try {
    for (;;) {
      lineReader_->readCutLine(pos, line, kLineLength);
      if (isCode(line)) return;
      if (!startsWith(line, "%BeginPhotoshop:")) continue;
      const char* s = line + 16;
      int n = 0;
      if (!nextInt(s, n)) return;
      // Two digits a byte: the block's text must lie in the file.
      if (n <= 0 || std::int64_t{n} * 2 > lineReader_->end() - pos) return;
      // The digits sit in comment lines, so the block starts at the next '%'; the reader skips
      // that sign with the other non-digits.
      std::int64_t start = pos;
      while (lineReader_->byteAt(start) != '%') ++start;
      IgcSmartPointer<IgcFfPhotoshopResourceReader> res(new IgcFfEpsPhotoshopResourceReader(lineReader_.get(), n, start));
      clipPath_ = res->clipPath();
      res->embeddedPaths(embeddedPaths_);
      props_->put(new IgcBagItem_int(IgcKey_ImagePathCount::id(), res->pathCount_));
      IgcSmartPointer<IgcBufBase> iptc = res->iptcRecord();
      if (iptc) props_->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_PhotoshopIptcRecord::id(), iptc));
      const double f = res->clipPathFlatness_;
      // A flatness is passed on only for a clip path with contours and within 0.2 to 100.
      if (hasContour(clipPath_) && f >= 0.2 && f <= 100)
        props_->put(new IgcBagItem_double(IgcKey_ImageClipPathFlatness::id(), f));
      return;
    }
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
  }
}

void IgcFfEpsDocument::readIccProfile(std::int64_t pos) {
  static const char kKey[] = "%%BeginICCProfile: (Photoshop Profile) ";
  const std::int64_t keyLength = sizeof kKey - 1;
  char line[kLineLength + 1];
  const std::int64_t end = lineReader_->end();
  while (end - pos > 255) {
    const std::int64_t lineStart = pos;
    lineReader_->readCutLine(pos, line, kLineLength);
    // The profile is in the comments: the data start line or code ends the search.
    if (isCode(line) || (!dataStartText_.empty() && startsWith(line, dataStartText_.c_str()))) return;
    if (!startsWith(line, kKey)) continue;
    const char* s = line + keyLength;
    int count = 0;
    if (!nextInt(s, count)) count = 0;
    const std::int64_t start = lineStart + keyLength;
    std::int64_t bytes = count;
    // A count of -1 gives no length, so the profile extends to the start of the %%EndICCProfile
    // line.
    if (count == -1) {
      for (;;) {
        const std::int64_t at = pos;
        lineReader_->readCutLine(pos, line, kLineLength);
        if (startsWith(line, "%%EndICCProfile")) {
          bytes = at - start;
          break;
        }
      }
    }
    // An empty profile, one that passes the end of the file, or one too long for the int-sized
    // buffer is left out without an error.
    if (bytes <= 0 || bytes > end - start || bytes > INT_MAX / 2) return;
    IgcSmartPointer<IgcBufBase> buf = IgcBufBase::create(static_cast<int>(bytes), 8);
    lineReader_->read(buf->rwData(), bytes, start);
    iccProfile_ = buf;
    props_->put(new IgcBagItem_IgcBufBase_Ptr(IgcKey_ImageIccProfile::id(), iccProfile_));
    return;
  }
}

// Looks for the line that begins with the quoted text. A long line arrives in pieces, and first is
// true just for the piece that starts a line, so the text is not matched in the middle of one.
void IgcFfEpsDocument::findDataStart(std::int64_t pos) {
  char line[kLineLength + 1];
  const std::size_t n = dataStartText_.size();
  try {
    for (bool first = true;;) {
      const std::int64_t lineStart = pos;
      bool whole = true;
      const int length = lineReader_->readLine(pos, line, kLineLength, &whole);
      if (first && std::strncmp(line, dataStartText_.c_str(), n) == 0) {
        // More characters after the text, or a line cut at the buffer size, mean that the data
        // follows on the same line; otherwise it starts on the next.
        if (!whole || static_cast<std::size_t>(length) > n) {
          dataStart_ = lineStart + static_cast<std::int64_t>(n);
        } else {
          dataStart_ = pos;
          // Binary data after a lone carriage return may begin with a line
          // feed: it is data when the data then ends at "%%EndBinary".
          const std::int64_t after = lineStart + static_cast<std::int64_t>(n);
          // Example: the text ends at 1000, a two-byte line end puts pos at 1002, and the data has
          // 500 bytes. If "\r\n%%EndBinary" stands at 1001 + 500 = 1501, the line feed at 1001
          // belongs to the data, which then starts there.
          const std::int64_t size = rowBytes_ * height_;
          if (encoding_ == 1 && pos == after + 2 && size <= lineReader_->end() - after - 1) {
            static const char kTail[] = "\r\n%%EndBinary";
            const std::int64_t tail = after + 1 + size;
            bool matches = tail + 13 <= lineReader_->end();
            for (int i = 0; matches && i < 13; ++i) matches = lineReader_->byteAt(tail + i) == kTail[i];
            if (matches) dataStart_ = after + 1;
          }
        }
        return;
      }
      first = whole;
    }
  } catch (IgcIoException* e) {
    notEps(e);
  }
}

// The source gets its own clone of the reader and starts at dataStart_, so decoding does not
// disturb the line reader.
IgcSmartPointer<IgcJpegSrc> IgcFfEpsDocument::jpegSource() const {
  return IgcSmartPointer<IgcJpegSrc>(new IgcFfEpsJpegSourceFile(lineReader_->clone().get(), dataStart_, path().c_str()));
}

// Reads the JPEG header and compares it with the %ImageData values before decoding starts.
// Upsampling has to be chosen before start(), as libjpeg fixes its settings there.
void IgcFfEpsDocument::startJpeg() {
  IgcSmartPointer<IgcJpegSrc> src = jpegSource();
  jpeg_ = std::make_unique<IgcJpegDecompressor>(src.get());
  jpeg_->readHeader();
  if (jpeg_->progressive()) unsupported("Progressive Jpeg");
  const J_COLOR_SPACE out = jpeg_->cinfo()->out_color_space;
  const bool fits = (mode_ == 1 && out == JCS_GRAYSCALE) || (mode_ == 3 && out == JCS_RGB) ||
                    (mode_ == 4 && out == JCS_CMYK);
  if (!fits) corrupt("Inconsistent PostScript and JPEG color models");
  if (jpeg_->width() != width_ || jpeg_->height() != height_) corrupt("Inconsistent PostScript and JPEG image size");
  jpeg_->setFancyUpsampling(false);
  jpeg_->start();
}

// Returns the next rowsPerCall_ rows, fewer at the end and an empty raster after the last.
// rowsRead_ moves on only after the rows were decoded. The raster is filled in the order of the
// stored channels and converted to pixelType_ last.
IrsRas IgcFfEpsDocument::readBand(const IgcSmartPointer<IgcAllocator>& allocator) {
  if (encoding_ >= 3) return readJpegBand(allocator);
  if (rowsRead_ >= height_) return IrsRas();
  if (rowsRead_ == 0) dataPos_ = dataStart_;
  const int n = std::min(rowsPerCall_, height_ - rowsRead_);
  const IrsPixelType type = mode_ == 1 ? IrsPixelType(Irs::BW) : mode_ == 3 ? IrsPixelType(Irs::RGB) : IrsPixelType(Irs::CMYK);
  // The band's data must lie in the file before its raster is made: two
  // characters a byte of hexadecimal text.
  const std::int64_t need = rowBytes_ * n * (encoding_ == 1 ? 1 : 2);
  try {
    lineReader_->require(need, dataPos_);
  } catch (IgcIoException* e) {
    corrupt("Not enough data", e);
  }
  IrsRas ras;
  IrsCreateRas(ras, IrsRasSpec(type, IgcRect(0, rowsRead_, width_, rowsRead_ + n)), false, false, allocator);
  if (encoding_ == 1)
    readBinary(ras, n);
  else
    readHex(ras, n);
  rowsRead_ += n;
  if (ras.pixelType() != pixelType_) ras.changePixelType(pixelType_);
  return ras;
}

// Copies stored rows into the raster and leaves out padding channels. With a block size of 1 the
// channels alternate; otherwise a row holds all bytes of one channel, then the next. In a CMYK row
// of width 4 without padding, magenta of pixel 2 is byte 9 in the first form and byte 6 in the
// second.
void IgcFfEpsDocument::spread(IrsRas& ras, int rows, const unsigned char* stored) const {
  const bool interleaved = blockSize_ == 1 || mode_ == 1;
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(ras);
  const std::ptrdiff_t pixelInc = acc.pixelInc();
  const int stride = channels_ + padChannels_;
  for (int y = 0; y < rows; ++y) {
    const unsigned char* row = stored + static_cast<std::ptrdiff_t>(y) * rowBytes_;
    unsigned char* out = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
    if (interleaved && padChannels_ == 0 && pixelInc == channels_) {
      std::memcpy(out, row, static_cast<std::size_t>(rowBytes_));
    } else if (interleaved) {
      for (int x = 0; x < width_; ++x)
        for (int c = 0; c < channels_; ++c) out[x * pixelInc + c] = row[x * stride + c];
    } else {
      for (int c = 0; c < channels_; ++c)
        for (int x = 0; x < width_; ++x) out[x * pixelInc + c] = row[static_cast<std::ptrdiff_t>(c) * width_ + x];
    }
  }
  acc.end();
}

void IgcFfEpsDocument::readBinary(IrsRas& ras, int rows) {
  const std::int64_t bytes = rowBytes_ * rows;
  std::vector<unsigned char> stored(static_cast<std::size_t>(bytes));
  try {
    lineReader_->read(stored.data(), bytes, dataPos_);
  } catch (IgcIoException* e) {
    corrupt("Not enough data", e);
  }
  dataPos_ += bytes;
  spread(ras, rows, stored.data());
}

// White space between digits is skipped, but another non-hexadecimal character takes a digit's
// place with value 0. The position is kept locally and stored in dataPos_ after the whole band,
// since the text length per row varies.
void IgcFfEpsDocument::readHex(IrsRas& ras, int rows) {
  const std::int64_t bytes = rowBytes_ * rows;
  std::vector<unsigned char> stored(static_cast<std::size_t>(bytes));
  std::int64_t pos = dataPos_;
  try {
    for (std::int64_t i = 0; i < bytes; ++i) {
      unsigned char d[2];
      for (unsigned char& c : d) {
        char ch;
        do ch = lineReader_->byteAt(pos++);
        while (isLineSpace(ch));
        c = static_cast<unsigned char>(ch);
      }
      stored[static_cast<std::size_t>(i)] = static_cast<unsigned char>(kHex.high[d[0]] + kHex.low[d[1]]);
    }
  } catch (IgcIoException* e) {
    corrupt("Not enough data", e);
  }
  dataPos_ = pos;
  spread(ras, rows, stored.data());
}

// The decoder's next row, not rowsRead_, fixes the band, so a decoder resumed by the copy
// constructor continues at the right place. rowsRead_ is brought into line at the end.
IrsRas IgcFfEpsDocument::readJpegBand(const IgcSmartPointer<IgcAllocator>& allocator) {
  if (!jpeg_ || !jpeg_->alive()) return IrsRas();
  const int y0 = jpeg_->nextRow();
  const int y1 = std::min(jpeg_->outputHeight(), y0 + rowsPerCall_);
  if (y0 >= y1) return IrsRas();
  IrsRas ras;
  IrsCreateRas(ras, IrsRasSpec(pixelType_, IgcRect(0, y0, jpeg_->outputWidth(), y1)), false, false, allocator);
  const int rows = y1 - y0;
  const int comps = jpeg_->outputComponents();
  const std::size_t rowBytes = static_cast<std::size_t>(jpeg_->outputWidth()) * static_cast<std::size_t>(comps);
  std::vector<unsigned char> decoded(rowBytes * static_cast<std::size_t>(rows));
  int done = 0;
  while (done < rows) {
    // One call may deliver fewer rows than asked for, hence the loop; a call without rows is an
    // error and keeps it from running on.
    const int got = jpeg_->readRows(&decoded[rowBytes * static_cast<std::size_t>(done)],
                                    static_cast<std::ptrdiff_t>(rowBytes), rows - done,
                                    rowBytes * static_cast<std::size_t>(rows - done));
    if (got <= 0) corrupt("Not enough data");
    done += got;
  }
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(ras);
  for (int y = 0; y < rows; ++y) {
    const unsigned char* in = &decoded[rowBytes * static_cast<std::size_t>(y)];
    unsigned char* out = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
    if (acc.pixelInc() == comps) {
      std::memcpy(out, in, rowBytes);
    } else {
      for (int x = 0; x < jpeg_->outputWidth(); ++x)
        for (int c = 0; c < comps; ++c) out[x * acc.pixelInc() + c] = in[x * comps + c];
    }
  }
  acc.end();
  rowsRead_ = y1;
  return ras;
}
