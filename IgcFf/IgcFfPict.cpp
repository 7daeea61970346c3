/*
 * Reads and writes QuickDraw pictures as strips of pixels. Opening checks the frame and version,
 * then walks the opcodes to the first bitmap, whose header fixes the size, pixel layout, colour
 * table and offset of the row data. Packed rows vary in length, so reading and writing share a
 * table of row offsets and the range of rows for which it is filled in; a read beyond that range
 * steps through the rows between. Creating a file writes one fixed header for a 32-bit direct
 * bitmap, after which strips must arrive without gaps from the top.
 */
#include "IgcFf/IgcFfPict.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Igc/IgcKeys.h"
#include "Igc/IgcString.h"
#include "IgcFf/IgcFfByteCursor.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfSaveProps.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "Irs/IrsBufAccess.h"

namespace {

// Reasons passed to fail(), which turns each into its own exception class; kCorrupt is the one its
// default branch handles.
enum Failure { kCorrupt, kBadRectangle, kUnsupported, kUnknownVersion, kBadScanline };

// Size of the header that create() builds and therefore the file offset of row 0: the 2-byte
// transfer mode at 632 is its last field.
constexpr int kWrittenDataOffset = 634;

// Coordinates and region sizes are signed in the file: 0xFFFF becomes -1, which the size checks
// then reject instead of taking it for 65535.
int s16(unsigned v) { return static_cast<std::int16_t>(v); }
// The bytes are joined as unsigned and converted at the end, so a first byte of 0x80 or more gives
// a negative number without shifting into a sign bit.
std::int32_t s32(const unsigned char* p) {
  return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]);
}
unsigned u16(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }
void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v & 0xFFFF);
}
// Converts to 16.16 fixed point: 72.0 becomes 4718592, or 0x00480000. Zero, negative, NaN and too
// large values become 0, and walk() ignores a resolution of 0.
std::uint32_t fixed(double v) {
  const double f = v * 65536;
  return f > 0 && f < 2147483647.0 ? static_cast<std::uint32_t>(f) : 0;
}

// Data bytes after the opcodes of the length table; -1: of variable length.
int tableLength(unsigned op) {
  // In these shape groups the low digit tells whether a rectangle follows: 0x31 is followed by 8
  // bytes, while 0x39 reuses an earlier shape and has none.
  if (op >= 0x30 && op <= 0x5F) return (op & 0x0F) < 8 ? 8 : 0;
  if (op >= 0x60 && op <= 0x67) return 12;
  if (op >= 0x68 && op <= 0x6F) return 4;
  if (op >= 0x78 && op <= 0x7F) return 0;
  // walk() deals itself with the bitmap opcodes it can read before it asks this table, so a -1
  // that gets back to it means the picture is unsupported.
  if ((op >= 0x80 && op <= 0x87) || (op >= 0x92 && op <= 0x97) || (op >= 0x9C && op <= 0x9F)) return -1;
  if (op >= 0x88 && op <= 0x8F) return 0;
  if (op >= 0x24 && op <= 0x2C) return -1;
  switch (op) {
    case 0x00: case 0x1C: case 0x1E:
      return 0;
    case 0x04: case 0x11:
      return 1;
    case 0x03: case 0x05: case 0x08: case 0x0D: case 0x15: case 0x16: case 0x23: case 0xA0:
      return 2;
    case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0x0F: case 0x21:
      return 4;
    case 0x1A: case 0x1D: case 0x1F: case 0x22:
      return 6;
    case 0x02: case 0x09: case 0x0A: case 0x10: case 0x20: case 0x2E:
      return 8;
    case 0x2D:
      return 10;
    default:
      return -1;  // 0x17 to 0x19, 0x2F
  }
}

}  // namespace

