// Reading and writing a 5000 x 5000 RGB Scitex CT file through our codec
// and ImageMagick, on the same files in tmpfs. ImageMagick only reads the
// format: reading is timed against its conversion of the file to raw RGB;
// writing against its conversion of the raw picture to PPM, its cheapest
// uncompressed writer of the same samples. The ratios ours / ImageMagick of
// the real time per image are printed at the end (below 1: ours is faster).

#include <algorithm>
#include <string>

#include "BenchRatio.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfSct.h"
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
  IgcFfSct codec;
  codec.open(f.get());
  return RasterBench::sameAsSource(gPic, codec.readRows(kSide - kBand, kSide));
}

void write(const std::string& out) {
  IgcSmartPointer<IgcBag> save = IgcBag::create();
  save->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kSide, kSide)));
  save->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 300)));
  save->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
  IgcFfSct codec;
  codec.create(f.get(), save.get());
  for (int y = 0; y < kSide; y += kBand) codec.writeRows(RasterBench::band(gPic, y, std::min(kBand, kSide - y)));
}

void BM_OursRead(benchmark::State& state) {
  const std::string path = gPic.file("in.sct");
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcFfSct codec;
    codec.open(f.get());
    for (int y = 0; y < kSide; y += kBand) {
      IrsRas band = codec.readRows(y, y + kBand);
      benchmark::DoNotOptimize(band);
    }
  }
  if (!lastBandAsSource(path)) state.SkipWithError("decoded samples differ");
}

void BM_PeerRead(benchmark::State& state) {
  const std::string cmd = RasterBench::kIm + " " + gPic.file("in.sct") + " -depth 8 rgb:- > /dev/null";
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
}

void BM_OursWrite(benchmark::State& state) {
  const std::string out = gPic.file("ours.sct");
  for (auto _ : state) write(out);
  if (!lastBandAsSource(out)) state.SkipWithError("written samples differ");
}

void BM_PeerWrite(benchmark::State& state) {
  const std::string cmd = RasterBench::kIm + " -size " + std::to_string(kSide) + "x" + std::to_string(kSide) +
                          " -depth 8 rgb:" + gPic.file("in.rgb") + " " + gPic.file("peer.ppm");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
}

BENCHMARK(BM_OursRead)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerRead)->Apply(RasterBench::timed);
BENCHMARK(BM_OursWrite)->Apply(RasterBench::timed);
BENCHMARK(BM_PeerWrite)->Apply(RasterBench::timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  gPic = RasterBench::makePicture("igcff-sct-bench");
  write(gPic.file("in.sct"));
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("Scitex CT 5000 x 5000 RGB, ours / ImageMagick (below 1: ours faster)",
                   {{"BM_OursRead" + a, "BM_PeerRead" + a, "read"},
                    {"BM_OursWrite" + a, "BM_PeerWrite" + a, "write (peer: PPM)"}});
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gPic.dir).c_str());
  return status;
}
