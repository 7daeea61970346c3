// The operation exports on real TIFF files (made here by convert-im6.q16):
// every export at zoom 1 and 1/4, undone and redone; the undone operation
// brought back only when it is the same; the geometric ones exact against
// pamflip and pamcut; a sequence of operations and undos against the same
// operations from scratch; an indexed image changed through its colour map;
// and arguments the engine cannot use.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Igc/IgcBag.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcVirtualMemory.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTileSettings.h"
#include "api/Support/PictavoQueued.h"
#include "ImfOp/ImfOp_BrightnessContrast.h"
#include "ImfOp/ImfOp_ColorBalance.h"
#include "ImfOp/ImfOp_HueSaturation.h"
#include "ImfOp/ImfOp_RemapChannels.h"
#include "ImfOp/ImfOp_UnsharpMask.h"
#include "TestFiles.h"
#include "TestPnm.h"
#include "api/Pictavo.h"
#include "api/Support/PictavoPeerPixels.h"
#include "api/TwClientView.h"

using PictavoTest::runCommand;

namespace {

constexpr int kW = 160, kH = 120;
constexpr double kDpi = 96;

using pictavopeer::Bytes;
using Op = std::function<void(TwClientView*)>;

struct Display {
  int32_t w = -1, h = -1;
  Bytes px;
  bool operator==(const Display&) const = default;
};

using pictavopeer::halve;
using pictavopeer::maxDiff;

// 3-sample pixels with the first and last samples swapped (RGB and BGR).
Bytes bgr(Bytes px) {
  for (size_t i = 0; i + 2 < px.size(); i += 3) std::swap(px[i], px[i + 2]);
  return px;
}

class PictavoOperationsPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }

  void SetUp() override {
    Bytes px(size_t(kW) * kH * 3);
    uint32_t seed = 7;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          seed = seed * 1103515245u + 12345u;
          px[(size_t(y) * kW + x) * 3 + c] = uint8_t(((x * (c + 1) + y * (3 - c)) & 0xFF) ^ ((seed >> 26) & 0x1F));
        }
    PictavoTest::writePnm(file("src.ppm"), px.data(), kW, kH, 3);
    sh("convert-im6.q16 '" + file("src.ppm") + "' -compress none -units PixelsPerInch -density 96 '" + file("rgb.tif") +
       "'");
    view_ = open(file("rgb.tif"));
  }
  void TearDown() override {
    DeleteView(&view_);
    EXPECT_EQ(pictavopeer::queued(), "");
    IgcClearExceptionQueue();
  }

  std::string file(const std::string& name) { return dir_.file(name); }
  std::string sh(const std::string& cmd) {
    std::string out;
    EXPECT_EQ(runCommand(cmd, &out), 0) << cmd << "\n" << out;
    return out;
  }
  TwClientView* open(const std::string& path) {
    TwClientView* v = nullptr;
    EXPECT_EQ(CreateView(path.c_str(), -1, &v), TW_OK) << path;
    return v;
  }
  // The display at a zoom, its geometry taken from the current image. The
  // zoom is applied twice: after an undo that shrinks the image, the display
  // of the first keeps pixels of the larger image
  // (DISABLED_FirstReadAfterAnUndoThatShrinksTheImage).
  static Display show(TwClientView* v, double zoom) {
    ApplyZoom(v, kDpi * zoom);
    int32_t bits = 0, size = 0;
    GetImageData(nullptr, nullptr, &bits, &size, &v);
    ApplyZoom(v, kDpi * zoom);
    Display d;
    const uint8_t* p = GetImageData(&d.w, &d.h, &bits, &size, &v);
    if (p && size > 0) d.px.assign(p, p + size);
    return d;
  }
  // The current image at full resolution in its own pixel type, "BGR"
  // (what the file opens as) turned into RGB.
  static Bytes raster(TwClientView* v, int* w = nullptr, int* h = nullptr) {
    const IgcXY dim = v->rec().image->headProps()->dim();
    const size_t pixel = (v->rec().image->headProps()->pixelType().bitsPerPixel() + 7) / 8;
    Bytes out(size_t(dim.x) * dim.y * pixel);
    GetCurrentRasterData(v, out.data());
    if (v->rec().image->headProps()->pixelType() == IrsPixelType(Irs::BGR)) out = bgr(std::move(out));
    if (w) *w = dim.x;
    if (h) *h = dim.y;
    return out;
  }
  // pam tool output of the source as RGB bytes.
  Bytes peer(const std::string& command) {
    sh(command + " '" + file("src.ppm") + "' > '" + file("peer.ppm") + "'");
    const PictavoTest::Pnm pnm = PictavoTest::readPnm(file("peer.ppm"));
    return pnm.bytes;
  }
  static int redoCount(TwClientView* v) { return v->rec().image->redoCount(); }
  static std::string headName(TwClientView* v) { return v->rec().image->head()->getName(); }
  static ImfNode* head(TwClientView* v) { return v->rec().image->head().get(); }

  PictavoTest::TempDir dir_;
  TwClientView* view_ = nullptr;
};

struct Export {
  const char* what;
  Op op;
  const char* name;  // the head's name after it
  int steps;
  bool changes;  // the display differs from the original
  bool random;   // tiles drawn afresh each time they are computed
  // Reduced views are made from the full-resolution result.
  bool derived = false;
};

const int8_t kBalance[9] = {20, -10, 5, 30, -40, 0, -20, 10, 60};
int8_t kSelective[40];
const TwLevelsSpec kLevels[3] = {{10, 240, 1.4, 250, 5}, {0, 200, 1.0, 255, 0}, {30, 255, 0.7, 255, 20}};
const TwLevelsSpec kFourLevels[4] = {
    {10, 240, 1.4, 250, 5}, {0, 200, 1.0, 255, 0}, {30, 255, 0.7, 255, 20}, {5, 250, 2.0, 240, 10}};
const TwLevelsSpec kOtherLevels[3] = {{10, 240, 1.4, 250, 5}, {0, 200, 1.0, 255, 0}, {30, 255, 0.8, 255, 20}};
uint8_t kCurve[256];

