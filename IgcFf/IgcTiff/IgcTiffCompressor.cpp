/*
 * Holds what the strip and tile codecs share: choosing the codec for a compression value, the
 * buffer of compressed bytes, bit reversal and horizontal differencing. To read, startReadStrip or
 * startReadTile loads one unit, points rawCp_ and rawCc_ at it and calls preDecode. To write,
 * setupWriteBuffer empties the buffer, flushData makes room ahead of the output and takeRawData
 * hands the result over. rawCc_ therefore means bytes left while reading but bytes produced while
 * writing. Row, strip and tile methods that a codec does not override report an error.
 */
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorCCITTFax3.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorDeflate.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorJPEG.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorLZW.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorNeXT.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorPackBits.h"
#include "IgcFf/IgcTiff/IgcTiffCompressorThunderScan.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"

namespace {

// The first 256 entries give each byte with its bits mirrored, the next 256 give it unchanged, so
// a codec can send every byte through one table whichever order is in force. For example, 0x01
// becomes 0x80 and 0x06 becomes 0x60.
constexpr std::array<unsigned char, 512> makeBitTable() {
  std::array<unsigned char, 512> t{};
  for (int k = 0; k < 256; ++k) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (k & (1 << b)) r |= 0x80 >> b;
    t[static_cast<std::size_t>(k)] = static_cast<unsigned char>(r);
    t[static_cast<std::size_t>(256 + k)] = static_cast<unsigned char>(k);
  }
  return t;
}
constexpr std::array<unsigned char, 512> kBitTable = makeBitTable();

// 1 gives 1024, 1024 stays 1024 and 1025 gives 2048.
std::int64_t roundUp1024(std::int64_t n) { return (n + 1023) / 1024 * 1024; }

}  // namespace

namespace {

// The raw buffer of the last compressor of each thread, taken by the next:
// a compressor lives for one strip or tile, so without this every unit would
// map, fault in and free a fresh buffer. Buffers above kKeepBytes are not kept.
constexpr std::size_t kKeepBytes = std::size_t(16) << 20;
thread_local std::vector<unsigned char> tRawBuffer;

}  // namespace

IgcTiffCompressor::IgcTiffCompressor(IgcTiffDir* dir, const char* name, bool ordersBits, int mode) noexcept
    : dir_(dir), file_(dir->file()), name_(name), ordersBits_(ordersBits), mode_(mode) {
  // The buffer still holds bytes of an earlier unit, so only rawCc_ tells how much is valid. A
  // second compressor alive on the same thread finds tRawBuffer empty and allocates its own.
  raw_.swap(tRawBuffer);
}

IgcTiffCompressor::~IgcTiffCompressor() {
  // Keeps the larger of the two buffers; the smaller one ends up in raw_ and is freed with this
  // object.
  if (raw_.size() <= kKeepBytes && raw_.size() > tRawBuffer.size()) raw_.swap(tRawBuffer);
}

void IgcTiffCompressor::notImplemented(const char* what, const char* unit) const {
  IgcTiffError(file_->fileName(), "%s %s %s is not implemented", name_, unit, what);
}

// These defaults have no return statement and rely on notImplemented not coming back.
bool IgcTiffCompressor::decodeRow(unsigned char*, std::int64_t, int) { notImplemented("decoding", "scanline"); }
bool IgcTiffCompressor::encodeRow(const unsigned char*, std::int64_t, int) { notImplemented("encoding", "scanline"); }
bool IgcTiffCompressor::decodeStrip(unsigned char*, std::int64_t, int) { notImplemented("decoding", "strip"); }
bool IgcTiffCompressor::encodeStrip(const unsigned char*, std::int64_t, int) { notImplemented("encoding", "strip"); }
bool IgcTiffCompressor::decodeTile(unsigned char*, std::int64_t, int) { notImplemented("decoding", "tile"); }
bool IgcTiffCompressor::encodeTile(const unsigned char*, std::int64_t, int) { notImplemented("encoding", "tile"); }
bool IgcTiffCompressor::seek(std::uint32_t) {
  IgcTiffError(file_->fileName(), "Compression algorithm does not support random access");
}

