// Kernels on several threads at once: the first use of everything shared
// (product tables, kernel names) from many threads together, and packed
// destinations split at byte boundaries, give the one-thread results.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IrsMatte/IrsMatte.h"
#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/Support/IrsMatteOracle.h"
#include "IrsMatte/Support/IrsMatteViews.h"

namespace {

constexpr int kThreads = 8;
constexpr int kBytesPerThread = 64;

// dst RasterInv, srcA RasterInv, both mattes RasterInv, srcB and weight
// RasterInv: every product of the map is used.
IrsMatteKeys richKeys(int map) {
  IrsMatteKeys k;
  k.d = 1;
  k.a = 3;
  k.o = 5;
  k.b = 3;
  k.w = 2;
  k.m = map;
  return k;
}

// Thread t composites the bytes [t * 64, (t + 1) * 64) of one shared dst.
void composite(int map, int t, std::vector<uint8_t>& dst, const std::vector<uint8_t>& src) {
  const IrsMatteKeys k = richKeys(map);
  const int perByte = 8 / k.bits() > 0 ? 8 / k.bits() : 1;
  const int size = k.bits() >= 8 ? k.bits() / 8 : 1;
  const int samples = k.bits() >= 8 ? kBytesPerThread / size : kBytesPerThread * perByte;
  IrsMatteKernelParams p;
  p.rect = IgcRect(0, 0, samples, 1);
  uint8_t* d = dst.data() + t * kBytesPerThread;
  const uint8_t* s = src.data() + t * kBytesPerThread;
  p.dst.ptr = d;
  for (IrsMatteOperand* op : {&p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight}) {
    op->ptr = const_cast<uint8_t*>(s);
    op->xStep = 1;
  }
  p.dst.xStep = 1;
  // Start the sources at different samples so the operands differ.
  p.matte1.xStep = 0;
  p.srcB.xStep = -1;
  p.srcB.ptr = const_cast<uint8_t*>(s) + kBytesPerThread - size;
  p.srcB.bitOffset = k.bits() < 8 ? 8 - k.bits() : 0;
  // Look the kernel up and name it on this thread: both are first uses.
  const IrsMatteKernel kernel = IrsMatteLookupA(1, Irs::RasterInv, Irs::RasterInv, 5, Irs::RasterInv, Irs::RasterInv,
                                                map == 6 ? Irs::MapDouble : map);
  ASSERT_EQ(std::string(IrsMatteKernelName(k.slot())), k.text());
  kernel(&p);
}

TEST(IrsMatteThreads, ConcurrentFirstUseAndDisjointBytesGiveOneThreadResults) {
  for (int map : {0, 1, 2, 3, 4, 6}) {
    std::vector<uint8_t> src(kThreads * kBytesPerThread);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 11);
    if (map == 6)
      for (size_t i = 0; i < src.size(); i += 8) {
        const double v = double(i % 97) / 96.0;
        std::memcpy(&src[i], &v, 8);
      }
    std::vector<uint8_t> shared(src.size(), 0x5a), alone(src.size(), 0x5a);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        composite(map, t, shared, src);
      });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) composite(map, t, alone, src);
    EXPECT_EQ(shared, alone) << "map " << map;
    EXPECT_NE(shared, std::vector<uint8_t>(src.size(), 0x5a));
  }
}

// Tiles of one destination composited on several threads at once (the
// DS228 table's first use among them) give the one-thread result.
TEST(IrsMatteThreads, TilesOfOneDestinationOnManyThreads) {
  for (PixelTypeId type : {Irs::CMYK228, Irs::RGB}) {
    const IgcRect whole(0, 0, 64, 8 * kThreads);
    auto make = [&](int seed) {
      return IrsMatteRaster(
          type, whole,
          [=](int x, int y) {
            IrsMattePixel p;
            p.alpha = (x * 7 + y * 3 + seed) % 256;
            for (int c = 0; c < IrsPixelType(type).numComponents(); ++c)
              p.colour.push_back(type == Irs::CMYK228 ? 28 + (x + c * y + seed) % (1 + p.alpha * 200 / 255)
                                                      : (x + c * y + seed) % (1 + p.alpha));
            return p;
          },
          true);
    };
    IrsRas shared = make(1), alone = make(1);
    const IrsRas over = make(2);
    const IrsRas holdOut = IrsMatteRaster(
        Irs::Matte, whole,
        [](int x, int y) {
          return IrsMattePixel{{(x * y) % 256}, 0};
        },
        false);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        IrsRas tile(shared, IgcRect(0, 8 * t, 64, 8 * t + 8));
        IrsMatte(tile, tile, holdOut, {}, over);
      });
    for (auto& th : threads) th.join();
    IrsMatte(alone, alone, holdOut, {}, over);
    for (int y = whole.y0; y < whole.y1; ++y)
      for (int x = whole.x0; x < whole.x1; ++x)
        ASSERT_EQ(IrsMatteRead(shared, IgcPos(x, y)), IrsMatteRead(alone, IgcPos(x, y)));
  }
}

}  // namespace
