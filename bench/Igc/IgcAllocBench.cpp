// Pooled allocation of 16 to 256 byte objects against glibc malloc/free, on
// 1 and 8 threads: a first-in first-out working set, random replacement in a
// large live population, batches, and batches freed by another thread. The last lines print the pools' throughput as a
// ratio of malloc's for each case.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Igc/IgcAllocPool.h"

namespace {

struct Pool {
  static void* alloc(std::size_t n) { return IgcAllocPoolNew(n); }
  static void free(void* p) { IgcAllocPoolFree(p); }
};

struct Malloc {
  static void* alloc(std::size_t n) { return std::malloc(n); }
  static void free(void* p) { std::free(p); }
};

// Each iteration frees the oldest of 64 live objects and allocates a new one.
template <class A>
void Steady(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  constexpr int kLive = 64;
  void* live[kLive];
  for (auto& p : live) p = A::alloc(size);
  unsigned i = 0;
  for (auto _ : state) {
    A::free(live[i]);
    void* p = A::alloc(size);
    static_cast<char*>(p)[0] = 1;
    live[i] = p;
    i = (i + 1) % kLive;
  }
  for (auto& p : live) A::free(p);
  state.SetItemsProcessed(state.iterations());
}

// Each iteration replaces a random one of 4096 live objects.
template <class A>
void Random(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  constexpr unsigned kLive = 4096;
  std::vector<void*> live(kLive);
  for (auto& p : live) p = A::alloc(size);
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(state.thread_index());
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    void*& slot = live[x % kLive];
    A::free(slot);
    slot = A::alloc(size);
    static_cast<char*>(slot)[0] = 1;
  }
  for (auto& p : live) A::free(p);
  state.SetItemsProcessed(state.iterations());
}

// Each iteration allocates 256 objects and frees them, oldest first.
template <class A>
void Batch(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  constexpr int kBatch = 256;
  void* keep = A::alloc(size);  // keeps a chunk in use between batches
  void* batch[kBatch];
  for (auto _ : state) {
    for (auto& p : batch) {
      p = A::alloc(size);
      static_cast<char*>(p)[0] = 1;
    }
    for (auto& p : batch) A::free(p);
  }
  A::free(keep);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Each iteration allocates 64 objects, hands them to the next thread and
// frees the batch the previous thread handed over.
struct Exchange {
  std::mutex m;
  std::vector<void*> items;
};
Exchange exchanges[64];

template <class A>
void CrossThread(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const int t = state.thread_index(), n = state.threads();
  constexpr int kBatch = 64;
  std::vector<void*> mine, got;
  mine.reserve(kBatch);
  got.reserve(4 * kBatch);
  for (auto _ : state) {
    mine.clear();
    for (int i = 0; i < kBatch; ++i) {
      void* p = A::alloc(size);
      static_cast<char*>(p)[0] = 1;
      mine.push_back(p);
    }
    Exchange& next = exchanges[(t + 1) % n];
    {
      std::lock_guard<std::mutex> l(next.m);
      next.items.insert(next.items.end(), mine.begin(), mine.end());
    }
    {
      std::lock_guard<std::mutex> l(exchanges[t].m);
      got.swap(exchanges[t].items);
    }
    for (void* p : got) A::free(p);
    got.clear();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // Every thread has left the loop: what the last round handed over is freed here.
  std::lock_guard<std::mutex> l(exchanges[t].m);
  for (void* p : exchanges[t].items) A::free(p);
  exchanges[t].items.clear();
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int s : {16, 32, 64, 128, 256}) b->Arg(s);
  b->UseRealTime();
}

#define PAIR(name)                                                                           \
  BENCHMARK_TEMPLATE(name, Pool)->Name(#name "/pool")->Apply(sizes)->Threads(1)->Threads(8); \
  BENCHMARK_TEMPLATE(name, Malloc)->Name(#name "/malloc")->Apply(sizes)->Threads(1)->Threads(8);

PAIR(Steady)
PAIR(Random)
PAIR(Batch)
PAIR(CrossThread)

// Prints as usual, then the ratio pool/malloc of items per second for each case.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      for (const char* kind : {"/pool", "/malloc"}) {
        std::size_t at = name.find(kind);
        if (at == std::string::npos) continue;
        std::string key = name.substr(0, at) + name.substr(at + std::strlen(kind));
        (kind[1] == 'p' ? pool_ : base_)[key] = it->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %14s %14s %8s\n", "case", "pool items/s", "malloc items/s", "ratio");
    for (auto& [key, pool] : pool_) {
      auto b = base_.find(key);
      if (b == base_.end()) continue;
      std::printf("%-40s %14.4g %14.4g %8.2f\n", key.c_str(), pool, b->second, pool / b->second);
    }
  }

 private:
  std::map<std::string, double> pool_, base_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
