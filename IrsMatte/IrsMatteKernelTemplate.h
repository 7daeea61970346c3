#pragma once
// The one template every table-A matte kernel is made from.
//
// Per pixel, with F the map's full scale, P its scaled product and the values
// rA, rB, rW of srcA, srcB and weight by value case (Zero 0, One F, Raster s,
// RasterInv F - s):
//   k   = coverage of the mattes (none: no factor, P(k, x) is x)
//   kB  = P(k, rB),  kW = P(k, rW),  kWA = P(kW, rA)   (k first, then kW)
//   dst Raster:    d = (kB + rA) - kWA
//   dst RasterInv: d = (tA - kB) + kWA, tA = F - rA (a RasterInv srcA: its
//                  stored sample itself)
// Constant operands are folded with `if constexpr`. The double members keep
// the literal 0.0 and 1.0 terms, which decide the sign of a zero result, so
// nothing here may be built with -ffast-math or with floating-point
// contraction. Integer sums are formed in int32 and stored modulo 2^n.
//
// Positions are kept as 64-bit sample (packed maps: bit) indexes from the
// operand's first sample, and an address is formed only for a sample that is
// read or written: steps past the last pixel or backwards never form a
// pointer outside the operand. Samples are loaded and stored through memcpy,
// so rows need no alignment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Irs/IrsArithTables.h"
#include "Irs/IrsEnums.h"
#include "IrsMatte/IrsMatteCpu.h"
#include "IrsMatte/IrsMatteKernelParams.h"
#include "IrsMatte/IrsMatteMulTable.h"
#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/IrsMatteTableB.h"

namespace IrsMatteDetail {

// Packed maps of 1, 2 or 4 bits, first sample in the most significant bits.
template <int N>
struct PackedMap {
  using Value = int32_t;
  static constexpr bool kPacked = true;
  static constexpr bool kDS228 = false;
  static constexpr Value kF = (1 << N) - 1;
  static constexpr int kUnit = N;  // position units per sample (bits)

  static Value read(const uint8_t* base, int64_t bit) noexcept {
    // The shift form is defined for any offset 0..7 (an offset that is not
    // a multiple of N reads zeros past the end of the byte).
    const unsigned off = static_cast<unsigned>(bit & 7);
    const unsigned byte = base[bit >> 3];
    return static_cast<Value>(((byte << off) & 0xffu) >> (8 - N));
  }
  static void write(uint8_t* base, int64_t bit, Value v) noexcept {
    const unsigned off = static_cast<unsigned>(bit & 7);
    uint8_t* p = base + (bit >> 3);
    const unsigned mask = ((unsigned(kF) << (8 - N)) & 0xffu) >> off;
    const unsigned bits = (((static_cast<unsigned>(v) & unsigned(kF)) << (8 - N)) & 0xffu) >> off;
    *p = static_cast<uint8_t>((*p & ~mask) | bits);
  }
  template <bool Vector = false>
  static Value mul(Value x, Value y) noexcept {
    if constexpr (N == 1)
      return x & y;
    else if constexpr (N == 2)
      return IrsMatteMul::T2[static_cast<unsigned>(x * 4 + y)];
    else
      return IrsMatteMul::T4[static_cast<unsigned>(x * 16 + y)];
  }
};

// Whole-sample maps: Normal8, Normal16 (little-endian, the machine's order
// here) and MapDouble.
template <class S>
struct WholeMap {
  using Sample = S;
  using Value = std::conditional_t<std::is_same_v<S, double>, double, int32_t>;
  static constexpr bool kPacked = false;
  static constexpr bool kDS228 = false;
  static constexpr Value fullScale() noexcept {
    if constexpr (std::is_same_v<S, double>)
      return 1.0;
    else
      return Value(S(~S(0)));
  }
  static constexpr Value kF = fullScale();
  static constexpr int kUnit = 1;

