#include "Igc/IgcScanConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Igc/IgcException.h"

namespace {

using Contour = std::vector<IgcFXY>;
using Poly = std::vector<Contour>;

IgcPath makePath(const Poly& poly, int fillType = 0) {
  IgcPath p;
  for (const Contour& c : poly) {
    p.moveTo(c[0]);
    for (std::size_t i = 1; i < c.size(); ++i) p.lineTo(c[i]);
    p.closeContour();
  }
  p.setFillType(fillType);
  return p;
}

Contour rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// One produced row: its index and the coverage of every pixel it names.
struct Row {
  double y0 = 0, y1 = 0;
  std::vector<std::pair<double, double>> spans;  // x0, x1
  std::map<int, double> cov;
};

// Reads a row and checks the shape every row must have.
Row readRow(const IgcSpanRow& r, bool antiAlias) {
  Row out;
  out.y0 = r.y0();
  out.y1 = r.y1();
  double lastEnd = -1e300;
  for (auto* n = r.spans().next(); n != &r.spans(); n = n->next()) {
    const IgcSpan& s = *n->object();
    EXPECT_EQ(s.x0(), std::floor(s.x0()));
    EXPECT_EQ(s.x1(), std::floor(s.x1()));
    EXPECT_LT(s.x0(), s.x1());
    EXPECT_LE(lastEnd, s.x0()) << "spans overlap or are out of order";
    lastEnd = s.x1();
    if (!antiAlias) {
      EXPECT_FALSE(s.hasCoverage());
    }
    out.spans.emplace_back(s.x0(), s.x1());
    for (int x = int(s.x0()); x < int(s.x1()); ++x) {
      const double c = s.coverageAt(x);
      EXPECT_GE(c, 0.0);
      EXPECT_LE(c, 1.0);
      out.cov[x] = c;
    }
  }
  return out;
}

std::map<int, Row> convertAll(const IgcPath& path, bool antiAlias, int skip = INT_MIN) {
  IgcScanConverter sc(path);
  sc.setAntiAlias(antiAlias);
  if (skip != INT_MIN) sc.skipTo(skip);
  std::map<int, Row> rows;
  IgcSpanRow r;
  int expectY = skip != INT_MIN ? std::max(skip, sc.bounds().y0) : sc.bounds().y0;
  while (sc.nextRow(r)) {
    Row row = readRow(r, antiAlias);
    EXPECT_EQ(row.y0, double(expectY));
    if (!antiAlias) {
      EXPECT_EQ(row.y1, double(expectY) + 1);
    }
    rows[expectY++] = row;
  }
  EXPECT_TRUE(r.spans().isEmpty());
  EXPECT_FALSE(sc.nextRow(r));
  return rows;
}

double covAt(const std::map<int, Row>& rows, int x, int y) {
  auto it = rows.find(y);
  if (it == rows.end()) return 0;
  auto c = it->second.cov.find(x);
  return c == it->second.cov.end() ? 0 : c->second;
}

bool ruleHolds(int rule, int winding) { return rule == 0 ? winding != 0 : (winding & 1) != 0; }

struct OEdge {
  IgcFXY lo, hi;
  int dir;
};

std::vector<OEdge> edgesOf(const Poly& poly) {
  std::vector<OEdge> v;
  for (const Contour& c : poly)
    for (std::size_t i = 0; i < c.size(); ++i) {
      IgcFXY a = c[i], b = c[(i + 1) % c.size()];
      if (a.y == b.y) continue;
      if (a.y < b.y)
        v.push_back({a, b, 1});
      else
        v.push_back({b, a, -1});
    }
  return v;
}

// Point sampling oracle: the pixel centre's winding number, sample lines
// counted on (lo.y, hi.y].
bool centreInside(const std::vector<OEdge>& edges, int rule, int px, int py) {
  const double cx = px + 0.5, cy = py + 0.5;
  int w = 0;
  for (const OEdge& e : edges) {
    if (!(e.lo.y < cy && cy <= e.hi.y)) continue;
    const double x = e.lo.x + (cy - e.lo.y) * (e.hi.x - e.lo.x) / (e.hi.y - e.lo.y);
    if (x < cx) w += e.dir;
  }
  return ruleHolds(rule, w);
}

// Exact oracle for a simple polygon: the polygon clipped to the pixel square, by area.
double clippedArea(const Contour& poly, double x0, double y0, double x1, double y1) {
  std::vector<IgcFXY> cur = poly;
  auto clip = [&](auto inside, auto cut) {
    std::vector<IgcFXY> out;
    for (std::size_t i = 0; i < cur.size(); ++i) {
      const IgcFXY a = cur[i], b = cur[(i + 1) % cur.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cut(a, b));
    }
    cur = out;
  };
  auto atX = [](double x) {
    return [x](const IgcFXY& a, const IgcFXY& b) { return IgcFXY(x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)); };
  };
  auto atY = [](double y) {
    return [y](const IgcFXY& a, const IgcFXY& b) { return IgcFXY(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y); };
  };
  clip([&](const IgcFXY& p) { return p.x >= x0; }, atX(x0));
  clip([&](const IgcFXY& p) { return p.x <= x1; }, atX(x1));
  clip([&](const IgcFXY& p) { return p.y >= y0; }, atY(y0));
  clip([&](const IgcFXY& p) { return p.y <= y1; }, atY(y1));
  double a = 0;
  for (std::size_t i = 0; i < cur.size(); ++i) {
    const IgcFXY p = cur[i], q = cur[(i + 1) % cur.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return std::fabs(a) * 0.5;
}

// Exact oracle for any polygon: per row, horizontal slabs cut at every
// vertex and crossing; inside a slab the winding number between two
// neighbouring edges is constant, and the covered width over a column is
// linear between the heights where an edge meets the column's sides.
std::map<int, double> windingRow(const std::vector<OEdge>& edges, int rule, int y) {
  std::vector<double> ys = {double(y), double(y) + 1};
  for (const OEdge& e : edges) {
    if (e.lo.y > y && e.lo.y < y + 1) ys.push_back(e.lo.y);
    if (e.hi.y > y && e.hi.y < y + 1) ys.push_back(e.hi.y);
  }
  auto xAt = [](const OEdge& e, double t) { return e.lo.x + (e.hi.x - e.lo.x) * (t - e.lo.y) / (e.hi.y - e.lo.y); };
  for (std::size_t i = 0; i < edges.size(); ++i)
    for (std::size_t j = i + 1; j < edges.size(); ++j) {
      const OEdge &a = edges[i], &b = edges[j];
      const double lo = std::max({a.lo.y, b.lo.y, double(y)}), hi = std::min({a.hi.y, b.hi.y, double(y) + 1});
      if (!(lo < hi)) continue;
      const double d0 = xAt(a, lo) - xAt(b, lo), d1 = xAt(a, hi) - xAt(b, hi);
      if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0)) ys.push_back(lo + (hi - lo) * d0 / (d0 - d1));
    }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::map<int, double> cov;
  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    const double s0 = ys[k], s1 = ys[k + 1];
    struct P {
      double x0, x1;
      int dir;
    };
    std::vector<P> ps;
    for (const OEdge& e : edges)
      if (e.lo.y <= s0 && e.hi.y >= s1) ps.push_back({xAt(e, s0), xAt(e, s1), e.dir});
    std::sort(ps.begin(), ps.end(), [](const P& a, const P& b) { return a.x0 + a.x1 < b.x0 + b.x1; });
    int w = 0;
    for (std::size_t i = 0; i + 1 < ps.size(); ++i) {
      w += ps[i].dir;
      if (!ruleHolds(rule, w)) continue;
      const P &l = ps[i], &r = ps[i + 1];
      const int c0 = int(std::floor(std::min(l.x0, l.x1))), c1 = int(std::ceil(std::max(r.x0, r.x1)));
      for (int c = c0; c < c1; ++c) {
        auto width = [&](double t) {
          const double u = (t - s0) / (s1 - s0);
          const double lx = l.x0 + (l.x1 - l.x0) * u, rx = r.x0 + (r.x1 - r.x0) * u;
          return std::max(0.0, std::min(rx, c + 1.0) - std::max(lx, double(c)));
        };
        std::vector<double> ts = {s0, s1};
        for (double side : {double(c), c + 1.0})
          for (const P* e : {&l, &r})
            if (e->x0 != e->x1) {
              const double t = s0 + (s1 - s0) * (side - e->x0) / (e->x1 - e->x0);
              if (t > s0 && t < s1) ts.push_back(t);
            }
        std::sort(ts.begin(), ts.end());
        double a = 0;
        for (std::size_t q = 0; q + 1 < ts.size(); ++q)
          a += (width(ts[q]) + width(ts[q + 1])) * 0.5 * (ts[q + 1] - ts[q]);
        if (a != 0) cov[c] += a;
      }
    }
  }
  for (auto& [x, v] : cov) v = std::min(1.0, v);
  return cov;
}