// A picture has no signature at its start, so the test looks behind the 512-byte preamble: the
// size word must be plausible and the version opcode must follow the frame.
bool IgcFfPict::detect(IgcFileRaw* file) {
  if (!file) return false;
  try {
    const std::int64_t size = file->size();
    if (size <= 521) return false;
    unsigned char b[12];
    file->read(b, 2, 512);
    const unsigned pictureSize = u16(b);
    // The size field has only 16 bits, so it is compared with the low 16 bits of the real size.
    // Zero is accepted too, and is what create() leaves there.
    if (pictureSize != 0 && pictureSize != static_cast<unsigned>((size - 512) & 0xFFFF)) return false;
    file->read(b, 10, 522);
    // Up to nine zero bytes may precede the version opcode. A version 2 file has 00 11 here, so i
    // stops at 1; the limit keeps b[i] inside the ten bytes read.
    int i = 0;
    while (i < 9 && b[i] == 0) ++i;
    return b[i] == 0x11;
  } catch (IgcException* e) {
    // Exceptions are thrown as pointers, so the handler takes ownership of this one; a failed read
    // simply means that the file is not recognised.
    IgcExceptionPtr drop(e);
    return false;
  }
}

// Whatever comes in, the file is saved as 8-bit RGB. The id is taken before type is overwritten,
// because the result tells whether the source had 16-bit samples.
bool IgcFfPict::mapSavePixelType(IrsPixelType& type) {
  const PixelTypeId id = type.id();
  type = Irs::RGB;
  return IgcFfIsSixteenBitSaveType(id);
}

IgcFfPict::IgcFfPict() = default;

IgcFfPict::~IgcFfPict() { reader_.release(); }

// Each branch throws, so callers rely on it not returning and go on without a check of their own.
void IgcFfPict::fail(int kind) const {
  IgcString path = rawFile()->path().text();
  const char* p = path.c_str();
  switch (kind) {
    case kBadRectangle:
      throw new IgcFfEx_PictBadRectangle(p, IgcFfHere);
    case kUnsupported:
      throw new IgcFfEx_PictUnsupported(p, IgcFfHere);
    case kUnknownVersion:
      throw new IgcFfEx_PictUnknownVersion(p, IgcFfHere);
    case kBadScanline:
      throw new IgcFfEx_PictBadScanlineLength(p, IgcFfHere);
    default:
      throw new IgcFfEx_PictCorrupt(p, IgcFfHere);
  }
}

void IgcFfPict::open(IgcFileRaw* file) {
  setFile(file);
  IgcFfFileBuffered__::create(reader_, rawFile(), 0);
  // Starts behind the 512-byte preamble and the 2-byte size field. The frame is stored as top,
  // left, bottom, right.
  IgcFfByteCursor in(reader_.get(), 514);
  const int top = s16(in.be16()), left = s16(in.be16()), bottom = s16(in.be16()), right = s16(in.be16());
  if (right - left <= 0 || bottom - top <= 0) fail(kBadRectangle);
  // These dimensions are provisional: walk() replaces them when it meets a rectangular clip
  // region, and readBitmap() replaces them with the bitmap's bounds.
  width_ = right - left;
  height_ = bottom - top;
  setDim(width_, height_);
  setFileFormat(kPict);
  setFileDepth(24);
  setPixelType(Irs::RGB);
  // Skipping zeros lets one test serve both versions: the opcode is the single byte 0x11 in
  // version 1 and the word 0x0011 in version 2.
  unsigned b = in.byte();
  while (b == 0) b = in.byte();
  if (b != 0x11) fail(kCorrupt);
  version_ = static_cast<std::uint8_t>(in.byte());
  if (version_ == 2) {
    if (in.byte() != 0xFF) fail(kCorrupt);
  } else if (version_ != 1) {
    fail(kUnknownVersion);
  }
  walk(in);
  // Sized after walk(), as the bitmap may have changed height_. The extra element holds the offset
  // just behind the last row.
  rowStarts_.assign(static_cast<std::size_t>(height_) + 1, 0);
  rowStarts_[0] = dataOffset_;
  // First above end marks the known range as empty, so the first packed read starts from row 0.
  knownFirst_ = 1;
  knownEnd_ = 0;
  finish();
}

