/*
 * Reads and writes run-length coded PCX images by rows. open() checks the 128-byte header, settles
 * the plane layout and builds a colour table; readRows() then decodes lines through decodeRow()
 * and converts them to BW or RGB. create() sets the same layout fields for mapped 8-bit or 24-bit
 * output and writes the header, after which writeRows() adds coded bands. Coded rows vary in
 * length, so both directions share rowStarts_ and the knownFirst_/knownEnd_ range, which record
 * where rows begin in the file.
 */
#include "IgcFf/IgcFfPcx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Igc/IgcKeys.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfByteCursor.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfSaveProps.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "Irs/IrsBufAccess.h"

namespace {

constexpr int kHeader = 128;
constexpr int kPaletteBytes = 768;

int s16(const unsigned char* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }
unsigned u16(const unsigned char* p) { return p[0] | (unsigned{p[1]} << 8); }
void put16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A one-row "RGB" map of n entries from red, green, blue triples.
IrsRas rgbMap(const unsigned char* rgb, int n) {
  IrsRas map = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, n, 1)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(map);
  for (int i = 0; i < n; ++i) std::memcpy(acc.ptr() + i * acc.pixelInc(), rgb + 3 * i, 3);
  return map;
}

// The map's entries as 256 red, green, blue triples, black past its own.
void tableOf(const IrsRasConst& map, unsigned char table[256 * 3]) {
  // Clearing first makes all 256 indices valid, so readRows() can look up any byte without a range
  // check.
  std::memset(table, 0, 256 * 3);
  if (map.isEmpty()) return;
  IrsRasConst rgb = map.withPixelType(Irs::RGB);
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(rgb);
  const int n = std::min(256, rgb.rect().x1 - rgb.rect().x0);
  for (int i = 0; i < n; ++i) std::memcpy(table + 3 * i, acc.ptr() + i * acc.pixelInc(), 3);
}

bool allGray(const unsigned char* rgb, int n) {
  for (int i = 0; i < n; ++i)
    if (rgb[3 * i] != rgb[3 * i + 1] || rgb[3 * i] != rgb[3 * i + 2]) return false;
  return true;
}

}  // namespace

bool IgcFfPcx::detect(IgcFileRaw* file) {
  if (!file) return false;
  try {
    // A shorter file cannot hold the header that open() reads. An exception while reading also
    // counts as no match.
    if (file->size() < kHeader) return false;
    unsigned char b[2];
    file->read(b, 2, 0);
    return b[0] == 10 && b[1] != 1 && b[1] <= 5;
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return false;
  }
}

bool IgcFfPcx::mapSavePixelType(IrsPixelType& type) {
  const PixelTypeId id = type.id();
  type = Irs::RGB;
  return IgcFfIsSixteenBitSaveType(id);
}

IgcFfPcx::IgcFfPcx() = default;

IgcFfPcx::~IgcFfPcx() {
  reader_.release();
  colorMap_ = IrsRas();
}

void IgcFfPcx::corrupt() const {
  IgcString path = rawFile()->path().text();
  throw new IgcFfEx_PcxCorrupt(path.c_str(), IgcFfHere);
}

