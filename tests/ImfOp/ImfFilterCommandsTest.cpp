// The named filter commands on an image of 3 x 2 tiles, on 1 and 8 workers:
// every command pushes one node with its name; the area commands change
// the selection only (a tile outside it is the predecessor's very tile),
// the others the whole image; the selection's rounding, the gamma and
// percentage conversions, the unsharp mask's special record, and values the
// operators cannot take.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "IgcWork/IgcWaiter.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfOp/ImfFilterCommands.h"
#include "ImfOp/ImfKernel3x3.h"
#include "ImfOp/ImfOp_AddNoise.h"
#include "ImfOp/ImfOp_BrightnessContrast.h"
#include "ImfOp/ImfOp_CenterSpot.h"
#include "ImfOp/ImfOp_ColorBalance.h"
#include "ImfOp/ImfOp_Convolution3x3.h"
#include "ImfOp/ImfOp_Desaturate.h"
#include "ImfOp/ImfOp_Despeckle.h"
#include "ImfOp/ImfOp_Diffuse.h"
#include "ImfOp/ImfOp_DiffuseReflection.h"
#include "ImfOp/ImfOp_Dust.h"
#include "ImfOp/ImfOp_EdgeDetection.h"
#include "ImfOp/ImfOp_Emboss.h"
#include "ImfOp/ImfOp_FindEdge.h"
#include "ImfOp/ImfOp_GammaCorrection.h"
#include "ImfOp/ImfOp_GaussianBlur.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_Invert.h"
#include "ImfOp/ImfOp_LevelsAdjust.h"
#include "ImfOp/ImfOp_Median.h"
#include "ImfOp/ImfOp_MinMax.h"
#include "ImfOp/ImfOp_Posterize.h"
#include "ImfOp/ImfOp_SelectiveColor.h"
#include "ImfOp/ImfOp_SharpenEdge.h"
#include "ImfOp/ImfOp_Solarize.h"
#include "ImfOp/ImfOp_Threshold.h"
#include "ImfOp/ImfOp_TraceContour.h"
#include "ImfOp/ImfOp_UnsharpMask.h"
#include "ImfOp/Support/ImfOpWindowTest.h"

