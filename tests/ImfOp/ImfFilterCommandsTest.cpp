// The named filter commands on an image of 3 x 2 tiles, on 1 and 8 workers:
// every command pushes one node with its name; the area commands change
// the selection only (a tile outside it is the predecessor's very tile),
// the others the whole image; the selection's rounding, the gamma and
// percentage conversions, the unsharp mask's special record, and values the
// operators cannot take.

#include <gtest/gtest.h>

#include <string>

#include "IgcWork/IgcWaiter.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfOp/ImfFilterCommands.h"
#include "ImfOp/ImfOp_GammaCorrection.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_UnsharpMask.h"
#include "ImfOp/Support/ImfOpWindowTest.h"

namespace {

using C = ImfFilterCommands;

const IgcRect kAll(IgcXY(300, 200));  // tiles of 128: 3 x 2

IgcFRect rect(double x0, double y0, double x1, double y1) { return IgcFRect(IgcFXY(x0, y0), IgcFXY(x1, y1)); }

// Whether the command's node changes the selection only. Brightness and
// contrast takes the area but its freeze covers the whole image.
bool hasArea(C::Command c) {
  switch (c) {
    case C::BrightnessContrast:
    case C::Blur:
    case C::BlurMore:
    case C::Sharpen:
    case C::SharpenMore:
    case C::HueSaturation:
    case C::CustomFilter:
    case C::HighPass:
    case C::LowPass:
    case C::UnsharpMask:
    case C::LaplacianEdge:
    case C::ShiftAndDifference:
    case C::EmbossingEffects:
    case C::GradientDirectional:
      return false;
    default:
      return true;
  }
}

IgcSmartPointer<ImfTile> tileOf(ImfImageState* s, int x, int y) {
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, x, y, 128, 128, s).tile();
  if (t) {
    IgcWaiter w(t.get());
    EXPECT_TRUE(w.wait(IgcPriRank::class3Half));
  }
  return t;
}

class ImfFilterCommandsTest : public ImfOpTest::WindowNodeTest {
 protected:
  void SetUp() override {
    WindowNodeTest::SetUp();
    ImfTileSettings::setTileDim(128);
    open(ImfOpTest::randomRas(Irs::RGB, kAll, 77), 0);
  }
  // Commands with values that change this image.
  static void choose(C& commands) {
    commands.threshold.level = 100;
    commands.posterize.levelCount = 3;
    commands.brightnessContrast = {30, 20};
    commands.hueSaturation = {40, 30, 10};
    commands.levels.mode = 2;
    commands.levels.records[1] = {20, 200, 1.5, 255, 0};
    for (int i = 0; i < 40; ++i) commands.selectiveColor.values[i] = int8_t(i * 3 - 60);
    for (int i = 0; i < 9; ++i) commands.colorBalance.balance[i] = int8_t(i * 11 - 40);
    commands.addNoise = {40, 0, 0};
    commands.median = {2, 0};
    commands.dust = {3, 10};
    commands.gaussianBlur.radius = 3;
    commands.diffuseReflection = {{3, 2, 255, 128, 200}};
    commands.customFilter.coefficient[11] = -1;
    commands.customFilter.coefficient[12] = 3;
    commands.minMax.radius = 2;
    commands.diffuse = {3, 0};
    commands.traceContour = {10, 0};
    commands.unsharpMask = {150, 2, 2.0};
    commands.gammaCorrection.strength = 40;
    commands.centerSpot = {40, 60, 10, -5};
  }
};

