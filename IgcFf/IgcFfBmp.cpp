/*
 * Reads and writes Windows bitmaps in bands of rows, converting between stored rows and rasters.
 * open() parses and checks the headers, while create() writes new ones; both fix the row size,
 * data offset and orientation from which readRows() and writeRows() compute file positions, so one
 * of them must run first. Run-length data has no computable offsets and goes through readRle(),
 * which keeps an index of decoder states under rleLock_. Rows saved to a palette are matched
 * through a table that inverseMap() builds on first use.
 */
#include "IgcFf/IgcFfBmp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Igc/IgcKeys.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/Irs_Grab.h"

namespace {

// Shared by all objects of the class: inverseMap() holds it while it builds a table, but reads a
// finished table without it.
IgcMutex transMut_("IgcFfBmp::transMut_");

constexpr int kFileHeader = 14;
constexpr int kInfoHeader = 40;
constexpr int kRleWindow = 4096;
constexpr std::size_t kStackScratch = 4096;

unsigned le16(const unsigned char* p) { return unsigned{p[0]} | (unsigned{p[1]} << 8); }
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

[[noreturn]] void unsupported(const char* fmt, long long value) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, value);
  throw new IgcFfBmpEx_Unsupported(text, IgcFfBmpHere);
}

// Bytes of a stored row: width x depth bits rounded up to 32 bits.
std::int64_t rowBytesOf(std::int64_t width, int depth) { return (width * depth + 31) / 32 * 4; }

// The component offsets of blue, green and red in the type.
void componentsOf(IrsPixelType type, int comp[3]) {
  comp[0] = IrsComponentIndex(type.id(), Irs::SemRGB_B);
  comp[1] = IrsComponentIndex(type.id(), Irs::SemRGB_G);
  comp[2] = IrsComponentIndex(type.id(), Irs::SemRGB_R);
}

// A resolution in dots per inch as pixels per metre, halves rounded down.
std::int32_t pelsPerMeter(double dpi) {
  // 72 dpi gives 2834.6 and so 2835. The range test is negated so that a NaN fails it too and
  // yields 0, like a value beyond 32 bits.
  const double v = IgcRoundHalfDown(dpi * 39.37007874015748);
  if (!(v > INT32_MIN && v < INT32_MAX)) return 0;
  return static_cast<std::int32_t>(v);
}

}  // namespace

// The RLE stream of one decode call: a private read-ahead window.
class IgcFfBmp::RleReader {
 public:
  // Positions are absolute file offsets and length is that of the whole file. fill_ starts at 0,
  // so the first byte() call fills the window.
  RleReader(IgcFileRaw* file, std::int64_t length) : file_(file), length_(length) {}
  unsigned char byte(std::int64_t position) {
    if (position < start_ || position >= start_ + fill_) {
      // At least one byte, so that a read at the end raises the file's error.
      const int n = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(kRleWindow, length_ - position)));
      file_->read(window_, n, position);
      start_ = position;
      fill_ = n;
    }
    return window_[position - start_];
  }

 private:
  IgcFileRaw* file_;
  std::int64_t length_;
  std::int64_t start_ = 0;
  int fill_ = 0;
  unsigned char window_[kRleWindow];
};

// Compares just the two signature bytes, so open() may still refuse the file. A file too short for
// them yields false, as the read's exception is caught here.
bool IgcFfBmp::detect(IgcFileRaw* file) {
  if (!file) return false;
  try {
    unsigned char b[2];
    file->read(b, 2, 0);
    return b[0] == 'B' && b[1] == 'M';
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    return false;
  }
}

// Replaces type by a layout that create() can store. RGB becomes BGR and xRGB becomes BGRx, both
// returning false; a type outside the listed RGB layouts becomes BGR and returns true.
bool IgcFfBmp::mapSavePixelType(IrsPixelType& type) {
  if (!type.isPremultiplied()) type.togglePremultiplied();
  switch (type.id()) {
    case Irs::RGB:
    case Irs::BGR:
      type = Irs::BGR;
      return false;
    case Irs::xRGB:
    case Irs::xBGR:
    case Irs::BGRx:
      type = Irs::BGRx;
      return false;
    default:
      type = Irs::BGR;
      return true;
  }
}

IgcFfBmp::IgcFfBmp() { bag()->put(new IgcBagItem_int(IgcKey_BmpCompression::id(), 0)); }

IgcFfBmp::~IgcFfBmp() = default;

void IgcFfBmp::corrupt() const {
  IgcString path = rawFile()->path().text();
  throw new IgcFfBmpEx_FileCorrupt(path.c_str(), IgcFfBmpHere);
}