// Random polygons: star-shaped about their centre (simple: every angular
// gap below half a turn) or arbitrary (self-intersecting).
Contour starPolygon(std::mt19937& rng, double cx, double cy, double rmax, int n) {
  std::uniform_real_distribution<double> jitter(0, 0.9), rad(0.2 * rmax, rmax);
  Contour c;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * (i + jitter(rng)) / n, r = rad(rng);
    c.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  return c;
}

Contour randomPolygon(std::mt19937& rng, double lo, double hi, int n) {
  std::uniform_real_distribution<double> u(lo, hi);
  Contour c;
  for (int i = 0; i < n; ++i) c.emplace_back(u(rng), u(rng));
  return c;
}

Contour gridPolygon(std::mt19937& rng, int n, int steps = 40) {
  std::uniform_int_distribution<int> u(0, steps);
  Contour c;
  for (int i = 0; i < n; ++i) c.emplace_back(u(rng) * 0.25, u(rng) * 0.25);
  return c;
}

const unsigned kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233};

TEST(IgcScanConverter, PointSampledEdgeCases) {
  struct Case {
    const char* what;
    Poly poly;
    int fill;
    int rows;
    std::vector<std::pair<double, double>> spans;  // the same in every row
  } cases[] = {
      {"square", {rect(0, 0, 4, 4)}, 0, 4, {{0, 4}}},
      {"centres outside", {rect(0.6, 0, 3.4, 4)}, 0, 4, {{1, 3}}},
      {"centre on the right edge", {rect(0, 0, 3.5, 4)}, 0, 4, {{0, 4}}},
      {"overlap, non-zero", {rect(0, 0, 4, 4), rect(2, 0, 6, 4)}, 0, 4, {{0, 6}}},
      {"overlap, even-odd", {rect(0, 0, 4, 4), rect(2, 0, 6, 4)}, 1, 4, {{0, 2}, {4, 6}}},
      {"other fill type", {rect(0, 0, 4, 4)}, 2, 4, {}},
      {"touching squares join", {rect(0, 0, 2, 4), rect(2, 0, 4, 4)}, 1, 4, {{0, 4}}},
  };
  for (const Case& k : cases) {
    auto rows = convertAll(makePath(k.poly, k.fill), false);
    ASSERT_EQ(int(rows.size()), k.rows) << k.what;
    for (auto& [y, row] : rows) {
      EXPECT_EQ(row.y0, y) << k.what;
      EXPECT_EQ(row.y1, y + 1) << k.what;
      EXPECT_EQ(row.spans, k.spans) << k.what << " row " << y;
    }
  }
}

TEST(IgcScanConverter, PointSampledMatchesPointInPolygon) {
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    const Poly polys[] = {
        {starPolygon(rng, 10, 10, 9, 12)},
        {randomPolygon(rng, 0, 20, 9)},
        {randomPolygon(rng, 0, 20, 15), starPolygon(rng, 8, 12, 7, 7)},
    };
    for (const Poly& poly : polys)
      for (int rule : {0, 1}) {
        auto rows = convertAll(makePath(poly, rule), false);
        const auto edges = edgesOf(poly);
        for (int y = -1; y <= 21; ++y)
          for (int x = -1; x <= 21; ++x)
            ASSERT_EQ(covAt(rows, x, y) == 1.0, centreInside(edges, rule, x, y))
                << "seed " << seed << " rule " << rule << " pixel " << x << "," << y;
      }
  }
}

TEST(IgcScanConverter, AntiAliasedEdgeCases) {
  struct Pixel {
    int x, y;
    double c;
  };
  struct Case {
    const char* what;
    Poly poly;
    int fill;
    std::vector<Pixel> pixels;
  } cases[] = {
      {"square", {rect(0, 0, 4, 4)}, 0, {{0, 0, 1}, {3, 0, 1}, {1, 3, 1}, {4, 0, 0}, {-1, 2, 0}}},
      {"partial square",
       {rect(0.5, 0.25, 2.5, 1.75)},
       0,
       {{0, 0, 0.375}, {1, 0, 0.75}, {2, 0, 0.375}, {0, 1, 0.375}, {1, 1, 0.75}, {2, 1, 0.375}}},
      {"triangle", {{{0, 0}, {2, 0}, {0, 2}}}, 0, {{0, 0, 1}, {1, 0, 0.5}, {0, 1, 0.5}, {1, 1, 0}}},
      {"overlap, non-zero", {rect(0, 0, 4, 4), rect(2, 0, 6, 4)}, 0, {{1, 1, 1}, {2, 1, 1}, {3, 2, 1}, {5, 3, 1}}},
      {"overlap, even-odd", {rect(0, 0, 4, 4), rect(2, 0, 6, 4)}, 1, {{1, 1, 1}, {2, 1, 0}, {3, 2, 0}, {5, 3, 1}}},
      {"other fill type", {rect(0, 0, 4, 4)}, 7, {{1, 1, 0}}},
  };
  for (const Case& k : cases) {
    auto rows = convertAll(makePath(k.poly, k.fill), true);
    for (const Pixel& p : k.pixels)
      EXPECT_NEAR(covAt(rows, p.x, p.y), p.c, 1e-12) << k.what << " " << p.x << "," << p.y;
  }
  // The interior of a single-slice row needs no per-pixel values.
  IgcScanConverter sc(makePath({rect(0, 0, 100, 4)}));
  IgcSpanRow r;
  ASSERT_TRUE(sc.nextRow(r));
  ASSERT_EQ(r.spans().count(), 1);
  EXPECT_FALSE(r.spans().first()->hasCoverage());
  EXPECT_EQ(r.spans().first()->x1(), 100);
  EXPECT_EQ(r.y0(), 0);
  EXPECT_EQ(r.y1(), 1);
}

