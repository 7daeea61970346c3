#include "Igc/IgcScanConverter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "Igc/IgcCurveRoots.h"
#include "Igc/IgcException.h"

namespace {

std::atomic<bool> gExhaustiveCrossings{false};
std::atomic<long long> gCrossingPairs{0};
std::atomic<bool> gContinuationShortcut{true};

int floorToInt(double v) noexcept { return IgcClampToInt(std::floor(v)); }
int ceilToInt(double v) noexcept { return IgcClampToInt(std::ceil(v)); }

double clampCoverage(double c) noexcept {
  if (c > 1) return 1;
  if (!(c >= 0)) return 0;  // also not a number
  return c;
}

double* newValues(std::size_t n) {
  try {
    return new double[n];
  } catch (const std::bad_alloc&) {
    IgcRaiseAlloc();
  }
}

// Sorts a short array by insertion (the row arrays are mostly short),
// a long one with std::sort.
template <class T, class Less>
void sortShort(std::vector<T>& v, Less less) {
  if (v.size() > 32) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (!less(v[i], v[i - 1])) continue;
    const T x = v[i];
    std::size_t j = i;
    for (; j > 0 && less(x, v[j - 1]); --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

// A run of one partial value at least this wide becomes a constant span
// (no per-pixel array); shorter ones join the neighbouring array runs.
constexpr int kConstantRun = 4096;

// Builds the spans of one anti-aliased row from column runs handed over
// left to right, cut to the clip columns: runs of full pixels become spans
// without coverage, long runs of one partial value constant spans, touching
// runs of the same kind are joined.
class SpanBuilder {
 public:
  SpanBuilder(IgcSpanRow& row, std::vector<double>& values, int clip0, int clip1)
      : row_(row), values_(values), clip0_(clip0), clip1_(clip1) {}
  ~SpanBuilder() = default;

  void full(int c0, int c1) {
    if (!clip(c0, c1)) return;
    if (!(open_ && kind_ == kFull && x1_ == c0)) start(c0, kFull);
    x1_ = c1;
  }
  void partial(int c0, int c1, double value) {
    if (!clip(c0, c1)) return;
    value = clampCoverage(value);
    if (open_ && kind_ == kConstant && x1_ == c0 && value == constant_) {
      x1_ = c1;
      return;
    }
    if (c1 - c0 >= kConstantRun) {
      start(c0, kConstant);
      constant_ = value;
      x1_ = c1;
      return;
    }
    std::fill_n(arrayColumns(c0, c1), c1 - c0, value);
  }
  // The columns of [c0, c1) inside the clip, and room for their values, to
  // be filled by the caller; null when none is inside.
  double* partialColumns(int& c0, int& c1) {
    if (!clip(c0, c1)) return nullptr;
    return arrayColumns(c0, c1);
  }
  void flush() {
    if (!open_) return;
    open_ = false;
    if (kind_ == kConstant) {
      row_.appendSpan(x0_, x1_)->fill(constant_);
      return;
    }
    double* v = nullptr;
    if (kind_ == kArray) {
      v = row_.takeBuffer(values_.size());
      std::memcpy(v, values_.data(), values_.size() * sizeof(double));
    }
    try {
      row_.appendSpan(x0_, x1_)->adoptCoverage(v);
    } catch (...) {
      delete[] v;
      throw;
    }
  }

 private:
  enum Kind { kFull, kArray, kConstant };

  bool clip(int& c0, int& c1) const noexcept {
    c0 = std::max(c0, clip0_);
    c1 = std::min(c1, clip1_);
    return c0 < c1;
  }
  double* arrayColumns(int c0, int c1) {
    if (!(open_ && kind_ == kArray && x1_ == c0)) start(c0, kArray);
    const std::size_t at = values_.size();
    values_.resize(at + std::size_t(c1 - c0));
    x1_ = c1;
    return values_.data() + at;
  }
  void start(int c0, Kind kind) {
    flush();
    open_ = true;
    kind_ = kind;
    x0_ = x1_ = c0;
    values_.clear();
  }

  IgcSpanRow& row_;
  std::vector<double>& values_;
  const int clip0_;
  const int clip1_;
  bool open_ = false;
  Kind kind_ = kFull;
  int x0_ = 0;
  int x1_ = 0;
  double constant_ = 0;
};

// Coverage of one row, gathered as column ranges: ranges covered over a
// trapezoid's whole height, and ranges whose values vary per column (ramps,
// partial columns, the overlap of two edges' extents). A trapezoid counts
// for the number of the row's slices it spans.
class RowAccumulator {
 public:
  // The trapezoid between a left edge over [la, lb] and a right edge over
  // [ra, rb] of height h, counting for the given number of slices: a ramp
  // for each slanted edge (the part right of the left edge, the height
  // growing from 0 to h; the part left of the right edge, falling from h to
  // 0), and the whole height between lb and ra, negative over [ra, lb] when
  // the edges' extents overlap. A partial column of the middle is added to
  // the ramp that ends or starts in it.
  void trapezoid(double la, double lb, double ra, double rb, double h, int slices) {
    const std::size_t up = la != lb ? addEval(floorToInt(la), ceilToInt(lb), kRampUp, la, lb, h) : kNone;
    const std::size_t down = ra != rb ? addEval(floorToInt(ra), ceilToInt(rb), kRampDown, ra, rb, h) : kNone;
    const auto partial = [&](int c, double value, std::size_t first, std::size_t second) {
      for (std::size_t e : {first, second}) {
        if (e == kNone) continue;
        Eval& r = evals_[e];
        if (r.extraAt == INT_MIN && (e == up ? r.c1 - 1 == c : r.c0 == c)) {
          r.extraAt = c;
          r.extra = value;
          return;
        }
      }
      addEval(c, c + 1, kValue, value, 0, 0);
    };
    if (lb < ra) {
      const int cl = floorToInt(lb), cr = ceilToInt(ra) - 1;
      if (cl == cr) {
        partial(cl, h * (ra - lb), up, down);
        return;
      }
      int fs = cl, fe = cr + 1;
      if (lb > cl) {
        partial(cl, h * (double(cl) + 1 - lb), up, kNone);
        fs = cl + 1;
      }
      if (ra < double(cr) + 1) {
        partial(cr, h * (ra - cr), down, kNone);
        fe = cr;
      }
      if (fs < fe) {
        flats_.push_back({fs, h, slices});
        flats_.push_back({fe, -h, -slices});
      }
    } else if (ra < lb) {
      addEval(floorToInt(ra), ceilToInt(lb), kMinus, ra, lb, h);
    }
  }

  // Hands the columns inside [clip0, clip1) over left to right; a column
  // covered fully in every one of the row's slices is a full pixel. Evals
  // that overlap or touch form a cluster whose columns are summed in one
  // array; between clusters only flats count.
  void emit(IgcSpanRow& row, int slices, int clip0, int clip1) {
    if (evals_.empty() && flats_.empty()) return;
    sortShort(flats_, [](const Flat& a, const Flat& b) { return a.col < b.col; });
    // The evals in column order, through 8-byte keys (start column, index).
    order_.resize(evals_.size());
    for (std::size_t i = 0; i < evals_.size(); ++i)
      order_[i] = (std::uint64_t(std::uint32_t(evals_[i].c0) ^ 0x80000000u) << 32) | i;
    sortShort(order_, std::less<std::uint64_t>());
    const auto ev = [this](std::size_t k) -> const Eval& { return evals_[std::size_t(order_[k] & 0xffffffffu)]; };
    SpanBuilder out(row, values_, clip0, clip1);
    std::size_t nextEval = 0, nextFlat = 0;
    double flatSum = 0;
    int flatCount = 0;
    const auto flatsUpTo = [&](int c) {
      while (nextFlat < flats_.size() && flats_[nextFlat].col <= c) {
        flatSum += flats_[nextFlat].height;
        flatCount += flats_[nextFlat].count;
        ++nextFlat;
      }
      if (flatCount == 0) flatSum = 0;
    };
    int pos = std::min(evals_.empty() ? INT_MAX : ev(0).c0, flats_.empty() ? INT_MAX : flats_[0].col);
    while (pos < clip1) {
      flatsUpTo(pos);
      if (nextEval < evals_.size() && ev(nextEval).c0 <= pos) {
        std::size_t last = nextEval + 1;
        int ce = ev(nextEval).c1;
        while (last < evals_.size() && ev(last).c0 <= ce) ce = std::max(ce, ev(last++).c1);
        int a = pos, b = ce;
        if (double* v = out.partialColumns(a, b)) {
          // Each column: the flats' sum, then the evals over it in order.
          for (int c = a; c < b; ++c) {
            flatsUpTo(c);
            v[c - a] = flatSum;
          }
          for (std::size_t i = nextEval; i < last; ++i) {
            const Eval& e = ev(i);
            const int e0 = std::max(e.c0, a), e1 = std::min(e.c1, b);
            for (int c = e0; c < e1; ++c) v[c - a] += e.at(c);
          }
          for (int c = a; c < b; ++c) v[c - a] = clampCoverage(v[c - a]);
        }
        flatsUpTo(ce - 1);
        nextEval = last;
        pos = ce;
        continue;
      }
      int end = nextFlat < flats_.size() ? flats_[nextFlat].col : INT_MAX;
      if (nextEval < evals_.size()) end = std::min(end, ev(nextEval).c0);
      if (end == INT_MAX) break;
      if (flatCount > 0) {
        if (flatCount >= slices)
          out.full(pos, end);
        else
          out.partial(pos, end, flatSum);
      }
      pos = end;
    }
    out.flush();
  }

  void clear() noexcept {
    evals_.clear();
    flats_.clear();
  }
  std::size_t capacityBytes() const noexcept {
    return evals_.capacity() * sizeof(Eval) + flats_.capacity() * sizeof(Flat) + values_.capacity() * sizeof(double) +
           order_.capacity() * sizeof(std::uint64_t);
  }
  void release() noexcept {
    std::vector<Eval>().swap(evals_);
    std::vector<Flat>().swap(flats_);
    std::vector<double>().swap(values_);
    std::vector<std::uint64_t>().swap(order_);
  }

 private:
  enum Kind { kRampUp, kRampDown, kMinus, kValue };
  static constexpr std::size_t kNone = ~std::size_t(0);
  struct Eval {
    int c0, c1;
    Kind kind;
    double a, b, h;
    int extraAt = INT_MIN;  // a column receiving extra as well
    double extra = 0;

    double at(int c) const noexcept {
      if (kind == kValue) return a;
      const double u = std::max(double(c), a), v = std::min(double(c) + 1, b);
      double r;
      switch (kind) {
        case kRampUp:
          r = h * (v - u) * ((u + v) * 0.5 - a) / (b - a);
          break;
        case kRampDown:
          r = h * (v - u) * (b - (u + v) * 0.5) / (b - a);
          break;
        default:
          r = -h * (v - u);
      }
      return c == extraAt ? r + extra : r;
    }
  };
  struct Flat {
    int col;
    double height;
    int count;
  };

  std::size_t addEval(int c0, int c1, Kind kind, double a, double b, double h) {
    if (!(c0 < c1)) return kNone;
    evals_.push_back({c0, c1, kind, a, b, h});
    return evals_.size() - 1;
  }

  std::vector<Eval> evals_;
  std::vector<Flat> flats_;
  std::vector<double> values_;
  std::vector<std::uint64_t> order_;
};

// An edge pair of a row whose trapezoid is still growing: it began at
// height y0 in slice k0; stamp is the last slice that held the pair.
struct OpenPair {
  int l, r;
  double y0;
  int k0;
  int stamp;
};

// A part's x extended over the whole row, for the crossing sweep.
struct RowExtent {
  double xt;
  double xb;
  int index;
};

// Parts a and b of a row cross at height y.
struct PartCrossing {
  double y;
  int a, b;
};

// What a crossing of the neighbours at positions at and at + 1 does to the
// pairs, planned before anything changes: the runs of the fill it makes
// (at most two, in position order), the pairs it may end, and the
// positions it reaches.
struct SwapPlan {
  std::size_t at = 0;
  bool swap = true;  // the slice's keys order the two the other way round
  int runs = 0;
  int l[2] = {-1, -1};
  int r[2] = {-1, -1};
  int old[2] = {-1, -1};
  std::size_t lo = 0, hi = 0;
};

// Scratch kept by each thread from row to row, released when a row left
// more than IgcScanConverter::scratchKeepBytes behind.
struct RowScratch {
  std::vector<double> breaks;
  std::vector<PartCrossing> crossings;
  RowAccumulator acc;
  std::vector<int> order, byEnd, posOf, openAtR, ended, started, merged, wind, ending;
  std::vector<double> slope, xt, xb, key, scale;
  std::vector<int> openAt;
  std::vector<OpenPair> open;
  std::vector<SwapPlan> plans;
  std::vector<std::pair<int, int>> doubts;
  std::vector<IgcEdge> parts;
  std::vector<RowExtent> ext;
  // point sampling
  std::vector<IgcIsect> isects, sortedIsects;
  std::vector<IgcActiveIsect> sortedActive;
  std::vector<std::size_t> crossingOrder;

  std::size_t bytes() const noexcept {
    return acc.capacityBytes() + sizeof(IgcEdge) * parts.capacity() + sizeof(RowExtent) * ext.capacity() +
           sizeof(PartCrossing) * crossings.capacity() + sizeof(SwapPlan) * plans.capacity() +
           sizeof(std::pair<int, int>) * doubts.capacity() +
           sizeof(double) * (breaks.capacity() + slope.capacity() + xt.capacity() + xb.capacity() + key.capacity() +
                             scale.capacity()) +
           sizeof(int) * (order.capacity() + openAt.capacity() + byEnd.capacity() + posOf.capacity() +
                          openAtR.capacity() + ended.capacity() + started.capacity() + merged.capacity() +
                          wind.capacity() + ending.capacity()) +
           sizeof(OpenPair) * open.capacity() + sizeof(IgcIsect) * (isects.capacity() + sortedIsects.capacity()) +
           sizeof(IgcActiveIsect) * sortedActive.capacity() + sizeof(std::size_t) * crossingOrder.capacity();
  }
  void trim() noexcept {
    if (bytes() <= IgcScanConverter::scratchKeepBytes) return;
    acc.release();
    for (auto* v : {&breaks, &slope, &xt, &xb, &key, &scale}) std::vector<double>().swap(*v);
    for (auto* v : {&order, &openAt, &byEnd, &posOf, &openAtR, &ended, &started, &merged, &wind, &ending})
      std::vector<int>().swap(*v);
    std::vector<PartCrossing>().swap(crossings);
    std::vector<SwapPlan>().swap(plans);
    std::vector<std::pair<int, int>>().swap(doubts);
    std::vector<OpenPair>().swap(open);
    std::vector<IgcEdge>().swap(parts);
    std::vector<RowExtent>().swap(ext);
    std::vector<IgcIsect>().swap(isects);
    std::vector<IgcIsect>().swap(sortedIsects);
    std::vector<IgcActiveIsect>().swap(sortedActive);
    std::vector<std::size_t>().swap(crossingOrder);
  }
};

thread_local RowScratch tScratch;

}  // namespace

// ---- spans

IgcSpan::~IgcSpan() {
  delete[] coverage_;
  delete[] alpha8_;
  delete[] alpha16_;
}

IgcSpan& IgcSpan::operator=(const IgcSpan& other) {
  if (this == &other) return *this;
  double* values = nullptr;
  if (other.coverage_ && !other.isConstant_) {
    const std::size_t n = std::size_t(std::max(other.width(), 0));
    values = newValues(n);
    std::copy(other.coverage_, other.coverage_ + n, values);
  }
  x0_ = other.x0_;
  x1_ = other.x1_;
  adoptCoverage(values);
  if (other.isConstant_) fill(other.constant_);
  return *this;
}

void IgcSpan::dropViews() noexcept {
  delete[] alpha8_;
  delete[] alpha16_;
  alpha8_ = nullptr;
  alpha16_ = nullptr;
}

void IgcSpan::adoptCoverage(double* values) noexcept {
  delete[] coverage_;
  coverage_ = values;
  isConstant_ = false;
  constant_ = 0;
  dropViews();
}

void IgcSpan::fill(double value) noexcept {
  adoptCoverage(nullptr);
  isConstant_ = true;
  constant_ = value;
}

const double* IgcSpan::coverage() const {
  if (isConstant_ && !coverage_) {
    const std::size_t n = std::size_t(std::max(width(), 0));
    double* v = newValues(n);
    std::fill(v, v + n, constant_);
    coverage_ = v;
  }
  return coverage_;
}

double* IgcSpan::coverage() {
  const double* v = static_cast<const IgcSpan*>(this)->coverage();
  if (isConstant_) {
    isConstant_ = false;
    dropViews();
  }
  return const_cast<double*>(v);
}

IgcSpan* IgcSpan::split(double x) {
  const int n = int(x - x0_);
  IgcSpan* first = new IgcSpan(x0_, x);
  if (isConstant_) {
    first->fill(constant_);
    fill(constant_);
  } else if (coverage_) {
    const int rest = width() - n;
    double* a = nullptr;
    double* b = nullptr;
    try {
      a = newValues(std::size_t(n));
      b = newValues(std::size_t(rest));
    } catch (...) {
      delete[] a;
      delete first;
      throw;
    }
    std::memcpy(a, coverage_, std::size_t(n) * sizeof(double));
    std::memcpy(b, coverage_ + n, std::size_t(rest) * sizeof(double));
    first->adoptCoverage(a);
    adoptCoverage(b);
  }
  x0_ = x;
  return first;
}

const uint8_t* IgcSpan::alpha8() {
  if (!hasCoverage()) return nullptr;
  if (!alpha8_) {
    const double* cov = static_cast<const IgcSpan*>(this)->coverage();
    const int n = width();
    uint8_t* a = new uint8_t[std::size_t(n)];
    for (int i = 0; i < n; ++i) {
      const double c = cov[i];
      a[i] = c < 0 ? 0 : c > 1 ? 255 : uint8_t(c * 255);
    }
    alpha8_ = a;
  }
  return alpha8_;
}

const uint16_t* IgcSpan::alpha16() {
  if (!hasCoverage()) return nullptr;
  if (!alpha16_) {
    const double* cov = static_cast<const IgcSpan*>(this)->coverage();
    const int n = width();
    uint16_t* a = new uint16_t[std::size_t(n)];
    for (int i = 0; i < n; ++i) {
      const double c = cov[i];
      a[i] = c < 0 ? 0 : c > 1 ? 65535 : uint16_t(c * 65535);
    }
    alpha16_ = a;
  }
  return alpha16_;
}

IgcSpanRow::~IgcSpanRow() {
  for (const Buffer& b : buffers_) delete[] b.values;
}

void IgcSpanRow::clear() noexcept {
  if (spans_.isEmpty()) return;
  for (auto* node = spans_.next(); node != &spans_; node = node->next()) {
    IgcSpan* s = node->object();
    const std::size_t n = std::size_t(std::max(s->width(), 0));
    if (s->coverage_ && n > 0 && n <= kKeptBufferSize && buffers_.size() < kKeptBuffers &&
        buffers_.size() < buffers_.capacity()) {
      buffers_.push_back(Buffer{s->coverage_, n});
      s->coverage_ = nullptr;
    }
    // Spans of full coverage hold nothing to let go of.
    if (s->coverage_ || s->alpha8_ || s->alpha16_ || s->isConstant_) s->reset(0, 0);
  }
  spare_.spliceBefore(spans_.next(), &spans_);  // the whole run at once
}

double* IgcSpanRow::takeBuffer(std::size_t n) {
  if (buffers_.capacity() < kKeptBuffers) buffers_.reserve(kKeptBuffers);
  for (std::size_t i = buffers_.size(); i-- > 0;) {
    if (buffers_[i].size < n) continue;
    double* v = buffers_[i].values;
    buffers_[i] = buffers_.back();
    buffers_.pop_back();
    return v;
  }
  return newValues(n);
}

IgcSpan* IgcSpanRow::appendSpan(double x0, double x1) {
  IgcSpan* s = spare_.popBack();
  if (s)
    s->reset(x0, x1);
  else
    s = new IgcSpan(x0, x1);
  spans_.append(s);
  return s;
}

// ---- the converter

namespace {

// Coordinates a path may have for conversion: the points where its outline
// is cut to the converter's square are computed to within about 3 * 2^-53
// of the largest coordinate, under 6e-6 of a pixel up to here. Beyond it
// the cut, and every x stepped from such a vertex, would lose the shape.
constexpr double kExactLimit = 17179869184.0;  // 2^34

// The point where segment a -> b meets the line where coordinate `axis` is
// at; a and b lie on either side of it.
IgcFXY cutAt(const IgcFXY& a, const IgcFXY& b, int axis, double at) noexcept {
  const double a0 = axis == 0 ? a.x : a.y, b0 = axis == 0 ? b.x : b.y;
  const double a1 = axis == 0 ? a.y : a.x, b1 = axis == 0 ? b.y : b.x;
  const double other = a1 + (b1 - a1) * ((at - a0) / (b0 - a0));
  return axis == 0 ? IgcFXY(at, other) : IgcFXY(other, at);
}

// The closed straight outline cut to the square of +-coordinateLimit, each
// contour clipped against each side in turn. Every point inside the square
// keeps its winding number (a part of a contour outside a side is replaced
// by the piece of that side between its ends), so under either fill rule
// the square is covered exactly as by the path.
IgcPath clippedToLimit(const IgcPath& path) {
  const double lim = IgcPath_types::coordinateLimit;
  IgcPath out;
  out.setFillType(path.fillType());
  std::vector<IgcFXY> points, kept;
  IgcDqForEach(path.contours(), [&](const IgcContour& c) {
    points.assign(1, c.startPoint());
    IgcDqForEach(c.segments(), [&](const IgcContourSegment& s) { points.push_back(s.end()); });
    for (int side = 0; side < 4 && !points.empty(); ++side) {
      const int axis = side / 2;
      const double at = side % 2 == 0 ? lim : -lim;
      const auto inside = [&](const IgcFXY& p) { return side % 2 == 0 ? (axis == 0 ? p.x : p.y) <= at : (axis == 0 ? p.x : p.y) >= at; };
      kept.clear();
      for (std::size_t i = 0; i < points.size(); ++i) {
        const IgcFXY& a = points[i];
        const IgcFXY& b = points[(i + 1) % points.size()];
        if (inside(a)) kept.push_back(a);
        if (inside(a) != inside(b)) kept.push_back(cutAt(a, b, axis, at));
      }
      points.swap(kept);
    }
    if (points.size() < 3) return;
    out.moveTo(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i) out.lineTo(points[i]);
    out.closeContour();
  });
  return out;
}

}  // namespace

IgcScanConverter::IgcScanConverter(const IgcPath& path) : path_(path), lock_(lockName, IgcMutexKind::Adaptive) {
  if (!path_.allClosed()) path_ = path_.closedForFill();
  if (path_.hasCurves()) path_ = path_.flattened(0.1);
  const double lim = IgcPath_types::coordinateLimit;
  const IgcFRect& all = path_.bounds();
  if (all.x0 < -lim || all.x1 > lim || all.y0 < -lim || all.y1 > lim) {
    if (all.x0 < -kExactLimit || all.x1 > kExactLimit || all.y0 < -kExactLimit || all.y1 > kExactLimit)
      throw new IgcEx_Unsupported(IgcNewWhere("IgcScanConverter", __LINE__),
                                  "IgcScanConverter: path coordinate beyond 2^34 cannot be converted exactly");
    path_ = clippedToLimit(path_);
  }
  fillRule_ = path_.fillType();
  const IgcFRect& b = path_.bounds();
  bounds_ = IgcRect(IgcXY(floorToInt(b.x0), floorToInt(b.y0)), IgcXY(ceilToInt(b.x1), ceilToInt(b.y1)));
  currentRow_ = bounds_.y0;
}

IgcScanConverter::~IgcScanConverter() = default;

void IgcScanConverter::setExhaustiveCrossingSearch(bool on) noexcept { gExhaustiveCrossings.store(on); }

long long IgcScanConverter::crossingPairsTried() noexcept { return gCrossingPairs.load(); }

void IgcScanConverter::setContinuationShortcut(bool on) noexcept { gContinuationShortcut.store(on); }

std::size_t IgcScanConverter::threadScratchBytes() noexcept { return tScratch.bytes(); }

namespace {

// Point-sampled edges start on a sample line (an integer height): a counting
// sort by that line, keeping the path's order within a line, is linear. Only
// the order of activation by line shows in the rows (each row's crossings
// are ordered afresh), so this serves where IgcEdgeCmp's full order would
// cost a comparison sort. Lines outside the int range (which the converter
// never produces) fall back to the comparison sort.
void sortByFirstRow(std::vector<IgcEdge>& edges) {
  if (edges.size() < 64) {
    std::stable_sort(edges.begin(), edges.end(), IgcEdgeCmp());
    return;
  }
  double lo = edges[0].p0.y, hi = lo;
  bool numbers = true;
  for (const IgcEdge& e : edges) {
    numbers = numbers && e.p0.y == e.p0.y;
    lo = std::min(lo, e.p0.y);
    hi = std::max(hi, e.p0.y);
  }
  const double span = numbers ? hi - lo : -1;
  if (!(span >= 0) || span > double(8 * edges.size() + 4096)) {
    std::stable_sort(edges.begin(), edges.end(), IgcEdgeCmp());
    return;
  }
  const std::size_t lines = std::size_t(span) + 1;
  std::vector<std::size_t> start(lines + 1, 0);
  for (const IgcEdge& e : edges) ++start[std::size_t(e.p0.y - lo) + 1];
  for (std::size_t i = 1; i <= lines; ++i) start[i] += start[i - 1];
  std::vector<IgcEdge> sorted(edges.size());
  for (const IgcEdge& e : edges) sorted[start[std::size_t(e.p0.y - lo)]++] = e;
  edges.swap(sorted);
}

}  // namespace

void IgcScanConverter::prepare() {
  IgcMutexLock hold(lock_);
  if (prepared_.load(std::memory_order_relaxed)) return;
  buildEdges();
  if (antiAlias_)
    std::stable_sort(edges_.begin(), edges_.end(), IgcEdgeCmp());
  else
    sortByFirstRow(edges_);
  path_ = IgcPath();
  prepared_.store(1, std::memory_order_release);
}

void IgcScanConverter::buildEdges() {
  // No counting pass for a reserve: counting walks every segment list once
  // more, and on a long path whose nodes are out of cache that walk costs
  // more than the vector's regrowth.
  IgcDqForEach(path_.contours(), [this](const IgcContour& c) {
    IgcDqForEach(c.segments(), [this](const IgcContourSegment& s) {
      if (antiAlias_)
        addAntiAliasedEdge(s.startPoint(), s.end());
      else
        addPointSampledEdge(s.startPoint(), s.end());
    });
  });
}

// Point sampling: row r is sampled on the line y = r + 0.5 through the pixel
// centres; an edge counts the sample lines in (P.y, Q.y].
void IgcScanConverter::addPointSampledEdge(IgcFXY p, IgcFXY q) {
  p.y -= 0.5;
  q.y -= 0.5;
  if (std::fabs(p.y - q.y) < IgcMachineEpsilon()) return;
  int direction = 1;
  if (p.y > q.y) {
    std::swap(p, q);
    direction = -1;
  }
  const double s = (q.x - p.x) / (q.y - p.y);
  double first = std::ceil(p.y);
  if (first == p.y) first += 1;
  if (q.y < first) return;
  IgcEdge e;
  e.p0 = IgcFXY(p.x + (first - p.y) * s, first);
  const double last = std::floor(q.y);
  if (q.y != last)
    e.p1 = IgcFXY(last == first ? e.p0.x : q.x - (q.y - last) * s, last);
  else
    e.p1 = q;
  e.direction = direction;
  edges_.push_back(e);
}

// Anti-aliasing: every edge lies inside one row or runs from one integer
// height to another.
void IgcScanConverter::addAntiAliasedEdge(IgcFXY p, IgcFXY q) {
  if (p.y == q.y) return;
  int direction = 1;
  if (q.y < p.y) {
    std::swap(p, q);
    direction = -1;
  }
  const double s = (q.x - p.x) / (q.y - p.y);
  auto add = [&](const IgcFXY& a, const IgcFXY& b) { edges_.push_back(IgcEdge{a, b, direction}); };
  const double fp = std::floor(p.y);
  if (p.y != fp) {
    const double yb = fp + 1;
    if (yb >= q.y) {
      add(p, q);
      return;
    }
    const IgcFXY head(p.x + (1 - (p.y - fp)) * s, yb);
    add(p, head);
    p = head;
  }
  const double fq = std::floor(q.y);
  const double f = q.y - fq;
  if (f != 0 && fq != p.y) {
    const IgcFXY tail(q.x - s * f, fq);
    add(p, tail);
    add(tail, q);
  } else {
    add(p, q);
  }
}

// Drops what ends above row y and activates the edges that start above it
// (after skipTo) or on it.
void IgcScanConverter::activatePointSampled(int y) {
  std::erase_if(activeIsects_, [y](const IgcActiveIsect& a) { return a.lastRow < y; });
  while (nextEdge_ < edges_.size() && edges_[nextEdge_].p0.y <= y) {
    const IgcEdge& e = edges_[nextEdge_++];
    IgcActiveIsect a;
    a.start = e.p0;
    a.end = e.p1;
    a.firstRow = int(e.p0.y);
    a.lastRow = int(e.p1.y);
    a.dx = (e.p1.x - e.p0.x) / std::max(1, a.lastRow - a.firstRow);
    a.direction = e.direction;
    if (a.lastRow >= y) activeIsects_.push_back(a);
  }
}

std::size_t IgcScanConverter::activateAntiAliased(int y) {
  std::erase_if(activeEdges_, [y](const IgcActiveEdge& a) { return a.firstRow + a.rows <= y; });
  const std::size_t continuing = activeEdges_.size();
  while (nextEdge_ < edges_.size() && edges_[nextEdge_].p0.y < double(y) + 1) {
    const IgcEdge& e = edges_[nextEdge_++];
    IgcActiveEdge a;
    a.start = e.p0;
    a.end = e.p1;
    a.firstRow = floorToInt(e.p0.y);
    a.rows = e.p1.y > double(a.firstRow) + 1 ? int(e.p1.y - e.p0.y) : 1;
    a.dx = (e.p1.x - e.p0.x) / a.rows;
    a.dy = (e.p1.y - e.p0.y) / a.rows;
    a.direction = e.direction;
    if (a.firstRow + a.rows > y) activeEdges_.push_back(a);
  }
  if (nextEdge_ == edges_.size() && !edges_.empty()) {
    edges_.clear();
    edges_.shrink_to_fit();
    nextEdge_ = 0;
  }
  return continuing;
}

void IgcScanConverter::skipTo(int y) { skipTo(y, false); }

void IgcScanConverter::skipTo(int y, bool held) {
  if (!held && !prepared_.load(std::memory_order_acquire)) prepare();
  IgcMutexHold hold(lock_, !held);
  if (y <= currentRow_) return;
  currentRow_ = std::min(y, bounds_.y1);
  if (antiAlias_)
    activateAntiAliased(currentRow_ - 1);
  else
    activatePointSampled(currentRow_ - 1);
  if (antiAlias_)
    std::erase_if(activeEdges_, [this](const IgcActiveEdge& a) { return a.firstRow + a.rows <= currentRow_; });
  else
    std::erase_if(activeIsects_, [this](const IgcActiveIsect& a) { return a.lastRow < currentRow_; });
}

bool IgcScanConverter::nextRow(IgcSpanRow& row) { return nextRow(row, false); }

bool IgcScanConverter::nextRow(IgcSpanRow& row, bool held) {
  if (!held && !prepared_.load(std::memory_order_acquire)) prepare();
  row.clear();
  try {
    return antiAlias_ ? nextAntiAliasedRow(row, held) : nextPointSampledRow(row, held);
  } catch (const std::bad_alloc&) {
    row.clear();
    IgcRaiseAlloc();
  }
}

IgcScanConverter::Session::Session(IgcScanConverter& sc) : sc_(sc) {
  sc.prepare();
  sc.lock_.lock();
}

IgcScanConverter::Session::~Session() { sc_.lock_.unlock(); }

bool IgcScanConverter::Session::nextRow(IgcSpanRow& row) { return sc_.nextRow(row, true); }

void IgcScanConverter::Session::skipTo(int y) { sc_.skipTo(y, true); }

bool IgcScanConverter::nextNonEmptyRow(IgcSpanRow& row) {
  while (nextRow(row))
    if (!row.spans().isEmpty()) return true;
  return false;
}

// Sorts the row's crossings (IgcIsectCmp) and keeps the active crossings in
// the same order, so the next row starts from this row's order: crossings
// move little from one row to the next and newly activated ones are few, so
// an insertion sort is linear in most rows. Rows where many crossings pass
// each other fall back to a full sort.
void IgcScanConverter::orderCrossings(std::vector<IgcIsect>& isects) {
  const IgcIsectCmp less;
  const std::size_t n = isects.size();
  const std::size_t moveLimit = 8 * n + 64;
  std::size_t moves = 0;
  std::size_t i = 1;
  for (; i < n && moves <= moveLimit; ++i) {
    if (!less(isects[i], isects[i - 1])) continue;
    const IgcIsect v = isects[i];
    const IgcActiveIsect va = activeIsects_[i];
    std::size_t j = i;
    for (; j > 0 && less(v, isects[j - 1]); --j) {
      isects[j] = isects[j - 1];
      activeIsects_[j] = activeIsects_[j - 1];
    }
    isects[j] = v;
    activeIsects_[j] = va;
    moves += i - j;
  }
  if (i >= n) return;
  std::vector<std::size_t>& order = tScratch.crossingOrder;
  order.resize(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(isects[a], isects[b]); });
  std::vector<IgcIsect>& sortedIsects = tScratch.sortedIsects;
  std::vector<IgcActiveIsect>& sortedActive = tScratch.sortedActive;
  sortedIsects.resize(n);
  sortedActive.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    sortedIsects[k] = isects[order[k]];
    sortedActive[k] = activeIsects_[order[k]];
  }
  isects.swap(sortedIsects);
  activeIsects_.swap(sortedActive);
}