void IgcFfBmp::open(IgcFileRaw* file) {
  setFile(file);
  IgcFileRaw* f = rawFile();
  unsigned char h[kFileHeader + kInfoHeader] = {};
  f->read(h, kFileHeader, 0);
  // A core header is 12 bytes: read no more than the file holds of it.
  f->read(h + kFileHeader, 4, kFileHeader);
  const std::uint32_t headerSize = le32(h + 14);
  // The size field picks the layout: up to 12, eight more bytes complete the 26 of a core header;
  // otherwise 36 more complete the usual 54.
  f->read(h + kFileHeader + 4, headerSize <= 12 ? 8 : kInfoHeader - 4, kFileHeader + 4);
  std::int64_t width, height;
  int planes, bits;
  if (headerSize <= 12) {
    width = static_cast<std::int16_t>(le16(h + 18));
    height = static_cast<std::int16_t>(le16(h + 20));
    planes = static_cast<int>(le16(h + 22));
    bits = static_cast<int>(le16(h + 24));
    compression_ = 0;
    xPelsPerMeter_ = yPelsPerMeter_ = 0;
    coreHeader_ = true;
  } else {
    width = static_cast<std::int32_t>(le32(h + 18));
    height = static_cast<std::int32_t>(le32(h + 22));
    planes = static_cast<int>(le16(h + 26));
    bits = static_cast<int>(le16(h + 28));
    compression_ = static_cast<std::int32_t>(le32(h + 30));
    xPelsPerMeter_ = static_cast<std::int32_t>(le32(h + 38));
    yPelsPerMeter_ = static_cast<std::int32_t>(le32(h + 42));
  }
  // Zero planes pass this test but give depth 0, which the switch on depth refuses.
  if (planes > 1) unsupported("Windows BMP bitplanes (%lld)", planes);
  if (width < 1 || height == 0) corrupt();
  bag()->put(new IgcBagItem_int(IgcKey_BmpCompression::id(), compression_));
  if (compression_ < 0 || compression_ > 3) throw new IgcFfBmpEx_Unsupported("Windows BMP compression: Unknown", IgcFfBmpHere);
  const int depth = planes * bits;
  const std::int64_t rows = height < 0 ? -height : height;
  fileLength_ = f->size();
  dataOffset_ = le32(h + 10);
  bottomUp_ = height > 0;
  depth_ = depth;
  setDim(static_cast<int>(width), static_cast<int>(std::min<std::int64_t>(rows, INT_MAX)));
  setFileDepth(depth);
  setDpi(static_cast<std::uint32_t>(xPelsPerMeter_) * 0.0254, static_cast<std::uint32_t>(yPelsPerMeter_) * 0.0254);
  // Tracks the end of the headers. Masks and colour table move it on, and it must not pass
  // dataOffset_: a 40-byte header with 256 colours ends at 14 + 40 + 1024 = 1078.
  std::int64_t position = kFileHeader + std::int64_t{headerSize};
  // The masks follow a 40-byte header; longer headers hold them at the
  // same place, inside the header.
  auto readMasks = [&] {
    unsigned char m[12];
    f->read(m, 12, kFileHeader + kInfoHeader);
    redMask_ = le32(m), greenMask_ = le32(m + 4), blueMask_ = le32(m + 8);
    position = std::max<std::int64_t>(position, kFileHeader + kInfoHeader + 12);
  };
  setPixelType(IrsDefaultPixelType());
  setFileFormat(kBmp);
  switch (depth) {
    case 1:
    case 4:
    case 8:
      readColorTable(position, depth);
      break;
    case 16:
      if (compression_ == 3) {
        readMasks();
        // The shifts bring a channel's top bit to bit 7. Six green bits, 07E0 >> 3, give FC; five,
        // 03E0 >> 2, give F8.
        greenShift_ = 2;
        if (redMask_ == 0xF800) {
          redShift_ = 8;
          greenShift_ = 3;
        } else if (redMask_ == 0x7C00) {
          redShift_ = 7;
        } else {
          unsupported("Windows BMP red mask (%lld)", redMask_);
        }
      } else {
        redMask_ = 0x7C00, greenMask_ = 0x03E0, blueMask_ = 0x001F;
        redShift_ = 7, greenShift_ = 2;
      }
      break;
    case 32:
      if (compression_ == 3) readMasks();
      break;
    case 24:
      break;
    default:
      unsupported("Windows BMP depth (%lld)", depth);
  }
  if (position > dataOffset_) corrupt();
  // The stored rows must stay below 2^31 bytes; uncompressed, inside the file.
  rowBytes_ = rowBytesOf(width, depth);
  if (rowBytes_ > kMaxRowsBytes / rows) corrupt();
  // Run-length data is exempt because its size does not follow from the dimensions; a short stream
  // surfaces as a read error while decoding.
  if (compression_ != 1 && compression_ != 2 && rowBytes_ * rows > fileLength_ - dataOffset_) corrupt();
  width_ = static_cast<std::int32_t>(width);
  height_ = static_cast<std::int32_t>(rows);
  finish();
}

