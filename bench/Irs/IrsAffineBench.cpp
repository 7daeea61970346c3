// Affine resampling of a 4096 x 4096 RGB raster, one thread, against libvips'
// command line on the same pixels (`vips affine`, `vips resize`,
// --vips-concurrency=1). vips runs on a native .v file in /dev/shm; its figure
// is the whole command minus `vips copy` of the same file (start-up, load and
// save). Both sides compute the same output area, so the ratio is per output
// pixel.
//
//   rotate: 30 degrees and scale 0.9 about the centre, the 2680 x 2680 square
//     that lies inside the rotated image (vips: affine with --oarea).
//     Bilinear against vips' bilinear interpolator; Lanczos3 and Lanczos2
//     against vips' bicubic, the widest interpolator `vips affine` has (it
//     has no Lanczos interpolator).
//   scale: 0.9 alone; Lanczos3 against `vips resize 0.9 --kernel lanczos3`
//     (a separable reduce).
//
// The last row compares our own bilinear rotation done as 128 x 128 tiles with
// the same done in one call (per-call cost).
//
// Under the table: the bilinear rotation's agreement with vips' (their pixel
// centre and phase rules differ, so not exact).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "Irs/IrsOpAffine.h"

namespace {

constexpr int kSide = 4096;
constexpr int kRotOut = 2680;
constexpr int kScaleOut = 3686;

std::string dir() {
  static const std::string d = BenchPeer::scratchDir("irs_affine_bench");
  return d;
}

using BenchPeer::run;
using BenchPeer::seconds;

IgcAffine rotation() {
  const double r = 30 * 3.141592653589793 / 180, s = 0.9;
  IgcAffine m(s * std::cos(r), s * std::sin(r), -s * std::sin(r), s * std::cos(r), 0, 0);
  m.tx = kRotOut / 2.0 - m.a * (kSide / 2.0) - m.c * (kSide / 2.0);
  m.ty = kRotOut / 2.0 - m.b * (kSide / 2.0) - m.d * (kSide / 2.0);
  return m;
}

struct Pixels {
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)));
  std::vector<uint8_t> bytes;
  bool vipsReady = false;
  std::string agreement = "not compared";

  Pixels() {
    // A smooth field with some texture, so that interpolation does real work.
    bytes.resize(size_t{3} * kSide * kSide);
    uint32_t seed = 12345;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) & 31);
        uint8_t* p = &bytes[(size_t{1} * y * kSide + x) * 3];
        p[0] = static_cast<uint8_t>((x / 16 + noise) & 255);
        p[1] = static_cast<uint8_t>((y / 16 + noise) & 255);
        p[2] = static_cast<uint8_t>(((x + y) / 32 + noise) & 255);
      }
    IrsBufWriteAccess<unsigned char> w;
    w.openWhole(src);
    for (int y = 0; y < kSide; ++y)
      std::memcpy(w.ptr() + static_cast<std::ptrdiff_t>(y) * w.rowInc(), &bytes[size_t{3} * y * kSide],
                  size_t{3} * kSide);
    w.end();
    {
      std::ofstream raw(dir() + "/in.raw", std::ios::binary);
      raw.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    vipsReady = run("vips rawload " + dir() + "/in.raw " + dir() + "/in.v " + std::to_string(kSide) + " " +
                    std::to_string(kSide) + " 3");
  }
  ~Pixels() { run("rm -rf " + dir()); }
};

Pixels& pixels() {
  static Pixels p;
  return p;
}

void ours(benchmark::State& state, Irs::FilterId filter, const IgcAffine& m, const IgcRect& dst) {
  Pixels& px = pixels();
  const IgcRect need = IrsAffineNeededSourceRect(filter, dst, m);
  if (!IgcRect(0, 0, kSide, kSide).contains(need)) {
    state.SkipWithError("the output needs pixels outside the source");
    return;
  }
  IrsRas out = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, dst));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    IrsAffineTransform(out, filter, m, px.src);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{dst.x1 - dst.x0} * (dst.y1 - dst.y0));
}

