// libFuzzer target: the input as a PSD file, opened with and without its
// alpha channel, then read in bands (the first rows, a band from the middle
// and the last rows). An engine exception is a clean end; a crash, a
// sanitizer report, a hang or an allocation beyond the limit is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcException.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPsd.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-psd-fuzz-" + std::to_string(::getpid()) + ".psd";
  }();
  return path;
}

// Bands of at most kBand rows, and no more rows read than keep a band of the
// widest file within the memory limit.
constexpr int kBand = 16;

void readBands(IgcFfPsd& codec) {
  const IgcXY size = codec.dim();
  const int h = size.y;
  const int starts[] = {0, h / 2, std::max(0, h - kBand)};
  for (int y0 : starts) {
    IrsRas r = codec.readRows(y0, y0 + kBand);
    (void)r;
  }
}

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
      IgcFfPsd::detect(file.get());
      IgcSmartPointer<IgcBag> options = IgcBag::create();
      options->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), doAlpha));
      IgcFfPsd codec;
      codec.open(file.get(), options.get());
      readBands(codec);
    } catch (IgcException* e) {
      IgcExceptionPtr released(e);
    }
  }
  return 0;
}
