// Reading and writing a 5000 x 5000 24-bit BMP through our codec and through
// netpbm (bmptopnm, ppmtobmp), on the same files in tmpfs. Reading: the
// whole image in bands of rows; the peer converts the file to PPM. Writing:
// from the picture in memory (ours) or from its PPM file (the peer's). The
// ratios ours / netpbm of the real time per image are printed at the end
// (below 1: ours is faster).

#include <string>

#include "BenchRatio.h"
#include "IgcFf/IgcFfBmp.h"
#include "Irs/Irs_Grab.h"
#include "RasterBench.h"

namespace {

RasterBench::Picture gPic;
std::string in() { return gPic.file("in.bmp"); }

void create(IgcFfBmp& codec, IgcFileRaw* file) {
  codec.create(file, RasterBench::kSide, RasterBench::kSide, 72, 72, Irs::RGB, IrsRasConst());
}

void BM_OursRead(benchmark::State& state) { RasterBench::oursRead<IgcFfBmp>(state, gPic, in()); }
void BM_PeerRead(benchmark::State& state) { RasterBench::peer(state, "bmptopnm " + in() + " > /dev/null"); }
void BM_OursWrite(benchmark::State& state) {
  RasterBench::oursWrite<IgcFfBmp>(state, gPic, gPic.file("ours.bmp"), create);
}
void BM_PeerWrite(benchmark::State& state) { RasterBench::peer(state, "{ ppmtobmp -bpp 24 " + gPic.file("in.ppm") + " > " + gPic.file("peer.bmp") + "; }"); }

BENCHMARK(BM_OursRead)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerRead)->Apply(RasterBench::timed);
BENCHMARK(BM_OursWrite)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerWrite)->Apply(RasterBench::timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  gPic = RasterBench::makePicture("igcff-bmp-bench");
  if (!BenchPeer::run("{ ppmtobmp -bpp 24 " + gPic.file("in.ppm") + " > " + in() + "; }")) return 2;
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("BMP 5000 x 5000 24-bit, ours / netpbm (below 1: ours faster)", {{"BM_OursRead" + a, "BM_PeerRead" + a, "read (bmptopnm)"}, {"BM_OursWrite" + a, "BM_PeerWrite" + a, "write (ppmtobmp)"}});
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gPic.dir).c_str());
  return status;
}