TEST(IgcScanConverter, AntiAliasedMatchesClippedArea) {
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    const Contour polys[] = {starPolygon(rng, 8, 8, 7.5, 5), starPolygon(rng, 10, 9, 9, 40),
                             starPolygon(rng, 3.3, 4.1, 3, 3)};
    for (const Contour& poly : polys)
      for (int rule : {0, 1}) {
        auto rows = convertAll(makePath({poly}, rule), true);
        for (int y = -1; y <= 20; ++y)
          for (int x = -1; x <= 20; ++x)
            ASSERT_NEAR(covAt(rows, x, y), clippedArea(poly, x, y, x + 1, y + 1), 1e-9)
                << "seed " << seed << " pixel " << x << "," << y;
      }
  }
}

TEST(IgcScanConverter, AntiAliasedMatchesWindingArea) {
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    Contour hole = starPolygon(rng, 9, 9, 4, 6);
    std::reverse(hole.begin(), hole.end());
    const Poly polys[] = {
        {randomPolygon(rng, 0, 16, 7)},
        {randomPolygon(rng, 0, 16, 14)},
        {starPolygon(rng, 9, 9, 8, 9), hole},
        {starPolygon(rng, 6, 6, 5, 8), starPolygon(rng, 10, 9, 6, 8), randomPolygon(rng, 2, 14, 6)},
        {gridPolygon(rng, 9)},
        {gridPolygon(rng, 6), rect(1, 1, 5, 7.5)},
    };
    for (const Poly& poly : polys)
      for (int rule : {0, 1}) {
        auto rows = convertAll(makePath(poly, rule), true);
        const auto edges = edgesOf(poly);
        for (int y = -1; y <= 17; ++y) {
          const auto want = windingRow(edges, rule, y);
          for (int x = -1; x <= 17; ++x) {
            auto it = want.find(x);
            ASSERT_NEAR(covAt(rows, x, y), it == want.end() ? 0.0 : it->second, 1e-9)
                << "seed " << seed << " rule " << rule << " pixel " << x << "," << y;
          }
        }
      }
  }
}

TEST(IgcScanConverter, WindingOracleAgreesWithClipping) {
  std::mt19937 rng(7);
  const Contour poly = starPolygon(rng, 6, 6, 5.5, 11);
  const auto edges = edgesOf({poly});
  for (int y = 0; y < 12; ++y) {
    const auto row = windingRow(edges, 0, y);
    for (int x = 0; x < 12; ++x) {
      auto it = row.find(x);
      EXPECT_NEAR(it == row.end() ? 0.0 : it->second, clippedArea(poly, x, y, x + 1, y + 1), 1e-12);
    }
  }
}

TEST(IgcScanConverter, SkipToMatchesFullConversion) {
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    const Poly poly = {randomPolygon(rng, -5.3, 25.7, 12), starPolygon(rng, 10, 10, 9, 17)};
    for (bool aa : {false, true}) {
      const auto all = convertAll(makePath(poly, int(seed % 2)), aa);
      for (int skip : {-10, -3, 0, 4, 11, 24, 40}) {
        const auto part = convertAll(makePath(poly, int(seed % 2)), aa, skip);
        for (auto& [y, row] : part) {
          ASSERT_TRUE(all.count(y));
          EXPECT_EQ(row.spans, all.at(y).spans) << "seed " << seed << " skip " << skip << " row " << y;
          EXPECT_EQ(row.cov, all.at(y).cov) << "seed " << seed << " skip " << skip << " row " << y;
        }
        EXPECT_EQ(part.size(), std::count_if(all.begin(), all.end(), [&](auto& e) { return e.first >= skip; }));
      }
    }
  }
}

// Rows pulled through a session (one lock for all rows) are the rows of
// plain pulls; a thread pulling beside a session waits for it to end.
TEST(IgcScanConverter, SessionGivesTheSameRows) {
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    const Poly poly = {randomPolygon(rng, -5.3, 25.7, 12), starPolygon(rng, 10, 10, 9, 17)};
    for (bool aa : {false, true})
      for (int skip : {INT_MIN, 4}) {
        const auto want = convertAll(makePath(poly, int(seed % 2)), aa, skip);
        IgcScanConverter sc(makePath(poly, int(seed % 2)));
        sc.setAntiAlias(aa);
        std::map<int, Row> got;
        {
          IgcScanConverter::Session session(sc);
          if (skip != INT_MIN) session.skipTo(skip);
          IgcSpanRow r;
          while (session.nextRow(r)) got.emplace(int(r.y0()), readRow(r, aa));
        }
        ASSERT_EQ(got.size(), want.size());
        for (auto& [y, row] : want) {
          EXPECT_EQ(got[y].spans, row.spans) << "seed " << seed << " row " << y;
          EXPECT_EQ(got[y].cov, row.cov) << "seed " << seed << " row " << y;
        }
        IgcSpanRow r;
        EXPECT_FALSE(sc.nextRow(r));  // the lock is free again
      }
  }
  IgcScanConverter sc(makePath({rect(0, 0, 4, 40)}));
  sc.setAntiAlias(false);
  std::atomic<int> other{-1};
  std::thread t;
  {
    IgcScanConverter::Session session(sc);
    IgcSpanRow r;
    ASSERT_TRUE(session.nextRow(r));
    t = std::thread([&] {
      IgcSpanRow r2;
      other = sc.nextRow(r2) ? int(r2.y0()) : -2;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(other.load(), -1);  // still waiting
    ASSERT_TRUE(session.nextRow(r));
    EXPECT_EQ(r.y0(), 1);
  }
  t.join();
  EXPECT_EQ(other.load(), 2);
}

TEST(IgcScanConverter, SkipToDoesNotStepRowByRow) {
  // A triangle 2^29 rows tall: skipping to its bottom costs the same as skipping one row.
  const double h = 536870000;
  const Poly poly = {{{0, 0}, {1000, h}, {-1000, h}}};
  for (bool aa : {false, true}) {
    IgcScanConverter sc(makePath(poly));
    sc.setAntiAlias(aa);
    const auto t0 = std::chrono::steady_clock::now();
    sc.skipTo(536869990);
    IgcSpanRow r;
    ASSERT_TRUE(sc.nextRow(r));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 0.5);
    EXPECT_EQ(r.y0(), 536869990);
    ASSERT_GE(r.spans().count(), 1);
    // Near the bottom the triangle spans about [-1000, 1000).
    EXPECT_NEAR(r.spans().first()->x0(), -1000, 1.01);
    EXPECT_NEAR(r.spans().last()->x1(), 1000, 1.01);
  }
}

