/*
 * Extracts resolution, paths, colour profile, IPTC record, thumbnail position and alpha channel
 * data from a sequence of 8BIM blocks. The first query that calls parse() walks the blocks once
 * and stores the results in members, from which later queries answer. Byte access goes through
 * readByte(), read() and skip(), which keep position_ in step and draw chunks from a file or
 * memory source. Paths are gathered during the walk and sorted into clip and embedded ones after
 * it.
 */
#include "IgcFf/IgcFfPhotoshopResourceReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Igc/IgcLogEvent.h"
#include "IgcFf/IgcFfException.h"
#include "IgcIo/IgcIoException.h"

#define IgcFfPsResHere IgcNewWhere("IgcFfPhotoshopResourceReader", __LINE__)

namespace {

constexpr double kFixed24 = 16777216.0;

void logText(const char* text) noexcept {
  if (IgcLogWants(1)) IgcLogString_::post(text, IgcFfPsResHere, 1);
}

std::int32_t signed32(std::uint32_t v) noexcept { return static_cast<std::int32_t>(v); }

}  // namespace

IgcFfPhotoshopResourceReader::IgcFfPhotoshopResourceReader() = default;
IgcFfPhotoshopResourceReader::~IgcFfPhotoshopResourceReader() = default;

// ---- byte access

unsigned IgcFfPhotoshopResourceReader::readByte() {
  while (chunkLeft_ <= 0) {
    nextChunk(chunkLeft_, chunk_);
    // A source that hands out nothing has no more data.
    if (chunkLeft_ <= 0) throw new IgcFfEx_PhotoshopUnexpectedEndOfBuffer(IgcFfPsResHere);
  }
  ++position_;
  --chunkLeft_;
  return *chunk_++;
}

void IgcFfPhotoshopResourceReader::read(unsigned char* out, std::int64_t n) {
  while (n > 0) {
    // readByte() fetches the next chunk and yields its first byte, and the rest is then copied in
    // bulk. Ten bytes with four left go as 4, 1 and 5 if the next chunk is long enough.
    if (chunkLeft_ <= 0) {
      *out++ = static_cast<unsigned char>(readByte());
      --n;
      continue;
    }
    std::int64_t k = std::min(n, chunkLeft_);
    std::memcpy(out, chunk_, static_cast<std::size_t>(k));
    out += k;
    chunk_ += k;
    chunkLeft_ -= k;
    position_ += k;
    n -= k;
  }
}

unsigned IgcFfPhotoshopResourceReader::read16() {
  // Big-endian. The high byte is read in its own statement so that the order of the two reads is
  // fixed.
  unsigned hi = readByte();
  return hi << 8 | readByte();
}

std::uint32_t IgcFfPhotoshopResourceReader::read32() {
  std::uint32_t hi = read16();
  return hi << 16 | read16();
}

void IgcFfPhotoshopResourceReader::skip(std::int64_t n) {
  if (n <= 0) return;
  // position_ moves by the full distance at once; what the current chunk cannot cover is left to
  // the source through consume().
  position_ += n;
  if (chunkLeft_ >= n) {
    chunk_ += n;
    chunkLeft_ -= n;
    return;
  }
  n -= chunkLeft_;
  chunk_ += chunkLeft_;
  chunkLeft_ = 0;
  consume(n);
}

// ---- the parse

void IgcFfPhotoshopResourceReader::parse() {
  // Double-checked locking: the acquire load pairs with the release store, so a thread that sees
  // the flag also sees the results. The second test keeps a thread that waited for the lock from
  // parsing again.
  if (parsed_.load(std::memory_order_acquire)) return;
  IgcMutexLock hold(lock_);
  if (parsed_.load(std::memory_order_relaxed)) return;
  parseLocked();
  parsed_.store(true, std::memory_order_release);
}

namespace {

// The paths read, in file order, until they are sorted into clip and embedded.
struct ParsedPaths {
  std::vector<IgcPath> paths;
  bool haveClipName = false;
  char clipName[256] = {};
};

}  // namespace

