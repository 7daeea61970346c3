#include "Igc/IgcRefCount2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Tally {
  std::atomic<int> zombies{0};
  std::atomic<int> deaths{0};
  std::atomic<int> hookWhileLocked{0};  // hook or deletion ran with the pool mutex held
};

// True when another thread can take m now, i.e. no thread holds it.
bool mutexIsFree(IgcMutex* m) {
  bool free = false;
  std::thread([&] {
    free = m->tryLock();
    if (free) m->unlock();
  }).join();
  return free;
}

struct Probe : IgcRefCount2 {
  explicit Probe(Tally* t, bool checkLocks = false) : t_(t), checkLocks_(checkLocks) {}
  ~Probe() override {
    if (checkLocks_ && !mutexIsFree(mutex())) ++t_->hookWhileLocked;
    ++t_->deaths;
  }
  void becomeZombie() override {
    if (checkLocks_ && !mutexIsFree(mutex())) ++t_->hookWhileLocked;
    ++t_->zombies;
  }
  Tally* t_;
  bool checkLocks_;
};

// A stand-in for the per-format file classes: built with a third argument 1
// and adopted by its creator, which hands out the only reference.
class StandinFile : public IgcRefCount2 {
 public:
  static IgcSmartPointer<StandinFile> create(Tally* t, int flags) {
    StandinFile* f = new StandinFile(t, flags, 1);
    f->adopt();
    IgcSmartPointer<StandinFile> result;
    result.set(f);  // 2
    f->release();   // the creator's own reference: 1 left
    return result;
  }
  ~StandinFile() override { ++t_->deaths; }
  void becomeZombie() override { ++t_->zombies; }
  int flags_, third_;

 private:
  StandinFile(Tally* t, int flags, int third) : flags_(flags), third_(third), t_(t) {}
  Tally* t_;
};

// A class counted through a proxy on another object.
struct Counter : Probe {
  using Probe::Probe;
};
struct Proxied : IgcRefCount2Proxy {
  explicit Proxied(Counter* c) : IgcRefCount2Proxy(c) {}
  int value = 7;
};

// Overrides the hook the way tiles do: zombie only while still dead.
struct Tile : Probe {
  using Probe::Probe;
  void lastRefReleased() override {
    seenRefs_ = refs();
    seenSoft_ = softRefs();
    if (refs() <= -2 && condition_) becomeZombie();
  }
  bool condition_ = true;
  int seenRefs_ = 0, seenSoft_ = 0;
};

}  // namespace

TEST(IgcRefCount2, PoolChoiceGoesRoundFromOne) {
  IgcRefCount2::MutexMulti pool;
  EXPECT_EQ(pool.counter(), 0);
  std::vector<int> got;
  for (int i = 0; i < 17; ++i) got.push_back(pool.nextIndex());
  EXPECT_EQ(got.front(), 1);  // first object
  EXPECT_EQ(got[14], 15);     // fifteenth
  EXPECT_EQ(got[15], 0);      // sixteenth
  EXPECT_EQ(got[16], 1);      // seventeenth
  EXPECT_EQ(pool.counter(), 1);
}

TEST(IgcRefCount2, ObjectsSixteenConstructionsApartShareAMutex) {
  Tally t;
  IgcRefCount2::MutexMulti& pool = IgcRefCount2::mutexMulti();
  int before = pool.counter();
  std::vector<std::unique_ptr<Probe>> objects;
  for (int i = 0; i < 17; ++i) objects.push_back(std::make_unique<Probe>(&t));
  EXPECT_EQ(pool.indexOf(objects[0]->mutex()), (before + 1) % 16);
  for (int i = 1; i < 17; ++i)
    EXPECT_EQ(pool.indexOf(objects[i]->mutex()), (pool.indexOf(objects[i - 1]->mutex()) + 1) % 16);
  EXPECT_EQ(objects[0]->mutex(), objects[16]->mutex());
  EXPECT_NE(objects[0]->mutex(), objects[1]->mutex());
  EXPECT_EQ(objects[0]->refs(), -1);
  EXPECT_EQ(objects[0]->softRefs(), 0);
}

TEST(IgcRefCount2, CreatorHandsOutTheOnlyReference) {
  Tally t;
  IgcSmartPointer<StandinFile> f = StandinFile::create(&t, 5);
  EXPECT_EQ(f->refs(), 1);
  EXPECT_EQ(f->softRefs(), 0);
  EXPECT_EQ(f->third_, 1);
  EXPECT_EQ(f->flags_, 5);
  f.release();
  EXPECT_EQ(t.zombies, 1);
  EXPECT_EQ(t.deaths, 1);
}

