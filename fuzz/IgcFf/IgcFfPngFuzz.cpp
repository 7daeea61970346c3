// libFuzzer target: the input as a PNG file, opened with and without alpha,
// then read in strips of 16 rows (an interlaced file as one strip) up to a
// few strips, and once more from the top after the end of a short image.
// An engine exception is a clean end; a crash, a sanitizer report, a hang or
// an allocation beyond the limit is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcException.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfPng.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-png-fuzz-" + std::to_string(::getpid()) + ".png";
  }();
  return path;
}

constexpr int kBand = 16;
// The largest strip read, in samples' bytes: files that claim more are only
// opened (their headers are the part under test then).
constexpr std::int64_t kMaxStripBytes = std::int64_t{64} << 20;

void readStrips(IgcFfPng& codec, bool interlaced) {
  const IgcXY size = codec.dim();
  const std::int64_t rows = interlaced ? size.y : kBand;
  if (std::int64_t{size.x} * rows * 8 > kMaxStripBytes) return;
  codec.setRowsPerCall(kBand);
  const int strips = interlaced ? 2 : (size.y + kBand - 1) / kBand <= 4 ? (size.y + kBand - 1) / kBand + 1 : 4;
  for (int i = 0; i < strips; ++i) {
    IrsRas r = codec.readRows();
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
      IgcFfPng::detect(file.get());
      IgcSmartPointer<IgcBag> options = IgcBag::create();
      options->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), doAlpha));
      IgcFfPng codec;
      codec.openRead(file.get(), options.get());
      readStrips(codec, codec.doInterlace());
    } catch (IgcException* e) {
      IgcExceptionPtr released(e);
    }
  }
  return 0;
}
