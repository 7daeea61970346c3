#include "ImfOp/ImfGaussianBody.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include "ImfOp/ImfOpPremultipliedForm.h"
#include "Irs/IrsBufAccess.h"

int32_t ImfGaussianBody::borderFor(double radius) noexcept {
  auto b = static_cast<int64_t>(std::sqrt(radius * radius * 11.08252));
  if (b & 1) ++b;
  return static_cast<int32_t>(b + (radius <= 120 ? 64 : 96));
}

namespace {

double acceptedRadius(double r) noexcept {
  if (!(r >= ImfGaussianBody::kMinRadius)) return ImfGaussianBody::kMinRadius;  // NaN included
  return r > ImfGaussianBody::kMaxRadius ? ImfGaussianBody::kMaxRadius : r;
}

}  // namespace

ImfGaussianBody::ImfGaussianBody(double given) noexcept : radius(acceptedRadius(given)), border(borderFor(radius)) {
  const double r = radius;
  const double a0 = 1.6803, a1 = 3.735, c0 = -0.6803, c1 = -0.2598;
  const double b0 = 1.783, b1 = 1.723, w0 = 0.6318, w1 = 1.997;
  const double sigma = r;
  const double k = sigma * std::sqrt(6.283185307179586);
  const double A0 = a0 / k, A1 = a1 / k, C0 = c0 / k, C1 = c1 / k;
  const double s0 = std::sin(w0 / sigma), s1 = std::sin(w1 / sigma);
  const double q0 = std::cos(w0 / sigma), q1 = std::cos(w1 / sigma);
  const double e0 = std::exp(-b0 / sigma), e1 = std::exp(-b1 / sigma);
  double* N = causalNum;
  double* D = denom;
  double* M = anticausalNum;
  N[0] = A0 + C0;
  N[1] = e0 * (A1 * s0 - (A0 + 2 * C0) * q0) + e1 * (C1 * s1 - (C0 + 2 * A0) * q1);
  N[2] = 2 * e0 * e1 * ((A0 + C0) * q1 * q0 - A1 * q1 * s0 - C1 * q0 * s1) + C0 * e0 * e0 + A0 * e1 * e1;
  N[3] = e0 * e1 * e1 * (A1 * s0 - A0 * q0) + e1 * e0 * e0 * (C1 * s1 - C0 * q1);
  N[4] = 0;
  D[0] = 0;
  D[1] = -2 * e1 * q1 - 2 * e0 * q0;
  D[2] = 4 * q1 * q0 * e0 * e1 + e1 * e1 + e0 * e0;
  D[3] = -2 * q0 * e0 * e1 * e1 - 2 * q1 * e1 * e0 * e0;
  D[4] = e0 * e0 * e1 * e1;
  M[0] = 0;
  for (int i = 1; i < 5; ++i) M[i] = N[i] - D[i] * N[0];
  double sn = 0, sm = 0, sd = 0;
  for (int i = 0; i < 5; ++i) {
    sn += N[i];
    sm += M[i];
    sd += D[i];
    anticausalDenom[i] = D[i];
  }
  for (int i = 0; i < 5; ++i) {
    causalEdge[i] = D[i] * sn / (1 + sd);
    anticausalEdge[i] = D[i] * sm / (1 + sd);
  }
}

