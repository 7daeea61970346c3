/*
 * Tests a rank packed into one signed 32-bit integer, a signed class in the top four bits and a
 * fraction in the low 28, and the shared machinery that hands such ranks to works. An assignment
 * steps a common counter down and uses it as the fraction, so earlier requests outrank later ones
 * of the same class. The rank is stored in the work, and a node holding a soft reference to the
 * work goes into a list kept in descending order. A changed rank marks the work dirty and requests
 * a finalize unless it was dirty already. Tests that touch the counter or the list use the
 * fixture, which resets both.
 */
#include "IgcWork/IgcPriRank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "IgcWork/IgcWorkRanked.h"

namespace {

// A whole class in fraction units, 2^28; kUnit is the real value of one such unit, about 3.7e-9.
constexpr int32_t kOne = IgcPriRank::kFractionOne;
constexpr double kUnit = 1.0 / double(kOne);

// A work as the rank list sees it: counts the finalize requests.
class FakeWork : public IgcWorkRanked {
 public:
  void discardContents() override {}
  void addToFinalizeList() override { finalizeCalls.fetch_add(1); }
  std::atomic<int> finalizeCalls{0};
};

using WorkPtr = IgcSmartPointer<FakeWork>;

// The first call, without a buffer, only asks for the count and the second fills the vector. The
// list must not change in between, so call this only while no other thread assigns ranks.
std::vector<IgcWorkRanked*> listed() {
  std::vector<IgcWorkRanked*> out(IgcPriRank::listedWorks(nullptr, 0));
  IgcPriRank::listedWorks(out.data(), int(out.size()));
  return out;
}

class IntrinsicRanks : public ::testing::Test {
 protected:
  void SetUp() override {
    IgcPriRank::deleteAllRankNodes();
    IgcPriRank::resetCounterForTest();
  }
  // The local pointers of a test are gone by now, so leftover nodes may hold the last references
  // to its works; deleting the nodes lets those works go.
  void TearDown() override { IgcPriRank::deleteAllRankNodes(); }
};

TEST(IgcPriRank, FractionClampRules) {
  struct Case {
    double x;
    int32_t fraction;
  } cases[] = {
      {-1.0, 0},
      {-kUnit, 0},  // a negative value is 0, not the minimum positive fraction
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {0.0, 0},
      {1e-12, 1},  // a positive fraction never collapses to 0
      {kUnit * 0.999, 1},
      {kUnit, 1},
      {kUnit * 1.5, 1},
      {kUnit * 3, 3},
      {0.25, kOne / 4},
      {0.5, kOne / 2},
      {0.99999999999, 0xFFFFFFF},  // not the next class
      {1.0 - kUnit, kOne - 1},
      {1.0, kOne - 1},
      {5.0, kOne - 1},
      {std::numeric_limits<double>::infinity(), kOne - 1},
  };
  for (int cls : {0, 1, 3, 7, -1, -8}) {
    IgcPriRank base = IgcPriRank::make(cls, 0);
    for (const Case& c : cases) {
      // The starting fraction 12345 must leave no trace: withFraction replaces the fraction and
      // keeps the class, for negative classes too.
      IgcPriRank r = IgcPriRank::make(cls, 12345).withFraction(c.x);
      EXPECT_EQ(r.fraction(), c.fraction) << "x=" << c.x << " cls=" << cls;
      EXPECT_EQ(r.cls(), cls) << "x=" << c.x;
      EXPECT_EQ(r.classBase(), base);
      EXPECT_EQ(IgcPriRank::fractionFor(c.x), c.fraction);
    }
  }
}

TEST(IgcPriRank, AddingToTheFractionKeepsTheClass) {
  struct Case {
    int32_t from;
    double delta;
    int32_t fraction;
  } cases[] = {
      {kOne / 2, -kUnit, kOne / 2 - 1},  // one counter step
      {1, -kUnit, 0},
      {0, -kUnit, 0},               // exhausted: stays at 0
      {kOne - 1, kUnit, kOne - 1},  // never carries into the next class
      {kOne / 2, 0.6, kOne - 1},
      {kOne / 2, -0.6, 0},
      {0, 1e-15, 1},
  };
  for (const Case& c : cases) {
    // 0.5 + 0.6 would be 1.1 and is held at kOne - 1, while 0.5 - 0.6 ends at 0; without the clamp
    // either sum would spill into a neighbouring class.
    IgcPriRank r = IgcPriRank::make(3, uint32_t(c.from)).addFraction(c.delta);
    EXPECT_EQ(r.cls(), 3);
    EXPECT_EQ(r.fraction(), c.fraction) << c.from << " + " << c.delta;
  }
}

TEST(IgcPriRank, RepeatedDecayTruncatesTowardZeroAndStaysInClass) {
  // A fraction of one half loses 0.05 per step: nine steps leave it just
  // under 0.05, the tenth takes it to 0, where it stays.
  IgcPriRank r = IgcPriRank::make(1, kOne / 2);
  for (int i = 0; i < 9; ++i) r = r.addFraction(-0.05);
  EXPECT_GT(r.fraction(), 0);
  // Each step drops what lies below one unit, so the result ends slightly under the exact 0.05 and
  // the tenth step goes below zero, which clamps to 0.
  EXPECT_LT(r.fractionReal(), 0.05);
  r = r.addFraction(-0.05);
  EXPECT_EQ(r.fraction(), 0);
  r = r.addFraction(-0.05);
  EXPECT_EQ(r, IgcPriRank::make(1, 0));
}

TEST(IgcPriRank, ClassFractionAndSignedComparison) {
  struct Case {
    uint32_t bits;
    int cls;
    int32_t fraction;
    bool wanted;
  } cases[] = {
      {0x00000000u, 0, 0, false},        {0x0FFFFFFFu, 0, 0xFFFFFFF, false}, {0x10000000u, 1, 0, true},
      {0x28000000u, 2, 0x8000000, true}, {0x38000000u, 3, 0x8000000, true},  {0x7FFFFFFFu, 7, 0xFFFFFFF, true},
      {0x80000000u, -8, 0, true},        {0xF8000000u, -1, 0x8000000, true},
  };
  // 0x38000000 splits into class 3 and fraction 0x8000000, one half, so it reads 3.5. In
  // 0xF8000000 the top four bits are -1 as a signed number, and adding the half gives -0.5.
  for (const Case& c : cases) {
    IgcPriRank r(int32_t(c.bits));
    EXPECT_EQ(r.cls(), c.cls) << std::hex << c.bits;
    EXPECT_EQ(r.fraction(), c.fraction) << std::hex << c.bits;
    // Wanted depends on the class alone: class 0 is unwanted even with the largest fraction, while
    // negative classes count as wanted.
    EXPECT_EQ(r.isWanted(), c.wanted) << std::hex << c.bits;
    EXPECT_EQ(uint32_t(r.classBase().value()), c.bits & 0xF0000000u);
  }
  // Signed order: a top bit ranks below class 0; each class above every lower one.
  const uint32_t ascending[] = {0x80000000u, 0xF8000000u, 0xFFFFFFFFu, 0x00000000u, 0x0FFFFFFFu,
                                0x10000000u, 0x28000000u, 0x2FFFFFFFu, 0x30000000u, 0x38000000u};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    IgcPriRank lo(int32_t(ascending[i])), hi(int32_t(ascending[i + 1]));
    EXPECT_LT(lo, hi) << std::hex << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(hi, lo);
    EXPECT_FALSE(hi <= lo);
  }
  EXPECT_EQ(IgcPriRank::class2Half.value(), 0x28000000);
  EXPECT_EQ(IgcPriRank::class3Half.value(), 0x38000000);
}