bool IgcScanConverter::nextPointSampledRow(IgcSpanRow& row, bool held) {
  struct Trim {
    RowScratch& s;
    ~Trim() { s.trim(); }
  } trim{tScratch};
  std::vector<IgcIsect>& isects = tScratch.isects;
  isects.clear();
  int y;
  {
    IgcMutexHold hold(lock_, !held);
    if (currentRow_ >= bounds_.y1) return false;
    y = currentRow_++;
    activatePointSampled(y);
    isects.reserve(activeIsects_.size());
    for (const IgcActiveIsect& a : activeIsects_) isects.push_back(IgcIsect{IgcFXY(a.xAt(y), double(y)), a.direction});
    orderCrossings(isects);
  }
  row.setRange(y, double(y) + 1);
  pairCrossings(isects, row);
  return true;
}

void IgcScanConverter::pairCrossings(std::vector<IgcIsect>& isects, IgcSpanRow& row) const {
  if (fillRule_ != 0 && fillRule_ != 1) return;
  // Pairs are taken left to right and a span starts at the rounded left
  // crossing, so spans arrive in order of their starts: each one is joined
  // to the previous span when they touch or overlap, else appended.
  IgcSpan* last = nullptr;
  const std::size_t n = isects.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t j;
    if (fillRule_ == 1) {
      j = i + 1;
      if (j >= n) break;
    } else {
      int sum = isects[i].direction;
      for (j = i + 1; j < n; ++j) {
        sum += isects[j].direction;
        if (sum == 0) break;
      }
      if (j >= n) break;
    }
    // The pixels whose centres lie in [L.x, R.x].
    const double x0 = std::max(std::ceil(isects[i].p.x - 0.5), double(clipX0_));
    const double x1 = std::min(std::floor(isects[j].p.x + 0.5), double(clipX1_));
    i = j + 1;
    if (!(x1 > x0)) continue;
    if (last && x0 <= last->x1()) {
      last->setX1(std::max(last->x1(), x1));
      continue;
    }
    last = row.appendSpan(x0, x1);
  }
}

