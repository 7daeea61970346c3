// Conversions of 4096 x 4096 rasters into the display type BGR against
// peers on the same pixels, one thread each:
//   RGB -> BGR     ImageMagick reading rgb: and writing bgr: (the same work:
//                  a sample reorder), and ImageMagick -separate -swap 0,2
//                  -combine (three planes split and joined: far more work)
//   CMYK -> BGR    ImageMagick reading cmyk: and writing bgr: without a
//                  profile (the same work: a formula per sample), and vips
//                  colourspace cmyk -> srgb (an ICC transform: far more work)
//   RGB16 -> BGR   vips colourspace rgb16 -> srgb
//   Index -> BGR   vips maplut through a 256-entry RGB table
// A peer is timed as its whole command on files in /dev/shm minus the same
// tool's plain copy of the input (start-up, load and save), so that its
// figure is the operation alone.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "BenchRatio.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"

namespace {

constexpr int kSide = 4096;
constexpr size_t kPixels = size_t{kSide} * kSide;
const char* const kConvert = "/usr/bin/convert-im6.q16";

// First called while the Images constructor runs, so the string outlives the Images object and its
// destructor can still build the rm command.
std::string dir() {
  static const std::string d = BenchPeer::scratchDir("irs_convert_bench");
  return d;
}

using BenchPeer::run;

using BenchPeer::seconds;

// The stream is closed on return, so the file is complete before a later command reads it.
void writeFile(const std::string& p, const uint8_t* data, size_t n) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// A smooth photograph-like field with noise, so that neighbours differ.
uint8_t sample(size_t i, int k) {
  const size_t x = i % kSide, y = i / kSide;
  // The hash is cut to 32 bits and only its low five bits are used, as noise of 0 to 31. On top of
  // it the value rises by one every 16 columns and every 24 rows, plane k is shifted by 60 k, and
  // the sum wraps at 256. For i = 0, k = 1: s = 40503, after the xor 40499, noise 19, result 60 +
  // 19 = 79.
  uint32_t s = static_cast<uint32_t>(i * 2654435761u + k * 40503u);
  s ^= s >> 13;
  return static_cast<uint8_t>((x / 16 + y / 24 + 60 * k + (s & 31)) & 0xff);
}

// Built once and shared by the benchmarks: the sources are filled here and then only read, while
// dst is overwritten by each whole-raster conversion. The same bytes go to the files the peers
// read.
struct Images {
  IrsRas rgb, cmyk, rgb16, index, cmap, dst;
  bool peersReady = false;

  static IrsRas raster(Irs::PixelTypeId t) { return IrsCreateRasRaster(IrsRasSpec(t, IgcRect(0, 0, kSide, kSide))); }

