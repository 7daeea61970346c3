// libFuzzer target: the input as a PCX file (RasterFuzz.h).
#include "IgcFf/IgcFfPcx.h"
#include "RasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return RasterFuzz::run<IgcFfPcx>(data, size, ".pcx");
}
