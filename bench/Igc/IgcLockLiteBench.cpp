// IgcLockLite against std::shared_mutex: shared and exclusive holds, on
// distinct locks (each thread its own) and on one lock shared by all threads,
// on 1, 4 and 8 threads. Prints the throughput ratio of each pair at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Igc/IgcLockLite.h"

namespace {

constexpr int Slots = 9;  // one per thread (up to 8), and the one shared lock
constexpr int SharedSlot = Slots - 1;

struct Lite {
  static constexpr const char* name = "IgcLockLite";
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
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Collects items per second by name and prints ours against the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nThroughput ratio IgcLockLite / std::shared_mutex (above 1: IgcLockLite faster)\n");
    for (const auto& [name, rate] : rates_) {
      const std::string::size_type at = name.find(Lite::name);
      if (at == std::string::npos) continue;
      std::string base = name;
      base.replace(at, std::string(Lite::name).size(), StdShared::name);
      auto b = rates_.find(base);
      if (b == rates_.end() || b->second <= 0) continue;
      std::string shown = name;
      shown.erase(at, std::string(Lite::name).size() + 1);
      std::printf("  %-48s %6.2f   (%.3g vs %.3g ops/s)\n", shown.c_str(), rate / b->second, rate, b->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

template <class L, bool Exclusive, bool Distinct>
void add(const char* kind, const char* where) {
  std::string name = std::string(kind) + "/" + where + "/" + L::name;
  benchmark::RegisterBenchmark(name.c_str(), holds<L, Exclusive, Distinct>)
      ->Threads(1)
      ->Threads(4)
      ->Threads(8)
      ->UseRealTime();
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
  addAll<Lite>();
  addAll<StdShared>();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