bool IgcScanConverter::nextAntiAliasedRow(IgcSpanRow& row, bool held) {
  std::vector<IgcEdge>& parts = tScratch.parts;
  parts.clear();
  int y;
  {
    IgcMutexHold hold(lock_, !held);
    if (currentRow_ >= bounds_.y1) return false;
    y = currentRow_++;
    const std::size_t continuing = activateAntiAliased(y);
    parts.reserve(activeEdges_.size());
    for (const IgcActiveEdge& a : activeEdges_) {
      const int k = y - a.firstRow;
      IgcEdge p;
      p.p0 = k == 0 ? a.start : IgcFXY(a.start.x + k * a.dx, a.start.y + k * a.dy);
      p.p1 = k == a.rows - 1 ? a.end : IgcFXY(a.start.x + (k + 1) * a.dx, a.start.y + (k + 1) * a.dy);
      p.direction = a.direction;
      parts.push_back(p);
    }
    // The active edges in the order of their parts in this row (IgcEdgeCmp):
    // kept from row to row, so only the newly activated ones move far.
    const IgcEdgeCmp less;
    if (parts.size() - continuing <= 16) {
      for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!less(parts[i], parts[i - 1])) continue;
        const IgcEdge v = parts[i];
        const IgcActiveEdge va = activeEdges_[i];
        std::size_t j = i;
        for (; j > 0 && less(v, parts[j - 1]); --j) {
          parts[j] = parts[j - 1];
          activeEdges_[j] = activeEdges_[j - 1];
        }
        parts[j] = v;
        activeEdges_[j] = va;
      }
    } else {
      std::vector<std::size_t> idx(parts.size());
      for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
      std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return less(parts[a], parts[b]); });
      std::vector<IgcEdge> p2(parts.size());
      std::vector<IgcActiveEdge> a2(parts.size());
      for (std::size_t i = 0; i < idx.size(); ++i) {
        p2[i] = parts[idx[i]];
        a2[i] = activeEdges_[idx[i]];
      }
      parts.swap(p2);
      activeEdges_.swap(a2);
    }
  }
  accumulateRow(parts, y, row);
  return true;
}