// Reads the palette and moves position past it. A table cut short by the pixel data is accepted:
// from 54 to 118 there is room for 64 / 4 = 16 entries, and an 8-bit file's other 240 stay black.
// The map has 2, 16 or 256 entries regardless, so a pixel's index stays inside it.
void IgcFfBmp::readColorTable(std::int64_t& position, int depth) {
  const int n = 1 << depth;
  const int entrySize = coreHeader_ ? 3 : 4;
  const std::int64_t room = dataOffset_ >= position ? (dataOffset_ - position) / entrySize : n;
  const int count = static_cast<int>(std::min<std::int64_t>(n, room));
  std::vector<unsigned char> stored(static_cast<std::size_t>(count) * entrySize);
  if (count > 0) rawFile()->read(stored.data(), static_cast<int>(stored.size()), position);
  position += std::int64_t{count} * entrySize;
  IrsRas map = IrsCreateRasRaster(IrsRasSpec(Irs::BGRxU, IgcRect(0, 0, n, 1)));
  {
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(map);
    unsigned char* p = acc.ptr();
    for (int i = 0; i < n; ++i, p += acc.pixelInc()) {
      std::memset(p, 0, 4);
      if (i >= count) continue;
      const unsigned char* e = stored.data() + static_cast<std::size_t>(i) * entrySize;
      std::memcpy(p, e, 3);
      if (!coreHeader_) p[3] = e[3];
    }
  }
  setColorMap(map);
}

// The table has 256 entries whatever the size of the map, the missing ones zero, so readRows() can
// look up an index without a range check.
void IgcFfBmp::colorTable(unsigned char table[256 * 4]) const {
  std::memset(table, 0, 256 * 4);
  IrsRas map = colorMap();
  if (map.isEmpty()) return;
  IrsRas bgrx = map.withPixelType(Irs::BGRxU);
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(bgrx);
  const IgcRect r = bgrx.rect();
  const int n = std::min(256, r.x1 - r.x0);
  for (int i = 0; i < n; ++i) std::memcpy(table + 4 * i, acc.ptr() + i * acc.pixelInc(), 4);
}

