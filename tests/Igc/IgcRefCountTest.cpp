/*
 * Checks the intrusive reference count and its holder by making objects, passing them between
 * holders and watching when they are deleted. Both test types raise one global counter in their
 * destructors. It is never reset, so a test notes its value first and compares the difference.
 * Most objects come from create(), whose returned holder owns the only count.
 */
#include "Igc/IgcRefCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Atomic because the last release, and so the destructor, may run on a worker thread.
std::atomic<int> gDeleted{0};

struct Counted : IgcRefCount {
  ~Counted() override { ++gDeleted; }
  IgcSmartPointer<Counted> next_;
};

// A creator as the engine writes them: adopt, copy to the caller, drop the local holder.
IgcSmartPointer<Counted> create() {
  Counted* c = new Counted;
  // A new object's count is -1, not 0. Adopting makes it 1; without this the set and release below
  // would end at -1 instead of 1.
  c->adopt();
  IgcSmartPointer<Counted> local;
  local.set(c);  // count 2
  c->release();  // the creator's own count: 1 left, held by local
  return local;
}

// Counted through a sub-object that is not the first base.
struct Other {
  virtual ~Other() = default;
  double payload = 1.5;
};
// With Other placed first, the counted base sits at an offset inside Late, so holders must convert
// the pointer.
struct Late : Other, IgcRefCount {
  ~Late() override { ++gDeleted; }
};

}  // namespace

TEST(IgcRefCount, CreatedObjectReachesItsCallerWithCountOne) {
  int deleted = gDeleted;
  IgcSmartPointer<Counted> p = create();
  EXPECT_EQ(p->refCount(), 1);
  p.release();
  EXPECT_EQ(p.get(), nullptr);
  EXPECT_EQ(gDeleted, deleted + 1);
}

TEST(IgcRefCount, CopyOfUnownedObjectLeavesZeroAndItsReleaseDoesNotDelete) {
  int deleted = gDeleted;
  Counted* c = new Counted;
  EXPECT_EQ(c->refCount(), -1);
  {
    IgcSmartPointer<Counted> p;
    // set() only adds one, -1 to 0, and leaving the block takes it back to -1. Deletion happens on
    // the step from 1 to 0, so c is still valid afterwards.
    p.set(c);
    EXPECT_EQ(c->refCount(), 0);
  }
  EXPECT_EQ(c->refCount(), -1);
  EXPECT_EQ(gDeleted, deleted);
  // The fresh-object assignment adopts it instead.
  IgcSmartPointer<Counted> owner;
  owner = c;
  EXPECT_EQ(c->refCount(), 1);
  owner = c;  // already held: no change
  EXPECT_EQ(c->refCount(), 1);
  IgcSmartPointer<Counted> second;
  second = c;  // owned: shared
  EXPECT_EQ(c->refCount(), 2);
  second.release();
  owner.release();
  EXPECT_EQ(gDeleted, deleted + 1);
}

enum class HolderOp { Copy, SelfAssign, AssignOther, AssignNull, Move, ReleaseWithHolder };

// Runs one holder operation on a and b; returns a's count afterwards, or
// -100 when the holder reports the wrong state.
int runHolderOp(HolderOp op, Counted& a, Counted& b) {
  // The caller's holder gives a count 1 and p makes it 2. Return values are computed before p and
  // q are destroyed, so the results still include them.
  IgcSmartPointer<Counted> p(&a);
  switch (op) {
    case HolderOp::Copy: {
      IgcSmartPointer<Counted> q(p);
      return a.refCount();
    }
    case HolderOp::SelfAssign: {
      IgcSmartPointer<Counted>& alias = p;
      p = alias;
      p.assign(&a);
      return a.refCount();
    }
    case HolderOp::AssignOther:
      // assign() returns whether the holder ends up non-null.
      return p.assign(&b) ? a.refCount() : -100;
    case HolderOp::AssignNull:
      return p.assign(nullptr) ? -100 : a.refCount();
    case HolderOp::Move: {
      IgcSmartPointer<Counted> q(std::move(p));
      return p.get() == nullptr ? a.refCount() : -100;
    }
    case HolderOp::ReleaseWithHolder:
      a.addRef();
      a.release(&p);
      return a.refCount();
  }
  return -100;
}

