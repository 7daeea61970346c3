// The affine operator's tiles on a 10000 x 10000 RGB image: every
// 1024 x 1024 tile of the result on eight threads, each tile's source made
// as the image model makes it (the request's area, the fill beyond the
// image, the image's pixels copied in; an orientation copy reads the image
// directly), against the vips command doing the same from a .v file on
// /dev/shm to a .v file with eight threads (the whole command).
//
//   Rotate 45 (Lanczos2) against `vips rotate 45` (its default, bilinear:
//   vips' rotate has no Lanczos interpolator);
//   Flip, a horizontal mirror (an orientation copy), against `vips flip
//   horizontal`.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "BenchRatio.h"
#include "ImfOp/ImfAffinePlan.h"
#include "ImfOpBenchImage.h"
#include "Irs/IrsPixelValue.h"

namespace {

using ImfOpBench::dir;
using ImfOpBench::image;
using ImfOpBench::kSide;

ImfAffinePlan planOf(const IgcAffine& m, Irs::FilterId filter) {
  IgcRect r;
  ImfAffinePlan::outputRectFor(m, IgcXY(kSide, kSide), IgcXY(), r);
  return ImfAffinePlan(m, filter, IgcXY(kSide, kSide), IgcXY(), r);
}

void ours(benchmark::State& state, const ImfAffinePlan& plan, bool assemble) {
  ImfOpBench::Image& img = image();
  const IrsPixelValue fill(IrsPixelType(Irs::RGB), 255, 255, 255, 0, 0);
  const IgcXY d = plan.outputDims();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ImfOpBench::forEachTile(d.x, d.y, [&](const IgcRect& r) {
      ImfAffineSourceRequest req[2];
      plan.requests(r, 1.0, req);
      IrsRasConst src;
      if (assemble) {
        IrsRas s = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, req[0].area));
        if (!img.image.rect().contains(req[0].area)) s.fill(fill);
        s.copy(img.image);
        src = s;
      } else {
        src = IrsRasConst(img.image, req[0].area);
      }
      IrsRas tile = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, r));
      plan.render(tile, 1.0, &src, 1);
    });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{d.x} * d.y);
}

void vips(benchmark::State& state, const std::string& args, int64_t pixels) {
  if (!image().vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds("vips " + args + " --vips-concurrency=8"));
  state.SetItemsProcessed(state.iterations() * pixels);
}

IgcAffine rotation45() {
  const double r = 45 * 3.141592653589793 / 180;
  return IgcAffine(std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0);
}
IgcAffine mirror() {
  IgcAffine m;
  m.setSymmetry(IgcSymmetry(7), 0.0, 0.0);
  return m;
}

void BM_Rotate45(benchmark::State& s) { ours(s, planOf(rotation45(), Irs::Lanczos2), true); }
void BM_VipsRotate45(benchmark::State& s) {
  const IgcXY d = planOf(rotation45(), Irs::Lanczos2).outputDims();
  vips(s, "rotate " + dir() + "/in.v " + dir() + "/out.v 45", int64_t{d.x} * d.y);
}
void BM_Flip(benchmark::State& s) { ours(s, planOf(mirror(), Irs::Bilinear), false); }
void BM_VipsFlip(benchmark::State& s) {
  vips(s, "flip " + dir() + "/in.v " + dir() + "/out.v horizontal", int64_t{kSide} * kSide);
}
void BM_VipsCopy(benchmark::State& s) {
  vips(s, "copy " + dir() + "/in.v " + dir() + "/out.v", int64_t{kSide} * kSide);
}

BENCHMARK(BM_Rotate45)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VipsRotate45)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Flip)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VipsFlip)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VipsCopy)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  const std::string t = "/iterations:1/repeats:3/manual_time";
  BenchRatio reporter("10000 x 10000 RGB, 8 threads: seconds, ours / vips (below 1: ours faster)",
                      {{"BM_Rotate45" + t, "BM_VipsRotate45" + t, "rotate 45 (Lanczos2 / bilinear)"},
                       {"BM_Flip" + t, "BM_VipsFlip" + t, "flip horizontal"}});
  reporter.setFooter([&] {
    std::printf("  vips copy of the same .v file: %.3f s\n", reporter.iterationTime("BM_VipsCopy" + t));
  });
  return reporter.run(argc, argv);
}
