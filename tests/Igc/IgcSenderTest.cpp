#include "Igc/IgcSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"

namespace {

struct TestMsg : IgcMessage {
  int value = 0;
};
struct OtherMsg : IgcMessage {};

// Records every message it gets in a shared log, and runs an optional action.
struct LogReceiver : IgcReceiver {
  LogReceiver(std::string n, std::vector<std::string>* log) : name(std::move(n)), log_(log) {}
  ~LogReceiver() override { magic = 0; }
  void receive(IgcMessage* m) override {
    EXPECT_EQ(magic, kAlive) << "a destroyed receiver was called";
    ++count;
    lastSender = m->sender();
    if (log_) log_->push_back(name);
    if (action) action(m);
  }
  static constexpr unsigned kAlive = 0x5e17de7u;
  unsigned magic = kAlive;
  std::string name;
  std::vector<std::string>* log_;
  int count = 0;
  IgcSender* lastSender = nullptr;
  std::function<void(IgcMessage*)> action;
};

// Waits on a future with a deadline; a hang is a failure (the stuck threads
// cannot be joined, so the process ends).
void mustFinish(std::future<void>& f, const char* what) {
  if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish: deadlock\n", what);
    std::abort();
  }
  f.get();
}

// Runs a test body with the system's handshakes and with both sides fencing.
void forEachHandshake(void (*body)()) {
  for (bool fenced : {false, true}) {
    SCOPED_TRACE(fenced ? "fenced handshakes" : "system handshakes");
    IgcSender::setFencedHandshakesForTest(fenced);
    body();
  }
  IgcSender::setFencedHandshakesForTest(false);
}

TEST(IgcSenderTest, SendWithoutReceiversReturnsFalseAndLeavesSenderNull) {
  IgcSender s;
  TestMsg m;
  EXPECT_FALSE(s.send(&m));
  EXPECT_EQ(m.sender(), nullptr);

  // Detaching what is not attached changes nothing.
  LogReceiver r("r", nullptr);
  s.detach(&r);
  EXPECT_EQ(s.hangerCount(), 0);
  s.attach(&r);
  s.detach(&r);
  EXPECT_FALSE(s.send(&m));
  EXPECT_EQ(m.sender(), nullptr);
  EXPECT_EQ(r.count, 0);
}

TEST(IgcSenderTest, DeliversNewestFirstOncePerReceiverAndSetsSender) {
  std::vector<std::string> log;
  LogReceiver r1("r1", &log), r2("r2", &log), r3("r3", &log);
  IgcSender s;
  s.attach(&r1);
  s.attach(&r2);
  s.attach(&r3);
  s.attach(&r2);  // counted, not listed again
  EXPECT_EQ(s.hangerCount(), 3);
  TestMsg m;
  EXPECT_TRUE(s.send(&m));
  EXPECT_EQ(log, (std::vector<std::string>{"r3", "r2", "r1"}));
  EXPECT_EQ(m.sender(), &s);
  EXPECT_EQ(r1.lastSender, &s);

  // Every kind of message reaches every receiver.
  OtherMsg o;
  log.clear();
  EXPECT_TRUE(s.send(&o));
  EXPECT_EQ(log, (std::vector<std::string>{"r3", "r2", "r1"}));
}

TEST(IgcSenderTest, AttachCountsAreUndoneOneDetachAtATime) {
  LogReceiver r("r", nullptr);
  IgcSender s;
  s.attach(&r);
  s.attach(&r);
  s.detach(&r);
  TestMsg m;
  EXPECT_TRUE(s.send(&m));
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(s.hangerCount(), 1);
  s.detach(&r);
  EXPECT_FALSE(s.send(&m));
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(s.hangerCount(), 0);
}

