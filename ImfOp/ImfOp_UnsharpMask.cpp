#include "ImfOp/ImfOp_UnsharpMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Igc/IgcPagePool.h"
#include "Igc/IgcStorable.h"
#include "ImfOp/MtrxIrsArray.h"

namespace {

// The blur's plane of sums (4 MiB a channel for a 1024 x 1024 tile), from
// the page pool rather than malloc: malloc keeps a freed block of that size
// in the freeing thread's arena for its next one, so every worker that ever
// sharpened would hold a plane resident after its tile; the page pool gives
// the pages back when the plane goes and keeps only the mapping.
template <class Acc>
class SumPlane {
 public:
  SumPlane() = default;
  SumPlane(const SumPlane&) = delete;
  SumPlane& operator=(const SumPlane&) = delete;
  ~SumPlane() { release(); }
  // At least n sums; the old ones are not kept.
  Acc* sized(size_t n) {
    if (n > count_) {
      release();
      data_ = static_cast<Acc*>(IgcPagePool::alloc(n * sizeof(Acc)));
      count_ = n;
    }
    return data_;
  }
  Acc* data() const noexcept { return data_; }

 private:
  void release() noexcept {
    if (data_) IgcPagePool::free(data_, count_ * sizeof(Acc));
    data_ = nullptr;
    count_ = 0;
  }
  Acc* data_ = nullptr;
  size_t count_ = 0;
};

// The running sums of k consecutive inputs of a line of m, one output per
// window (m - k + 1), each divided by div when div is not 0. The leaving
// input is read before the output at its place is written, so out may be
// in.
template <class Acc, class In>
void boxSums(Acc* out, std::ptrdiff_t os, const In* in, std::ptrdiff_t is, int m, int k, Acc div) {
  Acc sum = 0;
  for (int j = 0; j < k; ++j) sum += in[j * is];
  const int outs = m - k + 1;
  for (int i = 0; i < outs; ++i) {
    const Acc leave = in[i * is];
    out[i * os] = div ? sum / div : sum;
    if (i + k < m) sum += in[(i + k) * is] - leave;
  }
}

// The same down the columns of a plane, a whole row at a time: m rows of
// `width` values `rowInc` apart, k rows a window.
template <class Acc>
void boxSumRows(Acc* out, std::ptrdiff_t outRow, const Acc* in, std::ptrdiff_t inRow, int width, int m, int k, Acc div,
                std::vector<Acc>& acc) {
  acc.assign(static_cast<size_t>(width), 0);
  Acc* a = acc.data();
  for (int j = 0; j < k; ++j) {
    const Acc* r = in + j * inRow;
    for (int x = 0; x < width; ++x) a[x] += r[x];
  }
  const int outs = m - k + 1;
  for (int i = 0; i < outs; ++i) {
    const Acc* leave = in + i * inRow;
    Acc* o = out + i * outRow;
    const bool more = i + k < m;
    const Acc* enter = in + (i + k) * inRow;
    if (div) {
      for (int x = 0; x < width; ++x) {
        const Acc l = leave[x], s = a[x];
        o[x] = s / div;
        if (more) a[x] = s + enter[x] - l;
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const Acc l = leave[x], s = a[x];
        o[x] = s;
        if (more) a[x] = s + enter[x] - l;
      }
    }
  }
}

// The tent blur of channel c of a source of extents (X, Y, C) re-indexed
// from zero: two running box sums along x, two along y, all in the one
// plane `line` (Y rows of w1), each pass writing a row only after reading
// it. The x sums are divided by a x a at once when the whole window's sums
// would pass 255 x 8388607; otherwise the result alone is divided, once.
// The blur is left in the first h4 rows, the first w2 values of each.
// Returns the row length w1, or 0 when the source is too small to leave an
// output. The plane is the caller's, reused from channel to channel, so a
// tile's scratch is one plane of one channel.
template <class Acc, class T>
int tentBlur(const Mtrx::Array<const T>& s, int n, int c, SumPlane<Acc>& line, std::vector<Acc>& acc) {
  const int X = s.range(0).extent(), Y = s.range(1).extent();
  const int a = std::min(2 * n + 1, X), d = std::min(2 * n + 1, Y);
  const double ad = static_cast<double>(a) * d;
  const bool early = ad * ad >= 8388607.0;
  const int w1 = X - a + 1, w2 = X - 2 * a + 2, h3 = Y - d + 1, h4 = Y - 2 * d + 2;
  if (w1 <= 0 || w2 <= 0 || h4 <= 0 || Y <= 0) return 0;
  const Acc aa = static_cast<Acc>(a) * a, dd = static_cast<Acc>(d) * d;
  line.sized(static_cast<size_t>(Y) * w1);
  for (int y = 0; y < Y; ++y) {
    Acc* l = line.data() + static_cast<size_t>(y) * w1;
    boxSums<Acc, T>(l, 1, s.at(0, y, c), s.stride(0), X, a, 0);
    boxSums<Acc, Acc>(l, 1, l, 1, w1, a, early ? aa : 0);
  }
  boxSumRows<Acc>(line.data(), w1, line.data(), w1, w2, Y, d, 0, acc);
  boxSumRows<Acc>(line.data(), w1, line.data(), w1, w2, h3, d, early ? dd : dd * aa, acc);
  return w1;
}

inline int shrink(int v, int t) { return v < -t ? v + t : v > t ? v - t : 0; }

template <class T, class Acc>
void sharpen(Mtrx::Array<T> dst, Mtrx::Array<const T> src, double amount, int n, int ti) {
  const int w = dst.range(0).extent(), h = dst.range(1).extent(), C = dst.range(2).extent();
  constexpr int max = std::numeric_limits<T>::max();
  // 8-bit: the change of every difference from a table.
  std::vector<int> table;
  if constexpr (sizeof(T) == 1) {
    table.resize(2 * max + 1);
    for (int diff = -max; diff <= max; ++diff) {
      const int v = static_cast<int>(amount * diff);
      table[diff + max] = ti >= 1 ? shrink(v, ti) : v;
    }
  }
  SumPlane<Acc> line;
  std::vector<Acc> acc;
  for (int c = 0; c < C; ++c) {
    const int bw = tentBlur<Acc, T>(src, n, c, line, acc);
    if (bw == 0) return;
    for (int y = 0; y < h; ++y) {
      const T* s = src.at(2 * n, y + 2 * n, c);
      const Acc* b = line.data() + static_cast<size_t>(y) * bw;
      T* o = dst.at(0, y, c);
      const std::ptrdiff_t ss = src.stride(0), os = dst.stride(0);
      for (int x = 0; x < w; ++x) {
        const int S = s[x * ss];
        const int diff = S - static_cast<int>(b[x]);
        int v;
        if constexpr (sizeof(T) == 1) {
          v = table[diff + max];
        } else {
          v = static_cast<int>(amount * diff);
          if (ti >= 1) v = shrink(v, ti);
        }
        const int out = S + v;
        o[x * os] = static_cast<T>(out < 0 ? 0 : out > max ? max : out);
      }
    }
  }
}

template <class T>
void run(IrsRas& dst, const IrsRasConst& src, double amount, int n, int ti) {
  const Mtrx::Array<T> d = MtrxIrsArray<T>(dst).whole(Mtrx::all);
  const Mtrx::Array<const T> s = MtrxIrsArrayConst<T>(src).whole(Mtrx::all);
  // The largest sum: of the x windows when they are divided at once, else
  // of the whole window; 64 bits where 32 would not hold it.
  const double M = std::numeric_limits<T>::max(), k = 2.0 * n + 1;
  const double largest = k * k * k * k >= 8388607.0 ? M * k * k : M * k * k * k * k;
  if (largest <= static_cast<double>(INT32_MAX))
    sharpen<T, int32_t>(d, s, amount, n, ti);
  else
    sharpen<T, int64_t>(d, s, amount, n, ti);
}

double exponentOf(double s) {
  int e = 0;
  const double m = std::frexp(s, &e);
  return e + std::log2(m);
}

}  // namespace

