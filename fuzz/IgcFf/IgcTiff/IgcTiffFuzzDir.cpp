// libFuzzer target: a whole TIFF stream through the directory reader and
// every strip or tile decoder. Any engine exception is a clean end.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Igc/IgcException.h"
#include "IgcFf/IgcTiff/IgcTiff.h"
#include "IgcFf/IgcTiff/IgcTiffDir.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

// The path is built once, and the process id keeps fuzzers running side by side from overwriting
// each other's file. Each input replaces the one before.
std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir ? dir : "/tmp") + "/igctiff-fuzz-" + std::to_string(::getpid()) + ".tif";
    return p;
  }();
  return path;
}

// Units above this are skipped: the library allows more, the fuzzer's memory limit does not.
constexpr std::int64_t kMaxUnit = 16 << 20;

// Sizes come from the input's own tags, so they are checked before the buffer grows. Each unit has
// its own try block, so a damaged one does not keep the later ones from being decoded. At most 64
// units are read per directory.
void decodeAll(IgcTiffDir* d) {
  std::vector<unsigned char> buf;
  if (d->isTiled()) {
    std::int64_t size = d->tileSize();
    if (size <= 0 || size > kMaxUnit) return;
    buf.resize(static_cast<std::size_t>(size));
    int n = std::min(d->tileCount(), 64);
    for (int t = 0; t < n; ++t) {
      try {
        d->readTile(t, buf.data(), size, 0);
      } catch (IgcException* e) {
        IgcExceptionPtr released(e);
      }
    }
  } else {
    int n = std::min(d->stripCount(), 64);
    for (int s = 0; s < n; ++s) {
      // Strips can differ in row count, so each is sized by itself, and an oversized one is
      // skipped without giving up the rest. Tiles share one size, checked once.
      std::int64_t size = d->vStripSize(d->stripRows(s));
      if (size <= 0 || size > kMaxUnit) continue;
      buf.resize(static_cast<std::size_t>(size));
      try {
        d->readEncodedStrip(s, buf.data(), size);
      } catch (IgcException* e) {
        IgcExceptionPtr released(e);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = scratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // The try block sits inside the loop, so a file refused with lenient off is still opened again
  // with it on.
  for (bool lenient : {false, true}) {
    try {
      IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeRead);
      IgcSmartPointer<IgcTiff> tiff(new IgcTiff(file.get(), 0, lenient));
      for (int i = 0; i < tiff->directoryCount(); ++i) {
        // The inner index has no known end: it counts up until directory() returns null.
        for (int s = 0;; ++s) {
          IgcTiffDir* d = tiff->directory(i, s);
          if (!d) break;
          // Catches what decodeAll throws outside its own try blocks, such as from the size and
          // count queries, so that only this directory is lost.
          try {
            decodeAll(d);
          } catch (IgcException* e) {
            IgcExceptionPtr released(e);
          }
        }
      }
    } catch (IgcException* e) {
      IgcExceptionPtr released(e);
    }
  }
  return 0;
}
