// libFuzzer target: the input as a PICT file (RasterFuzz.h).
#include "IgcFf/IgcFfPict.h"
#include "RasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return RasterFuzz::run<IgcFfPict>(data, size, ".pict");
}
