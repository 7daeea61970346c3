// libFuzzer target: the input as a JPEG file (bare or behind one of the two
// wrappers): detected, opened at full size, read in strips with a restart
// point taken after the first, its thumbnail size asked and the thumbnail
// (an embedded Photoshop one or a DCT view) read, then opened again at a
// small target size. An engine exception is a clean end; a crash, a
// sanitizer report, a hang or an allocation beyond the limit is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcException.h"
#include "IgcFf/IgcFfJpegDecompressor.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-jpeg-fuzz-" + std::to_string(::getpid()) + ".jpg";
  }();
  return path;
}

// Whole images read only up to this many pixels (a file of several scans is
// read whole), so one input stays within the memory limit.
constexpr std::int64_t kMaxWholePixels = std::int64_t{1} << 22;

void readSome(IgcFfJpegDecompressor& d) {
  const std::int64_t pixels = std::int64_t{d.outputWidth()} * d.outputHeight();
  if (IgcFfJpeg::dataOrder(d.bag()) == 2 && pixels > kMaxWholePixels) return;
  d.setRowsPerRead(16);
  IrsRas first = d.readRows();
  if (first.isEmpty()) return;
  IgcFfJpegDecompressor copy(d);
  for (int i = 0; i < 3; ++i)
    if (d.readRows().isEmpty()) break;
  (void)copy.readRows();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  IgcSmartPointer<IgcFileRaw> file;
  try {
    file = IgcFileRaw::open(IgcPathName(scratchPath().c_str()), IgcFileRaw::ModeRead);
    if (!IgcFfJpeg::detect(file.get())) return 0;
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
    return 0;
  }
  try {
    IgcFfJpegDecompressor d(file.get());
    readSome(d);
    const IgcXY t = d.thumbnailSize(16, 16);
    if (t.x > 0 && std::int64_t{t.x} * t.y <= kMaxWholePixels) (void)d.readThumbnail(t);
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }
  try {
    IgcFfJpegDecompressor small(file.get(), nullptr, 0, IgcXY(24, 24));
    readSome(small);
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }
  return 0;
}
