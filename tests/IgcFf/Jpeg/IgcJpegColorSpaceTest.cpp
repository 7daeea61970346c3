// The engine's added colour spaces: worked values of their conversions.

#include "IgcFf/Jpeg/IgcJpegColorSpace.h"

#include <gtest/gtest.h>

#include <vector>

using namespace IgcJpegColor;

TEST(IgcJpegColorSpace, MonoOpacityIsShownOverWhite) {
  struct Case {
    std::uint8_t y, a, gray;
  } cases[] = {{0, 0, 255}, {100, 255, 100}, {100, 0, 255}, {0, 255, 0}, {200, 100, 255}, {10, 200, 65}};
  for (const Case& c : cases) {
    const std::uint8_t in[2] = {c.y, c.a};
    std::uint8_t out = 0;
    monoOpacityToGray(in, &out, 1);
    EXPECT_EQ(out, c.gray) << int(c.y) << "," << int(c.a);
  }
}

TEST(IgcJpegColorSpace, PhotoYccCurveIsClampedAndMatchesItsTable) {
  EXPECT_EQ(photoYccCurve(-345), 0);
  EXPECT_EQ(photoYccCurve(-1), 0);
  EXPECT_EQ(photoYccCurve(0), 0);
  EXPECT_EQ(photoYccCurve(23), 22);
  EXPECT_EQ(photoYccCurve(100), 126);
  EXPECT_EQ(photoYccCurve(199), 230);
  EXPECT_EQ(photoYccCurve(335), 254);
  EXPECT_EQ(photoYccCurve(341), 254);
  EXPECT_EQ(photoYccCurve(342), 255);
  EXPECT_EQ(photoYccCurve(10000), 255);
  for (int i = 1; i < 342; ++i) EXPECT_LE(photoYccCurve(i - 1), photoYccCurve(i)) << i;
}

TEST(IgcJpegColorSpace, PhotoYccWorkedValues) {
  const std::uint8_t zero[3] = {0, 0, 0};
  std::uint8_t out[3];
  photoYccToRgb(zero, out, 1);
  // red curve[-249] and blue curve[-345] clamp to 0; green curve[194] = 227.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 227);
  EXPECT_EQ(out[2], 0);
  // (100, 150, 200): red trunc(135.85558 + 364.37366 - 249.571) = 250 -> 255,
  // green trunc(135.85558 - 64.5501 - 185.46619 + 194.143999) = 79 -> 96,
  // blue trunc(135.85558 + 332.7325 - 345.94) = 122 -> 155.
  const std::uint8_t in[3] = {100, 150, 200};
  photoYccToRgb(in, out, 1);
  EXPECT_EQ(out[0], 247);
  EXPECT_EQ(out[1], 96);
  EXPECT_EQ(out[2], 155);
  // Merged: y = trunc(135.85558) = 135, r = trunc(114.80266) = 114,
  // g = trunc(194.143999 - 250.01629) = -55, b = trunc(-13.20749) = -13.
  // Green differs from the deconverter's: curve[80] = 98.
  photoYccMergedToRgb(in, out, 1);
  EXPECT_EQ(out[0], 247);
  EXPECT_EQ(out[1], 98);
  EXPECT_EQ(out[2], 155);
}

TEST(IgcJpegColorSpace, PhotoYccWithZeroOpacityIsWhite) {
  for (const std::uint8_t y : {0, 77, 255}) {
    const std::uint8_t in[4] = {y, static_cast<std::uint8_t>(255 - y), 9, 0};
    std::uint8_t out[3];
    photoYccOpacityToRgb(in, out, 1);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 255);
  }
  // Full opacity: the plain PhotoYCC colour.
  const std::uint8_t in[4] = {100, 150, 200, 255};
  const std::uint8_t plain[3] = {100, 150, 200};
  std::uint8_t a[3], b[3];
  photoYccOpacityToRgb(in, a, 1);
  photoYccToRgb(plain, b, 1);
  EXPECT_EQ(std::vector<int>(a, a + 3), std::vector<int>(b, b + 3));
}