TEST_P(ImfFilterCommandsTest, EveryCommandPushesItsNamedNodeOverItsArea) {
  C commands(image.get());
  choose(commands);
  commands.selection = rect(10.5, 3.2, 20.1, 8.0);
  const ImfTestPixels input = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
  IgcSmartPointer<ImfNode> root = image->head();
  for (int k = 0; k < C::kCount; ++k) {
    const auto c = C::Command(k);
    SCOPED_TRACE(C::name(c));
    commands.run(c);
    ASSERT_EQ(image->undoLength(), 1);
    IgcSmartPointer<ImfNode> node = image->head();
    EXPECT_STREQ(node->getName(), C::name(c));
    const ImfTestPixels out = ImfTestRead(*node->peekState(), ImfTestRequest(1.0));
    EXPECT_TRUE(IgcExceptionQueueEmpty());
    if (hasArea(c)) {
      EXPECT_EQ(node->changedArea().bounds(), IgcRect(10, 3, 21, 8));
      // Tiles the area does not meet are the predecessor's own.
      for (auto [x, y] : {std::pair{1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}) {
        IgcSmartPointer<ImfTile> t = tileOf(node->peekState(), x, y);
        ASSERT_TRUE(t);
        EXPECT_EQ(t.get(), tileOf(root->peekState(), x, y).get()) << x << "," << y;
      }
      for (int y = 128; y < kAll.y1; ++y)
        for (int x = 0; x < kAll.x1; ++x)
          ASSERT_EQ(out.at(x, y, 0), input.at(x, y, 0)) << x << "," << y;
    } else {
      EXPECT_EQ(node->changedArea().bounds(), kAll);
    }
    EXPECT_NE(out, input);
    image->undo(1);
    image->clearRedo(1 << 30);
  }
}

TEST_P(ImfFilterCommandsTest, WithoutASelectionTheAreaIsTheWholeImage) {
  C commands(image.get());
  for (const IgcFRect& s : {IgcFRect(), rect(5, 5, 5, 90), rect(5, 7.5, 90, 7.5)}) {
    commands.selection = s;
    EXPECT_EQ(commands.area(), kAll);
    commands.run(C::Invert);
    EXPECT_EQ(image->head()->changedArea().bounds(), kAll);
    image->undo(1);
  }
  commands.selection = rect(10.5, 3.2, 20.1, 8.0);
  EXPECT_EQ(commands.area(), IgcRect(10, 3, 21, 8));
  commands.selection = rect(-3.5, 1e300, 2, -1e300);
  EXPECT_EQ(commands.area(), IgcRect(-4, -2147483647 - 1, 2, 2147483647));
}

TEST_P(ImfFilterCommandsTest, ConvertedParameters) {
  C commands(image.get());
  struct Gamma {
    int strength;
    double gamma;
  } gammas[] = {{-100, 0.5}, {100, 4.0}, {0, 1.0}, {-50, 1 / 1.5}, {50, 2.5}};
  for (const Gamma& g : gammas) {
    commands.gammaCorrection.strength = g.strength;
    commands.run(C::GammaCorrection);
    auto* op = dynamic_cast<ImfOp_GammaCorrection*>(image->head().get());
    ASSERT_NE(op, nullptr);
    EXPECT_DOUBLE_EQ(op->gamma(), g.gamma) << g.strength;
    image->undo(1);
  }
  commands.hueSaturation = {12, 29, 58};
  commands.run(C::HueSaturation);
  auto* hs = dynamic_cast<ImfOp_HueSaturation*>(image->head().get());
  ASSERT_NE(hs, nullptr);
  EXPECT_EQ(hs->hue_, 12);
  EXPECT_EQ(hs->saturation_, 28);
  EXPECT_EQ(hs->lightness_, 57);
  image->undo(1);

  struct Unsharp {
    int32_t p1, p2;
    double d;
    double amount, threshold, radius, adaptive;
  } unsharp[] = {{80, 177, 177.0, 0.5, 0.0, 1.0, 0.8}, {80, 51, 3.0, 0.8, 0.2, 3.0, 0.0}, {80, 177, 5.0, 0.8, 177 / 255.0, 5.0, 0.0}};
  for (const Unsharp& u : unsharp) {
    commands.unsharpMask = {u.p1, u.p2, u.d};
    commands.run(C::UnsharpMask);
    auto* op = dynamic_cast<ImfOp_UnsharpMask*>(image->head().get());
    ASSERT_NE(op, nullptr);
    EXPECT_DOUBLE_EQ(op->amount_, u.amount) << u.p2;
    EXPECT_DOUBLE_EQ(op->threshold_, u.threshold) << u.p2;
    EXPECT_DOUBLE_EQ(op->radius_, u.radius) << u.p2;
    EXPECT_DOUBLE_EQ(op->adaptive_, u.adaptive) << u.p2;
    image->undo(1);
  }
}

// A blur radius without finite coefficients and a levels mode outside 1..5
// push nothing; out-of-range radii and counts of the other commands are the
// operators' to take into their ranges.
TEST_P(ImfFilterCommandsTest, ValuesTheOperatorsCannotTake) {
  C commands(image.get());
  for (int r : {0, -1, 1001, 2147483647}) {
    commands.gaussianBlur.radius = r;
    commands.run(C::GaussianBlur);
    EXPECT_EQ(image->undoLength(), 0) << r;
  }
  for (int m : {0, 6, -2147483647 - 1}) {
    commands.levels.mode = m;
    commands.run(C::Levels);
    EXPECT_EQ(image->undoLength(), 0) << m;
  }
  commands.posterize.levelCount = 0;
  commands.median.radius = 1 << 30;
  commands.dust.radius = -5;
  commands.minMax.radius = 2147483647;
  commands.emboss = {2147483647, -2147483647 - 1, 2147483647};
  commands.diffuse = {2147483647, 7};
  commands.customFilter.divisor = 0;
  for (C::Command c : {C::Posterize, C::Median, C::Dust, C::Minimum, C::Maximum, C::Emboss, C::Diffuse, C::CustomFilter}) {
    commands.run(c);
    ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
    EXPECT_TRUE(IgcExceptionQueueEmpty()) << C::name(c);
    image->undo(1);
  }
  EXPECT_EQ(C::name(C::kCount), nullptr);
  EXPECT_EQ(C::name(C::Command(-1)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfFilterCommandsTest, ::testing::Values(1, 8));

}  // namespace
