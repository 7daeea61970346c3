// The MapDouble kernels against results computed outside this build (see
// Golden/golden_double.py): catches a change of evaluation order or a fused
// multiply-add in kernels and reference alike.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "IrsMatte/Golden/IrsMatteGoldenDouble.h"
#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/Support/IrsMatteOracle.h"

namespace {

double fromBits(uint64_t u) {
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

uint64_t toBits(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return u;
}

bool same(uint64_t x, uint64_t y) { return x == y || (std::isnan(fromBits(x)) && std::isnan(fromBits(y))); }

TEST(IrsMatteGolden, EveryDoubleKernelGivesTheOfflineResults) {
  int groups = 0, last = -1;
  for (const IrsMatteGoldenDouble& g : kIrsMatteGoldenDouble) {
    if (g.slot != last) ++groups;
    last = g.slot;
    const IrsMatteKernel kernel = IrsMatteTableA(g.slot);
    ASSERT_NE(kernel, nullptr) << g.slot;
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(g.slot);
    double in[5] = {fromBits(g.a), fromBits(g.m1), fromBits(g.m2), fromBits(g.b), fromBits(g.w)};
    double dst = 12345.0;
    IrsMatteKernelParams p;
    p.rect = IgcRect(0, 0, 1, 1);
    p.dst.ptr = &dst;
    IrsMatteOperand* ops[5] = {&p.srcA, &p.matte1, &p.matte2, &p.srcB, &p.weight};
    const bool given[5] = {k.readsA(), k.hasM1(), k.hasM2(), k.readsB(), k.hasW()};
    for (int i = 0; i < 5; ++i)
      if (given[i]) ops[i]->ptr = &in[i];
    kernel(&p);
    EXPECT_TRUE(same(toBits(dst), g.r)) << k.text() << ": " << dst << " vs " << fromBits(g.r);
    const double ref = IrsMatteOracleDouble(k, in[0], in[1], in[2], in[3], in[4]);
    EXPECT_TRUE(same(toBits(ref), g.r)) << "reference " << k.text();
  }
  EXPECT_EQ(groups, 241);
  EXPECT_EQ(kIrsMatteGoldenDoubleCount, 241 * 12);
}

// The vectors do tell a contracted evaluation apart: (K*B + A) - K*W*A with
// the first product fused differs from them on many inputs.
TEST(IrsMatteGolden, VectorsAreSensitiveToFusedMultiplyAdd) {
  int sensitive = 0;
  for (const IrsMatteGoldenDouble& g : kIrsMatteGoldenDouble) {
    const IrsMatteKeys k = IrsMatteKeys::ofSlot(g.slot);
    if (k.d != 0 || k.o != 1 || k.b != 2 || k.a < 2) continue;
    const double a = fromBits(g.a), m1 = fromBits(g.m1), b = fromBits(g.b), w = fromBits(g.w);
    const double K = 1.0 - m1, A = k.a == 2 ? a : 1.0 - a, W = k.w == 0 ? 1.0 : w;
    const double fused = std::fma(K, b, A) - (K * W) * A;
    if (!same(toBits(fused), g.r)) ++sensitive;
  }
  EXPECT_GT(sensitive, 0);
}

}  // namespace