void vips(benchmark::State& state, const std::string& op, int64_t outPixels) {
  Pixels& px = pixels();
  if (!px.vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  for (auto _ : state) {
    const double full = seconds("vips " + op + " --vips-concurrency=1");
    const double io = seconds("vips copy --vips-concurrency=1 " + dir() + "/in.v " + dir() + "/copy.v");
    state.SetIterationTime(full > io ? full - io : full);
  }
  state.SetItemsProcessed(state.iterations() * outPixels);
}

std::string vipsAffine(const char* interpolate) {
  const IgcAffine m = rotation();
  char args[512];
  std::snprintf(args, sizeof args,
                "affine %s/in.v %s/out.v \"%.17g %.17g %.17g %.17g\" --odx %.17g --ody %.17g "
                "--oarea \"0 0 %d %d\" --interpolate %s",
                dir().c_str(), dir().c_str(), m.a, m.c, m.b, m.d, m.tx, m.ty, kRotOut, kRotOut, interpolate);
  return args;
}

const IgcRect kRotDst(0, 0, kRotOut, kRotOut);
const IgcRect kScaleDst(2, 2, kScaleOut - 4, kScaleOut - 4);

void BM_RotateBilinear(benchmark::State& s) { ours(s, Irs::Bilinear, rotation(), kRotDst); }
// The same rotation computed as 128 x 128 tiles, one call each (the image
// model's tiles): the per-call cost against the one call above.
void BM_RotateBilinearTiles(benchmark::State& state) {
  Pixels& px = pixels();
  IrsRas out = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, kRotDst));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int y = 0; y < kRotOut; y += 128)
      for (int x = 0; x < kRotOut; x += 128) {
        IrsRas tile(out, IgcRect(x, y, std::min(x + 128, kRotOut), std::min(y + 128, kRotOut)));
        IrsAffineTransform(tile, Irs::Bilinear, rotation(), px.src);
      }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kRotOut} * kRotOut);
}
void BM_RotateLanczos2(benchmark::State& s) { ours(s, Irs::Lanczos2, rotation(), kRotDst); }
void BM_RotateLanczos3(benchmark::State& s) { ours(s, Irs::Lanczos3, rotation(), kRotDst); }
void BM_ScaleLanczos3(benchmark::State& s) { ours(s, Irs::Lanczos3, IgcAffine(0.9, 0, 0, 0.9, 0, 0), kScaleDst); }
void BM_VipsRotateBilinear(benchmark::State& s) {
  vips(s, vipsAffine("bilinear"), int64_t{kRotOut} * kRotOut);
  Pixels& px = pixels();
  if (!px.vipsReady) return;
  // Agreement of the two bilinear rotations.
  run("vips rawsave " + dir() + "/out.v " + dir() + "/out.raw");
  std::ifstream in(dir() + "/out.raw", std::ios::binary);
  const std::vector<char> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  IrsRas out = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, kRotDst));
  IrsAffineTransform(out, Irs::Bilinear, rotation(), px.src);
  IrsBufReadAccess<unsigned char> r;
  r.openWhole(out);
  if (theirs.size() != size_t{3} * kRotOut * kRotOut) {
    px.agreement = "vips output of another size";
    return;
  }
  double se = 0;
  int worst = 0;
  for (int y = 0; y < kRotOut; ++y)
    for (int x = 0; x < kRotOut * 3; ++x) {
      const int d = r.ptr()[static_cast<std::ptrdiff_t>(y) * r.rowInc() + x] -
                    static_cast<uint8_t>(theirs[(size_t{1} * y * kRotOut) * 3 + x]);
      se += double(d) * d;
      worst = std::max(worst, std::abs(d));
    }
  char text[128];
  std::snprintf(text, sizeof text, "PSNR %.1f dB, largest difference %d",
                10 * std::log10(255.0 * 255.0 / (se / (3.0 * kRotOut * kRotOut) + 1e-12)), worst);
  px.agreement = text;
}
void BM_VipsRotateBicubic(benchmark::State& s) { vips(s, vipsAffine("bicubic"), int64_t{kRotOut} * kRotOut); }
void BM_VipsScaleLanczos3(benchmark::State& s) {
  vips(s, "resize " + dir() + "/in.v " + dir() + "/out.v 0.9 --kernel lanczos3", int64_t{kScaleOut} * kScaleOut);
}

BENCHMARK(BM_RotateBilinear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RotateBilinearTiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsRotateBilinear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RotateLanczos2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RotateLanczos3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VipsRotateBicubic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScaleLanczos3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VipsScaleLanczos3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const std::string t = "/manual_time";
  BenchRatio reporter(
      "4096 x 4096 RGB, one thread, per output pixel (ratio: ours / vips pixels per second, goal >= 1)",
      {{"BM_RotateBilinear/iterations:5" + t, "BM_VipsRotateBilinear/iterations:3" + t, "rotate bilinear"},
       {"BM_RotateLanczos3/iterations:3" + t, "BM_VipsRotateBicubic/iterations:3" + t, "rotate Lanczos3 / bicubic"},
       {"BM_RotateLanczos2/iterations:3" + t, "BM_VipsRotateBicubic/iterations:3" + t, "rotate Lanczos2 / bicubic"},
       {"BM_ScaleLanczos3/iterations:3" + t, "BM_VipsScaleLanczos3/iterations:3" + t, "scale 0.9 Lanczos3"},
       {"BM_RotateBilinearTiles/iterations:5" + t, "BM_RotateBilinear/iterations:5" + t,
        "bilinear 128^2 tiles / one call (ours)"}},
      BenchRatio::Per::Item, BenchRatio::Show::Rate);
  reporter.setFooter([] { std::printf("  bilinear rotation against vips: %s\n", pixels().agreement.c_str()); });
  return reporter.run(argc, argv);
}