  static Value read(const uint8_t* base, int64_t i) noexcept {
    S s;
    std::memcpy(&s, base + i * static_cast<int64_t>(sizeof(S)), sizeof(S));
    return static_cast<Value>(s);
  }
  static void write(uint8_t* base, int64_t i, Value v) noexcept {
    S s;
    if constexpr (std::is_same_v<S, double>)
      s = v;
    else
      s = static_cast<S>(static_cast<uint32_t>(v));  // the low 8 or 16 bits
    std::memcpy(base + i * static_cast<int64_t>(sizeof(S)), &s, sizeof(S));
  }
  // Scalar code divides by the constant F (a multiply-high); vector code
  // uses the shift form, which needs no 64-bit lanes. Both are exact.
  template <bool Vector = false>
  static Value mul(Value x, Value y) noexcept {
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    if constexpr (std::is_same_v<S, double>)
      return x * y;
    else if constexpr (sizeof(S) == 1)
      return static_cast<Value>(Vector ? IrsMatteMul::mul8(ux, uy) : (ux * uy + 127u) / 255u);
    else
      return static_cast<Value>(Vector ? IrsMatteMul::mul16(ux, uy) : (ux * uy + 32767u) / 65535u);
  }
};

template <Irs::Map M>
struct MapOf;
template <>
struct MapOf<Irs::Normal1> : PackedMap<1> {};
template <>
struct MapOf<Irs::Normal2> : PackedMap<2> {};
template <>
struct MapOf<Irs::Normal4> : PackedMap<4> {};
template <>
struct MapOf<Irs::Normal8> : WholeMap<uint8_t> {};
template <>
struct MapOf<Irs::Normal16> : WholeMap<uint16_t> {};
template <>
struct MapOf<Irs::MapDouble> : WholeMap<double> {};
// DS228 colour codes are bytes; mattes and weights beside them are Normal8
// samples (full scale 255, the Normal8 product); a factor times a colour
// code goes through the DS228 multiply table.
template <>
struct MapOf<Irs::DS228> : WholeMap<uint8_t> {
  static constexpr bool kDS228 = true;
};

constexpr bool isRaster(ValueCase c) { return c == Irs::Raster || c == Irs::RasterInv; }

// The per-pixel formula of one kernel, and which operands it reads.
template <class Mp, ValueCase D, ValueCase A, int O, ValueCase B, ValueCase W>
struct Formula {
  using V = typename Mp::Value;
  static constexpr V F = Mp::kF;

  static constexpr bool kReadsA = isRaster(A);
  static constexpr bool kReadsB = isRaster(B);
  // With a Zero srcA the weight only scales 0; with srcA and srcB Zero the
  // mattes only scale 0.
  static constexpr bool kReadsW = isRaster(W) && A != Irs::Zero;
  static constexpr bool kReadsM1 = O != 0 && !(A == Irs::Zero && B == Irs::Zero);
  static constexpr bool kReadsM2 = O >= 3 && kReadsM1;

