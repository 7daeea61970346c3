// libFuzzer target: the input as a BMP file (RasterFuzz.h), then checked
// for saving in place.
#include "IgcFf/IgcFfBmp.h"
#include "RasterFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return RasterFuzz::run<IgcFfBmp>(data, size, ".bmp", [](IgcFfBmp& c) { c.checkSave(); });
}
