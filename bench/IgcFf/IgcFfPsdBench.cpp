// Reading and writing a 5000 x 5000 RGB PSD (raw and PackBits) through our
// codec and through ImageMagick, on the same files in tmpfs. Reading: the
// whole image in bands of rows; the peer converts the file to raw RGB on
// stdout. Writing: from a raw RGB file, read band by band into rasters and
// written raw; the peer converts the same raw file to a PSD. Ratios ours /
// ImageMagick of the real time per image are printed at the end (below 1:
// ours is faster).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "IgcFf/IgcFfPsd.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRasSpec.h"
#include "Irs/Irs_Grab.h"

namespace {

constexpr int kSide = 5000;
constexpr int kBand = 256;
const std::string kIm = "/usr/bin/convert-im6.q16";
const char* const kKinds[] = {"raw", "rle"};

std::string gDir;
std::vector<unsigned char> gRgb;  // in.rgb, rows packed
std::string file(const std::string& name) { return gDir + "/" + name; }
std::string side() { return std::to_string(kSide) + "x" + std::to_string(kSide); }

void fixtures() {
  gDir = BenchPeer::scratchDir("igcff-psd-bench");
  const std::string make = kIm + " rose: -resize " + side() + "! -depth 8 rgb:" + file("in.rgb") + " && " + kIm +
                           " -size " + side() + " -depth 8 rgb:" + file("in.rgb") + " -compress None " +
                           file("raw.psd") + " && " + kIm + " -size " + side() + " -depth 8 rgb:" + file("in.rgb") +
                           " -compress RLE " + file("rle.psd");
  if (!BenchPeer::run(make)) {
    std::fprintf(stderr, "fixture command failed: %s\n", make.c_str());
    std::exit(2);
  }
  gRgb.resize(std::size_t{3} * kSide * kSide);
  FILE* f = std::fopen(file("in.rgb").c_str(), "rb");
  if (!f || std::fread(gRgb.data(), 1, gRgb.size(), f) != gRgb.size()) std::abort();
  std::fclose(f);
}

// True when the band holds the samples of in.rgb at its rows.
bool sameAsSource(const IrsRas& band) {
  IrsRas rgb = band.converted(IrsPixelType(Irs::RGB));
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(rgb);
  const IgcRect r = rgb.rect();
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int k = 0; k < 3; ++k)
        if (acc.ptr()[(y - r.y0) * acc.rowInc() + x * acc.pixelInc() + k] != gRgb[(std::size_t{3} * y * kSide) + 3 * x + k])
          return false;
  return true;
}

// True when the last band of the PSD file at path, read by our codec, holds
// the samples of in.rgb.
bool lastBandAsSource(const std::string& path) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcFfPsd codec;
  codec.open(f.get(), nullptr);
  return sameAsSource(codec.readRows(kSide - kBand, kSide));
}

void BM_OursRead(benchmark::State& state) {
  const std::string path = file(std::string(kKinds[state.range(0)]) + ".psd");
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcFfPsd codec;
    codec.open(f.get(), nullptr);
    for (int y = 0; y < kSide; y += kBand) {
      IrsRas band = codec.readRows(y, y + kBand);
      benchmark::DoNotOptimize(band);
    }
  }
  if (!lastBandAsSource(path)) state.SkipWithError("decoded samples differ");
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_PeerRead(benchmark::State& state) {
  const std::string cmd = kIm + " " + file(std::string(kKinds[state.range(0)]) + ".psd") + " rgb:-";
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_OursWrite(benchmark::State& state) {
  const std::string in = file("in.rgb"), out = file("ours.psd");
  for (auto _ : state) {
    FILE* src = std::fopen(in.c_str(), "rb");
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    IgcFfPsd codec;
    codec.create(f.get(), IgcXY(kSide, kSide), IrsPixelType(Irs::RGB), IgcFXY(72, 72), false);
    for (int y = 0; y < kSide; y += kBand) {
      const int rows = std::min(kBand, kSide - y);
      IrsRas at = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, y, kSide, y + rows)), false);
      {
        IrsBufWriteAccess<unsigned char> acc;
        acc.openWhole(at);
        for (int r = 0; r < rows; ++r)
          if (std::fread(acc.ptr() + r * acc.rowInc(), 3, kSide, src) != kSide) std::abort();
      }
      codec.writeRows(at);
    }
    std::fclose(src);
  }
  if (!lastBandAsSource(out)) state.SkipWithError("written samples differ");
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_PeerWrite(benchmark::State& state) {
  const std::string cmd = kIm + " -size " + side() + " -depth 8 rgb:" + file("in.rgb") + " -compress " +
                          (state.range(0) ? "RLE " : "None ") + file("peer.psd");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void timed(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1); }
BENCHMARK(BM_OursRead)->Arg(0)->Arg(1)->Apply(timed);
BENCHMARK(BM_PeerRead)->Arg(0)->Arg(1)->Apply(timed);
BENCHMARK(BM_OursWrite)->Arg(0)->Apply(timed);
BENCHMARK(BM_PeerWrite)->Arg(0)->Arg(1)->Apply(timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  fixtures();
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("PSD 5000 x 5000 RGB, ours / ImageMagick (below 1: ours faster)",
                   {{"BM_OursRead/0" + a, "BM_PeerRead/0" + a, "read raw"},
                    {"BM_OursRead/1" + a, "BM_PeerRead/1" + a, "read rle"},
                    {"BM_OursWrite/0" + a, "BM_PeerWrite/0" + a, "write raw"},
                    {"BM_OursWrite/0" + a, "BM_PeerWrite/1" + a, "write raw (peer rle)"}});
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gDir).c_str());
  return status;
}
