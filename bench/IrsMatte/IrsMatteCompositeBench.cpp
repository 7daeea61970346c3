// "Over" of a 4096 x 4096 RGBA view (RGB colour premultiplied by a separate
// alpha plane) onto an RGB raster through IrsMatte, in place and into a
// third raster, as whole rasters and as 128 x 128 tiles, against libvips'
// `vips composite2 bg fg out over --premultiplied` on the same pixels, one
// thread. vips is timed as its whole command on native .v files in /dev/shm
// minus `vips copy` of the foreground (start-up, load and save). Then the
// dispatcher's own cost: one 128 x 128 tile through IrsMatte against the
// same table-B kernel called directly on a filled record.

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
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Standard.h"
#include "IrsMatte/IrsMatte.h"
#include "IrsMatte/IrsMatteTableB.h"

namespace {

constexpr int kSide = 4096;
constexpr int kTile = 128;

std::string dir() {
  static const std::string d = BenchPeer::scratchDir("irs_matte_bench");
  return d;
}

using BenchPeer::run;

using BenchPeer::seconds;

// The timed peer commands: the composite, and a copy of the foreground (the
// same start-up, load and save) whose time is taken off. Each is run once
// when the files are made, so a command that fails is not timed.
std::string vipsOver() {
  return "VIPS_CONCURRENCY=1 vips composite2 --vips-concurrency=1 --premultiplied " + dir() + "/bg.v " + dir() +
         "/fg.v " + dir() + "/out.v over";
}
std::string vipsCopy() {
  return "VIPS_CONCURRENCY=1 vips copy --vips-concurrency=1 " + dir() + "/fg.v " + dir() + "/copy.v";
}

IrsRas rgbRaster(bool withAlpha) {
  IgcSmartPointer<IrsBuf_Standard> b;
  IrsBuf_Standard::create(b, IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)), IgcXY(), nullptr);
  if (!withAlpha) b->changeHasAlpha(false);
  b->materializeColor();
  if (withAlpha) b->materializeAlpha();
  return IrsRas(b.get());
}

// Copies interleaved bytes (3 colour samples, then alpha when given) into the view.
void load(IrsRas& v, const std::vector<uint8_t>& colour, const std::vector<uint8_t>* alpha) {
  IrsBufWriteAccess<unsigned char> c;
  c.openWhole(v);
  for (int y = 0; y < kSide; ++y)
    std::memcpy(c.ptr() + int64_t(y) * c.rowInc(), &colour[size_t(y) * kSide * 3], kSide * 3);
  c.end();
  if (!alpha) return;
  IrsBufAlphaWriteAccess<unsigned char> a;
  a.openWhole(v);
  for (int y = 0; y < kSide; ++y) std::memcpy(a.ptr() + int64_t(y) * a.rowInc(), &(*alpha)[size_t(y) * kSide], kSide);
}

struct Pixels {
  std::vector<uint8_t> bg, fg, fgAlpha;
  IrsRas dst = rgbRaster(false), out = rgbRaster(false), over = rgbRaster(true);
  bool vipsReady = false;

