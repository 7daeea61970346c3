// Speculative tile work: nothing without the switch; the plan (hot cells
// first, then the changed area from the smallest usable scale up, within
// the budget); and with the switch on, the planned tiles asked for in the
// background.

#include "ImfCore/ImfNode_SpeculativeWork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "IgcWork/IgcWorkSettings.h"
#include "ImfCore/ImfAnchor_Solid.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestOps.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "Irs/IrsPixelValue.h"

namespace {

class ImfNode_SpeculativeWorkTest : public ImfSchedulerFixture {
 protected:
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    IgcSmartPointer<ImfAnchor_Solid> a(
        new ImfAnchor_Solid(IgcRect(0, 0, 300, 200), IrsPixelValue(IrsPixelType(Irs::RGB), 9, 9, 9, 0, 0)));
    a->freeze();
    image = ImfImage::create(a.get());
  }
  void TearDown() override {
    image.release();
    ImfSchedulerFixture::TearDown();
  }
  static void setSwitch(bool on, int64_t bytes = 8388608) {
    IgcWorkSettings s = IgcWorkSettings::current();
    s.nodeConnectFlag = on;
    s.nodeConnectBytes = bytes;
    applyWorkSettings(s);
  }
  IgcSmartPointer<ImfImage> image;
};

// A node that plans while it connects, keeping what it planned.
class PlanningOp : public ImfTestPointOp {
 public:
  PlanningOp() : ImfTestPointOp(1, 1, IgcRectArea(IgcRect(0, 0, 150, 100))) {}
  void connect() override {
    ImfTestPointOp::connect();
    planned = ImfNode_SpeculativeWork::plan(*this);
  }
  std::vector<ImfTileAddrSpatial> planned;
};

}  // namespace

TEST_F(ImfNode_SpeculativeWorkTest, WithTheSwitchOffConnectingPlansNothingAndStartsNoWork) {
  ASSERT_FALSE(IgcWorkSettings::liveNodeConnectFlag());
  image->noteRequest(IgcRect(0, 0, 300, 200), 1.0);
  IgcSmartPointer<ImfTestPointOp> n(new ImfTestPointOp(3, 7));
  image->push(n.get(), 0);
  EXPECT_FALSE(n->isSpeculative());
  EXPECT_FALSE(n->speculativeWork());
}

TEST_F(ImfNode_SpeculativeWorkTest, ThePlanTakesHotCellsFirstThenTheChangedAreaFromTheSmallestScaleUp) {
  image->noteRequest(IgcRect(0, 0, 10, 10), 2.0);      // not noted
  // A cell outside the usable scales, put there directly, is passed over.
  image->hotList().touch(ImfTAS_HotlistKey(ImfTileAddrSpatial(2.0, 0, 0, 128, 128)));
  image->noteRequest(IgcRect(200, 150, 210, 160), 1.0);  // cell (1,1)
  image->noteRequest(IgcRect(0, 0, 10, 10), 0.5);      // cell (0,0) at 0.5, the most recent
  IgcSmartPointer<PlanningOp> n(new PlanningOp);
  image->push(n.get(), 0);
  const std::vector<ImfTileAddrSpatial>& p = n->planned;
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p[0], ImfTileAddrSpatial(0.5, 0, 0, 128, 128));
  EXPECT_EQ(p[1], ImfTileAddrSpatial(1.0, 1, 1, 128, 128));
  // Then the changed area (0,0)-(150,100): one cell at each of the 19
  // scales from 2^-19 up to 0.5, two at 1.
  EXPECT_EQ(p[2], ImfTileAddrSpatial(std::ldexp(1.0, -19), 0, 0, 128, 128));
  ASSERT_EQ(p.size(), 2u + 19u + 2u);
  EXPECT_EQ(p[p.size() - 3], ImfTileAddrSpatial(0.5, 0, 0, 128, 128));
  EXPECT_EQ(p[p.size() - 2], ImfTileAddrSpatial(1.0, 0, 0, 128, 128));
  EXPECT_EQ(p[p.size() - 1], ImfTileAddrSpatial(1.0, 1, 0, 128, 128));
}

TEST_F(ImfNode_SpeculativeWorkTest, TheBudgetBoundsThePlan) {
  image->noteRequest(IgcRect(0, 0, 300, 200), 1.0);  // six hot cells
  setSwitch(false, 3 * 128 * 128 * 2);               // two cells of RGB
  IgcSmartPointer<PlanningOp> n(new PlanningOp);
  image->push(n.get(), 0);
  setSwitch(false);
  EXPECT_EQ(n->planned.size(), 2u);

  // Without hot cells: one changed-area cell at each of the 19 reduced
  // scales, then the first of the two at full resolution fills a budget of
  // 20 cells.
  IgcSmartPointer<ImfAnchor_Solid> a(
      new ImfAnchor_Solid(IgcRect(0, 0, 300, 200), IrsPixelValue(IrsPixelType(Irs::RGB), 9, 9, 9, 0, 0)));
  a->freeze();
  IgcSmartPointer<ImfImage> cold = ImfImage::create(a.get());
  setSwitch(false, 3 * 128 * 128 * 20);
  IgcSmartPointer<PlanningOp> m(new PlanningOp);
  cold->push(m.get(), 0);
  setSwitch(false);
  ASSERT_EQ(m->planned.size(), 20u);
  EXPECT_EQ(m->planned.back(), ImfTileAddrSpatial(1.0, 0, 0, 128, 128));
}

TEST_F(ImfNode_SpeculativeWorkTest, WithTheSwitchOnThePlannedTilesAreAskedForInTheBackground) {
  image->noteRequest(IgcRect(200, 150, 210, 160), 1.0);
  setSwitch(true);
  IgcSmartPointer<ImfTestPointOp> n(new ImfTestPointOp(3, 7));
  image->push(n.get(), 0);
  setSwitch(false);
  EXPECT_TRUE(n->isSpeculative());
  for (int i = 0; i < 2000 && !n->speculativeWork(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(n->speculativeWork());
  // The hot cell's tile is in the node's cache.
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, 1, 1, 128, 128, n.get()).findTile();
  EXPECT_TRUE(t);
}