TEST(IgcSenderTest, ReceiverDetachingItselfKeepsTheCurrentSendForTheOthers) {
  std::vector<std::string> log;
  IgcSender s;
  LogReceiver r1("r1", &log), r2("r2", &log), r3("r3", &log);
  r2.action = [&](IgcMessage*) { s.detach(&r2); };
  s.attach(&r1);
  s.attach(&r2);
  s.attach(&r3);
  TestMsg m;
  s.send(&m);
  EXPECT_EQ(log, (std::vector<std::string>{"r3", "r2", "r1"}));
  log.clear();
  s.send(&m);
  EXPECT_EQ(log, (std::vector<std::string>{"r3", "r1"}));
}

TEST(IgcSenderTest, ReceiverAttachedDuringASendGetsOnlyLaterMessages) {
  std::vector<std::string> log;
  IgcSender s;
  LogReceiver r1("r1", &log), late("late", &log);
  r1.action = [&](IgcMessage*) { s.attach(&late); };
  s.attach(&r1);
  TestMsg m;
  s.send(&m);
  EXPECT_EQ(log, (std::vector<std::string>{"r1"}));
  log.clear();
  s.send(&m);
  EXPECT_EQ(log, (std::vector<std::string>{"late", "r1"}));
}

// An earlier receiver of the same send detaches and destroys a later one: the
// later one must not be called from the copy taken at the start.
TEST(IgcSenderTest, ReceiverDestroyedByAnEarlierReceiverIsNotCalled) {
  std::vector<std::string> log;
  IgcSender s;
  LogReceiver r1("r1", &log);
  auto victim = std::make_unique<LogReceiver>("victim", &log);
  LogReceiver killer("killer", &log);
  killer.action = [&](IgcMessage*) {
    s.detach(victim.get());
    victim.reset();
  };
  s.attach(&r1);
  s.attach(victim.get());
  s.attach(&killer);
  TestMsg m;
  EXPECT_TRUE(s.send(&m));
  EXPECT_EQ(log, (std::vector<std::string>{"killer", "r1"}));
}

// Nested sends through the same sender strike a detached receiver out of
// every running delivery of this thread.
TEST(IgcSenderTest, NestedSendOnTheSameThreadAndDetachInsideIt) {
  std::vector<std::string> log;
  IgcSender s;
  LogReceiver outer("outer", &log);
  auto inner = std::make_unique<LogReceiver>("inner", &log);
  int depth = 0;
  outer.action = [&](IgcMessage*) {
    if (depth++ > 0) return;
    TestMsg again;
    EXPECT_TRUE(s.send(&again));  // the delivery lock is recursive
    s.detach(inner.get());
    inner.reset();
  };
  s.attach(inner.get());
  s.attach(&outer);
  TestMsg m;
  EXPECT_TRUE(s.send(&m));
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "outer", "inner"}));
}

// Another thread detaches (then destroys) a receiver that a running delivery
// copied but has not called yet: detach returns without waiting for the
// delivery, and the receiver is struck out of it.
TEST(IgcSenderTest, DetachOnAnotherThreadOfAWaitingReceiverStrikesItOutWithoutWaiting) {
  IgcSender s;
  auto later = std::make_unique<LogReceiver>("later", nullptr);
  LogReceiver first("first", nullptr);
  std::mutex mu;
  std::condition_variable cv;
  bool inDelivery = false, detachReturned = false, sawReturn = false;

  first.action = [&](IgcMessage*) {
    std::unique_lock<std::mutex> g(mu);
    inDelivery = true;
    cv.notify_all();
    // A detach that waited for the delivery would never return while this runs.
    sawReturn = cv.wait_for(g, std::chrono::seconds(10), [&] { return detachReturned; });
  };
  s.attach(later.get());
  s.attach(&first);

  std::thread other([&] {
    {
      std::unique_lock<std::mutex> g(mu);
      cv.wait(g, [&] { return inDelivery; });
    }
    s.detach(later.get());
    later.reset();
    std::lock_guard<std::mutex> g(mu);
    detachReturned = true;
    cv.notify_all();
  });
  TestMsg m;
  EXPECT_TRUE(s.send(&m));
  other.join();
  EXPECT_TRUE(sawReturn) << "detach waited for the delivery";
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(s.hangerCount(), 1);
}

