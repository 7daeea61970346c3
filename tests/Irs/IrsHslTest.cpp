// HSL conversion: worked values, values of an outside implementation, round
// trips over a grid, and hues that are not finite.

#include "Irs/IrsHsl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Checks hue normalization and both directions of the RGB to HSL conversion, whose functions write
// their results through reference arguments. Hue is in degrees, at least 0 and below 360, or -1
// when it is undefined. A gray comes out with hue -1, and the reverse conversion has to accept
// that value.
TEST(IrsHsl, NormalizeHue) {
  struct Case {
    double in, out;
  } cases[] = {{-30, 330}, {720, 0}, {359.5, 359.5}, {360, 0}, {-360, 0}, {-1e-20, 0}, {1e6 + 0.25, 280.25},
               {-725, 355}};
  // Results are compared exactly. Adding 360 to -1e-20 rounds to 360 itself, which lies outside
  // the range and must end as 0; -725 plus three turns gives 355.
  for (const Case& c : cases) {
    double h = c.in;
    IrsNormalizeHue(h);
    EXPECT_EQ(h, c.out) << c.in;
  }
  // Not finite: undefined, at once (no endless loop).
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    double h = bad;
    IrsNormalizeHue(h);
    // 1e300 is finite, but subtracting 360 leaves it unchanged in double arithmetic, so only the
    // range of its result is checked.
    if (std::isfinite(bad))
      EXPECT_TRUE(h >= 0 && h < 360) << bad;
    else
      EXPECT_EQ(h, -1) << bad;
  }
}

TEST(IrsHsl, WorkedValues) {
  double h, l, s, r, g, b;
  IrsRgbToHsl(0.5, 0.5, 0.5, h, l, s);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(l, 0.5);
  IrsHslToRgb(h, l, s, r, g, b);
  EXPECT_EQ(r, 0.5);
  EXPECT_EQ(g, 0.5);
  EXPECT_EQ(b, 0.5);
  IrsRgbToHsl(1, 0, 0, h, l, s);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(l, 0.5);
  EXPECT_EQ(s, 1);
  IrsRgbToHsl(0, 0, 1, h, l, s);
  EXPECT_EQ(h, 240);
  // Hues that are not finite give a gray instead of an undefined sector.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // Saturation 0.8 must have no effect here: all three channels come out as the lightness.
    IrsHslToRgb(bad, 0.3, 0.8, r, g, b);
    EXPECT_EQ(r, 0.3);
    EXPECT_EQ(g, 0.3);
    EXPECT_EQ(b, 0.3);
  }
}

// Values from Python's colorsys.rgb_to_hls (hue times 360), made with
//   python3 -c "import colorsys; print(colorsys.rgb_to_hls(r, g, b))"
TEST(IrsHsl, AgreesWithAnOutsideImplementation) {
  struct Case {
    double r, g, b, h, l, s;
  } cases[] = {
      {0.2, 0.4, 0.6, 210, 0.40000000000000002, 0.49999999999999994},
      {0.9, 0.1, 0.3, 345, 0.5, 0.80000000000000004},
      {0.5, 0.5, 0.1, 60, 0.29999999999999999, 0.66666666666666674},
      {0.05, 0.95, 0.5, 150, 0.5, 0.89999999999999991},
      {0.7, 0.7, 0.75, 240, 0.72499999999999998, 0.090909090909090981},
      {1, 0.5, 0, 30, 0.5, 1},
      {0.3, 0.0, 0.9, 260, 0.45000000000000001, 1},
      {0.6, 0.61, 0.6, 120, 0.60499999999999998, 0.012658227848101274},
      {0.99, 0.98, 0.01, 59.387755102040813, 0.5, 0.97999999999999998},
      {0.25, 0.75, 0.75, 180, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    double h, l, s;
    IrsRgbToHsl(c.r, c.g, c.b, h, l, s);
    // For 0.2, 0.4, 0.6 the spread is 0.4 and blue is largest, so hue is 60 * (4 + (0.2 - 0.4) /
    // 0.4) = 210. Hue has a wider tolerance than the others, being scaled by 360.
    EXPECT_NEAR(h, c.h, 1e-9) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(l, c.l, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
  }
}

TEST(IrsHsl, RoundTripOverAGrid) {
  int grays = 0;
  for (int ri = 0; ri <= 20; ++ri)
    for (int gi = 0; gi <= 20; ++gi)
      for (int bi = 0; bi <= 20; ++bi) {
        const double r0 = ri / 20.0, g0 = gi / 20.0, b0 = bi / 20.0;
        double h, l, s, r, g, b;
        IrsRgbToHsl(r0, g0, b0, h, l, s);
        ASSERT_TRUE(h == -1 || (h >= 0 && h < 360));
        // Saturation is a quotient and may round to slightly above 1.
        ASSERT_TRUE(s >= 0 && s <= 1 + 1e-12 && l >= 0 && l <= 1);
        grays += h == -1;
        IrsHslToRgb(h, l, s, r, g, b);
        ASSERT_NEAR(r, r0, 1e-12) << ri << "," << gi << "," << bi;
        ASSERT_NEAR(g, g0, 1e-12) << ri << "," << gi << "," << bi;
        ASSERT_NEAR(b, b0, 1e-12) << ri << "," << gi << "," << bi;
      }
  // Equal indices give identical doubles, so exactly the 21 colors with ri = gi = bi may have
  // undefined hue.
  EXPECT_EQ(grays, 21);
}
