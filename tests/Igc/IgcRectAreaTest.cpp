/*
 * Checks the region class by building regions from random or hand-picked rectangles, running an
 * operation and comparing the result with known bands or with a bitmap Model. expectMatches()
 * paints the region's rectangles on the model's grid, compares cells, area and bounds, then hands
 * the region to expectCanonical() for the band form. The replaced operator new shares three
 * atomics with the allocation tests, which arm them just around the operation, since the helpers
 * allocate as well.
 */
#include "Igc/IgcRectArea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "Igc/IgcAllocPool.h"

// Global allocations fail once, at the n-th call after arming: the sweeps
// keep their arrays and logs there (bands and run nodes come from the pools).
// They are counted while gCounting is set. The replacement pairs malloc with
// free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> gFailIn{0};
static std::atomic<bool> gCounting{false};
static std::atomic<long> gCounted{0};

void* operator new(std::size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gCounted.fetch_add(1, std::memory_order_relaxed);
  // With gFailIn at 3, two calls pass and the third takes it from 1 to 0 and throws. At 0 the trap
  // is disarmed, so a retry succeeds without resetting anything.
  if (gFailIn.load(std::memory_order_relaxed) > 0 && gFailIn.fetch_sub(1) == 1) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a failed allocation, so at least one byte is
  // requested.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Rects = std::vector<IgcRect>;

Rects rectsOf(const IgcRectArea& a) {
  Rects v;
  for (const IgcRect& r : a) v.push_back(r);
  return v;
}

IgcRectArea areaOf(const Rects& rs) {
  IgcRectArea a;
  for (const IgcRect& r : rs) a.addRect(r);
  return a;
}

// One strip copied out as plain values: the half-open rows y0 to y1 and the half-open x runs that
// cover them. The copy stays comparable after the region it came from has changed.
struct Band {
  int y0, y1;
  std::vector<std::pair<int, int>> runs;
  bool operator==(const Band&) const = default;
};

std::vector<Band> bandsOf(const IgcRectArea& a) {
  std::vector<Band> v;
  const IgcStripList& l = a.body()->strips();
  // The strips form a ring with the list itself as its head, so the walk ends on coming back to
  // the list and an empty region gives no bands.
  for (auto* n = l.next(); n != &l; n = n->next()) {
    const IgcStrip& s = *n->object();
    Band b{s.y0(), s.y1(), {}};
    for (const IgcExtent_node& e : s) b.runs.emplace_back(e.extent.start, e.extent.end);
    v.push_back(b);
  }
  return v;
}

// Canonical band form: bands sorted, with height and runs, not overlapping;
// touching bands differ; runs sorted, non-empty, neither touching nor overlapping.
void expectCanonical(const IgcRectArea& a, const char* what) {
  const auto bands = bandsOf(a);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Band& b = bands[i];
    EXPECT_LT(b.y0, b.y1) << what;
    EXPECT_FALSE(b.runs.empty()) << what;
    for (std::size_t k = 0; k < b.runs.size(); ++k) {
      EXPECT_LT(b.runs[k].first, b.runs[k].second) << what;
      if (k) {
        // Strictly less, because touching runs count as unmerged: {0, 5} and {5, 9} have to appear
        // as {0, 9}.
        EXPECT_LT(b.runs[k - 1].second, b.runs[k].first) << what;
      }
    }
    if (i) {
      EXPECT_LE(bands[i - 1].y1, b.y0) << what;
      // Bands with a gap between them may have equal runs. Only when one starts where the other
      // ends would equal runs mean that the two should have been joined.
      if (bands[i - 1].y1 == b.y0) {
        EXPECT_NE(bands[i - 1].runs, b.runs) << what;
      }
    }
  }
}

