#pragma once
// The per-pixel kernels of the affine operator: one destination pixel of N
// components from a K x K footprint of source samples (K = 2 Bilinear, 3
// Biquadric, 4 Lanczos2, 6 Lanczos3), for the maps Normal8, DS228, Normal16
// and MapDouble. Written once, expanded per (K, map, N) with every tap and
// component unrolled.
//
// Arguments: the destination address, the address of the footprint's top-left
// sample, the source pixel step and the row residual (row increment minus
// K - 1 pixel steps), all in samples; Bilinear takes the phases fx, fy
// (0..127), the other filters the phase's K x K weights, row-major (byte codes
// c standing for (c - 127) / 128 for 8-bit maps, floats otherwise).
//
// Arithmetic, by filter and map:
//   Bilinear 8-bit:    S = sum of w * s with w in 1/16384; (S + 8192) >> 14
//   Bilinear 16-bit:   sum of (w * s) * (1/65535) in tap order, * 2^-14, to word
//   Bilinear double:   sum of w * s in tap order, * 2^-14
//   multi-tap 8-bit:   S = sum of s * (c - 127); S / 128 truncated toward zero
//                      (codes are read 8 bytes a row: 8 readable bytes must
//                      follow an entry)
//   multi-tap 16-bit:  sum of (s * (1/65535)) * w in tap order, to word
//   multi-tap double:  sum of s * w in tap order, unlimited
// 8-bit results are limited to 0..255 (DS228 28..228).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Irs/IrsConvDef.h"
#include "Irs/IrsEnums.h"
#include "Irs/IrsSampleTraits.h"

namespace IrsAffineDetail {

inline constexpr double kInv65535 = 1.5259021896696422e-05;
inline constexpr double kInv16384 = 6.103515625e-05;

template <Irs::Map M>
inline int limit8(int v) noexcept {
  constexpr int lo = M == Irs::DS228 ? 28 : 0, hi = M == Irs::DS228 ? 228 : 255;
  return v < lo ? lo : v > hi ? hi : v;
}

template <Irs::Map M>
using Sample = typename IrsMapTraits<M>::Sample;

template <Irs::Map M>
inline constexpr bool kByteMap = M == Irs::Normal8 || M == Irs::DS228;

#if defined(__SSE2__)
template <int I>
inline __m128i lane32(__m128i v) noexcept {
  return _mm_shuffle_epi32(v, I * 0x55);
}

// The 8-bit multi-tap sums of 3- and 4-sample pixels, two taps at a time:
// each 32-bit lane holds one component's sum of s * (c - 127), in integers,
// so the order of the terms does not matter. A row's codes are read as 8
// bytes (the tables keep readable bytes after their last entry). Every load
// of samples stays inside the footprint: with 3 samples a pixel, the first
// tap of a row reads on into the next tap, the others start in the previous
// tap (never past the last sample, which may end the buffer).
template <int K, int N>
inline void byteTapSums(const uint8_t* src, std::ptrdiff_t pixelStep, std::ptrdiff_t rowResidual, const uint8_t* codes,
                        int sums[4]) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(127);
  auto tap = [&](const uint8_t* q, int c) {
    uint32_t v;
    if (N == 4 || c == 0) {
      std::memcpy(&v, q, 4);
      return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
    }
    std::memcpy(&v, q - 1, 4);
    return _mm_unpacklo_epi8(_mm_srli_si128(_mm_cvtsi32_si128(static_cast<int>(v)), 1), zero);
  };
  __m128i acc0 = zero, acc1 = zero;
  const uint8_t* row = src;
#pragma GCC unroll 6
  for (int r = 0; r < K; ++r) {
    uint64_t c8;
    std::memcpy(&c8, codes + r * K, 8);
    const __m128i w = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(c8)), zero), bias);
    const uint8_t* q = row;
#pragma GCC unroll 6
    for (int c = 0; c < K; c += 2) {
      const __m128i wp = c == 0 ? lane32<0>(w) : c == 2 ? lane32<1>(w) : lane32<2>(w);
      const __m128i a0 = tap(q, c);
      // An odd row's last tap pairs with zero samples: the code after it counts for nothing.
      const __m128i a1 = c + 1 < K ? tap(q + pixelStep, c + 1) : zero;
      const __m128i t = _mm_madd_epi16(_mm_unpacklo_epi16(a0, a1), wp);
      if (r & 1)
        acc1 = _mm_add_epi32(acc1, t);
      else
        acc0 = _mm_add_epi32(acc0, t);
      q += 2 * pixelStep;
    }
    row += (K - 1) * pixelStep + rowResidual;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), _mm_add_epi32(acc0, acc1));
}
#endif

}  // namespace IrsAffineDetail

