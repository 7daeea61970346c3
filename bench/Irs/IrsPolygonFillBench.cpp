// Point-sampled polygon fill of 10000-edge paths into a 4096 x 4096 8-bit
// matte: IrsPolygonFill (scan converter + fill) against a plain scanline fill
// written here. The baseline keeps an active edge table (edges sorted by
// their top, activated when a row's centre line reaches them, dropped when it
// passes their bottom), computes each active edge's crossing with the row's
// centre line, sorts the crossings, pairs them by the rule and memsets each
// span of centres inside. Both clear the matte, then paint it, every
// iteration; both write 255 into the same pixels (checked after the run).
//
// The ring's baseline runs twice: reading the outline from a vector of
// points, and from the same IgcPath the fill is given (a linked list of
// segments, as the fill must read it).
// Then the anti-aliased fill of the ring against an exact-area accumulator.
//
// Two paths: a wavy ring (a simple outline, about two crossings a row) and a
// {10000/3137} star (self-intersecting chords, thousands of crossings a
// row), each under the non-zero and the even-odd rule.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchExactArea.h"
#include "BenchRatio.h"
#include "Igc/IgcScanConverter.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPolygonFill.h"
#include "Irs/IrsRas.h"

namespace {

constexpr int kSize = 4096;
constexpr int kEdges = 10000;

std::vector<IgcFXY> ring() {
  std::vector<IgcFXY> v;
  for (int i = 0; i < kEdges; ++i) {
    const double t = 2 * M_PI * i / kEdges;
    const double r = 1700 + 250 * std::sin(37 * t) + 60 * std::cos(211 * t);
    v.emplace_back(2048.3 + r * std::cos(t), 2047.7 + r * std::sin(t));
  }
  return v;
}

std::vector<IgcFXY> star() {
  std::vector<IgcFXY> v;
  for (int i = 0; i < kEdges; ++i) {
    const double t = 2 * M_PI * double((long long)i * 3137 % kEdges) / kEdges;
    v.emplace_back(2048.3 + 2100 * std::cos(t), 2047.7 + 2100 * std::sin(t));
  }
  return v;
}

IgcPath pathOf(const std::vector<IgcFXY>& pts, int rule) {
  IgcPath p;
  p.moveTo(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) p.lineTo(pts[i]);
  p.closeContour();
  p.setFillType(rule);
  return p;
}

const std::vector<IgcFXY>& points(int shape) {
  static const std::vector<IgcFXY> r = ring(), s = star();
  return shape == 0 ? r : s;
}

std::vector<uint8_t> gOurs[4], gBaseline[4];

void Ours(benchmark::State& state) {
  const int shape = int(state.range(0)), rule = int(state.range(1));
  const IgcPath path = pathOf(points(shape), rule);
  IrsRas view = IrsCreateRas(IrsRasSpec(Irs::Matte, IgcRect(0, 0, kSize, kSize)));
  IrsSamples zero;
  zero.setZero(Irs::Normal8);
  for (auto _ : state) {
    view.buf()->fill(view.buf()->rect(), zero);
    IgcScanConverter sc(path);
    sc.setAntiAlias(false);
    IrsPolygonFill(view, sc);
    benchmark::ClobberMemory();
  }
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(view);
  std::vector<uint8_t>& out = gOurs[shape * 2 + rule];
  out.resize(std::size_t(kSize) * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) out[std::size_t(y) * kSize + x] = acc.ptr()[y * acc.rowInc() + x * acc.pixelInc()];
  state.SetItemsProcessed(state.iterations());
}

struct Edge {
  double yTop, yBottom;  // yTop < yBottom
  double x0, slope;      // x at yTop, dx/dy
  int dir;
};
struct Crossing {
  double x;
  int dir;
};

// range(2): 0 reads the outline from a vector of points, 1 from the same
// IgcPath the fill is given (walking its contours and segments).
void Baseline(benchmark::State& state) {
  const int shape = int(state.range(0)), rule = int(state.range(1));
  const bool fromPath = state.range(2) != 0;
  const std::vector<IgcFXY>& vertices = points(shape);
  const IgcPath path = pathOf(vertices, rule);
  std::vector<uint8_t> matte(std::size_t(kSize) * kSize);
  std::vector<IgcFXY> pts;
  for (auto _ : state) {
    std::memset(matte.data(), 0, matte.size());
    if (fromPath) {
      pts.clear();
      IgcDqForEach(path.contours(), [&](const IgcContour& c) {
        IgcDqForEach(c.segments(), [&](const IgcContourSegment& seg) { pts.push_back(seg.startPoint()); });
      });
    } else {
      pts = vertices;
    }
    std::vector<Edge> edges;
    edges.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      IgcFXY a = pts[i], b = pts[(i + 1) % pts.size()];
      if (a.y == b.y) continue;
      int dir = 1;
      if (a.y > b.y) {
        std::swap(a, b);
        dir = -1;
      }
      edges.push_back({a.y, b.y, a.x, (b.x - a.x) / (b.y - a.y), dir});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.yTop < b.yTop; });
    std::vector<const Edge*> active;
    std::vector<Crossing> xs;
    std::size_t next = 0;
    for (int y = 0; y < kSize; ++y) {
      const double yc = y + 0.5;
      // A centre line counts for an edge when yTop < yc <= yBottom.
      std::erase_if(active, [yc](const Edge* e) { return e->yBottom < yc; });
      while (next < edges.size() && edges[next].yTop < yc) {
        if (edges[next].yBottom >= yc) active.push_back(&edges[next]);
        ++next;
      }
      if (active.empty()) continue;
      xs.clear();
      for (const Edge* e : active) xs.push_back({e->x0 + (yc - e->yTop) * e->slope, e->dir});
      std::sort(xs.begin(), xs.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      uint8_t* row = matte.data() + std::size_t(y) * kSize;
      auto span = [row](double l, double r) {
        const int x0 = std::max(0, int(std::ceil(l - 0.5))), x1 = std::min(kSize, int(std::floor(r + 0.5)));
        if (x1 > x0) std::memset(row + x0, 255, std::size_t(x1 - x0));
      };
      if (rule == 1) {
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) span(xs[i].x, xs[i + 1].x);
      } else {
        int winding = 0;
        double start = 0;
        for (const Crossing& c : xs) {
          if (winding == 0) start = c.x;
          winding += c.dir;
          if (winding == 0) span(start, c.x);
        }
      }
    }
    benchmark::ClobberMemory();
  }
  gBaseline[shape * 2 + rule] = matte;
  state.SetItemsProcessed(state.iterations());
}