// The plain model: a bitmap over the cells between every coordinate that
// occurs, so that huge sparse regions stay small.
class Model {
 public:
  // Collects the coordinates of every list passed in and makes them the grid lines. The x values
  // 0, 10 and 20 give two columns, 0 to 10 and 10 to 20, and no rectangles at all give a grid
  // without cells.
  explicit Model(const std::vector<const Rects*>& all) {
    for (const Rects* rs : all)
      for (const IgcRect& r : *rs) {
        xs_.insert(xs_.end(), {r.x0, r.x1});
        ys_.insert(ys_.end(), {r.y0, r.y1});
      }
    for (auto* v : {&xs_, &ys_}) {
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    w_ = std::max<int>(0, int(xs_.size()) - 1);
    h_ = std::max<int>(0, int(ys_.size()) - 1);
  }
  // Cells of the rectangles; counts how often each cell is covered.
  std::vector<int> paint(const Rects& rs) const {
    std::vector<int> v(std::size_t(w_) * std::size_t(h_));
    for (const IgcRect& r : rs) {
      const int i0 = index(xs_, r.x0), i1 = index(xs_, r.x1), j0 = index(ys_, r.y0), j1 = index(ys_, r.y1);
      for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) ++v[std::size_t(j) * std::size_t(w_) + std::size_t(i)];
    }
    return v;
  }
  int64_t area(const std::vector<bool>& in) const {
    int64_t a = 0;
    for (int j = 0; j < h_; ++j)
      for (int i = 0; i < w_; ++i)
        if (in[std::size_t(j) * std::size_t(w_) + std::size_t(i)])
          a += (int64_t(xs_[std::size_t(i) + 1]) - xs_[std::size_t(i)]) *
               (int64_t(ys_[std::size_t(j) + 1]) - ys_[std::size_t(j)]);
    return a;
  }
  IgcRect bounds(const std::vector<bool>& in) const {
    bool any = false;
    IgcRect b;
    for (int j = 0; j < h_; ++j)
      for (int i = 0; i < w_; ++i)
        if (in[std::size_t(j) * std::size_t(w_) + std::size_t(i)]) {
          const IgcRect c(xs_[std::size_t(i)], ys_[std::size_t(j)], xs_[std::size_t(i) + 1], ys_[std::size_t(j) + 1]);
          // The first cell is assigned rather than united, so the default rectangle cannot pull
          // the bounds towards itself. With no cell set, that default is the result.
          if (!any)
            b = c;
          else
            b |= c;
          any = true;
        }
    return b;
  }

 private:
  // Expects x to be one of the collected coordinates. For any other value lower_bound gives the
  // next grid line, and the painted cells would be wrong without notice, so callers pass the
  // result's rectangles to the model as well.
  static int index(const std::vector<int>& v, int x) {
    return int(std::lower_bound(v.begin(), v.end(), x) - v.begin());
  }
  std::vector<int> xs_, ys_;
  int w_ = 0, h_ = 0;
};

std::vector<bool> asSet(const std::vector<int>& counts) {
  std::vector<bool> v(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) v[i] = counts[i] > 0;
  return v;
}

// Checks a region against the model's set: same cells, each covered once,
// same area, bounds, emptiness and rectangle test.
void expectMatches(const IgcRectArea& got, const Model& m, const std::vector<bool>& want, const std::string& what) {
  const Rects rs = rectsOf(got);
  const std::vector<int> cover = m.paint(rs);
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_LE(cover[i], 1) << what << ": rectangles overlap";
    ASSERT_EQ(cover[i] == 1, bool(want[i])) << what << " cell " << i;
  }
  const int64_t area = m.area(want);
  EXPECT_EQ(got.area(), area) << what;
  EXPECT_EQ(got.isEmpty(), area == 0) << what;
  const IgcRect b = m.bounds(want);
  EXPECT_EQ(got.bounds(), b) << what;
  // A region is a rectangle exactly when it fills its bounding box. An empty region has area 0 and
  // a box of area 0, so it counts as one too.
  const int64_t boxArea = (int64_t(b.x1) - b.x0) * (int64_t(b.y1) - b.y0);
  EXPECT_EQ(got.isRectangle(), area == boxArea) << what;
  expectCanonical(got, what.c_str());
}

Rects randomRects(std::mt19937& rng, int n, int lo, int hi) {
  std::uniform_int_distribution<int> u(lo, hi);
  Rects v;
  // The corners are drawn independently, so they come in any order, and equal coordinates produce
  // empty rectangles.
  for (int i = 0; i < n; ++i) v.emplace_back(u(rng), u(rng), u(rng), u(rng));
  return v;
}

struct Span {
  int lo, hi;
};
const unsigned kSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 31, 42, 99, 2024};

