// libFuzzer target: one decoder (IGC_TIFF_FUZZ_COMPRESSION, with
// IGC_TIFF_FUZZ_T4 and IGC_TIFF_FUZZ_BITS) over arbitrary encoded bytes. The
// first four bytes give the width and the rows; the rest is the strip.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Igc/IgcException.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffCompressor.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

#ifndef IGC_TIFF_FUZZ_T4
// Only the T4 options and the predictor have defaults; a build must define the compression and the
// bits itself.
#define IGC_TIFF_FUZZ_T4 0
#endif
#ifndef IGC_TIFF_FUZZ_PREDICTOR
#define IGC_TIFF_FUZZ_PREDICTOR 1
#endif

namespace {

// Built on the first call and kept for the whole process, so each input only needs a new directory
// on top of it. If the temporary mode gives no file, a named one is created.
IgcTiff* scratchTiff() {
  static IgcTiff* tiff = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir ? dir : "/tmp") + "/igctiff-codec-" + std::to_string(::getpid()) + ".tif";
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeTemp);
    if (!file) file = IgcFileRaw::open(IgcPathName(p.c_str()), IgcFileRaw::ModeCreate);
    auto* t = new IgcTiff(file.get(), 0, false);
    t->adopt();
    return t;
  }();
  return tiff;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // The masks keep any input within 1 to 2048 columns, 1 to 64 rows and 1 to 4 samples. Bytes 01
  // 00 0F 06 give width 257, 16 rows, 3 samples and, through bit 2 of the last byte, fill order 2.
  int width = 1 + ((data[0] << 8 | data[1]) & 0x7FF);
  int rows = 1 + (data[2] & 0x3F);
  int samples = 1 + (data[3] & 3);
  IgcTiffDir dir(scratchTiff());
  dir.imageWidth.set(width);
  dir.imageLength.set(rows);
  std::int32_t bits[4] = {IGC_TIFF_FUZZ_BITS, IGC_TIFF_FUZZ_BITS, IGC_TIFF_FUZZ_BITS, IGC_TIFF_FUZZ_BITS};
  // The sample count from the input counts only at 8 bits; other depths use one sample. The bits
  // array has four entries to cover the largest count.
  int spp = IGC_TIFF_FUZZ_BITS == 8 ? samples : 1;
  dir.bitsPerSample.set(spp, bits);
  dir.samplesPerPixel.set(spp);
  dir.compression.set(IGC_TIFF_FUZZ_COMPRESSION);
  dir.t4Options.set(IGC_TIFF_FUZZ_T4);
  dir.predictor.set(IGC_TIFF_FUZZ_PREDICTOR);
  dir.fillOrder.set(data[3] & 4 ? 2 : 1);
  // The size is asked only after the tags are set, since it depends on them.
  std::int64_t out = dir.scanlineSize() * rows;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(out));
  try {
    std::unique_ptr<IgcTiffCompressor> c(IgcTiffCompressor::newDecoder(&dir));
    // An input of exactly four bytes is let through and gives the decoder an empty strip.
    c->setRawData(data + 4, static_cast<std::int64_t>(size - 4));
    if (c->preDecode()) c->decodeStrip(buffer.data(), out, 0);
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }
  return 0;
}
