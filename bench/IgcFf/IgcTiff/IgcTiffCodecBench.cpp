// Decoding and encoding a 5000 x 5000 RGB page (none, LZW with the
// predictor, Deflate, PackBits, JPEG with JPEGTables, RGB kept; LZW of the page with Gaussian noise, whose
// strings are short) and a 5000 x 5000 bilevel page (Group 4)
// through our library and through libtiff's API, on the same files in the
// same cache state (tmpfs when there is one). Ratios ours / libtiff of the
// real time per page are printed at the end (below 1: ours is faster).
// Ours runs Deflate through libdeflate, as libtiff does where it was built
// with it; Deflate is also timed with libtiff held to zlib.

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

// Times page decoding and encoding for the entries of one table, whose index is the benchmark
// argument that ties the two libraries' runs together. The setup writes three uncompressed pages,
// has tiffcp recompress them into one file per entry and keeps the pages' samples in memory.
// Decoders read those files strip by strip into one buffer; encoders write the samples in memory
// to files of their own. The setup must run before the benchmarks, which take the directory and
// the samples from globals.
struct Kind {
  const char* name;
  const char* tiffcp;  // compression argument
  int compression, predictor;
  bool bilevel;
  bool lossy = false;  // decoded samples checked against libtiff's decode
  bool noisy = false;  // the RGB page with Gaussian noise (short LZW strings)
};
// compression and predictor are the TIFF tag values the encoders set and must agree with the
// tiffcp argument beside them: lzw:2 goes with 5 and predictor 2, plain lzw with 5 and 1. The
// index is part of the benchmark names.
const Kind kKinds[] = {
    {"none", "none", 1, 1, false},   {"lzw:2", "lzw:2", 5, 2, false}, {"deflate", "zip", 8, 1, false},
    {"packbits", "packbits", 32773, 1, false}, {"g4", "g4", 4, 1, true},
    {"jpeg", "jpeg:r", 7, 1, false, true}, {"lzw-noisy", "lzw", 5, 1, false, false, true},
};
// Must follow the entry if kKinds is reordered, and the entry must stay lossless RGB, since the
// zlib decode is compared with gRgb.
constexpr int kDeflate = 2;  // the Deflate entry of kKinds
constexpr int kSide = 5000;
// Goes to tiffcp and to both encoders, so the strips match: 5000 rows make 157 strips, 156 of 32
// rows and a last one of 8.
constexpr int kRowsPerStrip = 32;

std::string gDir;
std::string file(const std::string& name) { return gDir + "/" + name; }

// The pages, in memory, rows packed.
std::vector<unsigned char> gRgb, gBw, gNoisy;
// An RGB page takes 3 x 5000 x 5000 = 75,000,000 bytes, the bilevel one 625 x 5000 = 3,125,000,
// with eight pixels to a byte.
const std::vector<unsigned char>& pixels(const Kind& k) { return k.bilevel ? gBw : k.noisy ? gNoisy : gRgb; }

// A file's samples as libtiff decodes them, strip by strip.
void load(const std::string& path, std::vector<unsigned char>& out) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  tmsize_t strip = TIFFStripSize(t);
  out.assign(static_cast<std::size_t>(TIFFScanlineSize(t)) * kSide, 0);
  for (tstrip_t s = 0, n = TIFFNumberOfStrips(t); s < n; ++s) {
    // Strips before the last are full, so strip s begins at s * strip. With -1 libtiff delivers
    // the strip's own size, and a short last strip stays inside out.
    tmsize_t got = TIFFReadEncodedStrip(t, s, out.data() + s * strip, -1);
    if (got < 0) std::abort();
  }
  TIFFClose(t);
}