namespace {

template <class T>
inline T clampTrunc(double v, double max) {
  // NaN would be undefined in the conversion; it cannot come from finite
  // coefficients, and reads as 0 here.
  return static_cast<T>(v > 0 ? (v < max ? v : max) : 0);
}

// Samples worked together: a strip of kLanes samples of a row in the
// vertical pass, the samples of a block of rows turned side by side in the
// horizontal one. Narrow enough that a strip's causal sums stay in the
// second-level cache, wide enough that the sums of one step, which wait on
// those of the step before, keep the vector units busy.
constexpr int kLanes = 32;
// A strip reads up to kLanes - 1 samples past the last column it keeps,
// inside the source's right margin of at least 32 pixels.
static_assert(kLanes - 1 <= 32);
constexpr int kAhead = 12;
constexpr int kRing = 8;  // slots of the rings of samples and anticausal sums (five are used)

// The inner steps of the passes over kLanes runs side by side, in the
// order of operations of the sums below, one as plain loops and one in AVX2
// vectors of four doubles (no fused multiply-add, so both give the same
// sums bit for bit).
struct PlainSteps {
  template <class T>
  static void load(const T* __restrict a, double* __restrict x) {
    for (int j = 0; j < kLanes; ++j) x[j] = a[j];
  }
  // yi = n0 x0 + n1 x1 + n2 x2 + n3 x3 - d1 y1 - d2 y2 - d3 y3 - d4 y4, x0
  // read from a and kept; c = {n0, n1, n2, n3, d1, d2, d3, d4}.
  template <class T>
  static void causal(const double* c, const T* __restrict a, double* __restrict x0, const double* x1, const double* x2,
                     const double* x3, const double* y1, const double* y2, const double* y3, const double* y4,
                     double* __restrict yi) {
    for (int j = 0; j < kLanes; ++j) {
      const double v = a[j];
      x0[j] = v;
      yi[j] = c[0] * v + c[1] * x1[j] + c[2] * x2[j] + c[3] * x3[j] - c[4] * y1[j] - c[5] * y2[j] - c[6] * y3[j] -
              c[7] * y4[j];
    }
  }
  // zi = m1 x1 + m2 x2 + m3 x3 + m4 x4 - a1 z1 - a2 z2 - a3 z3 - a4 z4; c =
  // {m1, m2, m3, m4, a1, a2, a3, a4}.
  static void anticausal(const double* c, const double* x1, const double* x2, const double* x3, const double* x4,
                         const double* z1, const double* z2, const double* z3, const double* z4,
                         double* __restrict zi) {
    for (int j = 0; j < kLanes; ++j)
      zi[j] = c[0] * x1[j] + c[1] * x2[j] + c[2] * x3[j] + c[3] * x4[j] - c[4] * z1[j] - c[5] * z2[j] - c[6] * z3[j] -
              c[7] * z4[j];
  }
  template <class T>
  static void result(const double* yi, const double* zi, T* __restrict o, double max) {
    for (int j = 0; j < kLanes; ++j) o[j] = clampTrunc<T>(yi[j] + zi[j], max);
  }
};

#define IMF_AVX2 __attribute__((target("avx2"))) static inline
struct Avx2Steps {
  IMF_AVX2 __m256d get(const unsigned char* a) {
    int32_t w;
    std::memcpy(&w, a, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(w)));
  }
  IMF_AVX2 __m256d get(const unsigned short* a) {
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))));
  }
  // Clamped to [0, max] as clampTrunc (max(v, 0) gives 0 for a NaN too),
  // then truncated.
  IMF_AVX2 void put(unsigned char* o, __m256d v, __m256d max) {
    const __m128i i = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), max));
    const int32_t w = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(i, i), i));
    std::memcpy(o, &w, 4);
  }
  IMF_AVX2 void put(unsigned short* o, __m256d v, __m256d max) {
    const __m128i i = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), max));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi32(i, i));
  }
  template <class T>
  IMF_AVX2 void load(const T* a, double* x) {
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; j += 4) _mm256_storeu_pd(x + j, get(a + j));
  }
  // c[0] a + c[1] b + c[2] p + c[3] q - c[4] e - c[5] f - c[6] u - c[7] w,
  // from left to right.
  IMF_AVX2 __m256d sum8(const double* c, __m256d a, __m256d b, __m256d p, __m256d q, __m256d e, __m256d f, __m256d u,
                        __m256d w) {
    __m256d s = _mm256_mul_pd(_mm256_set1_pd(c[0]), a);
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(c[1]), b));
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(c[2]), p));
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(c[3]), q));
    s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(c[4]), e));
    s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(c[5]), f));
    s = _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(c[6]), u));
    return _mm256_sub_pd(s, _mm256_mul_pd(_mm256_set1_pd(c[7]), w));
  }
  IMF_AVX2 __m256d at(const double* p) { return _mm256_loadu_pd(p); }
  template <class T>
  IMF_AVX2 void causal(const double* c, const T* a, double* x0, const double* x1, const double* x2, const double* x3,
                       const double* y1, const double* y2, const double* y3, const double* y4, double* yi) {
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; j += 4) {
      const __m256d v = get(a + j);
      _mm256_storeu_pd(x0 + j, v);
      _mm256_storeu_pd(yi + j,
                       sum8(c, v, at(x1 + j), at(x2 + j), at(x3 + j), at(y1 + j), at(y2 + j), at(y3 + j), at(y4 + j)));
    }
  }
  IMF_AVX2 void anticausal(const double* c, const double* x1, const double* x2, const double* x3, const double* x4,
                           const double* z1, const double* z2, const double* z3, const double* z4, double* zi) {
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; j += 4)
      _mm256_storeu_pd(zi + j, sum8(c, at(x1 + j), at(x2 + j), at(x3 + j), at(x4 + j), at(z1 + j), at(z2 + j),
                                    at(z3 + j), at(z4 + j)));
  }
  template <class T>
  IMF_AVX2 void result(const double* yi, const double* zi, T* o, double max) {
    const __m256d m = _mm256_set1_pd(max);
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; j += 4) put(o + j, _mm256_add_pd(at(yi + j), at(zi + j)), m);
  }
};
#undef IMF_AVX2