// A detach on another thread of the receiver that is running waits until its
// call returns; the receiver is destroyed only afterwards.
void detachWaitsWhileTheReceiverRuns() {
  IgcSender s;
  auto busy = std::make_unique<LogReceiver>("busy", nullptr);
  LogReceiver after("after", nullptr);
  std::mutex mu;
  std::condition_variable cv;
  bool inReceiver = false, detachStarted = false, detachReturned = false, returnedEarly = false;
  busy->action = [&](IgcMessage*) {
    std::unique_lock<std::mutex> g(mu);
    inReceiver = true;
    cv.notify_all();
    cv.wait(g, [&] { return detachStarted; });
    returnedEarly = cv.wait_for(g, std::chrono::milliseconds(200), [&] { return detachReturned; });
  };
  s.attach(&after);
  s.attach(busy.get());
  std::thread other([&] {
    {
      std::unique_lock<std::mutex> g(mu);
      cv.wait(g, [&] { return inReceiver; });
      detachStarted = true;
      cv.notify_all();
    }
    s.detach(busy.get());
    busy.reset();
    std::lock_guard<std::mutex> g(mu);
    detachReturned = true;
  });
  TestMsg m;
  EXPECT_TRUE(s.send(&m));
  other.join();
  EXPECT_FALSE(returnedEarly) << "detach returned while the receiver ran";
  EXPECT_EQ(after.count, 1);  // the delivery goes on to the others
  EXPECT_EQ(s.hangerCount(), 1);
}

TEST(IgcSenderTest, DetachOnAnotherThreadWaitsWhileTheReceiverRuns) {
  forEachHandshake(detachWaitsWhileTheReceiverRuns);
}

// A thread holds a lock that the running receiver needs and detaches another,
// idle receiver of the same sender: the detach must not wait for the delivery.
TEST(IgcSenderTest, DetachWhileHoldingALockTheRunningReceiverNeedsDoesNotHang) {
  IgcSender s;
  // A lock the running receiver needs: held while `held` is set. The
  // receiver waits for it a bounded time, so a hang shows as a failure.
  std::mutex mu;
  std::condition_variable cv;
  bool held = true;
  std::promise<void> started;
  bool gotLock = false;
  LogReceiver idle("idle", nullptr);
  LogReceiver running("running", nullptr);
  running.action = [&](IgcMessage*) {
    started.set_value();
    std::unique_lock<std::mutex> g(mu);
    gotLock = cv.wait_for(g, std::chrono::seconds(5), [&] { return !held; });
  };
  s.attach(&idle);
  s.attach(&running);

  auto sender = std::async(std::launch::async, [&] {
    TestMsg m;
    EXPECT_TRUE(s.send(&m));
  });
  started.get_future().wait();
  auto detacher = std::async(std::launch::async, [&] { s.detach(&idle); });
  const bool detachReturned = detacher.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> g(mu);
    held = false;
  }
  cv.notify_all();
  mustFinish(detacher, "detach");
  mustFinish(sender, "send");
  EXPECT_TRUE(detachReturned) << "detach waited for a delivery that needs a lock its caller holds";
  EXPECT_TRUE(gotLock);
  EXPECT_EQ(idle.count, 0);  // struck out of the running delivery
  EXPECT_EQ(s.hangerCount(), 1);
}

