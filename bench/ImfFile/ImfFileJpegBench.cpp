// Reading a 6000 x 6000 RGB JPEG (cjpeg, quality 75) from tmpfs through the
// JPEG image file: open, make the image, read its full resolution through
// the head state (every strip decoded on from the state the strip above
// left, on 4 workers), against djpeg -nosmooth writing a PPM. The ratio
// ours / djpeg of the real time per image is printed at the end (below 1:
// ours is faster).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfFile/ImfFileLayer.h"
#include "ImfFile/ImfFileOpen.h"
#include "Irs/IrsRas.h"

namespace {

constexpr int kSide = 6000;
constexpr int kWorkers = 4;
std::string gDir;
std::string file(const std::string& name) { return gDir + "/" + name; }

void fixtures() {
  gDir = BenchPeer::scratchDir("imffile-jpeg-bench");
  const std::string side = std::to_string(kSide);
  const std::string make = "{ /usr/bin/convert-im6.q16 rose: -resize " + side + "x" + side + "! -depth 8 ppm:- | cjpeg > " +
                           file("in.jpg") + "; }";
  if (!BenchPeer::run(make)) {
    std::fprintf(stderr, "fixture command failed: %s\n", make.c_str());
    std::exit(2);
  }
}

void BM_OursRead(benchmark::State& state) {
  const std::string path = file("in.jpg");
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> raw = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcSmartPointer<ImfFile> f = ImfFileOpen(raw.get());
    IgcSmartPointer<ImfImage> image = ImfFileOpenImage(f.get());
    IgcSmartPointer<ImfImageState> s = image->headState();
    IgcSmartPointer<ImfRasSupplier> sup =
        s->supplierFor(IrsRasSpec(s->pixelType(), IgcRect(0, 0, kSide, kSide), 1.0));
    IgcWaiter w(sup.get());
    if (!w.wait(IgcPriRank::class3Half)) {
      state.SkipWithError("the image was not read");
      break;
    }
    IrsRas r = sup->getRaster();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_PeerRead(benchmark::State& state) {
  const std::string cmd = "{ djpeg -nosmooth " + file("in.jpg") + " > " + file("peer.ppm") + "; }";
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void timed(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1); }
BENCHMARK(BM_OursRead)->Apply(timed);
BENCHMARK(BM_PeerRead)->Apply(timed);

}  // namespace

int main(int argc, char** argv) {
  ImfFileLayer::grab();
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  s.stop();
  s.setWorkerCount(kWorkers);
  s.start();
  fixtures();
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("JPEG 6000 x 6000 RGB, ours / djpeg -nosmooth (below 1: ours faster)",
                   {{"BM_OursRead" + a, "BM_PeerRead" + a, "read the full resolution"}});
  const int status = ratio.run(argc, argv);
  s.stop();
  ImfFileLayer::release();
  std::system(("rm -rf " + gDir).c_str());
  return status;
}
