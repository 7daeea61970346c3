#include "IgcFf/IgcTiff/IgcTiffCompressorLZW.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"

namespace {

constexpr int kClear = 256;
constexpr int kEoi = 257;
constexpr int kFirst = 258;
constexpr int kMaxBits = 12;
constexpr int kCodeMax = (1 << kMaxBits) - 1;  // 4095
constexpr std::int64_t kCheckGap = 10000;

static_assert(std::endian::native == std::endian::little, "the entries' string words are little-endian");

// Appends a code of width bits, most significant bit first, to the bit
// buffer, moving whole bytes out to op and counting the bits written.
inline void putBits(std::uint64_t& buf, int& count, std::int64_t& written, unsigned char*& op, unsigned code,
                    int width) noexcept {
  buf = (buf << width) | code;
  count += width;
  written += width;
  while (count >= 8) {
    count -= 8;
    *op++ = static_cast<unsigned char>(buf >> count);
  }
}

}  // namespace

IgcTiffCompressorLZW::~IgcTiffCompressorLZW() = default;

bool IgcTiffCompressorLZW::preDecode() {
  if (!table_) {
    table_.reset(new (std::nothrow) Code[kTableSize]);
    last_.reset(new (std::nothrow) unsigned char[kTableSize]);
    if (!table_ || !last_) IgcTiffError(" LZWPreDecode", "No space for LZW code table");
    for (int i = 0; i < 256; ++i) {
      table_[i] = Code{static_cast<std::uint64_t>(i), 0, 1, 0};
      last_[i] = static_cast<unsigned char>(i);
    }
    table_[kClear] = Code{0, 0, 0, 0};
    table_[kEoi] = Code{0, 0, 0, 0};
    last_[kClear] = last_[kEoi] = 0;
  }
  predictor_ = setupPredictor();
  oldStyle_ = rawCc_ >= 2 && rawCp_[0] == 0 && (rawCp_[1] & 1);
  if (oldStyle_) IgcTiffWarn(file_->fileName(), "Old-style LZW codes, convert file");
  freeCode_ = kFirst;
  width_ = 9;
  bitBuf_ = 0;
  bitCount_ = 0;
  prevCode_ = -1;
  pendingCode_ = -1;
  return true;
}

void IgcTiffCompressorLZW::writeString(int code, int from, int to, unsigned char* out) const noexcept {
  // Walk back from the last byte, skipping those at or past to.
  int len = table_[code].length;
  int c = code;
  for (int i = len - 1; i >= to; --i) c = table_[c].prefix;
  for (int i = to - 1; i >= from; --i) {
    out[i - from] = last_[c];
    c = table_[c].prefix;
  }
}

