// Opening and reading every read unit of a 10000 x 10000 RGB TIFF through
// our codec (uncompressed tiles, LZW strips, Deflate tiles, JPEG tiles, each
// JPEG unit decoded), with one thread against `tiffcp -c none` of the same
// file and with eight threads against `vips copy in.tif out.v` (vips's
// default threads), all in tmpfs. Ratios ours / peer of the real time per
// file are printed at the end (below 1: ours is faster).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "IgcFf/IgcFfTiff.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsRas.h"
#include "Irs/Irs_Grab.h"

namespace {

constexpr int kSide = 10000;
struct Kind {
  const char* name;
  const char* tiffcp;  // how the fixture is made from the uncompressed strips
};
const Kind kKinds[] = {
    {"none-tiles", "-c none -t -w 256 -l 256"},
    {"lzw-strips", "-c lzw -r 32"},
    {"deflate-tiles", "-c zip -t -w 256 -l 256"},
    {"jpeg-tiles", "-c jpeg -t -w 256 -l 256"},
};

std::string gDir;
std::string file(const std::string& name) { return gDir + "/" + name; }
std::string input(int k) { return file(std::string(kKinds[k].name) + ".tif"); }

void fixtures() {
  gDir = BenchPeer::scratchDir("igcff-tiff-bench");
  const std::string src = file("src.tif");
  // The rose enlarged, with noise of sigma 12 so that the coders meet detail.
  const std::string make = "/usr/bin/convert-im6.q16 rose: " + file("rose.png") + " && vips resize " +
                           file("rose.png") + " " + file("big.v") + " " + std::to_string(kSide / 70.0) +
                           " --vscale " + std::to_string(kSide / 46.0) + " && vips gaussnoise " + file("noise.v") +
                           " " + std::to_string(kSide) + " " + std::to_string(kSide) + " --sigma 12 --mean 0" +
                           " && vips add " + file("big.v") + " " + file("noise.v") + " " + file("sum.v") +
                           " && vips cast " + file("sum.v") + " " + src + "[compression=none] uchar" + " && rm " +
                           file("big.v") + " " + file("noise.v") + " " + file("sum.v");
  if (!BenchPeer::run(make)) {
    std::fprintf(stderr, "fixture command failed: %s\n", make.c_str());
    std::exit(2);
  }
  for (int k = 0; k < 4; ++k) {
    const std::string cmd = std::string("tiffcp -m 0 ") + kKinds[k].tiffcp + " " + src + " " + input(k);
    if (!BenchPeer::run(cmd)) {
      std::fprintf(stderr, "fixture command failed: %s\n", cmd.c_str());
      std::exit(2);
    }
  }
}

// Opens the file and reads every unit of its first level, threads at once
// (units dealt out one by one); JPEG units are decoded.
void readAll(const std::string& path, int threads) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcFfTiff codec;
  codec.open(f.get(), nullptr);
  const IgcXY u = codec.tileDim(0);
  const IgcRect r = codec.levelRect(0);
  const int across = (r.x1 + u.x - 1) / u.x, down = (r.y1 + u.y - 1) / u.y;
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i = next++; i < across * down; i = next++) {
      IrsRas ras = codec.readRect(IgcXY(i % across, i / across), 0);
      if (ras.buffer()->valueCase() == Irs::Encoded) ras = IrsRasDecoded(ras);
      benchmark::DoNotOptimize(ras);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

void BM_Ours(benchmark::State& state) {
  const std::string path = input(static_cast<int>(state.range(0)));
  for (auto _ : state) readAll(path, static_cast<int>(state.range(1)));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_Tiffcp(benchmark::State& state) {
  const std::string cmd = "tiffcp -m 0 -c none " + input(static_cast<int>(state.range(0))) + " " + file("out.tif");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_Vips(benchmark::State& state) {
  const std::string cmd = "vips copy " + input(static_cast<int>(state.range(0))) + " " + file("out.v");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void timed(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3); }
void manual(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3); }
BENCHMARK(BM_Ours)->ArgsProduct({{0, 1, 2, 3}, {1, 8}})->Apply(timed);
BENCHMARK(BM_Tiffcp)->DenseRange(0, 3)->Apply(manual);
BENCHMARK(BM_Vips)->DenseRange(0, 3)->Apply(manual);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  IgcTiff_Grab();
  fixtures();
  std::vector<BenchRatio::Pair> pairs;
  for (int k = 0; k < 4; ++k) {
    const std::string a = std::to_string(k);
    pairs.push_back({"BM_Ours/" + a + "/1/iterations:3/real_time", "BM_Tiffcp/" + a + "/iterations:3/manual_time",
                     std::string(kKinds[k].name) + ", 1 thread / tiffcp -c none"});
    pairs.push_back({"BM_Ours/" + a + "/8/iterations:3/real_time", "BM_Vips/" + a + "/iterations:3/manual_time",
                     std::string(kKinds[k].name) + ", 8 threads / vips copy"});
  }
  BenchRatio ratio("TIFF 10000 x 10000 RGB, open and read every unit, ours / peer (below 1: ours faster)", pairs);
  const int status = ratio.run(argc, argv);
  IgcTiff_Release();
  std::system(("rm -rf " + gDir).c_str());
  return status;
}