// Steps over opcodes until a bitmap is found. The loop is left only through readBitmap() or an
// exception, so a picture that reaches its end opcode without a readable bitmap is reported as
// unsupported.
void IgcFfPict::walk(IgcFfByteCursor& in) {
  const std::int64_t length = reader_->length();
  // A length from the file: at least its own field, and inside the file.
  auto skip = [&](std::int64_t n) {
    if (n < 0 || n > length - in.position()) fail(kCorrupt);
    in.skip(n);
  };
  for (;;) {
    unsigned op;
    if (version_ == 2) {
      // Version 2 opcodes are words at even offsets, so a pad byte follows data of odd length.
      // Without this step the next opcode would be read one byte off.
      if (in.position() & 1) in.byte();
      op = in.be16();
    } else {
      op = in.byte();
    }
    if (op == 0x00FF || op == 0xFFFF) fail(kUnsupported);
    switch (op) {
      case 0x01: {
        const int s = s16(in.be16());
        if (s < 2) fail(kCorrupt);
        // The region size counts its own two bytes, so 10 means 2 + 8: a plain rectangle without
        // further outline data. Its extent then replaces the frame's, which may be in points.
        if (s == 10) {
          const int t = s16(in.be16()), l = s16(in.be16()), bt = s16(in.be16()), r = s16(in.be16());
          if (r - l <= 0 || bt - t <= 0) fail(kBadRectangle);
          width_ = r - l;
          height_ = bt - t;
          setDim(width_, height_);
        } else {
          skip(s - 2);
        }
        continue;
      }
      case 0x12:
      case 0x13:
      case 0x14:
        // A dither pattern: the 8-byte pattern and its RGB colour.
        if (in.be16() != 2) fail(kUnsupported);
        skip(14);
        continue;
      case 0x1B:
        skip(6);
        continue;
      case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77: {
        // The polygon size also counts its own field, hence the minimum of 2 and the skip of s -
        // 2.
        const int s = s16(in.be16());
        if (s < 2) fail(kCorrupt);
        skip(s - 2);
        continue;
      }
      case 0xA1: {
        // Here the length follows a kind word and does not include itself; a negative one is
        // caught by skip().
        in.be16();
        skip(s16(in.be16()));
        continue;
      }
      case 0x0C00: {
        unsigned char h[24];
        in.read(h, 24);
        // The resolutions are 16.16 fixed point: 0x00480000 divided by 65536 gives 72 dpi. Unless
        // both are positive, the resolution stays as it was.
        const std::int32_t y = s32(h + 4), x = s32(h + 8);
        if (x > 0 && y > 0) setDpi(x / 65536.0, y / 65536.0);
        continue;
      }
      case 0x90: case 0x91: case 0x98: case 0x99: case 0x9A: case 0x9B:
        // The first bitmap ends the walk; opcodes behind it are not looked at.
        readBitmap(in, op);
        return;
      default:
        break;
    }
    // These ranges carry no data, so the next opcode follows directly. They must be tested before
    // the length-prefixed ranges below, which would read a length that is not there.
    if ((op >= 0xB0 && op <= 0xCF) || (op >= 0x8000 && op <= 0x80FF) || (op >= 0xA2 && op <= 0xAF)) continue;
    if (op == 0x8200 || (op >= 0xD0 && op <= 0xFE) || (op >= 0x8100 && op <= 0xFFFE)) {
      skip(in.be32());
      continue;
    }
    // In this range the high byte of the opcode is the data length in words: 0x0200 is followed by
    // 2 * 2 = 4 bytes.
    if (op >= 0x0100 && op <= 0x7FFF) {
      skip(2 * std::int64_t{op >> 8});
      continue;
    }
    const int n = tableLength(op);
    if (n < 0) fail(kUnsupported);
    skip(n);
  }
}

