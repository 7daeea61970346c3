// Pooled allocation of 16 to 256 byte objects against glibc malloc/free, on
// 1 and 8 threads: a first-in first-out working set, random replacement in a
// large live population, batches, and batches freed by another thread. The last lines print the pools' throughput as a
// ratio of malloc's for each case. The steady case also shows the mmap and
// munmap calls the pools made while it ran (none once warm).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcAllocPool.h"
#include "Platform/PlatMemory.h"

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
  auto step = [&] {
    A::free(live[i]);
    void* p = A::alloc(size);
    static_cast<char*>(p)[0] = 1;
    live[i] = p;
    i = (i + 1) % kLive;
  };
  // Warm: the pools' cursor passes every block of two chunks (at most 512
  // each), so the chunks of the steady state are made before the count.
  for (int w = 0; w < 2 * 512 + kLive; ++w) step();
  // The calls are counted process-wide, from the first timed step (every
  // thread has warmed by then) until every thread has left the loop, so that
  // no thread's warming or final frees fall inside another's count.
  Plat::MemoryCallCounts before{};
  bool first = true;
  for (auto _ : state) {
    if (first) {
      before = Plat::memoryCallCounts();
      first = false;
    }
    step();
  }
  // System calls the engine made in the steady state (the pools' chunks; 0 is the goal).
  const Plat::MemoryCallCounts after = Plat::memoryCallCounts();
  static std::atomic<int> left{0}, generation{0};
  const int gen = generation.load();
  if (left.fetch_add(1) + 1 == state.threads()) {
    left.store(0);
    generation.fetch_add(1);
  } else {
    while (generation.load() == gen) std::this_thread::yield();
  }
  state.counters["mmaps"] = benchmark::Counter(double(after.maps - before.maps), benchmark::Counter::kAvgThreads);
  state.counters["munmaps"] = benchmark::Counter(double(after.unmaps - before.unmaps), benchmark::Counter::kAvgThreads);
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

constexpr int kSizes[] = {16, 32, 64, 128, 256};
constexpr int kThreads[] = {1, 8};

void sizes(benchmark::internal::Benchmark* b) {
  for (int s : kSizes) b->Arg(s);
  for (int t : kThreads) b->Threads(t);
  b->UseRealTime();
}

#define PAIR(name)                                                   \
  BENCHMARK_TEMPLATE(name, Pool)->Name(#name "/pool")->Apply(sizes); \
  BENCHMARK_TEMPLATE(name, Malloc)->Name(#name "/malloc")->Apply(sizes);

PAIR(Steady)
PAIR(Random)
PAIR(Batch)
PAIR(CrossThread)

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  for (const char* name : {"Steady", "Random", "Batch", "CrossThread"})
    for (int size : kSizes)
      for (int threads : kThreads) {
        const std::string tail = "/" + std::to_string(size) + "/real_time/threads:" + std::to_string(threads);
        pairs.push_back({std::string(name) + "/pool" + tail, std::string(name) + "/malloc" + tail,
                         std::string(name) + "/" + std::to_string(size) + " threads:" + std::to_string(threads)});
      }
  BenchRatio ratios("Throughput ratio pool / malloc, items per second (above 1: the pool faster)", std::move(pairs),
                    BenchRatio::Per::Item, BenchRatio::Show::Rate);
  return ratios.run(argc, argv);
}
