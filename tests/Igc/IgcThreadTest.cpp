#include "Igc/IgcThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcTls.h"
#include "Platform/PlatThread.h"

namespace {

// A joinable thread running a given body.
class BodyThread : public IgcThread {
 public:
  explicit BodyThread(std::function<int()> body) : body_(std::move(body)) {}
  int run() override { return body_(); }

 private:
  std::function<int()> body_;
};

// A one-shot gate the tests wait on instead of sleeping.
struct Gate {
  std::atomic<bool> open{false};
  void release() {
    open.store(true);
    open.notify_all();
  }
  void wait() { open.wait(false); }
};

int niceOfIndex(int index) { return Plat::niceForPriority(IgcThread__::threadPriorityOf(index)); }

TEST(IgcThread, NewObjectIsNotStarted) {
  BodyThread t([] { return 1; });
  EXPECT_FALSE(t.hasHandle());
  EXPECT_EQ(t.priority(), 2);
  EXPECT_EQ(t.exitCode(), 0);
  EXPECT_EQ(t.threadId(), 0u);
  EXPECT_EQ(t.join(), 0);  // nothing to wait for
}

TEST(IgcThread, PriorityTable) {
  const struct { int index, priority; } cases[] = {{0, -2}, {1, -1}, {2, 0}, {3, 1}, {4, 2}, {-1, -2}, {5, 2}};
  for (const auto& c : cases) EXPECT_EQ(IgcThread__::threadPriorityOf(c.index), c.priority) << c.index;
  BodyThread t([] { return 0; });
  t.setPriority(9);
  EXPECT_EQ(t.priority(), 4);
  t.setPriority(3);  // the heap compactor's index
  EXPECT_EQ(t.priority(), 3);
  EXPECT_EQ(IgcThread__::threadPriorityOf(t.priority()), 1);
}

// The body sees its handle, its id and its priority already set.
TEST(IgcThread, BodyRunsAfterHandleIdAndPriorityAreSet) {
  for (int index : {0, 1, 2}) {
    bool handle = false;
    unsigned seenId = 0, ownId = 0;
    int nice = 99;
    BodyThread* self = nullptr;
    BodyThread t([&] {
      handle = self->hasHandle();
      seenId = self->threadId();
      ownId = Plat::currentThreadId();
      nice = Plat::threadNiceValue(ownId);
      return 5;
    });
    self = &t;
    t.setPriority(index);
    t.start();
    EXPECT_EQ(t.join(), 5);
    EXPECT_TRUE(handle);
    EXPECT_EQ(seenId, ownId);
    EXPECT_NE(ownId, Plat::currentThreadId());
    EXPECT_EQ(nice, niceOfIndex(index)) << index;
    EXPECT_FALSE(t.hasHandle());
    EXPECT_EQ(t.exitCode(), 5);
    EXPECT_EQ(t.join(), 5);  // a second join returns the kept code
  }
}

TEST(IgcThread, SetPriorityOfARunningThreadLowersItAtOnce) {
  Gate go;
  BodyThread t([&] {
    go.wait();
    return 0;
  });
  t.start();
  t.setPriority(1);
  EXPECT_EQ(Plat::threadNiceValue(t.threadId()), niceOfIndex(1));
  t.setPriority(0);
  EXPECT_EQ(Plat::threadNiceValue(t.threadId()), niceOfIndex(0));
  EXPECT_EQ(t.priority(), 0);
  go.release();
  EXPECT_EQ(t.join(), 0);
}

// A thread whose body has ended but that is not joined yet: setPriority
// records the index and leaves every thread alone. Its kernel id stays alive
// here (a slot destructor of the ending thread holds it), standing for an id
// that already went to another thread.
TEST(IgcThread, SetPriorityAfterTheBodyEndedActsOnNoThread) {
  static Gate inDestructor, letGo;
  inDestructor.open = false;
  letGo.open = false;
  Plat::TlsKey key;
  ASSERT_TRUE(Plat::tlsCreate(&key, [](void*) {
    inDestructor.release();
    letGo.wait();
  }));
  static int token;
  BodyThread t([&] {
    EXPECT_TRUE(Plat::tlsSet(key, &token));
    return 5;
  });
  t.start();
  inDestructor.wait();  // the body has returned; the kernel thread still runs
  const int niceBefore = Plat::threadNiceValue(t.threadId());
  ASSERT_NE(niceBefore, niceOfIndex(0));
  t.setPriority(0);
  EXPECT_EQ(t.priority(), 0);
  EXPECT_EQ(Plat::threadNiceValue(t.threadId()), niceBefore) << "an ended thread's id was reprioritised";
  letGo.release();
  EXPECT_EQ(t.join(), 5);
}

// Raising above normal needs privilege: granted, it is applied; refused, the
// index is still recorded and the thread runs on at its old nice value.
TEST(IgcThread, RaisingIsBestEffort) {
  Gate go;
  BodyThread t([&] {
    go.wait();
    return 0;
  });
  t.start();
  t.setPriority(4);
  EXPECT_EQ(t.priority(), 4);
  int nice = Plat::threadNiceValue(t.threadId());
  EXPECT_TRUE(nice == niceOfIndex(4) || nice == niceOfIndex(2)) << nice;
  go.release();
  EXPECT_EQ(t.join(), 0);
}

// setPriority racing with start: whatever the interleaving, the thread ends
// up with the last index stored.
TEST(IgcThread, SetPriorityDuringStartEndsOnTheLastIndex) {
  for (int round = 0; round < 50; ++round) {
    Gate go;
    unsigned id = 0;
    BodyThread t([&] {
      go.wait();
      id = Plat::currentThreadId();
      return Plat::threadNiceValue(id);
    });
    std::thread other([&] { t.setPriority(0); });
    t.start();
    other.join();
    go.release();
    EXPECT_EQ(t.join(), niceOfIndex(0)) << round;
  }
}

TEST(IgcThread, ExitCodes) {
  const int codes[] = {0, 1, -1, 666, -666 + 1};
  for (int code : codes) {
    BodyThread t([code] { return code; });
    t.start();
    EXPECT_EQ(t.join(), code);
  }
}

TEST(IgcThread, EngineExceptionIsPostedAndExitsWith666) {
  IgcClearExceptionQueue();
  IgcException* thrown = nullptr;
  BodyThread t([&]() -> int {
    thrown = new IgcEx_LogicError(IgcHere, "from the body");
    throw thrown;
  });
  t.start();
  EXPECT_EQ(t.join(), -666);
  ASSERT_EQ(IgcExceptionQueueSize(), 1u);
  IgcExceptionPtr e = IgcPopException();
  EXPECT_EQ(e.get(), thrown);
  EXPECT_EQ(e->refCount(), 1);  // adopted by the queue, now ours alone
  EXPECT_STREQ(e->description(), "Internal Logic Error: from the body");
}

TEST(IgcThread, OtherExceptionsArePostedAsUnknown) {
  const std::function<int()> bodies[] = {
      []() -> int { throw 42; },
      []() -> int { throw std::runtime_error("std"); },
  };
  for (const auto& body : bodies) {
    IgcClearExceptionQueue();
    BodyThread t(body);
    t.start();
    EXPECT_EQ(t.join(), -666);
    ASSERT_EQ(IgcExceptionQueueSize(), 1u);
    IgcExceptionPtr e = IgcPopException();
    ASSERT_NE(dynamic_cast<IgcEx_Unknown*>(e.get()), nullptr);
    EXPECT_STREQ(e->description(), "Unknown failure.");
    EXPECT_STREQ(e->where()->file(), "IgcThread");
  }
}

TEST(IgcThread, TranslatorIsInstalledOnTheThreadBeforeItsBody) {
  static thread_local bool installed = false;
  IgcSetTranslatorInstaller([] { installed = true; });
  bool seen = false;
  BodyThread t([&] {
    seen = installed;
    return 0;
  });
  t.start();
  t.join();
  IgcSetTranslatorInstaller(nullptr);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(installed);  // not on the starting thread
}

// A failed start raises IgcEx_System and leaves the object as it was, so the
// caller can undo what it counted and start again.
TEST(IgcThread, FailedStartRaisesAndLeavesTheObjectNotStarted) {
  std::atomic<int> runs{0};
  BodyThread t([&] { return ++runs; });
  Plat::failNextThreadStart();
  IgcException* caught = nullptr;
  try {
    t.start();
  } catch (IgcException* e) {
    caught = e;
  }
  ASSERT_NE(caught, nullptr);
  IgcExceptionPtr hold(caught);
  auto* system = dynamic_cast<IgcEx_System*>(caught);
  ASSERT_NE(system, nullptr);
  EXPECT_NE(system->code(), 0);
  EXPECT_STREQ(system->where()->file(), "IgcThread");
  EXPECT_FALSE(t.hasHandle());
  EXPECT_EQ(t.threadId(), 0u);
  EXPECT_EQ(t.join(), 0);
  EXPECT_EQ(runs.load(), 0);
  t.start();
  EXPECT_EQ(t.join(), 1);
}

// ---- detached threads ----

class SelfDeleting : public IgcThreadDetached {
 public:
  struct Record {
    Gate deleted;
    std::atomic<unsigned> ranOn{0};
    std::atomic<unsigned> deletedOn{0};
    bool throws = false;
  };
  // The object holds a reference on its record until its members are gone,
  // after the destructor's signal.
  explicit SelfDeleting(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  ~SelfDeleting() override {
    r_->deletedOn = Plat::currentThreadId();
    r_->deleted.release();
  }
  int run() override {
    r_->ranOn = Plat::currentThreadId();
    if (r_->throws) throw new IgcEx_LogicError(IgcHere, "detached");
    return 3;
  }

 private:
  std::shared_ptr<Record> r_;
};

TEST(IgcThreadDetached, DeletesItselfOnItsThreadAfterTheBody) {
  for (bool throws : {false, true}) {
    IgcClearExceptionQueue();
    auto r = std::make_shared<SelfDeleting::Record>();
    r->throws = throws;
    auto* t = new SelfDeleting(r);
    t->start();  // t may be gone from here on
    r->deleted.wait();
    EXPECT_NE(r->ranOn.load(), 0u);
    EXPECT_EQ(r->deletedOn.load(), r->ranOn.load());
    if (throws) {
      // Posted before the object was deleted.
      EXPECT_EQ(IgcExceptionQueueSize(), 1u);
      IgcClearExceptionQueue();
    }
  }
}

TEST(IgcThreadDetached, FailedStartLeavesTheObjectToTheCaller) {
  auto r = std::make_shared<SelfDeleting::Record>();
  auto* t = new SelfDeleting(r);
  Plat::failNextThreadStart();
  bool raised = false;
  try {
    t->start();
  } catch (IgcException* e) {
    IgcExceptionPtr hold(e);
    raised = true;
  }
  EXPECT_TRUE(raised);
  EXPECT_FALSE(t->hasHandle());
  EXPECT_EQ(r->ranOn.load(), 0u);
  delete t;
}

// ---- thread-local blocks and many threads ----

TEST(IgcThread, EngineThreadsFreeTheirTlsBlocks) {
  long before = IgcTls::liveBlocks();
  Gate go;
  std::vector<std::unique_ptr<BodyThread>> threads;
  for (int i = 0; i < 8; ++i) {
    threads.push_back(std::make_unique<BodyThread>([&go, i] {
      int* b = IgcTls::block();
      b[IgcTls::kHeapSlotWord] = i;
      go.wait();
      return b[IgcTls::kHeapSlotWord];
    }));
    threads.back()->start();
  }
  go.release();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(threads[i]->join(), i);
  EXPECT_EQ(IgcTls::liveBlocks(), before);
}

// Eight owners start, re-prioritise and join eight threads each at once.
TEST(IgcThread, ManyOwnersManyThreads) {
  constexpr int kOwners = 8, kEach = 8;
  std::atomic<int> bodies{0};
  std::vector<std::thread> owners;
  for (int o = 0; o < kOwners; ++o)
    owners.emplace_back([&bodies, o] {
      std::vector<std::unique_ptr<BodyThread>> mine;
      for (int i = 0; i < kEach; ++i) {
        mine.push_back(std::make_unique<BodyThread>([&bodies, o, i] {
          IgcTls::block()[IgcTls::kHeapSlotWord] = o;
          bodies.fetch_add(1);
          return o * 100 + i;
        }));
        mine.back()->setPriority(i % 3);
        mine.back()->start();
        mine.back()->setPriority(1);
      }
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(mine[i]->join(), o * 100 + i);
    });
  for (auto& t : owners) t.join();
  EXPECT_EQ(bodies.load(), kOwners * kEach);
}

TEST(IgcThread, LoaderThreadIdIsTheMainThread) { EXPECT_EQ(IgcLoaderThreadId(), Plat::currentThreadId()); }

// ---- programming errors ----

TEST(IgcThreadDeathTest, StartingTwiceIsUnrecoverable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Gate never;
        BodyThread t([&] {
          never.wait();
          return 0;
        });
        t.start();
        t.start();
      },
      "");
}

TEST(IgcThreadDeathTest, DestroyingAnUnjoinedThreadIsUnrecoverable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        static Gate never;
        auto* t = new BodyThread([] {
          never.wait();
          return 0;
        });
        t->start();
        delete t;
      },
      "");
}

TEST(IgcThread, StartingAgainAfterJoinIsFine) {
  BodyThread t([] { return 4; });
  t.start();
  EXPECT_EQ(t.join(), 4);
  t.start();
  EXPECT_EQ(t.join(), 4);
}

}  // namespace

namespace {

// With the catch switch off the body runs without a handler: an escaping
// exception ends the process instead of reaching "Ex Queue".
TEST(IgcThreadDeathTest, WithoutTheCatchSwitchExceptionsAreNotCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        IgcSetThreadsCatchExceptions(false);
        BodyThread t([]() -> int { throw new IgcEx_LogicError(IgcHere, "escapes"); });
        t.start();
        t.join();
      },
      "");
  EXPECT_TRUE(IgcThreadsCatchExceptions());
}

}  // namespace
