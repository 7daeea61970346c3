// The view over the real scheduler: rendering at any zoom, strip by strip,
// change notices, the update guard, waiting, and teardown while rendering.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IqaReport.h"
#include "ImfCore/ImfMsgNotifyDelta.h"
#include "ImfCore/Support/ImfTestLeaf.h"
#include "ImfView/Support/ImfTestView.h"

namespace {

// Images with known source pixels are shown in a test view, which renders them tile by tile on the
// scheduler's workers and records what it draws: delivered tiles were computed, forwarded ones
// came from the cache. Tests that need a render caught halfway close a gate in the operator or the
// drawing hook, act on the view while workers wait there, and open the gate before they wait for
// the view themselves. At 200 x 150 with tiles of 32 the image has 7 x 5 = 35 tiles at scale 1,
// the count that several checks rest on.
const IgcXY kSize(200, 150);

class ImfViewTest : public ImfViewFixture {
 protected:
  // Outlives the scheduler's drain at teardown, which may still compute
  // gated tiles.
  ImfTestGate gate, rasterGate;
};

// ---- rendering ----

struct ZoomCase {
  double scale;
  int reductions;  // 2:1 means the reference takes; -1: the model's own read
};

class ImfViewZoomTest : public ImfViewFixture, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(ImfViewZoomTest, RendersTheWholeImageAtTheZoom) {
  const ZoomCase c = GetParam();
  ImfTestViewImage img(kSize);
  ImfTestView view;
  show(view, img.image, c.scale);
  EXPECT_TRUE(view.pendingArea().isEmpty());
  ImfTestPixels got = view.pixels();
  ASSERT_EQ(got.rect, IgcRect(img.image->headProps()->dimAtScale(c.scale)));
  // No run of halvings reaches 0.3, so the reference is the model's own read, and the view has to
  // match it exactly.
  if (c.reductions < 0) {
    // Tile by tile, the view shows what one assembled read of the head gives.
    ImfTestPixels want = ImfTestRead(*img.image->headState(), ImfTestRequest(c.scale));
    EXPECT_EQ(ImfTestMaxDiff(got, want), 0);
    return;
  }
  ImfTestPixels want = img.source;
  for (int i = 0; i < c.reductions; ++i) want = ImfTestReduce2(want);
  // With no reduction the samples must be equal; after halvings the rounding of the means may
  // differ by 1.
  EXPECT_LE(ImfTestMaxDiff(got, want), c.reductions == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Zooms, ImfViewZoomTest,
                         ::testing::Values(ZoomCase{1.0, 0}, ZoomCase{0.5, 1}, ZoomCase{0.25, 2}, ZoomCase{0.125, 3},
                                           ZoomCase{0.3, -1}));

TEST_F(ImfViewTest, ZoomOneAfterAZoomOutIsExactAgain) {
  ImfTestViewImage img(kSize);
  ImfTestView view;
  show(view, img.image, 0.25);
  show(view, img.image, 1.0);
  // The comparison is exact, so no pixel of the quarter-scale render may be left in the display.
  EXPECT_EQ(view.pixels(), img.source);
}

TEST_F(ImfViewTest, CachedTilesAreShownAtOnceInTheirPlaceAndNotRenderedAgain) {
  ImfTestViewImage img(kSize);
  ImfTestView view;
  show(view, img.image, 0.5);
  show(view, img.image, 1.0);
  // The log is emptied so that it holds the third showing alone; the tiles of both scales are
  // cached by now.
  view.clearLog();
  show(view, img.image, 0.5);
  EXPECT_TRUE(view.delivered().empty()) << "cached tiles were computed again";
  EXPECT_FALSE(view.forwarded.empty());
  EXPECT_TRUE(view.pendingArea().isEmpty());
  EXPECT_LE(ImfTestMaxDiff(view.pixels(), ImfTestReduce2(img.source)), 1);
}

TEST_F(ImfViewTest, CachedTilesOfACoarserLevelComeBroughtToTheRenderScaleInTheirPlace) {
  // A root that computes every power-of-two level itself: after a render at
  // 0.25 only quarter-scale tiles are cached.
  IgcSmartPointer<ImfTestLeaf> root = ImfTestLeaf::root(IgcXY(256, 128), Irs::RGB);
  IgcSmartPointer<ImfImage> image = ImfImage::create(root.get());
  ImfTestView view;
  show(view, image, 0.25);
  view.clearLog();
  // At 0.25 this rectangle is (32,0)-(64,32), one whole cached tile. Its raster has to be doubled
  // in size and come at (64,0), not at (32,0).
  view.setView(IgcRect(64, 0, 128, 64), 0.5, IgcXY());
  view.waitForLayers();
  EXPECT_FALSE(view.forwarded.empty());
  EXPECT_TRUE(view.forwardedAtPlace) << "a quarter-scale raster came at its own coordinates";
  EXPECT_FALSE(view.delivered().empty()) << "partial pixels must still be rendered";
  EXPECT_TRUE(view.pendingArea().isEmpty());
}

TEST_F(ImfViewTest, EachTileIsDeliveredOnItsOwnAsItFinishes) {
  ImfTestViewImage img(kSize);
  ImfTestView view;
  struct Count : IgcReceiver {
    // Atomic, because tiles finish on several workers and their notices may arrive on any of them.
    std::atomic<int> delivered{0};
    void receive(IgcMessage* m) override {
      if (auto* u = dynamic_cast<ImfBufUpdateMessage*>(m); u && u->kind == ImfBufUpdateMessage::kDelivered) ++delivered;
    }
  } count;
  view.attach(&count);
  show(view, img.image, 1.0);
  // The receiver is declared after the view and so destroyed before it; left attached, it would
  // dangle in the view.
  view.detach(&count);
  std::vector<IgcRect> got = view.delivered();
  // 7 x 5 tiles of 32 x 32, the last column and row cut by the image's edge.
  ASSERT_EQ(got.size(), 35u);
  EXPECT_EQ(count.delivered.load(), 35);
  IgcRectArea covered;
  for (const IgcRect& r : got) {
    EXPECT_EQ(r.x0 % 32, 0);
    EXPECT_EQ(r.y0 % 32, 0);
    // The last column starts at 192 and ends at 200, 8 wide; the last row starts at 128 and ends
    // at 150, 22 high.
    EXPECT_EQ(r, IgcRect(r.x0, r.y0, std::min(r.x0 + 32, kSize.x), std::min(r.y0 + 32, kSize.y)));
    EXPECT_FALSE(covered.intersects(r)) << "a tile drawn twice";
    covered.addRect(r);
  }
  EXPECT_EQ(covered, IgcRectArea(IgcRect(kSize)));
  EXPECT_GE(view.progress.load(), 35);
  EXPECT_EQ(view.pendingPercent(), 0);
}

TEST_F(ImfViewTest, FinishedTilesAreInTheDisplayWhileTheOthersAreStillComputed) {
  gate.close();
  // The operator adds 4 to the samples, so drawn pixels can be told from those of the source.
  ImfTestViewImage img(kSize, new ImfTestGatedOp(&gate, 4));
  ImfTestView view;
  view.setView(IgcRect(kSize), 1.0, IgcXY());
  view.attachImage(img.image);
  view.resumeUpdates();
  gate.allow(3);
  // Polls for about two seconds at least before giving up. The gate lets three tiles through, so
  // the count cannot pass 3 while the others wait.
  for (int i = 0; i < 2000 && view.delivered().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<IgcRect> early = view.delivered();
  ASSERT_EQ(early.size(), 3u) << "tiles finished but not drawn";
  EXPECT_FALSE(view.pendingArea().isEmpty());
  ImfTestPixels shown = view.pixels();
  for (const IgcRect& r : early)
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x) ASSERT_EQ(shown.at(x, y, 1), uint8_t(img.source.at(x, y, 1) + 4));
  gate.open();
  view.waitForLayers();
  EXPECT_EQ(view.delivered().size(), 35u);
  EXPECT_TRUE(view.pendingArea().isEmpty());
}

TEST_F(ImfViewTest, ADisplayOfAnotherPixelTypeGetsTheTilesConverted) {
  ImfTestViewImage img(IgcXY(70, 40));
  ImfTestView view(Irs::BGR);
  show(view, img.image, 1.0);
  // Going from RGB to BGR turns the channel order around: channel 0 of the display is channel 2 of
  // the source.
  ImfTestPixels got = view.pixels();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 70; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(got.at(x, y, c), img.source.at(x, y, 2 - c)) << x << "," << y;
}

TEST_F(ImfViewTest, PendingAreaOutsideTheImageIsClearedAndNeverRendered) {
  ImfTestViewImage img(IgcXY(50, 40));
  ImfTestView view;
  view.setView(IgcRect(-10, 0, 70, 40), 1.0, IgcXY());
  view.attachImage(img.image);
  view.resumeUpdates();
  view.waitForLayers();
  // The view is 80 wide and the image 50. The 10 columns on the left and the 20 on the right have
  // no pixels to render, yet they must leave the pending area, or it would never become empty.
  EXPECT_EQ(view.cleared, IgcRectArea(IgcRect(-10, 0, 0, 40)) | IgcRectArea(IgcRect(50, 0, 70, 40)));
  for (const IgcRect& r : view.delivered()) EXPECT_TRUE(IgcRectArea(IgcRect(0, 0, 50, 40)).contains(IgcRectArea(r)));
  EXPECT_TRUE(view.pendingArea().isEmpty());
}

// ---- change notices ----

TEST_F(ImfViewTest, AChangeNoticeRerendersOnlyTheChangedArea) {
  ImfTestViewImage img(kSize);
  ImfTestView view;
  show(view, img.image, 1.0);
  view.clearLog();
  // The rectangle crosses the tile edge at x = 64, so it meets two tiles, in the pieces
  // (40,40)-(64,60) and (64,40)-(70,60).
  const IgcRect changed(40, 40, 70, 60);
  IgcSmartPointer<ImfNode> op(new ImfTestPointOp(1, 50, IgcRectArea(changed)));
  img.image->push(op.get(), 0);
  view.waitForLayers();
  ImfTestPixels want = img.source;
  for (int y = changed.y0; y < changed.y1; ++y)
    for (int x = changed.x0; x < changed.x1; ++x)
      for (int c = 0; c < 3; ++c) want.at(x, y, c) = uint8_t(want.at(x, y, c) + 50);
  EXPECT_EQ(view.pixels(), want);
  IgcRectArea redrawn;
  for (const IgcRect& r : view.delivered()) redrawn.addRect(r);
  // Only the changed part of the tiles that meet it is drawn again.
  EXPECT_EQ(redrawn, IgcRectArea(changed));
}

TEST_F(ImfViewTest, ANoticeMarksExactlyTheScaledAreaAndTheViewsOwnAreIgnored) {
  ImfTestViewImage img(kSize);
  ImfTestView view;
  show(view, img.image, 0.5);
  {
    // While held back the view only gathers marks; a render could otherwise empty the pending area
    // before it is checked.
    ImfViewUpdateGuard hold(&view, ImfView::kLevelFull);
    IgcSmartPointer<ImfNode> own(new ImfTestPointOp(1, 3, IgcRectArea(IgcRect(100, 100, 120, 120))));
    // Pushed under the view's own origin, so its notice marks nothing. Under another origin
    // (50,50)-(60,60) would be pending at scale 0.5.
    img.image->push(own.get(), view.origin());
    EXPECT_TRUE(view.pendingArea().isEmpty());
    IgcSmartPointer<ImfNode> other(new ImfTestPointOp(1, 3, IgcRectArea(IgcRect(10, 10, 20, 20))));
    img.image->push(other.get(), 0);
    EXPECT_EQ(view.pendingArea(), IgcRectArea(IgcRect(5, 5, 10, 10)));
  }
  view.waitForLayers();
  EXPECT_TRUE(view.pendingArea().isEmpty());
}

// ---- the update guard ----

TEST_F(ImfViewTest, GuardsNestAndTheOuterResumesOnceAtTheHighestLevel) {
  ImfTestViewImage img(kSize);
  ImfTestView view;
  show(view, img.image, 1.0);
  view.clearLog();
  {
    ImfViewUpdateGuard outer(&view, ImfView::kLevelNotice);
    EXPECT_FALSE(view.updatesEnabled());
    {
      // The inner guard ends with this block. It raises the level to kLevelFull, and that level
      // stays, but updates remain held because the outer guard is still there.
      ImfViewUpdateGuard inner(&view, ImfView::kLevelFull);
    }
    EXPECT_FALSE(view.updatesEnabled()) << "the inner guard resumed";
    EXPECT_EQ(view.updateLevel(), ImfView::kLevelFull);
    IgcSmartPointer<ImfNode> op(new ImfTestPointOp(1, 9));
    img.image->push(op.get(), 0);
    EXPECT_EQ(view.pendingArea(), IgcRectArea(IgcRect(kSize)));
    EXPECT_TRUE(view.delivered().empty()) << "rendered while held back";
  }
  EXPECT_TRUE(view.updatesEnabled());
  // The raised level lasts only until the outer guard has resumed, so it does not carry over to
  // later updates.
  EXPECT_EQ(view.updateLevel(), ImfView::kLevelDrop);
  view.waitForLayers();
  EXPECT_EQ(view.delivered().size(), 35u);
  EXPECT_TRUE(view.unrendered.contains(IgcRectArea(IgcRect(kSize)))) << "level 1000 reports what is unrendered";
}

TEST_F(ImfViewTest, SuspendingStopsRenderingAndResumingFinishesIt) {
  gate.close();
  ImfTestViewImage img(kSize, new ImfTestGatedOp(&gate, 20));
  ImfTestView view;
  view.setView(IgcRect(kSize), 1.0, IgcXY());
  view.attachImage(img.image);
  view.resumeUpdates();
  gate.awaitWaiting(1);
  // Stopping must not wait for tiles held at the gate: the gate is opened only afterwards, on this
  // same thread, so such a wait would never end.
  view.suspendUpdates();
  gate.open();
  // Tiles that finish now belong to a stopped render: nothing is drawn.
  ImfTestRead(*img.image->headState(), ImfTestRequest(1.0));
  EXPECT_TRUE(view.delivered().empty());
  // Nothing was drawn, so the whole image stays pending, and that is what the resumed render
  // starts from.
  EXPECT_EQ(view.pendingArea(), IgcRectArea(IgcRect(kSize)));
  view.resumeUpdates();
  view.waitForLayers();
  EXPECT_TRUE(view.pendingArea().isEmpty());
  EXPECT_EQ(view.pixels().rect, IgcRect(kSize));
}

// ---- waiting and stopping ----

TEST_F(ImfViewTest, WaitingWithoutARenderNodeReturnsAtOnce) {
  ImfTestView view;
  view.waitForLayers();
  ImfTestViewImage img(kSize);
  view.attachImage(img.image);  // empty render rectangle: nothing pending
  view.resumeUpdates();
  EXPECT_EQ(view.layer(2).root(), nullptr);
  view.waitForLayers();
}

TEST_F(ImfViewTest, StopWaitsForTheDeliveryUnderWay) {
  ImfTestViewImage img(kSize);
  ImfTestView view;
  gate.close();
  std::atomic<bool> stopped{false};
  // The hook runs inside a delivery and blocks there, which keeps that delivery under way for as
  // long as the gate is closed.
  view.onStrip = [&](const IgcRect&) { gate.pass(); };
  view.setView(IgcRect(kSize), 1.0, IgcXY());
  view.attachImage(img.image);
  view.resumeUpdates();
  gate.awaitWaiting(1);
  // The stop needs a thread of its own because it has to block, while this thread must stay free
  // to open the gate.
  std::thread stopper([&] {
    view.suspendUpdates();
    stopped = true;
  });
  // Gives a stop that does not wait enough time to return and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped.load()) << "stop returned while a strip was being drawn";
  gate.open();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  // One strip was being drawn; the stop kept the other 34 tiles from following it.
  EXPECT_EQ(view.delivered().size(), 1u);
}

TEST_F(ImfViewTest, AFailingDeliveryIsPostedOnceAndStopStillReturns) {
  ImfTestViewImage img(kSize);
  ImfTestView view;
  view.onStrip = [](const IgcRect&) { throw new IgcEx_LogicError(IgcNewWhere("ImfViewTest", __LINE__), "no display"); };
  IgcClearExceptionQueue();
  show(view, img.image, 1.0);
  view.suspendUpdates();
  int posted = 0;
  while (IgcPopException()) ++posted;
  // There are 35 tiles whose drawing could throw, yet a single exception may reach the queue.
  EXPECT_EQ(posted, 1);
}

namespace {
class FailingOp : public ImfTestOpBase {
 public:
  FailingOp() : ImfTestOpBase(IgcRectArea()) {}
  void* computeTile(ImfTile&, SupplierIter, SupplierIter) override {
    throw new IgcEx_LogicError(IgcNewWhere("ImfViewTest", __LINE__), "tile failed");
  }
  IgcSmartPointer<ImfNode> clone() const override { return IgcSmartPointer<ImfNode>(new FailingOp); }
};
}  // namespace

TEST_F(ImfViewTest, AFailedRenderIsReportedAndNeverThrownToTheCaller) {
  ImfTestViewImage img(IgcXY(40, 40), new FailingOp);
  ImfTestView view;
  IqaResetFailureCount();
  IgcClearExceptionQueue();
  EXPECT_NO_THROW(show(view, img.image, 1.0));
  EXPECT_EQ(IqaFailureCount(), 1) << "the waiter's done check";
  EXPECT_TRUE(IgcPopException()) << "the failure reached no queue";
  // No pixels were drawn for the area, so it must not be taken for done.
  EXPECT_FALSE(view.pendingArea().isEmpty());
  // The failure was provoked, so the count and the queue are emptied again and later checks do not
  // find it there.
  IqaResetFailureCount();
  IgcClearExceptionQueue();
}

TEST_F(ImfViewTest, AViewAndItsLayersSayWhenTheyGoAndAMoveAsksForARepaint) {
  // Both logs are declared outside the view's block, since the last notices are sent while the
  // view is being destroyed.
  struct Log : IgcReceiver {
    std::vector<std::pair<int, IgcRectArea>> got;
    void receive(IgcMessage* m) override {
      // Kind and value are packed into one number: 30 is kind 3 with value 0, and 1 is kind 0 with
      // value 1.
      if (auto* u = dynamic_cast<ImfBufUpdateMessage*>(m)) got.push_back({u->kind * 10 + u->value, u->area});
    }
  } viewLog, layerLog;
  ImfTestViewImage img(IgcXY(64, 64));
  {
    ImfTestView view;
    view.setView(IgcRect(0, 0, 32, 32), 1.0, IgcXY());
    view.attachImage(img.image);
    view.attach(&viewLog);
    view.layer(2).attach(&layerLog);
    view.setView(IgcRect(8, 8, 40, 40), 1.0, IgcXY());
    ASSERT_EQ(viewLog.got.size(), 1u);
    EXPECT_EQ(viewLog.got[0].first, 30);
    EXPECT_EQ(viewLog.got[0].second, IgcRectArea(IgcRect(8, 8, 40, 40)));
    // Drops the repaint request, so that the notice sent on destruction is the only entry left to
    // count.
    viewLog.got.clear();
  }
  ASSERT_EQ(viewLog.got.size(), 1u);
  EXPECT_EQ(viewLog.got[0].first, 1);  // kind 0, value 1
  EXPECT_TRUE(viewLog.got[0].second.isEmpty());
  ASSERT_FALSE(layerLog.got.empty());
  // Only the last entry is compared, which leaves room for notices the layer sent earlier, during
  // the move.
  EXPECT_EQ(layerLog.got.back().first, 1);
}

// ---- teardown ----

TEST_F(ImfViewTest, DeletingAViewWhileItRendersIsSafe) {
  ImfTestViewImage img(kSize, new ImfTestGatedOp(&gate, 1));
  for (int round = 0; round < 40; ++round) {
    gate.close();
    auto view = std::make_unique<ImfTestView>();
    view->setView(IgcRect(kSize), 1.0, IgcXY());
    view->attachImage(img.image);
    view->resumeUpdates();
    // Even rounds make sure that a worker has reached the gate before the view goes. Odd rounds
    // leave it to chance: every second one of them sleeps first, for 1000 microseconds in round 5,
    // and the others delete the view right after the gate opens.
    if (round % 2 == 0) gate.awaitWaiting(1);
    gate.open();
    if (round % 4 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
    view.reset();
    // A new operator each round, so that tiles are computed again.
    IgcSmartPointer<ImfNode> op(new ImfTestGatedOp(&gate, 1));
    img.image->push(op.get(), 0);
  }
  gate.open();
}

TEST_F(ImfViewTest, ATileTheRenderNodeIsAboutToDeliverWhenTheViewGoesIsDropped) {
  ImfTestViewImage img(IgcXY(20, 20), new ImfTestGatedOp(&gate, 5, &rasterGate));
  auto view = std::make_unique<ImfTestView>();
  // Closed before updates resume, so the single 20 x 20 tile cannot get its raster through early.
  rasterGate.close();
  view->setView(IgcRect(0, 0, 20, 20), 1.0, IgcXY());
  view->attachImage(img.image);
  view->resumeUpdates();
  // The render node has its tile and waits for the tile's raster: it has
  // passed its own checks and is about to deliver.
  rasterGate.awaitWaiting(1);
  // The view has to go without waiting for the blocked render node, since the gate opens only on
  // the next line.
  view.reset();
  rasterGate.open();
  // No display is left to compare; the test is that the late delivery touches nothing of the
  // deleted view.
  ImfTestRead(*img.image->headState(), ImfTestRequest(1.0));
}

TEST_F(ImfViewTest, SixteenViewsOnSixteenThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own image and view, from 90 x 70 up to 195 x 115, while the scheduler
      // is shared by all sixteen.
      ImfTestViewImage img(IgcXY(90 + 7 * t, 70 + 3 * t));
      ImfTestView view;
      for (double s : {1.0, 0.5, 0.25, 0.3, 1.0}) {
        show(view, img.image, s);
        if (!view.pendingArea().isEmpty()) ++failures;
      }
      // The last scale shown is 1.0, so the display must equal the source without any tolerance.
      if (!(view.pixels() == img.source)) ++failures;
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
