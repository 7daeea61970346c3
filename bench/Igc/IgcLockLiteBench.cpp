// IgcLockLite against std::shared_mutex: shared and exclusive holds, on
// distinct locks (each thread its own) and on one lock shared by all threads,
// on 1, 4 and 8 threads. Prints the throughput ratio of each pair at the end.

#include <benchmark/benchmark.h>

#include <shared_mutex>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcLockLite.h"

namespace {

constexpr int Slots = 9;  // one per thread (up to 8), and the one shared lock
constexpr int SharedSlot = Slots - 1;
// No count may exceed Slots - 1: a ninth thread's own slot would be the shared one, and a tenth
// would index past the array.
constexpr int kThreads[] = {1, 4, 8};

struct Lite {
  static constexpr const char* name = "IgcLockLite";
  // The alignment also rounds the size up to a multiple of 64, so neighbouring slots never share a
  // 64-byte cache line and distinct locks stay independent.
  struct alignas(64) Slot {
    IgcLockLite lock;
  };
  static void shared(Slot& s) {
    s.lock.readLock();
    s.lock.readUnlock();
  }
  static void exclusive(Slot& s) {
    s.lock.writeLock();
    s.lock.writeUnlock();
  }
};

struct StdShared {
  static constexpr const char* name = "std::shared_mutex";
  struct alignas(64) Slot {
    std::shared_mutex lock;
  };
  static void shared(Slot& s) {
    s.lock.lock_shared();
    s.lock.unlock_shared();
  }
  static void exclusive(Slot& s) {
    s.lock.lock();
    s.lock.unlock();
  }
};

template <class L>
typename L::Slot& slot(int i) {
  // One array per lock type, constructed on first use and common to all threads of a run.
  static typename L::Slot slots[Slots];
  return slots[i];
}

template <class L, bool Exclusive, bool Distinct>
void holds(benchmark::State& state) {
  typename L::Slot& s = slot<L>(Distinct ? state.thread_index() : SharedSlot);
  for (auto _ : state) {
    if (Exclusive)
      L::exclusive(s);
    else
      L::shared(s);
    // A compiler barrier: memory writes cannot be kept back or merged across iterations.
    benchmark::ClobberMemory();
  }
  // Yields the items_per_second counter; without it a Per::Item table would drop the pair.
  state.SetItemsProcessed(state.iterations());
}

template <class L, bool Exclusive, bool Distinct>
void add(const char* kind, const char* where) {
  // With the suffixes added below, a full name reads
  // "SharedHold/OneLock/IgcLockLite/real_time/threads:4"; main must rebuild it exactly, or the
  // pair is left out.
  std::string name = std::string(kind) + "/" + where + "/" + L::name;
  auto* b = benchmark::RegisterBenchmark(name.c_str(), holds<L, Exclusive, Distinct>);
  for (int t : kThreads) b->Threads(t);
  // Wall-clock time also counts the time a thread sleeps waiting for a lock, which CPU time would
  // miss.
  b->UseRealTime();
}

template <class L>
void addAll() {
  add<L, false, true>("SharedHold", "DistinctLocks");
  add<L, true, true>("ExclusiveHold", "DistinctLocks");
  add<L, false, false>("SharedHold", "OneLock");
  add<L, true, false>("ExclusiveHold", "OneLock");
}

}  // namespace

int main(int argc, char** argv) {
  // Registration comes before ratios.run, which runs only what is registered by then.
  addAll<Lite>();
  addAll<StdShared>();
  std::vector<BenchRatio::Pair> pairs;
  for (const char* kind : {"ExclusiveHold", "SharedHold"})
    for (const char* where : {"DistinctLocks", "OneLock"})
      for (int t : kThreads) {
        const std::string head = std::string(kind) + "/" + where + "/";
        const std::string tail = "/real_time/threads:" + std::to_string(t);
        pairs.push_back(
            {head + Lite::name + tail, head + StdShared::name + tail, head + "threads:" + std::to_string(t)});
      }
  BenchRatio ratios("Throughput ratio IgcLockLite / std::shared_mutex (above 1: IgcLockLite faster)", std::move(pairs),
                    BenchRatio::Per::Item, BenchRatio::Show::Rate);
  return ratios.run(argc, argv);
}