// The caller owns the result. Null means that no codec applies, which includes a directory without
// a compression tag.
IgcTiffCompressor* IgcTiffCompressor::createCompressor(IgcTiffDir* dir, bool forEncoding) {
  if (!dir->compression.present()) return nullptr;
  switch (dir->compression.value()) {
    case 2: return new IgcTiffCompressorCCITTRLE(dir);
    case 3: return new IgcTiffCompressorCCITTFax3(dir);
    case 4: return new IgcTiffCompressorCCITTFax4(dir);
    case 5: return new IgcTiffCompressorLZW(dir);
    case 7: return new IgcTiffCompressorJPEG(dir, forEncoding);
    case 8:
    case 32946: return new IgcTiffCompressorDeflate(dir);
    case 32766: return new IgcTiffCompressorNeXT(dir);
    case 32771: return new IgcTiffCompressorCCITTRLEW(dir);
    case 32773: return new IgcTiffCompressorPackBits(dir);
    case 32809: return new IgcTiffCompressorThunderScan(dir);
    default: return nullptr;  // 1, 6 and unknown values
  }
}

// Must accept every value createCompressor knows, as well as 1 and 6, for which that returns null.
// IgcTiff runs this on each directory it reads, so a value missing here keeps the file from
// opening.
void IgcTiffCompressor::checkCompression(int value) {
  switch (value) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
    case 32766: case 32771: case 32773: case 32809: case 32946: return;
    default: throw new IgcTiffEx_Unsupported("Unsupported compression scheme.", IgcTiffHere);
  }
}

// The IgcTiff constructor sets the native order to 1, so a fillOrder of 2 gives true.
bool IgcTiffCompressor::fillOrderReversed() const noexcept { return dir_->fillOrder.value() != file_->nativeFillOrder(); }

void IgcTiffCompressor::startReadStrip(int strip) {
  std::int64_t count = dir_->stripByteCounts.uget(strip);
  if (count <= 0) throw new IgcTiffEx_RangeError("Strip byte count", count, IgcTiffHere);
  // Added in 64 bits, so an offset near 4 GiB cannot wrap round and pass the test.
  if (static_cast<std::int64_t>(dir_->stripOffsets.uget(strip)) + count > file_->streamSize())
    throw new IgcTiffEx_RangeError("Strip byte count", count, IgcTiffHere);
  if (static_cast<std::int64_t>(raw_.size()) < count) {
    // Reset before the buffer is replaced: if the allocation or the read throws, strip_ no longer
    // names a strip.
    strip_ = -1;
    raw_.assign(static_cast<std::size_t>(roundUp1024(count)), 0);
  }
  dir_->readRawStripBytes(strip, raw_.data(), count);
  // A codec that orders bits itself must get the bytes as stored, since reversing twice would undo
  // the work.
  if (fillOrderReversed() && !ordersBits_) reverseBits(raw_.data(), count);
  startStrip(strip);
}

void IgcTiffCompressor::startReadTile(int tile) {
  std::int64_t count = dir_->tileByteCounts.uget(tile);
  if (count <= 0) throw new IgcTiffEx_RangeError("Tile byte count", count, IgcTiffHere);
  if (static_cast<std::int64_t>(dir_->tileOffsets.uget(tile)) + count > file_->streamSize())
    throw new IgcTiffEx_RangeError("Tile byte count", count, IgcTiffHere);
  if (static_cast<std::int64_t>(raw_.size()) < count) {
    tile_ = -1;
    raw_.assign(static_cast<std::size_t>(roundUp1024(count)), 0);
  }
  dir_->readRawTileBytes(tile, raw_.data(), count);
  if (fillOrderReversed() && !ordersBits_) reverseBits(raw_.data(), count);
  startTile(tile);
}

void IgcTiffCompressor::startStrip(int strip) {
  strip_ = strip;
  // The row count starts again after stripsPerImage strips. With 10 strips per image and 16 rows
  // per strip, strip 13 starts at row 48. The max keeps the modulo from dividing by zero.
  std::int64_t row = static_cast<std::int64_t>(strip % std::max(1, dir_->stripsPerImage())) * dir_->rowsPerStripValue();
  row_ = static_cast<std::int32_t>(std::min<std::int64_t>(row, 0x7FFFFFFF));
  rawCp_ = raw_.data();
  rawCc_ = dir_->stripByteCounts.uget(strip);
  if (!preDecode()) throw new IgcEx_System(IgcSysErrno::last(), IgcTiffHere);
}

void IgcTiffCompressor::startTile(int tile) {
  tile_ = tile;
  std::int64_t tw = dir_->tileWidth.uvalue(), tl = dir_->tileLength.uvalue();
  std::int64_t across = tw ? (dir_->imageWidth.uvalue() + tw - 1) / tw : 1;
  std::int64_t down = tl ? (dir_->imageLength.uvalue() + tl - 1) / tl : 1;
  // Tiles run left to right, then down, and the row count starts again after a full grid. A 1000
  // by 1000 image with 256 by 256 tiles is 4 across and 4 down, so tile 9 lies in tile row 2 and
  // starts at row 512.
  std::int64_t row = across && down ? tl * ((tile / across) % down) : 0;
  row_ = static_cast<std::int32_t>(std::min<std::int64_t>(row, 0x7FFFFFFF));
  rawCp_ = raw_.data();
  rawCc_ = dir_->tileByteCounts.uget(tile);
  if (!preDecode()) throw new IgcEx_System(IgcSysErrno::last(), IgcTiffHere);
}