TEST(IgcRectArea, SetOperationsMatchTheBitmapModel) {
  // The narrow ranges produce many shared edges, touching bands and repeated coordinates. The wide
  // ones produce sparse regions with large coordinates, where narrow arithmetic would show.
  const Span ranges[] = {{-4, 24}, {0, 8}, {-536870911, 536870911}, {-1000000000, 1000000000}};
  for (unsigned seed : kSeeds)
    for (const Span& range : ranges) {
      std::mt19937 rng(seed);
      std::uniform_int_distribution<int> count(0, 14);
      const Rects ra = randomRects(rng, count(rng), range.lo, range.hi);
      const Rects rb = randomRects(rng, count(rng), range.lo, range.hi);
      const IgcRectArea a = areaOf(ra), b = areaOf(rb);
      const auto bandsA = bandsOf(a);
      const Rects rects[] = {rectsOf(a | b), rectsOf(a & b), rectsOf(a - b), rectsOf(b - a)};
      // The results take part in the grid too. An edge that an operation put in the wrong place
      // then gets a grid line of its own and shows up as a wrong cell.
      const Model m({&ra, &rb, &rects[0], &rects[1], &rects[2], &rects[3]});
      const auto inA = asSet(m.paint(ra)), inB = asSet(m.paint(rb));
      std::vector<bool> uni(inA.size()), both(inA.size()), aOnly(inA.size()), bOnly(inA.size());
      for (std::size_t i = 0; i < inA.size(); ++i) {
        uni[i] = inA[i] || inB[i];
        both[i] = inA[i] && inB[i];
        aOnly[i] = inA[i] && !inB[i];
        bOnly[i] = inB[i] && !inA[i];
      }
      const std::string tag = "seed " + std::to_string(seed) + " range " + std::to_string(range.hi);
      expectMatches(a, m, inA, tag + " a");
      expectMatches(a | b, m, uni, tag + " a|b");
      expectMatches(a & b, m, both, tag + " a&b");
      expectMatches(a - b, m, aOnly, tag + " a-b");
      expectMatches(b - a, m, bOnly, tag + " b-a");

      // In place on a private body (bands moved) and on a shared one.
      IgcRectArea u = areaOf(ra);
      u |= b;
      expectMatches(u, m, uni, tag + " |= private");
      IgcRectArea d = areaOf(ra);
      d -= b;
      expectMatches(d, m, aOnly, tag + " -= private");
      IgcRectArea i = a;
      // i began as a copy of a, so this operation must not write through to a. The comparison with
      // bandsA further down would reveal it.
      i &= b;
      expectMatches(i, m, both, tag + " &=");
      IgcRectArea ip = areaOf(ra);
      ip &= b;
      expectMatches(ip, m, both, tag + " &= private");
      EXPECT_EQ(bandsOf(a), bandsA) << tag << ": an operand changed";

      // The canonical form is unique.
      EXPECT_EQ(bandsOf(a | b), bandsOf(b | a)) << tag;
      EXPECT_EQ(bandsOf(a & b), bandsOf(b & a)) << tag;
      EXPECT_TRUE((a | b) == (b | a)) << tag;
      // a is cut along the edges of b and put together again. The cuts have to vanish completely
      // for the bands to equal those of a.
      EXPECT_EQ(bandsOf((a - b) | (a & b)), bandsOf(a)) << tag;

      EXPECT_TRUE((a | b).contains(a)) << tag;
      EXPECT_TRUE(a.contains(a & b)) << tag;
      bool bInA = true;
      for (std::size_t k = 0; k < inA.size(); ++k)
        if (inB[k] && !inA[k]) bInA = false;
      EXPECT_EQ(a.contains(b), bInA) << tag;

      for (const IgcRect& probe : randomRects(rng, 6, range.lo, range.hi)) {
        const Rects one = {probe};
        // A separate grid is needed because the probe brings new coordinates. The edges of a
        // correctly clipped region come from ra or from the probe, so these two lists are enough.
        const Model pm({&ra, &one});
        const auto pa = pm.paint(ra), pp = pm.paint(one);
        bool meets = false;
        for (std::size_t k = 0; k < pa.size(); ++k) meets = meets || (pa[k] && pp[k]);
        EXPECT_EQ(a.intersects(probe), meets) << tag;
        bool covered = !probe.isEmpty();
        for (std::size_t k = 0; k < pa.size(); ++k) covered = covered && (!pp[k] || pa[k]);
        // An empty probe is left out, so no answer of containsRect() is laid down for it.
        if (!probe.isEmpty()) {
          EXPECT_EQ(a.body()->containsRect(probe), covered) << tag;
        }
        IgcRectArea c = a;
        c.clipTo(probe);
        std::vector<bool> clipped(pa.size());
        for (std::size_t k = 0; k < pa.size(); ++k) clipped[k] = pa[k] && pp[k];
        expectMatches(c, pm, clipped, tag + " clipTo");
      }
    }
}

