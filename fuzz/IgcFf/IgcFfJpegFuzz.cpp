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

// A file of several scans is decoded whole at any scale (every coefficient
// of the image), so such files are read only up to this many image pixels:
// one input stays within the time and memory limits.
constexpr std::int64_t kMaxWholePixels = std::int64_t{1} << 22;

bool tooLargeToReadWhole(const IgcFfJpegDecompressor& d) {
  const IgcXY size = d.dim();
  return IgcFfJpeg::dataOrder(d.bag()) == 2 && std::int64_t{size.x} * size.y > kMaxWholePixels;
}

void readSome(IgcFfJpegDecompressor& d) {
  if (tooLargeToReadWhole(d)) return;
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
    // Opening a file of several scans already takes in all of its scans.
    IgcFfJpegDecompressor d(file.get());
    if (tooLargeToReadWhole(d)) return 0;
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