const std::vector<Export>& exportsTable() {
  static const std::vector<Export> table = [] {
    for (int i = 0; i < 40; ++i) kSelective[i] = int8_t((i * 37) % 101 - 50);
    for (int i = 0; i < 256; ++i) kCurve[i] = uint8_t((i * i) / 255);
    return std::vector<Export>{
        {"Invert", [](TwClientView* v) { Invert(v); }, "Invert", 1, true, false},
        {"DeSaturate", [](TwClientView* v) { DeSaturate(v); }, "Desaturate", 1, true, false, true},
        {"DeSpeckle", [](TwClientView* v) { DeSpeckle(v); }, "Despeckle", 1, true, false, true},
        {"FindEdges", [](TwClientView* v) { FindEdges(v); }, "Find Edges", 1, true, false, true},
        {"GaussianBlur", [](TwClientView* v) { GaussianBlur(v, 3); }, "Gaussian Blur", 1, true, false, true},
        {"UnsharpMask", [](TwClientView* v) { UnsharpMask(v, 150, 2, 3); }, "Unsharp Mask", 1, true, false},
        {"Solarize", [](TwClientView* v) { Solarize(v, 128); }, "Solarize", 1, true, false},
        {"Threshold", [](TwClientView* v) { Threshold(v, 100); }, "Threshold", 1, true, false},
        {"Posterize", [](TwClientView* v) { Posterize(v, 4); }, "Posterize", 1, true, false},
        {"EdgeDetection", [](TwClientView* v) { EdgeDetection(v, 0); }, "Edge Detection", 1, true, false, true},
        {"Diffuse", [](TwClientView* v) { Diffuse(v, 4, 0); }, "Diffuse", 1, true, true},
        {"Median", [](TwClientView* v) { Median(v, 2, 0); }, "Median", 1, true, false, true},
        {"Emboss", [](TwClientView* v) { Emboss(v, 3, 45, 200); }, "Emboss", 1, true, false, true},
        {"AddNoise", [](TwClientView* v) { AddNoise(v, 30, 0, 0); }, "Add Noise", 1, true, true},
        {"TraceContour", [](TwClientView* v) { TraceContour(v, 20, false); }, "Trace Contour", 1, true, false, true},
        {"BrightnessContrast", [](TwClientView* v) { BrightnessContrast(v, 20, 30); }, "Brightness/Contrast", 1, true,
         false},
        {"GammaCorrection", [](TwClientView* v) { GammaCorrection(v, 40); }, "Gamma Correction", 1, true, false},
        {"HueSaturation", [](TwClientView* v) { HueSaturation(v, 60, 30, 10); }, "Hue/Saturation", 1, true, false},
        {"SelectiveColor", [](TwClientView* v) { SelectiveColor(v, kSelective, 1); }, "Selective Color", 1, true,
         false},
        {"ColorBalance", [](TwClientView* v) { ColorBalance(v, kBalance, 1); }, "Color Balance", 1, true, false},
        {"Levels", [](TwClientView* v) { Levels(v, 3, kLevels); }, "Levels", 1, true, false},
        {"Curves", [](TwClientView* v) { Curves(v, kCurve, kCurve, kCurve, nullptr); }, "RemapChannels", 1, true,
         false},
        {"EmbossingEffects", [](TwClientView* v) { EmbossingEffects(v, 1); }, "Embossing Effects", 1, true, false,
         true},
        {"LaplacianEdge", [](TwClientView* v) { LaplacianEdge(v, 0); }, "Laplacian Edge", 1, true, false, true},
        {"ShiftAndDifference", [](TwClientView* v) { ShiftAndDifference(v, 0); }, "Shift & Difference", 1, true, false,
         true},
        {"GradientDirectional", [](TwClientView* v) { GradientDirectional(v, 0); }, "Gradient Directional", 1, true,
         true},
        {"CenterSpot", [](TwClientView* v) { CenterSpot(v, 40, 30, 10.7); }, "Center Spot", 1, true, false},
        {"ChangePixelType", [](TwClientView* v) { ChangePixelType(v, 3); }, "ChangePixelType", 1, true, false},
        {"ChangePixelType to its own", [](TwClientView* v) { ChangePixelType(v, 7); }, "ChangePixelType", 1, false,
         false},
        {"Rotate", [](TwClientView* v) { Rotate(v, 30, 0, 0, 255, 0, 0); }, "ImfOp_Affine", 1, true, false},
        // Leaning left and right: the first moves the image to negative x.
        {"Skew", [](TwClientView* v) { Skew(v, 20, 2, 0, 0, 0, 0); }, "ImfOp_Affine", 1, true, false},
        {"Skew right", [](TwClientView* v) { Skew(v, -20, 2, 0, 0, 0, 0); }, "ImfOp_Affine", 1, true, false},
        {"Flip", [](TwClientView* v) { Flip(v, true, true); }, "Image Symmetry", 2, true, false},
        {"Crop", [](TwClientView* v) { Crop(v, 10, 20, 90, 140); }, "ImfOp_Affine", 1, true, false},
    };
  }();
  return table;
}

}  // namespace

// Each export pushes its steps with its name, changes the display at zoom 1
// and 1/4, and undoing it restores the display exactly; redone, it shows
// what it showed before (drawn afresh for the random ones: the same size).
TEST_F(PictavoOperationsPeer, EveryExportAtTwoZoomsUndoneAndRedone) {
  for (double zoom : {1.0, 0.25}) {
    const Display original = show(view_, zoom);
    ASSERT_EQ(original.px.size(), size_t(original.w) * original.h * 3);
    for (const Export& e : exportsTable()) {
      SCOPED_TRACE(std::string(e.what) + " at " + std::to_string(zoom));
      e.op(view_);
      EXPECT_EQ(UndoLength(view_), e.steps);
      EXPECT_EQ(headName(view_), e.name);
      const Display done = show(view_, zoom);
      ASSERT_FALSE(done.px.empty());
      EXPECT_EQ(done.px != original.px || done.w != original.w, e.changes);
      if (e.derived && zoom < 1) {
        Display full = show(view_, 1);
        Bytes reduced = halve(full.px, full.w, full.h);
        reduced = halve(reduced, full.w, full.h);
        EXPECT_EQ(IgcXY(full.w, full.h), IgcXY(done.w, done.h));
        EXPECT_LE(maxDiff(reduced, done.px), 1);
      }
      Clear(view_, e.steps);
      EXPECT_EQ(UndoLength(view_), 0);
      EXPECT_EQ(show(view_, zoom), original);
      Redo(view_, e.steps);
      const Display redone = show(view_, zoom);
      if (e.random)
        EXPECT_EQ(redone.px.size(), done.px.size());
      else
        EXPECT_EQ(redone, done);
      Clear(view_, -1);
      view_->rec().image->clearRedo(INT_MAX);
    }
  }
}