TEST(IgcRefCount2, UnownedObjectCountsLikeAnUnownedIgcRefCount) {
  Tally t;
  Probe* p = new Probe(&t);
  {
    IgcSmartPointer<Probe> h;
    h.set(p);  // tryAddRef on -1
    EXPECT_EQ(p->refs(), 0);
  }
  EXPECT_EQ(p->refs(), -1);
  EXPECT_EQ(t.zombies, 0);
  EXPECT_EQ(t.deaths, 0);
  // Releasing an unowned object makes it -2 without the hook.
  p->release();
  EXPECT_EQ(p->refs(), -2);
  EXPECT_EQ(t.zombies, 0);
  EXPECT_FALSE(p->tryAddRef());
  // A soft reference taken and dropped frees the dead object.
  p->addSoftRef();
  p->releaseSoftRef();
  EXPECT_EQ(t.deaths, 1);
}

TEST(IgcRefCount2, LastStrongReleaseWithASoftHolderLeavesAZombie) {
  Tally t;
  IgcSmartPointer<Probe> strong(new Probe(&t, true));
  EXPECT_EQ(strong->refs(), 1);  // fresh object adopted
  IgcSoftPointer<Probe> soft;
  soft = strong.get();
  EXPECT_EQ(soft->softRefs(), 1);
  strong.release();
  EXPECT_EQ(t.zombies, 1);
  EXPECT_EQ(t.deaths, 0);
  EXPECT_EQ(soft->refs(), -2);
  EXPECT_EQ(soft->softRefs(), 1);
  // A cache lookup through the soft holder finds nothing.
  EXPECT_FALSE(soft->tryAddRef());
  EXPECT_EQ(soft->refs(), -2);
  IgcSmartPointer<Probe> lookup;
  lookup.set(soft.get());
  EXPECT_EQ(lookup.get(), nullptr);
  // The fresh-object form refuses a zombie too.
  lookup = soft.get();
  EXPECT_EQ(lookup.get(), nullptr);
  EXPECT_EQ(soft->refs(), -2);
  // Soft references still come and go.
  IgcSoftPointer<Probe> second(soft);
  EXPECT_EQ(soft->softRefs(), 2);
  second.release();
  soft.release();
  EXPECT_EQ(t.zombies, 1);
  EXPECT_EQ(t.deaths, 1);
  EXPECT_EQ(t.hookWhileLocked, 0);
}

TEST(IgcRefCount2, ACacheMayReviveAnObjectAfterItsLastReleaseAndTheHookRunsAgain) {
  Tally t;
  auto* p = new Probe(&t);
  p->adopt();
  IgcSoftPointer<Probe> cached(p);
  p->release();
  EXPECT_EQ(t.zombies, 1);
  EXPECT_EQ(p->refs(), -2);
  EXPECT_TRUE(p->addRefOrRevive());  // back with one strong reference
  EXPECT_EQ(p->refs(), 1);
  EXPECT_FALSE(p->addRefOrRevive());  // a live object just gains one
  EXPECT_EQ(p->refs(), 2);
  EXPECT_TRUE(p->tryAddRef());
  p->release();
  p->release();
  p->release();
  EXPECT_EQ(t.zombies, 2);  // the revived object's last release runs the hook again
  EXPECT_EQ(t.deaths, 0);
  cached.release();
  EXPECT_EQ(t.deaths, 1);
}

IgcSmartPointer<Probe> takeOver(Probe* counted) { return IgcSmartPointer<Probe>::adopting(counted); }

TEST(IgcRefCount2, ASmartPointerCanTakeOverAReferenceAlreadyHeld) {
  Tally t;
  auto* p = new Probe(&t);
  p->adopt();
  {
    IgcSmartPointer<Probe> s = takeOver(p);
    EXPECT_EQ(s.get(), p);
    EXPECT_EQ(p->refs(), 1);  // no reference added
  }
  EXPECT_EQ(t.deaths, 1);
  EXPECT_FALSE(IgcSmartPointer<Probe>::adopting(nullptr));
}

