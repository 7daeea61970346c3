// Reading and writing a 5000 x 5000 RGB PNG through our codec and through
// the peers on the same libpng, on the same files in tmpfs: pngtopam and
// vips pngload for reading, vips pngsave (its default filter, and libpng's
// adaptive filters as ours use) for writing, vips on one thread. Reading:
// the whole image in strips of 256 rows; writing: from a raw RGB file read
// band by band into rasters. Ratios ours / peer of the real time per image
// are printed at the end (below 1: ours is faster).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPng.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/Irs_Grab.h"

namespace {

constexpr int kSide = 5000;
constexpr int kBand = 256;
const std::string kIm = "/usr/bin/convert-im6.q16";
// The leading assignment is shell syntax that sets the variable for this one command, so strings
// built from it have to be run by a shell.
const std::string kVips = "VIPS_CONCURRENCY=1 vips";

std::string gDir;
std::vector<unsigned char> gRgb;
std::string file(const std::string& name) { return gDir + "/" + name; }
std::string side() { return std::to_string(kSide) + "x" + std::to_string(kSide); }

// Makes the same picture as raw RGB, PNG and vips' own .v format. The .v file lets the pngsave
// benchmark start from decoded pixels instead of timing a PNG decode as well.
void fixtures() {
  gDir = BenchPeer::scratchDir("igcff-png-bench");
  // PNG24: forces an RGB file, where ImageMagick might otherwise choose a palette for the picture.
  // The raw file has no header, so its size and depth must be given again when it is read back.
  const std::string make = kIm + " rose: -resize " + side() + "! -depth 8 rgb:" + file("in.rgb") + " && " + kIm +
                           " -size " + side() + " -depth 8 rgb:" + file("in.rgb") + " PNG24:" + file("in.png") + " && " +
                           kVips + " pngload " + file("in.png") + " " + file("in.v");
  if (!BenchPeer::run(make)) {
    std::fprintf(stderr, "fixture command failed: %s\n", make.c_str());
    std::exit(2);
  }
  gRgb.resize(std::size_t{3} * kSide * kSide);
  FILE* f = std::fopen(file("in.rgb").c_str(), "rb");
  // A short read aborts, because every later comparison relies on these samples.
  if (!f || std::fread(gRgb.data(), 1, gRgb.size(), f) != gRgb.size()) std::abort();
  std::fclose(f);
}

// True when the whole PNG at path, read by our codec, holds in.rgb.
bool sameAsSource(const std::string& path) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcFfPng codec;
  IgcSmartPointer<IgcBag> o = IgcBag::create();
  // Without alpha the rows are expected as three samples per pixel, which is how in.rgb is laid
  // out.
  o->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), false));
  codec.openRead(f.get(), o.get());
  codec.setRowsPerCall(kBand);
  for (int y = 0; y < kSide; y += kBand) {
    IrsRas band = codec.readRows();
    IrsBufReadAccess<unsigned char> acc;
    acc.openWhole(band);
    // r counts from the top of the band and y + r from the top of the image. Going through rowInc
    // and pixelInc keeps the comparison independent of the raster's padding, while in.rgb is
    // packed.
    for (int r = 0; r < band.rect().y1 - y; ++r)
      for (int x = 0; x < kSide; ++x)
        for (int k = 0; k < 3; ++k)
          if (acc.ptr()[r * acc.rowInc() + x * acc.pixelInc() + k] != gRgb[std::size_t{3} * (std::size_t(y + r) * kSide + x) + k])
            return false;
  }
  return true;
}

// Returns a new bag on each call, so BM_OursWrite can add its own entries without affecting other
// users.
IgcSmartPointer<IgcBag> noAlpha() {
  IgcSmartPointer<IgcBag> o = IgcBag::create();
  o->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), false));
  return o;
}

