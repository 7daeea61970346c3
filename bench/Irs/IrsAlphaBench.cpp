// Premultiply, unpremultiply and 8-bit invert of a 4096 x 4096 RGBA raster
// (RGB colour and one alpha sample interleaved) against libvips' command
// line (`vips premultiply`, `vips unpremultiply`, `vips invert`, one
// thread) on the same pixels. vips is timed as its whole command on a
// native .v file in /dev/shm minus `vips copy` of the same file (start-up,
// load and save); it writes float results for the two alpha operations, so
// its figure still holds the three extra output bytes per sample. The
// invert results are compared byte for byte and the outcome printed under
// the table.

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

#include "../../tests/Irs/Support/IrsTestAlphaBuf.h"
#include "BenchPeer.h"
#include "BenchRatio.h"
#include "Irs/IrsPixelLoops.h"

namespace {

// One raster holds 4 x 4096 x 4096 = 67,108,864 bytes. The table title in main spells the size out
// as text, so it has to be changed together with this constant.
constexpr int kSide = 4096;

// The path is fixed on the first call. That call comes from the Pixels constructor, so the string
// is finished before the Pixels object is and is destroyed after it; ~Pixels can therefore still
// ask for the path at exit.
std::string dir() {
  static const std::string d = BenchPeer::scratchDir("irs_alpha_bench");
  return d;
}

using BenchPeer::run;

struct Pixels {
  IgcSmartPointer<IrsTestAlphaBuf> buf = new IrsTestAlphaBuf(Irs::RGBU, IgcXY(kSide, kSide));
  std::vector<uint8_t> original;
  bool vipsReady = false;
  std::string invertCheck = "not compared";

