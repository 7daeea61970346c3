// The view's geometry and the areas it marks, with updates held back (no
// render runs), so that the pending area can be read as setView left it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ImfView/Support/ImfTestView.h"

namespace {

class ImfViewGeometryTest : public ImfViewFixture {};

struct ScaleCase {
  double asked, kept;
};

TEST_F(ImfViewGeometryTest, TheScaleIsClampedNotRefused) {
  const ScaleCase cases[] = {{0.0, ImfView::kMinScale},
                             {std::numeric_limits<double>::quiet_NaN(), ImfView::kMinScale},
                             {1e-9, ImfView::kMinScale},
                             {-2.0, ImfView::kMinScale},
                             {100.0, 64.0},
                             {0.3, 0.3}};
  for (const ScaleCase& c : cases) {
    ImfTestView view;
    view.setView(IgcRect(0, 0, 10, 10), c.asked, IgcXY());
    EXPECT_EQ(view.scale(), c.kept) << c.asked;
  }
  ImfTestView narrowed;
  narrowed.narrowMaxScale(1.0);
  narrowed.setView(IgcRect(0, 0, 10, 10), 100.0, IgcXY());
  EXPECT_EQ(narrowed.scale(), 1.0);
}

TEST_F(ImfViewGeometryTest, AboveOneTheRenderScaleStaysOneAndTheDisplayMagnifies) {
  ImfTestView view;
  view.setView(IgcRect(-5, 3, 41, 18), 4.0, IgcXY(7, 6));
  EXPECT_EQ(view.renderScale(), 1.0);
  EXPECT_EQ(view.magnification(), 4);
  EXPECT_EQ(view.renderRect(), IgcRect(-2, 0, 11, 5));  // low corner floored, high ceiled
  EXPECT_EQ(view.renderFocus(), IgcXY(2, 1));           // 1.75 and 1.5: halves go down
  view.setView(IgcRect(0, 0, 10, 10), 0.5, IgcXY());
  EXPECT_EQ(view.renderScale(), 0.5);
  EXPECT_EQ(view.magnification(), 1);
}

TEST_F(ImfViewGeometryTest, TheSameRectangleAgainWithoutAnImageMarksNothing) {
  // The move branch reads the image's rectangle: without an image there is
  // none, and nothing is exposed.
  ImfTestView view;
  view.setView(IgcRect(0, 0, 30, 20), 1.0, IgcXY());
  view.setView(IgcRect(0, 0, 30, 20), 1.0, IgcXY());
  view.setView(IgcRect(5, 5, 35, 25), 1.0, IgcXY());
  EXPECT_EQ(view.pendingArea(), IgcRectArea(IgcRect(5, 5, 30, 20)));
}

class ImfViewMarksTest : public ImfViewFixture {
 protected:
  // A view of a 100 x 80 image at scale 1 over (0,0)-(60,50), its first
  // render marked done (pending emptied) with updates held back.
  void SetUp() override {
    ImfViewFixture::SetUp();
    img = std::make_unique<ImfTestViewImage>(IgcXY(100, 80));
    view = std::make_unique<ImfTestView>();
    view->setView(IgcRect(0, 0, 60, 50), 1.0, IgcXY());
    view->attachImage(img->image);
    view->layer(2).pending() = IgcRectArea();
  }
  void TearDown() override {
    view.reset();
    img.reset();
    ImfViewFixture::TearDown();
  }
  std::unique_ptr<ImfTestViewImage> img;
  std::unique_ptr<ImfTestView> view;
};

TEST_F(ImfViewMarksTest, AttachingMarksTheWholeRenderRectangle) {
  ImfTestView fresh;
  fresh.setView(IgcRect(10, 10, 60, 50), 1.0, IgcXY());
  fresh.attachImage(img->image);
  EXPECT_EQ(fresh.pendingArea(), IgcRectArea(IgcRect(10, 10, 60, 50)));
}

TEST_F(ImfViewMarksTest, AMoveMarksTheImageInsideAndTheImageMovedByTheShift) {
  view->setView(IgcRect(50, 40, 110, 90), 1.0, IgcXY());
  // I = (0,0)-(100,80); I within the new rectangle, and I moved by (50,40)
  // within it.
  IgcRectArea want = IgcRectArea(IgcRect(50, 40, 100, 80)) | IgcRectArea(IgcRect(50, 40, 110, 90));
  EXPECT_EQ(view->pendingArea(), want);
}

TEST_F(ImfViewMarksTest, GrowingFromTheSameCornerMarksOnlyTheNewStrips) {
  view->setView(IgcRect(0, 0, 70, 55), 1.0, IgcXY());
  EXPECT_EQ(view->pendingArea(), IgcRectArea(IgcRect(0, 0, 70, 55)) - IgcRectArea(IgcRect(0, 0, 60, 50)));
}

TEST_F(ImfViewMarksTest, TheSameRectangleAgainMarksTheVisibleImage) {
  view->setView(IgcRect(0, 0, 60, 50), 1.0, IgcXY());
  EXPECT_EQ(view->pendingArea(), IgcRectArea(IgcRect(0, 0, 60, 50)));
}

TEST_F(ImfViewMarksTest, AnotherScaleOrAnotherSizeAndCornerMarksEverything) {
  view->setView(IgcRect(0, 0, 60, 50), 0.5, IgcXY());
  EXPECT_EQ(view->pendingArea(), IgcRectArea(IgcRect(0, 0, 60, 50)));
  view->layer(2).pending() = IgcRectArea();
  view->setView(IgcRect(5, 5, 30, 30), 0.5, IgcXY());
  EXPECT_EQ(view->pendingArea(), IgcRectArea(IgcRect(5, 5, 30, 30)));
}

TEST_F(ImfViewMarksTest, TheSameImageKeepsThePendingAreaAndAnotherMarksAll) {
  view->layer(2).pending() = IgcRectArea(IgcRect(1, 1, 2, 2));
  view->layer(2).setImage(img->image);
  EXPECT_EQ(view->pendingArea(), IgcRectArea(IgcRect(1, 1, 2, 2)));
  ImfTestViewImage other(IgcXY(30, 30));
  view->layer(2).setImage(other.image);
  EXPECT_EQ(view->pendingArea(), IgcRectArea(IgcRect(0, 0, 60, 50)));
  view->layer(2).setImage(img->image);
}

TEST_F(ImfViewMarksTest, StartWithNothingPendingMakesNoRenderNode) {
  view->layer(2).start();
  EXPECT_EQ(view->layer(2).root(), nullptr);
}

}  // namespace
