/*
 * Writes resolution, paths, alpha channel data and a colour profile as 8BIM blocks in the
 * big-endian layout that the resource reader parses. writeAll() sends each block's header and data
 * through writeHeader() and writeBytes() to write(), which a file or memory sink implements.
 * totalSize() works out the size of these blocks from the same conditions without writing, so a
 * change to a block has to be made in both places. The writing methods return byte counts, which
 * writeAll() adds up.
 */
#include "IgcFf/IgcFfPhotoshopResourceWriter.h"

#include <cmath>
#include <cstring>

#include "Igc/IgcMisc.h"
#include "IgcFf/IgcFfException.h"

#define IgcFfPsResWHere IgcNewWhere("IgcFfPhotoshopResourceWriter", __LINE__)

namespace {

constexpr double kFixed24 = 16777216.0;

std::int64_t even(std::int64_t n) noexcept { return n + (n & 1); }

// The length byte, the characters and the pad to an even field.
std::int64_t nameFieldSize(const char* name) noexcept { return even(1 + static_cast<std::int64_t>(std::strlen(name))); }

std::int64_t pathRecordCount(const IgcPath& path) noexcept {
  std::int64_t n = 1;  // the fill rule record
  // One length record per contour and one knot per segment: a single contour of four segments
  // gives 1 + 1 + 4 = 6 records, or 156 bytes.
  for (const IgcContour& contour : path.contours()) n += 1 + contour.segmentCount();
  return n;
}

std::int64_t pathBlockSize(const IgcPath& path) noexcept {
  // 10 is the signature, id and size field: 4 + 2 + 4 bytes.
  return 10 + nameFieldSize(path.name()) + 26 * pathRecordCount(path);
}

void put16(unsigned char* p, unsigned v) noexcept {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char* p, std::uint32_t v) noexcept {
  put16(p, v >> 16);
  put16(p + 2, v & 0xFFFF);
}

std::uint32_t fixed24(double v) noexcept {
  // The scaled value passes through a signed 64-bit integer because converting a negative double
  // straight to unsigned is undefined. 0.5 gives 00800000 and -1 gives FF000000.
  const double r = IgcRoundHalfDown(v * kFixed24);
  // Paths hold at most +-2^29, so the product stays inside the 64-bit range.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(r));
}

}  // namespace

IgcFfPhotoshopResourceWriter::IgcFfPhotoshopResourceWriter() = default;
IgcFfPhotoshopResourceWriter::~IgcFfPhotoshopResourceWriter() = default;

bool IgcFfPhotoshopResourceWriter::writesDisplayInfo() const noexcept {
  // An opacity of 101 together with colorIndicates 0 means that there is nothing to write.
  return alphaChannel_.colorIndicates != 0 || alphaChannel_.opacity != 101;
}

std::int32_t IgcFfPhotoshopResourceWriter::totalSize() const {
  std::int64_t total = 0;
  // A header with an empty name takes 12 bytes, so this is 12 + 16; the 26 below is 12 + 14.
  if (resolution_[0] != 0 || resolution_[1] != 0) total += 28;
  if (!clipPath_.isEmpty())
    total += pathBlockSize(clipPath_) + even(19 + static_cast<std::int64_t>(std::strlen(clipPath_.name())));
  for (const IgcPath& path : embeddedPaths_)
    if (!path.isEmpty()) total += pathBlockSize(path);
  const std::int64_t nameLength = static_cast<std::int64_t>(std::strlen(alphaChannel_.name));
  // Two blocks: 12 + 1 + n padded to even, then 12 + 4 + 2n + 2. A name of 5 characters takes 18 +
  // 28 bytes.
  if (nameLength > 0) total += even(13 + nameLength) + 18 + 2 * nameLength;
  if (writesDisplayInfo()) total += 26;
  if (iccProfile_) total += even(12 + iccProfile_->count());
  // The sum is kept in 64 bits so that this test sees the true size.
  if (total > INT32_MAX) throw new IgcEx_Overflow(IgcFfPsResWHere);
  return static_cast<std::int32_t>(total);
}

std::int32_t IgcFfPhotoshopResourceWriter::writeBytes(const unsigned char* bytes, std::int64_t n) {
  if (n > INT32_MAX) throw new IgcEx_Overflow(IgcFfPsResWHere);
  return n > 0 ? write(static_cast<std::int32_t>(n), bytes) : 0;
}

std::int32_t IgcFfPhotoshopResourceWriter::writeHeader(unsigned id, const char* name, std::uint32_t size) {
  // A name may have at most 255 characters, which is what the length byte can state and h has room
  // for. The size passed in is the unpadded one; callers write any pad byte along with or after
  // the data.
  unsigned char h[4 + 2 + 256 + 4];
  std::memcpy(h, "8BIM", 4);
  put16(h + 4, id);
  const std::size_t nameLength = std::strlen(name);
  h[6] = static_cast<unsigned char>(nameLength);
  std::memcpy(h + 7, name, nameLength);
  std::size_t n = 7 + nameLength;
  if (n % 2) h[n++] = 0;
  put32(h + n, size);
  return writeBytes(h, static_cast<std::int64_t>(n) + 4);
}