void BM_OursRead(benchmark::State& state) {
  const std::string path = file("in.png");
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcFfPng codec;
    // The temporary bag lives until the end of this statement, so it is there for the whole
    // openRead call.
    codec.openRead(f.get(), noAlpha().get());
    codec.setRowsPerCall(kBand);
    // Twenty calls cover the image: 19 of 256 rows and one for the last 136. y only counts them
    // and is not passed to the codec.
    for (int y = 0; y < kSide; y += kBand) {
      IrsRas band = codec.readRows();
      benchmark::DoNotOptimize(band);
    }
  }
  // A codec that is fast but wrong is reported as an error instead of a time.
  if (!sameAsSource(path)) state.SkipWithError("decoded samples differ");
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_PeerPngtopam(benchmark::State& state) {
  const std::string cmd = "pngtopam " + file("in.png") + " > " + file("peer.ppm");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

// The target is a .v file, so vips decodes the whole image but encodes nothing in another
// compressed format.
void BM_PeerVipsLoad(benchmark::State& state) {
  const std::string cmd = kVips + " pngload " + file("in.png") + " " + file("peer.v");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

// Each iteration writes a complete file: openWrite with the options, the bands from top to bottom,
// then writeEnd. Reading the raw source is inside the timing too.
void BM_OursWrite(benchmark::State& state) {
  const std::string in = file("in.rgb"), out = file("ours.png");
  for (auto _ : state) {
    // Removes the previous iteration's file so that each one starts without an output file.
    std::remove(out.c_str());
    FILE* src = std::fopen(in.c_str(), "rb");
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    IgcFfPng codec;
    IgcSmartPointer<IgcBag> o = noAlpha();
    // The pixel type and dimensions have to be in the bag before openWrite, as it is given them
    // there and no row has been seen yet.
    o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
    o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kSide, kSide)));
    codec.openWrite(f.get(), o.get());
    for (int y = 0; y < kSide; y += kBand) {
      const int rows = std::min(kBand, kSide - y);
      // The rectangle places the band at its rows in the image, for example 256 to 512 for the
      // second one.
      IrsRas at = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, y, kSide, y + rows)), false);
      {
        // This access goes out of scope before writeRows uses the raster.
        IrsBufWriteAccess<unsigned char> acc;
        acc.openWhole(at);
        for (int r = 0; r < rows; ++r)
          if (std::fread(acc.ptr() + r * acc.rowInc(), 3, kSide, src) != kSide) std::abort();
      }
      codec.writeRows(at);
    }
    // Finishes the PNG after the last band; the check below reads the file back and needs it
    // complete.
    codec.writeEnd();
    std::fclose(src);
  }
  if (!sameAsSource(out)) state.SkipWithError("written samples differ");
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

// The argument chooses the filters: 0 keeps pngsave's default, 1 adds --filter all. Both start
// from in.v.
void BM_PeerVipsSave(benchmark::State& state) {
  const std::string cmd =
      kVips + " pngsave " + file("in.v") + " " + file("peer.png") + (state.range(0) ? " --filter all" : "");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

// The minimum time and the real-time setting become part of each benchmark's name, which main
// spells out to find its pairs.
void timed(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1); }
BENCHMARK(BM_OursRead)->Apply(timed);
BENCHMARK(BM_PeerPngtopam)->Apply(timed);
BENCHMARK(BM_PeerVipsLoad)->Apply(timed);
BENCHMARK(BM_OursWrite)->Apply(timed);
// Registers two benchmarks, whose names carry /0 and /1 ahead of the timing suffix.
BENCHMARK(BM_PeerVipsSave)->Arg(0)->Arg(1)->Apply(timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  fixtures();
  const std::string a = "/min_time:1.000/real_time";
  // Each of our two benchmarks appears in two pairs, so a single measurement of ours is set
  // against both peers.
  BenchRatio ratio("PNG 5000 x 5000 RGB, ours / peer (below 1: ours faster)",
                   {{"BM_OursRead" + a, "BM_PeerPngtopam" + a, "read vs pngtopam"},
                    {"BM_OursRead" + a, "BM_PeerVipsLoad" + a, "read vs vips pngload"},
                    {"BM_OursWrite" + a, "BM_PeerVipsSave/0" + a, "write vs vips pngsave"},
                    {"BM_OursWrite" + a, "BM_PeerVipsSave/1" + a, "write vs vips pngsave --filter all"}});
  // The status is kept so that the scratch directory can be removed before it is returned.
  const int status = ratio.run(argc, argv);
  std::system(("rm -rf " + gDir).c_str());
  return status;
}
