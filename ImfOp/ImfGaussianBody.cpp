#include "ImfOp/ImfGaussianBody.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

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

ImfGaussianBody::ImfGaussianBody(double given) noexcept
    : radius(acceptedRadius(given)), border(borderFor(radius)) {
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

// The two passes along runs that lie side by side: `width` runs (j = 0 ..
// width - 1) of `length` samples each, sample i of run j at
// in[i * width + j]. Results of samples first .. first + count - 1 go to
// out[(i - first) * outStep + j]. y holds (first + count) x width doubles,
// z 5 x width (a ring). The runs are worked together, one row of samples at
// a time, so the inner loops carry no dependence from one iteration to the
// next.
template <class T>
[[gnu::always_inline]] inline void blurAcrossBody(const ImfGaussianBody& g, const double* in, int length, int width,
                                                  int first, int count, T* out, std::ptrdiff_t outStep, double max,
                                                  double* y, double* z) {
  const double* N = g.causalNum;
  const double* M = g.anticausalNum;
  const double* D = g.denom;
  const double* Da = g.anticausalDenom;
  const int end = first + count;  // causal results beyond are not needed
  auto X = [&](int i) { return in + static_cast<std::ptrdiff_t>(i) * width; };
  auto Y = [&](int i) { return y + static_cast<std::ptrdiff_t>(i) * width; };
  // Causal. A term before the run's start is its first sample times
  // (N_k - causalEdge_k).
  for (int i = 0; i < std::min(4, end); ++i) {
    double* yi = Y(i);
    for (int j = 0; j < width; ++j) {
      const double x0 = X(0)[j];
      double s = 0;
      for (int k = 0; k < 5; ++k)
        s += i - k >= 0 ? N[k] * X(i - k)[j] - D[k] * Y(i - k)[j] : x0 * (N[k] - g.causalEdge[k]);
      yi[j] = s;
    }
  }
  const double n0 = N[0], n1 = N[1], n2 = N[2], n3 = N[3], d1 = D[1], d2 = D[2], d3 = D[3], d4 = D[4];
  for (int i = 4; i < end; ++i) {
    const double *x0 = X(i), *x1 = X(i - 1), *x2 = X(i - 2), *x3 = X(i - 3);
    const double *y1 = Y(i - 1), *y2 = Y(i - 2), *y3 = Y(i - 3), *y4 = Y(i - 4);
    double* __restrict yi = Y(i);
    for (int j = 0; j < width; ++j)
      yi[j] = n0 * x0[j] + n1 * x1[j] + n2 * x2[j] + n3 * x3[j] - d1 * y1[j] - d2 * y2[j] - d3 * y3[j] - d4 * y4[j];
  }
  // Anticausal, from the run's end down to the first result. A term past
  // the end is the last sample times (M_k - anticausalEdge_k). z[i] sits in
  // ring slot i % 5.
  auto Z = [&](int i) { return z + static_cast<std::ptrdiff_t>(i % 5) * width; };
  const int L = length;
  const double m1 = M[1], m2 = M[2], m3 = M[3], m4 = M[4], a1 = Da[1], a2 = Da[2], a3 = Da[3], a4 = Da[4];
  for (int i = L - 1; i >= first; --i) {
    double* __restrict zi = Z(i);
    if (i + 4 <= L - 1) {
      const double *x1 = X(i + 1), *x2 = X(i + 2), *x3 = X(i + 3), *x4 = X(i + 4);
      const double *z1 = Z(i + 1), *z2 = Z(i + 2), *z3 = Z(i + 3), *z4 = Z(i + 4);
      for (int j = 0; j < width; ++j)
        zi[j] = m1 * x1[j] + m2 * x2[j] + m3 * x3[j] + m4 * x4[j] - a1 * z1[j] - a2 * z2[j] - a3 * z3[j] - a4 * z4[j];
    } else {
      for (int j = 0; j < width; ++j) {
        const double xl = X(L - 1)[j];
        double s = 0;
        for (int k = 0; k < 5; ++k)
          s += i + k <= L - 1 ? M[k] * X(i + k)[j] - Da[k] * Z(i + k)[j] : xl * (M[k] - g.anticausalEdge[k]);
        zi[j] = s;
      }
    }
    if (i < end) {
      const double* yi = Y(i);
      T* o = out + static_cast<std::ptrdiff_t>(i - first) * outStep;
      for (int j = 0; j < width; ++j) o[j] = clampTrunc<T>(yi[j] + zi[j], max);
    }
  }
}

// The loops compiled twice, for AVX2 (four doubles a vector; no fused
// multiply-add, so the sums are those of the plain build) and for the
// baseline, chosen at run time. No ifunc: its resolver runs before a
// sanitizer's runtime is set up.
template <class T>
__attribute__((target("avx2"))) void blurAcrossAvx2(const ImfGaussianBody& g, const double* in, int length, int width,
                                                    int first, int count, T* out, std::ptrdiff_t outStep, double max,
                                                    double* y, double* z) {
  blurAcrossBody<T>(g, in, length, width, first, count, out, outStep, max, y, z);
}

template <class T>
void blurAcrossPlain(const ImfGaussianBody& g, const double* in, int length, int width, int first, int count, T* out,
                     std::ptrdiff_t outStep, double max, double* y, double* z) {
  blurAcrossBody<T>(g, in, length, width, first, count, out, outStep, max, y, z);
}

template <class T>
void blurAcross(const ImfGaussianBody& g, const double* in, int length, int width, int first, int count, T* out,
                std::ptrdiff_t outStep, double max, double* y, double* z) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? blurAcrossAvx2<T> : blurAcrossPlain<T>)(g, in, length, width, first, count, out, outStep, max, y, z);
}