ImfOp_UnsharpMask::ImfOp_UnsharpMask(const ImfOp_UnsharpMask& o) noexcept
    : ImfOp_FilterNxN(), amount_(o.amount_), threshold_(o.threshold_), radius_(o.radius_), adaptive_(o.adaptive_) {
  border = o.border;
}

IgcSmartPointer<ImfOp_UnsharpMask> ImfOp_UnsharpMask::create() {
  return IgcSmartPointer<ImfOp_UnsharpMask>(new ImfOp_UnsharpMask());
}

double ImfOp_UnsharpMask::radiusAt(double scale) const noexcept {
  if (adaptive_ != 0.0) return 1.0;
  const double r = scale >= 1.0 ? radius_ : radius_ * std::pow(scale, 1.16);
  if (!(r > 0.0)) return 0.0;
  return std::min(r, kMaxRadius);
}

double ImfOp_UnsharpMask::thresholdAt(double) const noexcept { return adaptive_ != 0.0 ? 0.0 : threshold_; }

double ImfOp_UnsharpMask::amountAt(double scale) const noexcept {
  const double L = exponentOf(scale);
  if (adaptive_ != 0.0) return L >= 0.0 ? 0.0 : L >= -4.0 ? 0.56 - 0.23 * L : 1.5;
  double v = (L + 24.0) * amount_ * 0.041666666666666664;
  if (!(v > 0.0)) v = 0.0;
  const double r = radiusAt(scale);
  if (r < 1.0) v *= r;
  return v;
}

