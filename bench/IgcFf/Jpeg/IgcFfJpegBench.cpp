// The JPEG codec on a 5000 x 5000 RGB file in tmpfs: a whole decode in
// strips through the reader codec against djpeg -nosmooth (one thread) and
// against vips copy x.jpg x.v (vips' own threads), the cost of a restart
// point (a copy of the decompressor) by the row it stands at, the 1/8 DCT
// thumbnail against djpeg -scale 1/8 -dct fast, and an encode at quality 80
// through the writer codec against cjpeg -quality 80.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfJpegCompressor.h"
#include "IgcFf/IgcFfJpegDecompressor.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsBufAccess.h"

namespace {

// Times our JPEG reader and writer against command-line tools on one synthetic picture. The first
// call of fixture() builds the picture as a PPM, as a JPEG made from it by cjpeg and as a raster;
// decoders and thumbnails then share the JPEG, and our encoder takes the raster. The peers run as
// whole processes through the shell, so their times include starting up and reading the input.
// main pairs the results by benchmark name.
constexpr int kSide = 5000;

struct Fixture {
  std::string dir, ppm, jpg, v;
  IrsRas raster;
};

// The static is built once, on the first call. The benchmarks reach it before their timed loops,
// directly or through openJpeg, so building it is not timed.
const Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    x.dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    x.ppm = x.dir + "/igcffjpeg-bench.ppm";
    x.jpg = x.dir + "/igcffjpeg-bench.jpg";
    x.v = x.dir + "/igcffjpeg-bench.v";
    std::vector<unsigned char> rgb(std::size_t(kSide) * kSide * 3);
    unsigned seed = 12345;
    std::size_t i = 0;
    for (int y = 0; y < kSide; ++y)
      for (int xx = 0; xx < kSide; ++xx)
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          // A slanted gradient plus noise of 0 to 15, from a fixed seed so that runs see the same
          // picture. At xx = 160, y = 0 the red sample is 160 >> 4 = 10 plus noise, so 10 to 25;
          // sums above 255 wrap in the cast.
          rgb[i++] = static_cast<unsigned char>(((xx * (c + 1) + y * (3 - c)) >> 4) + ((seed >> 16) & 15));
        }
    std::ofstream p(x.ppm, std::ios::binary);
    p << "P6\n" << kSide << " " << kSide << "\n255\n";
    p.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    // Flushes the stream; cjpeg, started next, could otherwise find the file cut short.
    p.close();
    if (std::system(("cjpeg -quality 80 -outfile " + x.jpg + " " + x.ppm).c_str()) != 0) std::abort();
    x.raster = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, kSide, kSide)));
    IrsBufWriteAccess<unsigned char> acc;
    acc.openWhole(x.raster);
    // Copied row by row, since the raster's row step may differ from the 15,000 packed bytes of a
    // source row.
    for (int y = 0; y < kSide; ++y) std::memcpy(acc.ptr() + std::ptrdiff_t(y) * acc.rowInc(), &rgb[std::size_t(y) * kSide * 3], kSide * 3);
    return x;
  }();
  return f;
}

IgcSmartPointer<IgcFileRaw> openJpeg() {
  return IgcFileRaw::open(IgcPathName(fixture().jpg.c_str()), IgcFileRaw::ModeRead);
}

void run(benchmark::State& s, const std::string& cmd) {
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError(cmd.c_str());
  // Counts decoded samples, 75,000,000 bytes per iteration, not the size of the JPEG, so that the
  // rates compare.
  s.SetBytesProcessed(s.iterations() * std::int64_t{kSide} * kSide * 3);
}

// The whole image in strips of range(0) rows, each strip dropped after.
void BM_Decode(benchmark::State& s) {
  IgcSmartPointer<IgcFileRaw> f = openJpeg();
  for (auto _ : s) {
    IgcFfJpegDecompressor d(f.get());
    d.setRowsPerRead(static_cast<int>(s.range(0)));
    // An empty raster marks the end of the image.
    while (!d.readRows().isEmpty()) {
    }
  }
  s.SetBytesProcessed(s.iterations() * std::int64_t{kSide} * kSide * 3);
}

