/*
 * Exercises copy-on-write sharing through a small vector-holding body and a value class over the
 * smart value template. Values that are copied or assigned share one body and raise its reference
 * count; push goes through makeUnique, which copies the body first when another value still uses
 * it. Two process-wide counters record live bodies and clones, and the tests compare them with
 * readings taken beforehand.
 */
#include "Igc/IgcSmartValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Live bodies: up in both constructors, down in the destructor. Atomic because the thread test
// creates and drops bodies on eight threads at once.
std::atomic<int> gBodies{0};
std::atomic<int> gClones{0};

struct Body : IgcRefCount {
  Body() { ++gBodies; }
  Body(const Body& o) : IgcRefCount(o), data(o.data) { ++gBodies; }
  ~Body() override { --gBodies; }
  Body* clone() const {
    ++gClones;
    return new Body(*this);
  }
  std::vector<int> data;
};

// A value type built on the template the way regions and paths are.
class Value : public IgcSmartValue<Body> {
 public:
  Value() : IgcSmartValue<Body>(empty()) {}
  explicit Value(Body* b) : IgcSmartValue<Body>(b) {}
  void push(int v) { makeUnique()->data.push_back(v); }
  const std::vector<int>& data() const { return body()->data; }
  int count() const { return body()->refCount(); }

  // One process-wide empty body, kept by a reference of its own.
  static Body* empty() {
    // Holding a reference of its own keeps the count from reaching zero when the last empty Value
    // goes away, so the pointer stays valid for the whole run.
    static Body* e = [] {
      Body* b = new Body;
      b->adopt();
      return b;
    }();
    return e;
  }
};

}  // namespace

TEST(IgcSmartValue, FreshBodyIsAdoptedOwnedBodyIsShared) {
  Body* b = new Body;
  Value v(b);
  EXPECT_EQ(v.count(), 1);
  int before = Value::empty()->refCount();
  {
    Value e1, e2;
    EXPECT_TRUE(e1.sharesBodyWith(e2));
    EXPECT_EQ(Value::empty()->refCount(), before + 2);
  }
  EXPECT_EQ(Value::empty()->refCount(), before);
}

TEST(IgcSmartValue, CopySharesAndReleaseDrops) {
  int bodies = gBodies;
  {
    Value a(new Body);
    Value b(a);
    EXPECT_TRUE(a.sharesBodyWith(b));
    EXPECT_EQ(a.count(), 2);
    b.release();
    EXPECT_EQ(a.count(), 1);
    EXPECT_EQ(gBodies, bodies + 1);
  }
  EXPECT_EQ(gBodies, bodies);
}

TEST(IgcSmartValue, ChangingASharedValueCopiesTheBody) {
  Value a(new Body);
  a.push(1);
  Value b(a), c(a);
  int clones = gClones;
  const Body* shared = a.body();
  // Three values share the body here, so the push clones it: b leaves with a count of 1 and the
  // old body drops from 3 to 2.
  b.push(2);
  EXPECT_EQ(gClones, clones + 1);
  EXPECT_NE(b.body(), shared);
  EXPECT_EQ(b.count(), 1);
  EXPECT_EQ(b.data(), (std::vector<int>{1, 2}));
  EXPECT_EQ(a.data(), (std::vector<int>{1}));
  EXPECT_EQ(c.data(), (std::vector<int>{1}));
  EXPECT_EQ(a.count(), 2);  // a and c still share
}

TEST(IgcSmartValue, SoleUserIsChangedInPlace) {
  Value a(new Body);
  const Body* own = a.body();
  int clones = gClones;
  a.push(5);
  a.push(6);
  EXPECT_EQ(a.body(), own);
  EXPECT_EQ(gClones, clones);
  // The shared empty body is never written to.
  Value e;
  e.push(1);
  EXPECT_TRUE(Value::empty()->data.empty());
  EXPECT_EQ(e.data(), (std::vector<int>{1}));
}

TEST(IgcSmartValue, AssignmentSharesAndSelfAssignmentChangesNothing) {
  Value a(new Body), b(new Body);
  a.push(1);
  // a is the only user of its body, so an assignment that dropped the old body before taking the
  // new one would destroy the data being assigned.
  const Value& alias = a;
  a = alias;
  EXPECT_EQ(a.count(), 1);
  b = a;
  EXPECT_TRUE(b.sharesBodyWith(a));
  EXPECT_EQ(a.count(), 2);
  b.adoptBody(new Body);
  EXPECT_EQ(a.count(), 1);
  EXPECT_EQ(b.count(), 1);
  EXPECT_TRUE(b.data().empty());
}

TEST(IgcSmartValue, ThreadsWritingTheirCopiesNeverSeeEachOther) {
  Value shared(new Body);
  shared.push(-1);
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        Value mine(shared);
        mine.push(t);
        Value second(mine);
        second.push(r);
        // Each thread writes just its own element of ok, so the counters need no lock and are read
        // after the joins.
        if (mine.data() == std::vector<int>{-1, t} && second.data() == std::vector<int>{-1, t, r}) ++ok[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kRounds);
  EXPECT_EQ(shared.data(), std::vector<int>{-1});
  EXPECT_EQ(shared.count(), 1);
}