  template <bool Vector = false>
  static V eval(V a, V m1, V m2, V b, V w) noexcept {
    V k = V(0);
    if constexpr (kReadsM1) {
      if constexpr (O == 1)
        k = F - m1;
      else if constexpr (O == 2)
        k = m1;
      else if constexpr (O == 3)
        k = Mp::template mul<Vector>(F - m1, F - m2);
      else if constexpr (O == 4)
        k = Mp::template mul<Vector>(F - m1, m2);
      else
        k = Mp::template mul<Vector>(m1, m2);
    }
    V kB;
    if constexpr (B == Irs::Zero) {
      kB = V(0);
    } else if constexpr (B == Irs::One) {
      kB = O == 0 ? F : k;
    } else {
      const V rB = B == Irs::Raster ? b : F - b;
      if constexpr (O == 0)
        kB = rB;
      else
        kB = Mp::template mul<Vector>(k, rB);
    }
    V rA;
    if constexpr (A == Irs::Zero)
      rA = V(0);
    else if constexpr (A == Irs::One)
      rA = F;
    else if constexpr (A == Irs::Raster)
      rA = a;
    else
      rA = F - a;
    V kWA;
    if constexpr (A == Irs::Zero) {
      kWA = V(0);
    } else {
      V kW;
      if constexpr (W == Irs::One) {
        kW = O == 0 ? F : k;
      } else {
        const V rW = W == Irs::Raster ? w : F - w;
        if constexpr (O == 0)
          kW = rW;
        else
          kW = Mp::template mul<Vector>(k, rW);
      }
      if constexpr (A == Irs::One)
        kWA = kW;
      else
        kWA = Mp::template mul<Vector>(kW, rA);
    }
    if constexpr (D == Irs::Raster) {
      return (kB + rA) - kWA;
    } else {
      V tA;
      if constexpr (A == Irs::RasterInv)
        tA = a;
      else
        tA = F - rA;
      return (tA - kB) + kWA;
    }
  }
};

// One operand's position: a base address and a 64-bit index of samples (bits
// for the packed maps) from it.
struct Cursor {
  uint8_t* base = nullptr;
  int64_t pos = 0;
  int64_t xs = 0;
  int64_t rs = 0;
};

template <class Mp>
inline Cursor cursorOf(const IrsMatteOperand& op) noexcept {
  Cursor c;
  c.base = static_cast<uint8_t*>(op.ptr);
  c.pos = Mp::kPacked ? op.bitOffset : 0;
  c.xs = int64_t(op.xStep) * Mp::kUnit;
  c.rs = int64_t(op.rowSkip) * Mp::kUnit;
  return c;
}

// One row of unit steps: a plain indexed loop the compiler vectorises.
template <class Mp, class Fm>
__attribute__((always_inline)) inline void contiguousLoop(uint8_t* d, const uint8_t* a, const uint8_t* m1,
                                                          const uint8_t* m2, const uint8_t* b, const uint8_t* w,
                                                          int64_t n) noexcept {
  using V = typename Mp::Value;
  for (int64_t i = 0; i < n; ++i) {
    const V va = Fm::kReadsA ? Mp::read(a, i) : V(0);
    const V vm1 = Fm::kReadsM1 ? Mp::read(m1, i) : V(0);
    const V vm2 = Fm::kReadsM2 ? Mp::read(m2, i) : V(0);
    const V vb = Fm::kReadsB ? Mp::read(b, i) : V(0);
    const V vw = Fm::kReadsW ? Mp::read(w, i) : V(0);
    Mp::write(d, i, Fm::template eval<true>(va, vm1, vm2, vb, vw));
  }
}

// The loop built for AVX2 and for the x86-64 baseline; the caller picks by
// the processor. The lanes do the same integer and IEEE operations as the
// scalar code (no contraction; the AVX2 target has no FMA), so both give the
// same bits.
template <class Mp, class Fm>
__attribute__((target("avx2"))) void contiguousRowAvx2(uint8_t* d, const uint8_t* a, const uint8_t* m1,
                                                       const uint8_t* m2, const uint8_t* b, const uint8_t* w,
                                                       int64_t n) noexcept {
  contiguousLoop<Mp, Fm>(d, a, m1, m2, b, w, n);
}

template <class Mp, class Fm>
void contiguousRowBase(uint8_t* d, const uint8_t* a, const uint8_t* m1, const uint8_t* m2, const uint8_t* b,
                       const uint8_t* w, int64_t n) noexcept {
  contiguousLoop<Mp, Fm>(d, a, m1, m2, b, w, n);
}

// The first samples of one row of each operand.
struct RowStart {
  uint8_t* d;
  const uint8_t *a, *m1, *m2, *b, *w;
};

// Cache-line touch ahead: a hint only; the address is computed as an integer
// so no pointer leaves its array.
inline void touchAhead(const uint8_t* p, int64_t offset) noexcept {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + uintptr_t(offset)));
}

// One row in which every used operand has the same pixel step. Kept out of
// line: a small function of its own keeps every pointer in a register. Rows
// of either direction are left to the hardware prefetch: touching lines ahead
// of long descending rows took them to 0.66-0.76 of a plain loop, against
// 1.03-1.24 without.
template <class Mp, class Fm>
__attribute__((noinline)) void uniformRow(const RowStart& r, int64_t n, int64_t step) noexcept {
  using V = typename Mp::Value;
  uint8_t* const d = r.d;
  const uint8_t *const a = r.a, *const m1 = r.m1, *const m2 = r.m2, *const b = r.b, *const w = r.w;
  for (int64_t i = 0, x = 0; i < n; ++i, x += step) {
    const V va = Fm::kReadsA ? Mp::read(a, x) : V(0);
    const V vm1 = Fm::kReadsM1 ? Mp::read(m1, x) : V(0);
    const V vm2 = Fm::kReadsM2 ? Mp::read(m2, x) : V(0);
    const V vb = Fm::kReadsB ? Mp::read(b, x) : V(0);
    const V vw = Fm::kReadsW ? Mp::read(w, x) : V(0);
    Mp::write(d, x, Fm::eval(va, vm1, vm2, vb, vw));
  }
}

}  // namespace IrsMatteDetail

