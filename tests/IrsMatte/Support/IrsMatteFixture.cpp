/*
 * Draws a random kernel record for a set of keys and compares the buffers that two runs leave
 * behind. IrsMatteRandomCase picks the rectangle, gives each used operand its steps, works out
 * which bytes those steps can reach and allocates that range plus guards, filled with random
 * content. IrsMatteCase::params then aims a kernel record at a caller's copy of the buffers, so
 * two implementations can start from identical bytes. IrsMatteCompare walks whole buffers, guards
 * included, so a write outside the samples shows up as well.
 */
#include "IrsMatte/Support/IrsMatteFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr int64_t kGuard = 8;

// Rounds towards minus infinity, where / rounds towards zero: bit -2 lies in byte -((2 + 7) / 8) =
// -1, and plain division would put it in byte 0.
int64_t floorDiv8(int64_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }

}  // namespace

// The record holds raw pointers into b, so b must have the layout of bufs and must not be resized
// or destroyed while the record is in use.
IrsMatteKernelParams IrsMatteCase::params(std::vector<std::vector<uint8_t>>& b) const {
  IrsMatteKernelParams p;
  p.rect = rect;
  IrsMatteOperand* out[6] = {&p.dst, &p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight};
  for (int i = 0; i < 6; ++i) {
    const IrsMatteOperandSpec& s = ops[i];
    out[i]->ptr = s.buf < 0 ? nullptr : b[size_t(s.buf)].data() + s.byteOff;
    out[i]->bitOffset = s.bitOffset;
    out[i]->xStep = s.xStep;
    out[i]->rowStep = s.rowStep;
    out[i]->rowSkip = s.rowSkip;
  }
  p.numComponents = 1;
  return p;
}

