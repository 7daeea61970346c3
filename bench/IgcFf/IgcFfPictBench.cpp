// Reading and writing a 5000 x 5000 32-bit PICT through our codec and
// ImageMagick (netpbm's picttoppm is not installed here), on the same files
// in tmpfs. Reading: ImageMagick's picture, whole, in bands of rows; the peer
// converts it to raw RGB. Writing: from the picture in memory (ours) or its
// PPM file (the peer's). The ratios ours / ImageMagick of the real time per
// image are printed at the end (below 1: ours is faster).

#include <string>

#include "BenchRatio.h"
#include "IgcFf/IgcFfPict.h"
#include "Irs/Irs_Grab.h"
#include "RasterBench.h"

namespace {

RasterBench::Picture gPic;
std::string in() { return gPic.file("in.pict"); }

void create(IgcFfPict& codec, IgcFileRaw* file) {
  codec.create(file, RasterBench::saveBag().get());
}

void BM_OursRead(benchmark::State& state) { RasterBench::oursRead<IgcFfPict>(state, gPic, in()); }
void BM_PeerRead(benchmark::State& state) { RasterBench::peer(state, RasterBench::kIm + " " + in() + " -depth 8 rgb:- > /dev/null"); }
void BM_OursWrite(benchmark::State& state) {
  RasterBench::oursWrite<IgcFfPict>(state, gPic, gPic.file("ours.pict"), create);
}
void BM_PeerWrite(benchmark::State& state) { RasterBench::peer(state, RasterBench::kIm + " " + gPic.file("in.ppm") + " PICT:" + gPic.file("peer.pict")); }

BENCHMARK(BM_OursRead)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerRead)->Apply(RasterBench::timed);
BENCHMARK(BM_OursWrite)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerWrite)->Apply(RasterBench::timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  gPic = RasterBench::makePicture("igcff-pict-bench");
  if (!BenchPeer::run(RasterBench::kIm + " " + gPic.file("in.ppm") + " PICT:" + in())) return 2;
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("PICT 5000 x 5000 32-bit, ours / ImageMagick (below 1: ours faster)", {{"BM_OursRead" + a, "BM_PeerRead" + a, "read"}, {"BM_OursWrite" + a, "BM_PeerWrite" + a, "write"}});
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gPic.dir).c_str());
  return status;
}