std::int32_t IgcFfPhotoshopResourceWriter::writePath(unsigned id, const IgcPath& path) {
  std::int32_t total = writeHeader(id, path.name(), static_cast<std::uint32_t>(26 * pathRecordCount(path)));
  unsigned char r[26] = {};
  // A record with selector 6 and zeros, the one that pathRecordCount() starts from.
  put16(r, 6);
  total += writeBytes(r, 26);
  for (const IgcContour& contour : path.contours()) {
    const bool closed = contour.closed();
    std::memset(r, 0, sizeof r);
    put16(r, closed ? 0 : 3);
    put16(r + 2, static_cast<unsigned>(contour.segmentCount()));
    total += writeBytes(r, 26);
    const IgcContourSegmentList& segments = contour.segments();
    const IgcContourSegment* last = segments.last();
    if (!last) continue;
    // In a closed contour the curve into the first knot is the last segment, so its second control
    // point is fetched before the loop and then replaced from curve to curve.
    IgcFXY preceding = last->kind() == 2 ? last->controlPoint2() : last->startPoint();
    for (const IgcContourSegment& segment : segments) {
      const IgcContourSegment* s = &segment;
      IgcFXY points[3];
      unsigned selector;
      if (s->kind() == 2) {
        selector = closed ? 2 : 5;
        points[0] = preceding;
        points[1] = s->startPoint();
        points[2] = s->controlPoint1();
        preceding = s->controlPoint2();
      } else {
        selector = closed ? 1 : 4;
        // A line has no control points, so all three points coincide with the knot.
        points[0] = points[1] = points[2] = s->startPoint();
      }
      put16(r, selector);
      for (int i = 0; i < 3; ++i) {
        // y goes before x, the order in which the reader takes them.
        put32(r + 2 + 8 * i, fixed24(points[i].y));
        put32(r + 6 + 8 * i, fixed24(points[i].x));
      }
      total += writeBytes(r, 26);
    }
  }
  return total;
}

std::int32_t IgcFfPhotoshopResourceWriter::writeAll() {
  std::int32_t total = beginBlock();
  unsigned char b[32];

  if (resolution_[0] != 0 || resolution_[1] != 0) {
    total += writeHeader(1005, "", 16);
    for (int i = 0; i < 2; ++i) {
      const double r = resolution_[i];
      unsigned char* p = b + 8 * i;
      // The casts keep the low 8 bits of each scaled value, which gives 16.16 fixed point: 72.5
      // becomes 00 48 80 00.
      p[0] = static_cast<unsigned char>(static_cast<std::int64_t>(r / 256));
      p[1] = static_cast<unsigned char>(static_cast<std::int64_t>(r));
      p[2] = static_cast<unsigned char>(static_cast<std::int64_t>(r * 256));
      p[3] = static_cast<unsigned char>(static_cast<std::int64_t>(r * 65536));
      put16(p + 4, 1);
      put16(p + 6, 1);
    }
    total += writeBytes(b, 16);
  }

  // The clip path, if there is one, takes 2000 and the others follow. Block 2999 repeats its name,
  // by which the reader tells it from the rest.
  unsigned id = 2000;
  if (!clipPath_.isEmpty()) {
    total += writePath(id++, clipPath_);
    const char* name = clipPath_.name();
    const std::size_t n = std::strlen(name);
    total += writeHeader(2999, "", static_cast<std::uint32_t>(n + 7));
    unsigned char data[256 + 8] = {};
    data[0] = static_cast<unsigned char>(n);
    std::memcpy(data + 1, name, n);
    unsigned char* f = data + 1 + n;
    const double v = clipPathFlatness_;
    // Outside this range the flatness bytes stay zero. 2.5 gives 2, 128 and 0: b1 is 0.5 * 255
    // rounded, and as the tenths digit 5 is odd, b2 comes from the fraction moved on by a half,
    // here 0.
    if (v >= 0.2 && v <= 100) {
      const double whole = std::trunc(v);
      const double frac = v - whole;
      const unsigned b1 = static_cast<unsigned>(frac * 255 + 0.5);
      unsigned b2 = b1;
      if (static_cast<unsigned>(frac * 10) % 2 != 0) {
        const double g = frac + 0.5;
        b2 = static_cast<unsigned>((g - std::trunc(g)) * 255);
      }
      f[1] = static_cast<unsigned char>(static_cast<unsigned>(whole));
      f[2] = static_cast<unsigned char>(b1);
      f[3] = static_cast<unsigned char>(b2);
    }
    f[5] = 1;
    const std::int64_t size = static_cast<std::int64_t>(n) + 7;
    // data starts out zeroed, so rounding up to even adds a zero pad byte.
    total += writeBytes(data, even(size));
  }
  for (const IgcPath& path : embeddedPaths_)
    if (!path.isEmpty()) total += writePath(id++, path);

  const std::size_t nameLength = std::strlen(alphaChannel_.name);
  if (nameLength > 0) {
    unsigned char data[2 * 256 + 8] = {};
    total += writeHeader(1006, "", static_cast<std::uint32_t>(1 + nameLength));
    data[0] = static_cast<unsigned char>(nameLength);
    std::memcpy(data + 1, alphaChannel_.name, nameLength);
    total += writeBytes(data, even(1 + static_cast<std::int64_t>(nameLength)));

    total += writeHeader(1045, "", static_cast<std::uint32_t>(2 * nameLength + 6));
    std::memset(data, 0, sizeof data);
    // The full count: a name of 255 characters counts 256.
    put32(data, static_cast<std::uint32_t>(nameLength + 1));
    // Each character becomes a two-byte unit with a zero high byte. The 2n + 6 bytes cover the
    // count, the units and a zero terminator.
    for (std::size_t i = 0; i < nameLength; ++i) data[5 + 2 * i] = static_cast<unsigned char>(alphaChannel_.name[i]);
    total += writeBytes(data, 2 * static_cast<std::int64_t>(nameLength) + 6);
  }

  if (writesDisplayInfo()) {
    total += writeHeader(1007, "", 14);
    put16(b, static_cast<std::uint16_t>(alphaChannel_.colorSpace));
    for (int i = 0; i < 4; ++i) put16(b + 2 + 2 * i, static_cast<std::uint16_t>(alphaChannel_.color[i]));
    put16(b + 10, alphaChannel_.opacity);
    const unsigned indicates = alphaChannel_.colorIndicates;
    // Reverses the reader's mapping; values other than 1 and 4 are stored as 1.
    b[12] = indicates == 1 ? 0 : indicates == 4 ? 2 : 1;
    b[13] = 0;
    total += writeBytes(b, 14);
  }

  if (iccProfile_) {
    const std::int64_t length = iccProfile_->count();
    // 13 leaves room for the 12-byte header and a pad byte.
    if (length > INT32_MAX - 13) throw new IgcEx_Overflow(IgcFfPsResWHere);
    total += writeHeader(1039, "", static_cast<std::uint32_t>(length));
    total += writeBytes(iccProfile_->data(), length);
    if (length % 2) {
      b[0] = 0;
      total += writeBytes(b, 1);
    }
  }

  total += endBlock();
  return total;
}