// Anti-aliased: the fill of exact coverage into the matte against a plain
// exact-area accumulator (per row, every edge piece adds to the cells it
// crosses the area it cuts off, a running sum gives each pixel's winding
// coverage), written as trunc(c * 255 + 0.5) into a cleared matte. The ring
// only (a simple outline: both rules agree).
std::vector<uint8_t> gOursAA, gBaselineAA;

void OursAA(benchmark::State& state) {
  const IgcPath path = pathOf(points(0), 0);
  IrsRas view = IrsCreateRas(IrsRasSpec(Irs::Matte, IgcRect(0, 0, kSize, kSize)));
  IrsSamples zero;
  zero.setZero(Irs::Normal8);
  for (auto _ : state) {
    view.buf()->fill(view.buf()->rect(), zero);
    IgcScanConverter sc(path);
    sc.setAntiAlias(true);
    IrsPolygonFill(view, sc);
    benchmark::ClobberMemory();
  }
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(view);
  gOursAA.resize(std::size_t(kSize) * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) gOursAA[std::size_t(y) * kSize + x] = acc.ptr()[y * acc.rowInc() + x * acc.pixelInc()];
  state.SetItemsProcessed(state.iterations());
}

void BaselineAA(benchmark::State& state) {
  const std::vector<IgcFXY>& pts = points(0);
  std::vector<uint8_t> matte(std::size_t(kSize) * kSize);
  std::vector<double> acc;
  for (auto _ : state) {
    std::memset(matte.data(), 0, matte.size());
    BenchExactArea::rows(pts, kSize, acc, [&](int y, const std::vector<double>& a) {
      uint8_t* row = matte.data() + std::size_t(y) * kSize;
      double run = 0;
      for (int x = 0; x < kSize; ++x) {
        run += a[std::size_t(x)];
        const double c = std::min(1.0, std::fabs(run));
        row[x] = c <= 0 ? 0 : uint8_t(c * 255 + 0.5);
      }
    });
    benchmark::ClobberMemory();
  }
  gBaselineAA = matte;
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  const char* shapes[] = {"ring", "star"};
  const char* rules[] = {"non-zero", "even-odd"};
  for (int shape = 0; shape < 2; ++shape)
    for (int rule = 0; rule < 2; ++rule) {
      const std::string suffix = "/" + std::to_string(shape) + "/" + std::to_string(rule);
      benchmark::RegisterBenchmark("IrsPolygonFill", Ours)->Args({shape, rule})->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("ScanlineFill", Baseline)->Args({shape, rule, 0})->Unit(benchmark::kMillisecond);
      pairs.push_back({"IrsPolygonFill" + suffix, "ScanlineFill" + suffix + "/0",
                       std::string(shapes[shape]) + ", " + rules[rule]});
      if (shape == 0) {
        benchmark::RegisterBenchmark("ScanlineFill", Baseline)->Args({shape, rule, 1})->Unit(benchmark::kMillisecond);
        pairs.push_back({"IrsPolygonFill" + suffix, "ScanlineFill" + suffix + "/1",
                         std::string(shapes[shape]) + ", " + rules[rule] + ", baseline reads the IgcPath"});
      }
    }
  benchmark::RegisterBenchmark("IrsPolygonFillAA", OursAA)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ExactAreaFill", BaselineAA)->Unit(benchmark::kMillisecond);
  pairs.push_back({"IrsPolygonFillAA", "ExactAreaFill", "ring, anti-aliased"});
  char title[200];
  std::snprintf(title, sizeof title,
                "Fill of %d-edge paths into a %dx%d matte (point-sampled; the last row anti-aliased)\n"
                "Time ratio scanline fill / IrsPolygonFill (above 1: IrsPolygonFill faster)",
                kEdges, kSize, kSize);
  BenchRatio ratios(title, pairs, BenchRatio::Per::Iteration, BenchRatio::Show::Speedup);
  ratios.setFooter([] {
    for (int i = 0; i < 4; ++i) {
      if (gOurs[i].empty() || gBaseline[i].empty()) continue;
      std::size_t differ = 0, inside = 0;
      for (std::size_t k = 0; k < gOurs[i].size(); ++k) {
        differ += gOurs[i][k] != gBaseline[i][k];
        inside += gBaseline[i][k] != 0;
      }
      std::printf("case %d: %zu of %zu baseline pixels inside, %zu pixels differ\n", i, inside, gOurs[i].size(), differ);
    }
    if (!gOursAA.empty() && !gBaselineAA.empty()) {
      std::size_t differ = 0, far = 0;
      for (std::size_t k = 0; k < gOursAA.size(); ++k) {
        const int d = std::abs(int(gOursAA[k]) - int(gBaselineAA[k]));
        differ += d != 0;
        far += d > 1;
      }
      std::printf("anti-aliased: %zu pixels differ, %zu by more than 1\n", differ, far);
    }
  });
  return ratios.run(argc, argv);
}
