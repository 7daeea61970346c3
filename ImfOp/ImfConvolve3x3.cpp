#include "ImfOp/ImfConvolve3x3.h"

#include <cstdint>

#include "ImfOp/ImfOpPremultipliedForm.h"
#include "Irs/IrsBufAccess.h"

namespace {

// The sample rows of one destination row: dst[i] from the three source rows
// above, at and below, each starting one pixel left of the destination row.
struct Rows {
  const void* above;
  const void* centre;
  const void* below;
  void* out;
  int samples;  // destination samples of the row (width x components)
  int step;     // samples from one pixel to the next, source and destination
};

template <class T, int D, bool Offset>
void convolveRow(const Rows& r, const int32_t* k, int32_t divisor, int32_t offset, int32_t max) {
  const T* a = static_cast<const T*>(r.above);
  const T* b = static_cast<const T*>(r.centre);
  const T* c = static_cast<const T*>(r.below);
  T* out = static_cast<T*>(r.out);
  const int n = r.step;
  // Unsigned sums wrap where a signed one would overflow; the presets never do.
  const uint32_t k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7], k8 = k[8];
  const T *a1 = a + n, *a2 = a + 2 * n, *b1 = b + n, *b2 = b + 2 * n, *c1 = c + n, *c2 = c + 2 * n;
  for (int i = 0; i < r.samples; ++i) {
    const uint32_t u = k0 * a[i] + k1 * a1[i] + k2 * a2[i] + k3 * b[i] + k4 * b1[i] + k5 * b2[i] + k6 * c[i] +
                       k7 * c1[i] + k8 * c2[i];
    const int32_t s = static_cast<int32_t>(u);
    int32_t q;
    if constexpr (D > 0) {
      q = s / D;
    } else {
      q = divisor ? (s == INT32_MIN && divisor == -1 ? s : s / divisor) : s;
    }
    if constexpr (Offset) {
      const int64_t v = int64_t{q} + offset;
      out[i] = static_cast<T>(v < 0 ? 0 : v > max ? max : v);
    } else {
      out[i] = static_cast<T>(q < 0 ? 0 : q > max ? max : q);
    }
  }
}

using RowFn = void (*)(const Rows&, const int32_t*, int32_t, int32_t, int32_t);

// The row function for a divisor: the presets' divisors are constants of the
// loop (the division becomes a multiplication), any other goes through the
// general one.
template <class T, bool Offset>
RowFn rowFor(int32_t divisor) {
  switch (divisor) {
    case 1: return convolveRow<T, 1, Offset>;
    case 4: return convolveRow<T, 4, Offset>;
    case 8: return convolveRow<T, 8, Offset>;
    case 9: return convolveRow<T, 9, Offset>;
    case 10: return convolveRow<T, 10, Offset>;
    case 12: return convolveRow<T, 12, Offset>;
    case 14: return convolveRow<T, 14, Offset>;
    case 16: return convolveRow<T, 16, Offset>;
    case 20: return convolveRow<T, 20, Offset>;
    default: return convolveRow<T, 0, Offset>;
  }
}

template <class T>
void convolve(IrsRas& dst, const IrsRasConst& src, const ImfKernel3x3& kernel, int n, int padComponent, int32_t max) {
  // Destination pixels whose neighbourhood lies in the source's buffer.
  IgcRect inner = src.accessibleRect();
  inner.x0 += 1;
  inner.y0 += 1;
  inner.x1 -= 1;
  inner.y1 -= 1;
  IgcRect r = dst.accessibleRect();
  r &= inner;
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w <= 0 || h <= 0) return;
  IrsBufReadAccess<T> in;
  in.open(src, IgcRect(r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1));
  IrsBufWriteAccess<T> out;
  out.open(dst, r);
  const std::ptrdiff_t sp = in.pixelInc(), sr = in.rowInc(), dp = out.pixelInc(), dr = out.rowInc();
  const int32_t* k = kernel.coefficient;
  if (sp == n && dp == n) {
    const auto row = kernel.offset ? rowFor<T, true>(kernel.divisor) : rowFor<T, false>(kernel.divisor);
    for (int y = 0; y < h; ++y) {
      const T* s = in.ptr() + y * sr;
      T* o = out.ptr() + y * dr;
      row(Rows{s, s + sr, s + 2 * sr, o, w * n, n}, k, kernel.divisor, kernel.offset, max);
      if (padComponent >= 0)
        for (int x = 0; x < w; ++x) o[x * n + padComponent] = 0;
    }
  } else {
    // Other sample layouts: pixel by pixel through the increments.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        T* o = out.ptr() + y * dr + x * dp;
        for (int c = 0; c < n; ++c) {
          if (c == padComponent) {
            o[c] = 0;
            continue;
          }
          uint32_t u = 0;
          for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
              u += static_cast<uint32_t>(k[3 * j + i]) * in.ptr()[(y + j) * sr + (x + i) * sp + c];
          const int32_t s = static_cast<int32_t>(u);
          const int32_t d = kernel.divisor;
          const int64_t v = int64_t{d ? (s == INT32_MIN && d == -1 ? s : s / d) : s} + kernel.offset;
          o[c] = static_cast<T>(v < 0 ? 0 : v > max ? max : v);
        }
      }
  }
  out.end();
  in.end();
}

}  // namespace

void ImfConvolve3x3(IrsRas& dst, const IrsRasConst& src, const ImfKernel3x3& kernel) {
  ImfOpPremultipliedForm form(dst);
  const IrsPixelType t = dst.pixelType();
  const int n = t.numComponents();
  int pad = -1;
  for (int c = 0; c < n; ++c)
    if (t.componentSemantics(c) == Irs::SemPad) pad = c;
  // The source is read in the destination's sample layout.
  if (n >= 1 && n <= 4 && src.pixelType().dataType() == t.dataType() && src.numComponents() == n) {
    if (t.dataType() == IgcDtBit8Id)
      convolve<unsigned char>(dst, src, kernel, n, pad, 255);
    else if (t.dataType() == IgcDtBit16Id)
      convolve<unsigned short>(dst, src, kernel, n, pad, 65535);
  }
  form.restore();
}
