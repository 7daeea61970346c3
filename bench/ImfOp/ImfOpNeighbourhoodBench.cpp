// The rank filters on a 10000 x 10000 RGB image: every 1024 x 1024 tile of
// the result on eight threads (each tile a new raster, its source a view of
// the input grown by the operator's border), against the vips command doing
// the same from a .v file on /dev/shm to a .v file with eight threads (the
// whole command: start-up, mapping the input and writing the output
// included; the figure under the table is vips' own copy of the file).
//
//   The median of each channel at radius 1 and 5 against `vips rank` of the
//   same window at its middle index;
//   the minimum and the maximum at radius 1 and 5 against `vips rank` at
//   the window's first and last index;
//   Find Edges and Edge Detection (Sobel weights) against `vips sobel`;
//   Emboss at distance 1, angle 45, amount 100 (the centre minus its lower
//   right neighbour, plus 127) against `vips conv` of that 3 x 3 mask;
//   the 5x5 convolution of the binomial kernel (1 4 6 4 1 by itself, over
//   256) against `vips conv` of the same mask;
//   Trace Contour (level 10) against `vips sobel`; Sharpen Edge (threshold
//   0.125) against `vips conv` of its sharpening mask (8 at the centre, -1
//   at the four direct neighbours, over 4); Diffuse Reflection (gains 255,
//   128, 200, ratio 1) against `vips linear` of the same factors; Diffuse
//   (amount 5), which vips has no counterpart of, against `vips copy`.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchRatio.h"
#include "ImfOpBenchImage.h"
#include "ImfOp/ImfOp_Median.h"
#include "ImfOp/ImfOp_Convolution5x5.h"
#include "ImfOp/ImfOp_Diffuse.h"
#include "ImfOp/ImfOp_DiffuseReflection.h"
#include "ImfOp/ImfOp_EdgeDetection.h"
#include "ImfOp/ImfOp_Emboss.h"
#include "ImfOp/ImfOp_FindEdge.h"
#include "ImfOp/ImfOp_MinMax.h"
#include "ImfOp/ImfOp_SharpenEdge.h"
#include "ImfOp/ImfOp_TraceContour.h"

namespace {

using ImfOpBench::dir;
using ImfOpBench::image;
using ImfOpBench::kSide;

using ImfOpBench::items;
using ImfOpBench::oursTiles;
using ImfOpBench::vips;

std::string rank(int side, int index) {
  return "rank " + dir() + "/in.v " + dir() + "/out.v " + std::to_string(side) + " " + std::to_string(side) + " " +
         std::to_string(index);
}

void BM_Median(benchmark::State& s, int r) {
  oursTiles(s, ImfOp_Median::kBorder, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_Median::apply(d, src, r, 0); });
}
void BM_VipsMedian(benchmark::State& s, int r) {
  const int side = 2 * r + 1;
  vips(s, rank(side, side * side / 2));
}
void BM_Min(benchmark::State& s, int r) {
  oursTiles(s, ImfOp_MinMax::kBorder, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_MinMax::apply(d, src, r, 1); });
}
void BM_VipsMin(benchmark::State& s, int r) { vips(s, rank(2 * r + 1, 0)); }
void BM_Max(benchmark::State& s, int r) {
  oursTiles(s, ImfOp_MinMax::kBorder, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_MinMax::apply(d, src, r, 0); });
}
void BM_VipsMax(benchmark::State& s, int r) { vips(s, rank(2 * r + 1, (2 * r + 1) * (2 * r + 1) - 1)); }
void BM_FindEdges(benchmark::State& s, int) {
  oursTiles(s, 1, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_FindEdge::apply(d, src, 0.128); });
}
void BM_VipsFindEdges(benchmark::State& s, int) { vips(s, "sobel " + dir() + "/in.v " + dir() + "/out.v"); }
void BM_EdgeDetection(benchmark::State& s, int) {
  oursTiles(s, 1, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_EdgeDetection::apply(d, src, 0); });
}
void BM_VipsEdgeDetection(benchmark::State& s, int) { vips(s, "sobel " + dir() + "/in.v " + dir() + "/out.v"); }
void BM_Emboss(benchmark::State& s, int) {
  oursTiles(s, ImfOp_Emboss::kBorder, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_Emboss::apply(d, src, 1, 45, 100); });
}
void BM_VipsEmboss(benchmark::State& s, int) {
  const std::string mask = dir() + "/emboss.mat";
  std::ofstream(mask) << "3 3 1 127\n0 0 0\n0 1 0\n0 0 -1\n";
  vips(s, "conv " + dir() + "/in.v " + dir() + "/out.v " + mask + " --precision integer");
}
ImfKernel5x5 binomial() {
  const int w[5] = {1, 4, 6, 4, 1};
  ImfKernel5x5 k{};
  for (int i = 0; i < 25; ++i) k.coefficient[i] = w[i / 5] * w[i % 5];
  k.divisor = 256;
  return k;
}
void BM_Conv5x5(benchmark::State& s, int) {
  const ImfKernel5x5 k = binomial();
  oursTiles(s, 2, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_Convolution5x5::apply(d, src, k); });
}
void BM_VipsConv5x5(benchmark::State& s, int) {
  const ImfKernel5x5 k = binomial();
  const std::string mask = dir() + "/binomial.mat";
  {
    std::ofstream m(mask);
    m << "5 5 " << k.divisor << " " << k.offset << "\n";
    for (int i = 0; i < 25; ++i) m << k.coefficient[i] << (i % 5 == 4 ? "\n" : " ");
  }
  vips(s, "conv " + dir() + "/in.v " + dir() + "/out.v " + mask + " --precision integer");
}
void BM_TraceContour(benchmark::State& s, int) {
  oursTiles(s, 1, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_TraceContour::apply(d, src, 10, 0); });
}
void BM_VipsTraceContour(benchmark::State& s, int) { vips(s, "sobel " + dir() + "/in.v " + dir() + "/out.v"); }
void BM_SharpenEdge(benchmark::State& s, int) {
  oursTiles(s, 1, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_SharpenEdge::apply(d, src, 0.125); });
}
void BM_VipsSharpenEdge(benchmark::State& s, int) {
  const std::string mask = dir() + "/sharpen.mat";
  std::ofstream(mask) << "3 3 4 0\n0 -1 0\n-1 8 -1\n0 -1 0\n";
  vips(s, "conv " + dir() + "/in.v " + dir() + "/out.v " + mask + " --precision integer");
}
void BM_DiffuseReflection(benchmark::State& s, int) {
  const ImfOp_DiffuseReflection op(IgcRectArea(), 1, 1, 255, 128, 200);
  oursTiles(s, 1, [&](IrsRas& d, const IrsRasConst& src) { op.computeRect(d, src); });
}
void BM_VipsDiffuseReflection(benchmark::State& s, int) {
  vips(s, "linear " + dir() + "/in.v " + dir() + "/out.v \"1 0.50196 0.78431\" \"0 0 0\" --uchar");
}
void BM_Diffuse(benchmark::State& s, int) {
  oursTiles(s, ImfOp_Diffuse::kBorder, [&](IrsRas& d, const IrsRasConst& src) { ImfOp_Diffuse::apply(d, src, 5, 0, 7); });
}
void BM_VipsDiffuse(benchmark::State& s, int) { vips(s, "copy " + dir() + "/in.v " + dir() + "/out.v"); }
void BM_VipsCopy(benchmark::State& s) { vips(s, "copy " + dir() + "/in.v " + dir() + "/out.v"); }