// The kernel IrsMatteKernel_<D>_<A>_<O>_<B>_<W>_<M>.
template <ValueCase D, ValueCase A, int O, ValueCase B, ValueCase W, Irs::Map M>
void IrsMatteKernelT(const IrsMatteKernelParams* p) noexcept {
  using namespace IrsMatteDetail;
  using Mp = MapOf<M>;
  using Fm = Formula<Mp, D, A, O, B, W>;
  using V = typename Mp::Value;

  const IgcRect r = p->rect;
  const int64_t rows = int64_t(r.y1) - r.y0;
  const int64_t pixels = int64_t(r.x1) - r.x0;
  if (rows <= 0 || pixels <= 0) return;

  Cursor cd = cursorOf<Mp>(p->dst), ca, cm1, cm2, cb, cw;
  if constexpr (Fm::kReadsA) ca = cursorOf<Mp>(p->srcA);
  if constexpr (Fm::kReadsM1) cm1 = cursorOf<Mp>(p->matte1);
  if constexpr (Fm::kReadsM2) cm2 = cursorOf<Mp>(p->matte2);
  if constexpr (Fm::kReadsB) cb = cursorOf<Mp>(p->srcB);
  if constexpr (Fm::kReadsW) cw = cursorOf<Mp>(p->weight);

  if constexpr (!Mp::kPacked) {
    // Every used operand has the same pixel step: rows indexed from their
    // first sample, one index for all operands; with unit steps a plain
    // indexed loop the compiler vectorises. Same arithmetic, same order of
    // reads and writes as the general loop below.
    const int64_t s = cd.xs;
    const bool uniform = (!Fm::kReadsA || ca.xs == s) && (!Fm::kReadsM1 || cm1.xs == s) &&
                         (!Fm::kReadsM2 || cm2.xs == s) && (!Fm::kReadsB || cb.xs == s) && (!Fm::kReadsW || cw.xs == s);
    if (uniform) {
      constexpr int64_t kSize = sizeof(typename Mp::Sample);
      // Unit steps and rows that follow each other without a gap (a whole
      // tile): one row of rows * pixels samples.
      const bool packedRows = s == 1 && cd.rs == 0 && (!Fm::kReadsA || ca.rs == 0) && (!Fm::kReadsM1 || cm1.rs == 0) &&
                              (!Fm::kReadsM2 || cm2.rs == 0) && (!Fm::kReadsB || cb.rs == 0) &&
                              (!Fm::kReadsW || cw.rs == 0);
      const int64_t n = packedRows ? rows * pixels : pixels;
      const int64_t rowCount = packedRows ? 1 : rows;
      const bool avx2 = s == 1 && IrsMatteHasAvx2();
      for (int64_t y = 0; y < rowCount; ++y) {
        uint8_t* const d = cd.base + cd.pos * kSize;
        const uint8_t* const a = Fm::kReadsA ? ca.base + ca.pos * kSize : nullptr;
        const uint8_t* const m1 = Fm::kReadsM1 ? cm1.base + cm1.pos * kSize : nullptr;
        const uint8_t* const m2 = Fm::kReadsM2 ? cm2.base + cm2.pos * kSize : nullptr;
        const uint8_t* const b = Fm::kReadsB ? cb.base + cb.pos * kSize : nullptr;
        const uint8_t* const w = Fm::kReadsW ? cw.base + cw.pos * kSize : nullptr;
        if (avx2)
          contiguousRowAvx2<Mp, Fm>(d, a, m1, m2, b, w, n);
        else if (s == 1)
          contiguousRowBase<Mp, Fm>(d, a, m1, m2, b, w, n);
        else
          uniformRow<Mp, Fm>(RowStart{d, a, m1, m2, b, w}, n, s);
        const int64_t along = n * s;
        cd.pos += along + cd.rs;
        ca.pos += along + ca.rs;
        cm1.pos += along + cm1.rs;
        cm2.pos += along + cm2.rs;
        cb.pos += along + cb.rs;
        cw.pos += along + cw.rs;
      }
      return;
    }
  }

  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < pixels; ++x) {
      const V va = Fm::kReadsA ? Mp::read(ca.base, ca.pos) : V(0);
      const V vm1 = Fm::kReadsM1 ? Mp::read(cm1.base, cm1.pos) : V(0);
      const V vm2 = Fm::kReadsM2 ? Mp::read(cm2.base, cm2.pos) : V(0);
      const V vb = Fm::kReadsB ? Mp::read(cb.base, cb.pos) : V(0);
      const V vw = Fm::kReadsW ? Mp::read(cw.base, cw.pos) : V(0);
      Mp::write(cd.base, cd.pos, Fm::eval(va, vm1, vm2, vb, vw));
      cd.pos += cd.xs;
      ca.pos += ca.xs;
      cm1.pos += cm1.xs;
      cm2.pos += cm2.xs;
      cb.pos += cb.xs;
      cw.pos += cw.xs;
    }
    cd.pos += cd.rs;
    ca.pos += ca.rs;
    cm1.pos += cm1.rs;
    cm2.pos += cm2.rs;
    cb.pos += cb.rs;
    cw.pos += cw.rs;
  }
}