// The two passes along kLanes runs that lie side by side: sample i of run j
// at in[i * inStep + j], i = 0 .. length - 1. Results of samples first ..
// first + count - 1 go to out[(i - first) * outStep + j]. y holds
// (first + count) x kLanes doubles; xr and z kRing x kLanes each (rings of the
// samples as doubles and of the anticausal sums). The runs are worked
// together, one step at a time, so the inner loops carry no dependence from
// one iteration to the next.
template <class T, class Steps>
inline void blurAcrossBody(const ImfGaussianBody& g, const T* in, std::ptrdiff_t inStep, int length, int first,
                           int count, T* out, std::ptrdiff_t outStep, double max, double* y, double* xr, double* z) {
  constexpr int S = kLanes;
  const double* N = g.causalNum;
  const double* M = g.anticausalNum;
  const double* D = g.denom;
  const double* Da = g.anticausalDenom;
  const int end = first + count;  // causal results beyond are not needed
  auto In = [&](int i) { return in + static_cast<std::ptrdiff_t>(i) * inStep; };
  auto X = [&](int i) { return xr + (i & (kRing - 1)) * S; };
  auto Y = [&](int i) { return y + static_cast<std::ptrdiff_t>(i) * S; };
  // Causal. A term before the run's start is its first sample times
  // (N_k - causalEdge_k).
  for (int i = 0; i < std::min(4, end); ++i) {
    double* yi = Y(i);
    Steps::load(In(i), X(i));
    for (int j = 0; j < S; ++j) {
      const double x0 = X(0)[j];
      double s = 0;
      for (int k = 0; k < 5; ++k)
        s += i - k >= 0 ? N[k] * X(i - k)[j] - D[k] * Y(i - k)[j] : x0 * (N[k] - g.causalEdge[k]);
      yi[j] = s;
    }
  }
  const double cc[8] = {N[0], N[1], N[2], N[3], D[1], D[2], D[3], D[4]};
  for (int i = 4; i < end; ++i) {
    // The runs' samples a few steps on: rows of an image far apart, which
    // the processor does not fetch ahead by itself.
    const T* ahead = In(std::min(i + kAhead, length - 1));
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + S - 1);
    Steps::causal(cc, In(i), X(i), X(i - 1), X(i - 2), X(i - 3), Y(i - 1), Y(i - 2), Y(i - 3), Y(i - 4), Y(i));
  }
  // Anticausal, from the run's end down to the first result. A term past
  // the end is the last sample times (M_k - anticausalEdge_k). z[i] sits in
  // ring slot i % kRing, and so does sample i.
  auto Z = [&](int i) { return z + (i & (kRing - 1)) * S; };
  const int L = length;
  const double ac[8] = {M[1], M[2], M[3], M[4], Da[1], Da[2], Da[3], Da[4]};
  for (int i = L - 1; i >= first; --i) {
    double* zi = Z(i);
    if (i + 4 <= L - 1) {
      Steps::anticausal(ac, X(i + 1), X(i + 2), X(i + 3), X(i + 4), Z(i + 1), Z(i + 2), Z(i + 3), Z(i + 4), zi);
      Steps::load(In(i), X(i));
    } else {
      Steps::load(In(i), X(i));
      for (int j = 0; j < S; ++j) {
        const double xl = X(L - 1)[j];
        double s = 0;
        for (int k = 0; k < 5; ++k)
          s += i + k <= L - 1 ? M[k] * X(i + k)[j] - Da[k] * Z(i + k)[j] : xl * (M[k] - g.anticausalEdge[k]);
        zi[j] = s;
      }
    }
    if (i < end) Steps::result(Y(i), zi, out + static_cast<std::ptrdiff_t>(i - first) * outStep, max);
  }
}

// The loops compiled twice, for AVX2 and for the baseline, chosen at run
// time. No ifunc: its resolver runs before a sanitizer's runtime is set up.
template <class T>
__attribute__((target("avx2"), flatten)) void blurAcrossAvx2(const ImfGaussianBody& g, const T* in,
                                                             std::ptrdiff_t inStep, int length, int first, int count,
                                                             T* out, std::ptrdiff_t outStep, double max, double* y,
                                                             double* xr, double* z) {
  blurAcrossBody<T, Avx2Steps>(g, in, inStep, length, first, count, out, outStep, max, y, xr, z);
}