TEST(IgcRectArea, ScaleAndTranslateMatchTheModel) {
  struct IntCase {
    int sx, sy;
  } ints[] = {{2, 3}, {1, 1}, {-1, 2}, {3, -2}, {-2, -2}};
  struct RealCase {
    double sx, sy;
  } reals[] = {{0.5, 0.5}, {1.5, 1.5}, {2.25, 0.75}, {-0.75, 1.5}, {1.0, -2.5}, {0.1, 0.3}, {3.0, 3.0}};
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    const Rects rs = randomRects(rng, 10, -20, 40);
    const IgcRectArea a = areaOf(rs);
    const Rects mine = rectsOf(a);
    for (const IntCase& k : ints) {
      Rects want;
      // A negative factor swaps the two ends of a side: 2 to 5 times -1 gives -2 and -5. The ends
      // are passed on in that order, so the rectangle has to sort them.
      for (const IgcRect& r : mine) want.emplace_back(r.x0 * k.sx, r.y0 * k.sy, r.x1 * k.sx, r.y1 * k.sy);
      IgcRectArea s = a;
      s.scale(k.sx, k.sy);
      const Rects got = rectsOf(s);
      const Model m({&want, &got});
      expectMatches(s, m, asSet(m.paint(want)), "int scale " + std::to_string(k.sx) + "," + std::to_string(k.sy));
    }
    for (const RealCase& k : reals) {
      Rects want;
      for (const IgcRect& r : mine) {
        // Edges round outward after sorting. A side from 1 to 3 scaled by 0.5 becomes 0.5 to 1.5
        // and then 0 to 2; scaled by -0.75 it becomes -2.25 to -0.75 and then -3 to 0.
        const auto lo = [](double a, double b) { return int(std::floor(std::min(a, b))); };
        const auto hi = [](double a, double b) { return int(std::ceil(std::max(a, b))); };
        want.emplace_back(lo(k.sx * r.x0, k.sx * r.x1), lo(k.sy * r.y0, k.sy * r.y1), hi(k.sx * r.x0, k.sx * r.x1),
                          hi(k.sy * r.y0, k.sy * r.y1));
      }
      IgcRectArea s = a;
      s.scale(k.sx, k.sy);
      const Rects got = rectsOf(s);
      const Model m({&want, &got});
      const std::string tag = "real scale " + std::to_string(k.sx) + "," + std::to_string(k.sy);
      // Rounding outward can make neighbouring rectangles overlap, so the expected list is reduced
      // to a set, while the region must still come back with disjoint rectangles.
      expectMatches(s, m, asSet(m.paint(want)), tag);
      // Further set operations on the scaled region stay right.
      const IgcRectArea other = areaOf(randomRects(rng, 4, -30, 60));
      const Rects ro = rectsOf(other), ru = rectsOf(s | other);
      const Model mu({&want, &ro, &ru});
      auto in = asSet(mu.paint(want));
      const auto io = asSet(mu.paint(ro));
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = in[i] || io[i];
      expectMatches(s | other, mu, in, tag + " then union");
    }
    IgcRectArea t = a;
    t.translate(IgcXY(-7, 13));
    Rects want;
    for (const IgcRect& r : mine) want.push_back(r + IgcXY(-7, 13));
    const Rects got = rectsOf(t);
    const Model m({&want, &got});
    expectMatches(t, m, asSet(m.paint(want)), "translate");
    // s and t started as copies of a, so this shows that scaling and shifting left the common
    // source alone.
    EXPECT_EQ(rectsOf(a), mine);
  }
}