  Pixels() {
    uint8_t* p = buf->memory();
    // The fixed seed gives the same bytes on every run. Unsigned arithmetic wraps modulo 2^32, and
    // bits 16 to 23 are taken because the low bits of such a generator repeat quickly: the first
    // step gives s = 3554416254 and the byte 220.
    uint32_t s = 12345;
    for (size_t i = 0; i < size_t{4} * kSide * kSide; ++i) {
      s = s * 1103515245u + 12345u;
      p[i] = static_cast<uint8_t>(s >> 16);
    }
    // The alpha operations and the invert overwrite the buffer in place, so this copy is what
    // restore() goes back to and what vips gets as input.
    original.assign(p, p + size_t{4} * kSide * kSide);
    std::string cmd = "mkdir -p " + dir();
    if (!run(cmd)) return;
    {
      // Both streams live in this inner block so that they are flushed and closed before vips
      // opens the files.
      std::ofstream raw(dir() + "/in.raw", std::ios::binary);
      raw.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
      std::ofstream tiny(dir() + "/tiny.raw", std::ios::binary);
      tiny.write("\x10\x20\x30\x40", 4);
    }
    vipsReady = run("vips rawload " + dir() + "/in.raw " + dir() + "/in.v " + std::to_string(kSide) + " " +
                    std::to_string(kSide) + " 4") &&
                run("vips rawload " + dir() + "/tiny.raw " + dir() + "/tiny.v 1 1 4");
  }
  ~Pixels() { run("rm -rf " + dir()); }
  void restore() { std::memcpy(buf->memory(), original.data(), original.size()); }
};

Pixels& pixels() {
  static Pixels p;
  return p;
}

using BenchPeer::seconds;

// Leaves the last result in out.v, a name shared by the three operations, so whoever wants to look
// at it must do so before the next operation runs.
void vipsOp(benchmark::State& state, const char* op) {
  Pixels& px = pixels();
  if (!px.vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  const std::string base = std::string("vips ") + op + " --vips-concurrency=1 ";
  for (auto _ : state) {
    const double full = seconds(base + dir() + "/in.v " + dir() + "/out.v");
    const double io = seconds("vips copy --vips-concurrency=1 " + dir() + "/in.v " + dir() + "/copy.v");
    // Full 0.90 s and copy 0.25 s are reported as 0.65 s. If noise makes the copy the slower one,
    // the whole command's time is reported, so the figure never turns zero or negative by
    // subtraction.
    state.SetIterationTime(full > io ? full - io : full);
  }
}

void BM_VipsPremultiply(benchmark::State& state) { vipsOp(state, "premultiply"); }
void BM_VipsUnpremultiply(benchmark::State& state) { vipsOp(state, "unpremultiply"); }
void BM_VipsInvert(benchmark::State& state) {
  vipsOp(state, "invert");
  Pixels& px = pixels();
  if (!px.vipsReady) return;
  // Ours on the original bytes, all four samples of each pixel, against vips' output.
  px.restore();
  IrsRas all = IrsCreateRasOnMemory(IrsRasSpec(Irs::CMYK, IgcRect(0, 0, kSide, kSide)), IgcXY(), [&] {
    // The raster is created from the address of this object, which must outlive the lambda; an
    // automatic variable would be gone when the lambda returns.
    static IrsSamplePtr first;
    first = IrsSamplePtr(px.buf->memory(), 0);
    return &first;
  }());
  IrsInvertOp<Irs::Normal8> op{4};
  IrsForEachPixel<IrsMapTag<Irs::Normal8>>(all, op);
  run("vips rawsave " + dir() + "/out.v " + dir() + "/out.raw");
  std::ifstream in(dir() + "/out.raw", std::ios::binary);
  // The extra parentheses round the first argument keep this from being parsed as a function
  // declaration.
  const std::vector<char> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The sizes are compared first, so memcmp stays within both buffers and a missing or short
  // out.raw counts as DIFFERENT.
  px.invertCheck =
      theirs.size() == px.original.size() && std::memcmp(theirs.data(), px.buf->memory(), theirs.size()) == 0
          ? "equal"
          : "DIFFERENT";
  px.restore();
}

void BM_Premultiply(benchmark::State& state) {
  Pixels& px = pixels();
  IrsRas v(px.buf.get());
  IrsPremultiplyOp<Irs::Normal8> op(3, false);
  for (auto _ : state) {
    // Source and destination are the same view, so each pass needs fresh input; the copy happens
    // before t0 and is not timed.
    px.restore();
    const auto t0 = std::chrono::steady_clock::now();
    IrsForEachPixelWithAlpha<Irs::Normal8>(v, v, op);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_Unpremultiply(benchmark::State& state) {
  Pixels& px = pixels();
  IrsRas v(px.buf.get());
  IrsUnpremultiplyOp<Irs::Normal8> op(3, false);
  for (auto _ : state) {
    px.restore();
    const auto t0 = std::chrono::steady_clock::now();
    IrsForEachPixelWithAlpha<Irs::Normal8>(v, v, op);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// Needs no restore between passes, since inverting already inverted bytes is the same work. It
// starts from whatever the previous benchmark left, and the others that need the original bytes
// restore them themselves.
void BM_Invert(benchmark::State& state) {
  Pixels& px = pixels();
  static IrsSamplePtr first;
  first = IrsSamplePtr(px.buf->memory(), 0);
  IrsRas all = IrsCreateRasOnMemory(IrsRasSpec(Irs::CMYK, IgcRect(0, 0, kSide, kSide)), IgcXY(), &first);
  IrsInvertOp<Irs::Normal8> op{4};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    IrsForEachPixel<IrsMapTag<Irs::Normal8>>(all, op);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

// The iteration count and the manual timing become part of the reported name, as in
// "BM_Premultiply/iterations:10/manual_time". The table in main looks results up by that full
// name, so both places must change together.
BENCHMARK(BM_Premultiply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VipsPremultiply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Unpremultiply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VipsUnpremultiply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Invert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VipsInvert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  BenchRatio reporter(
      "4096 x 4096 RGBA, one thread (ratio: vips time / ours, goal >= 1)",
      {{"BM_Premultiply/iterations:10/manual_time", "BM_VipsPremultiply/iterations:3/manual_time", "premultiply"},
       {"BM_Unpremultiply/iterations:10/manual_time", "BM_VipsUnpremultiply/iterations:3/manual_time", "unpremultiply"},
       {"BM_Invert/iterations:10/manual_time", "BM_VipsInvert/iterations:3/manual_time", "invert"}},
      BenchRatio::Per::Iteration, BenchRatio::Show::Speedup);
  reporter.setFooter([] { std::printf("  invert bytes against vips: %s\n", pixels().invertCheck.c_str()); });
  return reporter.run(argc, argv);
}
