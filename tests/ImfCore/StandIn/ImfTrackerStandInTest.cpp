// The tracker hooks with a tile-tracking library present (the stand-in beside
// this test): calls arrive in order with their arguments, and a posted
// tile is held for the call.

#include "ImfCore/ImfTracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "Igc/IgcModule.h"
#include "ImfCore/Support/ImfTestTile.h"

namespace {

struct Call {
  int kind;
  int event;
  const void* object;
  int bounds[4];
};

std::vector<Call> calls(const IgcModulePtr& m) {
  auto count = m->entry<int (*)()>("panewatchStandInCount");
  auto at = m->entry<void (*)(int, int*, int*, const void**, int*)>("panewatchStandInCall");
  std::vector<Call> out(count());
  for (int i = 0; i < int(out.size()); ++i) at(i, &out[i].kind, &out[i].event, &out[i].object, out[i].bounds);
  return out;
}

const ImfTestTile* gProbed = nullptr;
int gCountSeen = 0;
void probe(const void*) { gCountSeen = gProbed->refs(); }

}  // namespace

TEST(ImfTrackerStandIn, HooksReachTheLibraryInOrderAndHoldTheTileForTheCall) {
  const auto* state = reinterpret_cast<const ImfImageState*>(0x5000);
  // No attempt before the first view or event; a destroyed state makes none.
  ImfTracker::destroyState(state);
  EXPECT_EQ(ImfTracker::loadAttempts(), 0);

  ImfTracker::createView(state, IgcRect(1, 2, 300, 200));
  ASSERT_TRUE(ImfTracker::isOn());
  EXPECT_EQ(ImfTracker::loadAttempts(), 1);

  IgcModulePtr lib = new IgcModule("Panewatch");
  lib->entry<void (*)(void (*)(const void*))>("panewatchStandInProbe")(probe);

  auto* tile = new ImfTestTile;
  gProbed = tile;
  tile->adopt();
  ImfTracker::postEvent(ImfTracker::Created, tile);
  EXPECT_EQ(gCountSeen, 2);  // one more strong reference during the call
  EXPECT_EQ(tile->refs(), 1);
  ImfTracker::postEvent(ImfTracker::Run, tile);
  ImfTracker::postEvent(ImfTracker::Done, tile);
  ImfTracker::destroyState(state);

  // An unowned tile is posted without a reference (one would free it).
  auto* fresh = new ImfTestTile;
  gProbed = fresh;
  ImfTracker::postEvent(ImfTracker::Failed, fresh);
  EXPECT_EQ(gCountSeen, -1);
  EXPECT_EQ(fresh->refs(), -1);
  EXPECT_EQ(fresh->zombies, 0);
  lib->entry<void (*)(void (*)(const void*))>("panewatchStandInProbe")(nullptr);
  EXPECT_EQ(ImfTracker::loadAttempts(), 1);

  std::vector<Call> got = calls(lib);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].kind, 0);
  EXPECT_EQ(got[0].object, state);
  EXPECT_EQ(got[0].bounds[0], 1);
  EXPECT_EQ(got[0].bounds[1], 2);
  EXPECT_EQ(got[0].bounds[2], 300);
  EXPECT_EQ(got[0].bounds[3], 200);
  const int events[] = {0, 2, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[1 + i].kind, 2);
    EXPECT_EQ(got[1 + i].event, events[i]);
    EXPECT_EQ(got[1 + i].object, tile);
  }
  EXPECT_EQ(got[4].kind, 1);
  EXPECT_EQ(got[4].object, state);
  EXPECT_EQ(got[5].kind, 2);
  EXPECT_EQ(got[5].event, 6);
  EXPECT_EQ(got[5].object, fresh);

  tile->release();
  fresh->adopt();
  fresh->release();
}
