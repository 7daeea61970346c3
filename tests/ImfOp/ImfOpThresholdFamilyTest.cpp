// Threshold, posterize and solarize: the worked values, every type against
// the rules written here (alpha unchanged), untrusted parameters, the colour
// maps of threshold and posterize.

#include <gtest/gtest.h>

#include "ImfOp/ImfOp_Posterize.h"
#include "ImfOp/ImfOp_Solarize.h"
#include "ImfOp/ImfOp_Threshold.h"
#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

// Checks the three operators against hand-worked samples, then against independent reference rules
// that change one pixel's samples in place, and last on the colour map of an indexed root. The
// reference functions serve both the raster and the colour map tests, so a change of rule has to
// be made there once. They work on plain integers in the storage order of the pixel type.
const IgcRectArea kAll{IgcRect(0, 0, 100, 100)};

// Lays the samples out as a single row whose width follows from the component count: 15 RGB
// samples make 5 pixels. The input length must be a multiple of that count.
std::vector<int> through(const ImfOp_Filter1x1& op, PixelTypeId type, const std::vector<int>& in) {
  IrsRas r = IrsCreateRasRaster(
      IrsRasSpec(type, IgcRect(0, 0, static_cast<int>(in.size()) / IrsPixelType(type).numComponents(), 1)));
  put(r, in);
  op.runPoint(r);
  return samples(r);
}

// The rules, written from their text.
void thresholdRef(int* s, const IrsPixelType& t, int64_t level) {
  // Only 8-bit samples are thresholded; 16-bit pixels come through unchanged.
  if (t.dataType() != IgcDtBit8Id) return;
  const int n = t.numComponents();
  if (n == 1) s[0] = s[0] > level ? 255 : 0;
  if (n == 2) s[0] = s[1] = (s[0] + s[1]) / 2 > level ? 255 : 0;
  if (n == 3) {
    const bool bgr = t.id() == Irs::BGR || t.id() == Irs::BGRU;
    // The weights add up to 1024, so the shift by 10 keeps white at exactly 255. Pure red gives
    // 306 x 255 >> 10 = 76 and pure green 149, so at level 127 red turns black and green white.
    const int l = bgr ? (117 * s[0] + 601 * s[1] + 306 * s[2]) >> 10 : (306 * s[0] + 601 * s[1] + 117 * s[2]) >> 10;
    s[0] = s[1] = s[2] = l > level ? 255 : 0;
  }
  if (n == 4) {
    int c = 0, sum = 0;
    // The mean is taken over the non-zero inks only. A single ink of 200 counts as 200, not 50,
    // and at level 100 it passes 200 >= 155 and becomes full black. With no ink at all the mean is
    // 0 and the division is skipped.
    for (int k = 0; k < 4; ++k) c += s[k] != 0, sum += s[k];
    const int a = c ? sum / c : 0;
    s[0] = s[1] = s[2] = 0;
    // The level is 64 bits wide, so 255 - level cannot overflow at either end of the int range.
    s[3] = a >= 255 - level ? 255 : 0;
  }
}

int posterizeRef(int n, int i) {
  // The nearest of n levels, halves up: j = round(i (n - 1) / 255).
  const int j = (i * (n - 1) + 127) / 255;
  // Spreads step j back over 0 to 255 with rounding. For n = 4, i = 43 gives j = 256 / 255 = 1 and
  // 256 / 3 = 85, while i = 42 gives j = 0. n must be at least 2, or this divides by zero.
  return (255 * j + (n - 1) / 2) / (n - 1);
}