// A copy of a decompressor standing at row range(0): a fresh decoder that
// skips to that row (entropy decoding only), then delivers its next strip.
void BM_CopyAt(benchmark::State& s) {
  IgcSmartPointer<IgcFileRaw> f = openJpeg();
  IgcFfJpegDecompressor d(f.get());
  const int row = static_cast<int>(s.range(0));
  // Reads all the rows above row as one strip, which leaves d standing there; for row 0 it stays
  // at the start.
  if (row > 0) {
    d.setRowsPerRead(row);
    (void)d.readRows();
  }
  d.setRowsPerRead(64);
  for (auto _ : s) {
    IgcFfJpegDecompressor copy(d);
    benchmark::DoNotOptimize(copy.readRows().buffer());
  }
}

void BM_Djpeg(benchmark::State& s) { run(s, "djpeg -nosmooth -outfile /dev/null " + fixture().jpg); }
void BM_VipsCopy(benchmark::State& s) { run(s, "vips copy " + fixture().jpg + " " + fixture().v); }

void BM_Thumbnail(benchmark::State& s) {
  IgcSmartPointer<IgcFileRaw> f = openJpeg();
  for (auto _ : s) {
    IgcFfJpegDecompressor d(f.get());
    // 5000 / 8 = 625 on a side, the size djpeg writes at -scale 1/8.
    benchmark::DoNotOptimize(d.readThumbnail(d.thumbnailSize(kSide / 8, kSide / 8)).buffer());
  }
}
void BM_DjpegEighth(benchmark::State& s) { run(s, "djpeg -scale 1/8 -dct fast -outfile /dev/null " + fixture().jpg); }

void BM_Encode(benchmark::State& s) {
  const Fixture& x = fixture();
  IgcSmartPointer<IgcBag> o = IgcBag::create();
  o->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kSide, kSide)));
  o->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  o->put(new IgcBagItem_int(IgcKey_JpegQuality::id(), 80));
  const std::string out = x.dir + "/igcffjpeg-bench-out.jpg";
  for (auto _ : s) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    IgcFfJpegCompressor c(f.get(), o.get());
    // The last strip starts at 4864 and is cut to 136 rows. The compressor is destroyed within the
    // iteration, before f, so its cleanup is timed too.
    for (int y = 0; y < kSide; y += 256) c.writeRaster(IrsRas(x.raster, IgcRect(0, y, kSide, std::min(kSide, y + 256))));
  }
  s.SetBytesProcessed(s.iterations() * std::int64_t{kSide} * kSide * 3);
}
void BM_Cjpeg(benchmark::State& s) { run(s, "cjpeg -quality 80 -outfile /dev/null " + fixture().ppm); }

}  // namespace

// Real time is needed here because the CPU time of child processes is not counted for the
// benchmark. No minimum time is set, so names end in /real_time alone, as main expects.
BENCHMARK(BM_Decode)->Arg(64)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);
// Multiples of 64; even from 4928 a full strip of 64 rows is left, ending at 4992.
BENCHMARK(BM_CopyAt)->Arg(0)->Arg(2496)->Arg(4928)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Djpeg)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsCopy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegEighth)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cjpeg)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // BM_CopyAt has no peer and is in no pair; its cost shows in its own times at the three rows.
  BenchRatio r("5000 x 5000 RGB JPEG, time ours / peer's (at most 1 / 0.95 = 1.053 is the goal)",
               {{"BM_Decode/64/real_time", "BM_Djpeg/real_time", "decode, strips of 64, vs djpeg -nosmooth"},
                {"BM_Decode/256/real_time", "BM_Djpeg/real_time", "decode, strips of 256, vs djpeg -nosmooth"},
                {"BM_Decode/256/real_time", "BM_VipsCopy/real_time", "decode vs vips copy x.jpg x.v"},
                {"BM_Thumbnail/real_time", "BM_DjpegEighth/real_time", "1/8 thumbnail vs djpeg -scale 1/8 -dct fast"},
                {"BM_Encode/real_time", "BM_Cjpeg/real_time", "encode q80 vs cjpeg -quality 80"}});
  return r.run(argc, argv);
}
