// The operators the named commands build: their borders, changed areas and
// scale support; a clone computes the same pixels as its original; a
// reduced view of each is its full-resolution result scaled down (on 1 and
// 8 workers); hue and saturation made from the export's fractions keeps
// the integer parts of the products (29 becomes 28).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/ImfOp_Convolution5x5.h"
#include "ImfOp/ImfOp_DiffuseReflection.h"
#include "ImfOp/ImfOp_Dust.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_MinMax.h"
#include "ImfOp/ImfOp_SharpenEdge.h"
#include "ImfOp/Support/ImfOpTestRas.h"
#include "ImfOp/Support/ImfOpWindowTest.h"

namespace {

using ImfOpTest::put;
using ImfOpTest::samples;

const IgcRect kAll(IgcXY(150, 97));
const IgcRect kPart(10, 5, 120, 80);

const ImfKernel5x5& kernel() {
  static const ImfKernel5x5 k = [] {
    ImfKernel5x5 v{};
    for (int i = 0; i < 25; ++i) v.coefficient[i] = (i * 7) % 5 - 1;
    v.coefficient[12] = 9;
    v.divisor = 3;
    v.offset = 10;
    return v;
  }();
  return k;
}

struct Case {
  const char* name;
  std::function<ImfOp_FilterNxN*(const IgcRectArea&)> make;
  int border;
  bool derivedAtEveryOtherScale;  // else only below 1
  bool wholeImage;                // the changed area fixed at freeze
};

std::vector<Case> cases() {
  return {{"Sharpen Edge", [](const IgcRectArea& a) { return new ImfOp_SharpenEdge(a, 0.125); }, 1, true, false},
          {"Dust", [](const IgcRectArea& a) { return new ImfOp_Dust(a, 60, 20); }, 10, false, false},
          {"Diffuse Reflection", [](const IgcRectArea& a) { return new ImfOp_DiffuseReflection(a, 3, 2, 255, 100, 200); },
           1, true, false},
          {"5x5", [](const IgcRectArea&) { return new ImfOp_Convolution5x5(kernel()); }, 2, true, true},
          {"Minimum", [](const IgcRectArea& a) { return new ImfOp_MinMax(a, 2, 1); }, 10, false, false},
          {"Maximum", [](const IgcRectArea& a) { return new ImfOp_MinMax(a, 3, 0); }, 10, false, false}};
}

IrsRas rasOf(const ImfTestPixels& p) {
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, p.rect));
  put(r, std::vector<int>(p.s.begin(), p.s.end()));
  return r;
}

class ImfOpCommandOperatorsTest : public ImfOpTest::WindowNodeTest {};

TEST_P(ImfOpCommandOperatorsTest, BordersAreasScalesClonesAndReducedViews) {
  IrsRas input = ImfOpTest::randomRas(Irs::RGB, kAll, 31);
  open(input, 0);
  for (const Case& c : cases()) {
    IgcSmartPointer<ImfNode> node(c.make(IgcRectArea(kPart)));
    auto* op = dynamic_cast<ImfOp_FilterNxN*>(node.get());
    EXPECT_EQ(op->border, c.border) << c.name;
    EXPECT_EQ(op->scaleSupport(1.0), 0) << c.name;
    EXPECT_EQ(op->scaleSupport(0.5), 1) << c.name;
    EXPECT_EQ(op->scaleSupport(2.0), c.derivedAtEveryOtherScale ? 1 : 0) << c.name;
    IgcSmartPointer<ImfNode> copy = node->clone();
    EXPECT_EQ(dynamic_cast<ImfOp_FilterNxN*>(copy.get())->border, c.border) << c.name;
    image->push(node.get(), 0);
    EXPECT_EQ(node->changedArea().bounds(), c.wholeImage ? kAll : kPart) << c.name;
    const ImfTestPixels full = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
    const ImfTestPixels quarter = ImfTestRead(*image->head()->peekState(), ImfTestRequest(0.25));
    image->undo(1);
    image->push(copy.get(), 0);
    EXPECT_EQ(copy->changedArea().bounds(), node->changedArea().bounds()) << c.name;
    EXPECT_TRUE(ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0)) == full) << c.name << " clone";
    image->undo(1);
    // The full-resolution result as an image of its own, read at 0.25.
    IgcSmartPointer<ImfAnchor_SmallRas> result(new ImfAnchor_SmallRas(rasOf(full)));
    result->freeze();
    EXPECT_TRUE(ImfTestRead(*result, ImfTestRequest(0.25)) == quarter) << c.name << " at 0.25";
  }
}

TEST_P(ImfOpCommandOperatorsTest, ADustRadiusOf60WorksAs10) {
  IrsRas input = ImfOpTest::randomRas(Irs::RGB, kAll, 32);
  open(input, 0);
  const std::vector<int> wide = through(IgcSmartPointer<ImfNode>(new ImfOp_Dust(IgcRectArea(kAll), 60, 30)), 128);
  EXPECT_EQ(wide, through(IgcSmartPointer<ImfNode>(new ImfOp_Dust(IgcRectArea(kAll), 10, 30)), 128));
  EXPECT_NE(wide, through(IgcSmartPointer<ImfNode>(new ImfOp_Dust(IgcRectArea(kAll), 9, 30)), 128));
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOpCommandOperatorsTest, ::testing::Values(1, 8));

TEST(ImfOpCommandOperatorsHueSaturationTest, FractionsBecomeTheIntegerPartsOfTheirProducts) {
  for (int p = -100; p <= 100; ++p) {
    const IgcSmartPointer<ImfOp_HueSaturation> op = ImfOp_HueSaturation::create(p, p * 0.01, -p * 0.01);
    const int want = p == 29 ? 28 : p == 58 ? 57 : p == -29 ? -28 : p == -58 ? -57 : p;
    EXPECT_EQ(op->hue_, p);
    EXPECT_EQ(op->lightness_, want) << p;
    EXPECT_EQ(op->saturation_, -want) << p;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const IgcSmartPointer<ImfOp_HueSaturation> odd = ImfOp_HueSaturation::create(nan, inf, -1e300);
  EXPECT_EQ(odd->hue_, 0);
  EXPECT_EQ(odd->lightness_, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(odd->saturation_, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(ImfOp_HueSaturation::create(-725.9, 0, 0)->hue_, -725);
}

}  // namespace
