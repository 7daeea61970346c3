// The neighbourhood filters on a 10000 x 10000 RGB image: every 1024 x 1024
// tile of the result on eight threads (each tile a new raster, its source a
// view of the input grown by the filter's border), against the vips command
// doing the same from a .v file on /dev/shm to a .v file with eight threads
// (the whole command: start-up, mapping the input and writing the output
// included; the figure under the table is vips' own copy of the file, the
// part of its time that is not the filter).
//
//   Gaussian blur at radius 1, 10 and 100 against `vips gaussblur` at the
//   same sigma (integer precision, its default);
//   3x3 presets against `vips conv` with the same mask, scale and offset
//   (integer precision);
//   the unsharp mask at radius 1, 3, 10 and 100 (amount 1, no threshold)
//   against `vips sharpen` at the same sigma (the input marked sRGB: vips
//   sharpens the lightness of its Lab form).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchRatio.h"
#include "ImfOpBenchImage.h"
#include "ImfOp/ImfConvolve3x3.h"
#include "ImfOp/ImfGaussianBody.h"
#include "ImfOp/ImfOp_UnsharpMask.h"

namespace {

using ImfOpBench::dir;
using ImfOpBench::image;
using ImfOpBench::kSide;

using ImfOpBench::items;
using ImfOpBench::oursTiles;
using ImfOpBench::vips;

void BM_Gauss(benchmark::State& s, double r) {
  const ImfGaussianBody g(r);
  oursTiles(s, g.border, [&](IrsRas& d, const IrsRasConst& src) { g.apply(d, src); });
}
void BM_VipsGauss(benchmark::State& s, double r) {
  vips(s, "gaussblur " + dir() + "/in.v " + dir() + "/out.v " + std::to_string(r));
}

const ImfKernel3x3& preset(int which) {
  switch (which) {
    case 0: return ImfKernel3x3::laplacianEdge(0);
    case 1: return ImfKernel3x3::blurMore();
    case 2: return ImfKernel3x3::lowPass(4);
    default: return ImfKernel3x3::embossingEffects(0);
  }
}
void BM_Conv(benchmark::State& s, int which) {
  const ImfKernel3x3& k = preset(which);
  oursTiles(s, 1, [&](IrsRas& d, const IrsRasConst& src) { ImfConvolve3x3(d, src, k); });
}
void BM_VipsConv(benchmark::State& s, int which) {
  const ImfKernel3x3& k = preset(which);
  const std::string mask = dir() + "/mask" + std::to_string(which) + ".mat";
  {
    std::ofstream m(mask);
    m << "3 3 " << k.divisor << " " << k.offset << "\n";
    for (int j = 0; j < 3; ++j)
      m << k.coefficient[3 * j] << " " << k.coefficient[3 * j + 1] << " " << k.coefficient[3 * j + 2] << "\n";
  }
  vips(s, "conv " + dir() + "/in.v " + dir() + "/out.v " + mask + " --precision integer");
}
void BM_Unsharp(benchmark::State& s, double r) {
  const int n = static_cast<int>(r);
  oursTiles(s, 2 * n, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_UnsharpMask::apply(d, src, 1.0, n, 0.0); });
}
void BM_VipsSharpen(benchmark::State& s, double r) {
  static const bool marked = image().vipsReady && BenchPeer::run("vips copy " + dir() + "/in.v " + dir() +
                                                                 "/srgb.v --interpretation srgb");
  if (!marked) {
    s.SkipWithError("vips is needed");
    return;
  }
  vips(s, "sharpen " + dir() + "/srgb.v " + dir() + "/out.v --sigma " + std::to_string(r));
}
void BM_VipsCopy(benchmark::State& s) { vips(s, "copy " + dir() + "/in.v " + dir() + "/out.v"); }

const char* kPresetNames[] = {"laplacian", "blurMore", "lowPass4", "emboss"};

void registerAll() {
  for (double r : {1.0, 10.0, 100.0}) {
    const std::string tag = std::to_string(static_cast<int>(r));
    benchmark::RegisterBenchmark(("BM_Gauss/" + tag).c_str(), BM_Gauss, r)->UseManualTime()->Iterations(1)->Repetitions(3);
    benchmark::RegisterBenchmark(("BM_VipsGauss/" + tag).c_str(), BM_VipsGauss, r)
        ->UseManualTime()->Iterations(1)->Repetitions(3);
  }
  for (double r : {1.0, 3.0, 10.0, 100.0}) {
    const std::string tag = std::to_string(static_cast<int>(r));
    benchmark::RegisterBenchmark(("BM_Unsharp/" + tag).c_str(), BM_Unsharp, r)
        ->UseManualTime()->Iterations(1)->Repetitions(3);
    benchmark::RegisterBenchmark(("BM_VipsSharpen/" + tag).c_str(), BM_VipsSharpen, r)
        ->UseManualTime()->Iterations(1)->Repetitions(3);
  }
  for (int p = 0; p < 4; ++p) {
    benchmark::RegisterBenchmark((std::string("BM_Conv/") + kPresetNames[p]).c_str(), BM_Conv, p)
        ->UseManualTime()->Iterations(1)->Repetitions(3);
    benchmark::RegisterBenchmark((std::string("BM_VipsConv/") + kPresetNames[p]).c_str(), BM_VipsConv, p)
        ->UseManualTime()->Iterations(1)->Repetitions(3);
  }
  benchmark::RegisterBenchmark("BM_VipsCopy", BM_VipsCopy)->UseManualTime()->Iterations(1)->Repetitions(3);
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  std::vector<BenchRatio::Pair> pairs;
  const std::string t = "/iterations:1/repeats:3/manual_time";
  for (const char* r : {"1", "10", "100"})
    pairs.push_back({std::string("BM_Gauss/") + r + t, std::string("BM_VipsGauss/") + r + t,
                     std::string("gaussblur r ") + r});
  for (const char* r : {"1", "3", "10", "100"})
    pairs.push_back({std::string("BM_Unsharp/") + r + t, std::string("BM_VipsSharpen/") + r + t,
                     std::string("unsharp r ") + r});
  for (const char* p : kPresetNames)
    pairs.push_back({std::string("BM_Conv/") + p + t, std::string("BM_VipsConv/") + p + t, std::string("conv ") + p});
  BenchRatio reporter("10000 x 10000 RGB, 8 threads: seconds, ours / vips (below 1: ours faster)", pairs);
  reporter.setFooter([&] {
    std::printf("  vips copy of the same .v file: %.3f s\n", reporter.iterationTime("BM_VipsCopy" + t));
  });
  return reporter.run(argc, argv);
}