namespace IrsMatteDetail {

constexpr ValueCase kOperandCase[4] = {Irs::Zero, Irs::One, Irs::Raster, Irs::RasterInv};
constexpr ValueCase kWeightCase[3] = {Irs::One, Irs::Raster, Irs::RasterInv};

// Entry i of the 288 (a, o, b, w) groups of one dst case and map.
template <ValueCase D, Irs::Map M, std::size_t I>
constexpr IrsMatteKernel rowEntry() noexcept {
  constexpr int w = int(I % 3), b = int(I / 3 % 4), o = int(I / 12 % 6), a = int(I / 72);
  if constexpr (IrsMatteGroupExistsA(D == Irs::RasterInv ? 1 : 0, a, o, b, w))
    return &IrsMatteKernelT<D, kOperandCase[a], o, kOperandCase[b], kWeightCase[w], M>;
  else
    return nullptr;
}

template <ValueCase D, Irs::Map M, std::size_t... I>
constexpr std::array<IrsMatteKernel, 288> rows(std::index_sequence<I...>) noexcept {
  return {{rowEntry<D, M, I>()...}};
}

}  // namespace IrsMatteDetail

// The 288 entries (index ((a * 6 + o) * 4 + b) * 3 + w) of table A for one
// dst case and map.
template <ValueCase D, Irs::Map M>
constexpr std::array<IrsMatteKernel, 288> IrsMatteKernelRows() noexcept {
  return IrsMatteDetail::rows<D, M>(std::make_index_sequence<288>{});
}

// Table B: dst, srcA and srcB plain rasters with numComponents samples per
// pixel; the mattes and the weight one sample per pixel. The same map
// policies, cursors and row shapes as table A.
namespace IrsMatteDetail {

template <class Mp, int O, ValueCase W>
struct FormulaB {
  using V = typename Mp::Value;
  static constexpr V F = Mp::kF;  // DS228: the Normal8 full scale of the factors
  static constexpr bool kReadsM1 = O >= 1;
  static constexpr bool kReadsM2 = O >= 3;
  static constexpr bool kReadsW = W != Irs::One;

  // The coverage c and the effective weight cw of one pixel, from the
  // stored matte samples m1, m2 and the stored weight s.
  template <bool Vector = false>
  static void factors(V m1, V m2, V s, V& c, V& cw) noexcept {
    if constexpr (O == 0)
      c = F;
    else if constexpr (O == 1)
      c = F - m1;
    else if constexpr (O == 2)
      c = m1;
    else if constexpr (O == 3)
      c = Mp::template mul<Vector>(F - m1, F - m2);
    else if constexpr (O == 4)
      c = Mp::template mul<Vector>(F - m1, m2);
    else
      c = Mp::template mul<Vector>(m1, m2);
    if constexpr (W == Irs::One) {
      cw = c;
    } else {
      const V w = W == Irs::Raster ? s : F - s;
      if constexpr (O == 0)
        cw = w;
      else
        cw = Mp::template mul<Vector>(c, w);
    }
  }