  Pixels() {
    const size_t n = size_t(kSide) * kSide;
    bg.resize(3 * n);
    fg.resize(3 * n);
    fgAlpha.resize(n);
    uint32_t s = 2281;
    auto next = [&] {
      s = s * 1103515245u + 12345u;
      return s >> 16;
    };
    for (size_t i = 0; i < n; ++i) {
      // A quarter transparent, a quarter opaque, the rest in between.
      const unsigned r = next() % 4;
      const unsigned a = r == 0 ? 0 : r == 1 ? 255 : next() % 256;
      fgAlpha[i] = uint8_t(a);
      for (int c = 0; c < 3; ++c) {
        bg[3 * i + size_t(c)] = uint8_t(next());
        fg[3 * i + size_t(c)] = uint8_t(((next() % 256) * a + 127) / 255);
      }
    }
    load(dst, bg, nullptr);
    load(over, fg, &fgAlpha);
    if (!run("mkdir -p " + dir())) return;
    {
      std::ofstream b(dir() + "/bg.raw", std::ios::binary);
      b.write(reinterpret_cast<const char*>(bg.data()), std::streamsize(bg.size()));
      std::vector<uint8_t> rgba(4 * n);
      for (size_t i = 0; i < n; ++i) {
        std::memcpy(&rgba[4 * i], &fg[3 * i], 3);
        rgba[4 * i + 3] = fgAlpha[i];
      }
      std::ofstream f(dir() + "/fg.raw", std::ios::binary);
      f.write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
    }
    // Loaded as sRGB: composite2 has no route from the raw loader's
    // "multiband" into its compositing space and fails at once.
    const std::string side = std::to_string(kSide) + " " + std::to_string(kSide) + " ";
    vipsReady = run("vips rawload " + dir() + "/bg.raw " + dir() + "/bg.v " + side + "3 --interpretation srgb") &&
                run("vips rawload " + dir() + "/fg.raw " + dir() + "/fg.v " + side + "4 --interpretation srgb") &&
                run(vipsOver()) && run(vipsCopy());
  }
  ~Pixels() { run("rm -rf " + dir()); }
  void restore() { load(dst, bg, nullptr); }
};

Pixels& pixels() {
  static Pixels p;
  return p;
}

