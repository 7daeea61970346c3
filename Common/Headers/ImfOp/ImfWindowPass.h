#pragma once
// The walk shared by the window filters (median, minimum and maximum): the
// destination pixels whose (2r+1) x (2r+1) window lies inside the source's
// buffer, with raw sample pointers and the accessors' increments.

#include <algorithm>
#include <cstddef>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

template <class T>
struct ImfWindowPass {
  const T* in;  // source sample at the first destination pixel
  T* out;
  std::ptrdiff_t sp, sr, dp, dr;  // pixel and row increments in samples
  int w, h, n, r;
};

// The radius at the destination's scale: as given at full resolution and
// above, else the product truncated toward zero; never above the cap.
inline int ImfWindowRadius(const IrsRasConst& dst, int radius, int cap) {
  const int r = dst.scale() >= 1.0 ? radius : static_cast<int>(dst.scale() * radius);
  return std::min(r, cap);
}

// Whether the kernels take the pair: 8- or 16-bit samples, one to four
// components, the source in the destination's layout.
inline bool ImfWindowSupported(const IrsRasConst& dst, const IrsRasConst& src) {
  const IrsPixelType t = dst.pixelType();
  const int n = t.numComponents();
  return (t.dataType() == IgcDtBit8Id || t.dataType() == IgcDtBit16Id) && n >= 1 && n <= 4 &&
         src.pixelType().dataType() == t.dataType() && src.numComponents() == n;
}

// The largest window: radius 10.
inline constexpr int kImfWindowMaxCount = 21 * 21;

// The window of destination pixel (x, y) into values[c][k], gathered column
// by column (columns left to right, each top to bottom: the order that
// decides ties); sums[k] is the sum of element k's channels when asked.
template <class T>
void ImfWindowGather(const ImfWindowPass<T>& p, int x, int y, int (*values)[kImfWindowMaxCount], int* sums = nullptr) {
  const int side = 2 * p.r + 1;
  const T* corner = p.in + (y - p.r) * p.sr + (x - p.r) * p.sp;
  int k = 0;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j, ++k) {
      const T* s = corner + i * p.sp + j * p.sr;
      int sum = 0;
      for (int c = 0; c < p.n; ++c) sum += values[c][k] = s[c];
      if (sums) sums[k] = sum;
    }
}

// out = f(s) for every sample of a radius-1 pass, s(i, j) the same
// component's sample at (x + i, y + j), i and j in -1 .. 1. Packed rows run
// as whole rows of samples.
template <class T, class F>
void ImfWindowEach3x3(const ImfWindowPass<T>& p, const F& f) {
  const std::ptrdiff_t sp = p.sp, sr = p.sr;
  if (sp == p.n && p.dp == p.n) {
    const int n = p.n, samples = p.w * n;
    for (int y = 0; y < p.h; ++y) {
      const T* b = p.in + y * sr;
      T* o = p.out + y * p.dr;
      for (int i = 0; i < samples; ++i) {
        const T* s = b + i;
        o[i] = f([s, sr, n](int dx, int dy) -> int { return s[dy * sr + dx * n]; });
      }
    }
    return;
  }
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      T* o = p.out + y * p.dr + x * p.dp;
      for (int c = 0; c < p.n; ++c) {
        const T* s = p.in + y * sr + x * sp + c;
        o[c] = f([s, sr, sp](int dx, int dy) -> int { return s[dy * sr + dx * sp]; });
      }
    }
}

// body(pass) over the covered pixels; nothing when none is covered.
template <class T, class Body>
void ImfWindowPassRun(IrsRas& dst, const IrsRasConst& src, int r, const Body& body) {
  IgcRect inner = src.accessibleRect();
  inner.x0 += r;
  inner.y0 += r;
  inner.x1 -= r;
  inner.y1 -= r;
  IgcRect rect = dst.accessibleRect();
  rect &= inner;
  const int w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  if (w <= 0 || h <= 0) return;
  IrsBufReadAccess<T> in;
  in.open(src, IgcRect(rect.x0 - r, rect.y0 - r, rect.x1 + r, rect.y1 + r));
  IrsBufWriteAccess<T> out;
  out.open(dst, rect);
  const ImfWindowPass<T> p{in.ptr() + r * in.rowInc() + r * in.pixelInc(), out.ptr(), in.pixelInc(), in.rowInc(),
                           out.pixelInc(), out.rowInc(), w, h, dst.numComponents(), r};
  body(p);
  out.end();
  in.end();
}
