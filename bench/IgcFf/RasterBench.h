#pragma once
// Shared by the benchmarks of the BMP, PCX, PICT and Scitex CT codecs: a
// 5000 x 5000 RGB picture in tmpfs (raw and as PPM), bands of it as
// rasters, and the check that a decoded band holds its samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchPeer.h"
#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "Irs/IrsBagItems.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRasSpec.h"

namespace RasterBench {

constexpr int kSide = 5000;
constexpr int kBand = 256;
const std::string kIm = "/usr/bin/convert-im6.q16";

struct Picture {
  std::string dir;
  std::vector<unsigned char> rgb;  // rows packed
  std::string file(const std::string& name) const { return dir + "/" + name; }
};

// in.rgb and in.ppm of ImageMagick's rose scaled to 5000 x 5000 in a fresh
// scratch folder; ends the program when the peer fails.
inline Picture makePicture(const std::string& tag) {
  Picture p;
  p.dir = BenchPeer::scratchDir(tag);
  const std::string side = std::to_string(kSide) + "x" + std::to_string(kSide);
  const std::string make = kIm + " rose: -resize " + side + "! -depth 8 rgb:" + p.file("in.rgb") + " && " + kIm +
                           " -size " + side + " -depth 8 rgb:" + p.file("in.rgb") + " " + p.file("in.ppm");
  if (!BenchPeer::run(make)) {
    std::fprintf(stderr, "fixture command failed: %s\n", make.c_str());
    std::exit(2);
  }
  p.rgb.resize(std::size_t{3} * kSide * kSide);
  FILE* f = std::fopen(p.file("in.rgb").c_str(), "rb");
  if (!f || std::fread(p.rgb.data(), 1, p.rgb.size(), f) != p.rgb.size()) std::abort();
  std::fclose(f);
  return p;
}

// Rows y to y + rows of the picture as an "RGB" raster.
inline IrsRas band(const Picture& p, int y, int rows) {
  IrsRas at = IrsCreateRas(IrsRasSpec(Irs::RGB, IgcRect(0, y, kSide, y + rows)), false);
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(at);
  for (int r = 0; r < rows; ++r)
    std::copy_n(&p.rgb[std::size_t{3} * kSide * (y + r)], std::size_t{3} * kSide, acc.ptr() + r * acc.rowInc());
  return at;
}

// True when the band holds the picture's samples at its rows.
inline bool sameAsSource(const Picture& p, const IrsRas& ras) {
  IrsRas rgb = ras.converted(IrsPixelType(Irs::RGB));
  IrsBufReadAccess<unsigned char> acc;
  acc.openWhole(rgb);
  const IgcRect r = rgb.rect();
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int k = 0; k < 3; ++k)
        if (acc.ptr()[(y - r.y0) * acc.rowInc() + x * acc.pixelInc() + k] != p.rgb[(std::size_t{3} * y * kSide) + 3 * x + k])
          return false;
  return true;
}

inline void timed(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1); }

// True when the last band of the file at path, read by a Codec, holds the
// picture's samples.
template <class Codec>
bool lastBandAsSource(const Picture& p, const std::string& path) {
  IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
  Codec codec;
  codec.open(f.get());
  return sameAsSource(p, codec.readRows(kSide - kBand, kSide));
}

// The whole file at path read by a Codec in bands, each iteration; the
// last band is checked afterwards.
template <class Codec>
void oursRead(benchmark::State& state, const Picture& p, const std::string& path) {
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    Codec codec;
    codec.open(f.get());
    for (int y = 0; y < kSide; y += kBand) {
      IrsRas band = codec.readRows(y, y + kBand);
      benchmark::DoNotOptimize(band);
    }
  }
  if (!lastBandAsSource<Codec>(p, path)) state.SkipWithError("decoded samples differ");
}

// The picture written to out by write(codec, file) and the bands, each
// iteration; read back and checked afterwards.
template <class Codec, class Create>
void oursWrite(benchmark::State& state, const Picture& p, const std::string& out, Create create) {
  for (auto _ : state) {
    IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(out.c_str()), IgcFileRaw::ModeCreate);
    Codec codec;
    create(codec, f.get());
    for (int y = 0; y < kSide; y += kBand) codec.writeRows(band(p, y, std::min(kBand, kSide - y)));
  }
  if (!lastBandAsSource<Codec>(p, out)) state.SkipWithError("written samples differ");
}

// The bag of a save of the picture: its size, 300 dpi, "RGB".
inline IgcSmartPointer<IgcBag> saveBag() {
  IgcSmartPointer<IgcBag> save = IgcBag::create();
  save->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(kSide, kSide)));
  save->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(300, 300)));
  save->put(new IgcBagItem_IrsPixelType(IgcKey_ImagePixelType::id(), IrsPixelType(Irs::RGB)));
  return save;
}

// A peer command, timed from outside each iteration.
inline void peer(benchmark::State& state, const std::string& command) {
  for (auto _ : state) state.SetIterationTime(BenchPeer::seconds(command));
}

}  // namespace RasterBench