// Samples worked together: a strip of columns in the vertical pass, a block
// of rows (all their components) in the horizontal one.
constexpr int kColumns = 128;
constexpr int kRows = 128;
constexpr int kWidth = std::max(kColumns, kRows);

// A worker's buffers, kept from one tile to the next while they are small:
// a tile's intermediate is a few megabytes at small radii, and allocating
// and clearing it anew for every tile cost as much as a tenth of the blur.
template <class T>
struct Scratch {
  std::vector<T> mid, res;
  std::vector<double> xs, y, z;
  template <class V>
  static typename V::value_type* sized(V& v, size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
  }
  void trim() {
    constexpr size_t kKeep = 32u << 20;
    const size_t held =
        (mid.capacity() + res.capacity()) * sizeof(T) + (xs.capacity() + y.capacity() + z.capacity()) * sizeof(double);
    if (held > kKeep) *this = Scratch();
  }
};

// The pixels' samples moved between a pixel-interleaved row and runs that
// lie side by side, with the count of components known to the compiler.
// Turn: run r * N + k, sample i := row r's pixel i, component k.
template <int N, class T>
void turnRows(const T* rows, std::ptrdiff_t rowStep, int count, int length, double* x, int width) {
  for (int i = 0; i < length; ++i) {
    double* xi = x + static_cast<std::ptrdiff_t>(i) * width;
    const T* m = rows + static_cast<std::ptrdiff_t>(i) * N;
    for (int r = 0; r < count; ++r)
      for (int k = 0; k < N; ++k) xi[r * N + k] = m[r * rowStep + k];
  }
}

// Back: row r's pixel i (pixels pixelStep apart), component k := sample i
// of run r * N + k.
template <int N, class T>
void unturnRows(const T* res, int width, int count, int length, T* rows, std::ptrdiff_t rowStep,
                std::ptrdiff_t pixelStep) {
  for (int r = 0; r < count; ++r) {
    T* o = rows + r * rowStep;
    const T* q = res + r * N;
    for (int i = 0; i < length; ++i)
      for (int k = 0; k < N; ++k) o[i * pixelStep + k] = q[static_cast<std::ptrdiff_t>(i) * width + k];
  }
}

template <class T, class F>
void withComponents(int n, F&& f) {
  switch (n) {
    case 1: return f(std::integral_constant<int, 1>());
    case 2: return f(std::integral_constant<int, 2>());
    case 3: return f(std::integral_constant<int, 3>());
    case 4: return f(std::integral_constant<int, 4>());
    case 5: return f(std::integral_constant<int, 5>());
    case 6: return f(std::integral_constant<int, 6>());
    case 7: return f(std::integral_constant<int, 7>());
    default: return f(std::integral_constant<int, 8>());
  }
}