template <bool Compat>
bool IgcTiffCompressorLZW::decodeCodes(unsigned char* out, std::int64_t size) {
  unsigned char* const end = out + size;
  // A string cut at the end of the last call.
  if (pendingCode_ >= 0) {
    int len = table_[pendingCode_].length;
    int k = static_cast<int>(std::min<std::int64_t>(len - pendingDone_, end - out));
    writeString(pendingCode_, pendingDone_, pendingDone_ + k, out);
    out += k;
    pendingDone_ += k;
    if (pendingDone_ == len) pendingCode_ = -1;
  }
  // Each code is read from the eight bytes at its first bit, so that codes
  // wait on nothing but the count of bits taken before them.
  unsigned char* const base = out;  // entries' places are offsets from here (units stay below 4 GB)
  const std::int64_t room = end - out;
  std::int64_t pos = 0;  // out - base
  const unsigned char* const in = rawCp_;
  const std::int64_t inBytes = rawCc_;
  const std::int64_t inBits = inBytes * 8;
  const std::int64_t wordBits = (inBytes - 7) * 8;  // below it eight bytes follow the code's first byte
  std::int64_t bitPos = bitCount_;  // the bits of in[0] taken already
  int width = width_;
  int freeCode = freeCode_;
  // The next code is one bit wider from the entry before the last code of
  // the width on (the old-style order: from the first code past it).
  auto widenAt = [](int w) { return w < kMaxBits ? (1 << w) - (Compat ? 0 : 1) : -1; };
  int widen = widenAt(width);
  int prev = prevCode_;
  Code* const table = table_.get();
  unsigned char* const last = last_.get();
  // Entries from fresh up were made in this call, from strings in its output.
  // The first one made after a string of an earlier call has no place.
  int fresh = prev >= 0 ? freeCode + 1 : freeCode;
  std::uint64_t prevBytes = prev >= 0 ? table[prev].bytes : 0;
  int prevLen = prev >= 0 ? table[prev].length : 0;
  bool sawEoi = false;
  while (pos < room) {
    // Next code.
    std::uint64_t v;
    if (bitPos < wordBits) [[likely]] {
      std::memcpy(&v, in + (bitPos >> 3), 8);
    } else {
      if (inBits - bitPos < width) break;  // the data ran out
      v = 0;
      std::memcpy(&v, in + (bitPos >> 3), static_cast<std::size_t>(inBytes - (bitPos >> 3)));
    }
    int code;
    if constexpr (Compat)
      code = static_cast<int>((v >> (bitPos & 7)) & ((1u << width) - 1));
    else
      code = static_cast<int>((__builtin_bswap64(v) << (bitPos & 7)) >> (64 - width));
    bitPos += width;
    if ((code & ~1) == kClear) [[unlikely]] {
      if (code == kEoi) {
        sawEoi = true;
        break;
      }
      freeCode = kFirst;
      fresh = kFirst;
      width = 9;
      widen = widenAt(width);
      prev = -1;
      continue;
    }
    if (prev < 0) [[unlikely]] {
      // The first code of a table: a single byte.
      if (code >= 256) IgcTiffError(file_->fileName(), "LZWDecode: Bogus encoding, loop in the code table; scanline %d", row_);
      base[pos++] = static_cast<unsigned char>(code);
      prev = code;
      prevBytes = static_cast<std::uint64_t>(code);
      prevLen = 1;
      continue;
    }
    std::uint64_t bytes;
    int len;
    if (code < freeCode) [[likely]] {
      bytes = table[code].bytes;
      len = table[code].length;
    } else if (code == freeCode && freeCode < kTableSize) {
      // The string being defined: the previous one and its own first byte.
      bytes = prevLen < 8 ? prevBytes | ((prevBytes & 0xff) << (8 * prevLen)) : prevBytes;
      len = prevLen + 1;
    } else {
      IgcTiffError(file_->fileName(), "LZWDecode: Bogus encoding, loop in the code table; scanline %d", row_);
    }
    // The new entry: the previous string (written just before this one) and
    // the first byte of this one.
    if (freeCode < kTableSize) [[likely]] {
      const std::uint64_t first = bytes & 0xff;
      Code& e = table[freeCode];
      e.bytes = prevLen < 8 ? prevBytes | (first << (8 * prevLen)) : prevBytes;
      e.where = static_cast<std::uint32_t>(pos - prevLen);
      e.length = static_cast<std::uint16_t>(prevLen + 1);
      e.prefix = static_cast<std::uint16_t>(prev);
      last[freeCode] = static_cast<unsigned char>(first);
      if (++freeCode == widen) [[unlikely]] {
        ++width;
        widen = widenAt(width);
      }
    }
    prev = code;
    prevBytes = bytes;
    prevLen = len;
    unsigned char* const out = base + pos;
    // The common case: a string of at most eight bytes, stored as one word
    // whose bytes past len the strings that follow overwrite.
    if (len <= 8 && room - pos >= 8) [[likely]] {
      std::memcpy(out, &bytes, 8);
      pos += len;
      continue;
    }
    if (len > room - pos) {
      const int k = static_cast<int>(room - pos);
      writeString(code, 0, k, out);
      pos += k;
      pendingCode_ = code;
      pendingDone_ = k;
      break;
    }
    if (code >= fresh) {
      // A copy of an earlier place of the string in this output. A string
      // longer than eight bytes starts at least len - 1 bytes back, so
      // words copied forwards read only bytes already written.
      const unsigned char* from = base + table[code].where;
      if (len > 8 && room - pos >= len + 16) {
        if (out - from >= 16) {
          for (int k = 0; k < len; k += 16) std::memcpy(out + k, from + k, 16);
        } else {
          for (int k = 0; k < len; k += 8) std::memcpy(out + k, from + k, 8);
        }
      } else {
        for (int k = 0; k < len; ++k) out[k] = from[k];
      }
    } else {
      // Made in an earlier call: walked back through the prefixes to a
      // string of at most eight bytes.
      unsigned char* p = out + len;
      int k = code;
      while (table[k].length > 8) {
        *--p = last[k];
        k = table[k].prefix;
      }
      std::memcpy(out, &table[k].bytes, static_cast<std::size_t>(p - out));
    }
    pos += len;
  }
  out = base + pos;
  std::int64_t shortBy = end - out;
  rawCp_ += bitPos >> 3;
  rawCc_ -= bitPos >> 3;
  bitBuf_ = 0;
  bitCount_ = static_cast<int>(bitPos & 7);
  width_ = width;
  freeCode_ = freeCode;
  prevCode_ = prev;
  if (shortBy > 0) {
    if (!sawEoi) IgcTiffWarn(file_->fileName(), "LZWDecode: Strip %d not terminated with EOI code", strip_);
    IgcTiffError(file_->fileName(), Compat ? "LZWDecodeCompat: Not enough data at scanline %d (short %lld bytes)"
                                           : "LZWDecode: Not enough data at scanline %d (short %lld bytes)",
                 row_, static_cast<long long>(shortBy));
  }
  return true;
}

