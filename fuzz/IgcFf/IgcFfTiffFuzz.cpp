// libFuzzer target: the input as a TIFF file, opened by the codec with and
// without alpha, then every read unit of every level read (JPEG units
// decoded too). An engine exception is a clean end; a crash, a sanitizer
// report, a hang or an allocation beyond the limit is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfTiff.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsRas.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-tiff-fuzz-" + std::to_string(::getpid()) + ".tif";
  }();
  return path;
}

// Units read a level at most, and the largest unit read (pixels).
constexpr int kMaxUnits = 64;
constexpr std::int64_t kMaxUnitPixels = std::int64_t{1} << 22;

void readAll(IgcFfTiff& codec) {
  for (int level = codec.highestLevel().exponent(); level >= codec.lowestLevel().exponent(); --level) {
    if (!codec.levelDir(level)) continue;
    const IgcRect lr = codec.levelRect(level);
    const IgcXY u = codec.tileDim(level);
    if (u.x <= 0 || u.y <= 0 || std::int64_t{u.x} * u.y > kMaxUnitPixels) continue;
    int n = 0;
    for (std::int64_t y = 0; y < lr.y1 && n < kMaxUnits; y += u.y)
      for (std::int64_t x = 0; x < lr.x1 && n < kMaxUnits; x += u.x, ++n) {
        try {
          IrsRas r = codec.readRect(IgcXY(static_cast<int>(x / u.x), static_cast<int>(y / u.y)), level);
          if (r.buffer()->valueCase() == Irs::Encoded) r = IrsRasDecoded(r);
        } catch (IgcException* e) {
          IgcExceptionPtr released(e);
        }
      }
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
      IgcSmartPointer<IgcBag> options = IgcBag::create();
      options->put(new IgcBagItem_bool(IgcKey_ImageDoAlpha::id(), doAlpha));
      IgcFfTiff codec;
      codec.open(file.get(), options.get());
      readAll(codec);
    } catch (IgcException* e) {
      IgcExceptionPtr released(e);
    }
  }
  // What the codec posted (repaired tags, failures at teardown) is read by
  // nobody here: the queues are emptied so that each input ends as it began.
  while (!IgcExceptionQueueEmpty()) IgcPopException();
  while (!IgcWarningQueueEmpty()) IgcPopWarning();
  return 0;
}