// Walks the blocks from the start. An IgcException ends the walk quietly and keeps what was read
// so far; parse() then sets its flag all the same, so a damaged sequence is not tried again.
void IgcFfPhotoshopResourceReader::parseLocked() {
  ParsedPaths found;
  position_ = 0;
  chunkLeft_ = 0;
  chunk_ = nullptr;
  try {
    restart();
    nextChunk(chunkLeft_, chunk_);
    const std::int64_t length = totalLength();
    while (position_ < length) {
      unsigned char signature[4];
      read(signature, 4);
      if (std::memcmp(signature, "8BIM", 4) != 0) break;
      const unsigned id = read16();
      char name[256];
      const unsigned nameLength = readByte();
      read(reinterpret_cast<unsigned char*>(name), nameLength);
      name[nameLength] = 0;
      // The length byte and name together fill an even number of bytes: an empty name has one pad
      // byte, a name of three characters none.
      if (nameLength % 2 == 0) readByte();
      const std::uint32_t size = read32();
      // Widened to 64 bits first, so that padding the largest size does not wrap. A size of 7
      // takes 8 bytes.
      const std::int64_t padded = static_cast<std::int64_t>(size) + (size & 1);
      const std::int64_t dataStart = position_;
      // Each handler reads at most `padded` bytes; the rest is skipped after it.
      auto fits = [&](std::int64_t n) { return position_ + n <= dataStart + padded; };

      if (id == 1005) {
        if (fits(16)) {
          unsigned char b[16];
          read(b, 16);
          // Big-endian 16.16 fixed point: 00 48 80 00 gives 72.5. The vertical value starts at
          // byte 8.
          resolution_[0] = b[0] * 256.0 + b[1] + b[2] / 256.0 + b[3] / 65536.0;
          resolution_[1] = b[8] * 256.0 + b[9] + b[10] / 256.0 + b[11] / 65536.0;
        }
      } else if (id == 1006) {
        if (fits(1)) {
          const unsigned n = readByte();
          if (fits(n)) {
            read(reinterpret_cast<unsigned char*>(alphaChannel_.name), n);
            alphaChannel_.name[n] = 0;
          }
        }
      } else if (id == 1007) {
        if (fits(14)) {
          alphaChannel_.colorSpace = static_cast<std::int16_t>(read16());
          for (std::int16_t& c : alphaChannel_.color) c = static_cast<std::int16_t>(read16());
          alphaChannel_.opacity = static_cast<std::uint16_t>(read16());
          const unsigned kind = readByte();
          // Stored kinds 0, 1 and 2 become 1, 2 and 4, which the resource writer turns back; other
          // kinds become 0.
          alphaChannel_.colorIndicates = kind == 0 ? 1 : kind == 1 ? 2 : kind == 2 ? 4 : 0;
          readByte();
        }
      } else if (id == 1028 || id == 1039) {
        // Allocate only what the sequence can hold.
        if (padded > length - dataStart || padded > INT32_MAX) break;
        if (padded > 0) {
          IgcSmartPointer<IgcBufBase> buf = IgcBufBase::create(static_cast<int>(padded), 8);
          read(buf->rwData(), padded);
          (id == 1028 ? iptcRecord_ : iccProfile_) = buf;
        }
      } else if (id == 1033 || id == 1036) {
        if (fits(30)) {
          unsigned char h[30];
          read(h, 30);
          static const unsigned char format[4] = {0, 0, 0, 1};
          if (std::memcmp(h, format, 4) == 0 && h[24] == 0 && h[25] == 24 && h[26] == 0 && h[27] == 1 &&
              h[28] == 0xFF && h[29] == 0xD8) {
            // The 28-byte header and the first two JPEG bytes have been read, so stepping back 2
            // gives the start of the JPEG data, counted from the start of the sequence.
            thumbnailOffset_ = static_cast<std::int32_t>(position_ - 2);
            thumbnailNewFormat_ = id == 1036;
          } else {
            logText("Unrecognized thumbnail");
          }
        }
      } else if (id == 1045) {
        if (fits(4)) {
          const std::uint32_t count = read32();
          unsigned stored = 0;
          // Ends at the stated count, a zero unit or the end of the block, whichever comes first.
          // Units beyond the room in name are read but dropped.
          for (std::uint32_t i = 0; i < count && fits(2); ++i) {
            const unsigned hi = readByte();
            const unsigned lo = readByte();
            if (hi == 0 && lo == 0) break;
            if (stored < sizeof alphaChannel_.name - 1) alphaChannel_.name[stored++] = static_cast<char>(hi | lo);
          }
          alphaChannel_.name[stored] = 0;
        }
      } else if (id >= 2000 && id <= 2998) {
        // Path records are 26 bytes long. A remainder ends the whole walk, since break leaves the
        // while loop.
        if (padded % 26 != 0) {
          logText("Bad Photoshop path");
          break;
        }
        found.paths.push_back(readPathRecords(padded / 26, name));
      } else if (id == 2999) {
        if (fits(1)) {
          const unsigned n = readByte();
          if (fits(n)) {
            read(reinterpret_cast<unsigned char*>(found.clipName), n);
            found.clipName[n] = 0;
            found.haveClipName = true;
            if (fits(6)) {
              readByte();
              const unsigned whole = readByte();
              const unsigned percent = readByte() * 100 / 255;
              // Rounds the fraction to tenths: a byte of 64 gives 25 percent, then 3 tenths.
              const unsigned tenths = percent / 10 + (percent % 10 >= 5 ? 1 : 0);
              clipPathFlatness_ = whole + tenths / 10.0;
            }
          }
        }
      }
      // Moves to the next block however much of this one the handler consumed.
      skip(dataStart + padded - position_);
    }
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }

  // The clip path's name may come after the paths, so sorting waits until the walk is over.
  // pathCount_ also counts paths that find no free slot in embeddedPaths_.
  int embedded = 0;
  for (const IgcPath& path : found.paths) {
    ++pathCount_;
    if (found.haveClipName && std::strcmp(path.name(), found.clipName) == 0)
      clipPath_ = path;
    else if (embedded < embeddedPathCount)
      embeddedPaths_[embedded++] = path;
  }
}