namespace {

double finiteOrClamped(double v) noexcept {
  if (v > 1e300) return 1e300;
  if (v < -1e300) return -1e300;
  return v != v ? 0 : v;
}

// The trapezoids of one anti-aliased row. The row is cut into slices at
// every height where a part begins, ends or crosses another; inside a slice
// the parts keep their left-to-right order. The order is carried from slice
// to slice (parts join and leave, crossings swap neighbours), and a pair of
// parts that bounds the fill over several slices in a row makes one
// trapezoid, accumulated once when it ends.
class RowSweep {
 public:
  RowSweep(std::vector<IgcEdge>& parts, RowScratch& s, int fillRule, double top) noexcept
      : parts_(parts), s_(s), order_(s.order), open_(s.open), openAt_(s.openAt), openAtR_(s.openAtR),
        posOf_(s.posOf), wind_(s.wind), fillRule_(fillRule), top_(top) {}
  ~RowSweep() = default;

  // The slice heights (breaks) and the crossings of the parts inside the row.
  void findBreaks();
  // Sweeps the slices; returns the bottom of the last slice that was paired.
  double sweep();

 private:
  double xAt(int i, double h) const noexcept {
    const IgcEdge& p = parts_[std::size_t(i)];
    if (h == p.p0.y) return p.p0.x;
    if (h == p.p1.y) return p.p1.x;
    return p.p0.x + s_.slope[std::size_t(i)] * (h - p.p0.y);
  }
  int dirOf(int i) const noexcept { return parts_[std::size_t(i)].direction; }
  // The slice's sort key of part i.
  void keyOf(int i, double b0, double b1) noexcept {
    const std::size_t u = std::size_t(i);
    s_.xt[u] = xAt(i, b0);
    s_.xb[u] = xAt(i, b1);
    s_.key[u] = s_.xt[u] + s_.xb[u];
  }
  bool before(int a, int b) const noexcept {
    const std::size_t ua = std::size_t(a), ub = std::size_t(b);
    const std::vector<double>&key = s_.key, &xt = s_.xt, &xb = s_.xb;
    if (key[ua] != key[ub]) return key[ua] < key[ub];
    return xt[ua] != xt[ub] ? xt[ua] < xt[ub] : xb[ua] < xb[ub];
  }
  // The keys of a and b differ by far more than their rounding error, so
  // their order in the slice is the order of the exact parts. Each x of a
  // part is within a few units in the last place of |p0.x| + |p1.x|.
  bool certain(int a, int b) const noexcept {
    const std::size_t ua = std::size_t(a), ub = std::size_t(b);
    return std::fabs(s_.key[ua] - s_.key[ub]) > 1e-12 * (s_.scale[ua] + s_.scale[ub]);
  }
  // Neighbours a, b (a on the left) were put in place by keys that may not
  // separate them: kept to be checked again (no part when negative).
  void doubt(int a, int b) {
    if (!tracked_ || a < 0 || b < 0 || certain(a, b)) return;
    if (doubts_.size() < kMaxDoubts)
      doubts_.push_back({a, b});
    else
      orderCertain_ = false;
  }
  bool checkDoubts(double b0, double b1);
  void renumberFrom(std::size_t from) noexcept {
    for (std::size_t i = from; i < order_.size(); ++i) posOf_[std::size_t(order_[i])] = int(i);
    windFresh_ = false;
  }