  // One component: A + c*B - cw*A. D is the DS228 multiply table (DS228
  // members only).
  template <bool Vector = false>
  static V component(const uint8_t* D, V c, V cw, V a, V b) noexcept {
    if constexpr (Mp::kDS228) {
      const V cb = O == 0 ? b : V(D[c * 256 + b]);
      return a + cb - V(D[cw * 256 + a]);
    } else if constexpr (std::is_same_v<V, double>) {
      if constexpr (O == 0)
        return (b + a) - cw * a;
      else
        return (c * b + a) - cw * a;
    } else {
      V cb;
      if constexpr (O == 0)
        cb = b;
      else
        cb = Mp::template mul<Vector>(c, b);
      return a + cb - Mp::template mul<Vector>(cw, a);
    }
  }
};

// n pixels of N components, colour samples adjacent (pixel step N), mattes
// and weight adjacent (step 1). InPlace: srcA is dst's plane (a is not read;
// d is). In chunks: the factors of the chunk's pixels, each spread over the
// pixel's N components, then one flat loop over the samples; both loops are
// plain indexed loops the compiler vectorises. Same arithmetic and, for
// every sample, the same reads before its write as the pixel loop.
template <class Mp, class Fm, int N, bool InPlace>
__attribute__((always_inline)) inline void contiguousLoopB(uint8_t* d, const uint8_t* a, const uint8_t* m1,
                                                           const uint8_t* m2, const uint8_t* b, const uint8_t* w,
                                                           int64_t n) noexcept {
  using V = typename Mp::Value;
  constexpr int64_t kChunk = 256;
  constexpr bool kSpreadC = Fm::kReadsM1;  // c varies per pixel
  V c1[kChunk], cw1[kChunk];
  alignas(32) V cs[kChunk * N], cws[kChunk * N];
  for (int64_t start = 0; start < n; start += kChunk) {
    const int64_t count = n - start < kChunk ? n - start : kChunk;
    for (int64_t i = 0; i < count; ++i) {
      const V vm1 = Fm::kReadsM1 ? Mp::read(m1, start + i) : V(0);
      const V vm2 = Fm::kReadsM2 ? Mp::read(m2, start + i) : V(0);
      const V vw = Fm::kReadsW ? Mp::read(w, start + i) : V(0);
      Fm::template factors<true>(vm1, vm2, vw, c1[i], cw1[i]);
    }
    for (int64_t i = 0; i < count; ++i)
      for (int j = 0; j < N; ++j) {
        if constexpr (kSpreadC) cs[i * N + j] = c1[i];
        cws[i * N + j] = cw1[i];
      }
    const int64_t samples = count * N, first = start * N;
    for (int64_t k = 0; k < samples; ++k) {
      const V va = Mp::read(InPlace ? d : a, first + k);
      const V vb = Mp::read(b, first + k);
      const V c = kSpreadC ? cs[k] : Fm::F;
      Mp::write(d, first + k, Fm::template component<true>(nullptr, c, cws[k], va, vb));
    }
  }
}

template <class Mp, class Fm, int N, bool InPlace>
__attribute__((target("avx2"))) void contiguousRowBAvx2(uint8_t* d, const uint8_t* a, const uint8_t* m1,
                                                        const uint8_t* m2, const uint8_t* b, const uint8_t* w,
                                                        int64_t n) noexcept {
  contiguousLoopB<Mp, Fm, N, InPlace>(d, a, m1, m2, b, w, n);
}

template <class Mp, class Fm, int N, bool InPlace>
void contiguousRowBBase(uint8_t* d, const uint8_t* a, const uint8_t* m1, const uint8_t* m2, const uint8_t* b,
                        const uint8_t* w, int64_t n) noexcept {
  contiguousLoopB<Mp, Fm, N, InPlace>(d, a, m1, m2, b, w, n);
}

using RowB = void (*)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                      int64_t) noexcept;