// Repeating the operation just undone brings back that very node, with the
// same arguments only; another operation empties the redo history.
TEST_F(PictavoOperationsPeer, TheUndoneOperationComesBackOnlyWhenItIsTheSame) {
  struct Case {
    const char* what;
    Op first, second;
    bool reused;
  } cases[] = {
      {"Invert twice", [](TwClientView* v) { Invert(v); }, [](TwClientView* v) { Invert(v); }, true},
      {"blur 5 then 6", [](TwClientView* v) { GaussianBlur(v, 5); }, [](TwClientView* v) { GaussianBlur(v, 6); },
       false},
      {"blur 5 twice", [](TwClientView* v) { GaussianBlur(v, 5); }, [](TwClientView* v) { GaussianBlur(v, 5); }, true},
      // 0.29 x 100 truncates to 28.
      {"brightness 29", [](TwClientView* v) { BrightnessContrast(v, 29, 0); },
       [](TwClientView* v) { BrightnessContrast(v, 29, 0); }, false},
      {"brightness 30", [](TwClientView* v) { BrightnessContrast(v, 30, 0); },
       [](TwClientView* v) { BrightnessContrast(v, 30, 0); }, true},
      // Held clamped to 1.
      {"brightness 150", [](TwClientView* v) { BrightnessContrast(v, 150, 0); },
       [](TwClientView* v) { BrightnessContrast(v, 150, 0); }, false},
      {"saturation 29", [](TwClientView* v) { HueSaturation(v, 0, 29, 0); },
       [](TwClientView* v) { HueSaturation(v, 0, 29, 0); }, false},
      {"saturation 30", [](TwClientView* v) { HueSaturation(v, 0, 30, 0); },
       [](TwClientView* v) { HueSaturation(v, 0, 30, 0); }, true},
      {"gamma", [](TwClientView* v) { GammaCorrection(v, -50); }, [](TwClientView* v) { GammaCorrection(v, -50); },
       true},
      {"gamma other", [](TwClientView* v) { GammaCorrection(v, -50); }, [](TwClientView* v) { GammaCorrection(v, 50); },
       false},
      {"solarize", [](TwClientView* v) { Solarize(v, 9); }, [](TwClientView* v) { Solarize(v, 10); }, false},
      {"threshold", [](TwClientView* v) { Threshold(v, 9); }, [](TwClientView* v) { Threshold(v, 9); }, true},
      {"posterize", [](TwClientView* v) { Posterize(v, 3); }, [](TwClientView* v) { Posterize(v, 4); }, false},
      {"median", [](TwClientView* v) { Median(v, 2, 0); }, [](TwClientView* v) { Median(v, 2, 1); }, false},
      {"median same", [](TwClientView* v) { Median(v, 2, 1); }, [](TwClientView* v) { Median(v, 2, 1); }, true},
      {"diffuse", [](TwClientView* v) { Diffuse(v, 2, 1); }, [](TwClientView* v) { Diffuse(v, 3, 1); }, false},
      {"emboss", [](TwClientView* v) { Emboss(v, 1, 2, 3); }, [](TwClientView* v) { Emboss(v, 1, 2, 4); }, false},
      {"emboss same", [](TwClientView* v) { Emboss(v, 1, 2, 3); }, [](TwClientView* v) { Emboss(v, 1, 2, 3); }, true},
      {"noise", [](TwClientView* v) { AddNoise(v, 1, 2, 3); }, [](TwClientView* v) { AddNoise(v, 1, 2, 0); }, false},
      {"noise same", [](TwClientView* v) { AddNoise(v, 1, 2, 3); }, [](TwClientView* v) { AddNoise(v, 1, 2, 3); },
       true},
      {"edges", [](TwClientView* v) { EdgeDetection(v, 0); }, [](TwClientView* v) { EdgeDetection(v, 1); }, false},
      {"contour", [](TwClientView* v) { TraceContour(v, 5, true); }, [](TwClientView* v) { TraceContour(v, 5, true); },
       true},
      {"contour inverted", [](TwClientView* v) { TraceContour(v, 5, true); },
       [](TwClientView* v) { TraceContour(v, 5, false); }, false},
      {"unsharp", [](TwClientView* v) { UnsharpMask(v, 50, 1, 2); }, [](TwClientView* v) { UnsharpMask(v, 50, 1, 2); },
       true},
      {"unsharp threshold", [](TwClientView* v) { UnsharpMask(v, 50, 1, 2); },
       [](TwClientView* v) { UnsharpMask(v, 50, 1, 3); }, false},
      {"selective", [](TwClientView* v) { SelectiveColor(v, kSelective, 0); },
       [](TwClientView* v) { SelectiveColor(v, kSelective, 0); }, true},
      {"selective mode", [](TwClientView* v) { SelectiveColor(v, kSelective, 0); },
       [](TwClientView* v) { SelectiveColor(v, kSelective, 1); }, false},
      {"balance", [](TwClientView* v) { ColorBalance(v, kBalance, 0); },
       [](TwClientView* v) { ColorBalance(v, kBalance, 0); }, true},
      {"balance preserve", [](TwClientView* v) { ColorBalance(v, kBalance, 0); },
       [](TwClientView* v) { ColorBalance(v, kBalance, 1); }, false},
      {"levels", [](TwClientView* v) { Levels(v, 3, kLevels); }, [](TwClientView* v) { Levels(v, 3, kLevels); }, true},
      {"levels records", [](TwClientView* v) { Levels(v, 3, kLevels); },
       [](TwClientView* v) { Levels(v, 3, kOtherLevels); }, false},
      // Only the tables the new mode fills are compared: table 0 is the same.
      {"levels fewer tables", [](TwClientView* v) { Levels(v, 3, kLevels); },
       [](TwClientView* v) { Levels(v, 2, kLevels); }, true},
      {"levels three of four tables", [](TwClientView* v) { Levels(v, 4, kFourLevels); },
       [](TwClientView* v) { Levels(v, 3, kFourLevels); }, true},
      {"curves", [](TwClientView* v) { Curves(v, kCurve, nullptr, kCurve, nullptr); },
       [](TwClientView* v) { Curves(v, kCurve, nullptr, nullptr, nullptr); }, true},
      {"curves count", [](TwClientView* v) { Curves(v, kCurve, kCurve, nullptr, nullptr); },
       [](TwClientView* v) { Curves(v, kCurve, nullptr, nullptr, nullptr); }, false},
      {"embossing effects", [](TwClientView* v) { EmbossingEffects(v, 2); },
       [](TwClientView* v) { EmbossingEffects(v, 2); }, true},
      {"embossing effects kind", [](TwClientView* v) { EmbossingEffects(v, 2); },
       [](TwClientView* v) { EmbossingEffects(v, 3); }, false},
      {"despeckle", [](TwClientView* v) { DeSpeckle(v); }, [](TwClientView* v) { DeSpeckle(v); }, true},
      {"find edges", [](TwClientView* v) { FindEdges(v); }, [](TwClientView* v) { FindEdges(v); }, true},
      {"desaturate", [](TwClientView* v) { DeSaturate(v); }, [](TwClientView* v) { DeSaturate(v); }, true},
      {"another name", [](TwClientView* v) { DeSaturate(v); }, [](TwClientView* v) { Invert(v); }, false},
      {"centre spot", [](TwClientView* v) { CenterSpot(v, 1, 2, 0); }, [](TwClientView* v) { CenterSpot(v, 1, 2, 0); },
       false},
      {"laplacian", [](TwClientView* v) { LaplacianEdge(v, 1); }, [](TwClientView* v) { LaplacianEdge(v, 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Invert(view_);  // a step below, which no case may touch
    ImfNode* below = head(view_);
    c.first(view_);
    // Held, so that a new node cannot take its address.
    const IgcSmartPointer<ImfNode> node = view_->rec().image->head();
    Clear(view_, 1);
    ASSERT_EQ(head(view_), below);
    c.second(view_);
    EXPECT_EQ(head(view_) == node.get(), c.reused);
    EXPECT_EQ(UndoLength(view_), 2);
    EXPECT_EQ(redoCount(view_), 0);
    Clear(view_, -1);
    view_->rec().image->clearRedo(INT_MAX);
  }
  // The Curves and Levels cases with fewer tables than the image has
  // channels fail their tiles; whether the view's render reaches one of them
  // before the case undoes it is a matter of timing.
  EXPECT_EQ(pictavopeer::queuedOtherThan("Incorrect channel count for specified image."), "");
}

// The stored values the reuse compares, as the exports make them.
TEST_F(PictavoOperationsPeer, StoredParameters) {
  BrightnessContrast(view_, 29, -40);
  auto* bc = dynamic_cast<ImfOp_BrightnessContrast*>(head(view_));
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->brightness(), 29 * 0.01);
  EXPECT_EQ(bc->contrast(), -40 * 0.01);
  HueSaturation(view_, 25, 58, -29);
  auto* hs = dynamic_cast<ImfOp_HueSaturation*>(head(view_));
  ASSERT_NE(hs, nullptr);
  EXPECT_EQ(hs->hue_, 25);
  EXPECT_EQ(hs->saturation_, 57);
  EXPECT_EQ(hs->lightness_, -28);
  UnsharpMask(view_, 150, 3, 51);
  auto* um = dynamic_cast<ImfOp_UnsharpMask*>(head(view_));
  ASSERT_NE(um, nullptr);
  EXPECT_EQ(um->amount_, 150 * 0.01);
  EXPECT_EQ(um->radius_, 3.0);
  EXPECT_EQ(um->threshold_, 51 * (1.0 / 255));
  // The balance bytes are signed: the same operator as from their values.
  ColorBalance(view_, kBalance, 1);
  auto* cb = dynamic_cast<ImfOp_ColorBalance*>(head(view_));
  ASSERT_NE(cb, nullptr);
  int32_t values[9];
  for (int i = 0; i < 9; ++i) values[i] = kBalance[i];
  const ImfOp_ColorBalance direct(IgcRectArea(IgcRect(IgcXY(kW, kH))), values, 1);
  EXPECT_EQ(std::vector<int32_t>(cb->shadows_, cb->shadows_ + 3),
            std::vector<int32_t>(direct.shadows_, direct.shadows_ + 3));
  EXPECT_EQ(std::vector<int32_t>(cb->midtones_, cb->midtones_ + 3),
            std::vector<int32_t>(direct.midtones_, direct.midtones_ + 3));
  EXPECT_EQ(std::vector<int32_t>(cb->highlights_, cb->highlights_ + 3),
            std::vector<int32_t>(direct.highlights_, direct.highlights_ + 3));
  struct Type {
    int mode;
    PixelTypeId type;
  } types[] = {{1, Irs::CMYK}, {2, Irs::BGR}, {3, Irs::WB}, {4, Irs::BW1}, {0, Irs::BGR}, {7, Irs::BGR}};
  Clear(view_, -1);
  for (const Type& t : types) {
    ChangePixelType(view_, t.mode);
    EXPECT_EQ(view_->rec().image->headProps()->pixelType(), IrsPixelType(t.type)) << t.mode;
    Clear(view_, 1);
  }
}

// The exports of the usual push set the tile dimension to the image's
// longer side after pushing, also when they bring back an undone step; the
// plain convolutions, the centre spot, the pixel-type change and the
// geometric exports leave it.
TEST_F(PictavoOperationsPeer, TileDimensionAfterAnOperation) {
  struct Case {
    const char* what;
    Op op;
    bool sets;
  } cases[] = {
      {"invert", [](TwClientView* v) { Invert(v); }, true},
      {"invert again, reused", [](TwClientView* v) { Invert(v); }, true},
      {"levels", [](TwClientView* v) { Levels(v, 1, kLevels); }, true},
      {"embossing effects", [](TwClientView* v) { EmbossingEffects(v, 1); }, true},
      {"laplacian", [](TwClientView* v) { LaplacianEdge(v, 1); }, false},
      {"centre spot", [](TwClientView* v) { CenterSpot(v, 1, 1, 0); }, false},
      {"pixel type", [](TwClientView* v) { ChangePixelType(v, 1); }, false},
      {"rotate", [](TwClientView* v) { Rotate(v, 10, 0, 0, 0, 0, 0); }, false},
      {"crop", [](TwClientView* v) { Crop(v, 0, 0, 10, 10); }, false},
  };
  for (const Case& c : cases) {
    ImfTileSettings::setTileDim(64);
    c.op(view_);
    EXPECT_EQ(ImfTileSettings::tileDim(), c.sets ? kW : 64) << c.what;
    if (std::strcmp(c.what, "invert") == 0) Clear(view_, 1);  // undone, for the next case to bring back
  }
  ImfTileSettings::setTileDim(ImfTileSettings::kDefaultTileDim);
}

// Curves on a gray image passes t0 mirrored: the identity and the inverting
// table come through unchanged, any other table turned round.
TEST_F(PictavoOperationsPeer, CurvesMirrorTheFirstTableOfAGrayImage) {
  sh("convert-im6.q16 '" + file("src.ppm") + "' -colorspace Gray -depth 8 -compress none '" + file("g.tif") + "'");
  TwClientView* gray = open(file("g.tif"));
  ASSERT_EQ(GetPixelType(gray), 2);
  uint8_t identity[256], inverse[256], ramp[256];
  for (int i = 0; i < 256; ++i) {
    identity[i] = uint8_t(i);
    inverse[i] = uint8_t(255 - i);
    ramp[i] = uint8_t(i / 2);
  }
  for (const uint8_t* t : {identity, inverse, ramp}) {
    Curves(gray, t, nullptr, nullptr, nullptr);
    auto* op = dynamic_cast<ImfOp_RemapChannels*>(head(gray));
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->tables.channelCount, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(op->tables.table[0][255 - i], 255 - t[i]) << i;
    Clear(gray, 1);
  }
  Curves(view_, ramp, ramp, ramp, nullptr);
  auto* op = dynamic_cast<ImfOp_RemapChannels*>(head(view_));
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(std::memcmp(op->tables.table[0], ramp, 256), 0);  // not gray: as given
  DeleteView(&gray);
}

// Flips and quarter turns exact against pamflip; the crop against pamcut,
// in either corner order.
TEST_F(PictavoOperationsPeer, GeometryExactAgainstNetpbm) {
  struct Case {
    const char* what;
    Op op;
    std::string peer;
  } cases[] = {
      {"flip lr", [](TwClientView* v) { Flip(v, true, false); }, "pamflip -lr"},
      {"flip tb", [](TwClientView* v) { Flip(v, false, true); }, "pamflip -tb"},
      {"flip both", [](TwClientView* v) { Flip(v, true, true); }, "pamflip -r180"},
      {"rotate 90", [](TwClientView* v) { Rotate(v, 90, 0, 0, 0, 0, 0); }, "pamflip -cw"},
      {"rotate 180", [](TwClientView* v) { Rotate(v, 180, 0, 0, 0, 0, 0); }, "pamflip -r180"},
      {"rotate 270", [](TwClientView* v) { Rotate(v, 270, 0, 0, 0, 0, 0); }, "pamflip -ccw"},
      {"rotate -90", [](TwClientView* v) { Rotate(v, -90, 0, 0, 0, 0, 0); }, "pamflip -ccw"},
      {"crop", [](TwClientView* v) { Crop(v, 10, 20, 110, 150); }, "pamcut -left 20 -top 10 -width 130 -height 100"},
      {"crop turned", [](TwClientView* v) { Crop(v, 110, 150, 10, 20); },
       "pamcut -left 20 -top 10 -width 130 -height 100"},
      {"crop past the edge", [](TwClientView* v) { Crop(v, 0, 100, 120, 160); },
       "pamcut -left 100 -top 0 -width 60 -height 120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.op(view_);
    int w = 0, h = 0;
    const Bytes ours = raster(view_, &w, &h);
    const PictavoTest::Pnm expected = [&] {
      sh(c.peer + " '" + file("src.ppm") + "' > '" + file("peer.ppm") + "'");
      return PictavoTest::readPnm(file("peer.ppm"));
    }();
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(w, expected.width);
    EXPECT_EQ(h, expected.height);
    EXPECT_EQ(maxDiff(ours, expected.bytes), 0);
    Clear(view_, -1);
  }
}

namespace {

// The Lanczos-2 rule of the resampler, written out: for every output pixel
// its centre mapped back into the input, moved by -1.5 to the first of
// 4 x 4 taps, in 17-bit fixed point; the phase (top 7 fraction bits) picks
// the weights, sampled from sin(pi x) sin(pi x / 2) / (pi^2 x^2 / 2),
// normalised and quantised to 1/128 with the rounding error carried through
// the entry; the sum of sample x weight code, divided by 128 toward zero,
// limited to 0..255. Samples beyond the input are the fill.
// Positions are those of the resampler, from each output pixel's own
// coordinates: the fixed-point position at the first column of the pixel's
// run of 256 (columns counted from the output's top-left, runs aligned to
// multiples of 256), plus the x step rounded to fixed point for each column
// after it; so they are the same whatever the tiles.
struct Lanczos2Reference {
  Lanczos2Reference() {
    const double pi = 3.141592653589793;
    auto k = [&](double x) {
      if (std::fabs(x) < 1e-10) return 1.0;
      if (std::fabs(x) >= 2) return 0.0;
      return std::sin(pi * x) * std::sin(pi * x * 0.5) / (pi * pi * x * x * 0.5);
    };
    std::vector<double> t(4 * 128);
    for (int s = 0; s < 4 * 128; ++s) t[s] = k(s * 0.0078125 - 2);
    codes.resize(128 * 128 * 16);
    for (int fy = 0; fy < 128; ++fy)
      for (int fx = 0; fx < 128; ++fx) {
        double p[16], sum = 0;
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) sum += p[r * 4 + c] = t[(127 - fy) + 128 * r] * t[(127 - fx) + 128 * c];
        double err = 0;
        for (int i = 0; i < 16; ++i) {
          const double w = double(float(p[i] / sum));
          const double v = err + w;
          const double q = std::ceil(128 * v - 0.5);
          err = v - q / 128;
          codes[(fy * 128 + fx) * 16 + i] = int(q);
        }
      }
  }
  // out: w x h x 3 RGB; in: iw x ih x 3; inverse: output image-position
  // coordinates to input pixel coordinates; origin: the output's top-left.
  Bytes apply(const Bytes& in, int iw, int ih, const double n[6], IgcXY origin, int w, int h,
              const uint8_t fill[3]) const {
    Bytes out(size_t(w) * h * 3);
    auto rhd = [](double v) { return int64_t(std::ceil(v - 0.5)); };
    auto fixedAt = [&](int px, int py, int64_t& fx, int64_t& fy) {
      const double X = px + origin.x + 0.5, Y = py + origin.y + 0.5;
      fx = rhd(131072 * (n[0] * X + n[2] * Y + n[4] - 1.5));
      fy = rhd(131072 * (n[1] * X + n[3] * Y + n[5] - 1.5));
    };
    const int64_t stepX = rhd(131072 * n[0]), stepY = rhd(131072 * n[1]);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const int run = i / 256 * 256;
        int64_t fxp, fyp;
        fixedAt(run, j, fxp, fyp);
        fxp += (i - run) * stepX;
        fyp += (i - run) * stepY;
        const int64_t sx0 = fxp >> 17, sy0 = fyp >> 17;
        const int phx = int((fxp & 0x1FFFF) >> 10), phy = int((fyp & 0x1FFFF) >> 10);
        const int* q = &codes[(size_t(phy) * 128 + phx) * 16];
        for (int c = 0; c < 3; ++c) {
          int32_t sum = 0;
          for (int r = 0; r < 4; ++r)
            for (int cc = 0; cc < 4; ++cc) {
              const int64_t sx = sx0 + cc, sy = sy0 + r;
              const int v =
                  sx >= 0 && sy >= 0 && sx < iw && sy < ih ? in[(size_t(sy) * iw + size_t(sx)) * 3 + c] : fill[c];
              sum += v * q[r * 4 + cc];
            }
          out[(size_t(j) * w + i) * 3 + c] = uint8_t(std::clamp(sum / 128, 0, 255));
        }
      }
    return out;
  }
  std::vector<int> codes;  // the weights, in 1/128
};

}  // namespace

// Rotations and skews by angles other than quarter turns, on tiles of 128,
// exactly as the Lanczos-2 rule written out above gives them.
TEST_F(PictavoOperationsPeer, RotateAndSkewAgainstTheLanczos2Rule) {
  static const Lanczos2Reference reference;
  const PictavoTest::Pnm src = PictavoTest::readPnm(file("src.ppm"));
  struct Case {
    bool skew;
    float degrees;
    uint8_t fill[3];
  } cases[] = {{false, 30, {255, 255, 255}},
               {false, -17.5f, {0, 40, 200}},
               {false, 133, {9, 9, 9}},
               {true, 20, {255, 255, 255}},
               {true, -35, {0, 0, 0}}};
  // The zoom and the history take the record's tile dimension: every tile
  // of 128 then, whether the display or the image is read (the pixels are
  // the same on any grid; this keeps the tiles small).
  view_->rec().tileDim = 128;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.skew ? "skew " : "rotate ") + std::to_string(c.degrees));
    ImfTileSettings::setTileDim(128);
    (c.skew ? Skew : Rotate)(view_, c.degrees, 0, c.fill[0], c.fill[1], c.fill[2], 0);
    const double t = double(c.degrees) * M_PI / 180;
    // Input to output: x' = a x + c y, y' = b x + d y.
    const double a = c.skew ? 1 : std::cos(t), b = c.skew ? 0 : std::sin(t);
    const double cc = c.skew ? -std::tan(t) : -std::sin(t), d = c.skew ? 1 : std::cos(t);
    const double det = a * d - b * cc;
    const double inverse[6] = {d / det, -b / det, -cc / det, a / det, 0, 0};
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (auto [px, py] : {std::pair{0, 0}, {kW, 0}, {0, kH}, {kW, kH}}) {
      const double X = a * px + cc * py, Y = b * px + d * py;
      x0 = std::min(x0, X), y0 = std::min(y0, Y), x1 = std::max(x1, X), y1 = std::max(y1, Y);
    }
    const IgcXY origin(int(std::floor(x0 + 1e-9)), int(std::floor(y0 + 1e-9)));
    const IgcXY size(int(std::ceil(x1 - 1e-9)) - origin.x, int(std::ceil(y1 - 1e-9)) - origin.y);
    EXPECT_EQ(view_->rec().image->headProps()->position(), origin);
    int w = 0, h = 0;
    const Bytes ours = raster(view_, &w, &h);
    ASSERT_EQ(IgcXY(w, h), size);
    const Bytes want = reference.apply(src.bytes, kW, kH, inverse, origin, w, h, c.fill);
    EXPECT_EQ(maxDiff(ours, want), 0);
    // The display shows the whole image, its first pixel at the buffer's
    // first wherever the image lies (the rotations and the skew by 20
    // degrees move it to negative x).
    const Display shown = show(view_, 1);
    ASSERT_EQ(IgcXY(shown.w, shown.h), size);
    EXPECT_EQ(maxDiff(shown.px, bgr(want)), 0);
    // At a quarter the transform is computed from the reduced input: near
    // the 4:1 mean reduction of the full result in every row and column
    // (a column or row left undrawn or shifted is tens away).
    int qw = w, qh = h;
    const Bytes quarter = bgr(halve(want, qw, qh, 2));
    const Display small = show(view_, 0.25);
    ASSERT_EQ(IgcXY(small.w, small.h), IgcXY(qw, qh));
    std::vector<double> columns(size_t(qw), 0.0), rows(size_t(qh), 0.0);
    for (int y = 0; y < qh; ++y)
      for (int x = 0; x < qw; ++x)
        for (int k = 0; k < 3; ++k) {
          const size_t at = (size_t(y) * qw + x) * 3 + k;
          const int d = std::abs(int(quarter[at]) - int(small.px[at]));
          columns[size_t(x)] += d / (3.0 * qh);
          rows[size_t(y)] += d / (3.0 * qw);
        }
    EXPECT_LT(*std::max_element(columns.begin(), columns.end()), 10.0);
    EXPECT_LT(*std::max_element(rows.begin(), rows.end()), 10.0);
    Clear(view_, 1);
  }
  ImfTileSettings::setTileDim(ImfTileSettings::kDefaultTileDim);
}