  // Accumulates the trapezoid of open pair o from its start to height y1,
  // ending in slice k (exclusive).
  void closePair(const OpenPair& o, double y1, int k) {
    if (!(y1 > o.y0)) return;
    const double h = y1 - o.y0;
    const double l0 = xAt(o.l, o.y0), l1 = xAt(o.l, y1);
    const double r0 = xAt(o.r, o.y0), r1 = xAt(o.r, y1);
    const double la = std::min(l0, l1), lb = std::max(l0, l1);
    const double ra = std::min(r0, r1), rb = std::max(r0, r1);
    s_.acc.trapezoid(la, lb, ra, rb, h, k - o.k0);
  }
  void endPair(std::size_t i, double y, int k);
  void sweepOpen(double y, int k, int keep);
  void pairRun(int l, int r, double b0, int k);
  bool continueParts(double b0, double b1, int k, bool& placed);
  bool lowestPoint(double b0, double b1, int k);
  bool highestPoint(double b0, double b1, int k);
  bool swapNeighbours(std::size_t first, std::size_t last, double b0, double b1, int k);
  bool planSwap(SwapPlan& plan);
  void sortAndPair(double b0, double b1, int k, bool placed);

  std::vector<IgcEdge>& parts_;
  RowScratch& s_;
  std::vector<int>& order_;
  std::vector<OpenPair>& open_;
  std::vector<int>&openAt_, &openAtR_, &posOf_, &wind_;
  const int fillRule_;
  const double top_;
  bool windFresh_ = false;  // wind_ holds the winding left of each position of order_
  // The order is the exact one but for the neighbours in doubts_, put in
  // place by keys that may not separate them: at most kMaxDoubts, checked
  // again in every slice that crossings alone move. Only then may crossings
  // alone move the order.
  bool orderCertain_ = false;
  bool tracked_ = false;  // the row has crossings: doubts are kept
  static constexpr std::size_t kMaxDoubts = 32;
  std::vector<std::pair<int, int>>& doubts_ = s_.doubts;
};

void RowSweep::findBreaks() {
  const double top = top_, bottom = top_ + 1;
  std::vector<double>& breaks = s_.breaks;
  std::vector<PartCrossing>& crossings = s_.crossings;
  breaks.clear();
  crossings.clear();
  breaks.push_back(top);
  breaks.push_back(bottom);
  for (const IgcEdge& p : parts_) {
    if (p.p0.y > top && p.p0.y < bottom) breaks.push_back(p.p0.y);
    if (p.p1.y > top && p.p1.y < bottom) breaks.push_back(p.p1.y);
  }
  // Heights where two parts cross: a slice must hold no crossing.
  if (parts_.size() >= 2) {
    long long tried = 0;
    const auto tryPair = [&](int ia, int ib) {
      const IgcEdge& a = parts_[std::size_t(ia)];
      const IgcEdge& b = parts_[std::size_t(ib)];
      const double lo = std::max(a.p0.y, b.p0.y), hi = std::min(a.p1.y, b.p1.y);
      if (!(lo < hi)) return;
      ++tried;
      const double sa = (a.p1.x - a.p0.x) / (a.p1.y - a.p0.y);
      const double sb = (b.p1.x - b.p0.x) / (b.p1.y - b.p0.y);
      if (sa == sb) return;
      const double xa = a.p0.x + sa * (lo - a.p0.y);
      const double xb = b.p0.x + sb * (lo - b.p0.y);
      const double yc = lo + (xb - xa) / (sa - sb);
      if (yc > lo && yc < hi) {
        breaks.push_back(yc);
        crossings.push_back({yc, ia, ib});
      }
    };
    if (gExhaustiveCrossings.load(std::memory_order_relaxed)) {
      for (std::size_t i = 0; i < parts_.size(); ++i)
        for (std::size_t j = i + 1; j < parts_.size(); ++j) tryPair(int(i), int(j));
    } else {
      // Two lines cross inside the row exactly when their order at the top
      // of the row differs from their order at its bottom.
      std::vector<RowExtent>& ext = s_.ext;
      ext.resize(parts_.size());
      for (std::size_t i = 0; i < parts_.size(); ++i) {
        const IgcEdge& p = parts_[i];
        const double s = (p.p1.x - p.p0.x) / (p.p1.y - p.p0.y);
        ext[i].xt = finiteOrClamped(p.p0.y == top ? p.p0.x : p.p0.x + s * (top - p.p0.y));
        ext[i].xb = finiteOrClamped(p.p1.y == bottom ? p.p1.x : p.p1.x + s * (bottom - p.p1.y));
        ext[i].index = int(i);
      }
      // Sorted by (top, bottom), then by bottom with an insertion sort: a
      // part passes exactly the parts before it whose bottom is not below
      // its own, the pairs whose order changes within the row. The parts
      // arrive nearly in top order, and most rows have few such pairs.
      sortShort(ext, [](const RowExtent& a, const RowExtent& b) { return a.xt != b.xt ? a.xt < b.xt : a.xb < b.xb; });
      for (std::size_t i = 1; i < ext.size(); ++i) {
        const RowExtent v = ext[i];
        std::size_t j = i;
        for (; j > 0 && !(ext[j - 1].xb < v.xb); --j) {
          tryPair(ext[j - 1].index, v.index);
          ext[j] = ext[j - 1];
        }
        ext[j] = v;
      }
    }
    gCrossingPairs.fetch_add(tried, std::memory_order_relaxed);
  }
  sortShort(breaks, std::less<double>());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  sortShort(crossings, [](const PartCrossing& a, const PartCrossing& b) { return a.y < b.y; });
}

// Ends open pair i at height y in slice k; its entry stays, emptied.
void RowSweep::endPair(std::size_t i, double y, int k) {
  OpenPair& o = open_[i];
  closePair(o, y, k);
  if (openAt_[std::size_t(o.l)] == int(i)) openAt_[std::size_t(o.l)] = -1;
  if (openAtR_[std::size_t(o.r)] == int(i)) openAtR_[std::size_t(o.r)] = -1;
  o.l = o.r = -1;
}

// Ends at height y, in slice k, the pairs not confirmed in slice keep
// (all of them when keep < 0); the rest are renumbered.
void RowSweep::sweepOpen(double y, int k, int keep) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < open_.size(); ++i) {
    const OpenPair o = open_[i];
    if (o.l < 0) continue;
    if (keep >= 0 && o.stamp == keep) {
      openAt_[std::size_t(o.l)] = int(w);
      openAtR_[std::size_t(o.r)] = int(w);
      open_[w++] = o;
    } else {
      closePair(o, y, k);
      if (openAt_[std::size_t(o.l)] == int(i)) openAt_[std::size_t(o.l)] = -1;
      if (openAtR_[std::size_t(o.r)] == int(i)) openAtR_[std::size_t(o.r)] = -1;
    }
  }
  open_.resize(w);
}