// Clamps the range to the image and returns its rows; an empty range reads nothing. Uncompressed
// rows of a band are contiguous in the file in both orientations, so a single read fetches them
// before they are placed.
IrsRas IgcFfBmp::readRows(int y0, int y1) {
  y1 = std::clamp(y1, 0, height_);
  y0 = std::clamp(y0, 0, y1);
  const IrsPixelType type = pixelType();
  int comp[3];
  componentsOf(type, comp);
  const int depth = depth_;
  // open() accepts run-length compression at other depths too, so they are refused here, before a
  // raster is made.
  if ((compression_ == 1 || compression_ == 2) && depth != 4 && depth != 8)
    unsupported("Read Compressed BMP pixel depth %lld", depth);
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, y0, width_, y1)));
  if (y1 == y0) return ras;
  // Bottom-up, the band is mirrored: of 100 rows, image rows 10 to 19 are stored rows 80 to 89,
  // with row 10 last.
  const int firstStored = bottomUp_ ? height_ - y1 : y0;
  const int endStored = bottomUp_ ? height_ - y0 : y1;
  if (compression_ == 1 || compression_ == 2) {
    readRle(firstStored, endStored, ras, y0);
    return ras;
  }
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
    unsupported("Read BMP pixel depth %lld", depth);
  const std::int64_t bytes = rowBytes_ * (endStored - firstStored);
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(ras);
  // Holds when the raster's pixel order and row length, padding included, equal the file's.
  if (depth == 24 && acc.pixelInc() == 3 && acc.rowInc() == rowBytes_ && comp[0] == 0 && comp[1] == 1 && comp[2] == 2) {
    // The stored rows are the raster's rows: one read into it, then the
    // rows of a bottom-up file turned over in place.
    unsigned char* first = acc.ptr();
    rawFile()->read(first, static_cast<int>(bytes), dataOffset_ + rowBytes_ * firstStored);
    if (bottomUp_) {
      std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes_));
      for (int a = 0, b = y1 - y0 - 1; a < b; ++a, --b) {
        unsigned char* pa = first + rowBytes_ * a;
        unsigned char* pb = first + rowBytes_ * b;
        std::memcpy(row.data(), pa, row.size());
        std::memcpy(pa, pb, row.size());
        std::memcpy(pb, row.data(), row.size());
      }
    }
    acc.end();
    return ras;
  }
  unsigned char table[256 * 4];
  colorTable(table);
  unsigned char stack[kStackScratch];
  std::unique_ptr<unsigned char[]> heap;
  unsigned char* scratch = stack;
  if (static_cast<std::size_t>(bytes) > kStackScratch) {
    heap.reset(new unsigned char[static_cast<std::size_t>(bytes)]);
    scratch = heap.get();
  }
  rawFile()->read(scratch, static_cast<int>(bytes), dataOffset_ + rowBytes_ * firstStored);

  const int inc = acc.pixelInc();
  const int b = comp[0], g = comp[1], r = comp[2];
  const bool plainBgr = inc == 3 && b == 0 && g == 1 && r == 2;
  for (int s = firstStored; s < endStored; ++s) {
    const unsigned char* in = scratch + rowBytes_ * (s - firstStored);
    const int y = bottomUp_ ? height_ - 1 - s : s;
    unsigned char* out = acc.ptr() + static_cast<std::ptrdiff_t>(y - y0) * acc.rowInc();
    auto put = [&](int x, const unsigned char* e) {
      unsigned char* o = out + static_cast<std::ptrdiff_t>(x) * inc;
      o[b] = e[0], o[g] = e[1], o[r] = e[2];
    };
    switch (depth) {
      case 1:
        // The leftmost pixel is the top bit: pixel 10 is bit 5 of byte 1.
        for (int x = 0; x < width_; ++x) put(x, table + 4 * ((in[x >> 3] >> (7 - (x & 7))) & 1));
        break;
      case 4:
        for (int x = 0; x < width_; ++x) put(x, table + 4 * ((in[x >> 1] >> ((x & 1) ? 0 : 4)) & 15));
        break;
      case 8:
        for (int x = 0; x < width_; ++x) put(x, table + 4 * in[x]);
        break;
      case 16:
        for (int x = 0; x < width_; ++x) {
          const unsigned v = le16(in + 2 * x);
          unsigned char* o = out + static_cast<std::ptrdiff_t>(x) * inc;
          o[b] = static_cast<unsigned char>(((v & 0xFF) & (blueMask_ & 0xFF)) << 3);
          o[g] = static_cast<unsigned char>((v & greenMask_) >> greenShift_);
          o[r] = static_cast<unsigned char>((v & redMask_) >> redShift_);
        }
        break;
      case 24:
        if (plainBgr) {
          std::memcpy(out, in, static_cast<std::size_t>(width_) * 3);
        } else {
          for (int x = 0; x < width_; ++x) put(x, in + 3 * x);
        }
        break;
      case 32:
        for (int x = 0; x < width_; ++x) put(x, in + 4 * x);
        break;
    }
  }
  acc.end();
  return ras;
}

