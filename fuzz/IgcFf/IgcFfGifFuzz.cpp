// libFuzzer target: the input as a GIF file, opened with and without alpha,
// then read in strips of 4 rows (a few strips, past the end for a short
// image), and a copy taken after the first strip reading on from there.
// Strips stay short so that the widest images (65535 pixels) keep the runs
// quick. An
// engine exception is a clean end; a crash, a sanitizer report, a hang or an
// allocation beyond the limit is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcException.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfGifDecompressor.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-gif-fuzz-" + std::to_string(::getpid()) + ".gif";
  }();
  return path;
}

constexpr int kBand = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (bool doAlpha : {true, false}) {
    try {
      IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(scratchPath().c_str()), IgcFileRaw::ModeRead);
      IgcFfGif::detect(file.get());
      IgcSmartPointer<IgcBag> options = IgcBag::create();
      options->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), doAlpha));
      IgcFfGifDecompressor codec(file.get(), options.get());
      codec.setRowsPerCall(kBand);
      IrsRas first = codec.readRows();
      IgcFfGifDecompressor copy(codec);
      for (int i = 0; i < 3; ++i) {
        IrsRas r = codec.readRows();
        (void)r;
      }
      IrsRas fromCopy = copy.readRows();
      (void)first;
      (void)fromCopy;
    } catch (IgcException* e) {
      IgcExceptionPtr released(e);
    }
  }
  return 0;
}
