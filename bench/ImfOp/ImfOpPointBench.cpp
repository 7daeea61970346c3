// The point operators on a 10000 x 10000 RGB image: every 1024 x 1024 tile of
// the result on eight threads (each tile a new raster filled with the input's
// pixels, as the image model hands a point operator its tile, then the
// operator in place), against the peer doing the same work from a .v file on
// /dev/shm to a .v file with eight threads:
//
//   Invert against `vips invert`;
//   Gamma correction (2.2), Levels (master and three channel curves) and
//   Brightness/Contrast (30, 40) against `vips maplut` with the same table
//   (one band for gamma and brightness/contrast, three for levels);
//   Desaturate (a one-pixel neighbourhood operator: the tile from the
//   input's view grown by 1) against `vips colourspace b-w`;
//   Hue/Saturation (hue 90, saturation 30) against ImageMagick's
//   `-modulate 100,130,150` on eight threads, from and to PPM files on
//   /dev/shm (it reads no .v file).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfTAS_Hotlist.h"
#include "ImfOpBenchImage.h"
#include "ImfOp/ImfOp_BrightnessContrast.h"
#include "ImfOp/ImfOp_Desaturate.h"
#include "ImfOp/ImfOp_GammaCorrection.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_Invert.h"
#include "ImfOp/ImfOp_LevelsAdjust.h"

namespace {

using ImfOpBench::dir;
using ImfOpBench::image;
using ImfOpBench::kSide;

const IgcRectArea kAll{IgcRect(0, 0, kSide, kSide)};
const ImfLevelsSpec kLevels[4] = {{10, 240, 1.3, 250, 5}, {0, 200, 0.7, 255, 20}, {30, 255, 2.2, 180, 0}, {5, 250, 1.0, 0, 255}};

void items(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide); }

void oursPoint(benchmark::State& state, const ImfOp_Filter1x1& op) {
  ImfOpBench::Image& img = image();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ImfOpBench::forEachTile(kSide, kSide, [&](const IgcRect& r) {
      IrsRas tile = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, r));
      tile.copy(IrsRasConst(img.image, r));
      op.runPoint(tile);
    });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  items(state);
}

void vips(benchmark::State& state, const std::string& args) {
  if (!image().vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds("vips " + args + " --vips-concurrency=8"));
  items(state);
}

// A 256 x 1 lookup table of `bands` bands as a .v file; entry i of band k is
// at[k][i].
std::string lut(const std::string& name, int bands, const uint8_t* const* at) {
  const std::string raw = dir() + "/" + name + ".raw", v = dir() + "/" + name + ".v";
  {
    std::ofstream f(raw, std::ios::binary);
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < bands; ++k) f.put(static_cast<char>(at[k][i]));
  }
  BenchPeer::run("vips rawload " + raw + " " + v + " 256 1 " + std::to_string(bands));
  return v;
}

void BM_Invert(benchmark::State& s) { oursPoint(s, ImfOp_Invert(kAll)); }
void BM_VipsInvert(benchmark::State& s) { vips(s, "invert " + dir() + "/in.v " + dir() + "/out.v"); }

void BM_Gamma(benchmark::State& s) { oursPoint(s, ImfOp_GammaCorrection(kAll, 2.2)); }
void BM_VipsGamma(benchmark::State& s) {
  const ImfOp_GammaCorrection op(kAll, 2.2);
  const uint8_t* t[1] = {op.lut8()};
  vips(s, "maplut " + dir() + "/in.v " + dir() + "/out.v " + lut("gamma", 1, t));
}

void BM_Levels(benchmark::State& s) { oursPoint(s, ImfOp_LevelsAdjust(kAll, 4, kLevels)); }
void BM_VipsLevels(benchmark::State& s) {
  ImfLevelsTables tables;
  tables.build(4, kLevels);
  static uint8_t b[3][256];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) b[k][i] = static_cast<uint8_t>(tables.levels[256 * k + i]);
  const uint8_t* t[3] = {b[0], b[1], b[2]};
  vips(s, "maplut " + dir() + "/in.v " + dir() + "/out.v " + lut("levels", 3, t));
}