// Decodes one stored row and leaves in st what the next row needs, since a code may run across row
// ends. mode is 0 when a code is due, 1 inside a literal and 2 inside a run or fill. With out null
// no pixels are written, yet st must advance exactly as with a raster, because readRle() records
// states from both kinds of call.
void IgcFfBmp::decodeRleRow(RleReader& in, RleState& st, std::int64_t storedRow, const unsigned char* table,
                            unsigned char* out, int pixelInc, const int comp[3]) const {
  const bool four = depth_ == 4;
  const std::int64_t width = width_;
  std::int64_t x = 0;
  // Whether the last pixel came from a run or literal of the data (not from
  // a fill of index 0 for an end of line, a delta or the end).
  bool lastByCode = false;
  auto emit = [&](unsigned index, std::int64_t at) {
    unsigned char* o = out + at * pixelInc;
    const unsigned char* e = table + 4 * index;
    o[comp[0]] = e[0], o[comp[1]] = e[1], o[comp[2]] = e[2];
  };
  // The index of the next pixel from the current data byte.
  auto next = [&]() -> unsigned {
    if (!four) return st.data;
    const unsigned v = st.lowNibble ? (st.data & 15u) : (st.data >> 4);
    st.lowNibble ^= 1;
    return v;
  };
  while (x < width) {
    if (st.mode == 0) {
      const unsigned count = in.byte(st.position), value = in.byte(st.position + 1);
      st.position += 2;
      st.lowNibble = 0;
      st.fill = count == 0;
      if (count > 0) {
        st.left = count;
        st.data = static_cast<std::uint8_t>(value);
        st.mode = 2;
      } else if (value == 0) {
        // The row above ended in the middle of the data's pixels: what they
        // put into this row up to its end of line was padding of that row
        // (encoders round rows up to whole bytes or words), and is
        // withdrawn. RLE4 withdraws a single pixel too.
        const bool carried = st.carry;
        // Cleared so that one end of line withdraws pixels, not a later one in this row. With
        // width 5 and a run of 6, the sixth pixel lands at x = 0 here; the end of line then sets x
        // back to 0, and the next codes overwrite it.
        st.carry = 0;
        if (x == 0 || carried || (four && x == 1)) {
          x = 0;
          continue;
        }
        st.left = width - x;
        st.data = 0;
        st.mode = 2;
      } else if (value == 1) {
        // The end of the bitmap becomes one fill up to the last pixel. At x = 40 of stored row 7,
        // with width 100 and 10 rows, that is 3 * 100 - 40 = 260 pixels.
        st.left = (height_ - storedRow) * width - x;
        st.data = 0;
        st.mode = 2;
      } else if (value == 2) {
        const unsigned dx = in.byte(st.position), dy = in.byte(st.position + 1);
        st.position += 2;
        // The pixels a delta passes over become index 0: dx 3 and dy 2 at width 10 make 23 of
        // them.
        st.left = std::int64_t{dy} * width + dx;
        st.data = 0;
        st.mode = 2;
      } else {
        st.left = value;
        st.data = in.byte(st.position++);
        st.mode = 1;
      }
      // A delta of 0, 0 is the one code without pixels. Dropping it here keeps it from changing
      // lastByCode.
      if (st.left == 0) st.mode = 0;
      continue;
    }
    if (st.mode == 2) {
      const std::int64_t n = std::min(st.left, width - x);
      lastByCode = !st.fill;
      if (out) {
        for (std::int64_t i = 0; i < n; ++i) emit(next(), x + i);
      } else if (four && (n & 1)) {
        // No pixel is stepped through without output, so an odd count flips the half-byte position
        // once, as n calls of next() would.
        st.lowNibble ^= 1;
      }
      x += n;
      st.left -= n;
      if (st.left == 0) st.mode = 0;
      continue;
    }
    // A literal: the first data byte is at hand; RLE8 reads one a pixel
    // after it, RLE4 one before every second pixel.
    const unsigned index = next();
    lastByCode = true;
    if (out) emit(index, x);
    ++x;
    if (--st.left == 0) {
      st.mode = 0;
      continue;
    }
    if (!four || !st.lowNibble) {
      st.data = in.byte(st.position++);
      // After the literal's last data byte, words are realigned.
      const bool last = four ? st.left <= 2 : st.left == 1;
      // Three RLE8 pixels are followed by a filler byte. It is skipped when the last data byte is
      // fetched, so the position is right even if the row ends before the literal.
      if (last && (st.position & 1)) ++st.position;
    }
  }
  st.carry = lastByCode;
}

int IgcFfBmp::rleRowsKnown() const {
  IgcMutexLock hold(rleLock_);
  int n = 0;
  for (const RleState& s : rleIndex_) n += s.position != 0;
  return n;
}

