/*
 * Computes the results expected of the matte kernels by plain per-sample arithmetic, with the keys
 * read at run time. IrsMatteOracleRun and IrsMatteOracleRunB walk the rectangle row by row, turn
 * column and row into a sample address, read the operands the keys use, evaluate the formula and
 * store the result before moving on. The underlying formula is srcA plus K times srcB minus K
 * times weight times srcA, K being the matte factor. Because each store comes before the next
 * pixel's reads, the visiting order counts when operands share memory or positions repeat.
 */
#include "IrsMatte/Support/IrsMatteOracle.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

// The slot is a mixed-radix number with m as the fastest digit (radix 8), then w (3), b (4), o
// (6), a (4) and d. Slot 4606 gives m = 6, w = 2, b = 3, o = 5, a = 3 and d = 1, and slot() builds
// 4606 from them again.
IrsMatteKeys IrsMatteKeys::ofSlot(int slot) {
  IrsMatteKeys k;
  k.m = slot % 8;
  k.w = slot / 8 % 3;
  k.b = slot / 24 % 4;
  k.o = slot / 96 % 6;
  k.a = slot / 576 % 4;
  k.d = slot / 2304;
  return k;
}

int IrsMatteKeys::slot() const { return ((((d * 4 + a) * 6 + o) * 4 + b) * 3 + w) * 8 + m; }

std::string IrsMatteKeys::text() const {
  static const char* const cases[] = {"Zero", "One", "Raster", "RasterInv"};
  static const char* const weights[] = {"One", "Raster", "RasterInv"};
  static const char* const maps[] = {"Normal1",  "Normal2",  "Normal4",   "Normal8",
                                     "Normal16", "MapFloat", "MapDouble", "MapComplex"};
  return std::string("IrsMatteKernel_") + (d ? "RasterInv" : "Raster") + "_" + cases[a] + "_" + std::to_string(o) +
         "_" + cases[b] + "_" + weights[w] + "_" + maps[m];
}

int IrsMatteKeys::bits() const {
  // Entries 5 and 7 are 0. The integer arithmetic must not be run with them: fullScale would be 0
  // and product would divide by it.
  static const int widths[] = {1, 2, 4, 8, 16, 0, 64, 0};
  return widths[m];
}

namespace {

// For the integer maps only: with a width of 64 the shift would be undefined.
int64_t fullScale(const IrsMatteKeys& k) { return (int64_t(1) << k.bits()) - 1; }

// Rounds to the nearest integer; f is odd, so an exact half cannot occur. 128 * 200 at f = 255 is
// (25600 + 127) / 255 = 100. When one factor is f, the other comes back unchanged for values in
// 0..f.
int64_t product(int64_t f, int64_t x, int64_t y) { return (x * y + (f - 1) / 2) / f; }

}  // namespace

// On 8 bits without mattes, a = 200, b = 50 and w = 128, all Raster, give 50 + 200 - 100 = 150, or
// 105 for an inverted dst. Nothing is clamped: full-scale srcA and srcB with a zero weight give
// 2F, and the caller keeps the low bits.
int64_t IrsMatteOracleInt(const IrsMatteKeys& k, int64_t a, int64_t m1, int64_t m2, int64_t b, int64_t w) {
  const int64_t F = fullScale(k);
  bool hasK = true;
  int64_t K = F;
  // K scales both srcB and the weight. Combination 1 with m1 = F makes K zero, so both products
  // vanish and A alone is left.
  switch (k.o) {
    case 0:
      hasK = false;
      break;
    case 1:
      K = F - m1;
      break;
    case 2:
      K = m1;
      break;
    case 3:
      K = product(F, F - m1, F - m2);
      break;
    case 4:
      K = product(F, F - m1, m2);
      break;
    case 5:
      K = product(F, m1, m2);
      break;
  }
  auto value = [F](int c, int64_t s) -> int64_t {  // srcA / srcB key
    switch (c) {
      case 0:
        return 0;
      case 1:
        return F;
      case 2:
        return s;
      default:
        return F - s;
    }
  };
  const int64_t A = value(k.a, a), B = value(k.b, b);
  const int64_t W = k.w == 0 ? F : k.w == 1 ? w : F - w;
  const int64_t kB = hasK ? product(F, K, B) : B;
  const int64_t kW = hasK ? product(F, K, W) : W;
  // The order of the two roundings matters. At F = 3 with K = 1, W = 2 and A = 2, K * W rounds to
  // 1 and that times A to 1; taking W * A first would give 1 and then, times K, 0.
  const int64_t kWA = product(F, kW, A);
  const int64_t r = (kB + A) - kWA;
  return k.d == 0 ? r : F - r;
}