// Copies the bytes, so the caller may drop its own. Unlike startStrip it does not call preDecode.
void IgcTiffCompressor::setRawData(const unsigned char* data, std::int64_t n) {
  raw_.assign(data, data + n);
  rawCp_ = raw_.data();
  rawCc_ = n;
  row_ = 0;
}

void IgcTiffCompressor::setupWriteBuffer() {
  std::int64_t want = dir_->isTiled() ? dir_->tileSize() : dir_->stripSize();
  // Only a starting size, between 8 KiB and 16 MiB; flushData grows the buffer when a unit needs
  // more.
  want = std::clamp<std::int64_t>(want, 8192, std::int64_t(1) << 24);
  if (static_cast<std::int64_t>(raw_.size()) < want) raw_.assign(static_cast<std::size_t>(want), 0);
  rawCc_ = 0;
  rawCp_ = raw_.data();
}

std::vector<unsigned char> IgcTiffCompressor::takeRawData() {
  // Trims the buffer to the bytes produced before giving it away. rawCp_ is null afterwards, so
  // setupWriteBuffer or growRawBuffer must run before more output.
  raw_.resize(static_cast<std::size_t>(rawCc_));
  std::vector<unsigned char> out = std::move(raw_);
  raw_.clear();
  rawCc_ = 0;
  rawCp_ = nullptr;
  return out;
}

// Starts over with an empty buffer of at least n bytes. Whatever was produced is dropped even when
// nothing is reallocated; flushData is the one that keeps it.
void IgcTiffCompressor::growRawBuffer(std::int64_t n) {
  if (static_cast<std::int64_t>(raw_.size()) < n) raw_.assign(static_cast<std::size_t>(roundUp1024(n)), 0);
  rawCc_ = 0;
  rawCp_ = raw_.data();
}

// Makes room for n bytes after the rawCc_ already there and at least doubles the size, so that
// many small calls stay cheap. With 8192 bytes, 8000 used and n = 500, the need of 8500 rounds to
// 9216 and doubling wins with 16384.
void IgcTiffCompressor::flushData(std::int64_t n) {
  std::int64_t need = rawCc_ + n;
  if (static_cast<std::int64_t>(raw_.size()) >= need) return;
  std::size_t size = std::max<std::size_t>(raw_.size() * 2, static_cast<std::size_t>(roundUp1024(need)));
  raw_.resize(size);
  // resize may move the data, so the write pointer is worked out again from rawCc_.
  rawCp_ = raw_.data() + rawCc_;
}

const unsigned char* IgcTiffCompressor::bitOrderTable(bool reverse) noexcept {
  return kBitTable.data() + (reverse ? 0 : 256);
}

void IgcTiffCompressor::reverseBits(unsigned char* data, std::int64_t n) noexcept {
  for (std::int64_t i = 0; i < n; ++i) data[i] = kBitTable[data[i]];
}

std::int64_t IgcTiffCompressor::unitRowSize() const noexcept {
  return dir_->isTiled() ? dir_->tileRowSize() : dir_->scanlineSize();
}

// False means predictor 1, with no differencing to do. True means the sample size, stride and swap
// used by accumulate and difference are set.
bool IgcTiffCompressor::setupPredictor() {
  int p = dir_->predictor.value();
  if (p == 1) return false;
  if (p != 2) IgcTiffError(file_->fileName(), "Predictor value %d not supported", p);
  int b = dir_->bits();
  if (b != 8 && b != 16)
    IgcTiffError(file_->fileName(), "Horizontal differencing Predictor not supported with %d-bit samples", b);
  predBits_ = b;
  // The neighbour to add or subtract is one sample back when planes are separate, but a whole
  // pixel back when interleaved: 3 for RGB.
  predStride_ = dir_->planarSeparate() ? 1 : std::max(1, dir_->samples());
  predSwap_ = b == 16 && file_->swap();
  // accumulate leaves swapped 16-bit samples in host order, and this flag records it.
  hostOrder_ = hostOrder_ || predSwap_;
  return true;
}