// Two senders deliver on two threads at once; each running receiver detaches
// itself from the other sender, whose delivery is running another receiver.
// Neither detach may wait for the other delivery (that was a deadlock).
TEST(IgcSenderTest, ReceiversOfTwoSendersDetachingFromEachOthersSenderDoNotDeadlock) {
  IgcSender a, b;
  std::barrier both(2);
  struct Crosser : IgcReceiver {
    IgcSender* other = nullptr;
    std::barrier<>* both = nullptr;
    std::atomic<int> got{0};
    void receive(IgcMessage*) override {
      if (got++ > 0) return;
      both->arrive_and_wait();  // both deliveries are running now
      other->detach(this);
      both->arrive_and_wait();  // neither delivery moves on before both detached
    }
  } x, y;
  x.other = &b;
  x.both = &both;
  y.other = &a;
  y.both = &both;
  // a calls x first, b calls y first; each is also attached to the other.
  a.attach(&y);
  a.attach(&x);
  b.attach(&x);
  b.attach(&y);
  auto onA = std::async(std::launch::async, [&] {
    TestMsg m;
    a.send(&m);
  });
  auto onB = std::async(std::launch::async, [&] {
    TestMsg m;
    b.send(&m);
  });
  mustFinish(onA, "delivery of the first sender");
  mustFinish(onB, "delivery of the second sender");
  // Each was struck out of the other's delivery before its turn came.
  EXPECT_EQ(x.got, 1);
  EXPECT_EQ(y.got, 1);
  EXPECT_FALSE(b.isAttached(&x));
  EXPECT_FALSE(a.isAttached(&y));
}

// A receiver detached and destroyed on another thread just after the delivery
// read its entry, before it called it: the delivery looks again and skips it.
TEST(IgcSenderTest, ReceiverDetachedBetweenReadingItsEntryAndItsCallIsSkipped) {
  static IgcSender* sender;
  static LogReceiver* victim;
  static int hookRuns;
  IgcSender s;
  auto target = std::make_unique<LogReceiver>("victim", nullptr);
  LogReceiver first("first", nullptr);
  sender = &s;
  victim = target.get();
  hookRuns = 0;
  s.attach(target.get());
  s.attach(&first);
  IgcSender::setDeliveryHookForTest([](IgcSender* from, IgcReceiver* r) {
    if (from != sender || r != victim) return;
    ++hookRuns;
    // Another thread detaches and destroys it; the receiver is not running,
    // so the detach returns at once.
    auto other = std::async(std::launch::async, [] {
      sender->detach(victim);
      victim->magic = 0;  // destroyed, as far as the delivery can tell
    });
    mustFinish(other, "detach of a receiver not yet called");
  });
  TestMsg m;
  EXPECT_TRUE(s.send(&m));
  IgcSender::setDeliveryHookForTest(nullptr);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(target->count, 0);
  EXPECT_EQ(first.count, 1);
  target->magic = LogReceiver::kAlive;
}

// Receivers detached and destroyed on other threads while deliveries run are
// never called once their detach has returned.
void detachedReceiversAreNeverCalledAfterwards() {
  IgcSender s;
  LogReceiver anchor("anchor", nullptr);
  s.attach(&anchor);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop.load()) {
      TestMsg m;
      s.send(&m);
    }
  });
  std::vector<std::thread> churn;
  for (int t = 0; t < 3; ++t)
    churn.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        auto r = std::make_unique<LogReceiver>("tmp", nullptr);
        s.attach(r.get());
        if (i % 3 == 0) std::this_thread::yield();
        s.detach(r.get());
      }  // destroyed at once: a later call fails its magic check (or ASan)
    });
  for (auto& t : churn) t.join();
  stop.store(true);
  sender.join();
  EXPECT_EQ(s.hangerCount(), 1);
}

TEST(IgcSenderTest, ReceiversDetachedAndDestroyedDuringDeliveriesAreNeverCalledAfterwards) {
  forEachHandshake(detachedReceiversAreNeverCalledAfterwards);
}