void IgcFfPcx::open(IgcFileRaw* file) {
  setFile(file);
  IgcFileRaw* f = rawFile();
  IgcFfFileBuffered__::create(reader_, f, 0);
  unsigned char h[kHeader];
  reader_->read(h, kHeader, 0);
  IgcString path = f->path().text();
  if (h[0] != 10) throw new IgcFfEx_PcxCorrupt(path.c_str(), IgcFfHere);
  if (h[1] == 1 || h[1] > 5) throw new IgcFfEx_PcxUnknownVersion(path.c_str(), IgcFfHere);
  const int xMin = s16(h + 4), yMin = s16(h + 6), xMax = s16(h + 8), yMax = s16(h + 10);
  if (yMax < yMin || xMax < xMin) throw new IgcFfEx_PcxBadRectangle(path.c_str(), IgcFfHere);
  planes_ = h[65];
  bitsPerPlane_ = h[3];
  // Other layouts would make ramps and lines beyond what a file can mean.
  if (planes_ < 1 || planes_ > 4 || (bitsPerPlane_ != 1 && bitsPerPlane_ != 2 && bitsPerPlane_ != 4 && bitsPerPlane_ != 8))
    corrupt();
  bitsPerPixel_ = planes_ * bitsPerPlane_;
  planeBytes_ = static_cast<std::int32_t>(u16(h + 66));
  lineBytes_ = planeBytes_ * planes_;
  // Both corners are inclusive: columns 0 to 639 give a width of 640.
  width_ = xMax - xMin + 1;
  height_ = yMax - yMin + 1;
  setDim(width_, height_);
  setFileDepth(bitsPerPixel_);
  setFileFormat(kPcx);
  setDpi(s16(h + 12), s16(h + 14));
  setPixelType(planes_ == 1 ? Irs::BW : Irs::RGB);
  bag()->put(new IgcBagItem_int(IgcKey_PCXPaletteType::id(), static_cast<int>(u16(h + 68))));

  const std::int64_t length = f->size();
  unsigned char pal[kPaletteBytes];
  int entries = 0;
  bool fromFile = false;
  if (h[1] == 3) {
    if (bitsPerPixel_ > 8) corrupt();
    const int n = 1 << bitsPerPixel_;
    // An even gray ramp: 2 bits per pixel give 0, 85, 170 and 255. The depth check above keeps n
    // within the 256 entries of pal, and n is at least 2, so the divisor is never zero.
    for (int i = 0; i < n; ++i) std::memset(pal + 3 * i, 255 * i / (n - 1), 3);
    entries = n;
    setPixelType(Irs::BW);
  } else if (bitsPerPlane_ == 8 && planes_ == 1) {
    unsigned char mark = 0;
    // The palette is the last 768 bytes, with a marker byte of 12 before it. 897 is the 128 header
    // bytes plus those 769, so the tail is looked at only if something lies between.
    if (length > 897) reader_->read(&mark, 1, length - 769);
    if (mark == 12) {
      reader_->read(pal, kPaletteBytes, length - kPaletteBytes);
      entries = 256;
      fromFile = true;
    }
  } else if (bitsPerPlane_ == 1 && planes_ == 2) {
    std::memcpy(pal, h + 16, 12);
    entries = 4;
    fromFile = true;
  } else if (bitsPerPlane_ == 1 && planes_ >= 3) {
    std::memcpy(pal, h + 16, 48);
    entries = 16;
    fromFile = true;
  }
  if (entries > 0) {
    if (fromFile) setPixelType(allGray(pal, entries) ? Irs::BW : Irs::RGB);
    // colorMap_ keeps the file's order for decoding, while the published map is reversed. create()
    // reverses a saved map again, so a copied map of 256 entries returns to file order.
    colorMap_ = rgbMap(pal, entries);
    unsigned char reversed[kPaletteBytes];
    for (int i = 0; i < entries; ++i) std::memcpy(reversed + 3 * i, pal + 3 * (entries - 1 - i), 3);
    setColorMap(rgbMap(reversed, entries));
  }
  dataOffset_ = kHeader;
  // One slot more than there are rows: decoding or writing row r fills slot r + 1, and the last
  // slot is the end of the rows.
  rowStarts_.assign(static_cast<std::size_t>(height_) + 1, 0);
  rowStarts_[0] = dataOffset_;
  // An end not above the first means that no row is known, so readRows() starts at row 0.
  knownFirst_ = 1;
  knownEnd_ = 0;
  finish();
}

// Expands one coded line into line_, which must hold at least lineBytes_ bytes. Bytes below C0
// stand for themselves; otherwise the low six bits count repeats of the next byte, so C5 07 gives
// five 07s. A run that would pass the end of the line is cut there, and a count of zero writes
// nothing.
void IgcFfPcx::decodeRow(IgcFfByteCursor& in) {
  unsigned char* out = line_.data();
  int o = 0;
  while (o < lineBytes_) {
    const unsigned c = in.byte();
    if (c < 0xC0) {
      out[o++] = static_cast<unsigned char>(c);
      continue;
    }
    const int n = std::min<int>(c & 0x3F, lineBytes_ - o);
    const unsigned char v = static_cast<unsigned char>(in.byte());
    std::memset(out + o, v, static_cast<std::size_t>(n));
    o += n;
  }
}