namespace {

using C = ImfFilterCommands;

// The sides are no multiples of 128, so the last column is 44 pixels wide (300 - 256) and the
// lower row 72 high (200 - 128): partial tiles take part in every comparison.
const IgcRect kAll(IgcXY(300, 200));  // tiles of 128: 3 x 2

// The corners are passed on as given, without ordering them; the last selection of
// WithoutASelectionTheAreaIsTheWholeImage relies on this to hand over y values the wrong way
// round.
IgcFRect rect(double x0, double y0, double x1, double y1) { return IgcFRect(IgcFXY(x0, y0), IgcFXY(x1, y1)); }

// Whether the command's node changes the selection only. Brightness and
// contrast takes the area but its freeze covers the whole image.
bool hasArea(C::Command c) {
  // A command that is not listed counts as one that changes the selection only. A new command that
  // covers the whole image has to be added here, or EveryCommandPushesItsNamedNodeOverItsArea will
  // expect the tiles outside the selection to be shared with the predecessor.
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

// Addresses the tile in column x and row y at scale 1.0 and waits until it is ready. The 128 x 128
// must agree with the tile dimension set in SetUp. The result may be null, which the caller has to
// check; a wait that fails marks the test as failed but still returns the tile.
IgcSmartPointer<ImfTile> tileOf(ImfImageState* s, int x, int y) {
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, x, y, 128, 128, s).tile();
  if (t) {
    IgcWaiter w(t.get());
    EXPECT_TRUE(w.wait(IgcPriRank::class3Half));
  }
  return t;
}

// Every test starts from a newly opened image with nothing to undo, which is why the tests can
// count nodes from zero and return to the start with undo(1).
class ImfFilterCommandsTest : public ImfOpTest::WindowNodeTest {
 protected:
  void SetUp() override {
    WindowNodeTest::SetUp();
    // Set before the image is opened, so that it is divided into 3 x 2 tiles rather than by
    // whatever dimension was in force.
    ImfTileSettings::setTileDim(128);
    // The fixed seed gives the same random pixels in every run, and random content lets nearly any
    // filter show a difference.
    open(ImfOpTest::randomRas(Irs::RGB, kAll, 77), 0);
  }
  // Commands with values that change this image.
  static void choose(C& commands) {
    // EveryCommandPushesItsNamedNodeOverItsArea demands output that differs from the input, so a
    // value that leaves the pixels as they are, such as a strength of 0, would fail there. The
    // numbers are also repeated in the checks of EachCommandBuildsItsOperatorFromItsValues; change
    // both together.
    commands.threshold.level = 100;
    commands.posterize.levelCount = 3;
    commands.brightnessContrast = {30, 20};
    commands.hueSaturation = {40, 30, 10};
    commands.levels.mode = 2;
    commands.levels.records[1] = {20, 200, 1.5, 255, 0};
    // Runs from -60 to 57 in steps of 3, so the 40 entries all differ, have both signs and fit
    // into int8_t.
    for (int i = 0; i < 40; ++i) commands.selectiveColor.values[i] = int8_t(i * 3 - 60);
    // Runs from -40 to 48, again distinct values of both signs within int8_t.
    for (int i = 0; i < 9; ++i) commands.colorBalance.balance[i] = int8_t(i * 11 - 40);
    commands.addNoise = {40, 0, 0};
    commands.median = {2, 0};
    commands.dust = {3, 10};
    commands.gaussianBlur.radius = 3;
    commands.diffuseReflection = {{3, 2, 255, 128, 200}};
    // Entry 12 is the middle one of the 25 and 11 the one before it: 3 - 1 weighs a pixel against
    // its neighbour, which changes random content.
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
  // Lies wholly within the first tile, so the other five tiles must stay untouched by a command
  // that keeps to the selection. The fractions test the rounding as well.
  commands.selection = rect(10.5, 3.2, 20.1, 8.0);
  const ImfTestPixels input = ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
  // Holds the starting node for the whole loop, so that its tiles can be compared with those of
  // each command's node.
  IgcSmartPointer<ImfNode> root = image->head();
  for (int k = 0; k < C::kCount; ++k) {
    const auto c = C::Command(k);
    SCOPED_TRACE(C::name(c));
    commands.run(c);
    // Exactly one step: a command that pushed nothing or several nodes would make the head, and
    // the undo below, mean something else.
    ASSERT_EQ(image->undoLength(), 1);
    IgcSmartPointer<ImfNode> node = image->head();
    EXPECT_STREQ(node->getName(), C::name(c));
    const ImfTestPixels out = ImfTestRead(*node->peekState(), ImfTestRequest(1.0));
    // Looked at after the read, so that it also covers errors queued while the pixels were being
    // computed.
    EXPECT_TRUE(IgcExceptionQueueEmpty());
    if (hasArea(c)) {
      // The lower edges round down and the upper ones up, so each pixel the selection touches is
      // included: 10.5 to 10, 3.2 to 3, 20.1 to 21, while 8.0 stays 8.
      EXPECT_EQ(node->changedArea().bounds(), IgcRect(10, 3, 21, 8));
      // Tiles the area does not meet are the predecessor's own.
      for (auto [x, y] : {std::pair{1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}) {
        IgcSmartPointer<ImfTile> t = tileOf(node->peekState(), x, y);
        ASSERT_TRUE(t);
        // Compares addresses, not pixels: the tile must be shared, not an equal copy. As t still
        // holds the first tile, its address cannot have been reused by the second.
        EXPECT_EQ(t.get(), tileOf(root->peekState(), x, y).get()) << x << "," << y;
      }
      // Row 128 is where the lower tiles begin. This checks through the pixels read what the loop
      // above checks through the tiles.
      for (int y = 128; y < kAll.y1; ++y)
        for (int x = 0; x < kAll.x1; ++x) ASSERT_EQ(out.at(x, y, 0), input.at(x, y, 0)) << x << "," << y;
    } else {
      // The selection is still set here; these commands must cover the full image in spite of it.
      EXPECT_EQ(node->changedArea().bounds(), kAll);
    }
    // Without this a node that merely passes its input through would satisfy the checks above.
    EXPECT_NE(out, input);
    image->undo(1);
    // The count is far above any possible length and so empties the redo list; the next command
    // then starts from the root alone.
    image->clearRedo(1 << 30);
  }
}

// Each command's name, operator class and the values it built it from.
TEST_P(ImfFilterCommandsTest, EachCommandBuildsItsOperatorFromItsValues) {
  C commands(image.get());
  choose(commands);
  // The six selectors are set away from one another where it matters, so that a command reading
  // its neighbour's selector tends to build a different kernel and fail its check.
  commands.highPass.selector = 1;
  commands.lowPass.selector = 2;
  commands.laplacianEdge.selector = 1;
  commands.shiftAndDifference.selector = 2;
  commands.embossingEffects.selector = 3;
  commands.gradientDirectional.selector = 4;
  using K = ImfKernel3x3;
  auto kernel = [](const K& k) {
    return [&k](ImfNode& n) {
      auto* op = dynamic_cast<ImfOp_Convolution3x3*>(&n);
      return op && op->kernel == k;
    };
  };
  // Each check casts the head node to the operator class it expects; the cast gives null for
  // another class, so a wrong class yields false before any value is read.
  struct Case {
    C::Command command;
    const char* name;
    std::function<bool(ImfNode&)> check;
  } cases[] = {
      {C::Blur, "Blur", kernel(K::blur())},
      {C::BlurMore, "Blur More", kernel(K::blurMore())},
      {C::Sharpen, "Sharpen", kernel(K::sharpen())},
      {C::SharpenMore, "Sharpen More", kernel(K::sharpenMore())},
      {C::SharpenEdge, "Sharpen Edge",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_SharpenEdge*>(&n);
         return o && o->threshold == 0.125;
       }},
      {C::Despeckle, "Despeckle",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Despeckle*>(&n);
         return o && o->threshold == 0.25;
       }},
      {C::FindEdges, "Find Edges",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_FindEdge*>(&n);
         // Exact comparison works because both sides should hold the same literal, even though
         // 0.128 has no exact binary form.
         return o && o->level == 0.128;
       }},
      {C::Invert, "Invert", [](ImfNode& n) { return dynamic_cast<ImfOp_Invert*>(&n) != nullptr; }},
      {C::Desaturate, "Desaturate", [](ImfNode& n) { return dynamic_cast<ImfOp_Desaturate*>(&n) != nullptr; }},
      {C::Threshold, "Threshold",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Threshold*>(&n);
         return o && o->level_ == 100;
       }},
      {C::Posterize, "Posterize",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Posterize*>(&n);
         return o && o->levels_ == 3;
       }},
      {C::BrightnessContrast, "Brightness/Contrast",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_BrightnessContrast*>(&n);
         // The percentages become fractions. The products are written out because == needs the
         // same rounding as the operator's own multiplication.
         return o && o->brightness() == 30 * 0.01 && o->contrast() == 20 * 0.01;
       }},
      {C::HueSaturation, "Hue/Saturation",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_HueSaturation*>(&n);
         // 30 and 10 come through the conversion unchanged; ConvertedParameters covers values that
         // do not.
         return o && o->hue_ == 40 && o->saturation_ == 30 && o->lightness_ == 10;
       }},
      {C::Levels, "Levels",
       [&](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_LevelsAdjust*>(&n);
         // Builds the expected tables from the same mode and records, so the check covers what the
         // command passes on and not the table arithmetic itself.
         ImfLevelsTables t;
         t.build(2, commands.levels.records);
         return o && std::memcmp(o->tables.levels, t.levels, sizeof t.levels) == 0;
       }},
      {C::SelectiveColor, "Selective Color",
       [&](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_SelectiveColor*>(&n);
         return o && o->mode_ == commands.selectiveColor.mode &&
                std::memcmp(o->adjustments_, commands.selectiveColor.values, 40) == 0;
       }},
      {C::ColorBalance, "Color Balance",
       [&](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_ColorBalance*>(&n);
         int32_t v[9];
         for (int i = 0; i < 9; ++i) v[i] = commands.colorBalance.balance[i];
         // The balance values are not compared directly, as the operator stores derived ones. A
         // second operator built from the same nine values, widened to 32 bits, supplies what to
         // expect: 12 bytes for each of the three tonal ranges.
         const ImfOp_ColorBalance want(IgcRectArea(kAll), v, 1);
         return o && o->preserveLuminosity() == 1 && std::memcmp(o->shadows_, want.shadows_, 12) == 0 &&
                std::memcmp(o->midtones_, want.midtones_, 12) == 0 &&
                std::memcmp(o->highlights_, want.highlights_, 12) == 0;
       }},
      {C::AddNoise, "Add Noise",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_AddNoise*>(&n);
         return o && o->amount_ == 40 && o->distribution_ == 0 && o->monochromatic_ == 0;
       }},
      {C::Median, "Median",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Median*>(&n);
         return o && o->radius == 2 && o->wholePixel == 0;
       }},
      {C::Dust, "Dust",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Dust*>(&n);
         return o && o->radius == 3 && o->threshold == 10;
       }},
      {C::GaussianBlur, "Gaussian Blur",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_GaussianBlur*>(&n);
         return o && o->body.radius == 3.0;
       }},
      {C::DiffuseReflection, "Diffuse Reflection",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_DiffuseReflection*>(&n);
         return o && o->numerator == 3 && o->denominator == 2 && o->redGain == 255 && o->greenGain == 128 &&
                o->blueGain == 200;
       }},
      {C::Solarize, "Solarize",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Solarize*>(&n);
         // choose sets nothing for this command, so 128 is the value it has without any setting.
         // The same holds for the Emboss values and the edge detection mode below.
         return o && o->threshold_ == 128;
       }},
      {C::CustomFilter, "Custom Filter",
       [&](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Convolution5x5*>(&n);
         return o && std::memcmp(&o->kernel, &commands.customFilter, sizeof(ImfKernel5x5)) == 0;
       }},
      {C::Minimum, "Minimum",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_MinMax*>(&n);
         // Minimum and Maximum share one operator class and one radius setting; only this flag
         // tells them apart.
         return o && o->radius == 2 && o->minimum == 1;
       }},
      {C::Maximum, "Maximum",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_MinMax*>(&n);
         return o && o->radius == 2 && o->minimum == 0;
       }},
      {C::Emboss, "Emboss",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Emboss*>(&n);
         return o && o->distance == 1 && o->angle == 135 && o->amount == 100;
       }},
      {C::Diffuse, "Diffuse",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_Diffuse*>(&n);
         return o && o->amount == 3 && o->mode == 0;
       }},
      {C::TraceContour, "Trace Contour",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_TraceContour*>(&n);
         return o && o->level == 10 && o->invert == 0;
       }},
      {C::HighPass, "High Pass", kernel(K::highPass(1))},
      {C::LowPass, "Low Pass", kernel(K::lowPass(2))},
      {C::EdgeDetection, "Edge Detection",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_EdgeDetection*>(&n);
         return o && o->mode == 0;
       }},
      {C::UnsharpMask, "Unsharp Mask",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_UnsharpMask*>(&n);
         // The amount is a percentage (150 gives 1.5), the threshold a level of 255 (2 gives 2 /
         // 255), and the radius is taken as it is.
         return o && o->amount_ == 1.5 && o->threshold_ == 2 / 255.0 && o->radius_ == 2.0;
       }},
      {C::LaplacianEdge, "Laplacian Edge", kernel(K::laplacianEdge(1))},
      {C::ShiftAndDifference, "Shift & Difference", kernel(K::shiftAndDifference(2))},
      {C::EmbossingEffects, "Embossing Effects", kernel(K::embossingEffects(3))},
      {C::GradientDirectional, "Gradient Directional", kernel(K::gradientDirectional(4))},
      {C::GammaCorrection, "Gamma Correction",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_GammaCorrection*>(&n);
         // A strength of 40 gives a gamma of about 2.2; the formula for negative strengths is
         // covered in ConvertedParameters.
         return o && o->gamma() == 1 + 0.03 * 40;
       }},
      {C::CenterSpot, "Center Spot",
       [](ImfNode& n) {
         auto* o = dynamic_cast<ImfOp_CenterSpot*>(&n);
         return o && o->strength_ == 40 && o->radius_ == 60 && o->offsetX_ == 10 && o->offsetY_ == -5;
       }},
  };
  // A command added to the enumeration without a row in this table fails here.
  ASSERT_EQ(std::size(cases), size_t(C::kCount));
  for (const Case& c : cases) {
    EXPECT_STREQ(C::name(c.command), c.name);
    commands.run(c.command);
    EXPECT_STREQ(image->head()->getName(), c.name);
    // Has to come before the undo, while the command's node is still the head. No pixels are read:
    // this test is about the values only.
    EXPECT_TRUE(c.check(*image->head())) << c.name;
    image->undo(1);
  }
}

