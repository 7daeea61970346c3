// Brightness and contrast: the worked values after freeze on an image of
// the given type, every type against the tone curve written here, the
// clamps of untrusted percentages, the refused sample sizes, the colour map
// through the 8-bit table (also for a 16-bit image).

#include "ImfOp/ImfOp_BrightnessContrast.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Igc/IgcException.h"
#include "ImfOp/Support/ImfOpPointCheck.h"

using namespace ImfOpTest;

namespace {

// A single pixel, yet WorkedValues below expects changedArea() to span the whole 64 x 48 root, so
// the area given here does not bound the change.
const IgcRectArea kAll{IgcRect(0, 0, 1, 1)};

// The operator frozen on a root of the type.
IgcSmartPointer<ImfOp_BrightnessContrast> frozen(int32_t b, int32_t c, PixelTypeId type,
                                                 IgcSmartPointer<ImfTestLeaf> root = {}) {
  if (!root) root = ImfTestLeaf::root(IgcXY(64, 48), type);
  IgcSmartPointer<ImfOp_BrightnessContrast> op(new ImfOp_BrightnessContrast(kAll, b, c));
  ImfTAS_HotlistSet hot;
  // Freezes the operator on the root. The tests read lut8(), brightness() and the pixels after
  // this call, not before it.
  op->setPredecessor(root.get(), &hot);
  return op;
}

// The tone curve, written from its rule; mid 128/255 or 0.5.
int toneOf(double b, double c, bool subtractive, int v, bool wide) {
  // NaN is tested first because its comparisons are all false, so std::clamp would hand it back
  // unchanged. A percentage of 250 arrives as 2.5 and becomes 1.
  b = std::isnan(b) ? -1 : std::clamp(b, -1.0, 1.0);
  c = std::isnan(c) ? -1 : std::clamp(c, -1.0, 1.0);
  // The Part's constants: the doubles nearest 100/255, 1/255, 1/65535, 128/255.
  double off = b * 0.39215686274509803;
  // More ink is darker, so brightening must lower the sample: with b = 1 an ink of 200 becomes
  // 100, while a light value of 0 becomes 100.
  if (subtractive) off = -off;
  const int max = wide ? 65535 : 255;
  const double x = v * (wide ? 1.5259021896696422e-05 : 0.00392156862745098);
  const double mid = wide ? 0.5 : 0.5019607843137255;
  double t;
  // At c = 1 the slope 1 / (1 - c) would divide by zero, so full contrast is a step: 127/255 is
  // under 0.5 and gives 0, 128/255 gives the maximum.
  if (c > 0.999999) {
    t = x + off >= 0.5 ? 1 : 0;
  } else if (c >= 0) {
    // Brightness is added before the slope and so is steepened with it. With c = 0.5 the slope is
    // 2: 64 becomes 128 + 2 * (64 - 128) = 0.
    const double f = 1 / (1 - c);
    t = mid + f * (x + off - mid);
  } else {
    // Here the brightness offset stays outside the slope. At c = -1 each sample falls on mid plus
    // the offset, which is 128 for 8 bits when b is 0.
    t = mid + (1 + c) * (x - mid) + off;
  }
  if (t <= 0) return 0;
  if (t >= 1) return max;
  // Rounds to nearest; in 16 bits a mid of 0.5 is 32767.5 and comes out as 32768.
  return static_cast<int>(t * max + 0.5);
}

TEST(ImfOp_BrightnessContrast, WorkedValues) {
  struct Case {
    int b, c;
    PixelTypeId type;
    std::vector<int> in, out;
  } cases[] = {
      {0, 0, Irs::RGB, {0, 77, 255}, {0, 77, 255}},
      {100, 0, Irs::RGB, {0, 155, 200}, {100, 255, 255}},
      {100, 0, Irs::CMYK, {200, 100, 50, 255}, {100, 0, 0, 155}},  // lighter: less ink
      {0, 100, Irs::BW, {0, 127, 128, 255}, {0, 0, 255, 255}},
      {0, 50, Irs::BW, {64, 128, 192}, {0, 128, 255}},
      {0, -100, Irs::BW, {0, 77, 255}, {128, 128, 128}},
      {250, 0, Irs::BW, {0}, {100}},  // 2.5 used as 1
      {0, -100, Irs::BW16, {0, 1000, 65535}, {32768, 32768, 32768}},
      {0, 0, Irs::BW16, {0, 1000, 65535}, {0, 1000, 65535}},
      {100, 0, Irs::WB, {200}, {100}},   // larger is darker: turned round
      {100, 0, Irs::WBU, {100}, {200}},  // its partner is not
  };
  for (const Case& c : cases) {
    auto op = frozen(c.b, c.c, c.type);
    IrsRas r = IrsCreateRasRaster(
        IrsRasSpec(c.type, IgcRect(0, 0, static_cast<int>(c.in.size()) / IrsPixelType(c.type).numComponents(), 1)));
    put(r, c.in);
    op->runPoint(r);
    EXPECT_EQ(samples(r), c.out) << c.b << " " << c.c << " " << IrsPixelType(c.type).name();
  }
  // Whole numbers are percentages; the getters return the clamped fractions, not the values passed
  // in.
  auto op = frozen(250, -300, Irs::RGB);
  EXPECT_EQ(op->brightness(), 1.0);
  EXPECT_EQ(op->contrast(), -1.0);
  EXPECT_EQ(op->changedArea().bounds(), IgcRect(0, 0, 64, 48));  // the whole image
}

TEST(ImfOp_BrightnessContrast, EveryTypeFollowsTheToneCurve) {
  const int params[][2] = {{30, -40}, {-20, 60}, {55, 0}, {-70, -10}, {0, 99}};
  for (const auto& p : params)
    for (PixelTypeId image : {Irs::RGB, Irs::CMYK, Irs::RGB16}) {
      auto op = frozen(p[0], p[1], image);
      // The direction of brightness follows the type the operator was frozen on, not the type of
      // the raster it is run on.
      const bool sub = IrsPixelType(image).colorGroup() == Irs::CG_CMYK;
      expectPointRule(*op, [&](int* px, const IrsPixelType& t) {
        // The curve applies to all components alike, and the raster's own sample size picks the
        // 8-bit or 16-bit form, whatever the frozen type.
        for (int k = 0; k < t.numComponents(); ++k)
          px[k] = toneOf(p[0] * 0.01, p[1] * 0.01, sub, px[k], t.dataType() == IgcDtBit16Id);
      });
    }
}

TEST(ImfOp_BrightnessContrast, FractionsThatAreNotNumbersCountAsMinusOne) {
  auto root = ImfTestLeaf::root(IgcXY(8, 8), Irs::RGB);
  // The constructor with two doubles takes fractions instead of percentages, and no area.
  IgcSmartPointer<ImfOp_BrightnessContrast> op(new ImfOp_BrightnessContrast(std::nan(""), std::nan("")));
  ImfTAS_HotlistSet hot;
  op->setPredecessor(root.get(), &hot);
  EXPECT_EQ(op->brightness(), -1.0);
  EXPECT_EQ(op->contrast(), -1.0);
  // With both at -1 the curve is flat: 128 - 100 = 28 in all 256 entries.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(op->lut8()[i], toneOf(-1, -1, false, i, false)) << i;
}

TEST(ImfOp_BrightnessContrast, OtherSampleSizesAreRefused) {
  std::string text;
  try {
    // The sample size is refused while the operator is being frozen, before any pixel is run.
    frozen(10, 10, Irs::BW1);
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    // The text is copied out and compared after the handler, so a call that throws nothing leaves
    // it empty and fails the test.
    text = e->rawDescription();
  }
  EXPECT_EQ(text, "ImfOp_BrightnessContrast for 8-bit and 16-bit components only.");
  auto op = frozen(10, 10, Irs::RGB);
  // Freezing on RGB succeeds; the component count is checked against the raster when runPoint gets
  // it.
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(Irs::GenericFive, IgcRect(0, 0, 2, 2)));
  text.clear();
  try {
    op->runPoint(r);
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    text = e->rawDescription();
  }
  EXPECT_EQ(text, "ImfOp_BrightnessContrast for 1,2,3,4-component pixels only.");
}

TEST(ImfOp_BrightnessContrast, TheColourMapGoesThroughTheNarrowTable) {
  for (PixelTypeId image : {Irs::Index, Irs::Index16}) {
    auto root = indexedRoot(30, image);
    auto op = frozen(40, 20, image, root);
    std::vector<int> expect = rootMapRgb(30);
    // The map holds 8-bit colours even when the indices are 16-bit, hence false for wide in both
    // rounds.
    for (int& v : expect) v = toneOf(0.4, 0.2, false, v, false);
    EXPECT_EQ(colorMapOf(*op), expect) << IrsPixelType(image).name();
  }
}

}  // namespace
