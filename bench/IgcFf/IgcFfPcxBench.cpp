// Reading and writing a 5000 x 5000 24-bit PCX through our codec and through
// netpbm (pcxtoppm, ppmtopcx), on the same files in tmpfs. Reading: the
// whole image in bands of rows; the peer converts the file to PPM. Writing:
// from the picture in memory (ours) or from its PPM file (the peer's). The
// ratios ours / netpbm of the real time per image are printed at the end
// (below 1: ours is faster).

#include <string>

#include "BenchRatio.h"
#include "IgcFf/IgcFfPcx.h"
#include "Irs/Irs_Grab.h"
#include "RasterBench.h"

namespace {

RasterBench::Picture gPic;
std::string in() { return gPic.file("in.pcx"); }

void create(IgcFfPcx& codec, IgcFileRaw* file) {
  codec.create(file, RasterBench::saveBag().get());
}

void BM_OursRead(benchmark::State& state) { RasterBench::oursRead<IgcFfPcx>(state, gPic, in()); }
void BM_PeerRead(benchmark::State& state) { RasterBench::peer(state, "pcxtoppm " + in() + " > /dev/null"); }
void BM_OursWrite(benchmark::State& state) {
  RasterBench::oursWrite<IgcFfPcx>(state, gPic, gPic.file("ours.pcx"), create);
}
void BM_PeerWrite(benchmark::State& state) { RasterBench::peer(state, "{ ppmtopcx -24bit " + gPic.file("in.ppm") + " > " + gPic.file("peer.pcx") + "; }"); }

BENCHMARK(BM_OursRead)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerRead)->Apply(RasterBench::timed);
BENCHMARK(BM_OursWrite)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerWrite)->Apply(RasterBench::timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  gPic = RasterBench::makePicture("igcff-pcx-bench");
  if (!BenchPeer::run("{ ppmtopcx -24bit " + gPic.file("in.ppm") + " > " + in() + "; }")) return 2;
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("PCX 5000 x 5000 24-bit, ours / netpbm (below 1: ours faster)", {{"BM_OursRead" + a, "BM_PeerRead" + a, "read (pcxtoppm)"}, {"BM_OursWrite" + a, "BM_PeerWrite" + a, "write (ppmtopcx)"}});
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gPic.dir).c_str());
  return status;
}
