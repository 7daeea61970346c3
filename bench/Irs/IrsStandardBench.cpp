// Standard buffer layout changes of a 4096 x 4096 RGB buffer against a
// memcpy of the same bytes into a fresh block (a layout change always writes
// new memory): the first layout of a filled buffer (materialize), and new
// increments with the row order reversed and with a spare byte per pixel.
// Goal: within 1.5x of memcpy.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BenchRatio.h"
#include "Irs/IrsBuf_Standard.h"

namespace {

constexpr int kSide = 4096;
constexpr std::size_t kBytes = std::size_t{3} * kSide * kSide;

IgcSmartPointer<IrsBuf_Standard> filled() {
  IgcSmartPointer<IrsBuf_Standard> b;
  IrsBuf_Standard::create(b, IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)), IgcXY(), nullptr);
  IrsSamples v;
  v.set(IgcDtBit8Id, 10, 20, 30, 0, 0);
  b->fill(b->rect(), v);
  return b;
}

void BM_Materialize(benchmark::State& state) {
  for (auto _ : state) {
    IgcSmartPointer<IrsBuf_Standard> b = filled();
    b->materializeColor();
    benchmark::DoNotOptimize(b->firstSample().bytePtr());
    benchmark::ClobberMemory();
  }
}

void setIncrements(benchmark::State& state, IgcXY incs) {
  for (auto _ : state) {
    state.PauseTiming();
    IgcSmartPointer<IrsBuf_Standard> b = filled();
    b->materializeColor();
    state.ResumeTiming();
    b->setIncrements(incs);
    benchmark::DoNotOptimize(b->firstSample().bytePtr());
    benchmark::ClobberMemory();
    state.PauseTiming();
    b.release();
    state.ResumeTiming();
  }
}

void BM_SetIncrementsRowsReversed(benchmark::State& state) { setIncrements(state, IgcXY(3, -3 * kSide)); }
void BM_SetIncrementsSpareByte(benchmark::State& state) { setIncrements(state, IgcXY(4, 4 * kSide)); }

void BM_MemcpyFresh(benchmark::State& state) {
  std::vector<uint8_t> src(kBytes, 7);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> dst(new uint8_t[kBytes]);
    std::memcpy(dst.get(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
}

// A layout change of a stored plane: a fresh block, the copy, and the old
// block freed; the old block is made outside the timing, as the layout
// changes have it.
// The destination's size in bytes is the argument (the spare-byte layout
// writes 4/3 of the source's bytes).
void BM_MemcpyFreshPaused(benchmark::State& state) {
  const std::size_t out = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<uint8_t[]> keep(new uint8_t[out]);
    std::memset(keep.get(), 1, out);
    state.ResumeTiming();
    std::unique_ptr<uint8_t[]> dst(new uint8_t[out]);
    std::memcpy(dst.get(), keep.get(), out);
    keep.reset();
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
    state.PauseTiming();
    dst.reset();
    state.ResumeTiming();
  }
}

// Fills of a stored buffer: the whole rectangle collapses it (one pixel,
// any size, the stored block released); a part of it (4000 of the 4096
// columns) against a plain loop storing the same three samples into the
// same rows, and against memset of those rows.
void BM_FillWhole(benchmark::State& state) {
  IgcSmartPointer<IrsBuf_Standard> b = filled();
  IrsSamples v;
  v.set(IgcDtBit8Id, 1, 2, 3, 0, 0);
  for (auto _ : state) {
    state.PauseTiming();
    b->materializeColor();
    state.ResumeTiming();
    b->fill(b->rect(), v);
    benchmark::ClobberMemory();
  }
}

// A whole fill of a collapsed buffer of side n (the argument): one pixel
// stored, the same cost for every size.
void BM_FillWholeCollapsed(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  IgcSmartPointer<IrsBuf_Standard> b;
  IrsBuf_Standard::create(b, IrsRasSpec(Irs::RGB, IgcRect(0, 0, side, side)), IgcXY(), nullptr);
  IrsSamples v;
  int k = 0;
  for (auto _ : state) {
    v.set(IgcDtBit8Id, ++k, 2, 3, 0, 0);
    b->fill(b->rect(), v);
    benchmark::ClobberMemory();
  }
}

void BM_FillPart(benchmark::State& state) {
  IgcSmartPointer<IrsBuf_Standard> b = filled();
  b->materializeColor();
  IrsSamples v;
  v.set(IgcDtBit8Id, 1, 2, 3, 0, 0);
  int k = 0;
  for (auto _ : state) {
    v.bytes()[0] = static_cast<uint8_t>(++k);
    b->fill(IgcRect(48, 0, 4048, kSide), v);
    benchmark::ClobberMemory();
  }
}

void BM_LoopPart(benchmark::State& state) {
  std::vector<uint8_t> m(kBytes, 0);
  int k = 0;
  for (auto _ : state) {
    const uint8_t a = static_cast<uint8_t>(++k);
    for (int y = 0; y < kSide; ++y) {
      uint8_t* p = m.data() + std::size_t{3} * (static_cast<std::size_t>(y) * kSide + 48);
      for (int x = 0; x < 4000; ++x, p += 3) {
        p[0] = a;
        p[1] = 2;
        p[2] = 3;
      }
    }
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
}

// The rows of the partial fill set by memset: the bytes a fill writes at
// the speed of the plainest store.
void BM_MemsetPart(benchmark::State& state) {
  std::vector<uint8_t> m(kBytes, 0);
  int k = 0;
  for (auto _ : state) {
    const uint8_t a = static_cast<uint8_t>(++k);
    for (int y = 0; y < kSide; ++y)
      std::memset(m.data() + std::size_t{3} * (static_cast<std::size_t>(y) * kSide + 48), a, std::size_t{3} * 4000);
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_FillWhole)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillWholeCollapsed)->Arg(1024)->Arg(16384)->UseRealTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_MemsetPart)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillPart)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopPart)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Materialize)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFresh)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetIncrementsRowsReversed)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetIncrementsSpareByte)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFreshPaused)
    ->Arg(static_cast<int64_t>(kBytes))
    ->Arg(static_cast<int64_t>(kBytes / 3 * 4))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  BenchRatio reporter(
      "Standard buffer layout, 4096 x 4096 RGB (ratio: ours / memcpy into a fresh block, goal <= 1.5)",
      {{"BM_Materialize/real_time", "BM_MemcpyFresh/real_time", "materialize"},
       {"BM_SetIncrementsRowsReversed/real_time", "BM_MemcpyFreshPaused/50331648/real_time", "setIncrements (3, -3w)"},
       {"BM_SetIncrementsSpareByte/real_time", "BM_MemcpyFreshPaused/50331648/real_time",
        "setIncrements (4, 4w) vs 48 MiB"},
       {"BM_SetIncrementsSpareByte/real_time", "BM_MemcpyFreshPaused/67108864/real_time",
        "setIncrements (4, 4w) vs 64 MiB"},
       {"BM_FillPart/real_time", "BM_LoopPart/real_time", "partial fill vs plain loop"},
       {"BM_FillPart/real_time", "BM_MemsetPart/real_time", "partial fill vs memset of its rows"},
       {"BM_FillWholeCollapsed/16384/real_time", "BM_FillWholeCollapsed/1024/real_time",
        "whole fill, 16384^2 vs 1024^2 (O(1): ~1)"}});
  return reporter.run(argc, argv);
}
