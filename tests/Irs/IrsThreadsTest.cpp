// Raster work on several threads at once: first uses of the shared tables
// and blocks, and accesses, fills, copies and alpha loops on distinct
// buffers (TSan).

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"
#include "Support/IrsTestAlphaBuf.h"

using namespace Irs;

TEST(IrsThreads, DistinctBuffersOnEightThreads) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &ok] {
      const PixelTypeId types[] = {RGB, BW2, CMYK228, RGB16};
      const PixelTypeId type = types[t % 4];
      IrsRas src = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 64, 32)));
      IrsSamples v;
      v.set(IrsMapDataType(IrsPixelType(type).componentMap(0)), 1 + t, 2, 3, 4, 0);
      src.buf()->fill(IgcRect(3, 3, 40, 20), v);
      IrsRas dst = IrsCreateRasRaster(IrsRasSpec(type, IgcRect(0, 0, 64, 32)));
      dst.copy(src);
      // Alpha reads of a raster without alpha use the shared full-scale blocks.
      IrsSample a;
      dst.buf()->readAlphaSample(IgcPos(1, 1), a);
      IrsRas rgba(new IrsTestAlphaBuf(RGBU, IgcXY(32, 32)));
      IrsPremultiplyOp<Normal8> premultiply(3, false);
      IrsForEachPixelWithAlpha<Normal8>(rgba, rgba, premultiply);
      IrsUnpremultiplyOp<Normal8> unpremultiply(3, false);
      IrsForEachPixelWithAlpha<Normal8>(rgba, rgba, unpremultiply);
      IrsSamples out;
      dst.getPixel(IgcPos(10, 10), out);
      IrsSamples want;
      src.getPixel(IgcPos(10, 10), want);
      ok[t] = out.equals(want, IrsPixelType(type).dataType(), IrsPixelType(type).numComponents());
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(ok[t]) << t;
}
