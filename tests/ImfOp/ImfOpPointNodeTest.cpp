// The point operators as nodes of an image on the real scheduler, on one
// worker and on eight: every tile of the head equals the operator over the
// whole image, at full resolution and on the reduced levels (computed there
// directly, the centre spot at the level's own geometry), desaturate's reduced levels derived from full resolution; undo
// shows the input again exactly.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/ImfOp_BrightnessContrast.h"
#include "ImfOp/ImfOp_CenterSpot.h"
#include "ImfOp/ImfOp_ColorBalance.h"
#include "ImfOp/ImfOp_Desaturate.h"
#include "ImfOp/ImfOp_GammaCorrection.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_Invert.h"
#include "ImfOp/ImfOp_LevelsAdjust.h"
#include "ImfOp/ImfOp_Posterize.h"
#include "ImfOp/ImfOp_SelectiveColor.h"
#include "ImfOp/ImfOp_Solarize.h"
#include "ImfOp/ImfOp_Threshold.h"

namespace {

// Runs each point operator twice, once as a node pushed on an image and read back through its
// tiles, once directly over a single raster, and compares the pixels. The operators come from a
// list of factories, so one test body serves them all. The order matters: the input is read before
// the first push, the direct run follows the push, the reduced levels are built by halving step by
// step, and an undo hands the bare input to the next operator.
const IgcXY kSize(300, 200);
const IgcRectArea kAll{IgcRect(kSize)};
const ImfLevelsSpec kLevels[4] = {{10, 240, 1.3, 250, 5}, {0, 200, 0.7, 255, 20}, {30, 255, 2.2, 180, 0}, {5, 250, 1.0, 0, 255}};
const int32_t kBalance[9] = {-20, 10, -5, 30, -40, 60, 10, 0, 25};

// The array is static, so the pointer stays valid after the return, and each call refills it with
// the same values. The remainder keeps them within -100 to 100: i = 0 gives -100, i = 6 gives 222
// % 201 - 100 = -79.
int8_t* selective() {
  static int8_t a[40];
  for (int i = 0; i < 40; ++i) a[i] = static_cast<int8_t>((i * 37) % 201 - 100);
  return a;
}

// Factories rather than nodes, so that each node is made fresh just before its push and none is
// shared between the one-worker and the eight-worker run.
std::vector<std::pair<std::string, std::function<ImfNode*()>>> operators() {
  return {{"Invert", [] { return new ImfOp_Invert(kAll); }},
          {"Gamma", [] { return new ImfOp_GammaCorrection(kAll, 2.2); }},
          {"Levels", [] { return new ImfOp_LevelsAdjust(kAll, 4, kLevels); }},
          {"Brightness/Contrast", [] { return new ImfOp_BrightnessContrast(kAll, 30, -40); }},
          {"Color Balance", [] { return new ImfOp_ColorBalance(kAll, kBalance, 1); }},
          {"Threshold", [] { return new ImfOp_Threshold(kAll, 100); }},
          {"Posterize", [] { return new ImfOp_Posterize(kAll, 5); }},
          {"Solarize", [] { return new ImfOp_Solarize(kAll, 128); }},
          {"Hue/Saturation", [] { return new ImfOp_HueSaturation(70, 40, -10); }},
          {"Selective Color", [] { return new ImfOp_SelectiveColor(kAll, selective(), 1); }},
          {"Center Spot", [] { return new ImfOp_CenterSpot(kAll, 40, 60, 20, -10); }},
          {"Desaturate", [] { return new ImfOp_Desaturate(kAll); }}};
}

// Writes through the access's own row and pixel increments, since a raster's rows need not be
// packed as tightly as the test pixels. The pointer stands at the corner of the opened rectangle,
// hence the subtraction of x0 and y0.
IrsRas rasOf(const ImfTestPixels& p) {
  IrsRas r = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, p.rect));
  IrsBufWriteAccess<unsigned char> acc;
  acc.open(r, p.rect);
  for (int y = p.rect.y0; y < p.rect.y1; ++y)
    for (int x = p.rect.x0; x < p.rect.x1; ++x)
      for (int c = 0; c < p.n; ++c)
        acc.ptr()[(y - p.rect.y0) * acc.rowInc() + (x - p.rect.x0) * acc.pixelInc() + c] =
            static_cast<unsigned char>(p.at(x, y, c));
  acc.end();
  return r;
}

