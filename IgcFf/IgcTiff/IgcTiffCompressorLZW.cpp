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
    if (!table_) IgcTiffError(" LZWPreDecode", "No space for LZW code table");
    for (int i = 0; i < 256; ++i)
      table_[i] = Code{static_cast<std::uint64_t>(i), 1, 0, static_cast<unsigned char>(i), static_cast<unsigned char>(i), 0, 0};
    table_[kClear] = Code{0, 0, 0, 0, 0, 0, 0};
    table_[kEoi] = Code{0, 0, 0, 0, 0, 0, 0};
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
    out[i - from] = table_[c].value;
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
  // Strings written during this call are copied from where they were written.
  const std::uint32_t call = ++call_;
  unsigned char* const base = out;  // strings' places are offsets from here (units stay below 4 GB)
  const unsigned char* in = rawCp_;
  std::int64_t left = rawCc_;
  const unsigned char* prevAt = nullptr;  // where the previous code's string was written
  std::uint64_t buf = bitBuf_;
  int bits = bitCount_;
  int width = width_;
  int freeCode = freeCode_;
  int prev = prevCode_;
  Code* const table = table_.get();
  bool sawEoi = false;
  while (out < end) {
    // Next code.
    if (bits < width) {
      if constexpr (!Compat) {
        if (left >= 4) {
          std::uint32_t v;
          std::memcpy(&v, in, 4);
          buf = (buf << 32) | __builtin_bswap32(v);
          bits += 32;
          in += 4;
          left -= 4;
        }
      }
      while (bits < width && left > 0) {
        if constexpr (Compat)
          buf |= static_cast<std::uint64_t>(*in++) << bits;
        else
          buf = (buf << 8) | *in++;
        bits += 8;
        --left;
      }
    }
    if (bits < width) break;  // the data ran out
    int code;
    if constexpr (Compat) {
      code = static_cast<int>(buf & ((1u << width) - 1));
      buf >>= width;
      bits -= width;
    } else {
      bits -= width;
      code = static_cast<int>((buf >> bits) & ((1u << width) - 1));
    }
    if (code == kEoi) {
      sawEoi = true;
      break;
    }
    if (code == kClear) {
      freeCode = kFirst;
      width = 9;
      prev = -1;
      continue;
    }
    if (prev < 0) {
      // The first code of a table: a single byte.
      if (code >= 256) IgcTiffError(file_->fileName(), "LZWDecode: Bogus encoding, loop in the code table; scanline %d", row_);
      prevAt = out;
      *out++ = static_cast<unsigned char>(code);
      prev = code;
      continue;
    }
    if (code > freeCode || (code == freeCode && freeCode >= kTableSize))
      IgcTiffError(file_->fileName(), "LZWDecode: Bogus encoding, loop in the code table; scanline %d", row_);
    // The new entry: the previous string and the first byte of this one.
    if (freeCode < kTableSize) {
      Code& e = table[freeCode];
      e.prefix = static_cast<std::uint16_t>(prev);
      e.first = table[prev].first;
      e.value = code == freeCode ? table[prev].first : table[code].first;
      e.length = static_cast<std::uint16_t>(table[prev].length + 1);
      // Its first eight bytes, kept in the entry (from the previous string's).
      const int pl = table[prev].length;
      e.bytes = pl < 8 ? table[prev].bytes | (std::uint64_t{e.value} << (8 * pl)) : table[prev].bytes;
      // The new string starts where the previous one was written, if that was in this call.
      e.call = prevAt ? call : 0;
      e.where = prevAt ? static_cast<std::uint32_t>(prevAt - base) : 0;
      ++freeCode;
      if constexpr (Compat) {
        if (freeCode > (1 << width) - 1 && width < kMaxBits) ++width;
      } else {
        if (freeCode > (1 << width) - 2 && width < kMaxBits) ++width;
      }
    }
    prev = code;
    const Code& c = table[code];
    prevAt = out;
    int len = c.length;
    // The common case: a string of at most eight bytes, stored from its
    // entry as one word whose bytes past len the strings that follow
    // overwrite (nothing is read back from the output).
    if (len <= 8 && end - out >= 8) {
      std::memcpy(out, &c.bytes, 8);
      out += len;
      continue;
    }
    if (len == 1) {
      *out++ = c.value;
      continue;
    }
    if (len <= end - out && c.call == call) {
      const unsigned char* from = base + c.where;
      if (from + len <= out) {
        std::memcpy(out, from, static_cast<std::size_t>(len));
      } else {
        for (int k = 0; k < len; ++k) out[k] = from[k];  // overlaps: copied forwards
      }
      out += len;
    } else if (len <= end - out) {
      unsigned char* p = out + len - 1;
      int k = code;
      while (p > out) {
        *p-- = table[k].value;
        k = table[k].prefix;
      }
      *p = table[k].value;
      out += len;
    } else {
      int k = static_cast<int>(end - out);
      writeString(code, 0, k, out);
      out += k;
      pendingCode_ = code;
      pendingDone_ = k;
      prevAt = nullptr;
    }
  }
  std::int64_t shortBy = end - out;
  rawCp_ = const_cast<unsigned char*>(in);
  rawCc_ = left;
  bitBuf_ = buf;
  bitCount_ = bits;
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