template <class T>
void blurAcrossPlain(const ImfGaussianBody& g, const T* in, std::ptrdiff_t inStep, int length, int first, int count,
                     T* out, std::ptrdiff_t outStep, double max, double* y, double* xr, double* z) {
  blurAcrossBody<T, PlainSteps>(g, in, inStep, length, first, count, out, outStep, max, y, xr, z);
}

template <class T>
using Across = void (*)(const ImfGaussianBody&, const T*, std::ptrdiff_t, int, int, int, T*, std::ptrdiff_t, double,
                        double*, double*, double*);

template <class T>
Across<T> across(bool vectorLoops) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return vectorLoops && avx2 ? blurAcrossAvx2<T> : blurAcrossPlain<T>;
}

// A worker's buffers, kept from one tile to the next while they are small:
// a tile's intermediate is a few megabytes at small radii, and allocating
// and clearing it anew for every tile cost as much as a tenth of the blur.
template <class T>
struct Scratch {
  std::vector<T> packed, mid, turned, res;
  std::vector<double> y, xr, z;
  template <class V>
  static typename V::value_type* sized(V& v, size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
  }
  void trim() {
    constexpr size_t kKeep = 32u << 20;
    const size_t held = (packed.capacity() + mid.capacity() + turned.capacity() + res.capacity()) * sizeof(T) +
                        (y.capacity() + xr.capacity() + z.capacity()) * sizeof(double);
    if (held > kKeep) *this = Scratch();
  }
};

// The pixels' samples moved between pixel-interleaved rows and runs that
// lie side by side, with the count of components known to the compiler. A
// pixel's N samples move as one word of P >= N samples (1, 2, 4 or 8): the
// extra samples a word carries land where a later move writes, or in
// kPad samples past the runs.
constexpr int kPad = 8;
constexpr int kTurned = kLanes + kPad;  // samples from one step of the turned runs to the next

template <int N>
constexpr int wordFor() {
  return N == 1 ? 1 : N == 2 ? 2 : N <= 4 ? 4 : 8;
}

template <int P, class T>
inline void moveWord(T* to, const T* from) {
  std::memcpy(to, from, P * sizeof(T));
}

// Turn: run r * N + k, sample i := row r's pixel i, component k, for
// count rows; rows are read up to P - N samples past pixel length - 1.
template <int N, class T>
void turnRows(const T* rows, std::ptrdiff_t rowStep, int count, int length, T* x) {
  constexpr int P = wordFor<N>();
  for (int r = 0; r < count; ++r) {  // rows in order: row r + 1 writes over what row r's words carry
    const T* m = rows + r * rowStep;
    T* xr = x + r * N;
    for (int i = 0; i < length; ++i) moveWord<P>(xr + static_cast<std::ptrdiff_t>(i) * kTurned, m + i * N);
  }
}

// Back: row r's pixel i (pixels pixelStep apart), component k := sample i
// of run r * N + k. A word is written only where the next pixel follows at
// once and is written after it; the row's last pixel sample by sample.
template <int N, class T>
void unturnRows(const T* res, int count, int length, T* rows, std::ptrdiff_t rowStep, std::ptrdiff_t pixelStep) {
  constexpr int P = wordFor<N>();
  for (int r = 0; r < count; ++r) {
    T* o = rows + r * rowStep;
    const T* q = res + r * N;
    int i = 0;
    if (pixelStep == N)
      for (; i < length - 1; ++i) moveWord<P>(o + i * N, q + static_cast<std::ptrdiff_t>(i) * kTurned);
    for (; i < length; ++i)
      for (int k = 0; k < N; ++k) o[i * pixelStep + k] = q[static_cast<std::ptrdiff_t>(i) * kTurned + k];
  }
}

template <class T, class F>
void withComponents(int n, F&& f) {
  switch (n) {
    case 1:
      return f(std::integral_constant<int, 1>());
    case 2:
      return f(std::integral_constant<int, 2>());
    case 3:
      return f(std::integral_constant<int, 3>());
    case 4:
      return f(std::integral_constant<int, 4>());
    case 5:
      return f(std::integral_constant<int, 5>());
    case 6:
      return f(std::integral_constant<int, 6>());
    case 7:
      return f(std::integral_constant<int, 7>());
    default:
      return f(std::integral_constant<int, 8>());
  }
}