void BM_VipsOver(benchmark::State& state) {
  Pixels& px = pixels();
  if (!px.vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  for (auto _ : state) {
    const double full = seconds(vipsOver());
    const double io = seconds(vipsCopy());
    state.SetIterationTime(full > io ? full - io : full);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

template <class F>
void timed(benchmark::State& state, F&& f) {
  Pixels& px = pixels();
  for (auto _ : state) {
    px.restore();
    const auto t0 = std::chrono::steady_clock::now();
    f(px);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_OverInPlace(benchmark::State& state) {
  timed(state, [](Pixels& px) { IrsMatte(px.dst, px.dst, {}, {}, px.over); });
}

void BM_OverInto(benchmark::State& state) {
  timed(state, [](Pixels& px) { IrsMatte(px.out, px.dst, {}, {}, px.over); });
}

void BM_OverTilesInPlace(benchmark::State& state) {
  timed(state, [](Pixels& px) {
    for (int y = 0; y < kSide; y += kTile)
      for (int x = 0; x < kSide; x += kTile) {
        const IgcRect r(x, y, x + kTile, y + kTile);
        IrsRas d(px.dst, r);
        IrsMatte(d, d, {}, {}, IrsRasConst(px.over, r));
      }
  });
}

void BM_OverTilesInto(benchmark::State& state) {
  timed(state, [](Pixels& px) {
    for (int y = 0; y < kSide; y += kTile)
      for (int x = 0; x < kSide; x += kTile) {
        const IgcRect r(x, y, x + kTile, y + kTile);
        IrsRas d(px.out, r);
        IrsMatte(d, IrsRasConst(px.dst, r), {}, {}, IrsRasConst(px.over, r));
      }
  });
}

// One tile, many times: through IrsMatte, and the kernel on a record filled
// once from the same accesses.
const IgcRect kOneTile(1024, 1024, 1024 + kTile, 1024 + kTile);

void BM_TileDispatch(benchmark::State& state) {
  Pixels& px = pixels();
  IrsRas d(px.out, kOneTile);
  const IrsRasConst a(px.dst, kOneTile), b(px.over, kOneTile);
  for (auto _ : state) IrsMatte(d, a, {}, {}, b);
  state.SetItemsProcessed(state.iterations() * kTile * kTile);
}

// The kernel on a record filled once over rect (the same accesses the
// dispatcher opens).
struct KernelCall {
  IrsBufWriteAccess<unsigned char> wd;
  IrsBufReadAccess<unsigned char> ra, rb;
  IrsBufAlphaReadAccess<unsigned char> rw;
  IrsMatteKernelParams p;
  IrsMatteKernel k = IrsMatteLookupB(3, Irs::Raster, Irs::Raster, 0, Irs::Raster, Irs::Raster, Irs::Normal8);

  KernelCall(Pixels& px, const IgcRect& rect) {
    wd.open(px.out, rect);
    ra.open(px.dst, rect);
    rb.open(px.over, rect);
    rw.open(px.over, rect);
    const int w = rect.x1 - rect.x0;
    auto cursor = [w](const void* ptr, IgcXY incs) {
      return IrsMatteOperand{const_cast<void*>(ptr), 0, incs.x, incs.y, incs.y - w * incs.x};
    };
    p.rect = rect;
    p.numComponents = 3;
    p.dst = cursor(wd.ptr(), wd.increments());
    p.srcA = cursor(ra.ptr(), ra.increments());
    p.srcB = cursor(rb.ptr(), rb.increments());
    p.weight = cursor(rw.ptr(), rw.increments());
  }
};

void BM_TileKernel(benchmark::State& state) {
  KernelCall call(pixels(), kOneTile);
  for (auto _ : state) call.k(&call.p);
  state.SetItemsProcessed(state.iterations() * kTile * kTile);
}

// The fixed cost of a call: one pixel through IrsMatte and through the kernel.
const IgcRect kOnePixel(1024, 1024, 1025, 1025);

void BM_PixelDispatch(benchmark::State& state) {
  Pixels& px = pixels();
  IrsRas d(px.out, kOnePixel);
  const IrsRasConst a(px.dst, kOnePixel), b(px.over, kOnePixel);
  for (auto _ : state) IrsMatte(d, a, {}, {}, b);
}

void BM_PixelKernel(benchmark::State& state) {
  KernelCall call(pixels(), kOnePixel);
  for (auto _ : state) call.k(&call.p);
}

BENCHMARK(BM_VipsOver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OverInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OverInto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OverTilesInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OverTilesInto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TileDispatch)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_TileKernel)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_PixelDispatch)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_PixelKernel)->Unit(benchmark::kNanosecond)->Repetitions(5)->ReportAggregatesOnly(false);

}  // namespace

int main(int argc, char** argv) {
  const std::string vips = "BM_VipsOver/iterations:3/manual_time";
  BenchRatio reporter(
      "4096 x 4096 RGBA over RGB, one thread (ratio: vips time / ours, goal >= 1; "
      "tile dispatch: kernel time / IrsMatte time, goal >= 0.95)",
      {{"BM_OverInPlace/iterations:10/manual_time", vips, "whole raster, in place"},
       {"BM_OverInto/iterations:10/manual_time", vips, "whole raster, into a third raster"},
       {"BM_OverTilesInPlace/iterations:10/manual_time", vips, "128 x 128 tiles, in place"},
       {"BM_OverTilesInto/iterations:10/manual_time", vips, "128 x 128 tiles, into a third raster"},
       {"BM_TileDispatch/repeats:5", "BM_TileKernel/repeats:5",
        "one tile: IrsMatte against the kernel (fastest of 5)"}},
      BenchRatio::Per::Item, BenchRatio::Show::Speedup);
  // The dispatcher's own cost per call (one pixel through IrsMatte less the
  // kernel on one pixel), as a share of the kernel's time for a whole tile.
  reporter.setFooter([&reporter] {
    const double dispatch = reporter.iterationTime("BM_PixelDispatch/repeats:5");
    const double kernel = reporter.iterationTime("BM_PixelKernel/repeats:5");
    const double tile = reporter.iterationTime("BM_TileKernel/repeats:5");
    if (dispatch > 0 && kernel > 0 && tile > 0)
      std::printf("  dispatch cost per call %.0f ns = %.2f%% of one 128 x 128 tile's kernel time (goal < 5%%)\n",
                  (dispatch - kernel) * 1e9, 100 * (dispatch - kernel) / tile);
  });
  return reporter.run(argc, argv);
}
