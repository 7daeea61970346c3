#include "IgcWork/IgcFifo.h"

#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWork__.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Item_d {};
struct Item : IgcFifoNode<Item, Item_d> {
  int producer = 0;
  int seq = 0;
  std::atomic<int> popped{0};
};

using Fifo = IgcFifo<Item, Item_d>;

TEST(IgcFifo, EmptyQueuePopsNothing) {
  Fifo f;
  EXPECT_TRUE(f.isEmpty());
  EXPECT_EQ(f.pop(), nullptr);
  EXPECT_EQ(f.pop(), nullptr);
}

// The two ends' locks keep their names and are adaptive (short, never re-entered).
TEST(IgcFifo, EndLocksKeepTheirNamesAndAreAdaptive) {
  Fifo f;
  EXPECT_STREQ(f.headLock().name(), "IgcFifo.headLock");
  EXPECT_STREQ(f.tailLock().name(), "IgcFifo.tailLock");
  EXPECT_FALSE(f.headLock().isRecursive());
  EXPECT_FALSE(f.tailLock().isRecursive());
  EXPECT_FALSE(IgcWork__::messageLockAt(0)->isRecursive());
  EXPECT_STREQ(IgcWork__::messageLockAt(0)->name(), "IgcWork::MsgLockMulti");
  EXPECT_FALSE(IgcPurger_Static::instance().heapLock().isRecursive());
}

TEST(IgcFifo, PopsInPushOrderAcrossDummyCycles) {
  Fifo f;
  Item items[5];
  // Several rounds, each leaving the dummy at a different place.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i <= round; ++i) f.push(&items[i]);
    EXPECT_FALSE(f.isEmpty());
    for (int i = 0; i <= round; ++i) {
      Item* p = f.pop();
      ASSERT_EQ(p, &items[i]) << "round " << round;
      EXPECT_EQ(p->fifoNext(), nullptr);
    }
    EXPECT_TRUE(f.isEmpty());
    EXPECT_EQ(f.pop(), nullptr);
  }
}

TEST(IgcFifo, PopThenPushAgainInterleaved) {
  Fifo f;
  Item a, b;
  f.push(&a);
  f.push(&b);
  EXPECT_EQ(f.pop(), &a);
  f.push(&a);  // a link taken out may be queued again at once
  EXPECT_EQ(f.pop(), &b);
  EXPECT_EQ(f.pop(), &a);
  EXPECT_EQ(f.pop(), nullptr);
}

// Four producers and four consumers: every item leaves exactly once, and the
// items of one producer leave in the order pushed (checked per consumer).
// A push publishes what was written into the object before it: the popping
// thread reads it with nothing else ordering the two (ThreadSanitizer reports
// a race when the push's stores are relaxed).
TEST(IgcFifo, APushPublishesWhatWasWrittenJustBeforeIt) {
  constexpr int kItems = 5000;
  Fifo f;
  std::vector<Item> items(kItems);
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      items[i].seq = i * 7 + 1;  // plain, just before the push
      f.push(&items[i]);
    }
  });
  int wrong = 0;
  for (int got = 0; got < kItems;) {
    Item* it = f.pop();
    if (!it) continue;
    if (it->seq != int(it - items.data()) * 7 + 1) ++wrong;
    ++got;
  }
  producer.join();
  EXPECT_EQ(wrong, 0);
}

TEST(IgcFifo, ConcurrentProducersAndConsumers) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 20000;
  Fifo f;
  std::vector<Item> items(kProducers * kPerProducer);
  for (int p = 0; p < kProducers; ++p)
    for (int i = 0; i < kPerProducer; ++i) {
      items[p * kPerProducer + i].producer = p;
      items[p * kPerProducer + i].seq = i;
    }
  std::atomic<int> taken{0};
  std::atomic<bool> orderBroken{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) f.push(&items[p * kPerProducer + i]);
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      int last[kProducers];
      for (int& l : last) l = -1;
      while (taken.load() < kProducers * kPerProducer) {
        Item* it = f.pop();
        if (!it) {
          std::this_thread::yield();
          continue;
        }
        it->popped.fetch_add(1);
        if (it->seq <= last[it->producer]) orderBroken = true;
        last[it->producer] = it->seq;
        taken.fetch_add(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(orderBroken.load());
  for (auto& it : items) ASSERT_EQ(it.popped.load(), 1);
  EXPECT_TRUE(f.isEmpty());
}

}  // namespace
