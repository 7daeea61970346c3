#pragma once
// The body of the raster codecs' libFuzzer targets (BMP, PCX, PICT, Scitex
// CT): the input as a file, probed, opened and read in bands (the first
// rows, a band from the middle, the last rows, then the first again, which
// codecs with row tables take from their recorded starts). An engine
// exception is a clean end; a crash, a sanitizer report, a hang or an
// allocation beyond the limit is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcException.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace RasterFuzz {

constexpr int kBand = 16;
// Larger images are opened but not read: one band of them would pass the
// memory limit, and a file of few bytes can describe them.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 24;

// after(codec) runs once the bands are read (a save check, say).
template <class Codec, class After>
int run(const std::uint8_t* data, std::size_t size, const char* suffix, After after) {
  if (size > (1 << 20)) return 0;
  static const std::string path = [&] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-raster-fuzz-" + std::to_string(::getpid()) + suffix;
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
    Codec::detect(file.get());
    Codec codec;
    codec.open(file.get());
    const IgcXY d = codec.dim();
    if (std::int64_t{d.x} * d.y <= kMaxPixels) {
      for (int y0 : {0, d.y / 2, std::max(0, d.y - kBand), 0}) {
        IrsRas r = codec.readRows(y0, y0 + kBand);
        (void)r;
      }
    }
    after(codec);
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }
  return 0;
}

template <class Codec>
int run(const std::uint8_t* data, std::size_t size, const char* suffix) {
  return run<Codec>(data, size, suffix, [](Codec&) {});
}

}  // namespace RasterFuzz