double IrsMatteOracleDouble(const IrsMatteKeys& k, double a, double m1, double m2, double b, double w) {
  // Each line is one double operation; constants are the literal terms of
  // the folded forms.
  double K = 0.0;
  const bool hasK = k.o != 0;
  if (k.o == 1) K = 1.0 - m1;
  if (k.o == 2) K = m1;
  if (k.o == 3) K = (1.0 - m1) * (1.0 - m2);
  if (k.o == 4) K = (1.0 - m1) * m2;
  if (k.o == 5) K = m1 * m2;
  // srcB term
  double kB;
  if (k.b == 0) {
    // A literal zero rather than K * 0.0, which would be NaN for an infinite K.
    kB = 0.0;
  } else if (k.b == 1) {
    kB = hasK ? K : 1.0;
  } else {
    const double B = k.b == 2 ? b : 1.0 - b;
    kB = hasK ? K * B : B;
  }
  // srcA term and covered part of srcA
  double A = 0.0, kWA = 0.0;
  // A Zero srcA skips the weight as well, so an infinite weight or matte cannot turn kWA into NaN.
  if (k.a != 0) {
    const double W = k.w == 0 ? 1.0 : k.w == 1 ? w : 1.0 - w;
    const double kW = k.w == 0 ? (hasK ? K : 1.0) : (hasK ? K * W : W);
    A = k.a == 1 ? 1.0 : k.a == 2 ? a : 1.0 - a;
    kWA = k.a == 1 ? kW : kW * A;
  }
  if (k.d == 0) return (kB + A) - kWA;
  // The complement is expanded term by term here. For RasterInv the stored sample itself is used,
  // since 1.0 - (1.0 - a) need not return it: a = 1e-20 would come back as 0.
  const double tA = k.a == 3 ? a : 1.0 - A;
  return (tA - kB) + kWA;
}

namespace {

// For 16-bit and 64-bit samples byte may be unaligned, so the readers and writers go through
// single bytes or memcpy.
struct Where {
  uint8_t* byte;
  int shift;  // packed maps: right shift of the field
};

// The sample of operand op at column i, row j.
Where locate(const IrsMatteKeys& k, const IrsMatteOperand& op, int64_t i, int64_t j, int64_t width) {
  // Rows lie width * xStep + rowSkip samples apart; rowStep is not consulted, so rowSkip has to
  // agree with the width of the rectangle.
  const int64_t n = j * (width * op.xStep + op.rowSkip) + i * op.xStep;
  uint8_t* base = static_cast<uint8_t*>(op.ptr);
  const int bits = k.bits();
  if (bits >= 8) return {base + n * (bits / 8), 0};
  const int64_t pos = op.bitOffset + n * bits;
  int64_t q = pos / 8, rem = pos % 8;
  // Division truncates towards zero, so a negative position needs moving to the byte before: 2-bit
  // samples with bitOffset 0 and n = -1 give pos = -2, which becomes q = -1 and rem = 6.
  if (rem < 0) {
    rem += 8;
    q -= 1;
  }
  // The first sample of a byte sits in its highest bits: 2-bit samples at rem 0, 2, 4 and 6 have
  // shifts 6, 4, 2 and 0.
  return {base + q, 8 - bits - int(rem)};
}

int64_t readInt(const IrsMatteKeys& k, const IrsMatteOperand& op, int64_t i, int64_t j, int64_t width) {
  const Where p = locate(k, op, i, j, width);
  const int bits = k.bits();
  if (bits == 16) return int64_t(p.byte[0]) | int64_t(p.byte[1]) << 8;
  if (bits == 8) return p.byte[0];
  return (p.byte[0] >> p.shift) & ((1 << bits) - 1);
}

double readDouble(const IrsMatteKeys& k, const IrsMatteOperand& op, int64_t i, int64_t j, int64_t width) {
  double v;
  std::memcpy(&v, locate(k, op, i, j, width).byte, 8);
  return v;
}

}  // namespace

