// Same-type copy of a 4096 x 4096 RGB view into another raster against a
// memcpy of the same bytes, and a sub-rect copy (one run per row) against
// memcpy of the same rows. Goal: within 1.2x of memcpy.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchRatio.h"
#include "Irs/IrsRas.h"

namespace {

constexpr int kSide = 4096;

struct Images {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)));
  IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)));
  std::vector<uint8_t> a = std::vector<uint8_t>(size_t{3} * kSide * kSide, 1);
  std::vector<uint8_t> b = std::vector<uint8_t>(size_t{3} * kSide * kSide, 2);
  Images() {
    uint8_t* p = src.buf()->physicalBuffer()->rwData();
    for (size_t i = 0; i < a.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
    src.buf()->markHasContents();
    // Touch every page once so that first-use faults stay out of the loops.
    dst.copy(src);
  }
};

Images& images() {
  static Images im;
  return im;
}

void BM_CopyWhole(benchmark::State& state) {
  Images& im = images();
  for (auto _ : state) {
    im.dst.copy(im.src);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{3} * kSide * kSide);
}

void BM_MemcpyWhole(benchmark::State& state) {
  Images& im = images();
  for (auto _ : state) {
    std::memcpy(im.b.data(), im.a.data(), im.a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{3} * kSide * kSide);
}

// Rows of 4000 of the 4096 pixels: one run per row.
void BM_CopyRows(benchmark::State& state) {
  Images& im = images();
  IrsRas sub(im.dst, IgcRect(48, 0, 4048, kSide));
  for (auto _ : state) {
    sub.copy(im.src);
    benchmark::ClobberMemory();
  }
}

void BM_MemcpyRows(benchmark::State& state) {
  Images& im = images();
  for (auto _ : state) {
    for (int y = 0; y < kSide; ++y)
      std::memcpy(im.b.data() + size_t{3} * (y * kSide + 48), im.a.data() + size_t{3} * (y * kSide + 48), 3 * 4000);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_CopyWhole)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyWhole)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRows)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRows)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  BenchRatio reporter("Same-type copy, 4096 x 4096 RGB (ratio: ours / memcpy, goal <= 1.2)",
                      {{"BM_CopyWhole/real_time", "BM_MemcpyWhole/real_time", "whole view"},
                       {"BM_CopyRows/real_time", "BM_MemcpyRows/real_time", "sub-rect rows"}});
  return reporter.run(argc, argv);
}
