/*
 * Checks the quadratic and cubic root solvers and the Bezier bounds and point evaluation. Roots
 * are expected in ascending order with repeated roots reported once, and the return value tells
 * how many outputs are valid. Bounds are compared with hand-worked curves and with dense sampling
 * of random ones, while random cubics are built from known roots.
 */
#include "Igc/IgcCurveRoots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

TEST(IgcCurveRoots, MachineEpsilon) {
  EXPECT_EQ(IgcMachineEpsilon(), 2.220446049250313e-16);
  EXPECT_EQ(IgcMachineEpsilon(), std::ldexp(1.0, -52));
  EXPECT_EQ(IgcMachineEpsilonSqrt(), 1.4901161193847656e-08);
}

TEST(IgcCurveRoots, FirstUseFromManyThreadsAgrees) {
  std::vector<std::thread> threads;
  std::vector<double> seen(8);
  // Each thread writes its own element of a vector sized beforehand, so the writes need no lock.
  // The index is captured by value because the loop changes it. The product is 2^-26 x 2^-52 =
  // 2^-78.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = IgcMachineEpsilonSqrt() * IgcMachineEpsilon(); });
  for (auto& t : threads) t.join();
  for (double v : seen) EXPECT_EQ(v, std::ldexp(1.0, -78));
}

TEST(IgcCurveRoots, QuadraticCases) {
  // A repeated root counts once, as in 1, 2, 1 with the root -1. With a zero the equation is
  // linear: 2x - 4 gives 2. Negating the coefficients must not reverse the order of the roots.
  struct Case {
    double a, b, c;
    int n;
    double r1, r2;
  } cases[] = {
      {1, -3, 2, 2, 1, 2},  {1, 2, 1, 1, -1, 0},  {1, 0, 1, 0, 0, 0},
      {0, 2, -4, 1, 2, 0},  {0, 0, 5, 0, 0, 0},   {1e-20, 2e-20, 1e-20, 1, -1, 0},
      {-1, 3, -2, 2, 1, 2}, {2, 2, -4, 2, -2, 1}, {-1, -1, 2, 2, -2, 1},
      {0, 0, 0, 0, 0, 0},  // no equation: no roots instead of a division by zero
  };
  for (const Case& c : cases) {
    double r1 = 123, r2 = 456;
    const int n = IgcSolveQuadratic(c.a, c.b, c.c, r1, r2);
    ASSERT_EQ(n, c.n) << c.a << " " << c.b << " " << c.c;
    if (n >= 1) {
      EXPECT_DOUBLE_EQ(r1, c.r1) << c.a << " " << c.b << " " << c.c;
    }
    if (n == 2) {
      EXPECT_DOUBLE_EQ(r2, c.r2) << c.a << " " << c.b << " " << c.c;
      EXPECT_LT(r1, r2);
    }
  }
}

TEST(IgcCurveRoots, CancellationKeepsTheSmallRootAccurate) {
  double r1, r2;
  // The discriminant is 1e18 - 4, and doubles near 1e18 are 128 apart, so the 4 vanishes.
  // Subtracting the square root from 1e9 would then give 0 for the small root, not 1e-9.
  ASSERT_EQ(IgcSolveQuadratic(1, -1e9, 1, r1, r2), 2);
  EXPECT_NEAR(r1, 1e-9, 1e-24);
  EXPECT_NEAR(r2, 1e9, 1e-6);
  ASSERT_EQ(IgcSolveQuadratic(1, 1e9, 1, r1, r2), 2);
  EXPECT_NEAR(r1, -1e9, 1e-6);
  EXPECT_NEAR(r2, -1e-9, 1e-24);
}

TEST(IgcBezier, BoundsOfTheArchAndOfAnInnerHull) {
  const IgcBezier arch(IgcFXY(0, 0), IgcFXY(0, 10), IgcFXY(10, 10), IgcFXY(10, 0));
  // The height of this curve is 30t(1 - t), which peaks at 7.5 for t = 0.5, below the control
  // points at 10.
  EXPECT_EQ(arch.bounds(), IgcFRect(IgcFXY(0, 0), IgcFXY(10, 7.5)));
  const IgcBezier inner(IgcFXY(0, 0), IgcFXY(2, 5), IgcFXY(8, 1), IgcFXY(10, 6));
  // Both inner control points lie within the box of the end points, so the curve cannot leave it.
  EXPECT_EQ(inner.bounds(), IgcFRect(IgcFXY(0, 0), IgcFXY(10, 6)));
  // an S curve leaves the end points' box on both sides of one axis
  const IgcBezier s(IgcFXY(0, 0), IgcFXY(0, 10), IgcFXY(10, -10), IgcFXY(10, 0));
  const IgcFRect b = s.bounds();
  EXPECT_GT(b.y1, 0);
  EXPECT_LT(b.y0, 0);
  EXPECT_NEAR(b.y1, -b.y0, 1e-12);
}

