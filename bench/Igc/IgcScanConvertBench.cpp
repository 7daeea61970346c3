// Anti-aliased scan conversion of a 10000-edge closed path (a wavy ring)
// into 4096 x 4096 coverage: IgcScanConverter against a plain exact-area
// accumulator (per row, every edge adds the area it cuts off in each cell and
// a running sum gives the coverage). Both fill one 4096-value row of
// coverage per pixel row. The last lines print the time ratio and compare
// the total coverage.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcScanConverter.h"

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

IgcPath ringPath() {
  const auto pts = ring();
  IgcPath p;
  p.moveTo(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) p.lineTo(pts[i]);
  p.closeContour();
  return p;
}

// Consumes one row of coverage.
double consume(const std::vector<float>& row) {
  double s = 0;
  for (float c : row) s += c;
  return s;
}

double gOurs = 0, gReference = 0;

void Ours(benchmark::State& state) {
  const IgcPath path = ringPath();
  std::vector<float> row(kSize);
  double total = 0;
  for (auto _ : state) {
    total = 0;
    IgcScanConverter sc(path);
    sc.setAntiAlias(true);
    IgcSpanRow spans;
    while (sc.nextRow(spans)) {
      std::fill(row.begin(), row.end(), 0.0f);
      for (auto* n = spans.spans().next(); n != &spans.spans(); n = n->next()) {
        const IgcSpan& s = *n->object();
        const int x0 = std::max(0, int(s.x0())), x1 = std::min(kSize, int(s.x1()));
        if (const double* c = s.coverage())
          for (int x = x0; x < x1; ++x) row[std::size_t(x)] = float(c[x - int(s.x0())]);
        else
          std::fill(row.begin() + x0, row.begin() + std::max(x0, x1), 1.0f);
      }
      total += consume(row);
    }
    benchmark::DoNotOptimize(total);
  }
  gOurs = total;
  state.SetItemsProcessed(state.iterations());
}

// The reference: edges clipped to each row; each piece adds to the cells it
// crosses the signed area between it and the cell's right side, and to the
// cell after it the rest of its height; the running sum over the row is the
// winding-weighted covered area of every pixel.
struct RefEdge {
  double x0, y0, x1, y1;
  int dir;
};

void Reference(benchmark::State& state) {
  const auto pts = ring();
  std::vector<float> row(kSize);
  std::vector<double> acc(kSize + 2);
  double total = 0;
  for (auto _ : state) {
    total = 0;
    std::vector<RefEdge> edges;
    edges.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      IgcFXY a = pts[i], b = pts[(i + 1) % pts.size()];
      if (a.y == b.y) continue;
      int dir = 1;
      if (a.y > b.y) {
        std::swap(a, b);
        dir = -1;
      }
      edges.push_back({a.x, a.y, b.x, b.y, dir});
    }
    std::sort(edges.begin(), edges.end(), [](const RefEdge& a, const RefEdge& b) { return a.y0 < b.y0; });
    std::vector<const RefEdge*> active;
    std::size_t next = 0;
    for (int y = 0; y < kSize; ++y) {
      std::erase_if(active, [y](const RefEdge* e) { return e->y1 <= y; });
      while (next < edges.size() && edges[next].y0 < y + 1) active.push_back(&edges[next++]);
      if (active.empty()) continue;
      std::fill(acc.begin(), acc.end(), 0.0);
      for (const RefEdge* e : active) {
        const double ya = std::max(e->y0, double(y)), yb = std::min(e->y1, double(y) + 1);
        if (!(ya < yb)) continue;
        const double s = (e->x1 - e->x0) / (e->y1 - e->y0);
        const double xa = e->x0 + s * (ya - e->y0), xb = e->x0 + s * (yb - e->y0);
        const double d = (yb - ya) * e->dir;
        const double lo = std::min(xa, xb), hi = std::max(xa, xb);
        const int c0 = int(std::floor(lo)), c1 = int(std::floor(hi));
        if (c0 == c1) {
          // Within one cell: the part right of the piece's mean x.
          const double f = (lo + hi) * 0.5 - c0;
          acc[std::size_t(c0)] += d * (1 - f);
          acc[std::size_t(c0) + 1] += d * f;
          continue;
        }
        // Across cells: the covered height grows linearly with x over [lo, hi].
        const double w = hi - lo;
        double before = 0;  // the coverage of the previous cell
        for (int c = c0; c <= c1; ++c) {
          const double u = std::max(lo, double(c)), v = std::min(hi, double(c) + 1);
          const double hu = (u - lo) / w, hv = (v - lo) / w;  // heights at u and v, as fractions
          // The part of cell c right of the piece: the trapezoid under the rising height, then the
          // full height over the rest of the cell.
          const double inCell = (hu + hv) * 0.5 * (v - u) + (double(c) + 1 - v);
          acc[std::size_t(c)] += d * (inCell - before);
          before = inCell;
        }
        acc[std::size_t(c1) + 1] += d * (1 - before);
      }
      double run = 0;
      for (int x = 0; x < kSize; ++x) {
        run += acc[std::size_t(x)];
        row[std::size_t(x)] = float(std::min(1.0, std::fabs(run)));
      }
      total += consume(row);
    }
    benchmark::DoNotOptimize(total);
  }
  gReference = total;
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("IgcScanConverter", Ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ExactAreaAccumulator", Reference)->Unit(benchmark::kMillisecond);
  char title[160];
  std::snprintf(title, sizeof title,
                "%d-edge ring into %dx%d coverage\n"
                "Time ratio accumulator / IgcScanConverter (above 1: IgcScanConverter faster)",
                kEdges, kSize, kSize);
  BenchRatio ratios(title, {{"IgcScanConverter", "ExactAreaAccumulator", "IgcScanConverter vs accumulator"}},
                    BenchRatio::Per::Iteration, BenchRatio::Show::Speedup);
  ratios.setFooter([] {
    std::printf("Total coverage: %.6f vs %.6f (relative difference %.2g)\n", gOurs, gReference,
                gReference != 0 ? std::fabs(gOurs - gReference) / gReference : 0.0);
  });
  return ratios.run(argc, argv);
}