// ---- the file sink

IgcFfBinaryFilePhotoshopResourceWriter::IgcFfBinaryFilePhotoshopResourceWriter(IgcFileRaw* file, std::int64_t offset)
    : file_(file), offset_(offset) {}

IgcFfBinaryFilePhotoshopResourceWriter::~IgcFfBinaryFilePhotoshopResourceWriter() = default;

std::int32_t IgcFfBinaryFilePhotoshopResourceWriter::write(std::int32_t n, const unsigned char* bytes) {
  file_->write(bytes, n, offset_);
  // Moved on after the write, so an exception from it leaves the offset in place.
  offset_ += n;
  return n;
}

// ---- the memory sink

IgcFfMemoryPhotoshopResourceWriter::IgcFfMemoryPhotoshopResourceWriter(IgcSmartPointer<IgcBufBase> buffer)
    : buffer_(std::move(buffer)) {}

IgcFfMemoryPhotoshopResourceWriter::~IgcFfMemoryPhotoshopResourceWriter() = default;

void IgcFfMemoryPhotoshopResourceWriter::setBuffer(IgcSmartPointer<IgcBufBase> buffer) { buffer_ = std::move(buffer); }

std::int32_t IgcFfMemoryPhotoshopResourceWriter::write(std::int32_t n, const unsigned char* bytes) {
  const std::int64_t length = buffer_ ? buffer_->count() : 0;
  // Tested before copying, so a refused write leaves the buffer and written_ unchanged. A null
  // buffer counts as length 0 and accepts only empty writes.
  if (n < 0 || written_ + n > length) throw new IgcFfEx_PhotoshopBufferOverflow(IgcFfPsResWHere);
  if (n > 0) std::memcpy(buffer_->rwData() + written_, bytes, static_cast<std::size_t>(n));
  written_ += n;
  return n;
}

// ---- scaling

IgcPath IgcFfPhotoshopPathNormalize(const IgcPath& path, double width, double height) {
  // Turns image coordinates into fractions of the image: (320, 120) in 640 by 480 becomes (0.5,
  // 0.25). Width and height must not be zero.
  return path.transformed(IgcAffine(1 / width, 0, 0, 1 / height, 0, 0));
}

IgcPath IgcFfPhotoshopPathDenormalize(const IgcPath& path, double width, double height) {
  // Undoes the normalizing when given the same width and height.
  return path.transformed(IgcAffine(width, 0, 0, height, 0, 0));
}