TEST(IgcScanConverter, CrossingSweepMatchesExhaustiveSearch) {
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    const Poly poly = {randomPolygon(rng, 0, 12, 25), randomPolygon(rng, 0, 12, 8)};
    for (int rule : {0, 1}) {
      const auto swept = convertAll(makePath(poly, rule), true);
      IgcScanConverter::setExhaustiveCrossingSearch(true);
      const auto all = convertAll(makePath(poly, rule), true);
      IgcScanConverter::setExhaustiveCrossingSearch(false);
      ASSERT_EQ(swept.size(), all.size());
      for (auto& [y, row] : all)
        for (int x = -1; x < 14; ++x) ASSERT_NEAR(covAt(swept, x, y), covAt(all, x, y), 1e-12);
    }
  }
}

TEST(IgcScanConverter, CrossingSearchIsNotQuadratic) {
  // A zigzag of n teeth inside one row: no two edges cross.
  const int n = 4000;
  Contour zig;
  for (int i = 0; i < n; ++i) {
    zig.emplace_back(i, 0.1);
    zig.emplace_back(i + 0.5, 0.9);
  }
  zig.emplace_back(n, 0.1);
  zig.emplace_back(n, 0.95);
  zig.emplace_back(0, 0.95);
  const long long before = IgcScanConverter::crossingPairsTried();
  auto rows = convertAll(makePath({zig}), true);
  const long long tried = IgcScanConverter::crossingPairsTried() - before;
  EXPECT_LT(tried, 8LL * n);  // all pairs would be about n * n * 2
  // Each tooth's pixel: the area of the zigzag's upper part over it.
  EXPECT_NEAR(covAt(rows, 10, 0), clippedArea(zig, 10, 0, 11, 1), 1e-9);
}

TEST(IgcScanConverter, PreparationClosesFlattensAndReleasesThePath) {
  EXPECT_STREQ(IgcScanConverter::lockName, "IgcScanConverter  scanConvLock");
  // An open contour is converted closed.
  IgcPath open;
  open.moveTo(IgcFXY(0, 0));
  open.lineTo(IgcFXY(2, 0));
  open.lineTo(IgcFXY(0, 2));
  auto rows = convertAll(open, true);
  EXPECT_NEAR(covAt(rows, 1, 0), 0.5, 1e-12);

  // A circle of four curves, flattened with tolerance 0.1.
  const double r = 20, k = 0.5522847498 * r;
  IgcPath circle;
  circle.moveTo(IgcFXY(r, 0));
  circle.curveTo(IgcFXY(r, k), IgcFXY(k, r), IgcFXY(0, r));
  circle.curveTo(IgcFXY(-k, r), IgcFXY(-r, k), IgcFXY(-r, 0));
  circle.curveTo(IgcFXY(-r, -k), IgcFXY(-k, -r), IgcFXY(0, -r));
  circle.curveTo(IgcFXY(k, -r), IgcFXY(r, -k), IgcFXY(r, 0));
  circle.closeContour();
  IgcScanConverter sc(circle);
  EXPECT_FALSE(sc.path().hasCurves());
  EXPECT_EQ(sc.bounds(), IgcRect(-20, -20, 20, 20));
  EXPECT_EQ(sc.currentRow(), -20);
  double total = 0;
  IgcSpanRow row;
  while (sc.nextRow(row))
    for (auto* n = row.spans().next(); n != &row.spans(); n = n->next())
      for (int x = int(n->object()->x0()); x < int(n->object()->x1()); ++x) total += n->object()->coverageAt(x);
  EXPECT_NEAR(total, M_PI * r * r, 2.0);
  EXPECT_TRUE(sc.path().body() == IgcPath_body::sharedEmpty());

  // The mode is fixed by preparation.
  IgcScanConverter late(makePath({rect(0.5, 0, 2.5, 2)}));
  late.skipTo(1);
  late.setAntiAlias(false);
  EXPECT_TRUE(late.antiAlias());
  IgcSpanRow lateRow;
  ASSERT_TRUE(late.nextRow(lateRow));
  ASSERT_TRUE(lateRow.spans().first()->hasCoverage());
  EXPECT_EQ(lateRow.spans().first()->coverage()[0], 0.5);
}

TEST(IgcScanConverter, EmptyAndDegeneratePaths) {
  EXPECT_TRUE(convertAll(IgcPath(), true).empty());
  EXPECT_TRUE(convertAll(IgcPath(), false).empty());
  // Only horizontal segments: rows without spans.
  auto flat = convertAll(makePath({{{0, 0.5}, {4, 0.5}, {8, 0.5}}}), false);
  for (auto& [y, row] : flat) EXPECT_TRUE(row.spans.empty());
}

TEST(IgcScanConverter, HugeCoordinatesStayInRange) {
  // Clamped to 2^29 by the path; the conversion never leaves the int range.
  IgcPath p;
  p.moveTo(IgcFXY(-1e10, 0));
  p.lineTo(IgcFXY(1e10, 0.5));
  p.lineTo(IgcFXY(1e10, 3));
  p.lineTo(IgcFXY(-1e10, 3));
  p.closeContour();
  IgcScanConverter sc(p);
  sc.setAntiAlias(false);
  EXPECT_EQ(sc.bounds(), IgcRect(-536870912, 0, 536870912, 3));
  IgcSpanRow r;
  int rows = 0;
  while (sc.nextRow(r)) {
    ++rows;
    ASSERT_GE(r.spans().count(), 1);
    EXPECT_GE(r.spans().first()->x0(), -536870912.0);
    EXPECT_LE(r.spans().last()->x1(), 536870912.0);
  }
  EXPECT_EQ(rows, 3);
  IgcScanConverter far(p);
  far.setAntiAlias(false);
  far.skipTo(INT_MAX);
  EXPECT_EQ(far.currentRow(), 3);
  EXPECT_FALSE(far.nextRow(r));
}

