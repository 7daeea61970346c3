// Image states: freezing and sequence numbers, the scale classes and
// primary addresses, tile claims, failure recording and the zombie state.

#include "ImfCore/ImfImageState.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "Igc/IgcExceptionQueue.h"
#include "ImfCore/ImfException.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestState.h"
#include "Irs/Support/IrsRaise.h"

TEST(ImfImageState, FreezingGivesConsecutiveSequenceNumbersAndARootItsWholeImage) {
  // The counter holds the last number given out, so setting it to 0 makes the next freeze return
  // 1. Numbers follow the order of the freeze calls, not the order in which the states were made.
  ImfImageState::setSequenceCounter(0);
  ImfTestState* a = ImfTestState::make(IgcXY(300, 200));
  ImfTestState* b = ImfTestState::make(IgcXY(0, 50));
  EXPECT_FALSE(a->isFrozen());
  // A state has no number until it is frozen, and asking for one raises a logic error instead of
  // returning a placeholder.
  IrsRaised r = IrsCatchRaise([&] { a->sequenceNumber(); });
  EXPECT_EQ(r.description, IrsLogicErrorText("ImageState not frozen"));
  a->freeze();
  b->freeze();
  EXPECT_TRUE(a->isFrozen());
  EXPECT_EQ(a->sequenceNumber(), 1);
  EXPECT_EQ(b->sequenceNumber(), 2);
  EXPECT_EQ(a->area().bounds(), IgcRect(0, 0, 300, 200));
  // A root's area is its full image rectangle, and with a width of 0 that rectangle covers
  // nothing, although the height is 50.
  EXPECT_TRUE(b->area().isEmpty());

  // A state with a predecessor keeps the area it was given.
  ImfTestState* c = ImfTestState::make(IgcXY(300, 200));
  c->setPredecessor(a);
  c->setArea(IgcRectArea(IgcRect(10, 10, 20, 20)));
  // Having a predecessor is what stops freeze() from replacing the area with the whole 300x200
  // image. Both setters must run before it.
  c->freeze();
  EXPECT_EQ(c->area().bounds(), IgcRect(10, 10, 20, 20));
  EXPECT_EQ(c->sequenceNumber(), 3);
  for (auto* s : {a, b, c}) s->release();
}

TEST(ImfImageState, AnExhaustedCounterFailsEveryLaterFreeze) {
  // One number is left: the first freeze takes INT_MAX, and the next step would overflow into the
  // negative range.
  ImfImageState::setSequenceCounter(INT_MAX - 1);
  ImfTestState* last = ImfTestState::make(IgcXY(10, 10));
  last->freeze();
  EXPECT_EQ(last->sequenceNumber(), INT_MAX);
  // Two attempts show that the counter stays exhausted. If a failed freeze let it wrap or move on,
  // the second state could get a number that is already in use.
  for (int i = 0; i < 2; ++i) {
    ImfTestState* s = ImfTestState::make(IgcXY(10, 10));
    IrsRaised r = IrsCatchRaise([&] { s->freeze(); });
    EXPECT_EQ(r.description, "Sequential number is negative");
    EXPECT_EQ(r.file, "ImfImageState");
    EXPECT_FALSE(s->isFrozen());
    s->release();
  }
  last->release();
  // The counter is shared by all states in the process, so it is put back to a usable value.
  // Without this, later tests that freeze a state without setting it first would fail.
  ImfImageState::setSequenceCounter(100);
}

// Class 0 is a primary level, class 1 a derived one and class 3 a magnified one. The tile size
// depends on a different question, whether the scale is a power of two: 2.0 is class 3 yet has
// 128x128 tiles, while 3.0 gets one tile of 900x600.
TEST(ImfImageState, ScaleClassesAndTileSizes) {
  ImfTestState* s = ImfTestState::make(IgcXY(300, 200));
  struct Case {
    double scale;
    int scaleClass;
    IgcXY tileSize;
  } cases[] = {
      {1.0, 0, {128, 128}},
      {0.5, 0, {128, 128}},
      {0.25, 0, {128, 128}},
      {0.75, 1, {225, 150}},  // not a power of two: one tile of the whole image
      {0.3, 1, {90, 60}},
      {std::ldexp(1.0, -19), 0, {128, 128}},  // the last primary level of 20
      {std::ldexp(1.0, -20), 1, {128, 128}},
      {2.0, 3, {128, 128}},  // magnified tiles are off
      {3.0, 3, {900, 600}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s->scaleClass(c.scale), c.scaleClass) << c.scale;
    EXPECT_EQ(s->tileSizeAtScale(c.scale), c.tileSize) << c.scale;
  }
  int k = 0;
  EXPECT_TRUE(ImfPow2Exponent(0.125, &k));
  EXPECT_EQ(k, -3);
  // The smallest subnormal double, 5e-324, is mathematically a power of two but is rejected along
  // with zero, negatives, infinity and NaN.
  for (double bad : {0.0, -0.5, 0.3, double(INFINITY), double(NAN), 5e-324}) EXPECT_FALSE(ImfPow2Exponent(bad, &k)) << bad;
  s->release();
}

