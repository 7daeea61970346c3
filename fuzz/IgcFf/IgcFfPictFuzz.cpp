// libFuzzer target: the input as a PICT file, opened and read in bands (the
// first rows, a band from the middle and the last rows, then the first
// again from the recorded row starts). An engine exception is a clean end;
// a crash, a sanitizer report, a hang or an allocation beyond the limit is
// a finding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcException.h"
#include "IgcFf/IgcFfPict.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-pict-fuzz-" + std::to_string(::getpid()) + ".pict";
  }();
  return path;
}

constexpr int kBand = 16;
// Larger images are opened but not read: one band of them would pass the
// memory limit, and a file of few bytes can describe them.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(scratchPath().c_str()), IgcFileRaw::ModeRead);
    IgcFfPict::detect(file.get());
    IgcFfPict codec;
    codec.open(file.get());
    const IgcXY d = codec.dim();
    if (std::int64_t{d.x} * d.y <= kMaxPixels) {
      for (int y0 : {0, d.y / 2, std::max(0, d.y - kBand), 0}) {
        IrsRas r = codec.readRows(y0, y0 + kBand);
        (void)r;
      }
    }
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }
  return 0;
}
