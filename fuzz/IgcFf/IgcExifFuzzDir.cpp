// libFuzzer target: the input as the TIFF structure of an Exif segment; the
// directory at the header's offset is read as the JPEG reader would. Any
// engine exception (the file's end) is a clean end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcException.h"
#include "IgcFf/IgcExifDir.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/igcff-exif-fuzz-" + std::to_string(::getpid()) + ".bin";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8 || size > (1 << 20)) return 0;
  const bool mm = data[0] == 'M';
  const std::uint32_t offset = mm ? std::uint32_t(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7]
                                  : std::uint32_t(data[7]) << 24 | data[6] << 16 | data[5] << 8 | data[4];
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite("JPEGAPP1Exif", 1, 12, f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(scratchPath().c_str()), IgcFileRaw::ModeRead);
    IgcExifDir d(file.get(), 12, offset, mm);
    d.read();
    int found = 0;
    for (const IgcExifTag* m : d.members_) found += m->found();
    if (found > IgcExifDir::memberCount) std::abort();
  } catch (IgcException* e) {
    IgcExceptionPtr released(e);
  }
  return 0;
}
