// Reading and writing a 5000 x 5000 32-bit PICT through our codec and
// ImageMagick (netpbm's picttoppm is not installed here), on the same files
// in tmpfs. Reading: ImageMagick's picture, whole, in bands of rows; the peer
// converts it to raw RGB. Writing: from the picture in memory (ours) or its
// PPM file (the peer's). The ratios ours / ImageMagick of the real time per
// image are printed at the end (below 1: ours is faster).

#include <algorithm>
#include <string>

#include "BenchRatio.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPict.h"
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
  IgcFfPict codec;
  codec.open(f.get());
  return RasterBench::sameAsSource(gPic, codec.readRows(kSide - kBand, kSide));
}

void write(const std::string& out) {
  IgcSmartPointer<IgcBag> save = IgcBag::create();
  save->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kSide, kSide)));
  save->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 300)));
  save->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
  IgcFfPict codec;
  codec.create(f.get(), save.get());
  for (int y = 0; y < kSide; y += kBand) codec.writeRows(RasterBench::band(gPic, y, std::min(kBand, kSide - y)));
}

void BM_OursRead(benchmark::State& state) {
  const std::string path = gPic.file("in.pict");
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcFfPict codec;
    codec.open(f.get());
    for (int y = 0; y < kSide; y += kBand) {
      IrsRas band = codec.readRows(y, y + kBand);
      benchmark::DoNotOptimize(band);
    }
  }
  if (!lastBandAsSource(path)) state.SkipWithError("decoded samples differ");
}

void BM_PeerRead(benchmark::State& state) {
  const std::string cmd = RasterBench::kIm + " " + gPic.file("in.pict") + " -depth 8 rgb:- > /dev/null";
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
}

void BM_OursWrite(benchmark::State& state) {
  const std::string out = gPic.file("ours.pict");
  for (auto _ : state) write(out);
  if (!lastBandAsSource(out)) state.SkipWithError("written samples differ");
}

void BM_PeerWrite(benchmark::State& state) {
  const std::string cmd = RasterBench::kIm + " " + gPic.file("in.ppm") + " PICT:" + gPic.file("peer.pict");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
}

BENCHMARK(BM_OursRead)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerRead)->Apply(RasterBench::timed);
BENCHMARK(BM_OursWrite)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerWrite)->Apply(RasterBench::timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  gPic = RasterBench::makePicture("igcff-pict-bench");
  if (!BenchPeer::run(RasterBench::kIm + " " + gPic.file("in.ppm") + " PICT:" + gPic.file("in.pict"))) return 2;
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("PICT 5000 x 5000 32-bit, ours / ImageMagick (below 1: ours faster)",
                   {{"BM_OursRead" + a, "BM_PeerRead" + a, "read"},
                    {"BM_OursWrite" + a, "BM_PeerWrite" + a, "write"}});
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gPic.dir).c_str());
  return status;
}