double IrsMatteRandomDouble(std::mt19937_64& rng, bool withNaN) {
  static const double specials[] = {0.0, -0.0, 1.0, 0.1, 0.13, 0.9, 1e-20, 1.5, -0.25,
                                    1.0 - 0x1p-53, 0.5, 0.75, std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN()};
  // NaN is the last entry, so a count of 13 leaves it out; infinity can still come up.
  const int n = withNaN ? 14 : 13;
  if (rng() % 10 < 3) return specials[rng() % unsigned(n)];
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

IrsMatteCase IrsMatteRandomCase(const IrsMatteKeys& k, std::mt19937_64& rng, bool withNaN, const IrsMatteShape& shape) {
  IrsMatteCase c;
  c.k = k;
  const int w = shape.minWidth + int(rng() % unsigned(shape.maxWidth - shape.minWidth + 1)), h = 1 + int(rng() % 4);
  const bool gapless = shape.uniform && rng() % 2;
  const int x0 = int(rng() % 100) - 50, y0 = int(rng() % 100) - 50;
  c.rect.x0 = x0;
  c.rect.y0 = y0;
  c.rect.x1 = x0 + w;
  c.rect.y1 = y0 + h;
  const bool used[6] = {true, k.readsA(), k.hasM1(), k.hasM2(), k.readsB(), k.hasW()};
  const int bits = k.bits();
  static const int steps[] = {-3, -2, -1, 0, 1, 2, 3, 9};
  for (int i = 0; i < 6; ++i) {
    IrsMatteOperandSpec& s = c.ops[i];
    if (!used[i]) {  // never touched: garbage steps
      s.bitOffset = 0;
      s.xStep = int32_t(rng());
      s.rowStep = int32_t(rng());
      s.rowSkip = int32_t(rng());
      continue;
    }
    // In place: srcA or srcB on dst's cursor; the weight on srcB's.
    if ((i == 1 || i == 4) && rng() % 4 == 0) {
      // Copying the whole spec copies the buffer index too, so this operand gets no buffer of its
      // own. dst comes first in the loop, so ops[0] is already filled in.
      s = c.ops[0];
      continue;
    }
    if (i == 5 && used[4] && c.ops[4].buf != c.ops[0].buf && rng() % 4 == 0) {
      s = c.ops[4];
      continue;
    }
    s.xStep = steps[rng() % 8];
    if (rng() % 3 == 0) s.xStep = 1;
    if (shape.uniform) s.xStep = shape.step;
    const int gap = int(rng() % 5) - 1;  // rows apart, may overlap backwards
    const int span = std::abs(s.xStep) * w + gap;
    // A gap of -1 with step 1 makes neighbouring rows share a sample: for w = 3 they start 2 apart
    // and cover 0..2 and 2..4. The clamp matters for step 0, where span can be -1.
    s.rowStep = (rng() % 4 == 0 ? -1 : 1) * std::max(span, 0);
    if (rng() % 8 == 0) s.rowStep = 0;
    if (gapless) s.rowStep = s.xStep * w;
    // Leads from the position after w steps to the next row's start: w = 4, xStep = -2 and rowStep
    // = 9 give 17.
    s.rowSkip = s.rowStep - w * s.xStep;
    s.bitOffset = bits < 8 ? int32_t(rng() % unsigned(8 / bits)) * bits : 0;
    // lo and hi are the outermost sample positions relative to the first sample, whatever the
    // signs of the steps: w = 3, h = 2, xStep = -2 and rowStep = 7 give -4 and 7.
    const int64_t lo = std::min<int64_t>(0, int64_t(w - 1) * s.xStep) + std::min<int64_t>(0, int64_t(h - 1) * s.rowStep);
    const int64_t hi = std::max<int64_t>(0, int64_t(w - 1) * s.xStep) + std::max<int64_t>(0, int64_t(h - 1) * s.rowStep);
    int64_t firstByte, lastByte;
    if (bits < 8) {
      firstByte = floorDiv8(s.bitOffset + lo * bits);
      lastByte = floorDiv8(s.bitOffset + hi * bits);
      // Puts the lowest byte reached at index kGuard. With 2-bit samples, bitOffset 6 and lo = -4
      // the first bit is -2, so firstByte is -1 and byteOff is 9.
      s.byteOff = kGuard - firstByte;
    } else {
      const int size = bits / 8;
      const int64_t misalign = int64_t(rng() % 8);  // rows need no alignment
      firstByte = lo * size;
      lastByte = hi * size + size - 1;
      s.byteOff = kGuard + misalign - firstByte;
    }
    const int64_t total = s.byteOff + lastByte + 1 + kGuard;
    std::vector<uint8_t> buf(static_cast<size_t>(total));
    if (k.isDouble()) {
      for (auto& byte : buf) byte = uint8_t(rng());
      // Sample positions lie at byteOff + 8 n.
      for (int64_t n = lo; n <= hi; ++n) {
        const double v = IrsMatteRandomDouble(rng, withNaN);
        std::memcpy(buf.data() + s.byteOff + 8 * n, &v, 8);
      }
    } else if (bits == 16) {
      static const uint16_t specials[] = {0, 1, 32767, 32768, 65534, 65535};
      for (auto& byte : buf) byte = uint8_t(rng());
      for (int64_t n = lo; n <= hi; ++n) {
        if (rng() % 3) continue;
        const uint16_t v = specials[rng() % 6];
        std::memcpy(buf.data() + s.byteOff + 2 * n, &v, 2);
      }
    } else {
      for (auto& byte : buf) byte = uint8_t(rng());
    }
    s.buf = int(c.bufs.size());
    c.bufs.push_back(std::move(buf));
  }
  return c;
}

std::string IrsMatteCompare(const IrsMatteCase& c, const std::vector<std::vector<uint8_t>>& x,
                            const std::vector<std::vector<uint8_t>>& y) {
  for (size_t bi = 0; bi < x.size(); ++bi) {
    for (size_t i = 0; i < x[bi].size(); ++i) {
      if (x[bi][i] == y[bi][i]) continue;
      if (c.k.isDouble()) {
        const int64_t base = c.ops[0].byteOff;
        const int64_t start = base + ((int64_t(i) - base) >= 0 ? (int64_t(i) - base) / 8 : -((base - int64_t(i) + 7) / 8)) * 8;
        if (start >= 0 && start + 8 <= int64_t(x[bi].size())) {
          double u, v;
          std::memcpy(&u, x[bi].data() + start, 8);
          std::memcpy(&v, y[bi].data() + start, 8);
          if (std::isnan(u) && std::isnan(v)) {
            // Jumps to the sample's last byte, so the loop goes on with the next sample and
            // differing NaN payloads are not reported.
            i = size_t(start + 7);
            continue;
          }
        }
      }
      return "buffer " + std::to_string(bi) + " byte " + std::to_string(i) + ": " + std::to_string(x[bi][i]) + " vs " +
             std::to_string(y[bi][i]);
    }
  }
  return "";
}
