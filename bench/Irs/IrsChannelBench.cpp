// Channel extraction: component 1 of a 4096 x 4096 RGB raster into a gray
// raster (IrsRas::copyChannel) against libvips' `vips extract_band` (one
// thread) on the same pixels, and against a plain loop; and the other
// direction, three gray planes into the RGB raster (IrsRas::copyChannels)
// against `vips bandjoin`.
//
// vips is timed as its whole command on native .v files in /dev/shm (input
// 3 bands, output 1 band) minus the whole command `vips copy` of a 1-band
// .v file of the output's size: start-up, opening, and writing the 16 MiB
// result are measured apart and taken out, so what remains is vips reading
// its input and extracting the band. vips maps its input file and faults its
// pages in as it reads; so a second figure of ours maps the same file afresh
// every time and reads the pixels from there. Its output is compared byte for byte
// with ours and the outcome printed under the table.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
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

namespace {

constexpr int kSide = 4096;
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

std::string dir() {
  static const std::string d = BenchPeer::scratchDir("irs_channel_bench");
  return d;
}

using BenchPeer::run;
using BenchPeer::seconds;

struct Pixels {
  std::vector<uint8_t> rgb = std::vector<uint8_t>(3 * kPixels);
  std::vector<uint8_t> gray = std::vector<uint8_t>(kPixels);
  IrsRas src, dst;
  bool vipsReady = false;
  std::string check = "not compared";

  Pixels() {
    uint32_t s = 12345;
    for (uint8_t& b : rgb) {
      s = s * 1103515245u + 12345u;
      b = static_cast<uint8_t>(s >> 16);
    }
    static IrsSamplePtr rgbFirst, grayFirst;
    rgbFirst = IrsSamplePtr(rgb.data(), 0);
    grayFirst = IrsSamplePtr(gray.data(), 0);
    src = IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)), IgcXY(), &rgbFirst);
    dst = IrsCreateRasOnMemory(IrsRasSpec(Irs::BW, IgcRect(0, 0, kSide, kSide)), IgcXY(), &grayFirst);
    dir();
    {
      std::ofstream raw(dir() + "/in.raw", std::ios::binary);
      raw.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
      std::ofstream band(dir() + "/band.raw", std::ios::binary);
      band.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(kPixels));
    }
    const std::string side = std::to_string(kSide);
    vipsReady = run("vips rawload " + dir() + "/in.raw " + dir() + "/in.v " + side + " " + side + " 3") &&
                run("vips rawload " + dir() + "/band.raw " + dir() + "/band.v " + side + " " + side + " 1");
  }
  ~Pixels() { run("rm -rf " + dir()); }
};

Pixels& pixels() {
  static Pixels p;
  return p;
}

void BM_CopyChannel(benchmark::State& state) {
  Pixels& px = pixels();
  for (auto _ : state) {
    px.dst.copyChannel(0, px.src, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

void BM_CopyChannelMappedInput(benchmark::State& state) {
  Pixels& px = pixels();
  const std::string path = dir() + "/in.raw";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* map = fd >= 0 ? ::mmap(nullptr, 3 * kPixels, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
      if (fd >= 0) ::close(fd);
      state.SkipWithError("the input file cannot be mapped");
      return;
    }
    IrsSamplePtr first(static_cast<uint8_t*>(map), 0);
    const IrsRas src = IrsCreateRasOnMemory(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)), IgcXY(), &first);
    px.dst.copyChannel(0, src, 1);
    ::munmap(map, 3 * kPixels);
    ::close(fd);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

// The other direction: three gray planes interleaved into the RGB raster.
void BM_CopyChannels(benchmark::State& state) {
  Pixels& px = pixels();
  for (auto _ : state) {
    px.src.copyChannels(&px.dst, &px.dst, &px.dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

void BM_PlainLoop(benchmark::State& state) {
  Pixels& px = pixels();
  for (auto _ : state) {
    const uint8_t* s = px.rgb.data() + 1;
    uint8_t* d = px.gray.data();
    for (std::size_t i = 0; i < kPixels; ++i) d[i] = s[3 * i];
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

// ioInput: the file whose copy stands for vips' start-up and I/O.
void vipsExtract(benchmark::State& state, const char* ioInput) {
  Pixels& px = pixels();
  if (!px.vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  ::setenv("VIPS_CONCURRENCY", "1", 1);
  for (auto _ : state) {
    const double full = seconds("vips extract_band --vips-concurrency=1 " + dir() + "/in.v " + dir() + "/out.v 1");
    const double io = seconds("vips copy --vips-concurrency=1 " + dir() + "/" + ioInput + " " + dir() + "/copy.v");
    state.SetIterationTime(full > io ? full - io : 1e-9);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

void BM_VipsExtractBand(benchmark::State& state) {
  Pixels& px = pixels();
  vipsExtract(state, "band.v");
  if (!px.vipsReady) return;
  // vips' result against ours.
  px.dst.copyChannel(0, px.src, 1);
  run("vips rawsave " + dir() + "/out.v " + dir() + "/out.raw");
  std::ifstream in(dir() + "/out.raw", std::ios::binary);
  const std::vector<char> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  px.check =
      theirs.size() == kPixels && std::memcmp(theirs.data(), px.gray.data(), kPixels) == 0 ? "equal" : "DIFFERENT";
}

// `vips bandjoin` of three 1-band files into a 3-band file, minus `vips copy`
// of a 3-band file of the output's size.
void BM_VipsBandjoin(benchmark::State& state) {
  Pixels& px = pixels();
  if (!px.vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  ::setenv("VIPS_CONCURRENCY", "1", 1);
  const std::string b = dir() + "/band.v";
  for (auto _ : state) {
    const double full =
        seconds("vips bandjoin --vips-concurrency=1 \"" + b + " " + b + " " + b + "\" " + dir() + "/join.v");
    const double io = seconds("vips copy --vips-concurrency=1 " + dir() + "/in.v " + dir() + "/copy.v");
    state.SetIterationTime(full > io ? full - io : 1e-9);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
}

BENCHMARK(BM_CopyChannel)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyChannels)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsBandjoin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_VipsExtractBand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_CopyChannelMappedInput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  BenchRatio reporter(
      "4096 x 4096 RGB, band 1 out, one thread (ratio: baseline time / ours, goal >= 1 against vips)",
      {{"BM_CopyChannel/real_time", "BM_VipsExtractBand/iterations:15/manual_time", "copyChannel vs vips extract_band"},
       {"BM_CopyChannelMappedInput/iterations:15/manual_time", "BM_VipsExtractBand/iterations:15/manual_time",
        "... ours on the freshly mapped input file"},
       {"BM_CopyChannel/real_time", "BM_PlainLoop/real_time", "copyChannel vs plain loop"},
       {"BM_CopyChannels/real_time", "BM_VipsBandjoin/iterations:15/manual_time",
        "copyChannels (3 planes in) vs vips bandjoin"}},
      BenchRatio::Per::Iteration, BenchRatio::Show::Speedup);
  reporter.setFooter([] { std::printf("  band bytes against vips: %s\n", pixels().check.c_str()); });
  return reporter.run(argc, argv);
}