// Builds contours from records of a 2-byte selector and 24 bytes of data. Each branch must consume
// all 24, or the records after it would be read out of step. Selectors 0 and 3 start a subpath and
// tell how many knots belong to it.
IgcPath IgcFfPhotoshopResourceReader::readPathRecords(std::int64_t count, const char* name) {
  IgcPath path;
  path.setFillType(1);
  path.setName(name);
  unsigned knotCount = 0;
  unsigned knotIndex = 0;
  bool closed = false;
  IgcFXY firstPreceding, firstAnchor, leaving;
  for (std::int64_t r = 0; r < count; ++r) {
    readByte();
    const unsigned selector = readByte();
    if (selector > 7) {
      logText("Unknown Photoshop Path selector");
      skip(24);
    } else if (selector == 0 || selector == 3) {
      knotCount = read16();
      knotIndex = 0;
      closed = selector == 0;
      skip(22);
    } else if (selector == 6 || selector == 7) {
      skip(24);
    } else {
      double v[6];
      // Signed values with 24 fraction bits: 00800000 gives 0.5 and FF000000 gives -1. They are
      // stored y before x, hence the swapped pairs below.
      for (double& x : v) x = signed32(read32()) / kFixed24;
      // A knot outside a subpath's count belongs to no contour.
      if (knotIndex >= knotCount) continue;
      const IgcFXY preceding(v[1], v[0]), anchor(v[3], v[2]), next(v[5], v[4]);
      if (knotIndex == 0) {
        path.moveTo(anchor);
        firstPreceding = preceding;
        firstAnchor = anchor;
      } else {
        path.curveTo(leaving, preceding, anchor);
      }
      // The next record's curve starts with this control point, so it is carried over.
      leaving = next;
      if (++knotIndex == knotCount) {
        path.curveTo(leaving, firstPreceding, firstAnchor);
        if (closed) path.closeContour();
      }
    }
  }
  return path;
}

// ---- queries

IgcPath IgcFfPhotoshopResourceReader::clipPath() {
  parse();
  return clipPath_;
}

IgcSmartPointer<IgcBufBase> IgcFfPhotoshopResourceReader::iptcRecord() {
  parse();
  return iptcRecord_;
}

std::int32_t IgcFfPhotoshopResourceReader::thumbnailOffset() {
  parse();
  return thumbnailOffset_;
}

void IgcFfPhotoshopResourceReader::resolution(double& horizontal, double& vertical) {
  parse();
  horizontal = resolution_[0];
  vertical = resolution_[1];
}

alphaChannelParams IgcFfPhotoshopResourceReader::alphaChannel() {
  parse();
  return alphaChannel_;
}

void IgcFfPhotoshopResourceReader::embeddedPaths(IgcPath out[embeddedPathCount]) const {
  // Does not parse but copies what the members hold, so a query that parses has to come first.
  for (int i = 0; i < embeddedPathCount; ++i) out[i] = embeddedPaths_[i];
}

// ---- the file source

IgcFfBinaryFilePhotoshopResourceReader::IgcFfBinaryFilePhotoshopResourceReader(IgcFileRaw* file, std::int64_t length,
                                                                               std::int64_t start)
    : file_(file),
      start_(start),
      length_(std::max<std::int64_t>(length, 0)),
      offset_(start),
      buffer_(IgcBufBase::create(bufferSize, 8)) {}

IgcFfBinaryFilePhotoshopResourceReader::~IgcFfBinaryFilePhotoshopResourceReader() = default;

void IgcFfBinaryFilePhotoshopResourceReader::nextChunk(std::int64_t& count, const unsigned char*& bytes) {
  // Bytes past the end of the file are not there, whatever the region says.
  const std::int64_t left = std::min(start_ + length_, file_->size()) - offset_;
  if (left < 1) throw new IgcIoEx_Unexpected_EndOfFile(file_->path().text(), IgcFfPsResHere);
  const int n = static_cast<int>(std::min<std::int64_t>(bufferSize, left));
  // The buffer is reused, so a chunk's bytes are valid only until the next call.
  file_->read(buffer_->rwData(), n, offset_);
  offset_ += n;
  count = n;
  bytes = buffer_->data();
}

// ---- the memory source

IgcFfMemoryPhotoshopResourceReader::IgcFfMemoryPhotoshopResourceReader(IgcSmartPointer<IgcBufBase> buffer)
    : buffer_(std::move(buffer)) {}

IgcFfMemoryPhotoshopResourceReader::~IgcFfMemoryPhotoshopResourceReader() = default;

std::int64_t IgcFfMemoryPhotoshopResourceReader::totalLength() { return buffer_ ? buffer_->count() : 0; }

void IgcFfMemoryPhotoshopResourceReader::nextChunk(std::int64_t& count, const unsigned char*& bytes) {
  const std::int64_t length = totalLength();
  // The whole buffer is one chunk, so a second request means that the blocks claim more than there
  // is. An empty or null buffer ends here too, and parseLocked() catches the exception.
  if (handedOut_ != 0 || length == 0) throw new IgcFfEx_PhotoshopUnexpectedEndOfBuffer(IgcFfPsResHere);
  handedOut_ = length;
  count = length;
  bytes = buffer_->data();
}
