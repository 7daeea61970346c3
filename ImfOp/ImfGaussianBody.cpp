#include "ImfOp/ImfGaussianBody.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "Irs/IrsBufAccess.h"

int32_t ImfGaussianBody::borderFor(double radius) noexcept {
  auto b = static_cast<int64_t>(std::sqrt(radius * radius * 11.08252));
  if (b & 1) ++b;
  return static_cast<int32_t>(b + (radius <= 120 ? 64 : 96));
}

ImfGaussianBody::ImfGaussianBody(double r) noexcept : radius(r), border(borderFor(r)) {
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

// The two passes along runs that lie side by side: `width` runs (samples
// j = 0..width-1) of `length` samples each, sample i of run j at
// in[i * inStep + j]. Results of samples first .. first + count - 1 go to
// out[(i - first) * outStep + j]. y holds (first + count) x width doubles,
// z 5 x width (a ring). The runs are worked together row of samples by row,
// so the inner loops have no dependence between iterations.
template <class T>
void blurAcross(const ImfGaussianBody& g, const T* in, std::ptrdiff_t inStep, int length, int width, int first,
                int count, T* out, std::ptrdiff_t outStep, double max, double* y, double* z) {
  const double* N = g.causalNum;
  const double* M = g.anticausalNum;
  const double* D = g.denom;
  const double* Da = g.anticausalDenom;
  const int end = first + count;  // causal results beyond are not needed
  auto X = [&](int i) { return in + static_cast<std::ptrdiff_t>(i) * inStep; };
  auto Y = [&](int i) { return y + static_cast<std::ptrdiff_t>(i) * width; };
  // Causal. A term before the run's start is its first sample times
  // (N_k - causalEdge_k).
  for (int i = 0; i < std::min(4, end); ++i) {
    double* yi = Y(i);
    for (int j = 0; j < width; ++j) {
      const double x0 = X(0)[j];
      double s = 0;
      for (int k = 0; k < 5; ++k)
        s += i - k >= 0 ? N[k] * double(X(i - k)[j]) - D[k] * Y(i - k)[j] : x0 * (N[k] - g.causalEdge[k]);
      yi[j] = s;
    }
  }
  for (int i = 4; i < end; ++i) {
    const T *x0 = X(i), *x1 = X(i - 1), *x2 = X(i - 2), *x3 = X(i - 3);
    const double *y1 = Y(i - 1), *y2 = Y(i - 2), *y3 = Y(i - 3), *y4 = Y(i - 4);
    double* yi = Y(i);
    for (int j = 0; j < width; ++j)
      yi[j] = N[0] * x0[j] + N[1] * x1[j] + N[2] * x2[j] + N[3] * x3[j] - D[1] * y1[j] - D[2] * y2[j] -
              D[3] * y3[j] - D[4] * y4[j];
  }
  // Anticausal, from the run's end down to the first result. A term past
  // the end is the last sample times (M_k - anticausalEdge_k). z[i] sits in
  // ring slot i % 5.
  auto Z = [&](int i) { return z + static_cast<std::ptrdiff_t>(i % 5) * width; };
  const int L = length;
  for (int i = L - 1; i >= first; --i) {
    double* zi = Z(i);
    const double* yi = Y(i);
    T* o = out + static_cast<std::ptrdiff_t>(i - first) * outStep;
    const bool store = i < end;
    if (i + 4 <= L - 1) {
      const T *x1 = X(i + 1), *x2 = X(i + 2), *x3 = X(i + 3), *x4 = X(i + 4);
      const double *z1 = Z(i + 1), *z2 = Z(i + 2), *z3 = Z(i + 3), *z4 = Z(i + 4);
      for (int j = 0; j < width; ++j)
        zi[j] = M[1] * x1[j] + M[2] * x2[j] + M[3] * x3[j] + M[4] * x4[j] - Da[1] * z1[j] - Da[2] * z2[j] -
                Da[3] * z3[j] - Da[4] * z4[j];
    } else {
      for (int j = 0; j < width; ++j) {
        const double xl = X(L - 1)[j];
        double s = 0;
        for (int k = 0; k < 5; ++k)
          s += i + k <= L - 1 ? M[k] * double(X(i + k)[j]) - Da[k] * Z(i + k)[j] : xl * (M[k] - g.anticausalEdge[k]);
        zi[j] = s;
      }
    }
    if (store)
      for (int j = 0; j < width; ++j) o[j] = clampTrunc<T>(yi[j] + zi[j], max);
  }
}

// The passes along one run of n interleaved components: samples of
// component c at in[i * n + c], i = 0..length-1, results of pixels
// first .. first + count - 1 to out[(i - first) * n + c]. y holds
// (first + count) x n doubles.
template <class T, int NC>
void blurAlong(const ImfGaussianBody& g, const T* in, int n_, int length, int first, int count, T* out, double max,
               double* y) {
  const int n = NC > 0 ? NC : n_;
  const double* N = g.causalNum;
  const double* M = g.anticausalNum;
  const double* D = g.denom;
  const double* Da = g.anticausalDenom;
  const int end = first + count;
  for (int c = 0; c < n; ++c) {
    const double x0 = in[c];
    for (int i = 0; i < std::min(4, end); ++i) {
      double s = 0;
      for (int k = 0; k < 5; ++k)
        s += i - k >= 0 ? N[k] * double(in[(i - k) * n + c]) - D[k] * y[(i - k) * n + c] : x0 * (N[k] - g.causalEdge[k]);
      y[i * n + c] = s;
    }
  }
  for (int i = 4; i < end; ++i) {
    const T* x = in + i * n;
    double* yi = y + i * n;
    for (int c = 0; c < n; ++c) {
      // The terms of the samples first, the recursion's own terms last, the
      // nearest one at the end: the chain from one result to the next is
      // one multiply and one add.
      const double xs = N[0] * x[c] + N[1] * x[c - n] + N[2] * x[c - 2 * n] + N[3] * x[c - 3 * n];
      yi[c] = xs - D[4] * yi[c - 4 * n] - D[3] * yi[c - 3 * n] - D[2] * yi[c - 2 * n] - D[1] * yi[c - n];
    }
  }
  const int L = length;
  double zr[5][8];  // the last five anticausal results per component (n <= 8)
  for (int i = L - 1; i >= first; --i) {
    double* zi = zr[i % 5];
    if (i + 4 <= L - 1) {
      const T* x = in + i * n;
      const double *z1 = zr[(i + 1) % 5], *z2 = zr[(i + 2) % 5], *z3 = zr[(i + 3) % 5], *z4 = zr[(i + 4) % 5];
      for (int c = 0; c < n; ++c) {
        const double xs = M[1] * x[c + n] + M[2] * x[c + 2 * n] + M[3] * x[c + 3 * n] + M[4] * x[c + 4 * n];
        zi[c] = xs - Da[4] * z4[c] - Da[3] * z3[c] - Da[2] * z2[c] - Da[1] * z1[c];
      }
    } else {
      for (int c = 0; c < n; ++c) {
        const double xl = in[(L - 1) * n + c];
        double s = 0;
        for (int k = 0; k < 5; ++k)
          s += i + k <= L - 1 ? M[k] * double(in[(i + k) * n + c]) - Da[k] * zr[(i + k) % 5][c]
                              : xl * (M[k] - g.anticausalEdge[k]);
        zi[c] = s;
      }
    }
    if (i < end) {
      T* o = out + (i - first) * n;
      for (int c = 0; c < n; ++c) o[c] = clampTrunc<T>(y[i * n + c] + zi[c], max);
    }
  }
}

template <class T>
void blur(const ImfGaussianBody& g, IrsRas& dst, const IrsRasConst& src, int n, double max) {
  const IgcRect d = dst.accessibleRect();
  const int W = d.x1 - d.x0, H = d.y1 - d.y0;
  if (W <= 0 || H <= 0) return;
  const int c = g.border, h = c / 2;
  const IgcRect s(d.x0 - c, d.y0 - c, d.x1 + c, d.y1 + c);
  if (!src.accessibleRect().contains(s))
    IgcThrowLogicError(IgcNewWhere("ImfOp_GaussianBlur", __LINE__), "Gaussian source does not cover the border");
  IrsBufReadAccess<T> in;
  in.open(src, s);
  // Rows of exactly width x components samples: the source as it is when
  // its pixels lie so, else a packed copy.
  const int SW = W + 2 * c, SH = H + 2 * c;
  std::vector<T> packed;
  const T* sp = in.ptr();
  std::ptrdiff_t srcRow = in.rowInc();
  if (in.pixelInc() != n) {
    packed.resize(static_cast<size_t>(SW) * n * SH);
    for (int y = 0; y < SH; ++y)
      for (int x = 0; x < SW; ++x)
        for (int k = 0; k < n; ++k)
          packed[(static_cast<size_t>(y) * SW + x) * n + k] = in.ptr()[y * in.rowInc() + x * in.pixelInc() + k];
    sp = packed.data();
    srcRow = static_cast<std::ptrdiff_t>(SW) * n;
  }
  // Vertical pass: columns h .. h + W + c - 1, rows h .. h + H + c - 1 kept.
  const int IW = W + c, IH = H + c;
  const std::ptrdiff_t midRow = static_cast<std::ptrdiff_t>(IW) * n;
  std::vector<T> mid(static_cast<size_t>(midRow) * IH);
  constexpr int kStrip = 96;  // samples of columns worked together
  std::vector<double> y(static_cast<size_t>(h + IH) * kStrip), z(5 * kStrip);
  for (std::ptrdiff_t j0 = 0; j0 < midRow; j0 += kStrip) {
    const int width = static_cast<int>(std::min<std::ptrdiff_t>(kStrip, midRow - j0));
    blurAcross<T>(g, sp + static_cast<std::ptrdiff_t>(h) * n + j0, srcRow, SH, width, h, IH, mid.data() + j0, midRow,
                  max, y.data(), z.data());
  }
  in.end();
  // Horizontal pass: rows h .. h + H - 1 of the intermediate, columns
  // h .. h + W - 1 kept.
  IrsBufWriteAccess<T> out;
  out.open(dst, d);
  std::vector<double> yr(static_cast<size_t>(h + W) * n);
  std::vector<T> row;
  const bool direct = out.pixelInc() == n;
  if (!direct) row.resize(static_cast<size_t>(W) * n);
  for (int r = 0; r < H; ++r) {
    const T* line = mid.data() + static_cast<std::ptrdiff_t>(h + r) * midRow;
    T* o = direct ? out.ptr() + static_cast<std::ptrdiff_t>(r) * out.rowInc() : row.data();
    switch (n) {
      case 1: blurAlong<T, 1>(g, line, n, IW, h, W, o, max, yr.data()); break;
      case 3: blurAlong<T, 3>(g, line, n, IW, h, W, o, max, yr.data()); break;
      case 4: blurAlong<T, 4>(g, line, n, IW, h, W, o, max, yr.data()); break;
      default: blurAlong<T, 0>(g, line, n, IW, h, W, o, max, yr.data()); break;
    }
    if (!direct)
      for (int x = 0; x < W; ++x)
        for (int k = 0; k < n; ++k)
          out.ptr()[r * out.rowInc() + x * out.pixelInc() + k] = row[static_cast<size_t>(x) * n + k];
  }
  out.end();
}

}  // namespace

void ImfGaussianBody::apply(IrsRas& dst, const IrsRasConst& src) const {
  const IrsPixelType type = dst.pixelType();
  const bool wasPremultiplied = type.isPremultiplied();
  const bool toggle = !wasPremultiplied && type.premultPartner().id() != Irs::NoPixelTypeId;
  if (toggle) dst.setPremultiplied(true);
  const IrsPixelType t = dst.pixelType();
  const int n = t.numComponents();
  if (n >= 1 && n <= 8 && src.pixelType().dataType() == t.dataType() && src.numComponents() == n) {
    if (t.dataType() == IgcDtBit8Id)
      blur<unsigned char>(*this, dst, src, n, 255);
    else if (t.dataType() == IgcDtBit16Id)
      blur<unsigned short>(*this, dst, src, n, 65535);
  }
  if (toggle) dst.setPremultiplied(false);
}