TEST_P(ImfFilterCommandsTest, WithoutASelectionTheAreaIsTheWholeImage) {
  C commands(image.get());
  // An unset rectangle, one of zero width (x is 5 twice) and one of zero height (y is 7.5 twice)
  // all count as no selection, even where rounding outwards would give a row of pixels: 7.5 to 7
  // and 8.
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
  // The y values are put in order and limited to the range of int, and -3.5 rounds down to -4. The
  // area is not clipped to the image. The smallest int is written as a difference because
  // 2147483648 itself does not fit an int.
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
    // A plain pointer into the head node, which the history keeps; it is used only until the undo
    // below.
    auto* op = dynamic_cast<ImfOp_GammaCorrection*>(image->head().get());
    ASSERT_NE(op, nullptr);
    EXPECT_DOUBLE_EQ(op->gamma(), g.gamma) << g.strength;
    image->undo(1);
  }
  // 29 and 58 are chosen because they lose one on the way: as a fraction times 100 they land just
  // under the whole number (0.29 * 100 is 28.999...) and are then truncated to 28 and 57. The hue
  // stays 12.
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
    // The first row is the special record: 177 in both the second and third value turns 80 into an
    // adaptive strength of 0.8 with fixed amount, threshold and radius. The last row shows that
    // 177 in the second value alone is an ordinary threshold, 177 / 255. In the middle row 51 /
    // 255 is 0.2.
    double amount, threshold, radius, adaptive;
  } unsharp[] = {{80, 177, 177.0, 0.5, 0.0, 1.0, 0.8},
                 {80, 51, 3.0, 0.8, 0.2, 3.0, 0.0},
                 {80, 177, 5.0, 0.8, 177 / 255.0, 5.0, 0.0}};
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
  // Both sides of the range: 0 and -1 below it, 1001 just above it and the largest int. The
  // command declines these, whereas ImfGaussianBody built directly takes the nearest end of its
  // range.
  for (int r : {0, -1, 1001, 2147483647}) {
    commands.gaussianBlur.radius = r;
    commands.run(C::GaussianBlur);
    EXPECT_EQ(image->undoLength(), 0) << r;
  }
  // 0 and 6 are the direct neighbours of the valid modes. Since nothing is pushed, there is
  // nothing to undo in these two loops.
  for (int m : {0, 6, -2147483647 - 1}) {
    commands.levels.mode = m;
    commands.run(C::Levels);
    EXPECT_EQ(image->undoLength(), 0) << m;
  }
  // Extremes that would overflow when doubled or negated, besides zero and negative counts and a
  // divisor of 0. Each command must still push a node, which the undo(1) in the loop takes back.
  commands.posterize.levelCount = 0;
  commands.median.radius = 1 << 30;
  commands.dust.radius = -5;
  commands.minMax.radius = 2147483647;
  commands.emboss = {2147483647, -2147483647 - 1, 2147483647};
  commands.diffuse = {2147483647, 7};
  commands.customFilter.divisor = 0;
  for (C::Command c :
       {C::Posterize, C::Median, C::Dust, C::Minimum, C::Maximum, C::Emboss, C::Diffuse, C::CustomFilter}) {
    commands.run(c);
    // Reading the pixels makes the operator work with the value; pushing the node alone would not
    // show whether it copes. Only the absence of queued errors is checked, not the result.
    ImfTestRead(*image->head()->peekState(), ImfTestRequest(1.0));
    EXPECT_TRUE(IgcExceptionQueueEmpty()) << C::name(c);
    image->undo(1);
  }
  // The first value past the last command and one before the first: name returns null for both
  // instead of reading outside its table.
  EXPECT_EQ(C::name(C::kCount), nullptr);
  EXPECT_EQ(C::name(C::Command(-1)), nullptr);
}

// Runs every test twice, with one worker and with eight, against the same expectations, so that a
// result depending on the order in which tiles are computed can show up.
INSTANTIATE_TEST_SUITE_P(Workers, ImfFilterCommandsTest, ::testing::Values(1, 8));

}  // namespace