TEST(IgcRectArea, EdgeCases) {
  IgcRectArea z(IgcRect(5, 5, 5, 9));
  // The bodies are compared by address: a rectangle without width must lead to the one shared
  // empty body, not to a new body that happens to be empty.
  EXPECT_EQ(z.body(), IgcRectArea_body::sharedEmpty());
  EXPECT_TRUE(z.isEmpty());
  EXPECT_EQ(z.bounds(), IgcRect());
  EXPECT_TRUE(IgcRectArea_body::sharedEmpty()->emptyFlag());

  IgcRectArea a;
  a.addRect(0, 0, 10, 10);
  a.addRect(10, 0, 20, 10);
  // The two rectangles meet at x 10 and become one run. The next one then meets them at y 10 with
  // the same run, so the two bands become one as well.
  EXPECT_EQ(bandsOf(a), (std::vector<Band>{{0, 10, {{0, 20}}}}));
  a.addRect(0, 10, 20, 20);
  EXPECT_EQ(bandsOf(a), (std::vector<Band>{{0, 20, {{0, 20}}}}));

  IgcRectArea b;
  b.addRect(0, 0, 10, 10);
  b.addRect(5, 5, 15, 15);
  // Rows 0 to 5 see the first rectangle only, rows 5 to 10 see both and join 0 to 10 with 5 to 15,
  // and rows 10 to 15 see the second only.
  EXPECT_EQ(bandsOf(b), (std::vector<Band>{{0, 5, {{0, 10}}}, {5, 10, {{0, 15}}}, {10, 15, {{5, 15}}}}));
  std::ostringstream os;
  os << b;
  EXPECT_EQ(os.str(), "<IgcRectArea>\n3 rects\n[(0,0)(10,5)]\n[(0,5)(15,10)]\n[(5,10)(15,15)]\n");

  IgcRectArea c(IgcRect(0, 0, 6, 6));
  c -= IgcRectArea(IgcRect(2, 2, 4, 4));
  // The hole splits the middle rows into two runs. The area is 36 less the 4 cut out, which gives
  // 32.
  EXPECT_EQ(bandsOf(c), (std::vector<Band>{{0, 2, {{0, 6}}}, {2, 4, {{0, 2}, {4, 6}}}, {4, 6, {{0, 6}}}}));
  EXPECT_EQ(c.area(), 32);
  EXPECT_FALSE(c.isRectangle());
  EXPECT_TRUE(IgcRectArea(IgcRect(1, 2, 3, 4)).isRectangle());
  EXPECT_TRUE(IgcRectArea().isRectangle());

  // Touching regions do not intersect.
  const IgcRectArea left(IgcRect(0, 0, 10, 10)), right(IgcRect(10, 0, 20, 10)), below(IgcRect(0, 10, 10, 20));
  EXPECT_TRUE((left & right).isEmpty());
  EXPECT_TRUE((left & below).isEmpty());
  // The right edge, 10, is exclusive, so a rectangle starting there shares no pixel with left,
  // while one starting at 9 shares exactly one.
  EXPECT_FALSE(left.intersects(IgcRect(10, 0, 12, 5)));
  EXPECT_TRUE(left.intersects(IgcRect(9, 9, 12, 12)));
  EXPECT_FALSE(left.intersects(IgcRect(3, 3, 3, 8)));

  // clipTo with a rectangle holding the bounds keeps the very body.
  IgcRectArea d = b;
  const IgcRectArea_body* before = d.body();
  d.clipTo(IgcRect(-1, -1, 100, 100));
  EXPECT_EQ(d.body(), before);
  d.clipTo(IgcRect(50, 50, 60, 60));
  EXPECT_TRUE(d.isEmpty());
  EXPECT_TRUE(d.body()->strips().isEmpty());
  // Clipping a region that is already empty must end on the shared empty body itself, even though
  // the rectangle given here covers ground that the region once held.
  d.clipTo(IgcRect(0, 0, 10, 10));
  EXPECT_EQ(d.body(), IgcRectArea_body::sharedEmpty());

  // addRect of a covered rectangle leaves the body shared.
  IgcRectArea e = b;
  e.addRect(1, 1, 9, 9);
  EXPECT_TRUE(e.sharesBodyWith(b));
  e.addRect(IgcRect(3, 3, 3, 30));  // zero width: no change
  EXPECT_TRUE(e.sharesBodyWith(b));

  IgcRectArea f(IgcRect(1, 1, 3, 3));
  f.scale(0.5, 0.5);
  EXPECT_EQ(bandsOf(f), (std::vector<Band>{{0, 2, {{0, 2}}}}));

  // Operands that share a body.
  IgcRectArea g = b;
  // Both operands are the same body here. The sweep must not use up strips that it still has to
  // read as the other operand.
  g -= b;
  EXPECT_TRUE(g.isEmpty());
  IgcRectArea h = b;
  h |= b;
  EXPECT_TRUE(h.sharesBodyWith(b));
  EXPECT_TRUE((b & b).sharesBodyWith(b));

  IgcRectArea setr;
  setr.setRect(4, 4, 0, 0);
  // The corners are given in reverse and have to be put in order; the next call has no width and
  // yields the shared empty body.
  EXPECT_EQ(setr.bounds(), IgcRect(0, 0, 4, 4));
  setr.setRect(0, 0, 0, 4);
  EXPECT_EQ(setr.body(), IgcRectArea_body::sharedEmpty());
}