// rleIndex_[s] holds the decoder state at the start of stored row s, and position 0 marks it
// unknown. States up to the band are completed under rleLock_; the band is decoded without the
// lock on a private reader, and the states it passes are recorded under the lock. A first request
// for the top of a bottom-up image therefore walks through the rows stored before it, but later
// requests start from the index.
void IgcFfBmp::readRle(int firstStored, int endStored, IrsRas& ras, int y0) {
  RleReader in(rawFile(), fileLength_);
  RleState start;
  {
    IgcMutexLock hold(rleLock_);
    if (rleIndex_.empty()) {
      RleState first;
      first.position = dataOffset_;
      rleIndex_.push_back(first);
    }
    if (static_cast<std::size_t>(firstStored) >= rleIndex_.size() || rleIndex_[firstStored].position == 0) {
      // From the last known row below, once, recording every row passed.
      int s = std::min<int>(firstStored, static_cast<int>(rleIndex_.size()) - 1);
      while (rleIndex_[s].position == 0) --s;
      RleState st = rleIndex_[s];
      if (rleIndex_.size() < static_cast<std::size_t>(firstStored) + 1) rleIndex_.resize(static_cast<std::size_t>(firstStored) + 1);
      for (; s < firstStored; ++s) {
        decodeRleRow(in, st, s, nullptr, nullptr, 0, nullptr);
        rleRowsDecoded_.fetch_add(1);
        rleIndex_[static_cast<std::size_t>(s) + 1] = st;
      }
    }
    start = rleIndex_[firstStored];
  }
  unsigned char table[256 * 4];
  colorTable(table);
  int comp[3];
  componentsOf(ras.pixelType(), comp);
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(ras);
  std::vector<RleState> passed;
  RleState st = start;
  for (int s = firstStored; s < endStored; ++s) {
    const int y = bottomUp_ ? height_ - 1 - s : s;
    decodeRleRow(in, st, s, table, acc.ptr() + static_cast<std::ptrdiff_t>(y - y0) * acc.rowInc(), acc.pixelInc(), comp);
    rleRowsDecoded_.fetch_add(1);
    // The state after the last stored row starts no row, so it is not recorded.
    if (s + 1 < height_) passed.push_back(st);
  }
  acc.end();
  // Another thread may have extended the index meanwhile, hence the size test. Its entries for
  // these rows are equal, so overwriting them changes nothing.
  IgcMutexLock hold(rleLock_);
  const std::size_t end = static_cast<std::size_t>(firstStored) + 1 + passed.size();
  if (rleIndex_.size() < end) rleIndex_.resize(end);
  for (std::size_t i = 0; i < passed.size(); ++i) rleIndex_[firstStored + 1 + i] = passed[i];
}

void IgcFfBmp::createFromProps(IgcFileRaw* file, const IgcBag* save) {
  const IgcXY size = IgcFfImageProps::dim(save);
  const IgcFXY dpi = IgcFfImageProps::dpi(save);
  create(file, size.x, size.y, dpi.x, dpi.y, IgcFfImageProps::pixelType(save), IgcFfImageProps::colorMap(save));
}

namespace {

// The save's colour map as a one-row "BGRxU" map of 2, 16 or 256 entries.
IrsRas normalisedColorMap(const IrsRasConst& map) {
  const IgcRect r = map.rect();
  // The map must be one row starting at 0, 0, as create() takes x1 for the entry count.
  if (r.y1 - r.y0 != 1 || r.x0 != 0 || r.y0 != 0)
    throw new IgcFfEx_BmpBadColormap("Invalid dimensions", IgcFfHere);
  if (map.pixelType().colorGroup() != Irs::CG_RGB) throw new IgcFfEx_BmpBadColormap("Invalid pixel type", IgcFfHere);
  const int w = r.x1 - r.x0;
  IrsRas out(map);
  // A map of 5 colours grows to 16 with cleared entries; one of 300 is cut to 256.
  if (w != 2 && w != 16 && w != 256) {
    const int n = w <= 2 ? 2 : w <= 16 ? 16 : 256;
    out = IrsCreateRasRaster(IrsRasSpec(map.pixelType(), IgcRect(0, 0, n, 1)));
    out.clear();
    out.copy(IrsRasConst(map, IgcRect(0, 0, std::min(w, n), 1)));
  }
  if (out.pixelType() != IrsPixelType(Irs::BGRx) && out.pixelType() != IrsPixelType(Irs::BGRxU))
    out = out.converted(Irs::BGRxU);
  out.setPremultiplied(false);
  return out;
}

}  // namespace

