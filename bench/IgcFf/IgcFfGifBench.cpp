// Reading and writing a 5000 x 5000 GIF of 256 colours through our codec and
// through netpbm, on the same files in tmpfs. Reading: the whole image in
// strips of 256 rows against giftopnm to a PPM file. Writing: the image's
// indices' colours, band by band from a raw RGB file, with the file's colour
// map, against pamtogif from the same image as PPM. Ratios ours / peer of
// the real time per image are printed at the end (below 1: ours is faster).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfGifCompressor.h"
#include "IgcFf/IgcFfGifDecompressor.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/Irs_Grab.h"

namespace {

constexpr int kSide = 5000;
// 5000 rows make 19 full bands and a last one of 136 rows.
constexpr int kBand = 256;
const std::string kIm = "/usr/bin/convert-im6.q16";

std::string gDir;
std::vector<unsigned char> gRgb;
// Colour map read from in.gif by fixtures and handed to the compressor in BM_OursWrite.
IrsRas gMap;
std::string file(const std::string& name) { return gDir + "/" + name; }
std::string side() { return std::to_string(kSide) + "x" + std::to_string(kSide); }

// Makes one picture in three forms. It is cut to 256 colours before the GIF is made, so the GIF
// can hold it without loss and in.rgb can serve as the expected samples for both reading and
// writing.
void fixtures() {
  gDir = BenchPeer::scratchDir("igcff-gif-bench");
  // The "!" forces the exact size whatever the aspect ratio, and +dither maps each pixel to its
  // nearest colour without dithering.
  const std::string make = kIm + " rose: -resize " + side() + "! +dither -colors 256 -depth 8 " + file("in.ppm") +
                           " && pamtogif " + file("in.ppm") + " > " + file("in.gif") + " && " + kIm + " " +
                           file("in.ppm") + " -depth 8 rgb:" + file("in.rgb");
  if (!BenchPeer::run(make)) {
    std::fprintf(stderr, "fixture command failed: %s\n", make.c_str());
    std::exit(2);
  }
  // Three bytes per pixel, 75,000,000 in all; starting with a size_t keeps the whole product in
  // that type.
  gRgb.resize(std::size_t{3} * kSide * kSide);
  FILE* f = std::fopen(file("in.rgb").c_str(), "rb");
  if (!f || std::fread(gRgb.data(), 1, gRgb.size(), f) != gRgb.size()) std::abort();
  std::fclose(f);
  IgcSmartPointer<IgcFileRaw> g = IgcFileRaw::open(IgcPathName(file("in.gif").c_str()), IgcFileRaw::ModeRead);
  IgcFfGifDecompressor d(g.get(), nullptr);
  gMap = IgcFfImageProps::colorMap(d.bag());
}

// True when the GIF at path, read by our codec, holds in.rgb.
bool sameAsSource(const std::string& path) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  IgcFfGifDecompressor codec(f.get(), nullptr);
  codec.setRowsPerCall(kBand);
  for (int y = 0; y < kSide; y += kBand) {
    // Converting to RGB lets the comparison work on colours rather than on palette indices.
    IrsRas band = codec.readRows().converted(IrsPixelType(Irs::RGB));
    IrsBufReadAccess<unsigned char> acc;
    acc.openWhole(band);
    // The band's rectangle is in image coordinates, so y1 - y is its row count, 136 for the last
    // band. For y = 256, r = 1, x = 2, k = 0 the source index is 3 * (257 * 5000 + 2) = 3,855,006.
    for (int r = 0; r < band.rect().y1 - y; ++r)
      for (int x = 0; x < kSide; ++x)
        for (int k = 0; k < 3; ++k)
          if (acc.ptr()[r * acc.rowInc() + x * acc.pixelInc() + k] != gRgb[std::size_t{3} * (std::size_t(y + r) * kSide + x) + k])
            return false;
  }
  return true;
}

// Opening the file and setting up the decoder are part of the timed work, as they are for the
// peer's process.
void BM_OursRead(benchmark::State& state) {
  const std::string path = file("in.gif");
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcFfGifDecompressor codec(f.get(), nullptr);
    codec.setRowsPerCall(kBand);
    for (int y = 0; y < kSide; y += kBand) {
      IrsRas band = codec.readRows();
      benchmark::DoNotOptimize(band);
    }
  }
  // The check decodes the file once more after the loop, so it costs no measured time.
  if (!sameAsSource(path)) state.SkipWithError("decoded samples differ");
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_PeerRead(benchmark::State& state) {
  const std::string cmd = "giftopnm " + file("in.gif") + " > " + file("peer.ppm");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

// Reading in.rgb is timed along with the compression, just as pamtogif has to read its PPM file.
void BM_OursWrite(benchmark::State& state) {
  const std::string out = file("ours.gif");
  for (auto _ : state) {
    std::remove(out.c_str());
    FILE* src = std::fopen(file("in.rgb").c_str(), "rb");
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcBag> o = IgcBag::create();
    o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
    o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kSide, kSide)));
    o->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), gMap));
    IgcFfGifCompressor codec(f.get(), o.get());
    for (int y = 0; y < kSide; y += kBand) {
      // At y = 4864 only 136 rows are left, and the raster and the reads below must stop there.
      const int rows = std::min(kBand, kSide - y);
      IrsRas at = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, y, kSide, y + rows)), false);
      {
        // The inner block ends the write access before the raster is passed to writeRows.
        IrsBufWriteAccess<unsigned char> acc;
        acc.openWhole(at);
        // Rows are read one at a time because rowInc may exceed 3 * kSide. The items are 3 bytes
        // long, so a full row returns kSide.
        for (int r = 0; r < rows; ++r)
          if (std::fread(acc.ptr() + r * acc.rowInc(), 3, kSide, src) != kSide) std::abort();
      }
      codec.writeRows(at);
    }
    // Must follow the last band, since it ends the GIF data.
    codec.writeTrailer();
    std::fclose(src);
  }
  if (!sameAsSource(out)) state.SkipWithError("written samples differ");
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

void BM_PeerWrite(benchmark::State& state) {
  const std::string cmd = "pamtogif " + file("in.ppm") + " > " + file("peer.gif");
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(cmd));
  state.SetItemsProcessed(state.iterations() * std::int64_t{kSide} * kSide);
}

// Wall time is reported because the peers work in child processes, whose CPU time would not show
// up as this process's own.
void timed(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1); }
BENCHMARK(BM_OursRead)->Apply(timed);
BENCHMARK(BM_PeerRead)->Apply(timed);
BENCHMARK(BM_OursWrite)->Apply(timed);
BENCHMARK(BM_PeerWrite)->Apply(timed);

}  // namespace

int main(int argc, char** argv) {
  Irs_Grab();
  fixtures();
  // This tail is what MinTime(1) and UseRealTime add to a benchmark's name; a change in timed must
  // be repeated here or the pairs will not match.
  const std::string a = "/min_time:1.000/real_time";
  BenchRatio ratio("GIF 5000 x 5000, 256 colours, ours / netpbm (below 1: ours faster)",
                   {{"BM_OursRead" + a, "BM_PeerRead" + a, "read vs giftopnm"},
                    {"BM_OursWrite" + a, "BM_PeerWrite" + a, "write vs pamtogif"}});
  const int status = ratio.run(argc, argv);
  // Releases the global raster before main returns instead of during static destruction.
  gMap = IrsRas();
  // Only now can the scratch directory go, as every benchmark reads its input from it.
  std::system(("rm -rf " + gDir).c_str());
  return status;
}