// Reads the header that precedes the rows and leaves the cursor's position in dataOffset_. The
// fields depend on each other, so they must be consumed in this order even where a value is not
// used.
void IgcFfPict::readBitmap(IgcFfByteCursor& in, unsigned op) {
  direct_ = op == 0x9A || op == 0x9B;
  // The direct-colour opcodes have a 4-byte base address in front of rowBytes, which has no
  // meaning in a file.
  if (direct_) in.be32();
  const unsigned rb = in.be16();
  // The top bit marks a pixmap and the other 15 are the length: 0x8140 means a pixmap with 320
  // bytes a row.
  rowBytes_ = static_cast<std::int32_t>(rb & 0x7FFF);
  const int top = s16(in.be16()), left = s16(in.be16()), bottom = s16(in.be16()), right = s16(in.be16());
  if (right - left <= 0 || bottom - top <= 0) fail(kBadRectangle);
  width_ = right - left;
  height_ = bottom - top;
  setDim(width_, height_);
  const bool pixmap = direct_ || (rb & 0x8000);
  // A plain bitmap has no pixmap record, so it keeps these values: one bit for each pixel.
  pixelSize_ = 1;
  components_ = 1;
  if (pixmap) {
    in.read(pixmap_, sizeof pixmap_);
    pixelSize_ = static_cast<std::int32_t>(u16(pixmap_ + 18));
    components_ = static_cast<std::int32_t>(u16(pixmap_ + 20));
  }
  // Pixel layouts the rows can be unpacked to.
  if (direct_ ? !((pixelSize_ == 16 || pixelSize_ == 32) && (components_ == 3 || components_ == 4))
              : !(pixelSize_ == 1 || pixelSize_ == 2 || pixelSize_ == 4 || pixelSize_ == 8))
    fail(kUnsupported);
  // A 16-bit pixel holds its three colours in one word, so a fourth component in the header adds
  // no data to the row.
  if (direct_ && pixelSize_ == 16) components_ = 3;
  // A row must hold the width's pixels.
  if (!direct_ && rowBytes_ < (std::int64_t{width_} * pixelSize_ + 7) / 8) fail(kCorrupt);
  // Cleared first so that pixel values for which the file defines no colour decode to zero.
  std::memset(table_, 0, sizeof table_);
  mapped_ = !direct_;
  if (!direct_) {
    int n;
    unsigned char entries[256 * 3] = {};
    if (pixmap) {
      in.be32();
      const unsigned flags = in.be16();
      const int size = s16(in.be16());
      // The file stores the number of entries minus one, so 0 to 255 stands for 1 to 256 colours
      // and cannot overrun entries.
      if (size < 0 || size > 255) fail(kCorrupt);
      n = size + 1;
      for (int i = 0; i < n; ++i) {
        const unsigned value = in.be16();
        const unsigned r = in.be16(), g = in.be16(), b = in.be16();
        // With the flag set, the colours belong to consecutive indices and the stored value is
        // ignored. Otherwise the value is the index, and one outside the table is dropped.
        const unsigned index = (flags & 0x8000) ? static_cast<unsigned>(i) : value;
        if (index >= static_cast<unsigned>(n)) continue;
        // Colours have 16 bits a channel and the high byte is kept: 0xFFFF becomes 255.
        entries[3 * index] = static_cast<unsigned char>(r >> 8);
        entries[3 * index + 1] = static_cast<unsigned char>(g >> 8);
        entries[3 * index + 2] = static_cast<unsigned char>(b >> 8);
      }
    } else {
      n = 2;
      // A plain bitmap has no table of its own: bit 0 becomes white here, and bit 1 stays black
      // from the zeroed array.
      std::memset(entries, 255, 3);
    }
    std::memcpy(table_, entries, static_cast<std::size_t>(3) * n);
    // If the colours are all neutral the image is described as gray, and readRows() then stores
    // just the first byte of each entry.
    bool gray = true;
    for (int i = 0; i < n; ++i) gray = gray && entries[3 * i] == entries[3 * i + 1] && entries[3 * i] == entries[3 * i + 2];
    if (gray) setPixelType(Irs::BW);
    IrsRas map = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, n, 1)));
    {
      IrsBufWriteAccess<unsigned char> acc;
      acc.openWhole(map);
      for (int i = 0; i < n; ++i) std::memcpy(acc.ptr() + i * acc.pixelInc(), entries + 3 * i, 3);
    }
    setColorMap(map);
  }
  // Passes over the source and destination rectangles, 8 bytes each, and the 2-byte transfer mode.
  in.skip(18);
  // These opcodes add a mask region in front of the rows. It is skipped, not applied, and its size
  // includes the size field itself.
  if (op == 0x91 || op == 0x99 || op == 0x9B) {
    const int s = s16(in.be16());
    if (s < 2 || s - 2 > reader_->length() - in.position()) fail(kCorrupt);
    in.skip(s - 2);
  }
  dataOffset_ = in.position();
}