void ImfOp_UnsharpMask::freeze() {
  border = 2 * static_cast<int32_t>(std::ceil(radiusAt(1.0)));
  if (ImfNode* pred = predecessorNode()) setArea(IgcRectArea(pred->bounds()));
  ImfOp_FilterNxN::freeze();
}

IgcXY ImfOp_UnsharpMask::tileDim(double scale) const {
  const IgcXY g = ImfOp_FilterNxN::tileDim(scale);
  const double r = radiusAt(scale);
  const int f = r > 0.0 ? static_cast<int>(std::exp2(std::ceil(std::log2(r)) + 2.0)) : 0;
  return g.x < f || g.y < f ? IgcXY(f, f) : g;
}

void ImfOp_UnsharpMask::computeRect(IrsRas& dst, const IrsRasConst& src) const {
  const double s = dst.scale();
  if (s == 1.0 && adaptive_ > 0.0) {
    dst.copy(src);
    return;
  }
  apply(dst, src, amountAt(s), static_cast<int>(std::ceil(radiusAt(s))), thresholdAt(s));
}

void ImfOp_UnsharpMask::apply(IrsRas& dst, const IrsRasConst& src, double amount, int n, double threshold) {
  n = std::clamp(n, 0, static_cast<int>(kMaxRadius));
  const IrsPixelType t = dst.pixelType();
  const IgcDataTypeId dt = t.dataType();
  const IgcRect r = dst.rect();
  const IgcRect grown(r.x0 - 2 * n, r.y0 - 2 * n, r.x1 + 2 * n, r.y1 + 2 * n);
  IgcRect covered = src.accessibleRect();
  covered &= grown;
  if ((dt != IgcDtBit8Id && dt != IgcDtBit16Id) || src.pixelType() != t || !(covered == grown)) {
    dst.copy(src);
    return;
  }
  // The product amount x difference stays within int, the threshold too.
  if (!(amount == amount)) amount = 0.0;
  amount = std::clamp(amount, -32767.0, 32767.0);
  const double tf = std::floor(threshold * 255.0 + 0.5);
  const int ti = tf == tf ? static_cast<int>(std::clamp(tf, 0.0, 2147483647.0)) : 0;
  const IrsRasConst view(src, grown);
  if (dt == IgcDtBit8Id)
    run<uint8_t>(dst, view, amount, n, ti);
  else
    run<uint16_t>(dst, view, amount, n, ti);
}

IgcSmartPointer<ImfNode> ImfOp_UnsharpMask::clone() const {
  IgcSmartPointer<ImfNode> node(new ImfOp_UnsharpMask(*this));
  return node;
}

void ImfOp_UnsharpMask::store(IgcStorableWriter& out) const {
  std::ostringstream os;
  os << "ImfOp_UnsharpMask " << objectId() << "\n" << amount_ << " " << threshold_ << " " << radius_ << " " << adaptive_;
  std::string text = os.str();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.writeLine(line.c_str());
}
