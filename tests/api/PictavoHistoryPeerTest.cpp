// The history exports on a view whose image has had resampling steps
// pushed (SetImageScale); and the size at a resolution, which leaves the
// history as it was.

#include <gtest/gtest.h>

#include <string>

#include "Igc/IgcExceptionQueue.h"
#include "ImfOp/ImfOp_Affine.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "TestFiles.h"

namespace {

class PictavoHistoryPeer : public testing::Test {
 protected:
  static void SetUpTestSuite() { Init(); }
  static void TearDownTestSuite() { DeInit(); }
  void SetUp() override {
    path_ = dir_.file("h.tif");
    std::string out;
    ASSERT_EQ(PictavoTest::runCommand("convert-im6.q16 -size 64x48 gradient:red-blue -units PixelsPerInch "
                                      "-density 300x150 '" + path_ + "'", &out), 0) << out;
    ASSERT_EQ(CreateView(path_.c_str(), -1, &view_), TW_OK);
  }
  void TearDown() override {
    DeleteView(&view_);
    IgcClearExceptionQueue();
  }
  // Pushes n steps, each shrinking the width by one pixel, so that the head
  // tells which step is on top.
  void push(int n) {
    for (int i = 0; i < n; ++i) SetImageScale(view_, double(width() - 1) / width(), 1.0, -1);
  }
  int width() { return view_->rec().image->headProps()->dim().x; }
  int redoCount() { return view_->rec().image->redoCount(); }

  PictavoTest::TempDir dir_;
  std::string path_;
  TwClientView* view_ = nullptr;
};

}  // namespace

TEST_F(PictavoHistoryPeer, ClearCounts) {
  struct Case {
    int pushed, count, undoneLeft;
  } cases[] = {
      {3, -1, 0}, {3, -2, 1}, {3, 10, 0}, {3, 1, 2}, {3, 0, 3}, {3, -3, 3}, {0, -2, 0}, {0, -1, 0},
  };
  for (const Case& c : cases) {
    view_->rec().image->clearRedo(1 << 30);
    push(c.pushed);
    ASSERT_EQ(UndoLength(view_), c.pushed);
    Clear(view_, c.count);
    EXPECT_EQ(UndoLength(view_), c.undoneLeft) << c.pushed << " " << c.count;
    EXPECT_EQ(width(), 64 - c.undoneLeft) << c.pushed << " " << c.count;
    EXPECT_EQ(redoCount(), c.pushed - c.undoneLeft);
    Clear(view_, -1);
  }
}

TEST_F(PictavoHistoryPeer, RedoBringsBackTheMostRecentlyUndoneFirst) {
  push(3);
  Clear(view_, -1);
  EXPECT_EQ(UndoLength(view_), 0);
  EXPECT_EQ(width(), 64);
  Redo(view_, 1);
  EXPECT_EQ(width(), 63);
  Redo(view_, -1);
  Redo(view_, 0);
  EXPECT_EQ(UndoLength(view_), 1);
  Redo(view_, 5);  // two left
  EXPECT_EQ(UndoLength(view_), 3);
  EXPECT_EQ(width(), 61);
  Redo(view_, 1);
  EXPECT_EQ(UndoLength(view_), 3);
}

TEST_F(PictavoHistoryPeer, AStepAfterAnUndoEmptiesTheRedoHistory) {
  push(2);
  Clear(view_, 1);
  EXPECT_EQ(redoCount(), 1);
  ApplyResolution(view_, 300);
  EXPECT_EQ(redoCount(), 0);
  Redo(view_, 1);
  EXPECT_EQ(UndoLength(view_), 2);
}

TEST_F(PictavoHistoryPeer, NullViewsDoNothing) {
  Clear(nullptr, 1);
  Redo(nullptr, 1);
  EXPECT_EQ(UndoLength(nullptr), 0);
  ApplyResolution(nullptr, 1);
  SetImageScale(nullptr, 1, 1, 1);
  EXPECT_TRUE(IgcExceptionQueueEmpty());
}

TEST_F(PictavoHistoryPeer, ResamplingFactorsAndDeclaredResolution) {
  // 300 x 150 dpi.
  struct Case {
    bool setScale;
    double sx, sy, r;
    int w, h;
    double dpi;
    Irs::FilterId filter;
  } cases[] = {
      {true, 2, 2, -1, 128, 96, 300, Irs::Lanczos3},
      {true, 1, 1, -1, 64, 48, 300, Irs::Bilinear},     // factors of exactly 1
      {true, 1, 1, 150, 32, 24, 150, Irs::Bilinear},    // both axes by 150 / 300
      {false, 0, 0, 150, 32, 48, 150, Irs::Bilinear},   // x by 0.5, y by 1
      {false, 0, 0, 600, 64, 96, 300, Irs::Lanczos3},   // past the file's resolution: 300, x by 1, y by 2
  };
  for (const Case& c : cases) {
    if (c.setScale)
      SetImageScale(view_, c.sx, c.sy, c.r);
    else
      ApplyResolution(view_, c.r);
    const IgcXY dim = view_->rec().image->headProps()->dim();
    EXPECT_EQ(dim, IgcXY(c.w, c.h)) << c.sx << " " << c.r;
    EXPECT_EQ(view_->rec().image->headProps()->dpi().x, c.dpi) << c.sx << " " << c.r;
    auto* affine = dynamic_cast<ImfOp_Affine*>(view_->rec().image->head().get());
    ASSERT_TRUE(affine);
    EXPECT_EQ(affine->params.filter, c.filter) << c.sx << " " << c.r;
    Clear(view_, 1);
  }
}

TEST_F(PictavoHistoryPeer, BoundingRectIsTheSizeAtAResolution) {
  struct Case {
    double r;
    int right, bottom;
  } cases[] = {
      // Past the vertical 150 dpi: resampled at 300 (y by 2), then scaled
      // by 300 / 150 again.
      {300, 64, 192},
      {150, 32, 48},
      {75, 16, 24},     // below both resolutions
      {600, 128, 384},  // past both: resampled at 300, then scaled in both axes
      {0, 64, 48},      // no scale: the image as it is
  };
  for (const Case& c : cases) {
    const TwBoundingRect b = GetBoundingRect(view_, c.r);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, c.right) << c.r;
    EXPECT_EQ(b.bottom, c.bottom) << c.r;
  }
}

TEST_F(PictavoHistoryPeer, BoundingRectLeavesTheHistory) {
  push(2);
  Clear(view_, 1);
  GetBoundingRect(view_, 150);
  EXPECT_EQ(UndoLength(view_), 1);
  EXPECT_EQ(redoCount(), 1);
  Redo(view_, 1);
  EXPECT_EQ(width(), 62);
}

TEST_F(PictavoHistoryPeer, BoundingRectSaturates) {
  const TwBoundingRect b = GetBoundingRect(view_, 300.0 * 1000);
  EXPECT_EQ(b.right, 32767);
  EXPECT_EQ(b.bottom, 32767);
}