// Brightness/contrast frozen on an RGB image (its tables depend only on the
// pixel type).
IgcSmartPointer<ImfOp_BrightnessContrast> frozenBC() {
  static IgcSmartPointer<ImfAnchor_SmallRas> root = [] {
    IgcSmartPointer<ImfAnchor_SmallRas> a(new ImfAnchor_SmallRas(IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 8, 8)))));
    a->freeze();
    return a;
  }();
  IgcSmartPointer<ImfOp_BrightnessContrast> op(new ImfOp_BrightnessContrast(kAll, 30, 40));
  ImfTAS_HotlistSet hot;
  op->setPredecessor(root.get(), &hot);
  return op;
}
void BM_BrightnessContrast(benchmark::State& s) { oursPoint(s, *frozenBC()); }
void BM_VipsBrightnessContrast(benchmark::State& s) {
  auto op = frozenBC();
  const uint8_t* t[1] = {op->lut8()};
  vips(s, "maplut " + dir() + "/in.v " + dir() + "/out.v " + lut("bc", 1, t));
}

void BM_Desaturate(benchmark::State& s) {
  ImfOpBench::Image& img = image();
  const ImfOp_Desaturate op(kAll);
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    ImfOpBench::forEachTile(kSide, kSide, [&](const IgcRect& r) {
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, r));
      op.runNeighbourhood(dst, IrsRasConst(img.padded, IgcRect(r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1)));
    });
    s.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  items(s);
}
void BM_VipsDesaturate(benchmark::State& s) {
  vips(s, "colourspace " + dir() + "/in.v " + dir() + "/out.v b-w");
}
void BM_HueSaturation(benchmark::State& s) { oursPoint(s, ImfOp_HueSaturation(90, 30, 0)); }
void BM_VipsHueSaturation(benchmark::State& s) {
  if (!image().vipsReady || !BenchPeer::run("vips copy " + dir() + "/in.v " + dir() + "/in.ppm")) {
    s.SkipWithError("vips is needed");
    return;
  }
  for (auto _ : s)
    s.SetIterationTime(BenchPeer::seconds("/usr/bin/convert-im6.q16 -limit thread 8 " + dir() + "/in.ppm -modulate 100,130,150 " +
                                          dir() + "/out.ppm"));
  items(s);
  BenchPeer::run("rm -f " + dir() + "/in.ppm " + dir() + "/out.ppm");
}
void BM_VipsCopy(benchmark::State& s) { vips(s, "copy " + dir() + "/in.v " + dir() + "/out.v"); }

struct Entry {
  const char* name;
  void (*ours)(benchmark::State&);
  void (*peer)(benchmark::State&);
};
const Entry kEntries[] = {{"Invert", BM_Invert, BM_VipsInvert},
                          {"Gamma", BM_Gamma, BM_VipsGamma},
                          {"Levels", BM_Levels, BM_VipsLevels},
                          {"BrightnessContrast", BM_BrightnessContrast, BM_VipsBrightnessContrast},
                          {"Desaturate", BM_Desaturate, BM_VipsDesaturate},
                          {"HueSaturation", BM_HueSaturation, BM_VipsHueSaturation}};

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  const std::string t = "/iterations:1/repeats:3/manual_time";
  for (const Entry& e : kEntries) {
    const std::string ours = std::string("BM_") + e.name, peer = std::string("BM_Vips") + e.name;
    benchmark::RegisterBenchmark(ours.c_str(), e.ours)->UseManualTime()->Iterations(1)->Repetitions(3);
    benchmark::RegisterBenchmark(peer.c_str(), e.peer)->UseManualTime()->Iterations(1)->Repetitions(3);
    pairs.push_back({ours + t, peer + t, e.name});
  }
  benchmark::RegisterBenchmark("BM_VipsCopy", BM_VipsCopy)->UseManualTime()->Iterations(1)->Repetitions(3);
  BenchRatio reporter("10000 x 10000 RGB, 8 threads: seconds, ours / peer (below 1: ours faster)", pairs);
  reporter.setFooter([&] {
    std::printf("  vips copy of the same .v file: %.3f s\n", reporter.iterationTime("BM_VipsCopy" + t));
  });
  return reporter.run(argc, argv);
}