template <class T, int N>
void blurN(const ImfGaussianBody& g, IrsRas& dst, const IrsRasConst& src, double max) {
  constexpr int n = N;
  const IgcRect d = dst.accessibleRect();
  const int W = d.x1 - d.x0, H = d.y1 - d.y0;
  if (W <= 0 || H <= 0) return;
  const int c = g.border, h = c / 2;
  const IgcRect s(d.x0 - c, d.y0 - c, d.x1 + c, d.y1 + c);
  if (!src.accessibleRect().contains(s))
    IgcThrowLogicError(IgcNewWhere("ImfOp_GaussianBlur", __LINE__), "Gaussian source does not cover the border");
  thread_local Scratch<T> scratch;
  Scratch<T>& b = scratch;
  const int SH = H + 2 * c;
  const int IW = W + c, IH = H + c;
  const std::ptrdiff_t midRow = static_cast<std::ptrdiff_t>(IW) * n;
  T* mid = b.sized(b.mid, static_cast<size_t>(midRow) * IH);
  const int rowsLen = std::max(SH, IW);
  double* xs = b.sized(b.xs, static_cast<size_t>(rowsLen) * kWidth);
  double* y = b.sized(b.y, static_cast<size_t>(rowsLen) * kWidth);
  double* z = b.sized(b.z, 5 * kWidth);
  // Vertical pass: columns h .. h + W + c - 1 of the source, rows
  // h .. h + H + c - 1 of the results kept.
  {
    IrsBufReadAccess<T> in;
    in.open(src, s);
    const std::ptrdiff_t sp = in.pixelInc(), sr = in.rowInc();
    for (std::ptrdiff_t j0 = 0; j0 < midRow; j0 += kColumns) {
      const int width = static_cast<int>(std::min<std::ptrdiff_t>(kColumns, midRow - j0));
      for (int i = 0; i < SH; ++i) {
        const T* row = in.ptr() + i * sr + h * sp;
        double* x = xs + static_cast<std::ptrdiff_t>(i) * width;
        if (sp == n) {
          for (int j = 0; j < width; ++j) x[j] = row[j0 + j];
        } else {
          for (int j = 0; j < width; ++j) {
            const std::ptrdiff_t q = j0 + j;
            x[j] = row[(q / n) * sp + q % n];
          }
        }
      }
      blurAcross<T>(g, xs, SH, width, h, IH, mid + j0, midRow, max, y, z);
    }
    in.end();
  }
  // Horizontal pass: rows h .. h + H - 1 of the intermediate, columns
  // h .. h + W - 1 of the results kept; a block of rows is turned so that
  // its rows lie side by side.
  IrsBufWriteAccess<T> out;
  out.open(dst, d);
  const int block = std::max(1, kRows / n);
  T* res = b.sized(b.res, static_cast<size_t>(W) * block * n);
  for (int r0 = 0; r0 < H; r0 += block) {
    const int rows = std::min(block, H - r0), width = rows * n;
    turnRows<N>(mid + (h + r0) * midRow, midRow, rows, IW, xs, width);
    blurAcross<T>(g, xs, IW, width, h, W, res, width, max, y, z);
    unturnRows<N>(res, width, rows, W, out.ptr() + static_cast<std::ptrdiff_t>(r0) * out.rowInc(), out.rowInc(),
                  out.pixelInc());
  }
  out.end();
  b.trim();
}

template <class T>
void blur(const ImfGaussianBody& g, IrsRas& dst, const IrsRasConst& src, int n, double max) {
  withComponents<T>(n, [&](auto k) { blurN<T, decltype(k)::value>(g, dst, src, max); });
}

}  // namespace

void ImfGaussianBody::apply(IrsRas& dst, const IrsRasConst& src) const {
  ImfOpPremultipliedForm form(dst);
  const IrsPixelType t = dst.pixelType();
  const int n = t.numComponents();
  if (n >= 1 && n <= 8 && src.pixelType().dataType() == t.dataType() && src.numComponents() == n) {
    if (t.dataType() == IgcDtBit8Id)
      blur<unsigned char>(*this, dst, src, n, 255);
    else if (t.dataType() == IgcDtBit16Id)
      blur<unsigned short>(*this, dst, src, n, 65535);
  }
  form.restore();
}
