#include "IgcFf/IgcTiff/IgcTiffCompressorPackBits.h"

#include <algorithm>
#include <cstring>

#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcFf/IgcTiff/IgcTiffException.h"

bool IgcTiffCompressorPackBits::preEncode() {
  rowSize_ = unitRowSize();
  return true;
}

bool IgcTiffCompressorPackBits::decode(unsigned char* out, std::int64_t size) {
  const unsigned char* in = rawCp_;
  std::int64_t left = rawCc_;
  unsigned char* const end = out + size;
  // Away from both ends every run fits with room to spare: runs (at most 128
  // bytes) are moved in 16-byte pieces that may pass the run's end by up to
  // 15 bytes, which the next run or the checked loop below overwrites. (A
  // variable-length copy of a few dozen bytes costs more in its setup than in
  // its moves.)
  constexpr std::int64_t kSlack = 128 + 16 + 1;
  while (end - out >= kSlack && left >= kSlack) {
    int n = static_cast<signed char>(*in++);
    --left;
    if (n >= 0) {
      const std::int64_t k = n + 1;
      for (std::int64_t i = 0; i < k; i += 16) std::memcpy(out + i, in + i, 16);
      out += k;
      in += k;
      left -= k;
    } else if (n != -128) {
      const std::int64_t k = 1 - n;
      unsigned char v[16];
      std::memset(v, *in++, 16);
      --left;
      for (std::int64_t i = 0; i < k; i += 16) std::memcpy(out + i, v, 16);
      out += k;
    }
  }
  while (out < end && left > 0) {
    int n = static_cast<signed char>(*in++);
    --left;
    if (n >= 0) {
      std::int64_t k = std::min<std::int64_t>({n + 1, end - out, left});
      std::memcpy(out, in, static_cast<std::size_t>(k));
      out += k;
      in += k;
      left -= k;
    } else if (n != -128) {
      if (left == 0) break;
      std::int64_t k = std::min<std::int64_t>(1 - n, end - out);
      std::memset(out, *in++, static_cast<std::size_t>(k));
      --left;
      out += k;
    }
  }
  rawCp_ = const_cast<unsigned char*>(in);
  rawCc_ = left;
  if (out < end) IgcTiffError(file_->fileName(), "PackBitsDecode: Not enough data for scanline %ld", static_cast<long>(row_));
  return true;
}

bool IgcTiffCompressorPackBits::decodeRow(unsigned char* buffer, std::int64_t size, int) { return decode(buffer, size); }
bool IgcTiffCompressorPackBits::decodeStrip(unsigned char* buffer, std::int64_t size, int) { return decode(buffer, size); }
bool IgcTiffCompressorPackBits::decodeTile(unsigned char* buffer, std::int64_t size, int) { return decode(buffer, size); }

void IgcTiffCompressorPackBits::encodeUnit(const unsigned char* data, std::int64_t n) {
  enum { Base, Literal, Run, LiteralRun } state = Base;
  // The open literal: where its count byte is and the count, kept here and
  // stored when another literal opens and at the end.
  unsigned char* lastLiteral = nullptr;
  int count = 0;
  // Worst case: one count byte per 128 literal bytes, 2 bytes per run.
  flushData(n + n / 64 + 8);
  unsigned char* op = rawCp_;
  auto openLiteral = [&](unsigned char b) {
    if (lastLiteral) *lastLiteral = static_cast<unsigned char>(count);
    lastLiteral = op;
    count = 0;
    *op++ = 0;
    *op++ = b;
  };
  const unsigned char* bp = data;
  const unsigned char* const end = data + n;
  while (bp < end) {
    unsigned char b = *bp++;
    const unsigned char* runEnd = bp;
    while (runEnd < end && *runEnd == b) ++runEnd;
    std::int64_t cc = 1 + (runEnd - bp);
    bp = runEnd;
    for (;;) {
      if (state == Base || state == Run || state == Literal) {
        if (cc > 1) {
          state = state == Literal ? LiteralRun : Run;
          if (cc > 128) {
            *op++ = 0x81;
            *op++ = b;
            cc -= 128;
            continue;
          }
          *op++ = static_cast<unsigned char>(1 - cc);
          *op++ = b;
        } else if (state == Literal) {
          ++count;
          *op++ = b;
          if (count == 127) state = Base;
        } else {
          openLiteral(b);
          state = Literal;
        }
        break;
      }
      // LiteralRun: a single byte after a run of two joins the literal.
      if (cc == 1 && op[-2] == 0xFF && count < 126) {
        count += 2;
        state = count == 127 ? Base : Literal;
        op[-2] = op[-1];
      } else {
        state = Run;
      }
    }
  }
  if (lastLiteral) *lastLiteral = static_cast<unsigned char>(count);
  rawCc_ = op - raw_.data();
  rawCp_ = op;
}

bool IgcTiffCompressorPackBits::encodeRow(const unsigned char* data, std::int64_t size, int) {
  encodeUnit(data, size);
  return true;
}

bool IgcTiffCompressorPackBits::encodeRows(const unsigned char* data, std::int64_t size) {
  if (rowSize_ <= 0) return false;
  for (std::int64_t at = 0; at < size; at += rowSize_) encodeUnit(data + at, std::min(rowSize_, size - at));
  return true;
}

bool IgcTiffCompressorPackBits::encodeStrip(const unsigned char* data, std::int64_t size, int) {
  return encodeRows(data, size);
}
bool IgcTiffCompressorPackBits::encodeTile(const unsigned char* data, std::int64_t size, int) {
  return encodeRows(data, size);
}