TEST(IgcRectArea, AreaIs64Bit) {
  const IgcRectArea big(IgcRect(0, 0, 50000, 50000));
  // 50000 * 50000 is 2500000000, which is more than a 32-bit int holds.
  EXPECT_EQ(big.area(), int64_t(50000) * 50000);
  IgcRectArea two = big | IgcRectArea(IgcRect(-50000, -50000, 0, 0));
  EXPECT_EQ(two.area(), int64_t(2) * 50000 * 50000);
  const IgcRectArea huge(IgcRect::unbounded());
  EXPECT_EQ(huge.area(), int64_t(2 * 536870911) * (2 * 536870911));
  EXPECT_TRUE(huge.isRectangle());

  // Saturated scaling reaches about 2^32 by 2^32: the area stops at the
  // 64-bit maximum without overflowing, and the rectangle test stays exact.
  IgcRectArea widest(IgcRect(-1, -1, 1, 1));
  widest.scale(INT_MAX, INT_MAX);
  EXPECT_EQ(widest.bounds(), IgcRect(-INT_MAX, -INT_MAX, INT_MAX, INT_MAX));
  // Each side is 2 * INT_MAX long, so the true area is about 1.8 * 10^19, twice the 64-bit
  // maximum.
  EXPECT_EQ(widest.area(), INT64_MAX);
  EXPECT_TRUE(widest.isRectangle());
  IgcRectArea twoHalves = areaOf({IgcRect(-1, -1, 1, 0), IgcRect(-1, 0, 0, 1)});
  twoHalves.scale(INT_MAX, INT_MAX);
  EXPECT_EQ(twoHalves.area(), INT64_MAX);
  // Three of the four quadrants are filled, which also exceeds the 64-bit maximum. The area and
  // that of the bounding box would both stop at the same number, so comparing them cannot tell
  // this shape from a rectangle.
  EXPECT_FALSE(twoHalves.isRectangle());
}

TEST(IgcRectArea, BoundsFollowASaturatingShift) {
  // A shift that saturates can take every pixel away.
  IgcRectArea pushed(IgcRect(0, 0, 10, 10));
  // Asking for the bounds before the shift means that a value kept from this call would have to
  // follow the shift.
  pushed.bounds();
  pushed.translate(INT_MAX, 0);
  // Both x edges end at INT_MAX, since 10 + INT_MAX saturates, so no width is left and the bounds
  // fall back to the default rectangle.
  EXPECT_TRUE(pushed.isEmpty());
  EXPECT_EQ(pushed.bounds(), IgcRect());
  IgcRectArea shifted(IgcRect(0, 0, 10, 10));
  shifted.translate(-5, 7);
  EXPECT_EQ(shifted.bounds(), IgcRect(-5, 7, 5, 17));
}

TEST(IgcRectArea, IterationOrder) {
  IgcRectArea a;
  a.addRect(20, 0, 30, 5);
  a.addRect(0, 0, 10, 5);
  a.addRect(0, 10, 5, 12);
  // Rectangles come out by rows from the top and from left to right within a band, whatever order
  // they were added in.
  EXPECT_EQ(rectsOf(a), (Rects{IgcRect(0, 0, 10, 5), IgcRect(20, 0, 30, 5), IgcRect(0, 10, 5, 12)}));
  EXPECT_TRUE(IgcRectArea().begin() == IgcRectArea().end());
  auto it = a.begin();
  for (int i = 0; i < 3; ++i) ++it;
  EXPECT_TRUE(it == a.end());
  // Advancing an iterator that has reached the end leaves it there.
  ++it;
  EXPECT_TRUE(it == a.end());
}

TEST(IgcRectArea, StreamForm) {
  IgcRectArea a;
  a.addRect(0, 0, 10, 10);
  a.addRect(5, 5, 15, 15);
  a.addRect(-100, 40, -90, 41);
  std::stringstream ss;
  // Two regions go through one stream, so reading the first has to stop exactly where the second
  // begins. The second is empty, and none starts non-empty to show that it gets replaced.
  ss << a << IgcRectArea();
  IgcRectArea back, none(IgcRect(1, 1, 2, 2));
  ss >> back >> none;
  EXPECT_FALSE(ss.fail());
  EXPECT_TRUE(back == a);
  EXPECT_TRUE(none.isEmpty());

  struct Bad {
    const char* text;
  } bad[] = {{"<IgcRectArea>\n-2 rects\n"}, {"<IgcRectArea>\nmany rects\n"}, {""}};
  for (const Bad& k : bad) {
    std::istringstream is(k.text);
    IgcRectArea t(IgcRect(0, 0, 3, 3));
    is >> t;
    // An unreadable header or count must set badbit, and the area of 9 shows that the target was
    // not touched. For the cut-off list below, only a failed stream is required.
    EXPECT_TRUE(is.bad()) << k.text;
    EXPECT_EQ(t.area(), 9) << k.text;
  }
  // A cut-off list leaves the target alone.
  std::istringstream cut("<IgcRectArea>\n2 rects\n[(0,0)(1,1)]\n");
  IgcRectArea t(IgcRect(0, 0, 3, 3));
  cut >> t;
  EXPECT_TRUE(cut.fail());
  EXPECT_EQ(t.area(), 9);
}