// The engine's committed memory at its highest while work runs, above what
// was committed when it began.
template <class Work>
int64_t peakCommittedGrowth(Work&& work) {
  const int64_t start = IgcVirtualCommittedBytes();
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{start};
  std::thread watch([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), IgcVirtualCommittedBytes()));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  work();
  done.store(true);
  watch.join();
  return std::max(peak.load(), IgcVirtualCommittedBytes()) - start;
}

// Steep skews: every output tile maps back onto a box far wider than the
// input (89.9 degrees: about 69000 pixels), of which only the input's part
// is read; the fill beyond it needs no source pixels. Display and image are
// exactly the written-out rule, at 89.9 degrees too, where the source
// positions leave the resampler's fixed-point range and it works in bands
// (each pixel's position still comes from its own coordinates). The engine's
// committed memory stays within 2 GB (10.7 GB at the peak when the whole
// box was assembled for each tile, fill and all).
TEST_F(PictavoOperationsPeer, SteepSkewsReadOnlyTheInput) {
  static const Lanczos2Reference reference;
  const PictavoTest::Pnm src = PictavoTest::readPnm(file("src.ppm"));
  const uint8_t fill[3] = {10, 20, 30};
  for (const float degrees : {89.0f, 89.9f}) {
    SCOPED_TRACE(degrees);
    Display shown;
    int w = 0, h = 0;
    Bytes ours;
    const int64_t peak = peakCommittedGrowth([&] {
      Skew(view_, degrees, 0, fill[0], fill[1], fill[2], 0);
      shown = show(view_, 1);
      ours = raster(view_, &w, &h);
    });
    EXPECT_LT(peak, int64_t(2) << 30);
    const double slope = std::tan(double(degrees) * M_PI / 180);
    const double inverse[6] = {1, 0, slope, 1, 0, 0};
    const IgcXY origin(int(std::floor(-slope * kH + 1e-9)), 0);
    ASSERT_EQ(view_->rec().image->headProps()->position(), origin);
    ASSERT_EQ(IgcXY(w, h), IgcXY(kW - origin.x, kH));
    EXPECT_EQ(shown.px, bgr(ours));
    const Bytes want = reference.apply(src.bytes, kW, kH, inverse, origin, w, h, fill);
    EXPECT_EQ(maxDiff(ours, want), 0);
    Clear(view_, 1);
  }
}