TEST(IgcScanConverter, VerticesBeyondTheLimitKeepTheShape) {
  // A triangle covering every pixel of the converter's square, its vertices
  // far outside it (clamped to the square they made a triangle that covered
  // half of it). The outline is cut to the square exactly.
  std::vector<Contour> tris;
  for (double far : {1e9, 5.7e9}) tris.push_back({{-far, -far}, {3 * far, -far}, {-far, 3 * far}});
  // Beyond the square on the left, top and bottom only.
  tris.push_back({{-1.5e10, -5e9}, {536870912, -5e9}, {536870912, 1.5e10}});
  for (const Contour& tri : tris) {
    const double far = tri[0].x;
    for (bool aa : {false, true})
      for (int rule : {0, 1})
        for (int at : {-536870912, -5, 0, 536870900}) {
          IgcScanConverter sc(makePath({tri}, rule));
          sc.setAntiAlias(aa);
          sc.setColumnClip(at, at + 12);
          sc.skipTo(at);
          EXPECT_EQ(sc.bounds(), IgcRect(-536870912, -536870912, 536870912, 536870912));
          IgcSpanRow r;
          for (int y = at; y < at + 3; ++y) {
            ASSERT_TRUE(sc.nextRow(r));
            ASSERT_EQ(r.spans().count(), 1) << far << " " << aa << " " << at;
            const IgcSpan* s = r.spans().first();
            EXPECT_EQ(s->x0(), at);
            EXPECT_EQ(s->x1(), at + 12);
            for (int x = at; x < at + 12; ++x) EXPECT_EQ(s->coverageAt(x), 1.0) << far << " " << x << "," << y;
          }
        }
  }
  // An edge between two far corners keeps its line y = x / 2 through the
  // square.
  {
    IgcScanConverter half(makePath({{{-1.6e10, -0.8e10}, {1.6e10, 0.8e10}, {1.6e10, -1.6e10}}}));
    half.setColumnClip(0, 12);
    half.skipTo(3);
    IgcSpanRow r;
    ASSERT_TRUE(half.nextRow(r));
    ASSERT_EQ(r.y0(), 3);
    const Row row = readRow(r, true);
    const auto cov = [&](int x) { return row.cov.count(x) ? row.cov.at(x) : 0.0; };
    EXPECT_NEAR(cov(5), 0.0, 1e-5);
    EXPECT_NEAR(cov(6), 0.25, 1e-5);  // the line crosses the pixel's bottom at 6, its middle at 7
    EXPECT_NEAR(cov(7), 0.75, 1e-5);
    for (int x = 8; x < 12; ++x) EXPECT_EQ(cov(x), 1.0) << x;
  }
  // A thin sliver through the square from far outside keeps its slope: the
  // covered column of each row is the one the exact edge crosses.
  IgcScanConverter sc(makePath({{{-1e10, -1e10}, {1e10 + 0.5, 1e10}, {1e10, 1e10}}}));
  sc.skipTo(100);
  IgcSpanRow r;
  for (int y = 100; y < 104; ++y) {
    ASSERT_TRUE(sc.nextRow(r));
    ASSERT_EQ(r.spans().count(), 1) << y;
    EXPECT_EQ(r.spans().first()->x0(), y);
    // The strip of width 0.25 along the diagonal: 0.21875 of it over column y.
    EXPECT_NEAR(r.spans().first()->coverageAt(y), 0.21875, 1e-6) << y;
  }
}

TEST(IgcScanConverter, VerticesTooFarToCutExactlyAreRefused) {
  // Past 2^34 the cut to the square would move the outline inside it by
  // more than 6e-6 of a pixel (at 1e300, by far more than the square).
  for (double far : {2e10, 1e12, 1e300}) {
    const Poly polys[] = {{{{-far, -far}, {3 * far, -far}, {-far, 3 * far}}}, {{{0, 0}, {4, 0}, {4, far}}}};
    for (const Poly& poly : polys) {
      bool refused = false;
      try {
        IgcScanConverter sc(makePath(poly));
      } catch (IgcException* e) {
        IgcExceptionPtr held(e);
        refused = dynamic_cast<IgcEx_Unsupported*>(e) != nullptr &&
                  std::string(e->rawDescription()) == "IgcScanConverter: path coordinate beyond 2^34 cannot be converted exactly";
      }
      EXPECT_TRUE(refused) << far;
    }
  }
  // Up to 2^34 the path converts.
  IgcScanConverter sc(makePath({{{0, 0}, {4, 0}, {4, 17179869184.0}}}));
  EXPECT_EQ(sc.bounds().y1, 536870912);
}

TEST(IgcScanConverter, SpanOperations) {
  IgcSpan s(10, 14);
  EXPECT_EQ(s.alpha8(), nullptr);
  s.fill(0.5);
  ASSERT_TRUE(s.hasCoverage());
  s.coverage()[0] = -0.25;
  s.coverage()[1] = 1.5;
  s.coverage()[3] = 0.999;
  const uint8_t* a8 = s.alpha8();
  EXPECT_EQ(a8[0], 0);
  EXPECT_EQ(a8[1], 255);
  EXPECT_EQ(a8[2], 127);
  EXPECT_EQ(a8[3], 254);
  EXPECT_EQ(s.alpha8(), a8);
  const uint16_t* a16 = s.alpha16();
  EXPECT_EQ(a16[2], 32767);
  EXPECT_EQ(a16[1], 65535);
  IgcSpan* first = s.split(11);
  EXPECT_EQ(first->x0(), 10);
  EXPECT_EQ(first->x1(), 11);
  EXPECT_EQ(first->coverage()[0], -0.25);
  EXPECT_EQ(s.x0(), 11);
  EXPECT_EQ(s.width(), 3);
  EXPECT_EQ(s.coverage()[0], 1.5);
  delete first;
}

TEST(IgcScanConverter, SpanCopyAssignment) {
  IgcSpan a(3, 7);
  a.fill(0.25);
  a.coverage()[2] = 0.75;
  IgcSpan b(0, 1);
  b.fill(1.0);
  const uint8_t* stale = b.alpha8();
  ASSERT_NE(stale, nullptr);
  b = a;
  EXPECT_EQ(b.x0(), 3);
  EXPECT_EQ(b.x1(), 7);
  ASSERT_TRUE(b.hasCoverage());
  EXPECT_NE(b.coverage(), a.coverage());  // a copy, not a shared array
  for (int x = 3; x < 7; ++x) EXPECT_EQ(b.coverageAt(x), a.coverageAt(x)) << x;
  EXPECT_EQ(b.alpha8()[2], 191);  // built again from the new coverage
  a.coverage()[0] = 0.5;
  EXPECT_EQ(b.coverage()[0], 0.25);
  // From a span without coverage: fully covered, no views.
  IgcSpan full(10, 12);
  b = full;
  EXPECT_FALSE(b.hasCoverage());
  EXPECT_EQ(b.alpha16(), nullptr);
  EXPECT_EQ(b.width(), 2);
  b = b;
  EXPECT_EQ(b.width(), 2);
  // The links stay the span's own: a listed span keeps its place.
  IgcSpanRow row;
  IgcSpan* listed = row.appendSpan(0, 2);
  row.appendSpan(5, 6);
  *listed = a;
  EXPECT_EQ(row.spans().count(), 2);
  EXPECT_EQ(row.spans().next()->object(), listed);
  EXPECT_EQ(listed->x0(), 3);
}