template <class Mp, class Fm, int N>
RowB contiguousRowB(bool inPlace, bool avx2) noexcept {
  if (avx2) return inPlace ? &contiguousRowBAvx2<Mp, Fm, N, true> : &contiguousRowBAvx2<Mp, Fm, N, false>;
  return inPlace ? &contiguousRowBBase<Mp, Fm, N, true> : &contiguousRowBBase<Mp, Fm, N, false>;
}

}  // namespace IrsMatteDetail

// The table-B kernel for (matte combination O, weight case W, map M).
template <int O, ValueCase W, Irs::Map M>
void IrsMatteKernelBT(const IrsMatteKernelParams* p) noexcept {
  using namespace IrsMatteDetail;
  using Mp = MapOf<M>;
  using Fm = FormulaB<Mp, O, W>;
  using V = typename Mp::Value;

  const IgcRect r = p->rect;
  const int64_t rows = int64_t(r.y1) - r.y0;
  const int64_t pixels = int64_t(r.x1) - r.x0;
  const int n = p->numComponents;
  if (rows <= 0 || pixels <= 0 || n <= 0) return;
  const uint8_t* D = nullptr;
  if constexpr (Mp::kDS228) D = IrsMulTableDS228().table();

  Cursor cd = cursorOf<Mp>(p->dst), ca = cursorOf<Mp>(p->srcA), cb = cursorOf<Mp>(p->srcB), cm1, cm2, cw;
  if constexpr (Fm::kReadsM1) cm1 = cursorOf<Mp>(p->matte1);
  if constexpr (Fm::kReadsM2) cm2 = cursorOf<Mp>(p->matte2);
  if constexpr (Fm::kReadsW) cw = cursorOf<Mp>(p->weight);

  if constexpr (!Mp::kPacked && !Mp::kDS228) {
    // Pixels of 1 to 4 adjacent components and adjacent matte and weight
    // samples: a row loop of fixed width the compiler vectorises; rows that
    // follow each other without a gap run as one row. Same arithmetic and
    // the same order of reads and writes as the general loop.
    const bool adjacent = n <= 4 && cd.xs == n && ca.xs == n && cb.xs == n && (!Fm::kReadsM1 || cm1.xs == 1) &&
                          (!Fm::kReadsM2 || cm2.xs == 1) && (!Fm::kReadsW || cw.xs == 1);
    if (adjacent) {
      constexpr int64_t kSize = sizeof(typename Mp::Sample);
      const bool gapless = cd.rs == 0 && ca.rs == 0 && cb.rs == 0 && (!Fm::kReadsM1 || cm1.rs == 0) &&
                           (!Fm::kReadsM2 || cm2.rs == 0) && (!Fm::kReadsW || cw.rs == 0);
      const int64_t count = gapless ? rows * pixels : pixels;
      const int64_t rowCount = gapless ? 1 : rows;
      // Rows whose srcA is dst's own samples take the in-place loop (decided
      // per row: srcA may follow dst on one row and leave it on the next).
      const bool avx2 = IrsMatteHasAvx2();
      RowB rowApart = nullptr, rowInPlace = nullptr;
      switch (n) {
        case 1:
          rowApart = contiguousRowB<Mp, Fm, 1>(false, avx2);
          rowInPlace = contiguousRowB<Mp, Fm, 1>(true, avx2);
          break;
        case 2:
          rowApart = contiguousRowB<Mp, Fm, 2>(false, avx2);
          rowInPlace = contiguousRowB<Mp, Fm, 2>(true, avx2);
          break;
        case 3:
          rowApart = contiguousRowB<Mp, Fm, 3>(false, avx2);
          rowInPlace = contiguousRowB<Mp, Fm, 3>(true, avx2);
          break;
        default:
          rowApart = contiguousRowB<Mp, Fm, 4>(false, avx2);
          rowInPlace = contiguousRowB<Mp, Fm, 4>(true, avx2);
          break;
      }
      for (int64_t y = 0; y < rowCount; ++y) {
        uint8_t* const d = cd.base + cd.pos * kSize;
        const uint8_t* const a = ca.base + ca.pos * kSize;
        const uint8_t* const b = cb.base + cb.pos * kSize;
        const uint8_t* const m1 = Fm::kReadsM1 ? cm1.base + cm1.pos * kSize : nullptr;
        const uint8_t* const m2 = Fm::kReadsM2 ? cm2.base + cm2.pos * kSize : nullptr;
        const uint8_t* const w = Fm::kReadsW ? cw.base + cw.pos * kSize : nullptr;
        // Short rows far apart (a tile of a wide raster): the hardware
        // prefetch does not reach the next row in time, so its lines are
        // asked for while this row is computed.
        if (!gapless && y + 1 < rowCount && count * n * kSize <= 2048) {
          const int64_t colourBytes = count * n * kSize, oneBytes = count * kSize;
          auto ahead = [](const uint8_t* p, int64_t next, int64_t bytes) {
            for (int64_t off = 0; off < bytes; off += 64) touchAhead(p, next + off);
          };
          ahead(d, (count * n + cd.rs) * kSize, colourBytes);
          ahead(a, (count * n + ca.rs) * kSize, colourBytes);
          ahead(b, (count * n + cb.rs) * kSize, colourBytes);
          if (Fm::kReadsM1) ahead(m1, (count + cm1.rs) * kSize, oneBytes);
          if (Fm::kReadsM2) ahead(m2, (count + cm2.rs) * kSize, oneBytes);
          if (Fm::kReadsW) ahead(w, (count + cw.rs) * kSize, oneBytes);
        }
        (a == d ? rowInPlace : rowApart)(d, a, m1, m2, b, w, count);
        cd.pos += count * n + cd.rs;
        ca.pos += count * n + ca.rs;
        cb.pos += count * n + cb.rs;
        cm1.pos += count + cm1.rs;
        cm2.pos += count + cm2.rs;
        cw.pos += count + cw.rs;
      }
      return;
    }
  }

  const int64_t unit = Mp::kUnit;
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < pixels; ++x) {
      const V vm1 = Fm::kReadsM1 ? Mp::read(cm1.base, cm1.pos) : V(0);
      const V vm2 = Fm::kReadsM2 ? Mp::read(cm2.base, cm2.pos) : V(0);
      const V vw = Fm::kReadsW ? Mp::read(cw.base, cw.pos) : V(0);
      V c, k;
      Fm::factors(vm1, vm2, vw, c, k);
      for (int j = 0; j < n; ++j) {
        const int64_t off = j * unit;
        const V vb = Mp::read(cb.base, cb.pos + off);
        const V va = Mp::read(ca.base, ca.pos + off);
        Mp::write(cd.base, cd.pos + off, Fm::component(D, c, k, va, vb));
      }
      cd.pos += cd.xs;
      ca.pos += ca.xs;
      cb.pos += cb.xs;
      cm1.pos += cm1.xs;
      cm2.pos += cm2.xs;
      cw.pos += cw.xs;
    }
    cd.pos += cd.rs;
    ca.pos += ca.rs;
    cb.pos += cb.rs;
    cm1.pos += cm1.rs;
    cm2.pos += cm2.rs;
    cw.pos += cw.rs;
  }
}

namespace IrsMatteDetail {

// Entry i = o * 3 + w of table B for one map.
template <Irs::Map M, std::size_t I>
constexpr IrsMatteKernel entryB() noexcept {
  constexpr int w = int(I % 3), o = int(I / 3);
  if constexpr (IrsMatteGroupExistsB(o, w))
    return &IrsMatteKernelBT<o, kWeightCase[w], M>;
  else
    return nullptr;
}

template <Irs::Map M, std::size_t... I>
constexpr std::array<IrsMatteKernel, 18> rowsB(std::index_sequence<I...>) noexcept {
  return {{entryB<M, I>()...}};
}

}  // namespace IrsMatteDetail

// The 18 entries (index o * 3 + w) of table B for one map.
template <Irs::Map M>
constexpr std::array<IrsMatteKernel, 18> IrsMatteKernelRowsB() noexcept {
  return IrsMatteDetail::rowsB<M>(std::make_index_sequence<18>{});
}