void fixtures() {
  gDir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  gDir += "/igctiff-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(gDir);
  std::string im = "/usr/bin/convert-im6.q16";
  std::string rgb = file("rgb.tif"), bw = file("bw.tif"), noisy = file("noisy.tif");
  // The ! makes ImageMagick ignore the aspect ratio, so the pages are exactly kSide square, as
  // load and the encoders assume. The noisy page is made from rgb.tif and has to come after it.
  std::string make = im + " rose: -resize " + std::to_string(kSide) + "x" + std::to_string(kSide) +
                     "! -depth 8 -compress none " + rgb + " && " + im + " logo: -resize " + std::to_string(kSide) +
                     "x" + std::to_string(kSide) + "! -type bilevel -depth 1 -compress none " + bw + " && " + im + " " + rgb +
                     " -attenuate 0.5 +noise Gaussian -depth 8 -compress none " + noisy;
  if (std::system(make.c_str()) != 0) std::abort();
  for (const Kind& k : kKinds) {
    std::string cmd = std::string("tiffcp -c ") + k.tiffcp + " -r " + std::to_string(kRowsPerStrip) + " " +
                      (k.bilevel ? bw : k.noisy ? noisy : rgb) + " " + file(std::string(k.name) + ".tif");
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  load(rgb, gRgb);
  load(bw, gBw);
  load(noisy, gNoisy);
}

void BM_OursDecode(benchmark::State& state) {
  const Kind& k = kKinds[state.range(0)];
  std::string path = file(std::string(k.name) + ".tif");
  std::vector<unsigned char> out(pixels(k).size());
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    IgcSmartPointer<IgcTiff> t(new IgcTiff(f.get(), 0, false));
    IgcTiffDir* d = t->directory(0, 0);
    std::int64_t strip = d->stripSize();
    // The last argument is the room left in out. An RGB strip takes 32 x 15,000 = 480,000 bytes,
    // so strip 156 starts at 74,880,000 and has 120,000 left, just its 8 rows.
    for (int s = 0, n = d->stripCount(); s < n; ++s)
      d->readEncodedStrip(s, out.data() + s * strip, static_cast<std::int64_t>(out.size()) - s * strip);
    benchmark::DoNotOptimize(out.data());
  }
  // JPEG does not give back the source samples, so its reference is libtiff's decode of the same
  // file, which must match byte for byte. The check follows the loop and is not timed.
  std::vector<unsigned char> lossy;
  if (k.lossy) load(path, lossy);
  if (out != (k.lossy ? lossy : pixels(k))) state.SkipWithError("decoded samples differ");
}

// Deflate through zlib rather than libdeflate (where libtiff has both).
void zlibOnly(TIFF* t, bool on) {
  // The tag belongs to libtiff's Deflate codec, so t must already have its compression: from the
  // file when reading, from TIFFTAG_COMPRESSION when writing.
  if (on) TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
}

void libtiffDecode(benchmark::State& state, bool zlib) {
  const Kind& k = kKinds[state.range(0)];
  std::string path = file(std::string(k.name) + ".tif");
  std::vector<unsigned char> out(pixels(k).size());
  for (auto _ : state) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    zlibOnly(t, zlib);
    tmsize_t strip = TIFFStripSize(t);
    for (tstrip_t s = 0, n = TIFFNumberOfStrips(t); s < n; ++s)
      TIFFReadEncodedStrip(t, s, out.data() + s * strip, -1);
    TIFFClose(t);
    benchmark::DoNotOptimize(out.data());
  }
  if (zlib && out != gRgb) state.SkipWithError("decoded samples differ");
}
void BM_LibtiffDecode(benchmark::State& state) { libtiffDecode(state, false); }
void BM_LibtiffZlibDecode(benchmark::State& state) { libtiffDecode(state, true); }

void BM_OursEncode(benchmark::State& state) {
  const Kind& k = kKinds[state.range(0)];
  const std::vector<unsigned char>& px = pixels(k);
  std::string path = file(std::string("ours-") + k.name + ".tif");
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
    IgcSmartPointer<IgcTiff> t(new IgcTiff(f.get(), 0, false));
    IgcTiffDir* d = t->appendDirectory();
    d->imageWidth.set(kSide);
    d->imageLength.set(kSide);
    int spp = k.bilevel ? 1 : 3;
    std::int32_t bits[3] = {k.bilevel ? 1 : 8, 8, 8};
    d->bitsPerSample.set(spp, bits);
    d->samplesPerPixel.set(spp);
    d->photometric.set(k.bilevel ? 0 : 2);
    d->compression.set(k.compression);
    if (k.predictor != 1) d->predictor.set(k.predictor);
    d->rowsPerStrip.set(kRowsPerStrip);
    // Asked for after the tags are set, since width, depth, samples and rows per strip decide it.
    std::int64_t strip = d->stripSize();
    for (int s = 0, n = d->stripCount(); s < n; ++s) {
      // The last strip is cut to what remains: for the bilevel page 3,125,000 - 156 x 20,000 =
      // 5,000 bytes, 8 rows of 625.
      std::int64_t len = std::min<std::int64_t>(strip, static_cast<std::int64_t>(px.size()) - s * strip);
      d->writeStrip(s, px.data() + s * strip, len);
    }
    // Inside the timed loop, as is TIFFClose, where libtiff writes its directory.
    t->flushDirectories();
  }
}

