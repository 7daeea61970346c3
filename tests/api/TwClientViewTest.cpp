// The client view's display: sized when the view's geometry changes, the
// largest scale 1, and cached pixels put only when they are of the render
// scale (at another scale they would land on pixels that are final).

#include <gtest/gtest.h>

#include <cstring>

#include "Irs/IrsBufAccess.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"

namespace {

class TwClientViewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }

  static IrsRas filled(const IgcRect& rect, double scale, uint8_t value) {
    IrsRas r = IrsCreateRasRaster(IrsRasSpec(IrsPixelType(Irs::BGR), rect, scale));
    IrsBufWriteAccess<unsigned char> acc;
    acc.open(r, rect);
    for (int y = 0; y < rect.y1 - rect.y0; ++y)
      for (int x = 0; x < rect.x1 - rect.x0; ++x) std::memset(acc.ptr() + y * acc.rowInc() + x * acc.pixelInc(), value, 3);
    return r;
  }
};

}  // namespace

TEST_F(TwClientViewTest, TheDisplayFollowsTheGeometry) {
  TwClientView v;
  EXPECT_EQ(v.maxScale(), 1.0);
  EXPECT_EQ(v.display().byteSize(), 0);
  v.setView(IgcRect(0, 0, 30, 20), 4.0, IgcXY(15, 10));
  EXPECT_EQ(v.scale(), 1.0);
  EXPECT_EQ(v.displayWidth(), 30);
  EXPECT_EQ(v.displayHeight(), 20);
  EXPECT_EQ(v.display().byteSize(), 30 * 20 * 3);
  v.setView(IgcRect(0, 0, 0, 0), 0.5, IgcXY());
  EXPECT_EQ(v.display().byteSize(), 0);
}

TEST_F(TwClientViewTest, CachedPixelsOfAnotherScaleAreNotPut) {
  TwClientView v;
  v.setView(IgcRect(0, 0, 16, 16), 1.0, IgcXY(8, 8));
  std::memset(v.display().data(), 7, size_t(v.display().byteSize()));
  v.deliverRegionForwarded(filled(IgcRect(0, 0, 8, 8), 0.5, 200), 0.5, IgcRect(0, 0, 16, 16));
  for (int i = 0; i < v.display().byteSize(); ++i) ASSERT_EQ(v.display().data()[i], 7) << i;
  v.deliverRegionForwarded(filled(IgcRect(0, 0, 16, 16), 1.0, 200), 1.0, IgcRect(4, 4, 8, 8));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(v.display().data()[(y * 16 + x) * 3], IgcRect(4, 4, 8, 8).containsPoint(x, y) ? 200 : 7);
}
