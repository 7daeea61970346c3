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
#include <cstring>
#include <vector>

#include "BenchExactArea.h"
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
  // Spans of full coverage are copied from a row of ones (a fill loop of
  // floats stays one store at a time at -O2).
  const std::vector<float> ones(kSize, 1.0f);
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
        else if (x1 > x0)
          std::memcpy(row.data() + x0, ones.data(), std::size_t(x1 - x0) * sizeof(float));
      }
      total += consume(row);
    }
    benchmark::DoNotOptimize(total);
  }
  gOurs = total;
  state.SetItemsProcessed(state.iterations());
}

// The reference: the exact-area accumulator (bench/BenchExactArea.h).
void Reference(benchmark::State& state) {
  const auto pts = ring();
  std::vector<float> row(kSize);
  std::vector<double> acc;
  double total = 0;
  for (auto _ : state) {
    total = 0;
    BenchExactArea::rows(pts, kSize, acc, [&](int, const std::vector<double>& a) {
      double run = 0;
      for (int x = 0; x < kSize; ++x) {
        run += a[std::size_t(x)];
        row[std::size_t(x)] = float(std::min(1.0, std::fabs(run)));
      }
      total += consume(row);
    });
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