// The run of the fill from part l to part r in slice k: the pair that
// already joins them is confirmed; else the pairs that l or r bounded end
// at b0 and (l, r) begins.
void RowSweep::pairRun(int l, int r, double b0, int k) {
  const int at = openAt_[std::size_t(l)];
  if (at >= 0 && open_[std::size_t(at)].r == r) {
    open_[std::size_t(at)].stamp = k;
    return;
  }
  if (at >= 0) {
    // l bounded another pair until now: that trapezoid ends here.
    OpenPair& old = open_[std::size_t(at)];
    closePair(old, b0, k);
    if (openAtR_[std::size_t(old.r)] == at) openAtR_[std::size_t(old.r)] = -1;
    old.l = old.r = -1;
  }
  const int ar = openAtR_[std::size_t(r)];
  if (ar >= 0) {
    // r closed another pair until now.
    OpenPair& old = open_[std::size_t(ar)];
    closePair(old, b0, k);
    if (openAt_[std::size_t(old.l)] == ar) openAt_[std::size_t(old.l)] = -1;
    old.l = old.r = -1;
  }
  openAt_[std::size_t(l)] = int(open_.size());
  openAtR_[std::size_t(r)] = int(open_.size());
  open_.push_back({l, r, b0, k, k});
}

// Where every part that ends here is continued by one that starts at its
// end point in the same direction, and no two parts cross here, the order
// and the pairing stay: the new part takes the old one's place, and only
// the trapezoids it bounds end. placed: the new parts took their places
// (the order then holds them though the shortcut failed).
bool RowSweep::continueParts(double b0, double b1, int k, bool& placed) {
  std::vector<int>&ended = s_.ended, &started = s_.started;
  for (std::size_t i = 0; i < ended.size(); ++i) {
    const IgcEdge& pe = parts_[std::size_t(ended[i])];
    std::size_t j = i;
    while (j < started.size() &&
           !(parts_[std::size_t(started[j])].p0 == pe.p1 && parts_[std::size_t(started[j])].direction == pe.direction))
      ++j;
    if (j == started.size()) return false;
    std::swap(started[i], started[j]);
  }
  placed = true;
  for (std::size_t i = 0; i < ended.size(); ++i) {
    const int e = ended[i], st = started[i];
    const int at = posOf_[std::size_t(e)];
    order_[std::size_t(at)] = st;
    posOf_[std::size_t(st)] = at;
    posOf_[std::size_t(e)] = -1;
  }
  // The new parts must sit between their neighbours in this slice.
  for (std::size_t i = 0; i < started.size(); ++i) {
    const std::size_t at = std::size_t(posOf_[std::size_t(started[i])]);
    const std::size_t lo = at > 0 ? at - 1 : at, hi = std::min(at + 1, order_.size() - 1);
    for (std::size_t q = lo; q <= hi; ++q) keyOf(order_[q], b0, b1);
    if ((at > 0 && before(order_[at], order_[at - 1])) ||
        (at + 1 < order_.size() && before(order_[at + 1], order_[at])))
      return false;
    if (at > 0) doubt(order_[at - 1], order_[at]);
    if (at + 1 < order_.size()) doubt(order_[at], order_[at + 1]);
  }
  for (std::size_t i = 0; i < ended.size(); ++i) {
    const int e = ended[i], st = started[i];
    int o = openAt_[std::size_t(e)];
    if (o >= 0) {
      closePair(open_[std::size_t(o)], b0, k);
      open_[std::size_t(o)].l = st;
      openAt_[std::size_t(e)] = -1;
      openAt_[std::size_t(st)] = o;
    } else if ((o = openAtR_[std::size_t(e)]) >= 0) {
      closePair(open_[std::size_t(o)], b0, k);
      open_[std::size_t(o)].r = st;
      openAtR_[std::size_t(e)] = -1;
      openAtR_[std::size_t(st)] = o;
    }
    if (o >= 0) {
      open_[std::size_t(o)].y0 = b0;
      open_[std::size_t(o)].k0 = k;
    }
  }
  // Each new part has its predecessor's direction: the winding stays.
  return true;
}

// The two parts in ended meet at one point and leave the order; false
// (nothing changed) when the shortcut does not apply.
bool RowSweep::lowestPoint(double b0, double b1, int k) {
  const int e1 = s_.ended[0], e2 = s_.ended[1];
  if (!(parts_[std::size_t(e1)].p1 == parts_[std::size_t(e2)].p1) || dirOf(e1) != -dirOf(e2)) return false;
  const int q1 = posOf_[std::size_t(e1)], q2 = posOf_[std::size_t(e2)];
  if (std::abs(q1 - q2) != 1) return false;
  const std::size_t p = std::size_t(std::min(q1, q2));
  const int a = order_[p], b = order_[p + 1];
  // The parts that become neighbours keep their order in this slice.
  if (p > 0 && p + 2 < order_.size()) {
    keyOf(order_[p - 1], b0, b1);
    keyOf(order_[p + 2], b0, b1);
    if (before(order_[p + 2], order_[p - 1])) return false;
    doubt(order_[p - 1], order_[p + 2]);
  }
  const int la = openAt_[std::size_t(a)], ra = openAtR_[std::size_t(a)];
  const int lb = openAt_[std::size_t(b)], rb = openAtR_[std::size_t(b)];
  if (la >= 0 && open_[std::size_t(la)].r == b) {
    // The pair (a, b) ends.
    closePair(open_[std::size_t(la)], b0, k);
    open_[std::size_t(la)].l = open_[std::size_t(la)].r = -1;
    openAt_[std::size_t(a)] = openAtR_[std::size_t(b)] = -1;
  } else if (ra >= 0 && lb >= 0 && la < 0 && rb < 0) {
    // (x, a) and (b, y) end; (x, y) begins.
    OpenPair& left = open_[std::size_t(ra)];
    OpenPair& right = open_[std::size_t(lb)];
    closePair(left, b0, k);
    closePair(right, b0, k);
    const int y = right.r;
    right.l = right.r = -1;
    left.r = y;
    left.y0 = b0;
    left.k0 = k;
    openAtR_[std::size_t(y)] = ra;
    openAtR_[std::size_t(a)] = -1;
    openAt_[std::size_t(b)] = -1;
  } else if (la >= 0 || ra >= 0 || lb >= 0 || rb >= 0) {
    return false;  // not the pairing the winding gives: leave it to a full pass
  }
  order_.erase(order_.begin() + long(p), order_.begin() + long(p) + 2);
  posOf_[std::size_t(a)] = posOf_[std::size_t(b)] = -1;
  renumberFrom(p);
  return true;
}