// Expands one row into unpacked_, which the caller has sized. A count above or equal to zero is
// the number of packed bytes; a negative one gives the length of a row stored without packing.
void IgcFfPict::unpackRow(IgcFfByteCursor& in, std::int64_t count) {
  unsigned char* out = unpacked_.data();
  const std::int64_t room = static_cast<std::int64_t>(unpacked_.size());
  // A row whose codes end early keeps zeros in its remaining pixels instead of those of the row
  // before.
  std::memset(out, 0, unpacked_.size());
  std::int64_t o = 0;
  // Runs and literals count pixels, not bytes, when pixels have 16 bits, so a repeated item is
  // then two bytes long.
  const int item = pixelSize_ == 16 ? 2 : 1;
  const int perByte = pixelSize_ < 8 ? 8 / pixelSize_ : 1;
  // An item of packed pixels gives one byte a pixel, most significant first.
  auto put = [&](const unsigned char* v) {
    if (perByte == 1) {
      for (int k = 0; k < item && o < room; ++k) out[o++] = v[k];
      return;
    }
    const unsigned mask = (1u << pixelSize_) - 1;
    // With 4-bit pixels the byte 0xA3 gives 10 and then 3. The test against room drops the padding
    // bits at the end of a row.
    for (int k = 0; k < perByte && o < room; ++k) out[o++] = static_cast<unsigned char>((v[0] >> (8 - pixelSize_ * (k + 1))) & mask);
  };
  unsigned char v[2] = {};
  if (count < 0) {
    // Not packed: count is the row's length.
    for (std::int64_t i = 0; i < -count; ++i) {
      v[0] = static_cast<unsigned char>(in.byte());
      put(v);
    }
    return;
  }
  std::int64_t used = 0;
  while (used < count) {
    const unsigned f = in.byte();
    ++used;
    if (f < 0x80) {
      // A code below 0x80 is followed by f + 1 literal items; 0x02 announces three. Counting used
      // against count keeps the reads inside this row's bytes.
      for (unsigned i = 0; i <= f && used + item <= count; ++i) {
        for (int k = 0; k < item; ++k) v[k] = static_cast<unsigned char>(in.byte());
        used += item;
        put(v);
      }
    } else if (used + item <= count) {
      for (int k = 0; k < item; ++k) v[k] = static_cast<unsigned char>(in.byte());
      used += item;
      // A repeat code gives 257 - f copies, so 0xFE means three. A run longer than the row is cut
      // off at room.
      for (unsigned i = 0; i < 257 - f && o < room; ++i) put(v);
    }
  }
  // Bytes the codes left over belong to this row.
  if (used < count) in.skip(count - used);
}