TEST(IgcRefCount, HolderOperationsCountAsStated) {
  struct Case {
    const char* what;
    HolderOp op;
    int expected;  // a's count with the test's holder and p
  };
  const Case cases[] = {
      {"copy adds one", HolderOp::Copy, 3},
      {"self assignment changes nothing", HolderOp::SelfAssign, 2},
      {"assign of another releases the old", HolderOp::AssignOther, 1},
      {"assign of null releases and reports empty", HolderOp::AssignNull, 1},
      {"move takes the reference over", HolderOp::Move, 2},
      {"out-of-line release with a holder", HolderOp::ReleaseWithHolder, 2},
  };
  for (const Case& c : cases) {
    IgcSmartPointer<Counted> a = create(), b = create();
    EXPECT_EQ(runHolderOp(c.op, *a, *b), c.expected) << c.what;
    // The operation's own holders are gone by now, so a leaked or doubly dropped count shows here.
    EXPECT_EQ(a->refCount(), 1) << c.what;
    EXPECT_EQ(b->refCount(), 1) << c.what;
  }
}

TEST(IgcRefCount, AssigningAnObjectOwnedOnlyByTheOldOneIsSafe) {
  // head -> second -> third, each held only by its predecessor.
  int deleted = gDeleted;
  IgcSmartPointer<Counted> head = create();
  head->next_ = create();
  head->next_->next_ = create();
  // The new object must be counted before the old one is released: second goes 1 to 2, then
  // deleting the first drops it back to 1. In the other order it would die with its owner.
  head = head->next_.get();  // fresh-object form, on an owned object
  EXPECT_EQ(gDeleted, deleted + 1);
  EXPECT_EQ(head->refCount(), 1);
  head.assign(head->next_.get());
  EXPECT_EQ(gDeleted, deleted + 2);
  EXPECT_EQ(head->refCount(), 1);
  IgcSmartPointer<Counted> chain = create();
  chain->next_ = create();
  // The source holder lies inside the object being deleted, so its pointer must be taken out
  // before the old head is released.
  chain = std::move(chain->next_);
  EXPECT_EQ(gDeleted, deleted + 3);
  EXPECT_EQ(chain->refCount(), 1);
}

TEST(IgcRefCount, CountsThroughANonFirstBase) {
  int deleted = gDeleted;
  Late* l = new Late;
  ASSERT_NE(static_cast<void*>(static_cast<IgcRefCount*>(l)), static_cast<void*>(l));
  {
    // Construction from a raw pointer adopts a fresh object, giving 1, so the copy makes 2.
    IgcSmartPointer<Late> p(l);
    IgcSmartPointer<Late> q(p);
    EXPECT_EQ(l->refCount(), 2);
    IgcSmartPointer<const Late> c(q);
    EXPECT_EQ(l->refCount(), 3);
    EXPECT_EQ(c->payload, 1.5);
  }
  EXPECT_EQ(gDeleted, deleted + 1);
}

TEST(IgcRefCount, EightThreadsCopyAndReleaseOneObject) {
  int deleted = gDeleted;
  {
    IgcSmartPointer<Counted> shared = create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&shared] {
        for (int i = 0; i < 20000; ++i) {
          IgcSmartPointer<Counted> a(shared);
          IgcSmartPointer<Counted> b;
          b = a;
        }
      });
    for (auto& th : threads) th.join();
    // shared keeps its own count throughout, so no thread can reach zero however the copies
    // interleave.
    EXPECT_EQ(shared->refCount(), 1);
    EXPECT_EQ(gDeleted, deleted);
  }
  EXPECT_EQ(gDeleted, deleted + 1);
}

TEST(IgcRefCount, LastReleaseOnAnotherThreadDeletesOnce) {
  int deleted = gDeleted;
  for (int round = 0; round < 200; ++round) {
    IgcSmartPointer<Counted> p = create();
    std::vector<IgcSmartPointer<Counted>> copies(4, p);
    // Five counts become four, leaving the final release to one of the workers.
    p.release();
    std::vector<std::thread> threads;
    // Each thread empties its own vector element; only the object's count is shared.
    for (auto& c : copies) threads.emplace_back([&c] { c.release(); });
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(gDeleted, deleted + 200);
}
