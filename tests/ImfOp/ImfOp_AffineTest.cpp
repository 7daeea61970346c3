// The affine node on an image on the real scheduler: orientations exact,
// their reduced views the reductions of the full result, a rotation equal
// (within 1) to the same transform done in one call over the whole image, a
// crop exact, undo and redo back to the input.

#include "ImfOp/ImfOp_Affine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfOp/ImfOp_AffineState_.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsOpAffine.h"

namespace {

const IgcXY kSize(300, 200);

class ImfOp_AffineTest : public ImfSchedulerFixture {
 protected:
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    input = ImfTestPatternRas(IgcRect(kSize));
    source = ImfTestPixelsOf(input, input.rect());
    anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
    anchor->freeze();
    image = ImfImage::create(anchor.get());
  }
  void TearDown() override {
    image.release();
    anchor.release();
    input = IrsRas();
    ImfSchedulerFixture::TearDown();
  }
  ImfTestPixels show(double scale = 1.0) { return ImfTestRead(*image->head()->peekState(), ImfTestRequest(scale)); }
  IgcSmartPointer<ImfOp_Affine> push(const ImfOp_AffineParams& p) {
    IgcSmartPointer<ImfOp_Affine> n(new ImfOp_Affine(p));
    image->push(n.get(), 0);
    return n;
  }
  // The source's pixels through an orientation about (0, 0), moved to the
  // origin: out(x', y') = in(x, y).
  ImfTestPixels oriented(int code) {
    IgcAffine m;
    m.setSymmetry(IgcSymmetry(code), 0.0, 0.0);
    const IgcFRect b = IgcTransformBounds(IgcFRect(IgcRect(kSize)), m);
    const IgcXY size(static_cast<int>(b.x1 - b.x0), static_cast<int>(b.y1 - b.y0));
    ImfTestPixels out{IgcRect(size), 3, {}};
    out.s.assign(size_t(size.x) * size.y * 3, 0);
    for (int y = 0; y < kSize.y; ++y)
      for (int x = 0; x < kSize.x; ++x) {
        const IgcFXY q = IgcFXY(x + 0.5, y + 0.5) * m;
        const int ox = static_cast<int>(std::floor(q.x - b.x0)), oy = static_cast<int>(std::floor(q.y - b.y0));
        for (int c = 0; c < 3; ++c) out.at(ox, oy, c) = source.at(x, y, c);
      }
    return out;
  }

  IrsRas input;
  ImfTestPixels source;
  IgcSmartPointer<ImfAnchor_SmallRas> anchor;
  IgcSmartPointer<ImfImage> image;
};

TEST_F(ImfOp_AffineTest, OrientationsAreExactAndTheirReducedViewsTheReductions) {
  for (int code : {7, 5, 1, 2, 3}) {
    ImfOp_AffineParams p;
    p.setOrientation(IgcSymmetry(code));
    push(p);
    const ImfTestPixels want = oriented(code);
    const ImfTestPixels full = show();
    EXPECT_EQ(full, want) << code;
    EXPECT_EQ(show(0.5), ImfTestReduce2(want)) << code;
    EXPECT_EQ(show(0.25), ImfTestReduce2(ImfTestReduce2(want))) << code;
    image->undo(1);
    EXPECT_EQ(show(), source);
  }
}