// Sets up the object for an uncompressed bottom-up file and writes header and palette; the pixels
// follow through writeRows(). With a colour map the depth comes from the number of entries, while
// the pixel type stays BGR or BGRx: rows are handed over in colour and matched to the palette on
// writing.
void IgcFfBmp::create(IgcFileRaw* file, int width, int height, double xDpi, double yDpi, IrsPixelType type,
                      const IrsRasConst& colorMap) {
  mapSavePixelType(type);
  int depth;
  if (type == IrsPixelType(Irs::RGB) || type == IrsPixelType(Irs::BGR)) {
    depth = 24;
  } else if (type == IrsPixelType(Irs::xRGB) || type == IrsPixelType(Irs::BGRx)) {
    depth = 32;
  } else {
    char text[96];
    std::snprintf(text, sizeof text, "Unsupported BMP pixel type %s", type.name());
    throw new IgcFfBmpEx_Unsupported(text, IgcFfBmpHere);
  }
  setFileDepth(depth);
  IrsRas map;
  int n = 0;
  if (!colorMap.isEmpty()) {
    map = normalisedColorMap(colorMap);
    n = map.rect().x1;
    depth = n == 2 ? 1 : n == 16 ? 4 : 8;
    setFileDepth(depth);
  }
  // The stored rows must stay readable: below 2^31 bytes.
  const std::int64_t rowBytes = width < 1 ? 0 : rowBytesOf(width, depth);
  // Height is tested before it is used as divisor. The check precedes setFile() and the write, so
  // nothing is written for a refused size.
  if (width < 1 || height < 1 || rowBytes > kMaxRowsBytes / height) {
    char text[96];
    std::snprintf(text, sizeof text, "Windows BMP image size (%dx%d)", width, height);
    throw new IgcFfBmpEx_Unsupported(text, IgcFfBmpHere);
  }
  setFile(file);
  setPixelType(type);
  setDim(width, height);
  setDpi(xDpi, yDpi);
  setFileFormat(kBmp);
  bag()->put(new IgcBagItem_int(IgcKey_BmpCompression::id(), 0));
  bottomUp_ = true;
  coreHeader_ = false;
  compression_ = 0;
  width_ = width;
  height_ = height;
  depth_ = depth;
  rowBytes_ = rowBytes;
  // With 16 colours the rows start at 54 + 4 * 16 = 118. At 32 bits, twelve zero bytes separate
  // header and rows.
  dataOffset_ = depth == 16 || depth == 32 ? 66 : depth <= 8 && n > 0 ? 54 + 4 * n : 54;
  xPelsPerMeter_ = pelsPerMeter(xDpi);
  yPelsPerMeter_ = pelsPerMeter(yDpi);
  fileLength_ = dataOffset_ + rowBytes * height;

  // Zero-filled, so header fields not set below, compression among them, are stored as 0.
  std::vector<unsigned char> h(static_cast<std::size_t>(dataOffset_), 0);
  h[0] = 'B', h[1] = 'M';
  put32(&h[2], static_cast<std::uint32_t>(fileLength_));
  put32(&h[10], static_cast<std::uint32_t>(dataOffset_));
  put32(&h[14], kInfoHeader);
  put32(&h[18], static_cast<std::uint32_t>(width));
  put32(&h[22], static_cast<std::uint32_t>(height));
  put16(&h[26], 1);
  put16(&h[28], static_cast<unsigned>(depth));
  put32(&h[38], static_cast<std::uint32_t>(xPelsPerMeter_));
  put32(&h[42], static_cast<std::uint32_t>(yPelsPerMeter_));
  if (n > 0) {
    IrsBufReadAccess<unsigned char> acc;
    acc.openWhole(map);
    for (int i = 0; i < n; ++i) {
      const unsigned char* e = acc.ptr() + i * acc.pixelInc();
      std::memcpy(&h[54 + 4 * static_cast<std::size_t>(i)], e, 4);
    }
  }
  file->write(h.data(), static_cast<int>(h.size()), 0);
  setColorMap(n > 0 ? map : IrsRas());
  finish();
}

// Returns a table from a colour, cut to five bits a channel, to the nearest palette entry. The
// acquire load pairs with the release store at the end, so a thread that sees the pointer also
// sees the filled table. The second load, under the lock, catches a table built while this thread
// waited.
const unsigned char* IgcFfBmp::inverseMap() {
  unsigned char* table = inverseMap_.load(std::memory_order_acquire);
  if (table) return table;
  IgcMutexLock hold(transMut_);
  table = inverseMap_.load(std::memory_order_acquire);
  if (table) return table;
  unsigned char entries[256 * 4];
  colorTable(entries);
  IrsRas map = colorMap();
  const int n = map.isEmpty() ? 0 : std::min(256, map.rect().x1 - map.rect().x0);
  std::unique_ptr<unsigned char[]> t(new unsigned char[32 * 32 * 32]);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      for (int k = 0; k < 32; ++k) {
        // A cell covers eight values a channel and is measured from its middle: blue 200 falls in
        // cell 25, with middle 204.
        const int cb = 8 * i + 4, cg = 8 * j + 4, cr = 8 * k + 4;
        // Above the largest distance possible, 3 * 252 * 252 = 190512, so the first entry is
        // accepted whatever its colour. On equal distances the lower index stays. An empty map
        // leaves 255.
        int best = 198147, index = 255;
        for (int e = 0; e < n; ++e) {
          const unsigned char* c = entries + 4 * e;
          int d = (cb - c[0]) * (cb - c[0]);
          if (d >= best) continue;
          d += (cg - c[1]) * (cg - c[1]);
          if (d >= best) continue;
          d += (cr - c[2]) * (cr - c[2]);
          if (d >= best) continue;
          best = d;
          index = e;
        }
        t[i * 1024 + j * 32 + k] = static_cast<unsigned char>(index);
      }
  inverseMapStore_ = std::move(t);
  inverseMap_.store(inverseMapStore_.get(), std::memory_order_release);
  return inverseMapStore_.get();
}

