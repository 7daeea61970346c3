// The page pool's churn of 8 to 64 KiB blocks against glibc malloc/free and
// mmap/munmap, on 1 and 8 threads. Each iteration replaces a random one of
// 16 live blocks and writes one byte on each of its pages, as a raster's
// first fill would. The last lines print the page pool's throughput as a
// ratio of each baseline's.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcPagePool.h"

namespace {

struct PagePool {
  static void* alloc(std::size_t n) { return IgcPagePool::alloc(n); }
  static void free(void* p, std::size_t n) { IgcPagePool::free(p, n); }
};

struct Malloc {
  static void* alloc(std::size_t n) { return std::malloc(n); }
  static void free(void* p, std::size_t) { std::free(p); }
};

struct Mmap {
  static void* alloc(std::size_t n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    return p;
  }
  static void free(void* p, std::size_t n) { munmap(p, n); }
};

void touch(void* p, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 4096) static_cast<volatile char*>(p)[i] = 1;
}

// Sizes from 8 KiB to the given maximum, in 1 KiB steps.
template <class A>
void Churn(benchmark::State& state) {
  const std::size_t maxBytes = static_cast<std::size_t>(state.range(0));
  constexpr unsigned kLive = 16;
  struct Block {
    void* p;
    std::size_t n;
  } live[kLive];
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(state.thread_index());
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  auto size = [&] { return 8192 + (next() % ((maxBytes - 8192) / 1024 + 1)) * 1024; };
  for (auto& b : live) {
    b.n = size();
    b.p = A::alloc(b.n);
    touch(b.p, b.n);
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    Block& b = live[next() % kLive];
    A::free(b.p, b.n);
    b.n = size();
    b.p = A::alloc(b.n);
    touch(b.p, b.n);
    bytes += static_cast<std::int64_t>(b.n);
  }
  for (auto& b : live) A::free(b.p, b.n);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}

constexpr int kLargest[] = {8192, 16384, 61440, 65536};
constexpr int kThreads[] = {1, 8};

void ranges(benchmark::internal::Benchmark* b) {
  for (int n : kLargest) b->Arg(n);
  for (int t : kThreads) b->Threads(t);
  b->UseRealTime();
}

BENCHMARK_TEMPLATE(Churn, PagePool)->Name("Churn/pagepool")->Apply(ranges);
BENCHMARK_TEMPLATE(Churn, Malloc)->Name("Churn/malloc")->Apply(ranges);
BENCHMARK_TEMPLATE(Churn, Mmap)->Name("Churn/mmap")->Apply(ranges);

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  for (int n : kLargest)
    for (int t : kThreads) {
      const std::string tail = "/" + std::to_string(n) + "/real_time/threads:" + std::to_string(t);
      const std::string label = "largest " + std::to_string(n) + " threads:" + std::to_string(t);
      for (const char* base : {"malloc", "mmap"})
        pairs.push_back({"Churn/pagepool" + tail, "Churn/" + std::string(base) + tail, label + " vs " + base});
    }
  BenchRatio ratios("Throughput ratio page pool / malloc and / mmap, blocks per second (above 1: the pool faster)",
                    std::move(pairs), BenchRatio::Per::Item, BenchRatio::Show::Rate);
  return ratios.run(argc, argv);
}