void IrsMatteOracleRun(const IrsMatteKeys& k, const IrsMatteKernelParams& p) {
  const int64_t width = int64_t(p.rect.x1) - p.rect.x0, height = int64_t(p.rect.y1) - p.rect.y0;
  if (width <= 0 || height <= 0) return;
  // A Zero srcA takes no weight; with srcB Zero as well the mattes scale 0.
  const bool mattes = !(k.a == 0 && k.b == 0), weight = k.hasW() && k.a != 0;
  for (int64_t j = 0; j < height; ++j) {
    for (int64_t i = 0; i < width; ++i) {
      const Where d = locate(k, p.dst, i, j, width);
      if (k.isDouble()) {
        // The keys gate each read because an operand they do not use may have a null pointer.
        const double a = k.readsA() ? readDouble(k, p.srcA, i, j, width) : 0;
        const double m1 = mattes && k.hasM1() ? readDouble(k, p.matte1, i, j, width) : 0;
        const double m2 = mattes && k.hasM2() ? readDouble(k, p.matte2, i, j, width) : 0;
        const double b = k.readsB() ? readDouble(k, p.srcB, i, j, width) : 0;
        const double w = weight ? readDouble(k, p.weight, i, j, width) : 0;
        const double r = IrsMatteOracleDouble(k, a, m1, m2, b, w);
        std::memcpy(d.byte, &r, 8);
        continue;
      }
      const int64_t a = k.readsA() ? readInt(k, p.srcA, i, j, width) : 0;
      const int64_t m1 = mattes && k.hasM1() ? readInt(k, p.matte1, i, j, width) : 0;
      const int64_t m2 = mattes && k.hasM2() ? readInt(k, p.matte2, i, j, width) : 0;
      const int64_t b = k.readsB() ? readInt(k, p.srcB, i, j, width) : 0;
      const int64_t w = weight ? readInt(k, p.weight, i, j, width) : 0;
      // The unsigned cast wraps negative results, so the stores below keep the right low bits: -1
      // becomes 255 in an 8-bit sample.
      const uint64_t r = static_cast<uint64_t>(IrsMatteOracleInt(k, a, m1, m2, b, w));
      const int bits = k.bits();
      if (bits == 16) {
        d.byte[0] = uint8_t(r);
        d.byte[1] = uint8_t(r >> 8);
      } else if (bits == 8) {
        d.byte[0] = uint8_t(r);
      } else {
        const unsigned mask = (1u << bits) - 1u;
        // Replaces one field and keeps its neighbours in the byte: with 2 bits at shift 4, only
        // bits 4 and 5 change.
        d.byte[0] = uint8_t((d.byte[0] & ~(mask << d.shift)) | ((unsigned(r) & mask) << d.shift));
      }
    }
  }
}

int IrsMatteKeysB::bits() const {
  static const int widths[] = {1, 2, 4, 8, 16, 0, 64, 0, 8};
  return widths[m];
}

std::string IrsMatteKeysB::text() const {
  static const char* const weights[] = {"One", "Raster", "RasterInv"};
  static const char* const maps[] = {"Normal1",  "Normal2",   "Normal4",    "Normal8", "Normal16",
                                     "MapFloat", "MapDouble", "MapComplex", "DS228"};
  return "B_" + std::to_string(o) + "_" + weights[w] + "_" + maps[m];
}

namespace {

// The sample n samples (of the given width) after the operand's first one.
Where locateN(int bits, const IrsMatteOperand& op, int64_t n) {
  uint8_t* base = static_cast<uint8_t*>(op.ptr);
  if (bits >= 8) return {base + n * (bits / 8), 0};
  const int64_t pos = op.bitOffset + n * bits;
  int64_t q = pos / 8, rem = pos % 8;
  if (rem < 0) {
    rem += 8;
    q -= 1;
  }
  return {base + q, 8 - bits - int(rem)};
}

int64_t readN(int bits, const IrsMatteOperand& op, int64_t n) {
  const Where p = locateN(bits, op, n);
  if (bits == 16) return int64_t(p.byte[0]) | int64_t(p.byte[1]) << 8;
  if (bits == 8) return p.byte[0];
  return (p.byte[0] >> p.shift) & ((1 << bits) - 1);
}

void writeN(int bits, const IrsMatteOperand& op, int64_t n, uint64_t r) {
  const Where d = locateN(bits, op, n);
  if (bits == 16) {
    d.byte[0] = uint8_t(r);
    d.byte[1] = uint8_t(r >> 8);
  } else if (bits == 8) {
    d.byte[0] = uint8_t(r);
  } else {
    const unsigned mask = (1u << bits) - 1u;
    d.byte[0] = uint8_t((d.byte[0] & ~(mask << d.shift)) | ((unsigned(r) & mask) << d.shift));
  }
}

double readD(const IrsMatteOperand& op, int64_t n) {
  double v;
  std::memcpy(&v, locateN(64, op, n).byte, 8);
  return v;
}

// The DS228 product of an 8-bit factor and a code, from its definition.
int64_t ds228(int64_t f, int64_t code) { return int64_t(std::floor(double(f) * double(code - 28) / 255.0 + 28.5)); }

}  // namespace