// Senders whose list locks come from one pool slot deliver independently:
// two threads nesting sends across two such pairs of senders in opposite
// orders finish (a delivery lock shared through the pool would deadlock).
TEST(IgcSenderTest, NestedSendsAcrossSendersSharingPoolLocksDoNotDeadlock) {
  std::vector<std::unique_ptr<IgcSender>> senders;
  for (int i = 0; i < 18; ++i) senders.push_back(std::make_unique<IgcSender>());
  IgcSender& a1 = *senders[0];
  IgcSender& a2 = *senders[16];
  IgcSender& b1 = *senders[1];
  IgcSender& b2 = *senders[17];
  ASSERT_EQ(a1.lockIndex(), a2.lockIndex());
  ASSERT_EQ(b1.lockIndex(), b2.lockIndex());
  ASSERT_NE(a1.lockIndex(), b1.lockIndex());

  std::barrier both(2);
  LogReceiver leafA("leafA", nullptr), leafB("leafB", nullptr);
  LogReceiver outerA("outerA", nullptr), outerB("outerB", nullptr);
  a2.attach(&leafA);
  b1.attach(&leafB);
  // Thread 1: a1 -> b1. Thread 2: b2 -> a2. Each nests only once both are
  // inside their outer delivery.
  outerA.action = [&](IgcMessage*) {
    both.arrive_and_wait();
    TestMsg inner;
    EXPECT_TRUE(b1.send(&inner));
  };
  outerB.action = [&](IgcMessage*) {
    both.arrive_and_wait();
    TestMsg inner;
    EXPECT_TRUE(a2.send(&inner));
  };
  a1.attach(&outerA);
  b2.attach(&outerB);

  auto t1 = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) {
      TestMsg m;
      a1.send(&m);
    }
  });
  auto t2 = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) {
      TestMsg m;
      b2.send(&m);
    }
  });
  mustFinish(t1, "thread 1");
  mustFinish(t2, "thread 2");
  EXPECT_EQ(leafA.count, 200);
  EXPECT_EQ(leafB.count, 200);
}

TEST(IgcSenderTest, LockPoolStepsRoundRobinFromOne) {
  IgcSenderLockPool pool;
  std::vector<int> got;
  for (int i = 0; i < 18; ++i) got.push_back(pool.nextIndex());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2}));
}

// Every attached receiver gets the message, newest first, on either side of
// the stack copy's size.
TEST(IgcSenderTest, LongReceiverListsReachEveryReceiverNewestFirst) {
  for (int n : {1, 999, 1000, 1001, 1500}) {
    SCOPED_TRACE(n);
    std::vector<int> order;
    struct Numbered : IgcReceiver {
      int index = 0;
      std::vector<int>* order = nullptr;
      void receive(IgcMessage*) override { order->push_back(index); }
    };
    std::vector<Numbered> rs(n);
    IgcSender s;
    for (int i = 0; i < n; ++i) {
      rs[i].index = i;
      rs[i].order = &order;
      s.attach(&rs[i]);
    }
    EXPECT_EQ(s.hangerCount(), n);
    TestMsg m;
    EXPECT_TRUE(s.send(&m));
    ASSERT_EQ(static_cast<int>(order.size()), n);
    bool newestFirst = true;
    for (int i = 0; i < n; ++i) newestFirst = newestFirst && order[i] == n - 1 - i;
    EXPECT_TRUE(newestFirst);
  }
}

// A receiver that throws ends the send; the receivers after it miss the
// message and the delivery lock is free again for other threads.
TEST(IgcSenderTest, ReceiverExceptionLeavesSendWithTheDeliveryLockReleased) {
  std::vector<std::string> log;
  IgcSender s;
  LogReceiver r1("r1", &log), thrower("thrower", &log);
  thrower.action = [](IgcMessage*) { throw new IgcEx_LogicError(IgcHere, "receiver failed"); };
  s.attach(&r1);
  s.attach(&thrower);
  TestMsg m;
  try {
    s.send(&m);
    ADD_FAILURE() << "send did not throw";
  } catch (IgcException* e) {
    IgcExceptionPtr drop(e);
    EXPECT_STREQ(e->description(), "Internal Logic Error: receiver failed");
  }
  EXPECT_EQ(log, (std::vector<std::string>{"thrower"}));

  s.detach(&thrower);
  auto other = std::async(std::launch::async, [&] {
    TestMsg m2;
    EXPECT_TRUE(s.send(&m2));
    s.detach(&r1);
  });
  mustFinish(other, "send on another thread");
  EXPECT_EQ(r1.count, 1);
}

