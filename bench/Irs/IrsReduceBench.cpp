// 2:1 reduction of an 8192 x 8192 RGB raster (2 x 2 box, (sum + 2) >> 2)
// against libvips' `vips shrink in out 2 2` (the same box) on the same pixels,
// one thread on both sides. vips is timed as its whole command on a native
// .v file in /dev/shm minus `vips copy` of the same file (start-up, load and
// save); ours runs on the raster in memory. Magnification by 2 and by 4
// (replication) of a 2048 x 2048 RGB raster against `vips zoom` is timed the
// same way. The largest difference of the reduced samples from vips' output
// is printed under the table (vips rounds per pass, so up to 1 is expected).
// Two figures have a baseline of our own: the reduction done as 128 x 128
// tiles of their own buffers against the whole raster at once (the cost per call),
// and point sampling of 4096 x 4096 onto 2731 x 2731 (a ratio of 1.5)
// against `vips resize 0.6667 --kernel nearest`.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsScaleRas.h"

namespace {

constexpr int kSide = 8192;
constexpr int kZoomSide = 2048;

std::string dir() {
  static const std::string d = BenchPeer::scratchDir("irs_reduce_bench");
  return d;
}

using BenchPeer::run;
using BenchPeer::seconds;

struct Pixels {
  std::vector<uint8_t> src = std::vector<uint8_t>(size_t{3} * kSide * kSide);
  std::vector<uint8_t> dst = std::vector<uint8_t>(size_t{3} * (kSide / 2) * (kSide / 2));
  std::vector<uint8_t> zoomed = std::vector<uint8_t>(size_t{3} * kZoomSide * kZoomSide * 16);
  IrsSamplePtr srcFirst{src.data(), 0}, dstFirst{dst.data(), 0}, zoomFirst{zoomed.data(), 0};
  IrsRas srcView =
      IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)), IgcXY(3, 3 * kSide), &srcFirst);
  IrsRas dstView = IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide / 2, kSide / 2)),
                                        IgcXY(3, 3 * (kSide / 2)), &dstFirst);
  bool vipsReady = false;
  std::string check = "not compared";

  Pixels() {
    // A smooth picture with noise, like a photograph's tile.
    uint32_t s = 12345;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        for (int k = 0; k < 3; ++k) {
          s = s * 1103515245u + 12345u;
          const int v = ((x >> 5) * (k + 1) + (y >> 5) * (3 - k) + int(s >> 28)) & 255;
          src[(size_t(y) * kSide + x) * 3 + k] = static_cast<uint8_t>(v);
        }
    dir();
    {
      std::ofstream raw(dir() + "/in.raw", std::ios::binary);
      raw.write(reinterpret_cast<const char*>(src.data()), static_cast<std::streamsize>(src.size()));
      std::ofstream zraw(dir() + "/zin.raw", std::ios::binary);
      zraw.write(reinterpret_cast<const char*>(src.data()), std::streamsize{3} * kZoomSide * kZoomSide);
      std::ofstream praw(dir() + "/pin.raw", std::ios::binary);
      praw.write(reinterpret_cast<const char*>(src.data()), std::streamsize{3} * 4096 * 4096);
    }
    vipsReady = run("vips rawload " + dir() + "/in.raw " + dir() + "/in.v " + std::to_string(kSide) + " " +
                    std::to_string(kSide) + " 3") &&
                run("vips rawload " + dir() + "/zin.raw " + dir() + "/zin.v " + std::to_string(kZoomSide) + " " +
                    std::to_string(kZoomSide) + " 3") &&
                run("vips rawload " + dir() + "/pin.raw " + dir() + "/pin.v 4096 4096 3");
    run("rm -f " + dir() + "/in.raw " + dir() + "/zin.raw " + dir() + "/pin.raw");
  }
  ~Pixels() { run("rm -rf " + dir()); }
};

Pixels& pixels() {
  static Pixels p;
  return p;
}

// "vips <op> in out <args>", one thread, less the copy of the input.
void vipsTimed(benchmark::State& state, const std::string& op, const std::string& input, const std::string& output,
               const std::string& args) {
  Pixels& px = pixels();
  if (!px.vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  for (auto _ : state) {
    const double full = seconds("vips " + op + " --vips-concurrency=1 " + dir() + "/" + input + " " + dir() + "/" +
                                output + " " + args);
    const double io = seconds("vips copy --vips-concurrency=1 " + dir() + "/" + input + " " + dir() + "/copy.v");
    state.SetIterationTime(full > io ? full - io : full);
  }
}

void BM_VipsShrink(benchmark::State& state) {
  vipsTimed(state, "shrink", "in.v", "out.v", "2 2");
  Pixels& px = pixels();
  if (!px.vipsReady) return;
  run("vips rawsave " + dir() + "/out.v " + dir() + "/out.raw");
  std::ifstream in(dir() + "/out.raw", std::ios::binary);
  const std::vector<char> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  px.dstView.reduce(px.srcView, 2);
  if (theirs.size() != px.dst.size()) {
    px.check = "vips output of another size";
    return;
  }
  int worst = 0;
  size_t differing = 0;
  for (size_t i = 0; i < theirs.size(); ++i) {
    const int d = std::abs(int(uint8_t(theirs[i])) - int(px.dst[i]));
    worst = std::max(worst, d);
    differing += d != 0;
  }
  px.check = "largest difference " + std::to_string(worst) + ", " + std::to_string(differing) + " of " +
             std::to_string(theirs.size()) + " samples differ";
}

void BM_Reduce(benchmark::State& state) {
  Pixels& px = pixels();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    px.dstView.reduce(px.srcView, 2);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide / 2} * (kSide / 2));
}