TEST(IgcRectArea, NormalizeJoinsAndSplitsOverlappingBands) {
  struct Case {
    std::vector<Band> in, out;
  } cases[] = {
      // Partial overlap: split into three.
      {{{0, 10, {{0, 5}}}, {5, 15, {{3, 8}}}}, {{0, 5, {{0, 5}}}, {5, 10, {{0, 8}}}, {10, 15, {{3, 8}}}}},
      // Equal runs overlapping: one band.
      {{{0, 10, {{0, 5}}}, {5, 15, {{0, 5}}}}, {{0, 15, {{0, 5}}}}},
      // Same y-range: runs united.
      {{{0, 4, {{0, 2}}}, {0, 4, {{1, 6}}}}, {{0, 4, {{0, 6}}}}},
      // Second ends where the first ends.
      {{{0, 10, {{0, 2}}}, {4, 10, {{5, 6}}}}, {{0, 4, {{0, 2}}}, {4, 10, {{0, 2}, {5, 6}}}}},
      // A chain of overlaps, as rounding outward makes them.
      {{{0, 3, {{0, 1}}}, {2, 5, {{2, 3}}}, {4, 7, {{4, 5}}}},
       {{0, 2, {{0, 1}}}, {2, 3, {{0, 1}, {2, 3}}}, {3, 4, {{2, 3}}}, {4, 5, {{2, 3}, {4, 5}}}, {5, 7, {{4, 5}}}}},
  };
  for (const Case& k : cases) {
    // Strips are appended straight to the body, which bypasses the merging of addRect() and makes
    // overlapping bands possible. Only normalize() restores the form that bandsOf() and the
    // comparison expect.
    IgcRectArea_body* body = new IgcRectArea_body;
    for (const Band& b : k.in) {
      IgcExtentList runs;
      for (auto [x0, x1] : b.runs) runs.append(x0, x1);
      body->strips().append(new IgcStrip(runs, IgcExtent(b.y0, b.y1)));
    }
    IgcRectArea a(body);
    a.makeUnique()->normalize();
    EXPECT_EQ(bandsOf(a), k.out);
    expectCanonical(a, "normalize");
  }
}

// Live objects of the pool that serves run nodes.
int64_t liveNodes() {
  IgcAllocPool_Static& pool = IgcAllocPool_Static::sharedFor(sizeof(IgcExtent_node));
  int64_t n = 0;
  // The pool may not have been set up yet, in which case there are no stripes to ask and the count
  // is 0. Otherwise the live objects are added up over the stripes.
  for (int i = 0; pool.initialised() && i < pool.stripeCount(); ++i) n += pool.stripe(i)->counts().objects.load();
  return n;
}