// The corners a rotation leaves uncovered: the given RGB colour, opaque, in
// mode 0; the operator's own fill (white, for an image without alpha) in
// another mode.
TEST_F(PictavoOperationsPeer, RotationCornersTakeTheBackground) {
  struct Case {
    int16_t mode;
    int c0, c1, c2;
    uint8_t r, g, b;
  } cases[] = {{0, 255, 255, 255, 255, 255, 255}, {0, 10, 200, 30, 10, 200, 30}, {2, 10, 200, 30, 255, 255, 255}};
  for (const Case& c : cases) {
    Rotate(view_, 45, c.mode, c.c0, c.c1, c.c2, 0);
    int w = 0, h = 0;
    const Bytes px = raster(view_, &w, &h);
    ASSERT_GT(w, kW);
    EXPECT_EQ(px[0], c.r) << c.mode;
    EXPECT_EQ(px[1], c.g) << c.mode;
    EXPECT_EQ(px[2], c.b) << c.mode;
    const size_t last = (size_t(h) * w - 1) * 3;
    EXPECT_EQ(px[last + 1], c.g) << c.mode;
    Clear(view_, 1);
  }
}

// After any sequence of operations and undos the display is that of the
// operations left, applied to the file from scratch.
TEST_F(PictavoOperationsPeer, HistoryEqualsTheSameOperationsFromScratch) {
  const Op invert = [](TwClientView* v) { Invert(v); };
  const Op blur = [](TwClientView* v) { GaussianBlur(v, 2); };
  const Op turn = [](TwClientView* v) { Rotate(v, 90, 0, 0, 0, 0, 0); };
  const Op poster = [](TwClientView* v) { Posterize(v, 5); };
  const Op crop = [](TwClientView* v) { Crop(v, 5, 7, 70, 99); };
  const Op levels = [](TwClientView* v) { Levels(v, 3, kLevels); };
  const Op edges = [](TwClientView* v) { FindEdges(v); };
  struct Case {
    std::vector<const Op*> steps;  // null: undo one
    std::vector<const Op*> left;
  } cases[] = {
      {{&invert, &blur, nullptr, &turn, &poster, nullptr, &edges}, {&invert, &turn, &edges}},
      {{&crop, &levels, &turn, nullptr, nullptr, &blur, &invert, nullptr, &invert}, {&crop, &blur, &invert}},
      {{&poster, nullptr, &poster, &turn, &crop, nullptr, nullptr, &levels}, {&poster, &levels}},
  };
  for (double zoom : {1.0, 0.25}) {
    for (const Case& c : cases) {
      TwClientView* fresh = open(file("rgb.tif"));
      for (const Op* s : c.steps) {
        if (s)
          (*s)(view_);
        else
          Clear(view_, 1);
        show(view_, zoom);  // tiles computed between the steps
      }
      for (const Op* s : c.left) (*s)(fresh);
      EXPECT_EQ(show(view_, zoom), show(fresh, zoom)) << zoom;
      EXPECT_EQ(raster(view_), raster(fresh));
      DeleteView(&fresh);
      Clear(view_, -1);
      view_->rec().image->clearRedo(INT_MAX);
    }
  }
}

