// The image chain's speed on the real scheduler (8 workers).
//
// Chain: a 5000 x 5000 RGB small-raster anchor with three pushed per-pixel
// nodes over the whole image (s * mul + add, tests/ImfCore/Support); every
// tile of the head at scale 1 is computed (fresh nodes each iteration, so no
// tile is cached), against the same three loops run directly over one
// raster by 8 threads (each its band of rows). Tile dimensions 1024 (what
// the exports set for an image this size), 512 and 128.
//
// Pyramid: the anchor's levels 1/2 to 1/64 (each derived 2:1 from the level
// above, tile by tile) and one 0.75 level, against libvips on the same
// pixels: `vips shrink in out 2 2` applied six times in a row and
// `vips resize in out 0.75`, 8 threads, each command timed on native .v files
// in /dev/shm less `vips copy` of its own input (start-up, load and save).
// Ours reads from the raster in memory; fresh anchors each iteration.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfCore_Grab.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestOps.h"
#include "Irs/IrsRas.h"

namespace {

constexpr int kSide = 5000;
constexpr int kWorkers = 8;
constexpr int kOps[3][2] = {{3, 7}, {5, 1}, {7, 3}};

std::string dir() {
  static const std::string d = BenchPeer::scratchDir("imf_chain_bench");
  return d;
}

struct Setup {
  std::vector<uint8_t> src = std::vector<uint8_t>(size_t{3} * kSide * kSide);
  IrsRas ras;
  bool vipsReady = false;
  Setup() {
    ImfCore_Grab();
    IgcWorkScheduler& s = IgcWorkScheduler::instance();
    s.stop();
    s.setWorkerCount(kWorkers);
    s.start();
    uint32_t r = 12345;
    for (size_t i = 0; i < src.size(); ++i) {
      r = r * 1103515245u + 12345u;
      src[i] = uint8_t(((i / 3 % kSide) >> 5) + ((i / 3 / kSide) >> 5) + (r >> 28));
    }
    ras = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(0, 0, kSide, kSide)));
    IrsBufWriteAccess<unsigned char> acc;
    acc.open(ras, ras.rect());
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        for (int c = 0; c < 3; ++c)
          acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + c] = src[(size_t(y) * kSide + x) * 3 + c];
    acc.end();
    std::ofstream raw(dir() + "/in.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(src.data()), std::streamsize(src.size()));
    raw.close();
    vipsReady = BenchPeer::run("vips rawload " + dir() + "/in.raw " + dir() + "/in.v " + std::to_string(kSide) +
                               " " + std::to_string(kSide) + " 3");
    BenchPeer::run("rm -f " + dir() + "/in.raw");
  }
  ~Setup() { BenchPeer::run("rm -rf " + dir()); }
};

Setup& setup() {
  static Setup s;
  return s;
}

// A node that wants every supplier of a list at once and is done when all are.
class Collector : public IgcWorkNode {
 public:
  explicit Collector(SupplierList& edges) {
    while (IgcWorkSupplierNode* e = edges.popFront()) edges_.append(e);
  }
  ~Collector() override { edges_.deleteAll(); }
  bool isPurgeable() const override { return false; }
  void cleanup() override {}
  void failed(IgcException*) override {}
  void* doWork(SupplierIter first, SupplierIter end) override {
    if (first == end && !edges_.isEmpty()) addSuppliers(edges_);
    return nullptr;
  }

 private:
  SupplierList edges_;
};

// Computes everything the request yields, on the workers.
bool computeAll(ImfImageState& s, const ImfRasRequest& req) {
  ImfImageState::SupplierList list;
  s.supplyRect(list, req);
  IgcSmartPointer<Collector> c(new Collector(list));
  IgcWaiter w(c.get());
  if (w.wait(IgcPriRank::class3Half)) return true;
  if (IgcExceptionPtr e = w.exception()) std::fprintf(stderr, "failed: %s\n", e->rootCause()->description());
  return false;
}

IgcSmartPointer<ImfAnchor_SmallRas> freshAnchor() {
  IgcSmartPointer<ImfAnchor_SmallRas> a(new ImfAnchor_SmallRas(setup().ras));
  a->freeze();
  return a;
}

