// Reading and writing a 5000 x 5000 24-bit PCX through our codec and through
// netpbm (pcxtoppm, ppmtopcx), on the same files in tmpfs. Reading: the
// whole image in bands of rows; the peer converts the file to PPM. Writing:
// from the picture in memory (ours) or from its PPM file (the peer's). The
// ratios ours / netpbm of the real time per image are printed at the end
// (below 1: ours is faster).

#include <algorithm>
#include <string>

#include "BenchRatio.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPcx.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/Irs_Grab.h"
#include "RasterBench.h"

namespace {

using RasterBench::kBand;
using RasterBench::kSide;
RasterBench::Picture gPic;

bool lastBandAsSource(const std::string& path) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcFfPcx codec;
  codec.open(f.get());
  return RasterBench::sameAsSource(gPic, codec.readRows(kSide - kBand, kSide));
}

void BM_OursRead(benchmark::State& state) {
  const std::string path = gPic.file("in.pcx");
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcFfPcx codec;
    codec.open(f.get());
    for (int y = 0; y < kSide; y += kBand) {
      IrsRas band = codec.readRows(y, y + kBand);
      benchmark::DoNotOptimize(band);
    }
  }
  if (!lastBandAsSource(path)) state.SkipWithError("decoded samples differ");
}

void BM_PeerRead(benchmark::State& state) {
  const std::string cmd = "pcxtoppm " + gPic.file("in.pcx") + " > /dev/null";
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
}

void BM_OursWrite(benchmark::State& state) {
  const std::string out = gPic.file("ours.pcx");
  IgcSmartPointer<IgcBag> save = IgcBag::create();
  save->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kSide, kSide)));
  save->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    IgcFfPcx codec;
    codec.create(f.get(), save.get());
    for (int y = 0; y < kSide; y += kBand) codec.writeRows(RasterBench::band(gPic, y, std::min(kBand, kSide - y)));
  }
  if (!lastBandAsSource(out)) state.SkipWithError("written samples differ");
}

void BM_PeerWrite(benchmark::State& state) {
  const std::string cmd = "{ ppmtopcx -24bit " + gPic.file("in.ppm") + " > " + gPic.file("peer.pcx") + "; }";
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
}

BENCHMARK(BM_OursRead)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerRead)->Apply(RasterBench::timed);
BENCHMARK(BM_OursWrite)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerWrite)->Apply(RasterBench::timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  gPic = RasterBench::makePicture("igcff-pcx-bench");
  if (!BenchPeer::run("{ ppmtopcx -24bit " + gPic.file("in.ppm") + " > " + gPic.file("in.pcx") + "; }")) return 2;
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("PCX 5000 x 5000 24-bit, ours / netpbm (below 1: ours faster)",
                   {{"BM_OursRead" + a, "BM_PeerRead" + a, "read (pcxtoppm)"},
                    {"BM_OursWrite" + a, "BM_PeerWrite" + a, "write (ppmtopcx)"}});
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gPic.dir).c_str());
  return status;
}