TEST(IgcScanConverter, NextNonEmptyRowPassesOverEmptyRows) {
  // Two squares with empty rows between them.
  const IgcPath path = makePath({rect(0, 0, 4, 2), rect(1, 6, 3, 8)});
  for (bool aa : {false, true}) {
    const auto all = convertAll(path, aa);
    std::vector<int> want;
    for (const auto& [y, row] : all)
      if (!row.spans.empty()) want.push_back(y);
    ASSERT_EQ(want, (std::vector<int>{0, 1, 6, 7})) << aa;
    IgcScanConverter sc(path);
    sc.setAntiAlias(aa);
    IgcSpanRow r;
    std::vector<int> got;
    while (sc.nextNonEmptyRow(r)) {
      const Row row = readRow(r, aa);
      EXPECT_EQ(row.spans, all.at(int(row.y0)).spans);
      EXPECT_EQ(row.cov, all.at(int(row.y0)).cov);
      got.push_back(int(row.y0));
    }
    EXPECT_EQ(got, want) << aa;
    EXPECT_TRUE(r.spans().isEmpty());
    EXPECT_FALSE(sc.nextNonEmptyRow(r));
  }
  // A fill rule that covers nothing: no row at all.
  IgcScanConverter none(makePath({rect(0, 0, 4, 4)}, 5));
  IgcSpanRow r;
  EXPECT_FALSE(none.nextNonEmptyRow(r));
  EXPECT_EQ(none.currentRow(), none.bounds().y1);
}

TEST(IgcScanConverter, ThreadsPullRowsOfOneConverter) {
  std::mt19937 rng(3);
  const IgcPath path = makePath({starPolygon(rng, 40, 40, 39, 200), randomPolygon(rng, 0, 80, 30)}, 1);
  for (bool aa : {false, true}) {
    const auto want = convertAll(path, aa);
    IgcScanConverter sc(path);
    sc.setAntiAlias(aa);
    std::mutex m;
    std::map<int, Row> got;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        IgcSpanRow r;
        while (sc.nextRow(r)) {
          Row row = readRow(r, aa);
          std::lock_guard<std::mutex> g(m);
          EXPECT_TRUE(got.emplace(int(row.y0), row).second);
        }
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(got.size(), want.size());
    for (auto& [y, row] : want) {
      EXPECT_EQ(got[y].spans, row.spans);
      EXPECT_EQ(got[y].cov, row.cov);
    }
  }
}

}  // namespace

// ---- hostile paths: memory and time stay bounded

