// The unit-step row loop is built for AVX2 and for the x86-64 baseline and
// the processor picks one; the kernels' tests run the pick of this machine.
// Here both builds of the loop run on the same rows and must agree bit for bit.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "IrsMatte/IrsMatteCpu.h"
#include "IrsMatte/IrsMatteKernelTemplate.h"

namespace {

template <Irs::Map M, ValueCase D, ValueCase A, int O, ValueCase B, ValueCase W>
void compareBuilds() {
  using Mp = IrsMatteDetail::MapOf<M>;
  using Fm = IrsMatteDetail::Formula<Mp, D, A, O, B, W>;
  constexpr size_t kSize = sizeof(typename Mp::Sample);
  std::mt19937_64 rng(M * 1000 + O);
  for (int64_t n : {1, 3, 7, 31, 64, 257}) {
    std::vector<uint8_t> in[5], d1(size_t(n) * kSize + 8), d2;
    for (auto& v : in) {
      v.resize(size_t(n) * kSize + 8);
      for (auto& b : v) b = uint8_t(rng());
      if constexpr (M == Irs::MapDouble)
        for (int64_t i = 0; i < n; ++i) {
          const double x = double(rng() % 1001) / 1000.0 - (rng() % 9 == 0 ? 0.5 : 0.0);
          std::memcpy(v.data() + 1 + i * 8, &x, 8);
        }
    }
    d2 = d1;
    // One byte in: rows need no alignment.
    IrsMatteDetail::contiguousRowBase<Mp, Fm>(d1.data() + 1, in[0].data() + 1, in[1].data() + 1, in[2].data() + 1,
                                              in[3].data() + 1, in[4].data() + 1, n);
    IrsMatteDetail::contiguousRowAvx2<Mp, Fm>(d2.data() + 1, in[0].data() + 1, in[1].data() + 1, in[2].data() + 1,
                                              in[3].data() + 1, in[4].data() + 1, n);
    ASSERT_EQ(d1, d2) << "map " << M << " combination " << O << " n " << n;
  }
}

template <Irs::Map M>
void compareMap() {
  using namespace Irs;
  compareBuilds<M, RasterInv, One, 0, Raster, Raster>();
  compareBuilds<M, Raster, Raster, 1, RasterInv, One>();
  compareBuilds<M, Raster, RasterInv, 3, RasterInv, RasterInv>();
  compareBuilds<M, RasterInv, RasterInv, 5, RasterInv, RasterInv>();
  compareBuilds<M, Raster, Zero, 4, Raster, Raster>();
  compareBuilds<M, RasterInv, Raster, 2, One, One>();
}

TEST(IrsMatteRows, BaselineAndAvx2BuildsOfTheUnitStepLoopAgree) {
  // Without AVX2 the kernels only ever run the baseline build.
  if (!IrsMatteHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  compareMap<Irs::Normal8>();
  compareMap<Irs::Normal16>();
  compareMap<Irs::MapDouble>();
}

}  // namespace
