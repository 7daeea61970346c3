/*
 * Writes a GIF file from strips of pixels handed over from top to bottom. The constructor queues
 * the header, colour table and image descriptor; writeRows turns each strip into palette indices
 * with toIndices and feeds them to the LZW coder in compress. emit packs the codes into data
 * blocks, and put gathers bytes in out_ until flushOut writes them. The coder's state lives on
 * between strips, so writeTrailer must be called last to send the pending code and the end marks.
 */
#include "IgcFf/IgcFfGifCompressor.h"

#include <algorithm>
#include <cstring>

#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfException.h"
#include "IgcFf/IgcFfPixelFixups.h"
#include "Irs/IrsBufAccess.h"

namespace {

// Must be 2^13: the first slot is (b << 5) ^ prefix, which stays below 8192 for an 8-bit b and a
// 12-bit prefix. At most 3838 strings are stored between clears, so the table stays under half
// full.
constexpr int kHashSize = 8192;
// Bytes gathered before one write to the file.
constexpr std::size_t kOutChunk = std::size_t{1} << 16;

// GIF stores 16-bit numbers with the low byte first, whatever the machine's own order.
void put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The 216 colours of the 6 x 6 x 6 cube (entry b x 36 + g x 6 + r), then 40
// black entries.
IrsRas cubeMap() {
  IrsRas map = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 256, 1)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(map);
  // Entry 100 has r = 4, g = 4 and b = 2, which gives the bytes 204, 204, 102.
  for (int i = 0; i < 256; ++i) {
    unsigned char* p = acc.ptr() + i * acc.pixelInc();
    if (i < 216) {
      p[0] = static_cast<unsigned char>((i % 6) * 51);
      p[1] = static_cast<unsigned char>((i / 6 % 6) * 51);
      p[2] = static_cast<unsigned char>((i / 36) * 51);
    } else {
      p[0] = p[1] = p[2] = 0;
    }
  }
  acc.end();
  return map;
}

}  // namespace

IgcFfGifCompressor::IgcFfGifCompressor(IgcFileRaw* file, const IgcBag* options) {
  IrsPixelType type = IgcFfImageProps::pixelType(options);
  IrsRas map = IgcFfImageProps::colorMap(options);
  const IgcXY size = IgcFfImageProps::dim(options);
  interlace_ = IgcFfImageProps::doInterlace(options);
  setDoInterlace(interlace_);
  ditherType_ = IgcFfImageProps::ditherType(options);
  if (ditherType_ != -1) setDitherType(ditherType_);
  transIndex_ = IgcFfImageProps::transIndex(options);
  paletteIsCreated_ = IgcBagValueOr<bool>(options, IgcKey_PaletteIsCreated::id(), false);
  setTransIndex(transIndex_);
  bag()->put(new IgcBagItem_bool(IgcKey_PaletteIsCreated::id(), paletteIsCreated_));
  // The result is ignored, as only RGB is ever fed to the coder.
  mapSavePixelType(type);

  // The file holds sizes in 16 bits and a table of at most 256 entries.
  if (size.x < 0 || size.y < 0 || size.x > 65535 || size.y > 65535)
    throw new IgcFfEx_GifUnsupported("Invalid dimensions", IgcFfHere);
  std::int64_t entries = 0;
  if (!map.isEmpty()) {
    const IgcRect r = map.rect();
    // Computed in 64 bits so that a huge map cannot wrap round to a small count and pass the
    // limit.
    entries = std::int64_t{r.x1 - r.x0} * (r.y1 - r.y0);
    if (entries > 256 || r.x1 < r.x0 || r.y1 < r.y0) throw new IgcFfEx_GifUnsupported("Too many entries", IgcFfHere);
  }
  if (entries == 0) {
    map = cubeMap();
    entries = 256;
  } else {
    // One row of contiguous "RGB" entries, as the index raster wants it.
    IrsRas rgb = map.withPixelType(Irs::RGB);
    IrsRas row = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, static_cast<int>(entries), 1)));
    IrsBufReadAccess<unsigned char> src;
    src.openWhole(rgb);
    IrsBufWriteAccess<unsigned char> dst;
    dst.openWhole(row);
    const int w = rgb.rect().x1 - rgb.rect().x0;
    for (int i = 0; i < entries; ++i)
      std::memcpy(dst.ptr() + i * dst.pixelInc(), src.ptr() + (i / w) * src.rowInc() + (i % w) * src.pixelInc(), 3);
    dst.end();
    src.end();
    map = row;
  }
  colorMap_ = map;
  width_ = size.x;
  height_ = size.y;
  setFile(file);
  setPixelType(Irs::RGB);

  // The table length must be a power of two. Five entries give t = 8 and field = 2, and the three
  // unused entries stay zero.
  int t = 2, field = 0;
  while (t < entries) {
    t *= 2;
    ++field;
  }
  std::vector<std::uint8_t> head(13 + 3 * static_cast<std::size_t>(t), 0);
  std::memcpy(head.data(), "GIF87a", 6);
  put16(&head[6], static_cast<unsigned>(width_));
  put16(&head[8], static_cast<unsigned>(height_));
  // The low three bits give the table length as 2^(field + 1).
  head[10] = static_cast<std::uint8_t>(0xF0 | field);
  {
    IrsBufReadAccess<unsigned char> acc;
    acc.openWhole(colorMap_);
    for (int i = 0; i < entries; ++i) std::memcpy(&head[13 + 3 * static_cast<std::size_t>(i)], acc.ptr() + i * acc.pixelInc(), 3);
    acc.end();
  }
  put(head.data(), static_cast<std::int64_t>(head.size()));
  if (transIndex_ >= 0) {
    const std::uint8_t gce[8] = {0x21, 0xF9, 4, 1, 0, 0, static_cast<std::uint8_t>(transIndex_), 0};
    put(gce, 8);
  }
  std::uint8_t desc[11] = {','};
  put16(&desc[5], static_cast<unsigned>(width_));
  put16(&desc[7], static_cast<unsigned>(height_));
  desc[9] = interlace_ ? 0x40 : 0;
  // It fits the coder's start state: with 8-bit symbols the clear code is 256 and the first codes
  // are 9 bits wide.
  desc[10] = 8;  // the minimum code size, whatever the table's size
  // At most 781 + 8 + 11 = 800 bytes are queued by now, far below kOutChunk, so construction
  // itself writes nothing to the file.
  put(desc, 11);

  setDim(width_, height_);
  setFileDepth(8);
  setFileFormat(kGif);
  hashPrefix_.assign(kHashSize, 0);
  hashCode_.assign(kHashSize, 0);
  hashSuffix_.assign(kHashSize, 0);
  setColorMap(colorMap_);
  finish();
}