namespace {

// A rectangle whose sides clamp to the coordinate limits (+-2^29): its
// first and last rows carry one partial value over 2^30 columns.
IgcPath clampedRectangle() { return makePath({rect(-1e10, 0.5, 1e10, 3.25)}); }

struct RowShape {
  int spans = 0;
  bool constant = false;
  double value = 0;
  double width = 0;
};

std::vector<RowShape> shapesOf(IgcScanConverter& sc) {
  std::vector<RowShape> out;
  IgcSpanRow r;
  while (sc.nextRow(r)) {
    RowShape s;
    s.spans = r.spans().count();
    if (const IgcSpan* f = r.spans().first()) {
      s.constant = f->hasConstantCoverage();
      s.value = f->hasCoverage() ? f->coverageAt(int(f->x0())) : 1.0;
      s.width = f->x1() - f->x0();
    }
    out.push_back(s);
  }
  return out;
}

// Runs f in a child process whose address space is limited to limitBytes;
// true when the child ended normally with status 0. Sanitizer builds
// reserve terabytes of shadow memory, so there f runs unlimited in the child.
template <class F>
bool runWithAddressSpaceLimit(std::size_t limitBytes, F f) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
#ifndef PICTAVO_SANITIZED
    rlimit lim{limitBytes, limitBytes};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
#else
    (void)limitBytes;
#endif
    try {
      _exit(f() ? 0 : 1);
    } catch (IgcException* e) {
      e->release();
      _exit(2);
    } catch (...) {
      _exit(2);
    }
  }
  // A child that hangs (a lock held by another thread at the fork) fails the test, after a minute.
  int status = 0;
  for (int waited = 0;; ++waited) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return false;
    if (waited == 6000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    usleep(10000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(IgcScanConverter, ConstantPartialRowsCostNoPerPixelArrays) {
  IgcScanConverter sc(clampedRectangle());
  EXPECT_EQ(sc.bounds(), IgcRect(-536870912, 0, 536870912, 4));
  const auto rows = shapesOf(sc);
  ASSERT_EQ(rows.size(), 4u);
  const double wide = 1073741824.0;
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(rows[std::size_t(y)].spans, 1) << y;
    EXPECT_EQ(rows[std::size_t(y)].width, wide) << y;
  }
  EXPECT_TRUE(rows[0].constant);
  EXPECT_EQ(rows[0].value, 0.5);
  EXPECT_FALSE(rows[1].constant);
  EXPECT_EQ(rows[1].value, 1.0);
  EXPECT_TRUE(rows[3].constant);
  EXPECT_EQ(rows[3].value, 0.25);
  EXPECT_LE(IgcScanConverter::threadScratchBytes(), IgcScanConverter::scratchKeepBytes);

  // Two long runs of different values side by side stay two spans.
  IgcScanConverter two(makePath({rect(0, 0.5, 5000, 2), rect(5000, 0.25, 10000, 2)}));
  IgcSpanRow r;
  ASSERT_TRUE(two.nextRow(r));
  ASSERT_EQ(r.spans().count(), 2);
  EXPECT_TRUE(r.spans().first()->hasConstantCoverage());
  EXPECT_EQ(r.spans().first()->coverageAt(4999), 0.5);
  EXPECT_EQ(r.spans().last()->x0(), 5000);
  EXPECT_EQ(r.spans().last()->coverageAt(5000), 0.75);
}

// A pair that bounds the fill over all the slices of a row gives full
// pixels without values, though another pair of the row changes inside it.
TEST(IgcScanConverter, FullPixelsOfARowWithSeveralSlices) {
  IgcScanConverter sc(makePath({rect(0, 0, 10, 3), {{20, 0}, {30, 0}, {30, 3}, {20, 3}, {19.5, 1.5}}}));
  IgcSpanRow r;
  ASSERT_TRUE(sc.nextRow(r));
  ASSERT_TRUE(sc.nextRow(r));
  ASSERT_GE(r.spans().count(), 2);
  const IgcSpan* s = r.spans().first();
  EXPECT_EQ(s->x0(), 0);
  EXPECT_EQ(s->x1(), 10);
  EXPECT_FALSE(s->hasCoverage());
}

TEST(IgcScanConverter, ClampedRectangleConvertsInALimitedAddressSpace) {
  // 8 GiB per row before: far over the limit.
  EXPECT_TRUE(runWithAddressSpaceLimit(std::size_t(1) << 30, [] {
    IgcScanConverter sc(clampedRectangle());
    const auto rows = shapesOf(sc);
    return rows.size() == 4 && rows[0].constant && rows[0].value == 0.5 && rows[3].value == 0.25;
  }));
}

TEST(IgcScanConverter, ColumnClipLimitsASlantedHostileRow) {
  // An edge falling 0.5 over 2e300 columns, cut to the 2^30 columns of the
  // converter's square: every column of row 0 has its own value. The clip
  // keeps only the columns the painter needs.
  const Contour tri = {{-1e10, 0}, {1e10, 0.5}, {1e10, 0}};
  const auto convert = [&](bool limited) {
    IgcScanConverter sc(makePath({tri}));
    sc.setColumnClip(-3, 5);
    IgcSpanRow r;
    if (!sc.nextRow(r)) return false;
    bool ok = r.spans().count() == 1;
    const IgcSpan* s = r.spans().first();
    ok = ok && s->x0() == -3 && s->x1() == 5;
    for (int x = -3; x < 5 && ok; ++x) {
      // The area of the thin wedge over the column, in closed form.
      const double want = 0.5 * ((double(x) + 0.5 + 1e10) / 2e10);
      ok = std::fabs(s->coverageAt(x) - want) < 1e-9;
      if (!limited) {
        EXPECT_NEAR(s->coverageAt(x), want, 1e-9) << x;
      }
    }
    while (sc.nextRow(r)) ok = ok && r.spans().isEmpty();
    return ok;
  };
  EXPECT_TRUE(convert(false));
  EXPECT_TRUE(runWithAddressSpaceLimit(std::size_t(1) << 30, [&] { return convert(true); }));
  // Point sampling is clipped too.
  IgcScanConverter ps(makePath({rect(-100, 0, 100, 2)}));
  ps.setAntiAlias(false);
  ps.setColumnClip(10, 20);
  IgcSpanRow r;
  ASSERT_TRUE(ps.nextRow(r));
  ASSERT_EQ(r.spans().count(), 1);
  EXPECT_EQ(r.spans().first()->x0(), 10);
  EXPECT_EQ(r.spans().first()->x1(), 20);
}

TEST(IgcScanConverter, ClipGivesTheSameValuesAsTheFullRow) {
  for (unsigned seed : {3u, 8u, 21u}) {
    std::mt19937 rng(seed);
    const Poly poly = {randomPolygon(rng, 0, 30, 20), randomPolygon(rng, 0, 30, 9)};
    for (int rule : {0, 1}) {
      const auto full = convertAll(makePath(poly, rule), true);
      IgcScanConverter sc(makePath(poly, rule));
      sc.setColumnClip(7, 19);
      IgcSpanRow r;
      for (int y = sc.bounds().y0; sc.nextRow(r); ++y) {
        const Row row = readRow(r, true);
        for (const auto& [x0, x1] : row.spans) {
          EXPECT_GE(x0, 7);
          EXPECT_LE(x1, 19);
        }
        for (int x = 7; x < 19; ++x) {
          const auto it = row.cov.find(x);
          EXPECT_EQ(it == row.cov.end() ? 0.0 : it->second, covAt(full, x, y)) << seed << " " << x << "," << y;
        }
      }
    }
  }
}

TEST(IgcScanConverter, ManyVertexHeightsInOneRowAreNotQuadratic) {
  // 8 000 edges inside row 0, every vertex at its own height: as many
  // slices as edges (17 s when every slice sorted and summed all parts).
  // Sanitizer builds, several times slower, take a quarter of the teeth.
#ifdef PICTAVO_SANITIZED
  const int n = 1000;
#else
  const int n = 4000;
#endif
  Contour zig;
  for (int i = 0; i < n; ++i) {
    zig.emplace_back(i * 0.25, 0.05 + 0.4 * double(i) / n);
    zig.emplace_back(i * 0.25 + 0.125, 0.95 - 0.4 * double(i) / n);
  }
  zig.emplace_back(n * 0.25, 0.02);
  zig.emplace_back(0, 0.01);
  const auto t0 = std::chrono::steady_clock::now();
  const auto rows = convertAll(makePath({zig}), true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 5.0);
  ASSERT_EQ(rows.size(), 1u);
  for (int x : {0, 1, 137, 500, 999}) EXPECT_NEAR(covAt(rows, x, 0), clippedArea(zig, x, 0, x + 1, 1), 1e-9) << x;
  EXPECT_LE(IgcScanConverter::threadScratchBytes(), IgcScanConverter::scratchKeepBytes);
}

TEST(IgcScanConverter, RowScratchIsReleasedAfterAWideRow) {
  // A ramp over a million columns fills megabytes of row scratch.
  IgcScanConverter sc(makePath({{{0, 0}, {1e6, 0.5}, {1e6, 0}}}));
  IgcSpanRow r;
  ASSERT_TRUE(sc.nextRow(r));
  ASSERT_EQ(r.spans().count(), 1);
  EXPECT_EQ(r.spans().first()->width(), 1000000);
  EXPECT_LE(IgcScanConverter::threadScratchBytes(), IgcScanConverter::scratchKeepBytes);
}

TEST(IgcScanConverter, ConstantSpans) {
  IgcSpan s(0, 10000);
  s.fill(0.25);
  EXPECT_TRUE(s.hasCoverage());
  EXPECT_TRUE(s.hasConstantCoverage());
  EXPECT_EQ(s.coverageAt(9999), 0.25);
  IgcSpan* first = s.split(4000);
  EXPECT_TRUE(first->hasConstantCoverage());
  EXPECT_EQ(first->width(), 4000);
  EXPECT_EQ(first->coverageAt(0), 0.25);
  EXPECT_TRUE(s.hasConstantCoverage());
  EXPECT_EQ(s.width(), 6000);
  delete first;
  IgcSpan c(5, 6);
  c = s;
  EXPECT_TRUE(c.hasConstantCoverage());
  EXPECT_EQ(c.coverageAt(9999), 0.25);
  EXPECT_EQ(c.alpha8()[5999], 63);
  // The array is built on demand and agrees; writing through it ends the constant.
  const IgcSpan& cs = s;
  ASSERT_NE(cs.coverage(), nullptr);
  EXPECT_EQ(cs.coverage()[5999], 0.25);
  EXPECT_TRUE(s.hasConstantCoverage());
  s.coverage()[0] = 0.75;
  EXPECT_FALSE(s.hasConstantCoverage());
  EXPECT_EQ(s.coverageAt(4000), 0.75);
  EXPECT_EQ(s.coverageAt(4001), 0.25);
  s.reset(0, 3);
  EXPECT_FALSE(s.hasCoverage());
}

TEST(IgcScanConverter, ContinuedPartsKeepTheSlicePairing) {
  // Slices where parts only continue keep their order and pairs; every
  // row must equal the one built by sorting and pairing each slice again.
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    const Poly polys[] = {// A vertex on another contour's edge: the continuing part passes to its other side.
                          {{{0, 0.2}, {2, 0.5}, {4, 0.9}, {4, 0.1}}, rect(2, 0, 5, 1)},
                          {randomPolygon(rng, 0, 6, 40)},
                          {randomPolygon(rng, 0, 12, 25), randomPolygon(rng, 0, 12, 8)},
                          {starPolygon(rng, 6, 6, 5.5, 60)},
                          {gridPolygon(rng, 30)}};
    for (const Poly& poly : polys)
      for (int rule : {0, 1}) {
        const auto kept = convertAll(makePath(poly, rule), true);
        IgcScanConverter::setContinuationShortcut(false);
        const auto again = convertAll(makePath(poly, rule), true);
        IgcScanConverter::setContinuationShortcut(true);
        ASSERT_EQ(kept.size(), again.size());
        for (auto& [y, row] : again) {
          const Row& k = kept.at(y);
          EXPECT_EQ(k.y1, row.y1);
          for (int x = -2; x < 34; ++x)
            ASSERT_NEAR(covAt(kept, x, y), covAt(again, x, y), 1e-12) << seed << " " << x << "," << y;
        }
      }
  }
}