  Images() {
    rgb = raster(Irs::RGB);
    cmyk = raster(Irs::CMYK);
    rgb16 = raster(Irs::RGB16);
    dst = raster(Irs::BGR);
    // The loop below and the raw files both treat the buffer as one unbroken run of kPixels
    // pixels, so this relies on rows without padding.
    uint8_t* p = rgb.buf()->physicalBuffer()->rwData();
    uint8_t* c = cmyk.buf()->physicalBuffer()->rwData();
    uint16_t* w = reinterpret_cast<uint16_t*>(rgb16.buf()->physicalBuffer()->rwData());
    for (size_t i = 0; i < kPixels; ++i) {
      for (int k = 0; k < 3; ++k) {
        p[3 * i + k] = sample(i, k);
        // Multiplying by 257 repeats the byte in both halves, 0x12 becoming 0x1212. The second
        // sample then disturbs the low bits, so the input is not merely 8-bit data widened to 16.
        w[3 * i + k] = static_cast<uint16_t>(sample(i, k) * 257 + (sample(i, k + 5) & 0xff));
      }
      for (int k = 0; k < 4; ++k) c[4 * i + k] = sample(i, k + 3);
    }
    // The samples were written through raw pointers, so the buffers have to be told that they now
    // hold contents.
    for (IrsRas* v : {&rgb, &cmyk, &rgb16}) v->buf()->markHasContents();
    // Index: the standard buffer with a 256-entry RGB colormap.
    cmap = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 256, 1)));
    uint8_t* m = cmap.buf()->physicalBuffer()->rwData();
    // Entry e gets e x 37, e x 74 and e x 111, each modulo 256; entry 10 is (114, 228, 86). The
    // same bytes are later written as lut.raw, so vips maps through the identical table.
    for (int e = 0; e < 256; ++e)
      for (int k = 0; k < 3; ++k) m[3 * e + k] = static_cast<uint8_t>((e * (k + 1) * 37) & 0xff);
    cmap.buf()->markHasContents();
    index = IrsCreateRasStandard(IrsRasSpec(Irs::Index, IgcRect(0, 0, kSide, kSide)));
    // The colormap is attached and the colour materialised before the pointer to the first sample
    // is fetched and the indices are written through it.
    index.buf()->changeColormap(cmap.buf());
    index.buf()->materializeColor();
    {
      // The cast is unchecked and holds because the raster was made by IrsCreateRasStandard.
      IrsSamplePtr first = static_cast<IrsBuf_Standard*>(index.buf())->firstSample();
      uint8_t* q = first.bytePtr();
      // An index can take any value from 0 to 255, and the map has 256 entries, so no lookup falls
      // outside it.
      for (size_t i = 0; i < kPixels; ++i) q[i] = sample(i, 1);
      index.buf()->markHasContents();
    }
    // Touch the destination once.
    dst.convert(rgb, 1);

    // The rasters are complete by now. If the directory cannot be made, our own benchmarks still
    // run and only the peers are skipped, because peersReady stays false.
    if (!run("mkdir -p " + dir())) return;
    const std::string d = dir(), side = std::to_string(kSide);
    writeFile(d + "/rgb.raw", p, 3 * kPixels);
    writeFile(d + "/cmyk.raw", c, 4 * kPixels);
    writeFile(d + "/rgb16.raw", reinterpret_cast<uint8_t*>(w), 6 * kPixels);
    writeFile(d + "/index.raw", static_cast<IrsBuf_Standard*>(index.buf())->firstSample().bytePtr(), kPixels);
    writeFile(d + "/lut.raw", m, 3 * 256);
    // Raw loading carries no colour meaning, so the CMYK and 16-bit files are copied once more to
    // tag them with the interpretation that colourspace converts from. The chain stops at the
    // first command that fails.
    peersReady = run("vips rawload " + d + "/cmyk.raw " + d + "/c0.v " + side + " " + side + " 4") &&
                 run("vips copy " + d + "/c0.v " + d + "/cmyk.v --interpretation cmyk") &&
                 run("vips rawload " + d + "/rgb16.raw " + d + "/w0.v " + side + " " + side + " 3 --format ushort") &&
                 run("vips copy " + d + "/w0.v " + d + "/rgb16.v --interpretation rgb16") &&
                 run("vips rawload " + d + "/index.raw " + d + "/index.v " + side + " " + side + " 1") &&
                 run("vips rawload " + d + "/lut.raw " + d + "/lut.v 256 1 3");
  }
  ~Images() { run("rm -rf " + dir()); }
};

Images& images() {
  static Images im;
  return im;
}