TEST(IgcRefCount2, HookAndDeletionRunOutsideThePoolMutex) {
  Tally t;
  {
    IgcSmartPointer<Probe> p(new Probe(&t, true));
    IgcSmartPointer<Probe> q(p);
    EXPECT_EQ(p->refs(), 2);
  }
  EXPECT_EQ(t.zombies, 1);
  EXPECT_EQ(t.deaths, 1);
  EXPECT_EQ(t.hookWhileLocked, 0);
}

TEST(IgcRefCount2, OverriddenHookRunsBetweenUnlockAndSoftRelease) {
  Tally t;
  Tile* tile = new Tile(&t, true);
  IgcSmartPointer<Tile> p(tile);
  IgcSoftPointer<Tile> cache;
  cache = tile;
  tile->condition_ = false;
  p.release();
  EXPECT_EQ(tile->seenRefs_, -2);
  EXPECT_EQ(tile->seenSoft_, 2);  // the cache's and the releasing thread's
  EXPECT_EQ(t.zombies, 0);        // its own condition said no
  EXPECT_EQ(tile->softRefs(), 1);
  cache.release();
  EXPECT_EQ(t.deaths, 1);
  EXPECT_EQ(t.hookWhileLocked, 0);
}

TEST(IgcRefCount2, SmartPointerFormsCountStrongReferences) {
  Tally t;
  Probe* a = new Probe(&t);
  IgcSmartPointer<Probe> p;
  p = a;  // -1 becomes 1
  EXPECT_EQ(a->refs(), 1);
  p = a;  // the held one: nothing
  EXPECT_EQ(a->refs(), 1);
  IgcSmartPointer<Probe>& alias = p;
  p = alias;
  EXPECT_EQ(a->refs(), 1);
  IgcSmartPointer<Probe> q;
  q = a;  // owned: one more
  EXPECT_EQ(a->refs(), 2);
  IgcSmartPointer<const Probe> c(q);
  EXPECT_EQ(a->refs(), 3);
  q = new Probe(&t);  // fresh: adopted
  EXPECT_EQ(q->refs(), 1);
  EXPECT_EQ(a->refs(), 2);
  q.release();
  c.release();
  p.release();
  EXPECT_EQ(t.zombies, 2);
  EXPECT_EQ(t.deaths, 2);
}

TEST(IgcRefCount2, ProxiedClassCountsOnItsObject) {
  Tally t;
  Counter* counter = new Counter(&t);
  Proxied proxied(counter);
  counter->adopt();
  {
    IgcSmartPointer<Proxied> p;
    p.set(&proxied);
    EXPECT_EQ(counter->refs(), 2);
    IgcSmartPointer<Proxied> q(p);
    EXPECT_EQ(counter->refs(), 3);
    EXPECT_EQ(q->value, 7);
  }
  EXPECT_EQ(counter->refs(), 1);
  counter->release();
  EXPECT_EQ(t.zombies, 1);
  EXPECT_EQ(t.deaths, 1);
}

TEST(IgcRefCount2, SoftPointerAssignment) {
  Tally t;
  IgcSmartPointer<Probe> a(new Probe(&t)), b(new Probe(&t));
  IgcSoftPointer<Probe> s;
  s = a.get();
  s = a.get();  // same: nothing
  EXPECT_EQ(a->softRefs(), 1);
  s = b.get();
  EXPECT_EQ(a->softRefs(), 0);
  EXPECT_EQ(b->softRefs(), 1);
  s = nullptr;
  EXPECT_EQ(b->softRefs(), 0);
  EXPECT_EQ(s.get(), nullptr);
  s = b.get();
  IgcSoftPointer<Probe> moved(std::move(s));
  EXPECT_EQ(s.get(), nullptr);
  EXPECT_EQ(b->softRefs(), 1);
}

// A release publishes what its thread wrote before it: the thread whose
// release is the last reads it in the hook, with nothing else ordering the
// two (ThreadSanitizer reports a race when the decrement is relaxed).
TEST(IgcRefCount2, TheLastReleaseSeesWhatEarlierReleasersWrote) {
  struct Carrier : IgcRefCount2 {
    void becomeZombie() override { seen = payload; }
    int payload = 0;  // plain
    int seen = -1;
  };
  for (int round = 0; round < 500; ++round) {
    Carrier* c = new Carrier;
    c->adopt();
    c->tryAddRef();   // the creator's reference and one for the other thread
    c->addSoftRef();  // keeps the object for the checks
    std::thread other([c, round] {
      c->payload = round + 1;
      c->release();
    });
    while (c->refs() != 1) {
    }
    c->release();  // the last: the hook reads the payload
    EXPECT_EQ(c->seen, round + 1);
    other.join();
    c->releaseSoftRef();
  }
}