// Slanted teeth inside row 0 whose edges cross the edges of the next few
// teeth: every crossing swaps two neighbours of the slice order. The tips'
// heights never repeat, so neither do the crossings'. The outline closes
// along y = 0.01, so a column far from the right end has the same coverage
// whatever the number of teeth.
Contour crossingTeeth(int teeth, double lean) {
  const auto frac = [](double v) { return v - std::floor(v); };
  Contour c;
  for (int i = 0; i < teeth; ++i) {
    c.emplace_back(i * 0.25, 0.05 + 0.3 * frac(i * 0.6180339887));
    c.emplace_back(i * 0.25 + lean, 0.95 - 0.3 * frac(i * 0.4142135623));
  }
  c.emplace_back(teeth * 0.25 + lean, 0.01);
  c.emplace_back(0, 0.01);
  return c;
}

// A polygon of random vertices inside one row, and a star of n points
// drawn as one self-crossing outline flattened into one row.
Contour randomRowPolygon(std::mt19937& rng, int n, double width) {
  std::uniform_real_distribution<double> ux(0, width), uy(0, 1);
  Contour c;
  for (int i = 0; i < n; ++i) c.emplace_back(ux(rng), uy(rng));
  return c;
}

Contour starInOneRow(int n, double radius) {
  Contour c;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * double(i * (n / 2) % n) / n;
    c.emplace_back(radius + radius * std::cos(a), 0.5 + 0.45 * std::sin(a));
  }
  return c;
}

TEST(IgcScanConverter, CrossingSlicesGiveTheRowsOfAFullPass) {
  // Slices that only hold crossings move their two parts and the pairs they
  // bound: every value is the one sorting and pairing each slice again, to
  // the bit where no crossings or vertices tie. On a coarse grid, and on a
  // small star's axis, many crossings meet at one point and others lie
  // within rounding of it.
  struct Case {
    Poly poly;
    bool exact;
  };
  std::vector<Case> cases = {{{crossingTeeth(300, 2.0)}, false},
                             {{crossingTeeth(120, 8.0)}, false},
                             {{starInOneRow(101, 20)}, true}};
  for (unsigned seed : kSeeds) {
    std::mt19937 rng(seed);
    cases.push_back({{randomRowPolygon(rng, 150, 30)}, true});
    cases.push_back({{randomRowPolygon(rng, 60, 3)}, true});
    cases.push_back({{starInOneRow(31, 6), randomRowPolygon(rng, 40, 12)}, false});
  }
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    cases.push_back({{gridPolygon(rng, 60, 8)}, false});
  }
  for (const Case& c : cases)
    for (int rule : {0, 1}) {
      const auto swapped = convertAll(makePath(c.poly, rule), true);
      IgcScanConverter::setContinuationShortcut(false);
      const auto sorted = convertAll(makePath(c.poly, rule), true);
      IgcScanConverter::setContinuationShortcut(true);
      ASSERT_EQ(swapped.size(), sorted.size());
      for (auto& [y, row] : sorted) {
        const auto at = [&] { return testing::Message() << "case " << &c - cases.data() << " rule " << rule << " row " << y; };
        ASSERT_EQ(swapped.at(y).spans, row.spans) << at();
        if (c.exact) {
          EXPECT_EQ(swapped.at(y).cov, row.cov) << at();
        }
        for (int x = -2; x < 80; ++x) ASSERT_NEAR(covAt(swapped, x, y), covAt(sorted, x, y), 1e-12) << at() << " x " << x;
      }
    }
}

TEST(IgcScanConverter, CrossingEdgesInOneRowAreNotCubic) {
  // 8 000 edges inside row 0, each crossing the edges of some 25 other
  // teeth: about 100 000 slices (7 s when every slice re-keyed, sorted and
  // renumbered every part; 0.25 s now). Sanitizer builds take half the
  // teeth and, running many times slower and beside the other tests, ten
  // times the time: the release build is the one that holds the bound.
#ifdef PICTAVO_SANITIZED
  const int teeth = 2000;
  const double bound = 15.0;
#else
  const int teeth = 4000;
  const double bound = 1.5;
#endif
  const Contour zig = crossingTeeth(teeth, 8.0);
  for (int rule : {0, 1}) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto rows = convertAll(makePath({zig}, rule), true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, bound) << "rule " << rule;
    ASSERT_EQ(rows.size(), 1u);
    // The columns of a short comb, every slice sorted and paired again.
    IgcScanConverter::setContinuationShortcut(false);
    const auto shortComb = convertAll(makePath({crossingTeeth(200, 8.0)}, rule), true);
    IgcScanConverter::setContinuationShortcut(true);
    for (int x = 0; x < 40; ++x) ASSERT_NEAR(covAt(rows, x, 0), covAt(shortComb, x, 0), 1e-9) << "rule " << rule << " column " << x;
  }
}