IgcFfGifCompressor::~IgcFfGifCompressor() = default;

void IgcFfGifCompressor::put(const void* data, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out_.insert(out_.end(), p, p + count);
  if (out_.size() >= kOutChunk) flushOut();
}

void IgcFfGifCompressor::flushOut() {
  if (out_.empty()) return;
  // filePos_ moves and out_ empties only after the write returns, so an exception leaves both as
  // they were.
  rawFile()->write(out_.data(), static_cast<int>(out_.size()), filePos_);
  filePos_ += static_cast<std::int64_t>(out_.size());
  out_.clear();
}

// Converts a strip to one palette index per byte, with rows packed without padding, because the
// coder treats the image as one continuous run.
void IgcFfGifCompressor::toIndices(const IrsRasConst& strip, std::vector<std::uint8_t>& out) {
  const IgcRect r = strip.rect();
  IrsRas index = IrsCreateRasIndexed(IrsRasSpec(Irs::Index, r), colorMap_);
  index.convert(strip, ditherType_ == 2 ? 2 : 1);
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(index);
  for (int y = 0; y < h; ++y) {
    const unsigned char* p = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
    std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w; ++x) o[x] = p[x * acc.pixelInc()];
  }
  acc.end();
  if (transIndex_ >= 0 && !paletteIsCreated_) IgcFfClearToTransIndex(strip, out.data(), 1, w, transIndex_);
}

// Strips must span the full width and follow each other without gaps. An interlaced image must
// come as one strip, since its first stored rows come from all over the picture.
void IgcFfGifCompressor::writeRows(const IrsRasConst& strip) {
  const IgcRect r = strip.rect();
  // The coder takes whole rows in order: any other strip would code pixels
  // the file does not have.
  if (r.x0 != 0 || r.x1 != width_ || r.y0 != rowsWritten_ || r.y1 > height_ || r.y1 < r.y0 ||
      (interlace_ && (r.y0 != 0 || r.y1 != height_)))
    IgcThrowLogicError(IgcFfHere, "GIF strip out of order");
  std::vector<std::uint8_t> indices;
  if (interlace_) {
    // Stored order: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
    const IrsRasConst rgb = strip.withPixelType(Irs::RGB);
    std::vector<std::uint8_t> display;
    toIndices(rgb, display);
    indices.resize(display.size());
    // e, f and g are the stored positions where the second, third and fourth passes begin. A
    // height of 10 gives 2, 3 and 5, so the rows are stored as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    const int e = (height_ + 7) / 8, f = e + (height_ + 3) / 8, g = f + (height_ + 1) / 4;
    for (int i = 0; i < height_; ++i) {
      const int src = i < e ? 8 * i : i < f ? 8 * (i - e) + 4 : i < g ? 4 * (i - f) + 2 : 2 * (i - g) + 1;
      std::memcpy(indices.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(width_),
                  display.data() + static_cast<std::size_t>(src) * static_cast<std::size_t>(width_),
                  static_cast<std::size_t>(width_));
    }
  } else {
    toIndices(strip, indices);
  }
  compress(indices.data(), static_cast<std::int64_t>(indices.size()));
  rowsWritten_ = r.y1;
}