// An address is primary only if scale, tile size and pixel type all match what the state stores
// and the last argument is 0. Each false row differs from a valid address in one such respect. At
// 0.5 the image is 150x100, so column 1 still covers x from 128 to 150.
TEST(ImfImageState, PrimaryAddressesAndClaims) {
  ImfTestState* s = ImfTestState::make(IgcXY(300, 200));
  struct Case {
    ImfTileAddr addr;
    bool primary;
  } cases[] = {
      {ImfTileAddr(1.0, 0, 0, 128, 128, s, Irs::BGR, 0), true},
      {ImfTileAddr(0.5, 1, 0, 128, 128, s, Irs::BGR, 0), true},
      {ImfTileAddr(1.0, 0, 0, 128, 128, s, 0, 0), false},  // unresolved pixel type
      {ImfTileAddr(1.0, 0, 0, 128, 128, s, Irs::RGB, 0), false},
      {ImfTileAddr(1.0, 0, 0, 128, 128, s, Irs::BGR, 150), false},
      {ImfTileAddr(1.0, 0, 0, 64, 128, s, Irs::BGR, 0), false},
      {ImfTileAddr(0.75, 0, 0, 225, 150, s, Irs::BGR, 0), false},  // derived level
      {ImfTileAddr(2.0, 0, 0, 128, 128, s, Irs::BGR, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(s->isPrimary(c.addr), c.primary) << c.addr.scale << " " << c.addr.width;

  ImfTestState* next = ImfTestState::make(IgcXY(300, 200));
  next->setPredecessor(s);
  // Claims are decided by overlap with this area at full size. At scale 1.0 tile (0,0) spans 0 to
  // 128 and meets it, while tile (1,0) begins at x=128, beyond 100. At 0.5 tile (0,0) covers
  // 256x256 full-size pixels.
  next->setArea(IgcRectArea(IgcRect(0, 0, 100, 100)));
  next->freeze();
  EXPECT_TRUE(next->claimsTile(ImfTileAddr(1.0, 0, 0, 128, 128, next)));
  EXPECT_FALSE(next->claimsTile(ImfTileAddr(1.0, 1, 0, 128, 128, next)));
  EXPECT_TRUE(next->claimsTile(ImfTileAddr(0.5, 0, 0, 128, 128, next)));
  EXPECT_FALSE(next->claimsTile(ImfTileAddr(0.5, 1, 1, 64, 64, next)));  // (128,128)-(256,256) at full size
  next->release();
  s->release();
}

TEST(ImfImageState, OnlyTheFirstFailureIsKeptAndRecordingPostsOnce) {
  // The exception queue is shared too, so leftovers from other tests would spoil the size checks
  // below.
  IgcClearExceptionQueue();
  // The next two freezes give s number 7 and t number 8. The latter appears in the text of the
  // posted exception.
  ImfImageState::setSequenceCounter(6);
  ImfTestState* s = ImfTestState::make(IgcXY(10, 10));
  s->freeze();
  auto* first = new IgcEx_LogicError(IgcNewWhere("test", 1), "first");
  s->setFailure(first);
  s->setFailure(new IgcEx_LogicError(IgcNewWhere("test", 2), "second"));
  EXPECT_EQ(s->failure(), first);
  // setFailure() only stores the exception. Posting to the queue is left to recordFailure().
  EXPECT_TRUE(IgcExceptionQueueEmpty());

  ImfTestState* t = ImfTestState::make(IgcXY(10, 10));
  t->freeze();
  std::vector<std::thread> threads;
  // The threads race to fail the same state. Whichever comes first has its exception kept, and
  // only that call posts, so the checks can't depend on a particular i.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([t, i] { t->recordFailure(new IgcEx_LogicError(IgcNewWhere("test", i), "worker")); });
  for (auto& th : threads) th.join();
  ASSERT_EQ(IgcExceptionQueueSize(), 1u);
  IgcExceptionPtr posted = IgcPopException();
  auto* failed = dynamic_cast<ImfEx_StateFailed*>(posted.get());
  ASSERT_NE(failed, nullptr);
  EXPECT_STREQ(failed->description(), "ImfImageState failure: state sequence number is 8");
  // The queue receives a wrapper, and its cause is the very object kept in the state, so both
  // views name the same failure.
  EXPECT_EQ(failed->causePtr(), t->failure());
  t->recordFailure(new IgcEx_LogicError(IgcNewWhere("test", 9), "later"));
  EXPECT_TRUE(IgcExceptionQueueEmpty());
  s->release();
  t->release();
}

TEST(ImfImageState, AZombieDropsItsPredecessorButKeepsItsMemory) {
  ImfTestState* root = ImfTestState::make(IgcXY(10, 10));
  root->freeze();
  ImfTestState* next = ImfTestState::make(IgcXY(10, 10));
  next->setPredecessor(root);
  next->freeze();
  // One reference belongs to this test and one to the next state, which keeps its predecessor
  // alive.
  EXPECT_EQ(root->refs(), 2);
  EXPECT_EQ(root->softRefs(), 2);  // its own record's, and the next state's
  {
    // The soft pointer keeps the memory of next but not its life: the release below drops the last
    // strong reference and turns it into a zombie that can still be examined here.
    IgcSoftPointer<ImfImageState> keep(next);
    next->release();
    EXPECT_TRUE(keep->isZombie());
    EXPECT_EQ(root->refs(), 1);  // no longer kept alive by the dead state
    EXPECT_EQ(root->softRefs(), 2);  // its own record's, and the dead state's
    // The pointer to the predecessor is kept, backed by a soft reference. It therefore names valid
    // memory, but no longer keeps the root alive.
    EXPECT_EQ(keep->predecessor(), root);
  }
  EXPECT_EQ(root->softRefs(), 1);  // its own record's
  root->release();
}
