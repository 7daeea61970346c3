// Reading and writing a 5000 x 5000 RGB Scitex CT file through our codec
// and ImageMagick, on the same files in tmpfs. ImageMagick only reads the
// format: reading (our writer's file) is timed against its conversion of
// the file to raw RGB; writing against its conversion of the picture to PPM,
// its cheapest uncompressed writer of the same samples. The ratios ours /
// ImageMagick of the real time per image are printed at the end (below 1:
// ours is faster).

#include <algorithm>
#include <string>

#include "BenchRatio.h"
#include "IgcFf/IgcFfSct.h"
#include "Irs/Irs_Grab.h"
#include "RasterBench.h"

namespace {

RasterBench::Picture gPic;
std::string in() { return gPic.file("in.sct"); }

void create(IgcFfSct& codec, IgcFileRaw* file) {
  codec.create(file, RasterBench::saveBag().get());
}

void BM_OursRead(benchmark::State& state) { RasterBench::oursRead<IgcFfSct>(state, gPic, in()); }
void BM_PeerRead(benchmark::State& state) { RasterBench::peer(state, RasterBench::kIm + " " + in() + " -depth 8 rgb:- > /dev/null"); }
void BM_OursWrite(benchmark::State& state) {
  RasterBench::oursWrite<IgcFfSct>(state, gPic, gPic.file("ours.sct"), create);
}
void BM_PeerWrite(benchmark::State& state) { RasterBench::peer(state, RasterBench::kIm + " -size " + std::to_string(RasterBench::kSide) + "x" + std::to_string(RasterBench::kSide) + " -depth 8 rgb:" + gPic.file("in.rgb") + " " + gPic.file("peer.ppm")); }

BENCHMARK(BM_OursRead)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerRead)->Apply(RasterBench::timed);
BENCHMARK(BM_OursWrite)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerWrite)->Apply(RasterBench::timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  gPic = RasterBench::makePicture("igcff-sct-bench");
  {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(in().c_str()), IgcFileRaw::ModeCreate);
    IgcFfSct codec;
    create(codec, f.get());
    for (int y = 0; y < RasterBench::kSide; y += RasterBench::kBand)
      codec.writeRows(RasterBench::band(gPic, y, std::min(RasterBench::kBand, RasterBench::kSide - y)));
  }
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("Scitex CT 5000 x 5000 RGB, ours / ImageMagick (below 1: ours faster)", {{"BM_OursRead" + a, "BM_PeerRead" + a, "read"}, {"BM_OursWrite" + a, "BM_PeerWrite" + a, "write (peer: PPM)"}});
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gPic.dir).c_str());
  return status;
}