// Decodes rows y0 up to but not including y1, clipped to the image, and an empty range returns an
// empty raster without touching the file.
IrsRas IgcFfPict::readRows(int y0, int y1) {
  // The row offsets, the known range and unpacked_ are shared by all calls, so the lock is held
  // for the whole read.
  IgcMutexLock hold(rowLock_);
  y1 = std::clamp(y1, 0, height_);
  y0 = std::clamp(y0, 0, y1);
  const IrsPixelType type = pixelType();
  IrsRas ras = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, y0, width_, y1)));
  if (y1 == y0) return ras;
  const std::int64_t w = width_;
  const std::int64_t unpackedLength = pixelSize_ <= 8 ? w : pixelSize_ == 16 ? 2 * w : (components_ == 4 ? 4 : 3) * w;
  // For direct colour the length comes from the width and component count, not from rowBytes_,
  // which covers 4 bytes a pixel even if three planes are stored.
  const std::int64_t effective = direct_ || rowBytes_ == 0 ? unpackedLength : rowBytes_;
  // Rows shorter than 8 bytes are not packed and have no count in front, so their offsets can be
  // calculated. writeRows() uses the same limit.
  const bool packed = effective >= 8;
  // The size of the count in front of a row depends on rowBytes_: a 32-bit row of 100 pixels has
  // 400, so its count takes two bytes.
  const bool wideCounts = rowBytes_ > 250;
  unpacked_.assign(static_cast<std::size_t>(unpackedLength), 0);
  const bool gray = type == IrsPixelType(Irs::BW);

  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(ras);
  const int inc = acc.pixelInc();
  // Starts at the nearest row whose offset is known. If rows up to 40 are known and row 100 is
  // wanted, rows 40 to 99 are stepped over by their counts, which also records their offsets.
  int r = packed ? (knownEnd_ > knownFirst_ ? std::min(y0, knownEnd_) : 0) : y0;
  IgcFfByteCursor in(reader_.get(), packed ? rowStarts_[r] : dataOffset_ + effective * y0);
  const unsigned char* u = unpacked_.data();
  for (; r < y1; ++r) {
    if (packed) {
      const std::int64_t count = wideCounts ? in.be16() : in.byte();
      if (r < y0) {
        in.skip(count);
      } else {
        // Bounds the count for rows that are decoded; for an effective length of 300, anything
        // above 700 is rejected.
        if (count > 2 * effective + 100) fail(kBadScanline);
        unpackRow(in, count);
      }
      // The cursor now stands at the next row. Offsets inside the known range are left as they
      // are.
      if (r >= knownEnd_ || r < knownFirst_) rowStarts_[static_cast<std::size_t>(r) + 1] = in.position();
      if (r < y0) continue;
    } else {
      unpackRow(in, -effective);
    }
    unsigned char* o = acc.ptr() + static_cast<std::ptrdiff_t>(r - y0) * acc.rowInc();
    if (mapped_) {
      for (std::int64_t x = 0; x < w; ++x, o += inc) {
        const unsigned char* e = table_ + 3 * u[x];
        if (gray) {
          o[0] = e[0];
        } else {
          o[0] = e[0], o[1] = e[1], o[2] = e[2];
        }
      }
    } else if (pixelSize_ == 16) {
      for (std::int64_t x = 0; x < w; ++x, o += inc) {
        const unsigned v = u16(u + 2 * x);
        // Each colour has five bits, which move to the top of its byte: 0x7C00 gives red 0xF8 and
        // nothing else. The top bit of the word is ignored.
        o[0] = static_cast<unsigned char>((v >> 7) & 0xF8);
        o[1] = static_cast<unsigned char>((v >> 2) & 0xF8);
        o[2] = static_cast<unsigned char>((v << 3) & 0xFF);
      }
    } else {
      // A 32-bit row is stored plane after plane. With four components the first plane is skipped:
      // at width 100, red starts at 100, green at 200 and blue at 300.
      const unsigned char* red = u + (components_ == 4 ? w : 0);
      for (std::int64_t x = 0; x < w; ++x, o += inc) o[0] = red[x], o[1] = red[w + x], o[2] = red[2 * w + x];
    }
  }
  acc.end();
  // The range grows only after the loop has finished, so an exception in a damaged row leaves the
  // earlier range in force.
  if (packed && (knownEnd_ <= knownFirst_ || y1 > knownEnd_)) {
    knownFirst_ = 0;
    knownEnd_ = y1;
  }
  return ras;
}