TEST(IgcRefCount2, EightThreadsCountOneSharedObject) {
  Tally t;
  IgcSmartPointer<Probe> shared(new Probe(&t));
  IgcSoftPointer<Probe> soft;
  soft = shared.get();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 5000; ++k) {
        IgcSmartPointer<Probe> a(shared);
        IgcSoftPointer<Probe> s(soft);
        IgcSmartPointer<Probe> b;
        b.set(s.get());
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared->refs(), 1);
  EXPECT_EQ(shared->softRefs(), 1);
  EXPECT_EQ(t.zombies, 0);
  shared.release();
  soft.release();
  EXPECT_EQ(t.zombies, 1);
  EXPECT_EQ(t.deaths, 1);
}

TEST(IgcRefCount2, LookupsRacingTheLastReleaseRunTheHookOnce) {
  constexpr int kRounds = 300, kThreads = 8;
  Tally t;
  for (int round = 0; round < kRounds; ++round) {
    Probe* p = new Probe(&t);
    IgcSmartPointer<Probe> owner(p);
    IgcSoftPointer<Probe> cache;
    cache = p;
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        while (go.load() == 0) {
        }
        if (i == 0) {
          owner.release();
          return;
        }
        for (int k = 0; k < 20; ++k) {
          IgcSmartPointer<Probe> found;
          found.set(cache.get());  // null once the object is a zombie
          if (!found && cache->refs() != -2) ++t.hookWhileLocked;
        }
      });
    go = 1;
    for (auto& th : threads) th.join();
    EXPECT_EQ(t.zombies, round + 1);
    cache.release();
    EXPECT_EQ(t.deaths, round + 1);
  }
  EXPECT_EQ(t.hookWhileLocked, 0);
}

// The owner's last release races a lookup whose holder then drops the
// object and its own soft reference: the one who frees it must be the last
// to touch it (a release that left the count at 0 for a moment let the
// lookup take it back and free it under the releasing thread; the sanitizer
// builds see the late access).
TEST(IgcRefCount2, ALookupRacingTheLastReleaseNeverFreesUnderTheReleaser) {
  constexpr int kRounds = 20000;
  Tally t;
  for (int round = 0; round < kRounds; ++round) {
    Probe* p = new Probe(&t);
    IgcSmartPointer<Probe> owner(p);
    p->addSoftRef();  // the looking-up thread's
    std::atomic<int> go{0};
    std::thread looker([&] {
      while (go.load(std::memory_order_acquire) == 0) {
      }
      for (;;) {
        IgcSmartPointer<Probe> found;
        found.set(p);
        if (!found) break;
      }
      p->releaseSoftRef();
    });
    go.store(1, std::memory_order_release);
    owner.release();
    looker.join();
    EXPECT_EQ(t.zombies, round + 1);
    EXPECT_EQ(t.deaths, round + 1);
  }
}

TEST(IgcRefCount2, SoftAndStrongReleasesRacingFreeOnce) {
  constexpr int kRounds = 300, kThreads = 8;
  Tally t;
  for (int round = 0; round < kRounds; ++round) {
    Probe* p = new Probe(&t);
    std::vector<IgcSoftPointer<Probe>> softs(kThreads - 1);
    for (auto& s : softs) s = p;
    IgcSmartPointer<Probe> strong(p);
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        while (go.load() == 0) {
        }
        if (i == 0)
          strong.release();
        else
          softs[i - 1].release();
      });
    go = 1;
    for (auto& th : threads) th.join();
    EXPECT_EQ(t.zombies, round + 1);
    EXPECT_EQ(t.deaths, round + 1);
  }
}

TEST(IgcRefCount2, ConcurrentConstructionsSpreadEvenlyOverThePool) {
  Tally t;
  constexpr int kThreads = 8, kEach = 1600;
  std::vector<std::vector<std::unique_ptr<Probe>>> made(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) made[i].push_back(std::make_unique<Probe>(&t));
    });
  for (auto& th : threads) th.join();
  int perMutex[16] = {};
  for (auto& v : made)
    for (auto& p : v) ++perMutex[IgcRefCount2::mutexMulti().indexOf(p->mutex())];
  // No step of the counter is lost: every mutex gets exactly its share.
  for (int n : perMutex) EXPECT_EQ(n, kThreads * kEach / 16);
}
