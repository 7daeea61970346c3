// libFuzzer target: the input as an EPS file (or the composite of a DCS set),
// opened with and without separation names, read in bands of 16 rows with a
// snapshot taken before the second band and read again. The file lies alone
// in a folder of its own, so plate names find only the input itself. An
// engine exception is a clean end; a crash, a sanitizer report, a hang or an
// allocation beyond the limit is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcException.h"
#include "Igc/IgcKeys.h"
#include "IgcFf/IgcFfEpsReader.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"

namespace {

std::string scratchPath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir ? dir : "/tmp") + "/igcff-eps-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl + "/in.eps";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (bool names : {false, true}) {
    try {
      IgcSmartPointer<IgcFileRaw> file = IgcFileRaw::open(IgcPathName(scratchPath().c_str()), IgcFileRaw::ModeRead);
      if (!IgcFfEps::detect(file.get()) && names) break;
      IgcSmartPointer<IgcBag> options = IgcBag::create();
      options->put(new IgcBagItem_bool(IgcKey_EpsUseSeparationNames::id(), names));
      IgcFfEpsReader reader(file.get(), options.get());
      reader.setRowsPerCall(16);
      std::unique_ptr<IgcFfEpsReader> snapshot;
      for (int band = 0; band < 64; ++band) {
        if (band == 1) snapshot = std::make_unique<IgcFfEpsReader>(reader);
        if (reader.readRows().isEmpty()) break;
      }
      if (snapshot) snapshot->readRows();
    } catch (IgcException* e) {
      IgcExceptionPtr released(e);
    }
  }
  return 0;
}