// Fixes the layout of the file and writes its header. The member values match those readBitmap()
// would derive from that header, so rows can be described the same way in both directions.
void IgcFfPict::create(IgcFileRaw* file, const IgcBag* save) {
  const IgcXY size = IgcFfTakeSaveProps(*this, save, mapSavePixelType, 24, kPict);
  const IgcFXY dpi = this->dpi();
  setFile(file);
  // The frame, bounds and rectangles hold 16-bit numbers; 4 x width must fit
  // the 15 bits of rowBytes below its flag.
  if (size.x < 1 || size.y < 1 || size.x > kMaxWriteWidth || size.y > 32767) {
    IgcString path = rawFile()->path().text();
    throw new IgcEx_Unsupported(IgcFfHere, path.c_str());
  }
  width_ = size.x;
  height_ = size.y;
  direct_ = true;
  pixelSize_ = 32;
  components_ = 3;
  rowBytes_ = 4 * width_;
  // The frame in points at the resolution; in pixels when a resolution is
  // missing or the points would not fit its 16 bits.
  int frameBottom = height_, frameRight = width_;
  if (dpi.x > 0 && dpi.y > 0) {
    const double b = height_ * 72.0 / dpi.y, r = width_ * 72.0 / dpi.x;
    // 600 pixels at 300 dpi give 600 * 72 / 300 = 144 points.
    if (b >= 1 && b <= 32767 && r >= 1 && r <= 32767) frameBottom = static_cast<int>(b), frameRight = static_cast<int>(r);
  }
  // Zeroed, so the fields not set below, such as the preamble, the picture size and the top left
  // corners, are written as 0.
  unsigned char h[kWrittenDataOffset] = {};
  put16(h + 514 + 4, static_cast<unsigned>(frameBottom));
  put16(h + 514 + 6, static_cast<unsigned>(frameRight));
  put16(h + 522, 0x0011);
  put16(h + 524, 0x02FF);
  put16(h + 526, 0x0C00);
  put16(h + 528, 0xFFFE);
  put32(h + 532, fixed(dpi.y));
  put32(h + 536, fixed(dpi.x));
  put16(h + 544, static_cast<unsigned>(height_));
  put16(h + 546, static_cast<unsigned>(width_));
  // A clip region of size 10, thus a plain rectangle, in pixels. walk() takes the image size from
  // it, whatever unit the frame uses.
  put16(h + 552, 0x0001);
  put16(h + 554, 10);
  put16(h + 560, static_cast<unsigned>(height_));
  put16(h + 562, static_cast<unsigned>(width_));
  put16(h + 564, 0x009A);
  put32(h + 566, 0x000000FF);
  // The flag bit marks a pixmap, which is why rowBytes_ itself must stay below 0x8000.
  put16(h + 570, static_cast<unsigned>(rowBytes_) | 0x8000);
  put16(h + 576, static_cast<unsigned>(height_));
  put16(h + 578, static_cast<unsigned>(width_));
  unsigned char* pm = h + 580;
  put16(pm + 2, 4);  // pack type
  put32(pm + 8, fixed(dpi.x));
  put32(pm + 12, fixed(dpi.y));
  put16(pm + 16, 16);  // pixel type
  put16(pm + 18, 32);  // pixel size
  put16(pm + 20, 3);   // component count
  put16(pm + 22, 8);   // component size
  std::memcpy(pixmap_, pm, sizeof pixmap_);
  put16(h + 620, static_cast<unsigned>(height_));
  put16(h + 622, static_cast<unsigned>(width_));
  put16(h + 628, static_cast<unsigned>(height_));
  put16(h + 630, static_cast<unsigned>(width_));
  put16(h + 632, 64);
  rawFile()->write(h, kWrittenDataOffset, 0);
  dataOffset_ = kWrittenDataOffset;
  rowStarts_.assign(static_cast<std::size_t>(height_) + 1, 0);
  rowStarts_[0] = dataOffset_;
  // No row is known yet, but the offset of row 0 is, so writeRows() accepts a first strip that
  // starts at 0.
  knownFirst_ = 0;
  knownEnd_ = 0;
  finish();
}