TEST(IgcRectArea, FailedInPlaceOperationsLeaveTheOperandWhole) {
  struct Op {
    const char* what;
    void (*run)(IgcRectArea&, const IgcRectArea&);
  } ops[] = {
      {"|=", [](IgcRectArea& x, const IgcRectArea& y) { x |= y; }},
      {"-=", [](IgcRectArea& x, const IgcRectArea& y) { x -= y; }},
      {"&=", [](IgcRectArea& x, const IgcRectArea& y) { x &= y; }},
  };
  std::mt19937 rng(77);
  // Small rectangles: many bands of several runs, so that the sweep's arrays
  // grow many times on the way.
  const auto smallRects = [&] {
    std::uniform_int_distribution<int> at(0, 300), size(1, 40);
    Rects v;
    for (int i = 0; i < 60; ++i) {
      const int x = at(rng), y = at(rng);
      v.emplace_back(x, y, x + size(rng), y + size(rng));
    }
    return v;
  };
  for (int round = 0; round < 3; ++round) {
    const Rects ra = smallRects(), rb = smallRects();
    const IgcRectArea b = areaOf(rb);
    for (const Op& op : ops) {
      IgcRectArea want = areaOf(ra);
      op.run(want, b);
      int failures = 0;
      // Each pass makes a later allocation fail, starting with the first. The loop ends at the
      // first n that the operation does not reach, so every allocation it makes on a fresh thread
      // has failed once by then.
      for (long n = 1;; ++n) {
        // Taken before the thread builds x. x is destroyed before join() returns, so the count
        // must be back at this number whether or not the operation threw.
        const int64_t liveBefore = liveNodes();
        bool threw = false;
        // On a thread of its own: a thread keeps a sweep's arrays for the
        // next, so only a thread's first sweep grows them.
        std::thread([&] {
          IgcRectArea x = areaOf(ra);  // privately owned: the sweep uses it up
          const auto before = bandsOf(x);
          // Armed only after the snapshot, because bandsOf() allocates and would use up the count.
          gFailIn = n;
          try {
            op.run(x, b);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
          // If the operation needs fewer than n allocations the trap is still armed here, and the
          // vectors built for the comparison below would spring it.
          gFailIn = 0;
          if (!threw) {
            EXPECT_EQ(bandsOf(x), bandsOf(want)) << op.what;
            return;
          }
          // A failed operation must leave x as it was, even though the sweep moves bands out of a
          // privately owned body. The retry then shows that x is intact inside and not just equal
          // to look at.
          EXPECT_EQ(bandsOf(x), before) << op.what << " failing at allocation " << n;
          op.run(x, b);  // and the operand still works
          EXPECT_EQ(bandsOf(x), bandsOf(want)) << op.what << " after failing at allocation " << n;
        }).join();
        EXPECT_EQ(liveNodes(), liveBefore) << op.what << " failing at allocation " << n << ": run nodes lost";
        if (!threw) break;
        ++failures;
      }
      // If the sweep hardly allocated, the loop would end at once and prove nothing, so a minimum
      // number of failures is required.
      EXPECT_GT(failures, 5) << op.what << " round " << round;
    }
  }
}

TEST(IgcRectArea, ASweepAfterOneOfItsSizeTakesNoGlobalMemory) {
  std::mt19937 rng(78);
  const Rects ra = randomRects(rng, 200, 0, 1000), rb = randomRects(rng, 200, 0, 1000);
  const IgcRectArea b = areaOf(rb);
  // A new thread starts without kept arrays, so what earlier tests ran on the main thread has no
  // influence on the count.
  std::thread([&] {
    for (int op = 0; op < 3; ++op) {
      for (int round = 0; round < 2; ++round) {
        IgcRectArea x = areaOf(ra);
        // Reset only after x has been built, since addRect() and the vectors may allocate on their
        // own account.
        gCounted = 0;
        gCounting = true;
        if (op == 0)
          x |= b;
        else if (op == 1)
          x -= b;
        else
          x &= b;
        // x already holds the result of the in-place form. This line runs the form that returns a
        // new region and leaves both of its operands unchanged.
        const IgcRectArea y = op == 0 ? (x | b) : op == 1 ? (x - b) : (x & b);
        gCounting = false;
        // The first sweeps on the thread may grow its arrays; the later
        // ones of the same regions find room in them.
        if (round == 1) {
          EXPECT_EQ(gCounted.load(), 0) << "operation " << op;
        }
      }
    }
  }).join();
}

TEST(IgcRectArea, SharedBodiesReadFromManyThreads) {
  std::mt19937 rng(5);
  const IgcRectArea a = areaOf(randomRects(rng, 60, 0, 500));
  // The same region with every band's runs unmerged: readers merge them lazily.
  IgcRectArea_body* copy = new IgcRectArea_body;
  for (const Band& b : bandsOf(a)) {
    IgcStrip* s = new IgcStrip(IgcExtentList(), IgcExtent(b.y0, b.y1));
    // Runs go in from right to left, each followed by its own left half: 0 to 10 is stored as 0 to
    // 10 and 0 to 5. The covered pixels stay those of a, but the list is unsorted and overlapping.
    for (auto it = b.runs.rbegin(); it != b.runs.rend(); ++it) {
      s->append(it->first, it->second);
      s->append(it->first, (it->first + it->second) / 2);
    }
    s->unite(IgcExtentList());  // marks the runs unmerged
    copy->strips().append(s);
  }
  const IgcRectArea shared(copy);
  // The expected values come from a, not from shared. Asking shared here could merge its runs
  // before the threads start, and the concurrent first read would go untested.
  const IgcRect wantBounds = a.bounds();
  const int64_t wantArea = a.area();
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The copy shares its body with the other threads' copies, so the reads below meet on the
        // same strips.
        IgcRectArea mine = shared;
        if (mine.bounds() != wantBounds || mine.area() != wantArea || mine.isRectangle()) ++bad;
        // Containment both ways means the two regions cover the same pixels.
        if (!mine.contains(a) || !a.contains(mine)) ++bad;
        // This write has to move mine to a body of its own. If it changed the shared one, the
        // bounds or area checks in other threads would fail.
        mine |= IgcRectArea(IgcRect(i, i, i + 700, i + 3));
        if (!mine.contains(shared)) ++bad;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Every copy is gone once the threads have joined, so one reference is left. A lost count update
  // among the threads would leave a different number.
  EXPECT_EQ(shared.body()->refCount(), 1);
}

}  // namespace