TEST(IgcJpegColorSpace, YCbCrWithOpacityFollowsItsFormula) {
  // Neutral chroma: Crr = Cbb = 0 and (Cbg + Crg) >> 16 = 0, so every
  // channel is t - Y + 255 limited, t = trunc((1 - A / 255) x 255).
  struct Case {
    std::uint8_t y, a, v;
  } cases[] = {{0, 0, 255}, {255, 255, 0}, {100, 255, 155}, {100, 128, 255}, {250, 200, 60}};
  for (const Case& c : cases) {
    const std::uint8_t in[4] = {c.y, 128, 128, c.a};
    std::uint8_t out[3];
    ycbcrOpacityToRgb(in, out, 1);
    EXPECT_EQ(out[0], c.v);
    EXPECT_EQ(out[1], c.v);
    EXPECT_EQ(out[2], c.v);
  }
  // Cr 255: Crr[255] = 178, so red = limit[t - 178 - Y + 255].
  const std::uint8_t in[4] = {0, 128, 255, 255};
  std::uint8_t out[3];
  ycbcrOpacityToRgb(in, out, 1);
  EXPECT_EQ(out[0], 77);
  // Chroma off centre, by libjpeg's tables: Cb 64 gives Cbb -113 and
  // (Cbg + Crg) >> 16 = 22; Cb 200 gives Cbb 128 and -25; Cb 64 with Cr 200
  // and A 200 (t 55) gives Crr 101 and (Cbg + Crg) >> 16 = -29.
  struct Chroma {
    std::uint8_t y, cb, cr, a, r, g, b;
  } chroma[] = {{200, 64, 128, 255, 55, 33, 168}, {200, 200, 128, 255, 55, 80, 0}, {150, 64, 200, 200, 59, 189, 255}};
  for (const Chroma& c : chroma) {
    const std::uint8_t px[4] = {c.y, c.cb, c.cr, c.a};
    ycbcrOpacityToRgb(px, out, 1);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{c.r, c.g, c.b})) << int(c.cb) << "," << int(c.cr);
  }
}

TEST(IgcJpegColorSpace, RangeLimitTableHasLibjpegsLayout) {
  EXPECT_EQ(rangeLimit(-256), 0);
  EXPECT_EQ(rangeLimit(-1), 0);
  EXPECT_EQ(rangeLimit(0), 0);
  EXPECT_EQ(rangeLimit(200), 200);
  EXPECT_EQ(rangeLimit(256), 255);
  EXPECT_EQ(rangeLimit(639), 255);
  EXPECT_EQ(rangeLimit(640), 0);
  EXPECT_EQ(rangeLimit(1023), 0);
  EXPECT_EQ(rangeLimit(1024), 0);
  EXPECT_EQ(rangeLimit(1151), 127);
}

TEST(IgcJpegColorSpace, ConversionPairs) {
  using S = IgcJpegColorSpace;
  EXPECT_EQ(outputComponents(S::MonoOpacity, S::Gray, 2), 1);
  EXPECT_EQ(outputComponents(S::YCbCrOpacity, S::RGB, 4), 3);
  EXPECT_EQ(outputComponents(S::PhotoYCCOpacity, S::RGB, 4), 3);
  EXPECT_EQ(outputComponents(S::PhotoYCC, S::PhotoYCC, 3), 3);
  EXPECT_EQ(outputComponents(S::MonoOpacity, S::RGB, 2), 0);
  EXPECT_EQ(outputComponents(S::PhotoYCC, S::Gray, 3), 0);
  EXPECT_EQ(requiredComponents(S::MonoOpacity), 2);
  EXPECT_EQ(requiredComponents(S::PhotoYCC), 3);
  EXPECT_EQ(requiredComponents(S::Unknown), 0);
}
