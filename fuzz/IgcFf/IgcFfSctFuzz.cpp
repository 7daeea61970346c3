// libFuzzer target: the input as a Scitex CT file (RasterFuzz.h).
#include "IgcFf/IgcFfSct.h"
#include "RasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return RasterFuzz::run<IgcFfSct>(data, size, ".sct");
}