TEST(IgcBezier, BoundsMatchDenseSampling) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> coord(-100.0, 100.0);
  // Evaluates the curve directly from the Bernstein weights, so the reference does not depend on
  // pointAt.
  auto at = [](const IgcBezier& z, double t) {
    const double u = 1 - t;
    return z.p0 * (u * u * u) + z.p1 * (3 * t * u * u) + z.p2 * (3 * t * t * u) + z.p3 * (t * t * t);
  };
  for (int curve = 0; curve < 200; ++curve) {
    const IgcBezier z(IgcFXY(coord(rng), coord(rng)), IgcFXY(coord(rng), coord(rng)), IgcFXY(coord(rng), coord(rng)),
                      IgcFXY(coord(rng), coord(rng)));
    const IgcFRect b = z.bounds();
    IgcFRect seen(z.p0, z.p0);
    const int n = 10000;
    for (int i = 0; i <= n; ++i) {
      const IgcFXY p = at(z, double(i) / n);
      seen.unite(IgcFRect(p, p));
    }
    const double eps = 1e-9;
    // The computed box must contain the samples, apart from rounding; a box that is too large is
    // caught by the tight checks below.
    EXPECT_LE(b.x0, seen.x0 + eps);
    EXPECT_GE(b.x1, seen.x1 - eps);
    EXPECT_LE(b.y0, seen.y0 + eps);
    EXPECT_GE(b.y1, seen.y1 - eps);
    // tight: the sampled extremes are within the sampling error
    const double tight = 1e-4;
    EXPECT_NEAR(b.x0, seen.x0, tight);
    EXPECT_NEAR(b.x1, seen.x1, tight);
    EXPECT_NEAR(b.y0, seen.y0, tight);
    EXPECT_NEAR(b.y1, seen.y1, tight);
  }
}

TEST(IgcCurveRoots, CubicCases) {
  struct Case {
    double a, b, c, d;
    std::vector<double> roots;
  } cases[] = {
      {1, -6, 11, -6, {1, 2, 3}},                  // three distinct roots
      {2, -12, 22, -12, {1, 2, 3}},                // the same, scaled
      {1, 0, 0, -1, {1}},                          // one real root and a complex pair
      {1, 0, 0, 0, {0}},                           // triple root at zero
      {1, -3, 3, -1, {1}},                         // triple root at one
      {1, 0, -3, 2, {-2, 1}},                      // a double root
      {1, -1, -1, 1, {-1, 1}},                     // another double root
      {0, 1, -3, 2, {1, 2}},                       // no cubic term: the quadratic
      {0, 0, 2, -4, {2}},                          // linear
      {0, 0, 0, 5, {}},                            // constant
      {0, 0, 0, 0, {}},                            // no equation
      {1e-20, -6e-20, 11e-20, -6e-20, {1, 2, 3}},  // tiny coefficients are scaled first
      {-1, 0, 1, 0, {-1, 0, 1}},
      {1, 0, 1, 0, {0}},
      {1, -0.75, 0.125, 0, {0, 0.25, 0.5}},
  };
  for (const Case& c : cases) {
    // The filler 7 is not a root in the table, so a slot that was counted but never written would
    // fail.
    double r[3] = {7, 7, 7};
    const int n = IgcSolveCubic(c.a, c.b, c.c, c.d, r);
    ASSERT_EQ(n, int(c.roots.size())) << c.a << " " << c.b << " " << c.c << " " << c.d;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(r[i], c.roots[i], 1e-12) << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

// Random cubics with three known roots: every root is found and each found
// value is a root.
TEST(IgcCurveRoots, CubicRootsOfRandomProducts) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> root(-10.0, 10.0);
  for (int i = 0; i < 2000; ++i) {
    double t[3] = {root(gen), root(gen), root(gen)};
    std::sort(t, t + 3);
    // Nearly equal roots are skipped, because rounding can merge them or blur their values, and
    // exactly three are demanded below.
    if (t[1] - t[0] < 1e-3 || t[2] - t[1] < 1e-3) continue;
    // Expanding (x - t0)(x - t1)(x - t2) gives these coefficients: minus the sum, the sum of the
    // pairwise products, and minus the product.
    const double b = -(t[0] + t[1] + t[2]);
    const double c = t[0] * t[1] + t[0] * t[2] + t[1] * t[2];
    const double d = -t[0] * t[1] * t[2];
    double r[3];
    ASSERT_EQ(IgcSolveCubic(1, b, c, d, r), 3) << t[0] << " " << t[1] << " " << t[2];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], t[k], 1e-7) << t[0] << " " << t[1] << " " << t[2];
  }
}

TEST(IgcBezier, PointAtFollowsTheBernsteinForm) {
  const IgcBezier z(IgcFXY(0, 0), IgcFXY(0, 10), IgcFXY(10, 10), IgcFXY(10, 0));
  // At t = 0.25 the last two weights are 0.140625 and 0.015625, so x is 10 times their sum,
  // 1.5625.
  const struct { double t, x, y; } cases[] = {{0, 0, 0}, {1, 10, 0}, {0.5, 5, 7.5}, {0.25, 1.5625, 5.625}};
  for (const auto& c : cases) {
    const IgcFXY p = z.pointAt(c.t);
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.t;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.t;
  }
}