// Empties the dictionary. Only hashCode_ is cleared: 0 there marks a free slot, which works
// because stored codes start at 258.
void IgcFfGifCompressor::startEncoder() {
  codeSize_ = 9;
  clearCode_ = 256;
  endCode_ = 257;
  nextCode_ = 258;
  codeLimit_ = 512;
  std::fill(hashCode_.begin(), hashCode_.end(), 0);
}

void IgcFfGifCompressor::emit(int code) {
  // Sends a full block before adding more bits. At most 2031 bits pass this test and a code adds
  // up to 12, so a block never exceeds 255 bytes, the limit of its length byte.
  if (bitCount_ / 8 >= 254) {
    const int whole = bitCount_ / 8;
    const std::uint8_t n = static_cast<std::uint8_t>(whole);
    put(&n, 1);
    put(bytes_, whole);
    // Bits of the last, incomplete byte move to the front; the rest must be zero because codes are
    // added with OR.
    bytes_[0] = bytes_[whole];
    std::memset(bytes_ + 1, 0, sizeof bytes_ - 1);
    bitCount_ %= 8;
  }
  // Codes are packed from the lowest bit up. A 12-bit code shifted by up to 7 covers 19 bits,
  // hence three bytes.
  const unsigned v = static_cast<unsigned>(code) << (bitCount_ % 8);
  std::uint8_t* p = bytes_ + bitCount_ / 8;
  p[0] |= static_cast<std::uint8_t>(v);
  p[1] |= static_cast<std::uint8_t>(v >> 8);
  p[2] |= static_cast<std::uint8_t>(v >> 16);
  bitCount_ += codeSize_;
}

void IgcFfGifCompressor::compress(const std::uint8_t* data, std::int64_t count) {
  std::int64_t i = 0;
  // The first pixels start the stream with a clear code. Later strips continue with the old
  // prefix_, so strings may run across strip borders.
  if (count > 0 && fresh_) {
    fresh_ = false;
    bitCount_ = 0;
    std::memset(bytes_, 0, sizeof bytes_);
    startEncoder();
    emit(clearCode_);
    prefix_ = data[i++];
  }
  std::uint16_t* codes = hashCode_.data();
  std::uint16_t* prefixes = hashPrefix_.data();
  std::uint8_t* suffixes = hashSuffix_.data();
  for (; i < count; ++i) {
    const int b = data[i];
    int slot = (b << 5) ^ prefix_;
    int found = -1, free = -1;
    // The odd steps visit only part of the slots: the probe count is bounded,
    // and a search that meets no free slot in it ends without a match and
    // stores nothing.
    for (int step = 1, probes = 0; probes < kHashSize; step += 2, ++probes) {
      if (codes[slot] == 0) {
        free = slot;
        break;
      }
      // A match needs both the code of the string so far and the next index; the slot alone may be
      // shared by different strings.
      if (prefixes[slot] == static_cast<std::uint16_t>(prefix_) && suffixes[slot] == b) {
        found = codes[slot];
        break;
      }
      slot += step;
      while (slot >= kHashSize) slot -= kHashSize;
    }
    if (found >= 0) {
      // The string grows without output; its code is sent once no longer match exists.
      prefix_ = static_cast<std::int16_t>(found);
      continue;
    }
    emit(prefix_);
    const int before = nextCode_;
    if (nextCode_ <= 4095) {
      // The reader adds an entry for every code: the number is used even
      // when the string has no slot to be found by.
      if (free >= 0) {
        prefixes[free] = static_cast<std::uint16_t>(prefix_);
        suffixes[free] = static_cast<std::uint8_t>(b);
        codes[free] = static_cast<std::uint16_t>(nextCode_);
      }
      ++nextCode_;
    }
    // The test uses the number just assigned. After entry 512 is added the next code may need 10
    // bits, so the width grows here. At 4096 no wider code exists: a clear code goes out, still 12
    // bits wide, and the dictionary starts anew.
    if (before == codeLimit_) {
      if (codeSize_ < 12) {
        ++codeSize_;
        codeLimit_ *= 2;
      } else {
        emit(clearCode_);
        startEncoder();
      }
    }
    prefix_ = static_cast<std::int16_t>(b);
  }
}

void IgcFfGifCompressor::writeTrailer() {
  if (!fresh_) {
    // compress always holds back its last string, which would be lost without this.
    emit(prefix_);
    emit(endCode_);
    // Up to 256 bytes can be pending after these two codes, one more than a block holds, so the
    // loop may write a second block.
    int left = (bitCount_ + 7) / 8;
    const std::uint8_t* p = bytes_;
    while (left > 0) {
      const int n = std::min(left, 255);
      const std::uint8_t c = static_cast<std::uint8_t>(n);
      put(&c, 1);
      put(p, n);
      p += n;
      left -= n;
    }
    bitCount_ = 0;
  }
  // The zero-length block ends the image data and the semicolon ends the file. Both are written
  // even if no pixels ever came.
  const std::uint8_t end[2] = {0, ';'};
  put(end, 2);
  flushOut();
}