void BM_ChainTiles(benchmark::State& state) {
  setup();
  ImfTileSettings::setTileDim(int32_t(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto anchor = freshAnchor();
    IgcSmartPointer<ImfImage> image = ImfImage::create(anchor.get());
    for (const auto& op : kOps) {
      IgcSmartPointer<ImfTestPointOp> n(new ImfTestPointOp(op[0], op[1]));
      image->push(n.get(), 0);
    }
    ImfRasRequest req;
    req.mosaicIfSeveralCells = false;
    req.mosaicIfMisaligned = false;
    IgcSmartPointer<ImfImageState> head = image->headState();
    state.ResumeTiming();
    if (!computeAll(*head, req)) {
      state.SkipWithError("a tile failed");
      break;
    }
    state.PauseTiming();
    head.release();
    image.release();
    anchor.release();
    state.ResumeTiming();
  }
  ImfTileSettings::setTileDim(128);
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_DirectLoops(benchmark::State& state) {
  Setup& s = setup();
  IrsRas work = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::RGB), IgcRect(0, 0, kSide, kSide)));
  for (auto _ : state) {
    state.PauseTiming();
    work.copy(s.ras);
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; ++t)
      threads.emplace_back([&, t] {
        IgcRect band(0, kSide * t / kWorkers, kSide, kSide * (t + 1) / kWorkers);
        for (const auto& op : kOps) ImfTestPointLoop(work, band, op[0], op[1]);
      });
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

// Times the levels of fresh anchors (tiles of 1024) computed on the workers.
void levelsOfFreshAnchors(benchmark::State& state, const std::vector<double>& scales) {
  setup();
  ImfTileSettings::setTileDim(1024);
  for (auto _ : state) {
    state.PauseTiming();
    auto anchor = freshAnchor();
    state.ResumeTiming();
    bool ok = true;
    for (size_t i = 0; ok && i < scales.size(); ++i) {
      ImfRasRequest r;
      r.scale = scales[i];
      r.mosaicIfSeveralCells = false;
      r.mosaicIfMisaligned = false;
      ok = computeAll(*anchor, r);
    }
    if (!ok) {
      state.SkipWithError("a level failed");
      break;
    }
    state.PauseTiming();
    anchor.release();
    state.ResumeTiming();
  }
  ImfTileSettings::setTileDim(128);
}

void BM_Pyramid(benchmark::State& state) { levelsOfFreshAnchors(state, {0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625}); }

void BM_Level075(benchmark::State& state) { levelsOfFreshAnchors(state, {0.75}); }

// vips commands, each less a `vips copy` of its own input, 8 threads.
struct VipsStep {
  std::string cmd, input;
};

void vipsTimed(benchmark::State& state, const std::vector<VipsStep>& steps) {
  if (!setup().vipsReady) {
    state.SkipWithError("vips is needed");
    return;
  }
  for (auto _ : state) {
    double total = 0;
    for (const VipsStep& s : steps) {
      const double full = BenchPeer::seconds("vips " + s.cmd + " --vips-concurrency=8");
      const double io = BenchPeer::seconds("vips copy --vips-concurrency=8 " + s.input + " " + dir() + "/copy.v");
      total += full > io ? full - io : full;
    }
    state.SetIterationTime(total);
  }
}

void BM_VipsPyramid(benchmark::State& state) {
  std::vector<VipsStep> steps;
  std::string in = dir() + "/in.v";
  for (int k = 1; k <= 6; ++k) {
    std::string out = dir() + "/p" + std::to_string(k) + ".v";
    steps.push_back({"shrink " + in + " " + out + " 2 2", in});
    in = out;
  }
  vipsTimed(state, steps);
}

void BM_VipsResize075(benchmark::State& state) {
  vipsTimed(state, {{"resize " + dir() + "/in.v " + dir() + "/r.v 0.75", dir() + "/in.v"}});
}

}  // namespace

BENCHMARK(BM_ChainTiles)->Arg(1024)->Arg(512)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_DirectLoops)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_Pyramid)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_VipsPyramid)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3);
BENCHMARK(BM_Level075)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_VipsResize075)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3);

int main(int argc, char** argv) {
  BenchRatio r("Image chain against direct loops and vips (time ratio ours / baseline)",
               {{"BM_ChainTiles/1024/repeats:3/real_time", "BM_DirectLoops/repeats:3/real_time", "3 nodes, tiles of 1024"},
                {"BM_ChainTiles/512/repeats:3/real_time", "BM_DirectLoops/repeats:3/real_time", "3 nodes, tiles of 512"},
                {"BM_ChainTiles/128/repeats:3/real_time", "BM_DirectLoops/repeats:3/real_time", "3 nodes, tiles of 128"},
                {"BM_Pyramid/repeats:3/real_time", "BM_VipsPyramid/repeats:3/manual_time", "pyramid 1/2..1/64"},
                {"BM_Level075/repeats:3/real_time", "BM_VipsResize075/repeats:3/manual_time", "level 0.75"}});
  return r.run(argc, argv);
}