void libtiffEncode(benchmark::State& state, bool zlib) {
  const Kind& k = kKinds[state.range(0)];
  const std::vector<unsigned char>& px = pixels(k);
  std::string path = file(std::string("libtiff-") + k.name + ".tif");
  std::vector<unsigned char> copy(px.size());
  for (auto _ : state) {
    // libtiff's encoders may change the data they are given (the predictor does).
    state.PauseTiming();
    // A fresh copy for each iteration; otherwise the second would encode samples the predictor had
    // already turned into differences.
    std::memcpy(copy.data(), px.data(), px.size());
    state.ResumeTiming();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bilevel ? 1 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.bilevel ? 1 : 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, k.compression);
    zlibOnly(t, zlib);
    if (k.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, k.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    tmsize_t strip = TIFFStripSize(t);
    for (tstrip_t s = 0, n = TIFFNumberOfStrips(t); s < n; ++s) {
      tmsize_t len = std::min<tmsize_t>(strip, static_cast<tmsize_t>(copy.size()) - s * strip);
      TIFFWriteEncodedStrip(t, s, copy.data() + s * strip, len);
    }
    TIFFClose(t);
  }
}
void BM_LibtiffEncode(benchmark::State& state) { libtiffEncode(state, false); }
void BM_LibtiffZlibEncode(benchmark::State& state) { libtiffEncode(state, true); }

void kinds(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i) b->Arg(i);
  // MinTime and UseRealTime add /min_time:0.500/real_time to the benchmark names, which main
  // spells out to find the results; a change here needs the same change there.
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}
BENCHMARK(BM_OursDecode)->Apply(kinds);
BENCHMARK(BM_LibtiffDecode)->Apply(kinds);
BENCHMARK(BM_OursEncode)->Apply(kinds);
BENCHMARK(BM_LibtiffEncode)->Apply(kinds);
BENCHMARK(BM_LibtiffZlibDecode)->Arg(kDeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_LibtiffZlibEncode)->Arg(kDeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  // Comes before the first IgcTiff is made; the matching release waits until the benchmarks are
  // done.
  IgcTiff_Grab();
  fixtures();
  std::vector<BenchRatio::Pair> pairs;
  for (int i = 0; i < static_cast<int>(std::size(kKinds)); ++i) {
    std::string a = "/" + std::to_string(i) + "/min_time:0.500/real_time";
    pairs.push_back({"BM_OursDecode" + a, "BM_LibtiffDecode" + a, std::string("decode ") + kKinds[i].name});
    pairs.push_back({"BM_OursEncode" + a, "BM_LibtiffEncode" + a, std::string("encode ") + kKinds[i].name});
  }
  const std::string deflate = "/" + std::to_string(kDeflate) + "/min_time:0.500/real_time";
  pairs.push_back({"BM_OursDecode" + deflate, "BM_LibtiffZlibDecode" + deflate, "decode deflate, libtiff on zlib"});
  pairs.push_back({"BM_OursEncode" + deflate, "BM_LibtiffZlibEncode" + deflate, "encode deflate, libtiff on zlib"});
  BenchRatio ratios("ratio ours / libtiff (real time per 5000 x 5000 page; below 1 is faster)", std::move(pairs));
  int rc = ratios.run(argc, argv);
  std::filesystem::remove_all(gDir);
  IgcTiff_Release();
  return rc;
}