// A palette image (the file's reader gives its colours, with the map among
// its properties) changes its map where the operator says so, and shows
// what the same operation shows on the same colours stored as RGB.
TEST_F(PictavoOperationsPeer, ColourMappedImageChangesItsMap) {
  sh("convert-im6.q16 -size 64x40 gradient:red-blue -colors 16 -type Palette -compress none '" + file("p.tif") + "'");
  sh("convert-im6.q16 '" + file("p.tif") + "' -type TrueColor -depth 8 -compress none '" + file("p-rgb.tif") + "'");
  TwClientView* indexed = open(file("p.tif"));
  TwClientView* rgb = open(file("p-rgb.tif"));
  ASSERT_TRUE(indexed->rec().hasColorMap);
  const auto map = [](TwClientView* v) {
    return v->rec().image->headProps()->readBag()->find(IgcKey_ImageColorMap::id());
  };
  const void* original = map(indexed);
  ASSERT_NE(original, nullptr);
  const int start = maxDiff(show(indexed, 1).px, show(rgb, 1).px);
  ASSERT_LE(start, 1);
  struct Case {
    Op op;
    bool newMap;
  } cases[] = {
      {[](TwClientView* v) { Invert(v); }, true},
      {[](TwClientView* v) { Posterize(v, 3); }, true},
      {[](TwClientView* v) { Threshold(v, 90); }, true},
      {[](TwClientView* v) { DeSaturate(v); }, true},
      {[](TwClientView* v) { ColorBalance(v, kBalance, 1); }, true},
      {[](TwClientView* v) { Levels(v, 3, kLevels); }, true},
      {[](TwClientView* v) { HueSaturation(v, 40, 20, 0); }, true},
      {[](TwClientView* v) { Solarize(v, 100); }, false},
      {[](TwClientView* v) { GammaCorrection(v, 30); }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    c.op(indexed);
    c.op(rgb);
    EXPECT_NE(map(indexed), nullptr);
    EXPECT_EQ(map(indexed) != original, c.newMap);
    EXPECT_LE(maxDiff(show(indexed, 1).px, show(rgb, 1).px), std::max(start, 1));
    Clear(indexed, 1);
    Clear(rgb, 1);
    EXPECT_EQ(map(indexed), original);
  }
  DeleteView(&indexed);
  DeleteView(&rgb);
}

// Arguments the engine cannot use push nothing; out-of-range amounts are
// taken into the operators' ranges. Nothing crashes, nothing is posted,
// and the display renders.
TEST_F(PictavoOperationsPeer, UntrustedArguments) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const TwLevelsSpec flat[5] = {{100, 100, 0.0, 255, 0},
                                {200, 10, -1.0, 0, 255},
                                {0, 0, NAN, 0, 0},
                                {INT_MAX, INT_MIN, 1e308, INT_MAX, INT_MIN},
                                {0, 255, 1, 255, 0}};
  struct Case {
    const char* what;
    Op op;
    int steps;
  } cases[] = {
      {"blur 0", [](TwClientView* v) { GaussianBlur(v, 0); }, 0},
      {"blur -3", [](TwClientView* v) { GaussianBlur(v, -3); }, 0},
      {"blur 1001", [](TwClientView* v) { GaussianBlur(v, 1001); }, 0},
      {"blur max", [](TwClientView* v) { GaussianBlur(v, INT_MAX); }, 0},
      {"blur 1", [](TwClientView* v) { GaussianBlur(v, 1); }, 1},
      {"rotate NaN", [&](TwClientView* v) { Rotate(v, nan, 0, 0, 0, 0, 0); }, 0},
      {"rotate inf", [&](TwClientView* v) { Rotate(v, inf, 0, 0, 0, 0, 0); }, 0},
      {"skew NaN", [&](TwClientView* v) { Skew(v, nan, 0, 0, 0, 0, 0); }, 0},
      {"skew 90", [](TwClientView* v) { Skew(v, 90, 0, 0, 0, 0, 0); }, 0},
      {"skew -90", [](TwClientView* v) { Skew(v, -90, 0, 0, 0, 0, 0); }, 0},
      // Steeper skews are taken too (SteepSkewsReadOnlyTheInput).
      {"skew 89", [](TwClientView* v) { Skew(v, 89.0f, 0, 0, 0, 0, 0); }, 1},
      {"rotate huge colours", [](TwClientView* v) { Rotate(v, 10, 1, INT_MAX, INT_MIN, -1, 1 << 30); }, 1},
      {"crop empty", [](TwClientView* v) { Crop(v, 10, 10, 10, 50); }, 0},
      {"crop empty across", [](TwClientView* v) { Crop(v, 10, 50, 60, 50); }, 0},
      {"crop beyond int", [](TwClientView* v) { Crop(v, INT_MIN, INT_MIN, INT_MAX, INT_MAX); }, 0},
      {"crop outside", [](TwClientView* v) { Crop(v, 1000, 1000, 1010, 1010); }, 1},
      {"levels mode 0", [&](TwClientView* v) { Levels(v, 0, flat); }, 0},
      {"levels mode 6", [&](TwClientView* v) { Levels(v, 6, flat); }, 0},
      {"levels mode -1", [&](TwClientView* v) { Levels(v, -1, flat); }, 0},
      {"levels null", [](TwClientView* v) { Levels(v, 1, nullptr); }, 0},
      {"levels degenerate", [&](TwClientView* v) { Levels(v, 5, flat); }, 1},
      {"curves null", [](TwClientView* v) { Curves(v, nullptr, kCurve, kCurve, kCurve); }, 0},
      {"balance null", [](TwClientView* v) { ColorBalance(v, nullptr, 1); }, 0},
      {"selective null", [](TwClientView* v) { SelectiveColor(v, nullptr, 1); }, 0},
      {"posterize 0", [](TwClientView* v) { Posterize(v, 0); }, 1},
      {"posterize 1", [](TwClientView* v) { Posterize(v, 1); }, 1},
      {"posterize min", [](TwClientView* v) { Posterize(v, INT_MIN); }, 1},
      {"median huge", [](TwClientView* v) { Median(v, INT_MAX, 1); }, 1},
      {"median negative", [](TwClientView* v) { Median(v, INT_MIN, 0); }, 1},
      {"diffuse huge", [](TwClientView* v) { Diffuse(v, INT_MAX, INT_MIN); }, 1},
      {"emboss huge", [](TwClientView* v) { Emboss(v, INT_MAX, INT_MIN, INT_MAX); }, 1},
      {"noise huge", [](TwClientView* v) { AddNoise(v, INT_MAX, INT_MIN, 5); }, 1},
      {"unsharp huge", [](TwClientView* v) { UnsharpMask(v, INT_MAX, INT_MAX, INT_MIN); }, 1},
      {"brightness huge", [](TwClientView* v) { BrightnessContrast(v, INT_MAX, INT_MIN); }, 1},
      {"gamma ends", [](TwClientView* v) { GammaCorrection(v, INT_MIN); }, 1},
      {"gamma 100", [](TwClientView* v) { GammaCorrection(v, 100); }, 1},
      {"hue huge", [](TwClientView* v) { HueSaturation(v, INT_MAX, INT_MIN, INT_MAX); }, 1},
      {"threshold huge", [](TwClientView* v) { Threshold(v, INT_MIN); }, 1},
      {"solarize huge", [](TwClientView* v) { Solarize(v, INT_MAX); }, 1},
      {"contour huge", [](TwClientView* v) { TraceContour(v, INT_MIN, true); }, 1},
      {"edges huge", [](TwClientView* v) { EdgeDetection(v, INT_MIN); }, 1},
      {"preset kinds", [](TwClientView* v) { EmbossingEffects(v, INT_MIN); }, 1},
      {"laplacian kind", [](TwClientView* v) { LaplacianEdge(v, INT_MAX); }, 1},
      {"shift kind", [](TwClientView* v) { ShiftAndDifference(v, -1); }, 1},
      {"gradient kind", [](TwClientView* v) { GradientDirectional(v, 99); }, 1},
      {"spot NaN", [](TwClientView* v) { CenterSpot(v, INT_MAX, INT_MIN, NAN); }, 1},
      {"spot huge", [](TwClientView* v) { CenterSpot(v, INT_MIN, 0, 1e300); }, 1},
      {"pixel type", [](TwClientView* v) { ChangePixelType(v, INT_MIN); }, 1},
      {"flip neither", [](TwClientView* v) { Flip(v, false, false); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.op(view_);
    EXPECT_EQ(UndoLength(view_), c.steps);
    const Display d = show(view_, 1);
    EXPECT_FALSE(d.px.empty());
    raster(view_);
    EXPECT_TRUE(IgcExceptionQueueEmpty());
    IgcClearExceptionQueue();
    Clear(view_, -1);
  }
  // A null view does nothing.
  for (const Export& e : exportsTable()) e.op(nullptr);
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}
// The display after an undo from a larger image to a smaller one: some of
// its pixels stay the larger image's until the zoom is applied once more.
// Disabled until the view drops what the larger image delivers late; see
// the request to the view's owner.
TEST_F(PictavoOperationsPeer, DISABLED_FirstReadAfterAnUndoThatShrinksTheImage) {
  const auto once = [](TwClientView* v) {
    ApplyZoom(v, kDpi);
    int32_t w = 0, h = 0, bits = 0, size = 0;
    const uint8_t* p = GetImageData(&w, &h, &bits, &size, &v);
    return p ? Bytes(p, p + size) : Bytes();
  };
  const Bytes original = once(view_);
  for (int k = 0; k < 100; ++k) {
    Rotate(view_, 30, 0, 0, 255, 0, 0);
    once(view_);
    Clear(view_, 1);
    ASSERT_EQ(once(view_), original) << k;
  }
}