TEST(IgcPriRank, TextForm) {
  struct Case {
    uint32_t bits;
    const char* text;
  } cases[] = {
      {0x38000000u, "3.5 [int 939524096]"},
      {0x10000001u, "1.00000000373 [int 268435457]"},
      {0xF8000000u, "-0.5 [int -134217728]"},
      {0u, "0 [int 0]"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    os.precision(3);
    os << IgcPriRank(int32_t(c.bits));
    EXPECT_EQ(os.str(), c.text);
    // At precision 3 the second case would print as 1, so the operator has to use more digits of
    // its own and then restore the caller's setting.
    EXPECT_EQ(os.precision(), 3);
  }
  std::ostringstream os;
  IgcPriRank::dump(os, IgcDumpContext{"R", 1, nullptr}, IgcPriRank::class2Half);
  EXPECT_NE(os.str().find("2.5 [int 671088640]\n"), std::string::npos) << os.str();
}

TEST_F(IntrinsicRanks, FreshCounterGivesDecreasingFractionsAboveLowerClasses) {
  WorkPtr a(new FakeWork), b(new FakeWork);
  IgcPriRank::assignIntrinsicRank3(a.get());
  IgcPriRank::assignIntrinsicRank3(b.get());
  // The counter starts at 2^27, one half, and is stepped before use, so the first work gets 2^27 -
  // 1.
  EXPECT_EQ(a->intrinsicPri(), IgcPriRank::make(3, (1u << 27) - 1));
  EXPECT_EQ(b->intrinsicPri(), IgcPriRank::make(3, (1u << 27) - 2));
  EXPECT_GT(b->intrinsicPri(), IgcPriRank::make(2, 0xFFFFFFF));
  EXPECT_EQ(IgcPriRank::liveNodeCount(), 2);
  EXPECT_EQ(a->softRefs(), 1);  // the node's
  EXPECT_NE(a->rankNode(), nullptr);
  EXPECT_EQ(a->finalizeCalls.load(), 1);
  EXPECT_TRUE(a->rankDirty());
  EXPECT_EQ(listed(), (std::vector<IgcWorkRanked*>{a.get(), b.get()}));
}

TEST_F(IntrinsicRanks, ListStaysInDescendingOrderAcrossClasses) {
  WorkPtr c1(new FakeWork), c3(new FakeWork), c2(new FakeWork), c1b(new FakeWork);
  IgcPriRank::assignIntrinsicRank1(c1.get());
  IgcPriRank::assignIntrinsicRank3(c3.get());
  IgcPriRank::assignIntrinsicRankLike(c2.get(), IgcPriRank::class2Half);
  // The same class as c1 but a later, smaller fraction, so c1b is listed behind it.
  IgcPriRank::assignIntrinsicRank(c1b.get(), 1);
  EXPECT_EQ(c2->intrinsicPri().cls(), 2);
  EXPECT_EQ(listed(), (std::vector<IgcWorkRanked*>{c3.get(), c2.get(), c1.get(), c1b.get()}));
}

TEST_F(IntrinsicRanks, AWorkReassignedWhenDoneFallsBehindEarlierRequests) {
  WorkPtr first(new FakeWork), second(new FakeWork);
  IgcPriRank::assignIntrinsicRank1(first.get());
  IgcPriRank::assignIntrinsicRank1(second.get());
  ASSERT_GT(first->intrinsicPri(), second->intrinsicPri());
  IgcPriRank::reassignIntrinsicRank(first.get());
  EXPECT_EQ(first->intrinsicPri().cls(), 1);
  // The reassignment drew a new fraction from the counter, lower than the one second had received.
  EXPECT_LT(first->intrinsicPri(), second->intrinsicPri());
  EXPECT_EQ(listed(), (std::vector<IgcWorkRanked*>{second.get(), first.get()}));
  EXPECT_EQ(IgcPriRank::liveNodeCount(), 2);  // the node was reused
}

TEST_F(IntrinsicRanks, StoreMarksDirtyOnceAndIgnoresAnUnchangedRank) {
  WorkPtr w(new FakeWork);
  // A new work already has rank 0, so this store changes nothing and must not queue it.
  IgcPriRank::storeIntrinsicRank(w.get(), IgcPriRank(0));
  EXPECT_FALSE(w->rankDirty());
  EXPECT_EQ(w->finalizeCalls.load(), 0);
  IgcPriRank::storeIntrinsicRank(w.get(), IgcPriRank::class3Half);
  EXPECT_TRUE(w->rankDirty());
  EXPECT_EQ(w->finalizeCalls.load(), 1);
  // Already dirty: only stored.
  IgcPriRank::storeIntrinsicRank(w.get(), IgcPriRank::class2Half);
  EXPECT_EQ(w->intrinsicPri(), IgcPriRank::class2Half);
  EXPECT_EQ(w->finalizeCalls.load(), 1);
  // After the finalize step cleared the flag, a change queues the work again.
  w->clearRankDirty();
  IgcPriRank::storeIntrinsicRank(w.get(), IgcPriRank::class2Half);
  EXPECT_EQ(w->finalizeCalls.load(), 1);
  IgcPriRank::storeIntrinsicRank(w.get(), IgcPriRank::class3Half);
  EXPECT_EQ(w->finalizeCalls.load(), 2);
  IgcPriRank::setRankOffset(w.get(), 7);
  EXPECT_EQ(w->rankOffset(), 7);
  EXPECT_EQ(w->finalizeCalls.load(), 2);  // still dirty
}

TEST_F(IntrinsicRanks, DeletingTheNodeDropsItsSoftReference) {
  WorkPtr w(new FakeWork);
  IgcPriRank::assignIntrinsicRank1(w.get());
  ASSERT_EQ(w->softRefs(), 1);
  IgcPriRank::deleteRankNode(w.get());
  EXPECT_EQ(w->softRefs(), 0);
  EXPECT_EQ(w->rankNode(), nullptr);
  EXPECT_EQ(IgcPriRank::liveNodeCount(), 0);
  IgcPriRank::deleteRankNode(w.get());    // none: nothing happens
  EXPECT_EQ(w->intrinsicPri().cls(), 1);  // the rank stays
}

TEST_F(IntrinsicRanks, TheNodeKeepsADroppedWorkUntilDeleted) {
  FakeWork* raw = new FakeWork;
  WorkPtr w(raw);
  IgcPriRank::assignIntrinsicRank1(raw);
  w.release();  // zombie, kept by the node's soft reference
  EXPECT_TRUE(raw->isZombie());
  EXPECT_EQ(IgcPriRank::liveNodeCount(), 1);
  // The node held the last reference, so raw dangles after this call and must not be used again.
  IgcPriRank::deleteRankNode(raw);  // frees it
  EXPECT_EQ(IgcPriRank::liveNodeCount(), 0);
}

TEST_F(IntrinsicRanks, ADyingWorkGetsNoRank) {
  FakeWork* raw = new FakeWork;
  WorkPtr w(raw);
  // Without this soft reference, release would destroy the work and the checks below would read
  // freed memory.
  raw->addSoftRef();
  w.release();
  ASSERT_TRUE(raw->isZombie());
  IgcPriRank::assignIntrinsicRank3(raw);
  EXPECT_EQ(raw->rankNode(), nullptr);
  EXPECT_EQ(raw->intrinsicPri(), IgcPriRank(0));
  EXPECT_EQ(IgcPriRank::counterFraction(), kOne / 2);  // not stepped
  raw->releaseSoftRef();
}

TEST_F(IntrinsicRanks, AnExhaustedCounterGivesEqualRanks) {
  IgcPriRank::resetCounterForTest(2);
  WorkPtr a(new FakeWork), b(new FakeWork), c(new FakeWork);
  // From 2 the counter steps to 1 and then 0, where it stays, so b and c tie. These assignments do
  // not renormalise the list, although the counter is far below a quarter.
  IgcPriRank::assignIntrinsicRank1(a.get());
  IgcPriRank::assignIntrinsicRank1(b.get());
  IgcPriRank::assignIntrinsicRank1(c.get());
  EXPECT_EQ(a->intrinsicPri(), IgcPriRank::make(1, 1));
  EXPECT_EQ(b->intrinsicPri(), IgcPriRank::make(1, 0));
  EXPECT_EQ(c->intrinsicPri(), IgcPriRank::make(1, 0));
  EXPECT_EQ(IgcPriRank::counterFraction(), 0);
}

TEST_F(IntrinsicRanks, PeekAndRankLikeDoNotStep) {
  EXPECT_EQ(IgcPriRank::peekRank(2), IgcPriRank::class2Half);
  EXPECT_EQ(IgcPriRank::rankLike(IgcPriRank::make(3, 77)), IgcPriRank::class3Half);
  EXPECT_EQ(IgcPriRank::counterFraction(), kOne / 2);
  // peekRank and rankLike show the counter as it stands, while nextRank steps it first and so
  // returns one unit less.
  EXPECT_EQ(IgcPriRank::nextRank(2), IgcPriRank::make(2, kOne / 2 - 1));
}

TEST_F(IntrinsicRanks, StepBelowAQuarterRenormalisesTheListedWorks) {
  IgcPriRank::resetCounterForTest(1000);
  WorkPtr hi(new FakeWork), lo(new FakeWork);
  IgcPriRank::assignIntrinsicRank1(lo.get());
  IgcPriRank::assignIntrinsicRank3(hi.get());
  // The two assignments only step the counter, giving lo 999 and hi 998. This call finds it below
  // a quarter, restarts it at one half and renumbers the list from the top: hi gets one half less
  // 1, lo less 2, and the returned rank less 3. Classes are kept, so the order of the list does
  // not change.
  IgcPriRank r = IgcPriRank::nextRank(2);
  EXPECT_EQ(hi->intrinsicPri(), IgcPriRank::make(3, kOne / 2 - 1));
  EXPECT_EQ(lo->intrinsicPri(), IgcPriRank::make(1, kOne / 2 - 2));
  EXPECT_EQ(r, IgcPriRank::make(2, kOne / 2 - 3));
}

TEST_F(IntrinsicRanks, ConcurrentAssignmentsGetDistinctFractions) {
  constexpr int kThreads = 8, kEach = 500;
  std::vector<WorkPtr> works;
  for (int i = 0; i < kThreads * kEach; ++i) works.emplace_back(new FakeWork);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread works on its own slice of 500 works, so the threads share only the counter and
      // the list.
      for (int i = 0; i < kEach; ++i) IgcPriRank::assignIntrinsicRank1(works[t * kEach + i].get());
    });
  for (auto& th : threads) th.join();
  std::set<int32_t> fractions;
  // All works are in class 1, so distinct values mean distinct fractions.
  for (auto& w : works) fractions.insert(w->intrinsicPri().value());
  EXPECT_EQ(fractions.size(), works.size());
  std::vector<IgcWorkRanked*> order = listed();
  ASSERT_EQ(order.size(), works.size());
  for (size_t i = 0; i + 1 < order.size(); ++i) EXPECT_GT(order[i]->intrinsicPri(), order[i + 1]->intrinsicPri());
  // One step for each assignment, 8 x 500 = 4000 in all; a lost update between threads would leave
  // the counter higher.
  EXPECT_EQ(IgcPriRank::counterFraction(), kOne / 2 - kThreads * kEach);
}

}  // namespace