// The frozen node over a whole raster (of the image at the scale).
ImfTestPixels whole(ImfNode& node, const IrsRas& in, double scale = 1.0) {
  // The operators write in place, so the run takes a duplicate and leaves the caller's raster for
  // the later comparisons. The scale has to be set before the run, for an operator whose geometry
  // depends on it.
  IrsRas out = in.duplicate();
  out.setScale(scale);
  if (auto* point = dynamic_cast<ImfOp_Filter1x1*>(&node)) {
    point->runPoint(out);
  } else {
    // A reference cast throws when the node is neither kind, so a new operator of another base
    // class cannot slip through unchecked.
    auto& nxn = dynamic_cast<ImfOp_FilterNxN&>(node);
    const IgcRect r = in.rect();
    // The source reaches one pixel beyond the output on each side, (-1,-1) to (301,201) for the
    // full image. It is cleared before the copy, so the rim that the neighbourhood reads at the
    // edges has a defined value.
    IrsRas src = IrsCreateRasRaster(IrsRasSpec(in.pixelType(), IgcRect(r.x0 - 1, r.y0 - 1, r.x1 + 1, r.y1 + 1)));
    src.clear();
    src.copy(in);
    nxn.runNeighbourhood(out, src);
  }
  return ImfTestPixelsOf(out, out.rect());
}

// The largest difference between two samples. Unequal sample counts give 1 << 20, far above any
// 8-bit difference, so a wrong size fails the tolerance instead of reading past the end.
int worst(const ImfTestPixels& a, const ImfTestPixels& b) {
  if (a.s.size() != b.s.size()) return 1 << 20;
  int w = 0;
  for (size_t i = 0; i < a.s.size(); ++i) w = std::max(w, std::abs(a.s[i] - b.s[i]));
  return w;
}

class ImfOpPointNodeTest : public ImfSchedulerFixture, public ::testing::WithParamInterface<int> {
 protected:
  ImfOpPointNodeTest() : ImfSchedulerFixture(GetParam()) {}
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    input = ImfTestPatternRas(IgcRect(kSize));
    anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
    anchor->freeze();
    image = ImfImage::create(anchor.get());
  }
  void TearDown() override {
    // The image goes before the anchor it was built on, and both go before the base class takes
    // the scheduler fixture down.
    image.release();
    anchor.release();
    input = IrsRas();
    ImfSchedulerFixture::TearDown();
  }
  ImfTestPixels show(double scale) { return ImfTestRead(*image->head()->peekState(), ImfTestRequest(scale)); }

  IrsRas input;
  IgcSmartPointer<ImfAnchor_SmallRas> anchor;
  IgcSmartPointer<ImfImage> image;
};

TEST_P(ImfOpPointNodeTest, TilesEqualTheOperatorOverTheWholeImageAtEveryLevel) {
  const ImfTestPixels before = show(1.0);
  for (const auto& [name, make] : operators()) {
    IgcSmartPointer<ImfNode> n(make());
    n->setName(name.c_str());
    image->push(n.get(), 0);
    const ImfTestPixels full = whole(*n, input);
    EXPECT_EQ(show(1.0), full) << name;
    const bool derived = dynamic_cast<ImfOp_FilterNxN*>(n.get()) != nullptr;
    // Two chains start here: reduced halves the input, to which the operator is then applied,
    // while level halves the operator's full result. Each pass halves the previous one again, so
    // the scales must stay in the order 0.5, 0.25.
    ImfTestPixels reduced = ImfTestPixelsOf(input, input.rect()), level = full;
    for (double scale : {0.5, 0.25}) {
      reduced = ImfTestReduce2(reduced);
      level = ImfTestReduce2(level);
      // Derived levels may differ by one code value from the reduction made here; the others must
      // match exactly.
      if (derived)
        EXPECT_LE(worst(show(scale), level), 1) << name << " at " << scale;
      else
        EXPECT_EQ(show(scale), whole(*n, rasOf(reduced), scale)) << name << " at " << scale;
    }
    image->undo(1);
    EXPECT_EQ(show(1.0), before) << name << " undone";
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, ImfOpPointNodeTest, ::testing::Values(1, 8));

}  // namespace