const std::string kT = "/iterations:1/repeats:3/manual_time";

void registerAll(std::vector<BenchRatio::Pair>& pairs) {
  auto both = [&](const std::string& name, auto ours, auto peer, auto arg) {
    benchmark::RegisterBenchmark(("BM_" + name).c_str(), ours, arg)->UseManualTime()->Iterations(1)->Repetitions(3);
    benchmark::RegisterBenchmark(("BM_Vips" + name).c_str(), peer, arg)->UseManualTime()->Iterations(1)->Repetitions(3);
    pairs.push_back({"BM_" + name + kT, "BM_Vips" + name + kT, name});
  };
  for (int r : {1, 5}) both("Median/" + std::to_string(r), BM_Median, BM_VipsMedian, r);
  for (int r : {1, 5}) both("Min/" + std::to_string(r), BM_Min, BM_VipsMin, r);
  for (int r : {1, 5}) both("Max/" + std::to_string(r), BM_Max, BM_VipsMax, r);
  both("FindEdges", BM_FindEdges, BM_VipsFindEdges, 0);
  both("EdgeDetection", BM_EdgeDetection, BM_VipsEdgeDetection, 0);
  both("Emboss", BM_Emboss, BM_VipsEmboss, 0);
  both("Conv5x5", BM_Conv5x5, BM_VipsConv5x5, 0);
  both("TraceContour", BM_TraceContour, BM_VipsTraceContour, 0);
  both("SharpenEdge", BM_SharpenEdge, BM_VipsSharpenEdge, 0);
  both("DiffuseReflection", BM_DiffuseReflection, BM_VipsDiffuseReflection, 0);
  both("Diffuse", BM_Diffuse, BM_VipsDiffuse, 0);
  benchmark::RegisterBenchmark("BM_VipsCopy", BM_VipsCopy)->UseManualTime()->Iterations(1)->Repetitions(3);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  registerAll(pairs);
  BenchRatio reporter("10000 x 10000 RGB, 8 threads: seconds, ours / vips (below 1: ours faster)", pairs);
  reporter.setFooter([&] {
    std::printf("  vips copy of the same .v file: %.3f s\n", reporter.iterationTime("BM_VipsCopy" + kT));
  });
  return reporter.run(argc, argv);
}