TEST(ImfOpThresholdFamily, ThresholdWorkedValues) {
  struct Case {
    int level;
    PixelTypeId type;
    std::vector<int> in, out;
  } cases[] = {
      {127, Irs::RGB, {255, 255, 255, 255, 0, 0, 0, 255, 0, 128, 128, 128, 127, 127, 127},
       {255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
      {127, Irs::BGR, {0, 0, 255, 0, 255, 0}, {0, 0, 0, 255, 255, 255}},  // red, green
      {0, Irs::BW, {0, 1, 255}, {0, 255, 255}},
      {255, Irs::BW, {0, 254, 255}, {0, 0, 0}},
      {100, Irs::CMYK, {0, 0, 0, 0, 200, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 255}},
      {255, Irs::CMYK, {0, 0, 0, 0}, {0, 0, 0, 255}},
      {100, Irs::RGB16, {0, 60000, 200}, {0, 60000, 200}},
      // Untrusted levels: the comparisons hold at the int ends.
      {-2147483647 - 1, Irs::CMYK, {0, 0, 0, 0}, {0, 0, 0, 0}},  // all white: no ink
      {2147483647, Irs::BW, {255}, {0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(through(ImfOp_Threshold(kAll, c.level), c.type, c.in), c.out) << c.level << " " << IrsPixelType(c.type).name();
}

TEST(ImfOpThresholdFamily, ThresholdOnEveryType) {
  for (int level : {0, 77, 127, 200, 255}) {
    ImfOp_Threshold op(kAll, level);
    expectPointRule(op, [level](int* s, const IrsPixelType& t) { thresholdRef(s, t, level); });
  }
}

TEST(ImfOpThresholdFamily, PosterizeWorkedValuesAndTables) {
  struct Case {
    int n;
    std::vector<int> in, out;
  } cases[] = {
      {2, {0, 127, 128, 255}, {0, 0, 255, 255}},
      {4, {0, 42, 43, 127, 128, 212, 213, 255}, {0, 0, 85, 85, 170, 170, 255, 255}},
      {255, {126, 127, 128}, {126, 128, 128}},
  };
  // The 255-level case shows a value dropping out: 126 stays 126, but 127 gives j = 127 and 32512
  // / 254 = 128, the same result as 128.
  for (const Case& c : cases) EXPECT_EQ(through(ImfOp_Posterize(kAll, c.n), Irs::BW, c.in), c.out) << c.n;
  uint8_t lut[256];
  // The whole valid range of counts is compared; at n = 256 the rule leaves each value as it was.
  for (int n = 2; n <= 256; ++n) {
    ImfOp_Posterize::table(n, lut);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], posterizeRef(n, i)) << n << " " << i;
  }
  // Untrusted counts are taken into 2..256.
  struct Count {
    int given, taken;
  } counts[] = {{1, 2}, {0, 2}, {-5, 2}, {-2147483647 - 1, 2}, {257, 256}, {2147483647, 256}};
  uint8_t want[256];
  for (const Count& c : counts) {
    // An out-of-range count must give the very table of the nearest valid count, so the two tables
    // are compared with each other.
    ImfOp_Posterize::table(c.given, lut);
    ImfOp_Posterize::table(c.taken, want);
    EXPECT_EQ(std::vector<int>(lut, lut + 256), std::vector<int>(want, want + 256)) << c.given;
  }
}

TEST(ImfOpThresholdFamily, PosterizeOnEveryType) {
  for (int n : {2, 5, 16, 256}) {
    ImfOp_Posterize op(kAll, n);
    expectPointRule(op, [n](int* s, const IrsPixelType& t) {
      if (t.dataType() != IgcDtBit8Id) return;
      for (int k = 0; k < t.numComponents(); ++k) s[k] = posterizeRef(n, s[k]);
    });
  }
}

// A sample equal to the threshold stays as it is. The threshold is compared with 16-bit samples
// unscaled: at 128, the sample 129 becomes 65535 - 129 = 65406. In CMYK the samples below it are
// inverted, so 100 becomes 155.
TEST(ImfOpThresholdFamily, SolarizeWorkedValues) {
  struct Case {
    int t;
    PixelTypeId type;
    std::vector<int> in, out;
  } cases[] = {
      {128, Irs::RGB, {100, 200, 128}, {100, 55, 128}},
      {128, Irs::CMYK, {100, 200, 128, 0}, {155, 200, 128, 255}},
      {255, Irs::RGB, {0, 200, 255}, {0, 200, 255}},
      {128, Irs::RGB16, {128, 129, 65535}, {128, 65406, 0}},
      {-2147483647 - 1, Irs::BW, {0, 9}, {255, 246}},
      {2147483647, Irs::CMYK16, {0, 9, 65535, 1}, {65535, 65526, 0, 65534}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(through(ImfOp_Solarize(kAll, c.t), c.type, c.in), c.out) << c.t << " " << IrsPixelType(c.type).name();
}

TEST(ImfOpThresholdFamily, SolarizeOnEveryType) {
  for (int th : {0, 128, 255, 30000}) {
    ImfOp_Solarize op(kAll, th);
    expectPointRule(op, [th](int* s, const IrsPixelType& t) {
      const int max = t.dataType() == IgcDtBit16Id ? 65535 : 255;
      // Four components are inverted below the threshold, fewer components above it. At 30000 this
      // inverts all the samples of an 8-bit four-component pixel and none of an 8-bit pixel with
      // fewer.
      for (int k = 0; k < t.numComponents(); ++k)
        if (t.numComponents() == 4 ? s[k] < th : s[k] > th) s[k] = max - s[k];
    });
  }
}

TEST(ImfOpThresholdFamily, ThresholdAndPosterizeChangeTheColourMapSolarizeNot) {
  std::vector<int> expect = rootMapRgb(64);
  {
    auto root = indexedRoot(64);
    IgcSmartPointer<ImfNode> op(new ImfOp_Threshold(kAll, 127));
    std::vector<int> e = expect;
    // The map is a flat list of RGB triples, so the rule is applied to three values at a time.
    for (size_t i = 0; i < e.size(); i += 3) thresholdRef(&e[i], IrsPixelType(Irs::RGB), 127);
    EXPECT_EQ(colorMapAfterFreeze(*op, *root), e);
  }
  {
    auto root = indexedRoot(64);
    IgcSmartPointer<ImfNode> op(new ImfOp_Posterize(kAll, 3));
    std::vector<int> e = expect;
    for (int& v : e) v = posterizeRef(3, v);
    EXPECT_EQ(colorMapAfterFreeze(*op, *root), e);
  }
  {
    auto root = indexedRoot(64);
    IgcSmartPointer<ImfNode> op(new ImfOp_Solarize(kAll, 100));
    ImfTAS_HotlistSet hot;
    op->setPredecessor(root.get(), &hot);
    // Finding the same item in both bags shows that the node passes on its predecessor's colour
    // map rather than an equal copy.
    EXPECT_EQ(op->readBag()->find(IgcKey_ImageColorMap::id()), root->readBag()->find(IgcKey_ImageColorMap::id()));
  }
}

}  // namespace
