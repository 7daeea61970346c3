#include "ImfOp/ImfOp_Median.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ImfOp/ImfWindowPass.h"

int ImfMedianSearch(const int* values, int count, int maximum) noexcept {
  int b = maximum >> 1, step = maximum >> 1, a = 0;
  for (;;) {
    a = 0;
    for (int i = 0; i < count; ++i) a += values[i] > b;
    const int balance = count - 2 * a;
    if (balance >= -1 && balance <= 1) break;
    step >>= 1;
    if (count - a < a)
      b += step;
    else
      b -= step;
    if (step <= 0) break;
  }
  int found = 0;
  if (count - a > a) {
    int best = 0;
    for (int i = 0; i < count; ++i)
      if (values[i] <= b && values[i] >= best) best = values[i], found = i;
  } else {
    int best = maximum;
    for (int i = 0; i < count; ++i)
      if (values[i] >= b && values[i] <= best) best = values[i], found = i;
  }
  return found;
}

namespace {

template <class T>
using Pass = ImfWindowPass<T>;

// 8-bit, one channel at a time, radius 1: the three samples of each column
// sorted once per row and shared by the three windows that hold the column;
// the median of nine is the middle of (largest low, middle middle, smallest
// high). Rows of packed pixels only.
void median3x3Packed(const Pass<uint8_t>& p, uint8_t* scratch) {
  const int span = (p.w + 2) * p.n;  // the row's samples with one pixel each side
  uint8_t* lo = scratch;
  uint8_t* mid = lo + span;
  uint8_t* hi = mid + span;
  for (int y = 0; y < p.h; ++y) {
    const uint8_t* a = p.in + (y - 1) * p.sr - p.n;
    const uint8_t* b = a + p.sr;
    const uint8_t* c = b + p.sr;
    for (int i = 0; i < span; ++i) {
      const uint8_t x0 = a[i], x1 = b[i], x2 = c[i];
      const uint8_t l = std::min(x0, x1), u = std::max(x0, x1);
      lo[i] = std::min(l, x2);
      hi[i] = std::max(u, x2);
      mid[i] = std::max(l, std::min(u, x2));
    }
    uint8_t* o = p.out + y * p.dr;
    const int n = p.n, samples = p.w * p.n;
    for (int i = 0; i < samples; ++i) {
      const uint8_t l = std::max(std::max(lo[i], lo[i + n]), lo[i + 2 * n]);
      const uint8_t u = std::min(std::min(hi[i], hi[i + n]), hi[i + 2 * n]);
      const uint8_t m0 = mid[i], m1 = mid[i + n], m2 = mid[i + 2 * n];
      const uint8_t m = std::max(std::min(m0, m1), std::min(std::max(m0, m1), m2));
      o[i] = std::max(std::min(l, u), std::min(std::max(l, u), m));
    }
  }
}

// 8-bit, one channel at a time, any radius: a histogram per channel slid
// along the row (a column leaves as the next enters), the median kept with
// the count of samples below it.
template <int N>
void medianSliding(const Pass<uint8_t>& p) {
  const int side = 2 * p.r + 1, rank = (side * side - 1) / 2;
  uint16_t hist[N][256];
  int med[N], below[N];
  for (int y = 0; y < p.h; ++y) {
    std::memset(hist, 0, sizeof hist);
    const uint8_t* top = p.in + (y - p.r) * p.sr;  // the window's top row at x = 0
    for (int x = -p.r; x <= p.r; ++x) {
      const uint8_t* s = top + x * p.sp;
      for (int j = 0; j < side; ++j, s += p.sr)
        for (int c = 0; c < N; ++c) ++hist[c][s[c]];
    }
    for (int c = 0; c < N; ++c) med[c] = 0, below[c] = 0;
    uint8_t* o = p.out + y * p.dr;
    for (int x = 0;;) {
      for (int c = 0; c < N; ++c) {
        int m = med[c], lt = below[c];
        const uint16_t* hc = hist[c];
        while (lt > rank) lt -= hc[--m];
        while (lt + hc[m] <= rank) lt += hc[m++];
        med[c] = m, below[c] = lt;
        o[x * p.dp + c] = static_cast<uint8_t>(m);
      }
      if (++x == p.w) break;
      const uint8_t* leave = top + (x - p.r - 1) * p.sp;
      const uint8_t* enter = top + (x + p.r) * p.sp;
      for (int j = 0; j < side; ++j, leave += p.sr, enter += p.sr)
        for (int c = 0; c < N; ++c) {
          const uint8_t a = leave[c], b = enter[c];
          --hist[c][a];
          ++hist[c][b];
          below[c] += (b < med[c]) - (a < med[c]);
        }
    }
  }
}

// 16-bit channels and whole pixels, pixel by pixel: the window gathered column by column
// (the order that decides the search's ties).
template <class T>
void medianGathered(const Pass<T>& p, int wholePixel, int maximum) {
  int values[4][kImfWindowMaxCount];
  int sums[kImfWindowMaxCount];
  const int side = 2 * p.r + 1, count = side * side;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      ImfWindowGather(p, x, y, values, sums);
      T* o = p.out + y * p.dr + x * p.dp;
      if (wholePixel) {
        const int e = ImfMedianSearch(sums, count, maximum * p.n);
        for (int c = 0; c < p.n; ++c) o[c] = static_cast<T>(values[c][e]);
      } else {
        for (int c = 0; c < p.n; ++c) o[c] = static_cast<T>(values[c][ImfMedianSearch(values[c], count, maximum)]);
      }
    }
}

template <class T>
void median(IrsRas& dst, const IrsRasConst& src, int r, int wholePixel) {
  ImfWindowPassRun<T>(dst, src, r, [&](const Pass<T>& p) {
    if constexpr (sizeof(T) == 1) {
      if (!wholePixel && p.r == 1 && p.sp == p.n) {
        std::unique_ptr<uint8_t[]> scratch(new uint8_t[3 * static_cast<size_t>(p.w + 2) * p.n]);
        median3x3Packed(p, scratch.get());
      } else if (!wholePixel) {
        switch (p.n) {
          case 1: medianSliding<1>(p); break;
          case 2: medianSliding<2>(p); break;
          case 3: medianSliding<3>(p); break;
          default: medianSliding<4>(p); break;
        }
      } else {
        medianGathered(p, wholePixel, 255);
      }
    } else {
      medianGathered(p, wholePixel, 65535);
    }
  });
}

}  // namespace

ImfOp_Median::ImfOp_Median(const IgcRectArea& area, int radius, int wholePixel) noexcept
    : radius(radius), wholePixel(wholePixel) {
  border = kBorder;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_Median::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Median(area(), radius, wholePixel));
  return n;
}

void ImfOp_Median::apply(IrsRas& dst, const IrsRasConst& src, int radius, int wholePixel) {
  const int r = ImfWindowRadius(dst, radius, kBorder);
  // The samples are read and written in their stored form: a pixel of the
  // window is copied as it is, whatever the form of its type.
  if (!ImfWindowSupported(dst, src) || r <= 0) {
    dst.copy(src);
    return;
  }
  if (dst.pixelType().dataType() == IgcDtBit8Id)
    median<uint8_t>(dst, src, r, wholePixel);
  else
    median<uint16_t>(dst, src, r, wholePixel);
}
