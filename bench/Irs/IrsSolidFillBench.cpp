// Solid fills of 4096 x 4096 against memset of the same bytes. A fill of a
// solid buffer changes its one stored pixel (any size); fills that write
// memory (a value into a raster, a solid view copied into a raster) aim at
// memset's speed.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchRatio.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"

namespace {

constexpr int kSide = 4096;

IgcSmartPointer<IrsBuf> rasterOf(Irs::PixelTypeId t) {
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Raster::createWithAllocator(b, IrsRasSpec(t, IgcRect(0, 0, kSide, kSide)), {}, IgcXY());
  return b;
}

void BM_SolidBufferFill(benchmark::State& state) {
  IgcSmartPointer<IrsBuf> b;
  IrsBuf_Solid::create(b, IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)));
  IrsSamples v;
  int k = 0;
  for (auto _ : state) {
    v.set(IgcDtBit8Id, ++k, 20, 30, 0, 0);
    b->fill(b->rect(), v);
    benchmark::ClobberMemory();
  }
}

void rasterFill(benchmark::State& state, Irs::PixelTypeId t) {
  IgcSmartPointer<IrsBuf> b = rasterOf(t);
  IrsSamples v;
  int k = 0;
  for (auto _ : state) {
    v.set(IrsMapDataType(IrsPixelType(t).componentMap(0)), ++k, 20, 30, 0, 0);
    b->fill(b->rect(), v);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * b->colorByteSize());
}
void BM_RasterFillRGB(benchmark::State& state) { rasterFill(state, Irs::RGB); }
void BM_RasterFillMatte(benchmark::State& state) { rasterFill(state, Irs::Matte); }
void BM_RasterFillRGB16(benchmark::State& state) { rasterFill(state, Irs::RGB16); }
void BM_RasterFillCMYK(benchmark::State& state) { rasterFill(state, Irs::CMYK); }

void BM_CopySolidIntoRaster(benchmark::State& state) {
  IgcSmartPointer<IrsBuf> b = rasterOf(Irs::RGB);
  IrsRas dst(b);
  int k = 0;
  for (auto _ : state) {
    const IrsRas src = IrsCreateRasSolid(IrsPixelValue(Irs::RGB, ++k, 20, 30, 0, 0), dst.rect(), 1.0);
    dst.copy(src);
    benchmark::ClobberMemory();
  }
}

// memset over the memory of a raster of the type (the argument): the same
// bytes, the same pages.
void BM_Memset(benchmark::State& state) {
  IgcSmartPointer<IrsBuf> b = rasterOf(static_cast<Irs::PixelTypeId>(state.range(0)));
  uint8_t* m = b->physicalBuffer()->rwData();
  const std::size_t n = static_cast<std::size_t>(b->colorByteSize());
  int k = 0;
  for (auto _ : state) {
    std::memset(m, ++k, n);
    benchmark::DoNotOptimize(m);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

// Each fill runs next to the memset of its bytes: the machine's load
// changes over a run, and the pairs should meet the same load.
BENCHMARK(BM_SolidBufferFill)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memset)->Arg(Irs::Matte)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterFillMatte)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memset)->Arg(Irs::RGB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterFillRGB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySolidIntoRaster)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memset)->Arg(Irs::CMYK)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterFillCMYK)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memset)->Arg(Irs::RGB16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterFillRGB16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  BenchRatio reporter("Solid fills, 4096 x 4096 (ratio: ours / memset of the same bytes, goal <= 1)",
                      {{"BM_SolidBufferFill/real_time", "BM_Memset/54/real_time", "solid buffer fill (O(1)), RGB"},
                       {"BM_RasterFillMatte/real_time", "BM_Memset/4/real_time", "raster fill, Matte"},
                       {"BM_RasterFillRGB/real_time", "BM_Memset/54/real_time", "raster fill, RGB"},
                       {"BM_RasterFillCMYK/real_time", "BM_Memset/82/real_time", "raster fill, CMYK"},
                       {"BM_RasterFillRGB16/real_time", "BM_Memset/55/real_time", "raster fill, RGB16"},
                       {"BM_CopySolidIntoRaster/real_time", "BM_Memset/54/real_time", "solid view copied, RGB"}});
  return reporter.run(argc, argv);
}