void IrsMatteOracleRunB(const IrsMatteKeysB& k, const IrsMatteKernelParams& p) {
  const int64_t width = int64_t(p.rect.x1) - p.rect.x0, height = int64_t(p.rect.y1) - p.rect.y0;
  if (width <= 0 || height <= 0) return;
  const int bits = k.bits();
  const bool dbl = k.m == 6, ds = k.m == 8;
  // The double branch does not use F; the 1 there keeps the shift by 64 from being evaluated.
  const int64_t F = ds ? 255 : dbl ? 1 : (int64_t(1) << bits) - 1;
  // Steps count samples, not pixels, so component q lies q samples after the position returned
  // here. Mattes and weight are read at the position itself, once per pixel and before any
  // component is stored.
  auto pos = [&](const IrsMatteOperand& op, int64_t i, int64_t j) {
    return j * (width * op.xStep + op.rowSkip) + i * op.xStep;
  };
  for (int64_t j = 0; j < height; ++j) {
    for (int64_t i = 0; i < width; ++i) {
      if (dbl) {
        const double m1 = k.o >= 1 ? readD(p.matte1, pos(p.matte1, i, j)) : 0;
        const double m2 = k.o >= 3 ? readD(p.matte2, pos(p.matte2, i, j)) : 0;
        const double s = k.w ? readD(p.weight, pos(p.weight, i, j)) : 0;
        double c = 1.0;
        if (k.o == 1) c = 1.0 - m1;
        if (k.o == 2) c = m1;
        if (k.o == 3) c = (1.0 - m1) * (1.0 - m2);
        if (k.o == 4) c = (1.0 - m1) * m2;
        if (k.o == 5) c = m1 * m2;
        const double wv = k.w == 1 ? s : 1.0 - s;
        const double cw = k.w == 0 ? c : k.o == 0 ? wv : c * wv;
        for (int q = 0; q < p.numComponents; ++q) {
          const double A = readD(p.srcA, pos(p.srcA, i, j) + q), B = readD(p.srcB, pos(p.srcB, i, j) + q);
          const double r = k.o == 0 ? (B + A) - cw * A : (c * B + A) - cw * A;
          std::memcpy(locateN(64, p.dst, pos(p.dst, i, j) + q).byte, &r, 8);
        }
        continue;
      }
      const int fb = ds ? 8 : bits;  // width of the matte and weight samples
      const int64_t m1 = k.o >= 1 ? readN(fb, p.matte1, pos(p.matte1, i, j)) : 0;
      const int64_t m2 = k.o >= 3 ? readN(fb, p.matte2, pos(p.matte2, i, j)) : 0;
      const int64_t s = k.w ? readN(fb, p.weight, pos(p.weight, i, j)) : 0;
      int64_t c = F;
      if (k.o == 1) c = F - m1;
      if (k.o == 2) c = m1;
      if (k.o == 3) c = product(F, F - m1, F - m2);
      if (k.o == 4) c = product(F, F - m1, m2);
      if (k.o == 5) c = product(F, m1, m2);
      const int64_t wv = k.w == 1 ? s : F - s;
      // Without mattes c is F and product returns wv unchanged, so o = 0 needs no case of its own.
      const int64_t cw = k.w == 0 ? c : product(F, c, wv);
      for (int q = 0; q < p.numComponents; ++q) {
        const int64_t A = readN(bits, p.srcA, pos(p.srcA, i, j) + q), B = readN(bits, p.srcB, pos(p.srcB, i, j) + q);
        // Each DS228 product carries the offset 28, which cancels in the difference. With c = 255,
        // cw = 128, A = 228 and B = 28 the products are 28 and 128, so r = 228 + 28 - 128 = 128;
        // with c = cw = 0 both are 28 and A is left.
        const int64_t r = ds ? A + ds228(c, B) - ds228(cw, A) : A + product(F, c, B) - product(F, cw, A);
        writeN(bits, p.dst, pos(p.dst, i, j) + q, uint64_t(r));
      }
    }
  }
}