// Undoes the differencing in place, each row on its own. Every sample gets the already restored
// one a stride before it added, and sums wrap at the sample size. With stride 3, the row 10 20 30
// 1 2 3 becomes 10 20 30 11 22 33.
void IgcTiffCompressor::accumulate(unsigned char* data, std::int64_t n, std::int64_t rowSize) const noexcept {
  if (rowSize <= 0) return;
  const std::int64_t stride = predStride_;
  for (std::int64_t start = 0; start < n; start += rowSize) {
    std::int64_t len = std::min(rowSize, n - start);
    unsigned char* row = data + start;
    if (predBits_ == 8 && stride == 3) {
      // The running sums stay in registers.
      unsigned char r = row[0], g = len > 1 ? row[1] : 0, b = len > 2 ? row[2] : 0;
      std::int64_t i = 3;
      for (; i + 3 <= len; i += 3) {
        r = static_cast<unsigned char>(r + row[i]);
        g = static_cast<unsigned char>(g + row[i + 1]);
        b = static_cast<unsigned char>(b + row[i + 2]);
        row[i] = r;
        row[i + 1] = g;
        row[i + 2] = b;
      }
      // Takes the bytes after the last whole pixel when the row length is not a multiple of 3.
      for (; i < len; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - 3]);
    } else if (predBits_ == 8 && stride == 1) {
      unsigned char v = row[0];
      for (std::int64_t i = 1; i < len; ++i) row[i] = v = static_cast<unsigned char>(v + row[i]);
    } else if (predBits_ == 8) {
      for (std::int64_t i = stride; i < len; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - stride]);
    } else {
      std::int64_t count = len / 2;
      // The samples must be in host order before the addition, or carries would go into the wrong
      // byte.
      if (predSwap_)
        for (std::int64_t i = 0; i < count; ++i) std::swap(row[2 * i], row[2 * i + 1]);
      for (std::int64_t i = stride; i < count; ++i) {
        std::uint16_t a, b;
        std::memcpy(&a, row + 2 * i, 2);
        std::memcpy(&b, row + 2 * (i - stride), 2);
        a = static_cast<std::uint16_t>(a + b);
        std::memcpy(row + 2 * i, &a, 2);
      }
    }
  }
}

// Works from the end of each row to its front, so the sample subtracted is still the original one.
// With stride 1, 10 13 15 becomes 10 3 2.
void IgcTiffCompressor::difference(unsigned char* data, std::int64_t n, std::int64_t rowSize) const noexcept {
  if (rowSize <= 0) return;
  const std::int64_t stride = predStride_;
  for (std::int64_t start = 0; start < n; start += rowSize) {
    std::int64_t len = std::min(rowSize, n - start);
    unsigned char* row = data + start;
    if (predBits_ == 8) {
      for (std::int64_t i = len - 1; i >= stride; --i) row[i] = static_cast<unsigned char>(row[i] - row[i - stride]);
    } else {
      for (std::int64_t i = len / 2 - 1; i >= stride; --i) {
        std::uint16_t a, b;
        std::memcpy(&a, row + 2 * i, 2);
        std::memcpy(&b, row + 2 * (i - stride), 2);
        a = static_cast<std::uint16_t>(a - b);
        std::memcpy(row + 2 * i, &a, 2);
      }
    }
  }
}

// out and data must not overlap. 8-bit samples are differenced while being copied and can go
// forwards, because the source is not altered; other sizes are copied first and then differenced
// in place.
void IgcTiffCompressor::differenceInto(unsigned char* out, const unsigned char* data, std::int64_t n,
                                       std::int64_t rowSize) const noexcept {
  if (rowSize <= 0 || predBits_ != 8) {
    std::memcpy(out, data, static_cast<std::size_t>(n));
    difference(out, n, rowSize);
    return;
  }
  const std::int64_t stride = predStride_;
  for (std::int64_t start = 0; start < n; start += rowSize) {
    std::int64_t len = std::min(rowSize, n - start);
    const unsigned char* src = data + start;
    unsigned char* dst = out + start;
    std::int64_t i = 0;
    for (; i < std::min(stride, len); ++i) dst[i] = src[i];
    for (; i < len; ++i) dst[i] = static_cast<unsigned char>(src[i] - src[i - stride]);
  }
}

// The caller's data stays untouched. Up to 16 MiB the result lies in a scratch buffer shared by
// the whole thread, so it holds only until the next call there, even one on another compressor.
const unsigned char* IgcTiffCompressor::differenced(const unsigned char* data, std::int64_t n, std::int64_t rowSize) {
  thread_local std::vector<unsigned char> scratch;
  std::vector<unsigned char>& copy = n <= (std::int64_t(16) << 20) ? scratch : differencedBig_;
  if (copy.size() < static_cast<std::size_t>(n)) copy.resize(static_cast<std::size_t>(n));
  differenceInto(copy.data(), data, n, rowSize);
  return copy.data();
}