// The two parts in started begin at one point and join the order.
bool RowSweep::highestPoint(double b0, double b1, int k) {
  int s1 = s_.started[0], s2 = s_.started[1];
  if (!(parts_[std::size_t(s1)].p0 == parts_[std::size_t(s2)].p0) || dirOf(s1) != -dirOf(s2)) return false;
  keyOf(s1, b0, b1);
  keyOf(s2, b0, b1);
  if (before(s2, s1)) std::swap(s1, s2);
  if (!before(s1, s2)) return false;  // equal keys: let the full pass order them
  // The place of the pair: the first part not before s1.
  std::size_t lo = 0, hi = order_.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    keyOf(order_[mid], b0, b1);
    if (before(order_[mid], s1))
      lo = mid + 1;
    else
      hi = mid;
  }
  const std::size_t p = lo;
  if (p < order_.size() && !before(s2, order_[p])) return false;
  const int left = p > 0 ? order_[p - 1] : -1, right = p < order_.size() ? order_[p] : -1;
  // The winding just left of the place, from the start of the pair around it.
  int v = 0;
  int holder = -1;  // the open pair whose parts surround the place
  if (fillRule_ == 1) {
    if (p % 2 == 1) {
      holder = openAt_[std::size_t(order_[p - 1])];
      if (holder < 0) return false;
    }
  } else {
    for (std::size_t q = p; q-- > 0;) {
      const int part = order_[q];
      if (openAtR_[std::size_t(part)] >= 0) break;  // right after a pair: winding 0
      v += dirOf(part);
      if (openAt_[std::size_t(part)] >= 0) {
        holder = openAt_[std::size_t(part)];
        break;
      }
    }
  }
  if (holder >= 0 && !(p < order_.size() && posOf_[std::size_t(open_[std::size_t(holder)].r)] >= int(p))) return false;
  if (holder < 0 && v != 0) return false;
  if (holder < 0 || (fillRule_ == 0 && v + dirOf(s1) != 0 && v != 0)) {
    if (holder < 0) {
      // Between pairs: (s1, s2) begins.
      openAt_[std::size_t(s1)] = int(open_.size());
      openAtR_[std::size_t(s2)] = int(open_.size());
      open_.push_back({s1, s2, b0, k, k});
    }
    // Else inside a pair, winding not reaching 0 between s1 and s2: nothing changes.
  } else {
    // (l, r) ends; (l, s1) and (s2, r) begin.
    OpenPair& o = open_[std::size_t(holder)];
    closePair(o, b0, k);
    const int r = o.r;
    o.r = s1;
    o.y0 = b0;
    o.k0 = k;
    openAtR_[std::size_t(r)] = -1;
    openAtR_[std::size_t(s1)] = holder;
    openAt_[std::size_t(s2)] = int(open_.size());
    openAtR_[std::size_t(r)] = int(open_.size());
    open_.push_back({s2, r, b0, k, k});
  }
  doubt(left, s1);
  doubt(s1, s2);
  doubt(s2, right);
  const int ins[2] = {s1, s2};
  order_.insert(order_.begin() + long(p), ins, ins + 2);
  renumberFrom(p);
  return true;
}

// The pairs one crossing of the neighbours at plan.at and plan.at + 1
// changes. Only the winding between the two changes, so only the runs of
// the fill that hold one of them change; the runs are read from the open
// pairs and the zero gaps of the winding. False when the state does not
// allow the shortcut.
bool RowSweep::planSwap(SwapPlan& plan) {
  const std::size_t p = plan.at;
  const int a = order_[p], b = order_[p + 1];  // b passes to the left of a
  bool z0, z1, z1n, z2;
  if (fillRule_ == 1) {
    z0 = z2 = p % 2 == 0;
    z1 = z1n = !z0;
  } else {
    const int w0 = wind_[p];
    z0 = w0 == 0;
    z1 = w0 + dirOf(a) == 0;
    z1n = w0 + dirOf(b) == 0;
    z2 = wind_[p + 2] == 0;
  }
  plan.lo = p;
  plan.hi = p + 1;
  const auto posOf = [this](int part) { return std::size_t(posOf_[std::size_t(part)]); };
  const auto add = [&](int l, int r) {
    plan.l[plan.runs] = l;
    plan.r[plan.runs] = r;
    ++plan.runs;
    plan.lo = std::min(plan.lo, posOf(l));
    plan.hi = std::max(plan.hi, posOf(r));
  };
  if (z1) {
    // a ended a run and b began the next: (x, a) and (b, y).
    const int r1 = openAtR_[std::size_t(a)], r2 = openAt_[std::size_t(b)];
    if (r1 < 0 || r2 < 0) return false;
    plan.old[0] = r1;
    plan.old[1] = r2;
    const int x = open_[std::size_t(r1)].l, y = open_[std::size_t(r2)].r;
    if (z1n) {
      add(x, b);  // (x, b) and (a, y)
      add(a, y);
    } else {
      add(x, y);  // the two runs join
    }
    return true;
  }
  if (z1n) {
    // Inside one run whose winding reaches 0 between b and a: it splits.
    std::size_t q = p;
    while (q > 0 && wind_[q] != 0) --q;
    const int holder = openAt_[std::size_t(order_[q])];
    if (wind_[q] != 0 || holder < 0) return false;
    const int x = open_[std::size_t(holder)].l, y = open_[std::size_t(holder)].r;
    if (posOf(y) <= p + 1) return false;
    plan.old[0] = holder;
    add(x, b);
    add(a, y);
    return true;
  }
  if (z0 && z2) {
    const int o = openAt_[std::size_t(a)];
    if (o < 0 || open_[std::size_t(o)].r != b) return false;
    plan.old[0] = o;
    add(b, a);
  } else if (z0) {
    const int o = openAt_[std::size_t(a)];
    if (o < 0) return false;
    plan.old[0] = o;
    add(b, open_[std::size_t(o)].r);
  } else if (z2) {
    const int o = openAtR_[std::size_t(b)];
    if (o < 0) return false;
    plan.old[0] = o;
    add(open_[std::size_t(o)].l, a);
  }
  // Else both inside one run, which stays.
  return true;
}

// The doubted neighbours after the crossings of a slice moved the order:
// false when a pair that is still neighbours is out of order; a pair is
// forgotten once its keys separate it certainly or it is no longer a pair
// of neighbours (the parts put beside each of them were checked then).
bool RowSweep::checkDoubts(double b0, double b1) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < doubts_.size(); ++i) {
    const auto [u, v] = doubts_[i];
    const int pu = posOf_[std::size_t(u)], pv = posOf_[std::size_t(v)];
    if (pu < 0 || pv < 0 || std::abs(pu - pv) != 1) continue;
    const int l = pu < pv ? u : v, r = pu < pv ? v : u;
    keyOf(l, b0, b1);
    keyOf(r, b0, b1);
    if (before(r, l)) return false;
    if (!certain(l, r)) doubts_[w++] = {l, r};
  }
  doubts_.resize(w);
  return true;
}

// The slice at b0 begins at crossings [first, last) and nothing else: each
// crossing swaps two neighbours (when the slice's keys order them so), and
// only the pairs they bound change, with the same trapezoids, in the same
// order, that sorting and pairing the whole slice again would give. False
// (nothing changed) when the crossings are not of neighbours, the order
// they leave is not the slice's order beside them or at a doubted pair, or
// they reach each other's runs.
bool RowSweep::swapNeighbours(std::size_t first, std::size_t last, double b0, double b1, int k) {
  std::vector<SwapPlan>& plans = s_.plans;
  plans.clear();
  for (std::size_t c = first; c < last; ++c) {
    const PartCrossing& x = s_.crossings[c];
    const int pa = posOf_[std::size_t(x.a)], pb = posOf_[std::size_t(x.b)];
    if (pa < 0 || pb < 0 || std::abs(pa - pb) != 1) return false;
    SwapPlan plan;
    plan.at = plan.lo = std::size_t(std::min(pa, pb));
    plan.hi = plan.at + 1;
    plans.push_back(plan);
  }
  sortShort(plans, [](const SwapPlan& a, const SwapPlan& b) { return a.at < b.at; });
  const std::size_t m = order_.size();
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::size_t p = plans[i].at;
    if (i > 0 && p < plans[i - 1].at + 2) return false;
    for (std::size_t q = p > 0 ? p - 1 : p; q <= std::min(p + 2, m - 1); ++q) keyOf(order_[q], b0, b1);
  }
  // A crossing whose parts the slice's keys cannot yet tell apart leaves
  // them, as sorting would, and doubts them; the parts beside must stay in
  // order (ties keep their places, as sorting keeps them).
  for (SwapPlan& plan : plans) {
    const int a = order_[plan.at], b = order_[plan.at + 1];
    plan.swap = before(b, a);
    if (!plan.swap && certain(a, b)) return false;  // the crossing is not where it was found
  }
  const auto placed = [&](std::size_t i, std::size_t q) {
    // The part at position q after the swaps of plans i - 1, i and i + 1.
    for (std::size_t j = i > 0 ? i - 1 : i; j < std::min(plans.size(), i + 2); ++j)
      if (plans[j].swap && (q == plans[j].at || q == plans[j].at + 1)) return order_[2 * plans[j].at + 1 - q];
    return order_[q];
  };
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const std::size_t p = plans[i].at;
    if (p > 0 && before(placed(i, p), placed(i, p - 1))) return false;
    if (p + 2 < m && before(placed(i, p + 2), placed(i, p + 1))) return false;
  }
  if (fillRule_ == 0 && !windFresh_) {
    wind_.resize(m + 1);
    wind_[0] = 0;
    for (std::size_t i = 0; i < m; ++i) wind_[i + 1] = wind_[i] + dirOf(order_[i]);
    windFresh_ = true;
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].swap && !planSwap(plans[i])) return false;
    if (i > 0 && plans[i].lo <= plans[i - 1].hi) return false;
  }
  const auto swapAt = [this](std::size_t p) {
    std::swap(order_[p], order_[p + 1]);
    posOf_[std::size_t(order_[p])] = int(p);
    posOf_[std::size_t(order_[p + 1])] = int(p + 1);
  };
  for (const SwapPlan& plan : plans)
    if (plan.swap) swapAt(plan.at);
  if (!checkDoubts(b0, b1)) {
    for (const SwapPlan& plan : plans)
      if (plan.swap) swapAt(plan.at);
    return false;
  }
  // Committed: the runs are paired left to right, then the pairs they no
  // longer hold end in the order they began, as a full pass does.
  for (const SwapPlan& plan : plans) {
    const std::size_t p = plan.at;
    if (p > 0) doubt(order_[p - 1], order_[p]);
    doubt(order_[p], order_[p + 1]);
    if (p + 2 < m) doubt(order_[p + 1], order_[p + 2]);
    if (!plan.swap) continue;
    if (fillRule_ == 0) wind_[p + 1] = wind_[p] + dirOf(order_[p]);
    for (int j = 0; j < plan.runs; ++j) pairRun(plan.l[j], plan.r[j], b0, k);
  }
  std::vector<int>& ending = s_.ending;
  ending.clear();
  for (const SwapPlan& plan : plans)
    for (int o : plan.old)
      if (o >= 0) ending.push_back(o);
  sortShort(ending, std::less<int>());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const std::size_t o = std::size_t(ending[i]);
    if ((i > 0 && ending[i] == ending[i - 1]) || open_[o].l < 0 || open_[o].stamp == k) continue;
    endPair(o, b0, k);
  }
  return true;
}