TEST_F(ImfOp_AffineTest, ARotationEqualsTheTransformOverTheWholeImage) {
  // A smooth image: each tile's positions count from its own centre, so a
  // phase may fall on the other side of a 1/128 step than in one call over
  // the whole output, which on sharp edges moves a sample by more than 1.
  input = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(kSize)));
  {
    IrsBufWriteAccess<unsigned char> acc;
    acc.open(input, input.rect());
    for (int y = 0; y < kSize.y; ++y)
      for (int x = 0; x < kSize.x; ++x) {
        unsigned char* q = acc.ptr() + y * acc.rowInc() + x * acc.pixelInc();
        q[0] = static_cast<unsigned char>(40 + x * 150 / kSize.x + (x * 7 + y * 3) % 5);
        q[1] = static_cast<unsigned char>(60 + y * 120 / kSize.y + (x * 3 + y * 11) % 7);
        q[2] = static_cast<unsigned char>(90 + (x + y) * 60 / (kSize.x + kSize.y));
      }
    acc.end();
  }
  image.release();
  anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(input));
  anchor->freeze();
  image = ImfImage::create(anchor.get());
  const double r = 45 * M_PI / 180;
  ImfOp_AffineParams p;
  p.matrix = IgcAffine(std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0);
  p.filter = Irs::Lanczos2;
  p.background = IrsPixelValue(IrsPixelType(Irs::RGB), 128, 128, 128, 0, 0);
  IgcSmartPointer<ImfOp_Affine> node = push(p);
  auto* state = dynamic_cast<ImfOp_AffineState_*>(node->peekState());
  ASSERT_TRUE(state);
  const IgcXY d = state->plan.outputDims();
  EXPECT_EQ(node->dim(), d);
  // The whole output in one call, the background beyond the input.
  const IgcRect need = IrsAffineNeededSourceRect(Irs::Lanczos2, IgcRect(d), state->plan.composite);
  IrsRas src = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, need));
  src.fill(p.background);
  src.copy(input);
  IrsRas whole = IrsCreateRasRaster(IrsRasSpec(Irs::RGB, IgcRect(d)));
  IrsAffineTransform(whole, Irs::Lanczos2, state->plan.composite, src);
  const ImfTestPixels want = ImfTestPixelsOf(whole, whole.rect()), got = show();
  ASSERT_EQ(got.rect, want.rect);
  int worst = 0;
  size_t differ = 0;
  for (size_t i = 0; i < got.s.size(); ++i) {
    worst = std::max(worst, std::abs(got.s[i] - want.s[i]));
    differ += got.s[i] != want.s[i];
  }
  EXPECT_LE(worst, 1);
  EXPECT_LT(differ * 100, got.s.size());
}

TEST_F(ImfOp_AffineTest, ACropIsExactAndUndoRedoComeBack) {
  ImfOp_AffineParams p;
  p.filter = Irs::Lanczos2;
  p.setOutputRect(IgcRect(30, 20, 250, 170));
  push(p);
  const ImfTestPixels cropped = ImfTestPixelsOf(input, IgcRect(30, 20, 250, 170));
  ImfTestPixels got = show();
  EXPECT_EQ(got.rect, IgcRect(0, 0, 220, 150));
  EXPECT_EQ(got.s, cropped.s);
  ImfOp_AffineParams flip;
  flip.setOrientation(IgcSymmetry(7));
  push(flip);
  image->undo(2);
  EXPECT_EQ(show(), source);
  image->redo(1);
  got = show();
  EXPECT_EQ(got.s, cropped.s);
  image->redo(1);
  ImfTestPixels mirrored = show();
  ASSERT_EQ(mirrored.rect, IgcRect(0, 0, 220, 150));
  EXPECT_EQ(mirrored.at(0, 5, 1), cropped.at(30 + 219, 20 + 5, 1));
}

TEST_F(ImfOp_AffineTest, MatricesWithoutAScalePassTheInputThrough) {
  const double nan = std::nan("");
  const IgcAffine bad[] = {IgcAffine(nan, 0, 0, 1, 0, 0), IgcAffine(0, 0, 0, 0, 0, 0),
                           IgcAffine(1, 0, 0, 1, INFINITY, 0), IgcAffine(1e12, 0, 0, 1e12, 0, 0),
                           IgcAffine(1, 0, std::tan(89.99999999 * M_PI / 180), 1, 0, 0)};
  for (const IgcAffine& m : bad) {
    ImfOp_AffineParams p;
    p.matrix = m;
    p.filter = Irs::Lanczos2;
    push(p);
    EXPECT_EQ(image->head()->dim(), kSize);
    EXPECT_EQ(show(), source);
    EXPECT_EQ(show(0.5), ImfTestReduce2(source));
    image->undo(1);
  }
}

}  // namespace
