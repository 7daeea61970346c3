// The colour census behind the palettes (method 4, 256 colours) on a
// 2048 x 1536 photo-like view (smooth gradients with noise: far more than
// 2000 colours, so the census is taken over coarse cells): IrsColorCensus
// (one hash probe per pixel) against the plain linear search per pixel that
// the census rules describe, written here. Both give the same entries in
// the same order (checked after the run).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPalette.h"
#include "Irs/IrsRas.h"

namespace {

constexpr int kW = 2048, kH = 1536;

// The generator has a fixed seed, so repeated runs of the program see the same picture.
IrsRas photo() {
  IrsRas v = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kW, kH)));
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(v);
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 6);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = acc.ptr() + y * acc.rowInc() + x * acc.pixelInc();
      const double r = 128 + 100 * std::sin(x * 0.003) * std::cos(y * 0.002) + noise(rng);
      const double g = 110 + 90 * std::sin((x + y) * 0.0025) + noise(rng);
      const double b = 90 + 80 * std::cos(x * 0.0017 - y * 0.003) + noise(rng);
      // Noise can push a value outside 0 to 255, and converting such a double to unsigned char
      // would be undefined, so it is clamped first.
      p[0] = static_cast<unsigned char>(std::fmin(255, std::fmax(0, r)));
      p[1] = static_cast<unsigned char>(std::fmin(255, std::fmax(0, g)));
      p[2] = static_cast<unsigned char>(std::fmin(255, std::fmax(0, b)));
    }
  return v;
}

const IrsRas& view() {
  static const IrsRas v = photo();
  return v;
}

// Rounds to the nearest multiple of step, ties going down: with step 20, 30 gives 20 and 31 gives
// 40. 255 gives 260, so the result does not fit a byte. A step of 0 would divide by zero; the
// caller compares exactly in that case.
int quantize(int c, int step) {
  const int lo = c / step * step, hi = lo + step;
  return c - lo <= hi - c ? lo : hi;
}

// Tries exact colours first and falls back to coarse cells when there are too many. An entry keeps
// the colour of the first pixel that fell into its cell, and entries stand in order of first
// appearance.
std::vector<IrsColorCount> linearCensus(const IrsRasConst& v) {
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(v);
  std::vector<IrsColorCount> census;
  auto run = [&](int step) {
    census.clear();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const unsigned char* p = acc.ptr() + y * acc.rowInc() + x * acc.pixelInc();
        bool hit = false;
        for (IrsColorCount& e : census) {
          const bool same = step == 0 ? e.r == p[0] && e.g == p[1] && e.b == p[2]
                                      : quantize(e.r, step) == quantize(p[0], step) &&
                                            quantize(e.g, step) == quantize(p[1], step) &&
                                            quantize(e.b, step) == quantize(p[2], step);
          if (same) {
            ++e.count;
            hit = true;
            break;
          }
        }
        if (!hit) census.push_back(IrsColorCount{p[0], p[1], p[2], 1});
        // Only the exact pass gives up early, on finding its 2001st colour; a coarse pass runs to
        // the end and returns true.
        if (step == 0 && census.size() > 2000) return false;
      }
    return true;
  };
  if (run(0)) return census;
  // The cells get finer until at least 256 entries are found. Each pass starts from an empty
  // census, and if even step 5 finds fewer, its result is returned.
  for (int step : {20, 10, 5}) {
    run(step);
    if (census.size() >= 256) break;
  }
  return census;
}

// Kept outside the benchmarks so that the footer can compare the last result of each.
std::vector<IrsColorCount> gOurs, gBaseline;

void Ours(benchmark::State& state) {
  for (auto _ : state) {
    gOurs = IrsColorCensus(view());
    // The sort is inside the timing on both sides.
    IrsColorCountSort(gOurs);
    benchmark::DoNotOptimize(gOurs.data());
  }
}

void Baseline(benchmark::State& state) {
  for (auto _ : state) {
    gBaseline = linearCensus(view());
    IrsColorCountSort(gBaseline);
    benchmark::DoNotOptimize(gBaseline.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Builds the picture up front, so that its cost does not land in the first benchmark.
  view();
  benchmark::RegisterBenchmark("IrsColorCensus", Ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LinearCensus", Baseline)->Unit(benchmark::kMillisecond)->Iterations(1);
  BenchRatio ratios("Colour census of a 2048x1536 photo-like view\n"
                    "Time ratio linear search / IrsColorCensus (above 1: IrsColorCensus faster)",
                    {{"IrsColorCensus", "LinearCensus/iterations:1", "census"}}, BenchRatio::Per::Iteration,
                    BenchRatio::Show::Speedup);
  ratios.setFooter([] {
    // Sizes are compared first, so the loop never indexes past the end of the shorter list.
    bool same = gOurs.size() == gBaseline.size();
    for (std::size_t i = 0; same && i < gOurs.size(); ++i)
      same = gOurs[i].r == gBaseline[i].r && gOurs[i].g == gBaseline[i].g && gOurs[i].b == gBaseline[i].b &&
             gOurs[i].count == gBaseline[i].count;
    std::printf("%zu census entries; the two censuses are %s\n", gOurs.size(), same ? "identical" : "DIFFERENT");
  });
  return ratios.run(argc, argv);
}