// The reduction of the same pixels as 1024 tiles, each source tile of
// 256 x 256 in its own buffer (as the image model holds them) reduced into a
// 128 x 128 destination tile of its own: the same memory traffic as the
// whole raster, plus the cost of each call. With `hot` one tile is reduced
// 1024 times instead, in cache: the cost of the calls alone.
void reduceTiles(benchmark::State& state, bool hot) {
  Pixels& px = pixels();
  constexpr int kTile = 128, kPer = kSide / (2 * kTile);
  std::vector<IrsRas> sources, tiles;
  for (int ty = 0; ty < kPer; ++ty)
    for (int tx = 0; tx < kPer; ++tx) {
      const IgcRect s(tx * 2 * kTile, ty * 2 * kTile, (tx + 1) * 2 * kTile, (ty + 1) * 2 * kTile);
      IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, s));
      src.copy(px.srcView);
      sources.push_back(src);
      tiles.push_back(IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(s.x0 / 2, s.y0 / 2, s.x1 / 2, s.y1 / 2))));
      tiles.back().reduce(src, 2);  // first touch of the destination memory
      if (hot) break;
    }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPer * kPer; ++i) {
      const size_t k = hot ? 0 : static_cast<size_t>(i);
      tiles[k].reduce(sources[k], 2);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_ReduceTiles(benchmark::State& state) { reduceTiles(state, false); }
void BM_ReduceTileHot(benchmark::State& state) { reduceTiles(state, true); }

constexpr int kPointSide = 4096, kPointOut = 2731;

void BM_PointScale(benchmark::State& state) {
  Pixels& px = pixels();
  IrsRas src = IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kPointSide, kPointSide)),
                                    IgcXY(3, 3 * kPointSide), &px.srcFirst);
  IrsRas dst = IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kPointOut, kPointOut)), IgcXY(3, 3 * kPointOut),
                                    &px.zoomFirst);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    IrsScaleRas(dst, src, true);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_VipsResizeNearest(benchmark::State& state) {
  vipsTimed(state, "resize", "pin.v", "pout.v", "0.6667 --kernel nearest");
}

void BM_Magnify(benchmark::State& state) {
  Pixels& px = pixels();
  const int f = static_cast<int>(state.range(0));
  IrsRas src4096 = IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kZoomSide, kZoomSide)),
                                        IgcXY(3, 3 * kZoomSide), &px.srcFirst);
  const int side = kZoomSide * f;
  IrsRas dst = IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, side, side)), IgcXY(3, 3 * side), &px.zoomFirst);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    dst.magnify(src4096, f);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_VipsZoom(benchmark::State& state) {
  const std::string f = std::to_string(state.range(0));
  vipsTimed(state, "zoom", "zin.v", "zout.v", f + " " + f);
  run("rm -f " + dir() + "/zout.v");
}

BENCHMARK(BM_Reduce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VipsShrink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReduceTiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReduceTileHot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PointScale)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsResizeNearest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Magnify)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsZoom)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  BenchRatio reporter(
      "One thread (ratio: baseline time / ours, goal >= 1)",
      {{"BM_Reduce/iterations:10/manual_time", "BM_VipsShrink/iterations:3/manual_time", "reduce 2:1, 8192^2 RGB"},
       {"BM_Magnify/2/iterations:5/manual_time", "BM_VipsZoom/2/iterations:3/manual_time", "magnify x2, 2048^2 RGB"},
       {"BM_Magnify/4/iterations:5/manual_time", "BM_VipsZoom/4/iterations:3/manual_time", "magnify x4, 2048^2 RGB"},
       {"BM_PointScale/iterations:5/manual_time", "BM_VipsResizeNearest/iterations:3/manual_time",
        "point scale 1.5, 4096^2 RGB"},
       {"BM_ReduceTiles/iterations:10/manual_time", "BM_Reduce/iterations:10/manual_time",
        "reduce as 128^2 tiles / whole (goal >= 0.7)"},
       {"BM_ReduceTileHot/iterations:10/manual_time", "BM_Reduce/iterations:10/manual_time",
        "one hot 128^2 tile 1024 times / whole"}},
      BenchRatio::Per::Iteration, BenchRatio::Show::Speedup);
  reporter.setFooter([] { std::printf("  reduce against vips shrink: %s\n", pixels().check.c_str()); });
  return reporter.run(argc, argv);
}