// The pointer to member picks the source raster, so one loop serves the four pixel types.
// ClobberMemory makes the compiler treat the written pixels as observed, so the conversion cannot
// be dropped.
void ours(benchmark::State& state, IrsRas Images::*src) {
  Images& im = images();
  for (auto _ : state) {
    im.dst.convert(im.*src, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

// The same pixels as 1024 tiles of 128 x 128, each its own buffer as the
// image model keeps them: the per-call cost.
struct Tiles {
  // The three vectors run in parallel: entry i of each covers the same rectangle.
  std::vector<IrsRas> rgb, cmyk, dst;
  Tiles() {
    // Fetching the images first also means they are constructed before the tile set is finished,
    // and so are destroyed after it.
    Images& im = images();
    for (int y = 0; y < kSide; y += 128)
      for (int x = 0; x < kSide; x += 128) {
        // Tile rectangles are in the coordinates of the whole image, so the conversion below takes
        // the matching part of the large raster: x = 128, y = 0 covers columns 128 to 255 of the
        // first 128 rows.
        const IrsRasSpec spec(Irs::RGB, IgcRect(x, y, x + 128, y + 128));
        rgb.push_back(IrsCreateRasRaster(spec));
        rgb.back().convert(im.rgb, 1);
        cmyk.push_back(IrsCreateRasRaster(IrsRasSpec(Irs::CMYK, spec.rect)));
        cmyk.back().convert(im.cmyk, 1);
        dst.push_back(IrsCreateRasRaster(IrsRasSpec(Irs::BGR, spec.rect)));
        // Writes every destination tile once, so that first-use page faults do not fall into the
        // timed loop.
        dst.back().convert(im.rgb, 1);
      }
  }
};

Tiles& tileSet() {
  static Tiles t;
  return t;
}

// One iteration makes 1024 convert calls over 1024 x 16,384 = 16,777,216 pixels, the same number
// as one whole-raster call. The difference in time between the two is therefore due to the
// splitting.
void tiles(benchmark::State& state, std::vector<IrsRas> Tiles::*src) {
  Tiles& t = tileSet();
  for (auto _ : state) {
    for (size_t i = 0; i < t.dst.size(); ++i) t.dst[i].convert((t.*src)[i], 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

void BM_RgbToBgr(benchmark::State& s) { ours(s, &Images::rgb); }
void BM_RgbToBgrTiles(benchmark::State& s) { tiles(s, &Tiles::rgb); }
void BM_CmykToBgrTiles(benchmark::State& s) { tiles(s, &Tiles::cmyk); }
void BM_CmykToBgr(benchmark::State& s) { ours(s, &Images::cmyk); }
void BM_Rgb16ToBgr(benchmark::State& s) { ours(s, &Images::rgb16); }
void BM_IndexToBgr(benchmark::State& s) { ours(s, &Images::index); }

// Calling images() first makes sure the input files exist before a command is run. The op and copy
// commands should read the same input, or the subtraction would remove the wrong load cost.
void peer(benchmark::State& state, const std::string& op, const std::string& copy) {
  Images& im = images();
  if (!im.peersReady) {
    state.SkipWithError("vips and ImageMagick are needed");
    return;
  }
  for (auto _ : state) {
    // The two commands run one after the other, in this order. 1.20 s and 0.45 s are reported as
    // 0.75 s; if the copy took longer, the full time stands.
    const double full = seconds(op), io = seconds(copy);
    state.SetIterationTime(full > io ? full - io : full);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

void BM_MagickSwap(benchmark::State& s) {
  const std::string d = dir(), size = " -size " + std::to_string(kSide) + "x" + std::to_string(kSide);
  // Size and depth come before the input name because a raw file has no header to read them from.
  const std::string im = std::string(kConvert) + " -limit thread 1" + size + " -depth 8 rgb:" + d + "/rgb.raw ";
  peer(s, im + "-separate -swap 0,2 -combine rgb:" + d + "/out.raw", im + "rgb:" + d + "/copy.raw");
}
// ImageMagick's own reorder: read as rgb:, written as bgr:.
void BM_MagickRgbToBgr(benchmark::State& s) {
  const std::string d = dir(), size = " -size " + std::to_string(kSide) + "x" + std::to_string(kSide);
  const std::string im = std::string(kConvert) + " -limit thread 1" + size + " -depth 8 rgb:" + d + "/rgb.raw ";
  peer(s, im + "bgr:" + d + "/out.raw", im + "rgb:" + d + "/copy.raw");
}
// ImageMagick's profile-less CMYK to RGB: read as cmyk:, written as bgr:.
void BM_MagickCmykToBgr(benchmark::State& s) {
  const std::string d = dir(), size = " -size " + std::to_string(kSide) + "x" + std::to_string(kSide);
  const std::string im = std::string(kConvert) + " -limit thread 1" + size + " -depth 8 cmyk:" + d + "/cmyk.raw ";
  peer(s, im + "bgr:" + d + "/out.raw", im + "cmyk:" + d + "/copy.raw");
}
void BM_VipsCmyk(benchmark::State& s) {
  const std::string d = dir();
  // The source space is not given here; it comes from the interpretation tag set when cmyk.v was
  // made.
  peer(s, "vips colourspace --vips-concurrency=1 " + d + "/cmyk.v " + d + "/out.v srgb",
       "vips copy --vips-concurrency=1 " + d + "/cmyk.v " + d + "/copy.v");
}
void BM_VipsRgb16(benchmark::State& s) {
  const std::string d = dir();
  peer(s, "vips colourspace --vips-concurrency=1 " + d + "/rgb16.v " + d + "/out.v srgb",
       "vips copy --vips-concurrency=1 " + d + "/rgb16.v " + d + "/copy.v");
}
void BM_VipsMaplut(benchmark::State& s) {
  const std::string d = dir();
  peer(s, "vips maplut --vips-concurrency=1 " + d + "/index.v " + d + "/out.v " + d + "/lut.v",
       "vips copy --vips-concurrency=1 " + d + "/index.v " + d + "/copy.v");
}

// MinTime(1.0) and UseRealTime add "/min_time:1.000/real_time" to the reported name, and
// Iterations(3) with UseManualTime adds "/iterations:3/manual_time". The strings in main must
// match these suffixes exactly.
BENCHMARK(BM_RgbToBgr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MagickSwap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MagickRgbToBgr)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CmykToBgr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VipsCmyk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MagickCmykToBgr)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Rgb16ToBgr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VipsRgb16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_RgbToBgrTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CmykToBgrTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_IndexToBgr)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VipsMaplut)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  BenchRatio reporter(
      "Conversions into BGR, 4096 x 4096, one thread (ratio above 1: ours faster)",
      {{"BM_RgbToBgr/min_time:1.000/real_time", "BM_MagickRgbToBgr/iterations:3/manual_time",
        "RGB -> BGR, ImageMagick rgb: to bgr:"},
       {"BM_RgbToBgr/min_time:1.000/real_time", "BM_MagickSwap/iterations:3/manual_time",
        "RGB -> BGR, ImageMagick -separate -swap -combine"},
       {"BM_CmykToBgr/min_time:1.000/real_time", "BM_MagickCmykToBgr/iterations:3/manual_time",
        "CMYK -> BGR, ImageMagick cmyk: to bgr:, no profile"},
       {"BM_CmykToBgr/min_time:1.000/real_time", "BM_VipsCmyk/iterations:3/manual_time", "CMYK -> BGR, vips ICC"},
       {"BM_Rgb16ToBgr/min_time:1.000/real_time", "BM_VipsRgb16/iterations:3/manual_time", "RGB16 -> BGR"},
       {"BM_IndexToBgr/min_time:1.000/real_time", "BM_VipsMaplut/iterations:3/manual_time", "Index -> BGR"}},
      BenchRatio::Per::Iteration, BenchRatio::Show::Speedup);
  // The footer needs the reporter's own measured times, so it holds a pointer to it; the reporter
  // lives in main until after run() has returned.
  BenchRatio* r = &reporter;
  reporter.setFooter([r] {
    const char* const names[][3] = {
        {"RGB", "BM_RgbToBgr/min_time:1.000/real_time", "BM_RgbToBgrTiles/min_time:1.000/real_time"},
        {"CMYK", "BM_CmykToBgr/min_time:1.000/real_time", "BM_CmykToBgrTiles/min_time:1.000/real_time"}};
    for (const auto& n : names) {
      // The line is printed only when both times are positive, which also rules out dividing by
      // zero. A whole raster in 10 ms and tiles in 12.5 ms print as 80 %.
      const double whole = r->iterationTime(n[1]), tiled = r->iterationTime(n[2]);
      if (whole > 0 && tiled > 0)
        std::printf("  %s: 128 x 128 tiles at %.0f %% of the whole-raster rate\n", n[0], 100 * whole / tiled);
    }
  });
  return reporter.run(argc, argv);
}