template <class T, int N>
void blurN(const ImfGaussianBody& g, IrsRas& dst, const IrsRasConst& src, double max, Across<T> blurAcross) {
  constexpr int n = N, S = kLanes;
  const IgcRect d = dst.accessibleRect();
  const int W = d.x1 - d.x0, H = d.y1 - d.y0;
  if (W <= 0 || H <= 0) return;
  const int c = g.border, h = c / 2;
  const IgcRect s(d.x0 - c, d.y0 - c, d.x1 + c, d.y1 + c);
  if (!src.accessibleRect().contains(s))
    IgcThrowLogicError(IgcNewWhere("ImfOp_GaussianBlur", __LINE__), "Gaussian source does not cover the border");
  thread_local Scratch<T> scratch;
  Scratch<T>& b = scratch;
  const int SW = W + 2 * c, SH = H + 2 * c;
  const int IW = W + c;
  // The intermediate keeps only the rows the horizontal pass reads (source
  // rows c .. c + H - 1), its rows padded to whole strips.
  const std::ptrdiff_t midRow = static_cast<std::ptrdiff_t>(IW) * n;
  const std::ptrdiff_t midStride = (midRow + S - 1) / S * S;
  T* mid = b.sized(b.mid, static_cast<size_t>(midStride) * H + kPad);
  double* y = b.sized(b.y, static_cast<size_t>(std::max(SH, IW)) * S);
  double* xr = b.sized(b.xr, kRing * S);
  double* z = b.sized(b.z, kRing * S);
  // Vertical pass: columns h .. h + W + c - 1 of the source, a strip of S
  // samples at a time read straight from its rows. A strip reads up to S - 1
  // samples past the last column; they lie in the source's right margin
  // (c - h >= 32 pixels), and their results go to the intermediate's padding.
  {
    IrsBufReadAccess<T> in;
    in.open(src, s);
    const T* rows = in.ptr();
    std::ptrdiff_t rowStep = in.rowInc();
    if (in.pixelInc() != n) {  // samples of a pixel not next to the next pixel's: packed first
      const std::ptrdiff_t sp = in.pixelInc();
      T* p = b.sized(b.packed, static_cast<size_t>(SW) * n * SH);
      for (int i = 0; i < SH; ++i)
        for (int x = 0; x < SW; ++x)
          for (int k = 0; k < n; ++k)
            p[(static_cast<std::ptrdiff_t>(i) * SW + x) * n + k] = rows[i * rowStep + x * sp + k];
      rows = p;
      rowStep = static_cast<std::ptrdiff_t>(SW) * n;
    }
    for (std::ptrdiff_t j0 = 0; j0 < midRow; j0 += S)
      blurAcross(g, rows + static_cast<std::ptrdiff_t>(h) * n + j0, rowStep, SH, c, H, mid + j0, midStride, max, y, xr,
                 z);
    in.end();
  }
  // Horizontal pass: the intermediate's rows, columns h .. h + W - 1 of the
  // results kept; a block of rows is turned so that its rows lie side by
  // side (lanes past the block's samples are worked and dropped).
  IrsBufWriteAccess<T> out;
  out.open(dst, d);
  const int block = std::max(1, S / n);
  T* turned = b.sized(b.turned, static_cast<size_t>(IW) * kTurned);
  T* res = b.sized(b.res, static_cast<size_t>(W) * kTurned);
  for (int r0 = 0; r0 < H; r0 += block) {
    const int rows = std::min(block, H - r0);
    turnRows<N>(mid + r0 * midStride, midStride, rows, IW, turned);
    blurAcross(g, turned, kTurned, IW, h, W, res, kTurned, max, y, xr, z);
    unturnRows<N>(res, rows, W, out.ptr() + static_cast<std::ptrdiff_t>(r0) * out.rowInc(), out.rowInc(),
                  out.pixelInc());
  }
  out.end();
  b.trim();
}

template <class T>
void blur(const ImfGaussianBody& g, IrsRas& dst, const IrsRasConst& src, int n, double max, bool vectorLoops) {
  withComponents<T>(n, [&](auto k) { blurN<T, decltype(k)::value>(g, dst, src, max, across<T>(vectorLoops)); });
}

}  // namespace

void ImfGaussianBody::apply(IrsRas& dst, const IrsRasConst& src, bool vectorLoops) const {
  ImfOpPremultipliedForm form(dst);
  const IrsPixelType t = dst.pixelType();
  const int n = t.numComponents();
  if (n >= 1 && n <= 8 && src.pixelType().dataType() == t.dataType() && src.numComponents() == n) {
    if (t.dataType() == IgcDtBit8Id)
      blur<unsigned char>(*this, dst, src, n, 255, vectorLoops);
    else if (t.dataType() == IgcDtBit16Id)
      blur<unsigned short>(*this, dst, src, n, 65535, vectorLoops);
  }
  form.restore();
}