IrsRas IgcFfPcx::readRows(int y0, int y1) {
  // Calls share line_, the reader and the row index, so they run one at a time.
  IgcMutexLock hold(rowLock_);
  y1 = std::clamp(y1, 0, height_);
  y0 = std::clamp(y0, 0, y1);
  const IrsPixelType type = pixelType();
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, y0, width_, y1)));
  if (y1 == y0) return ras;
  const bool mapped = !colorMap_.isEmpty();
  const bool planarBits = mapped && bitsPerPlane_ == 1 && planes_ >= 2;
  const bool packed = mapped && planes_ == 1 && bitsPerPlane_ < 8;
  const bool gray = type == IrsPixelType(Irs::BW);
  const std::int64_t w = width_;
  // What the conversion takes of a line: it is decoded into a zero-filled
  // line at least that long.
  std::int64_t needed;
  // Four planes of 80 bytes and a width of 640 need 3 * 80 + 80 = 320. The header may state fewer
  // plane bytes than the width calls for; the longer buffer keeps the conversion inside line_.
  if (planarBits)
    needed = std::int64_t{planes_ - 1} * planeBytes_ + (w + 7) / 8;
  else if (packed)
    needed = (w * bitsPerPlane_ + 7) / 8;
  else if (!mapped && bitsPerPixel_ == 1)
    needed = (w + 7) / 8;
  else if (mapped || gray)
    needed = w;
  else
    needed = 2 * std::int64_t{planeBytes_} + w;
  line_.assign(static_cast<std::size_t>(std::max<std::int64_t>(lineBytes_, needed)), 0);
  unsigned char table[256 * 3];
  tableOf(colorMap_, table);

  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(ras);
  const int inc = acc.pixelInc();
  // Rows below the wanted ones whose successors' starts are known are
  // passed over; the others are decoded to learn where the next starts.
  int r = knownEnd_ > knownFirst_ ? std::min(y0, knownEnd_) : 0;
  IgcFfByteCursor in(reader_.get(), rowStarts_[r]);
  const unsigned char* l = line_.data();
  for (; r < y1; ++r) {
    decodeRow(in);
    if (r >= knownEnd_ || r < knownFirst_) rowStarts_[static_cast<std::size_t>(r) + 1] = in.position();
    if (r < y0) continue;
    unsigned char* o = acc.ptr() + static_cast<std::ptrdiff_t>(r - y0) * acc.rowInc();
    if (planarBits) {
      for (std::int64_t x = 0; x < w; ++x, o += inc) {
        unsigned index = 0;
        // Plane k supplies bit k of the index, and the top bit of a byte is the leftmost pixel.
        // For x = 10 that is bit 5 of byte 1; plane bits 1, 0, 1, 0 give index 5.
        for (int k = 0; k < planes_; ++k)
          index |= ((l[k * std::int64_t{planeBytes_} + (x >> 3)] >> (7 - (x & 7))) & 1u) << k;
        const unsigned char* e = table + 3 * index;
        if (gray) {
          o[0] = e[0];
        } else {
          o[0] = e[0], o[1] = e[1], o[2] = e[2];
        }
      }
    } else if (mapped) {
      for (std::int64_t x = 0; x < w; ++x, o += inc) {
        const std::int64_t bit = x * bitsPerPlane_;
        // With 2 bits per pixel and x = 5, bit is 10: byte 1 is shifted right by 4 and masked with
        // 3.
        const unsigned index =
            packed ? (l[bit >> 3] >> (8 - bitsPerPlane_ - (bit & 7))) & ((1u << bitsPerPlane_) - 1) : l[x];
        const unsigned char* e = table + 3 * index;
        if (gray) {
          o[0] = e[0];
        } else {
          o[0] = e[0], o[1] = e[1], o[2] = e[2];
        }
      }
    } else if (bitsPerPixel_ == 1) {
      for (std::int64_t x = 0; x < w; ++x, o += inc) o[0] = ((l[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
    } else if (gray) {
      std::memcpy(o, l, static_cast<std::size_t>(w));
    } else {
      // A line holds its red bytes, then the green, then the blue; a fourth plane is not used.
      const unsigned char* g = l + planeBytes_;
      const unsigned char* b = g + planeBytes_;
      for (std::int64_t x = 0; x < w; ++x, o += inc) o[0] = l[x], o[1] = g[x], o[2] = b[x];
    }
  }
  acc.end();
  // The loop began no later than knownEnd_, so the known rows stay one unbroken run from row 0. An
  // exception while decoding leaves the range as it was.
  if (knownEnd_ <= knownFirst_ || y1 > knownEnd_) {
    knownFirst_ = 0;
    knownEnd_ = y1;
  }
  return ras;
}

void IgcFfPcx::create(IgcFileRaw* file, const IgcBag* save) {
  const IgcXY size = IgcFfTakeSaveProps(*this, save, mapSavePixelType, 24, kPcx);
  const IrsRas saved = IgcFfImageProps::colorMap(save);
  const bool mapped = !saved.isEmpty() && saved.rect().x1 - saved.rect().x0 >= 1;
  if (mapped) {
    unsigned char in[256 * 3], map[256 * 3] = {};
    tableOf(IrsRasConst(saved, IgcRect(saved.rect().x0, saved.rect().y0, saved.rect().x1, saved.rect().y0 + 1)), in);
    const int n = std::min(256, saved.rect().x1 - saved.rect().x0);
    // Entry k goes to 255 - k: a two-entry map fills 255 and 254 and leaves the others black.
    for (int k = 0; k < n; ++k) std::memcpy(map + 3 * (255 - k), in + 3 * k, 3);
    setColorMap(rgbMap(map, 256));
  }
  bag()->put(new IgcBagItem_int(IgcKey_PCXPaletteType::id(), IgcBagValueOr<int>(save, IgcKey_PCXPaletteType::id(), 1)));
  setFile(file);
  // The header holds the last column and row in 16 bits.
  if (size.x < 1 || size.y < 1 || size.x > 65535 || size.y > 65535) {
    IgcString path = rawFile()->path().text();
    throw new IgcFfEx_PcxBadRectangle(path.c_str(), IgcFfHere);
  }
  width_ = size.x;
  height_ = size.y;
  planes_ = mapped ? 1 : 3;
  bitsPerPlane_ = 8;
  bitsPerPixel_ = 8 * planes_;
  planeBytes_ = width_;
  lineBytes_ = planeBytes_ * planes_;
  writeHeader(save);
  dataOffset_ = kHeader;
  rowStarts_.assign(static_cast<std::size_t>(height_) + 1, 0);
  rowStarts_[0] = dataOffset_;
  knownFirst_ = 0;
  knownEnd_ = 0;  // rows written: their successors' starts are known
  finish();
}

void IgcFfPcx::writeHeader(const IgcBag* save) {
  // Signature, version 5, run-length coding and 8 bits per plane; the zeroed rest puts the first
  // column and row at 0.
  unsigned char h[kHeader] = {10, 5, 1, 8};
  put16(h + 8, width_ - 1);
  put16(h + 10, height_ - 1);
  const IgcFXY dpi = this->dpi();
  auto res = [](double v) {
    const double r = IgcRoundHalfDown(v);
    // A resolution that does not fit a signed 16-bit field, or is not a number, is stored as 0.
    return r > -32768 && r < 32768 ? static_cast<int>(r) : 0;
  };
  put16(h + 12, res(dpi.x));
  put16(h + 14, res(dpi.y));
  const bool mapped = planes_ == 1;
  h[65] = static_cast<unsigned char>(planes_);
  put16(h + 66, planeBytes_);
  put16(h + 68, mapped && IgcBagValueOr<int>(save, IgcKey_PCXPaletteType::id(), 1) == 2 ? 2 : 1);
  rawFile()->write(h, kHeader, 0);
}

// Codes the part of rows that lies in the image. A band that does not span the full width is
// ignored, and one that leaves a gap after the rows already written is refused, because a row's
// file position is where the row before it ended.
void IgcFfPcx::writeRows(const IrsRasConst& rows) {
  const IgcRect r = rows.accessibleRect();
  const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, height_);
  if (y1 <= y0 || r.x0 > 0 || r.x1 < width_) return;
  if (y0 > knownEnd_) IgcThrowLogicError(IgcFfHere, "PCX rows written out of order");
  const IrsRas map = colorMap();
  const IgcRect band(0, y0, width_, y1);
  IrsRasConst src;
  if (!map.isEmpty()) {
    IrsRas index = IrsCreateRasIndexed(IrsRasSpec(Irs::Index, band), map);
    index.convert(rows);
    src = index;
  } else {
    src = rows.withPixelType(Irs::RGB);
  }
  IrsBufReadAccess<unsigned char> acc;
  acc.open(src, band);
  const int inc = acc.pixelInc();
  std::vector<unsigned char> codes;
  codes.reserve(static_cast<std::size_t>(lineBytes_) * 2);
  std::int64_t at = rowStarts_[y0];
  for (int y = y0; y < y1; ++y) {
    codes.clear();
    const unsigned char* p = acc.ptr() + static_cast<std::ptrdiff_t>(y - y0) * acc.rowInc();
    for (int k = 0; k < planes_; ++k) {
      for (int x = 0; x < width_;) {
        const unsigned char v = p[static_cast<std::ptrdiff_t>(x) * inc + k];
        int n = 1;
        while (n < 63 && x + n < width_ && p[static_cast<std::ptrdiff_t>(x + n) * inc + k] == v) ++n;
        // Six bits count to 63 at most. A lone value of C0 or more needs a run of one, or
        // decodeRow() would take it for a count: C8 becomes C1 C8, while a lone 07 stays 07.
        if (n > 1 || v >= 0xC0) codes.push_back(static_cast<unsigned char>(0xC0 + n));
        codes.push_back(v);
        x += n;
      }
    }
    rawFile()->write(codes.data(), static_cast<int>(codes.size()), at);
    at += static_cast<std::int64_t>(codes.size());
    rowStarts_[static_cast<std::size_t>(y) + 1] = at;
  }
  acc.end();
  knownEnd_ = std::max(knownEnd_, y1);
  // The palette follows each band; the next band overwrites it and writes it again further on.
  // After the last one it fills the final 769 bytes, where open() looks.
  if (!map.isEmpty()) {
    unsigned char tail[1 + kPaletteBytes] = {12};
    tableOf(map, tail + 1);
    rawFile()->write(tail, sizeof tail, at);
  }
}