// Writes the rows that lie inside the image. Rows are stored whole, so a raster that does not span
// the full width is passed over without an error.
void IgcFfBmp::writeRows(const IrsRasConst& rows) {
  const IgcRect r = rows.accessibleRect();
  const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, height_);
  if (y1 <= y0 || r.x0 > 0 || r.x1 < width_) return;
  const int depth = depth_;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32)
    unsupported("Write BMP pixel depth %lld", depth);
  const IrsRasConst src = rows.withPixelType(depth == 32 ? Irs::BGRx : Irs::BGR);
  int comp[3];
  componentsOf(src.pixelType(), comp);
  const int n = y1 - y0;
  const std::int64_t bytes = rowBytes_ * n;
  unsigned char stack[kStackScratch];
  std::unique_ptr<unsigned char[]> heap;
  unsigned char* scratch = stack;
  if (static_cast<std::size_t>(bytes) > kStackScratch) {
    heap.reset(new unsigned char[static_cast<std::size_t>(bytes)]);
    scratch = heap.get();
  }
  // The 1-bit and 4-bit cases set bits with |= and row padding is not written below, so both need
  // zeros to start from.
  std::memset(scratch, 0, static_cast<std::size_t>(bytes));
  const unsigned char* inverse = depth <= 8 ? inverseMap() : nullptr;
  IrsBufReadAccess<unsigned char> acc;
  acc.open(src, IgcRect(0, y0, width_, y1));
  const int inc = acc.pixelInc();
  const int b = comp[0], g = comp[1], rr = comp[2];
  const int firstStored = bottomUp_ ? height_ - y1 : y0;
  for (int y = y0; y < y1; ++y) {
    const int s = bottomUp_ ? height_ - 1 - y : y;
    unsigned char* o = scratch + rowBytes_ * (s - firstStored);
    const unsigned char* p = acc.ptr() + static_cast<std::ptrdiff_t>(y - y0) * acc.rowInc();
    auto indexAt = [&](int x) {
      const unsigned char* q = p + static_cast<std::ptrdiff_t>(x) * inc;
      // Must match the layout built in inverseMap(): blue 200, green 100, red 50 gives 25 * 1024 +
      // 12 * 32 + 6 = 25990.
      return inverse[(q[b] >> 3) * 1024 + (q[g] >> 3) * 32 + (q[rr] >> 3)];
    };
    switch (depth) {
      case 1:
        for (int x = 0; x < width_; ++x)
          if (indexAt(x) != 0) o[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
        break;
      case 4:
        for (int x = 0; x < width_; ++x) o[x >> 1] |= static_cast<unsigned char>((indexAt(x) & 15) << ((x & 1) ? 0 : 4));
        break;
      case 8:
        for (int x = 0; x < width_; ++x) o[x] = indexAt(x);
        break;
      case 24:
        if (inc == 3 && b == 0 && g == 1 && rr == 2) {
          std::memcpy(o, p, static_cast<std::size_t>(width_) * 3);
        } else {
          for (int x = 0; x < width_; ++x, o += 3) {
            const unsigned char* q = p + static_cast<std::ptrdiff_t>(x) * inc;
            o[0] = q[b], o[1] = q[g], o[2] = q[rr];
          }
        }
        break;
      case 32:
        for (int x = 0; x < width_; ++x, o += 4) {
          const unsigned char* q = p + static_cast<std::ptrdiff_t>(x) * inc;
          o[0] = q[b], o[1] = q[g], o[2] = q[rr], o[3] = q[3];
        }
        break;
    }
  }
  acc.end();
  rawFile()->write(scratch, static_cast<int>(bytes), dataOffset_ + rowBytes_ * firstStored);
}

// Refuses what writeRows() cannot store, such as run-length data or 16 bits. The refusals come
// first, so a file refused here is not made writable.
void IgcFfBmp::checkSave() {
  if (compression_ > 3) throw new IgcFfBmpEx_Unsupported("Save unknown compresson type", IgcFfBmpHere);
  if (compression_ == 1 || compression_ == 2) throw new IgcFfBmpEx_Unsupported("Save RLE compressed", IgcFfBmpHere);
  const int depth = fileDepth();
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) unsupported("Save BMP pixel depth %lld", depth);
  IgcFileRaw* f = rawFile();
  if (f && !f->isWritable()) {
    IgcMutexLock hold(IgcFileRaw::registryLock());
    f->makeWritable();
  }
}
