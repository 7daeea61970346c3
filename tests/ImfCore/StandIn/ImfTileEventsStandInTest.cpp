// A tile's life as the tile-tracking library sees it (the stand-in beside
// this test): created, run, done, purged and destroyed, in that order, and
// the state's view and end around them.

#include <gtest/gtest.h>

#include <vector>

#include "Igc/IgcModule.h"
#include "ImfCore/ImfTracker.h"
#include "ImfCore/Support/ImfTestChain.h"

using namespace imftest;

namespace {

struct Call {
  int kind;
  int event;
  const void* object;
};

std::vector<Call> calls(const IgcModulePtr& m) {
  auto count = m->entry<int (*)()>("panewatchStandInCount");
  auto at = m->entry<void (*)(int, int*, int*, const void**, int*)>("panewatchStandInCall");
  std::vector<Call> out(count());
  int bounds[4];
  for (int i = 0; i < int(out.size()); ++i) at(i, &out[i].kind, &out[i].event, &out[i].object, bounds);
  return out;
}

TEST(ImfTileEventsStandIn, ATileIsReportedCreatedRunDonePurgedAndDestroyed) {
  SchedulerScope sched(0);
  ImfTestRoot* root = ImfTestRoot::make(IgcXY(300, 200));
  ASSERT_TRUE(ImfTracker::isOn());
  IgcModulePtr lib = new IgcModule("Panewatch");
  IgcSmartPointer<ImfTile> t = ImfTileAddr(1.0, 0, 0, 128, 128, root, 0, 0).tile();
  const void* tile = t.get();
  computeAndCopy(t.get());
  IgcWorkStepLoop();
  // A purge is refused while the waiter's lock is still being let go.
  for (int i = 0; i < 100 && t->hasRaster(); ++i) {
    t->purgeNow();
    IgcWorkStepLoop();
  }
  ASSERT_FALSE(t->hasRaster());
  t.release();
  IgcWorkStepLoop();
  root->release();

  std::vector<int> events;
  bool viewFirst = false, endLast = false;
  std::vector<Call> got = calls(lib);
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].kind == 2 && got[i].object == tile) events.push_back(got[i].event);
    if (got[i].kind == 0 && got[i].object == root && events.empty()) viewFirst = true;
    if (got[i].kind == 1 && got[i].object == root) endLast = i + 1 == got.size();
  }
  EXPECT_TRUE(viewFirst);
  EXPECT_TRUE(endLast);
  const std::vector<int> want = {ImfTracker::Created, ImfTracker::Run, ImfTracker::Done, ImfTracker::Purged,
                                 ImfTracker::Destroyed};
  EXPECT_EQ(events, want);
}

}  // namespace