// Sends through one sender from several threads never overlap, while other
// threads attach, send to, detach and destroy receivers of their own.
TEST(IgcSenderTest, ConcurrentSendsAttachesAndDetachesStaySerialAndSafe) {
  IgcSender s;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  struct Guard : IgcReceiver {
    std::atomic<int>* inside;
    std::atomic<bool>* overlapped;
    void receive(IgcMessage*) override {
      if (inside->fetch_add(1) != 0) overlapped->store(true);
      inside->fetch_sub(1);
    }
  } guard;
  guard.inside = &inside;
  guard.overlapped = &overlapped;
  s.attach(&guard);

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        TestMsg m;
        s.send(&m);
      }
    });
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto r = std::make_unique<LogReceiver>("tmp", nullptr);
        s.attach(r.get());
        TestMsg m;
        s.send(&m);
        s.detach(r.get());
        EXPECT_GE(r->count, 1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(s.hangerCount(), 1);
}

TEST(IgcSenderTest, DestroyingASenderWithReceiversFreesItsHangersQuietly) {
  static_assert(std::is_nothrow_destructible_v<IgcSender>);
  IgcClearExceptionQueue();
  std::vector<LogReceiver> rs;
  rs.reserve(50);
  for (int i = 0; i < 50; ++i) rs.emplace_back("r", nullptr);
  {
    IgcSender s;
    for (auto& r : rs) {
      s.attach(&r);
      s.attach(&r);
    }
  }
  EXPECT_TRUE(IgcExceptionQueueEmpty());
  for (auto& r : rs) EXPECT_EQ(r.count, 0);
}

TEST(IgcSenderTest, IsAttachedFollowsTheAttachCount) {
  LogReceiver r1("r1", nullptr), r2("r2", nullptr);
  IgcSender s, other;
  // Steps: +1 attach, -1 detach of r1 or r2; then whether each is attached.
  const struct {
    LogReceiver* who;
    int change;
    bool r1Attached, r2Attached;
  } steps[] = {
      {&r1, +1, true, false}, {&r1, +1, true, false}, {&r2, +1, true, true},   {&r1, -1, true, true},
      {&r2, -1, true, false}, {&r2, -1, true, false}, {&r1, -1, false, false}, {&r1, -1, false, false},
  };
  EXPECT_FALSE(s.isAttached(&r1));
  EXPECT_FALSE(s.isAttached(nullptr));
  int i = 0;
  for (const auto& st : steps) {
    if (st.change > 0)
      s.attach(st.who);
    else
      s.detach(st.who);
    EXPECT_EQ(s.isAttached(&r1), st.r1Attached) << "step " << i;
    EXPECT_EQ(s.isAttached(&r2), st.r2Attached) << "step " << i;
    EXPECT_FALSE(other.isAttached(&r1)) << "step " << i;
    ++i;
  }
}

// The query takes only the list lock, so a receiver may ask during a send.
TEST(IgcSenderTest, IsAttachedAnswersDuringADelivery) {
  IgcSender s;
  LogReceiver leaver("leaver", nullptr), watcher("watcher", nullptr);
  std::vector<bool> seen;
  leaver.action = [&](IgcMessage*) {
    seen.push_back(s.isAttached(&leaver));
    s.detach(&leaver);
    seen.push_back(s.isAttached(&leaver));
  };
  watcher.action = [&](IgcMessage*) { seen.push_back(s.isAttached(&watcher)); };
  s.attach(&leaver);
  s.attach(&watcher);
  TestMsg m;
  EXPECT_TRUE(s.send(&m));
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(s.isAttached(&leaver));
  EXPECT_TRUE(s.isAttached(&watcher));
  s.detach(&watcher);
}

}  // namespace