// The kernel's weights type: byte codes for 8-bit maps, floats otherwise.
template <Irs::Map M>
using IrsAffineWeight = std::conditional_t<IrsAffineDetail::kByteMap<M>, uint8_t, float>;

// Bilinear.
template <Irs::Map M, int N>
inline void IrsAffineKernelBilinear(IrsAffineDetail::Sample<M>* const& dst,
                                    const IrsAffineDetail::Sample<M>* const& src, std::ptrdiff_t pixelStep,
                                    std::ptrdiff_t rowResidual, int fx, int fy) noexcept {
  using namespace IrsAffineDetail;
  const Sample<M>* p0 = src;
  const Sample<M>* p1 = p0 + pixelStep;
  const Sample<M>* p2 = p1 + rowResidual;
  const Sample<M>* p3 = p2 + pixelStep;
  const int w0 = (128 - fx) * (128 - fy), w1 = fx * (128 - fy), w2 = (128 - fx) * fy, w3 = fx * fy;
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j) {
    if constexpr (kByteMap<M>) {
      const int s = w0 * p0[j] + w1 * p1[j] + w2 * p2[j] + w3 * p3[j];
      dst[j] = static_cast<Sample<M>>(limit8<M>((s + 8192) >> 14));
    } else if constexpr (M == Irs::Normal16) {
      double s = (double(w0) * double(p0[j])) * kInv65535;
      s += (double(w1) * double(p1[j])) * kInv65535;
      s += (double(w2) * double(p2[j])) * kInv65535;
      s += (double(w3) * double(p3[j])) * kInv65535;
      dst[j] = IrsDoubleToWord(s * kInv16384);
    } else {
      double s = double(w0) * p0[j];
      s += double(w1) * p1[j];
      s += double(w2) * p2[j];
      s += double(w3) * p3[j];
      dst[j] = s * kInv16384;
    }
  }
}

// Biquadric, Lanczos2, Lanczos3.
template <int K, Irs::Map M, int N>
inline void IrsAffineKernelTaps(IrsAffineDetail::Sample<M>* const& dst, const IrsAffineDetail::Sample<M>* const& src,
                                std::ptrdiff_t pixelStep, std::ptrdiff_t rowResidual,
                                const IrsAffineWeight<M>* weights) noexcept {
  using namespace IrsAffineDetail;
  if constexpr (kByteMap<M>) {
#if defined(__SSE2__)
    if constexpr (N == 3 || N == 4) {
      if (pixelStep >= N) {
        int sums[4];
        byteTapSums<K, N>(src, pixelStep, rowResidual, weights, sums);
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) dst[j] = static_cast<Sample<M>>(limit8<M>(sums[j] / 128));
        return;
      }
    }
#endif
    // s * (c - 127) is exactly the weight-value table's entry for (s, c).
    int sum[N] = {};
    const Sample<M>* p = src;
#pragma GCC unroll 6
    for (int r = 0; r < K; ++r) {
#pragma GCC unroll 6
      for (int c = 0; c < K; ++c) {
        const int w = int(weights[r * K + c]) - 127;
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) sum[j] += int(p[j]) * w;
        if (c + 1 < K) p += pixelStep;
      }
      p += rowResidual;
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) dst[j] = static_cast<Sample<M>>(limit8<M>(sum[j] / 128));
  } else {
    double sum[N];
    const Sample<M>* p = src;
#pragma GCC unroll 6
    for (int r = 0; r < K; ++r) {
#pragma GCC unroll 6
      for (int c = 0; c < K; ++c) {
        const double w = weights[r * K + c];
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) {
          double t;
          if constexpr (M == Irs::Normal16)
            t = (double(p[j]) * kInv65535) * w;
          else
            t = p[j] * w;
          if (r == 0 && c == 0)
            sum[j] = t;
          else
            sum[j] += t;
        }
        if (c + 1 < K) p += pixelStep;
      }
      p += rowResidual;
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
      if constexpr (M == Irs::Normal16)
        dst[j] = IrsDoubleToWord(sum[j]);
      else
        dst[j] = sum[j];
    }
  }
}