bool IgcTiffCompressorLZW::decode(unsigned char* buffer, std::int64_t size) {
  return oldStyle_ ? decodeCodes<true>(buffer, size) : decodeCodes<false>(buffer, size);
}

bool IgcTiffCompressorLZW::decodeRow(unsigned char* buffer, std::int64_t size, int) {
  decode(buffer, size);
  if (predictor_) accumulate(buffer, size, size);
  return true;
}

bool IgcTiffCompressorLZW::decodeStrip(unsigned char* buffer, std::int64_t size, int) {
  decode(buffer, size);
  if (predictor_) accumulate(buffer, size, unitRowSize());
  return true;
}

bool IgcTiffCompressorLZW::decodeTile(unsigned char* buffer, std::int64_t size, int) {
  decode(buffer, size);
  if (predictor_) accumulate(buffer, size, unitRowSize());
  return true;
}

// Encoding.

void IgcTiffCompressorLZW::clearHash() noexcept {
  for (int i = 0; i < kHashSize; ++i) hash_[i].key = -1;
}

bool IgcTiffCompressorLZW::preEncode() {
  if (!hash_) {
    hash_.reset(new (std::nothrow) Hash[kHashSize]);
    if (!hash_) IgcTiffError("LZWPreEncode", "No space for LZW hash table");
  }
  predictor_ = setupPredictor();
  encWidth_ = 9;
  encLimit_ = 511;
  encFree_ = kFirst;
  checkPoint_ = kCheckGap;
  ratio_ = 0;
  inCount_ = 0;
  outBits_ = 0;
  encCode_ = -1;
  bitBuf_ = 0;
  bitCount_ = 0;
  clearHash();
  return true;
}

void IgcTiffCompressorLZW::putCode(unsigned code) {
  putBits(bitBuf_, bitCount_, outBits_, rawCp_, code, encWidth_);
}