// Appends the packed form of n bytes to out. For A A A B C it writes 0xFE A for the run, then 0x01
// B C for the literals. Pairs stay among the literals, since a run code would not make them
// shorter.
void IgcFfPict::packBits(const unsigned char* row, int n, std::string& out) {
  // Segments: runs of 3 or more equal bytes, and the literals between them.
  auto emit = [&](int start, int length, bool run) {
    // Chunks of up to 128 from the segment's end: the first holds what is
    // left at its start.
    int first = length % 128;
    // A length of 300 is split into 44, 128 and 128. For 256 the remainder is 0, so the first
    // chunk is a full 128.
    if (first == 0) first = std::min(length, 128);
    for (int at = start, size = first; at < start + length; at += size, size = 128) {
      if (run) {
        // A run of three gives -2, stored as 0xFE, which unpackRow() reads as 257 - 254 = 3. A
        // leftover of one gives code 0, which is a literal of one byte and decodes to the same.
        out.push_back(static_cast<char>(1 - size));
        out.push_back(static_cast<char>(row[at]));
      } else {
        out.push_back(static_cast<char>(size - 1));
        out.append(reinterpret_cast<const char*>(row + at), static_cast<std::size_t>(size));
      }
    }
  };
  int literal = 0;
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && row[j] == row[i]) ++j;
    if (j - i >= 3) {
      if (i > literal) emit(literal, i - literal, false);
      emit(i, j - i, true);
      literal = j;
    }
    i = j;
  }
  if (n > literal) emit(literal, n - literal, false);
}

// Stores a strip as planar RGB, packed where the row is long enough. Strips that do not cover the
// full width, or have no row inside the image, are ignored without an error.
void IgcFfPict::writeRows(const IrsRasConst& rows) {
  const IgcRect r = rows.accessibleRect();
  const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, height_);
  if (y1 <= y0 || r.x0 > 0 || r.x1 < width_) return;
  // The offset of a row is known only once the row before it has been written, so a strip may not
  // leave a gap after knownEnd_.
  if (y0 > knownEnd_) IgcThrowLogicError(IgcFfHere, "PICT rows written out of order");
  const IrsRasConst src = rows.withPixelType(Irs::RGB);
  IrsBufReadAccess<unsigned char> acc;
  acc.open(src, IgcRect(0, y0, width_, y1));
  const int inc = acc.pixelInc();
  const int w = width_;
  // Rows of fewer than 8 bytes are stored as they are.
  const bool packed = 3 * w >= 8;
  std::vector<unsigned char> planes(static_cast<std::size_t>(3) * w);
  const std::int64_t at = packed ? rowStarts_[y0] : dataOffset_ + std::int64_t{3} * w * y0;
  std::string out, codes;
  for (int y = y0; y < y1; ++y) {
    const unsigned char* p = acc.ptr() + static_cast<std::ptrdiff_t>(y - y0) * acc.rowInc();
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) planes[static_cast<std::size_t>(k) * w + x] = p[static_cast<std::ptrdiff_t>(x) * inc + k];
    if (packed) {
      codes.clear();
      packBits(planes.data(), 3 * w, codes);
      // Agrees with the limit of 250 in readRows(), because 4 * w steps from 248 to 252. At w = 62
      // the 186 plane bytes, if all literal, make 188 bytes of codes and fit a one-byte count.
      if (4 * w < 249) {
        out.push_back(static_cast<char>(codes.size()));
      } else {
        out.push_back(static_cast<char>(codes.size() >> 8));
        out.push_back(static_cast<char>(codes.size()));
      }
      out += codes;
    } else {
      out.append(reinterpret_cast<const char*>(planes.data()), planes.size());
    }
    rowStarts_[static_cast<std::size_t>(y) + 1] = at + static_cast<std::int64_t>(out.size());
  }
  acc.end();
  // After the last row, the end of the picture at an even offset. A later
  // write of the following rows writes over it.
  if (y1 == height_) {
    // Version 2 opcodes must lie at even offsets, so an odd end gets a pad byte before the end
    // opcode 0x00FF.
    if ((at + static_cast<std::int64_t>(out.size())) & 1) out.push_back(0);
    // The list form adds both bytes; as a C string the leading zero would end the text at once.
    out += {0x00, static_cast<char>(0xFF)};
  }
  rawFile()->write(out.data(), static_cast<int>(out.size()), at);
  // Updated after the write, so a failed one does not mark its rows as known.
  knownEnd_ = std::max(knownEnd_, y1);
}