// Sorts the slice's parts left to right and pairs them under the fill rule.
void RowSweep::sortAndPair(double b0, double b1, int k, bool placed) {
  const std::size_t nStarted = s_.started.size();
  for (int i : order_) keyOf(i, b0, b1);
  const auto before = [this](int a, int b) { return this->before(a, b); };
  // Left to right inside the slice (no part crosses another in it): the
  // carried order is nearly sorted, so an insertion sort costs little.
  if (nStarted > 16 && placed) {
    std::sort(order_.begin(), order_.end(), before);
  } else {
    if (nStarted > 16) {
      // Many new parts, at the end: sorted among themselves and merged in.
      const auto mid = order_.end() - long(nStarted);
      std::sort(mid, order_.end(), before);
      std::vector<int>& merged = s_.merged;
      merged.resize(order_.size());
      std::merge(order_.begin(), mid, mid, order_.end(), merged.begin(), before);
      order_.swap(merged);
    }
    for (std::size_t i = 1; i < order_.size(); ++i) {
      const int v = order_[i];
      std::size_t j = i;
      while (j > 0 && before(v, order_[j - 1])) {
        order_[j] = order_[j - 1];
        --j;
      }
      order_[j] = v;
    }
  }
  renumberFrom(0);
  const std::size_t m = order_.size();
  orderCertain_ = true;
  doubts_.clear();
  for (std::size_t i = 1; i < m; ++i) doubt(order_[i - 1], order_[i]);
  for (std::size_t i = 0; i < m;) {
    std::size_t j;
    if (fillRule_ == 1) {
      j = i + 1;
    } else {
      int sum = dirOf(order_[i]);
      for (j = i + 1; j < m; ++j) {
        sum += dirOf(order_[j]);
        if (sum == 0) break;
      }
      if (j >= m) break;
    }
    pairRun(order_[i], order_[j], b0, k);
    i = j + 1;
  }
  // Pairs of the previous slice that this one does not hold end at b0.
  sweepOpen(b0, k, k);
}

double RowSweep::sweep() {
  const std::size_t n = parts_.size();
  const std::vector<double>& breaks = s_.breaks;
  const std::vector<PartCrossing>& crossings = s_.crossings;
  std::vector<int>&ended = s_.ended, &started = s_.started, &byEnd = s_.byEnd;
  order_.clear();
  open_.clear();
  s_.slope.resize(n);
  s_.xt.resize(n);
  s_.xb.resize(n);
  s_.key.resize(n);
  s_.scale.resize(n);
  openAt_.assign(n, -1);
  openAtR_.assign(n, -1);
  posOf_.assign(n, -1);
  byEnd.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const IgcEdge& p = parts_[i];
    s_.slope[i] = (p.p1.x - p.p0.x) / (p.p1.y - p.p0.y);
    byEnd[i] = int(i);
  }
  tracked_ = !crossings.empty();
  if (tracked_)
    for (std::size_t i = 0; i < n; ++i) s_.scale[i] = std::fabs(parts_[i].p0.x) + std::fabs(parts_[i].p1.x);
  sortShort(byEnd, [&](int a, int b) { return parts_[std::size_t(a)].p1.y < parts_[std::size_t(b)].p1.y; });
  const bool ruleOk = fillRule_ == 0 || fillRule_ == 1;
  const bool shortcuts = gContinuationShortcut.load(std::memory_order_relaxed);
  std::size_t nextPart = 0, nextEnd = 0, nextCross = 0;
  bool prevPaired = false;  // the previous slice was paired (even, with parts, a known rule)
  double rowEnd = top_;
  const int slices = int(breaks.size()) - 1;
  for (int k = 0; k < slices; ++k) {
    const double b0 = breaks[std::size_t(k)], b1 = breaks[std::size_t(k) + 1];
    ended.clear();
    started.clear();
    while (nextEnd < n && parts_[std::size_t(byEnd[nextEnd])].p1.y <= b0) {
      const int e = byEnd[nextEnd++];
      if (posOf_[std::size_t(e)] >= 0) ended.push_back(e);
    }
    while (nextPart < n && parts_[nextPart].p0.y <= b0) {
      if (parts_[nextPart].p1.y > b0) started.push_back(int(nextPart));
      ++nextPart;
    }
    while (nextCross < crossings.size() && crossings[nextCross].y < b0) ++nextCross;
    std::size_t crossEnd = nextCross;
    while (crossEnd < crossings.size() && crossings[crossEnd].y == b0) ++crossEnd;
    const bool crossing = crossEnd > nextCross;

    bool placed = false;
    const bool shortcutOk = prevPaired && shortcuts;
    if (shortcutOk && !crossing && !ended.empty() && ended.size() == started.size() &&
        continueParts(b0, b1, k, placed)) {
      rowEnd = b1;
      continue;
    }
    // A lowest point: two neighbouring parts of opposite directions end at
    // one point; a highest point: two start from one. The winding beside
    // them is unchanged, so only the pairs they bound change.
    if (shortcutOk && !crossing && ended.size() == 2 && started.empty() && lowestPoint(b0, b1, k)) {
      rowEnd = b1;
      continue;
    }
    if (shortcutOk && !crossing && ended.empty() && started.size() == 2 && highestPoint(b0, b1, k)) {
      rowEnd = b1;
      continue;
    }
    // Crossings alone: neighbours swap.
    if (shortcutOk && orderCertain_ && crossing && ended.empty() && started.empty() && swapNeighbours(nextCross, crossEnd, b0, b1, k)) {
      rowEnd = b1;
      continue;
    }

    windFresh_ = false;
    orderCertain_ = false;
    doubts_.clear();
    if (!ended.empty()) {
      for (int e : ended) posOf_[std::size_t(e)] = -1;
      std::erase_if(order_, [&](int i) { return parts_[std::size_t(i)].p1.y <= b0; });
    }
    if (!placed) order_.insert(order_.end(), started.begin(), started.end());
    prevPaired = false;
    if (order_.size() % 2 != 0 || order_.empty() || !ruleOk) {
      // An odd slice contributes nothing.
      if (order_.size() % 2 == 0) rowEnd = b1;
      sweepOpen(b0, k, -1);
      renumberFrom(0);
      continue;
    }
    rowEnd = b1;
    sortAndPair(b0, b1, k, placed);
    prevPaired = true;
  }
  sweepOpen(breaks.back(), slices, -1);
  return rowEnd;
}

}  // namespace

void IgcScanConverter::accumulateRow(std::vector<IgcEdge>& parts, int y, IgcSpanRow& row) const {
  const double top = y;
  std::erase_if(parts, [](const IgcEdge& p) { return !(p.p1.y > p.p0.y); });
  RowScratch& S = tScratch;
  struct Trim {
    RowScratch& s;
    ~Trim() { s.trim(); }
  } trimAfter{S};
  S.acc.clear();
  // By p0.y, keeping the activation order among equals; the parts arrive
  // nearly sorted (the edges continuing from the row above first).
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!(parts[i].p0.y < parts[i - 1].p0.y)) continue;
    const IgcEdge v = parts[i];
    std::size_t j = i;
    for (; j > 0 && v.p0.y < parts[j - 1].p0.y; --j) parts[j] = parts[j - 1];
    parts[j] = v;
  }
  RowSweep sweep(parts, S, fillRule_, top);
  sweep.findBreaks();
  row.setRange(top, sweep.sweep());
  S.acc.emit(row, int(S.breaks.size()) - 1, clipX0_, clipX1_);
}