bool IgcTiffCompressorLZW::encode(const unsigned char* data, std::int64_t size, std::int64_t rowSize) {
  if (predictor_) data = differenced(data, size, rowSize);
  // At most one 12-bit code per input byte, plus Clear codes.
  rawCc_ = rawCp_ - raw_.data();
  flushData(size * 2 + 64);
  Hash* const hash = hash_.get();
  // The state lives in locals here: stores through the output pointer could
  // otherwise alias every member.
  int ent = encCode_, freeCode = encFree_, width = encWidth_, limit = encLimit_;
  std::int64_t inCount = inCount_, outBits = outBits_, checkPoint = checkPoint_, ratio = ratio_;
  std::uint64_t bitBuf = bitBuf_;
  int bitCount = bitCount_;
  unsigned char* op = rawCp_;
  auto put = [&](unsigned code) { putBits(bitBuf, bitCount, outBits, op, code, width); };
  auto restart = [&] {
    clearHash();
    ratio = 0;
    inCount = 0;
    outBits = 0;
    freeCode = kFirst;
    put(kClear);
    width = 9;
    limit = 511;
  };
  const unsigned char* bp = data;
  std::int64_t n = size;
  if (ent == -1 && n > 0) {
    put(kClear);
    ent = *bp++;
    --n;
    ++inCount;
  }
  while (n > 0) {
    int c = *bp++;
    --n;
    ++inCount;
    std::int32_t key = (c << kMaxBits) + ent;
    int h = (c << 5) ^ ent;
    if (hash[h].key == key) {
      ent = hash[h].code;
      continue;
    }
    if (hash[h].key >= 0) {
      int disp = kHashSize - h;
      if (h == 0) disp = 1;
      bool found = false;
      do {
        if ((h -= disp) < 0) h += kHashSize;
        if (hash[h].key == key) {
          found = true;
          break;
        }
      } while (hash[h].key >= 0);
      if (found) {
        ent = hash[h].code;
        continue;
      }
    }
    put(static_cast<unsigned>(ent));
    ent = c;
    hash[h].code = static_cast<std::uint16_t>(freeCode++);
    hash[h].key = key;
    if (freeCode == kCodeMax - 1) {
      // The table is full: Clear and start again.
      restart();
    } else if (freeCode > limit) {
      ++width;
      limit = (1 << width) - 1;
    } else if (inCount >= checkPoint) {
      checkPoint = inCount + kCheckGap;
      std::int64_t rat;
      if (inCount > 0x007FFFFF) {
        rat = outBits >> 8;
        rat = rat == 0 ? 0x7FFFFFFF : inCount / rat;
      } else {
        rat = outBits ? (inCount << 8) / outBits : 0x7FFFFFFF;
      }
      if (rat <= ratio)
        restart();
      else
        ratio = rat;
    }
  }
  encCode_ = ent;
  encFree_ = freeCode;
  encWidth_ = width;
  encLimit_ = limit;
  inCount_ = inCount;
  outBits_ = outBits;
  checkPoint_ = checkPoint;
  ratio_ = ratio;
  bitBuf_ = bitBuf;
  bitCount_ = bitCount;
  rawCp_ = op;
  rawCc_ = rawCp_ - raw_.data();
  return true;
}

bool IgcTiffCompressorLZW::postEncode() {
  rawCc_ = rawCp_ - raw_.data();
  flushData(16);
  if (encCode_ != -1) {
    putCode(static_cast<unsigned>(encCode_));
    encCode_ = -1;
    // The decoder adds one more entry before it reads EOI.
    int freeCode = encFree_ + 1;
    if (freeCode == kCodeMax - 1) {
      putCode(kClear);
      encWidth_ = 9;
    } else if (freeCode > encLimit_) {
      ++encWidth_;
    }
  }
  putCode(kEoi);
  if (bitCount_ > 0) *rawCp_++ = static_cast<unsigned char>(bitBuf_ << (8 - bitCount_));
  bitCount_ = 0;
  rawCc_ = rawCp_ - raw_.data();
  return true;
}

bool IgcTiffCompressorLZW::encodeRow(const unsigned char* data, std::int64_t size, int) {
  return encode(data, size, size);
}
bool IgcTiffCompressorLZW::encodeStrip(const unsigned char* data, std::int64_t size, int) {
  return encode(data, size, unitRowSize());
}
bool IgcTiffCompressorLZW::encodeTile(const unsigned char* data, std::int64_t size, int) {
  return encode(data, size, unitRowSize());
}
