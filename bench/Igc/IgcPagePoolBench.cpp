// The page pool's churn of 8 to 64 KiB blocks against glibc malloc/free and
// mmap/munmap, on 1 and 8 threads. Each iteration replaces a random one of
// 16 live blocks and writes one byte on each of its pages, as a raster's
// first fill would. The last lines print the page pool's throughput as a
// ratio of each baseline's.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

void ranges(benchmark::internal::Benchmark* b) {
  b->Arg(8192)->Arg(16384)->Arg(61440)->Arg(65536);
  b->UseRealTime();
}

BENCHMARK_TEMPLATE(Churn, PagePool)->Name("Churn/pagepool")->Apply(ranges)->Threads(1)->Threads(8);
BENCHMARK_TEMPLATE(Churn, Malloc)->Name("Churn/malloc")->Apply(ranges)->Threads(1)->Threads(8);
BENCHMARK_TEMPLATE(Churn, Mmap)->Name("Churn/mmap")->Apply(ranges)->Threads(1)->Threads(8);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      std::string name = r.benchmark_name();
      for (const char* kind : {"/pagepool", "/malloc", "/mmap"}) {
        std::size_t at = name.find(kind);
        if (at == std::string::npos) continue;
        rates_[name.substr(0, at) + name.substr(at + std::strlen(kind))][kind + 1] = it->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %12s %12s %12s %9s %9s\n", "case (largest block)", "pagepool/s", "malloc/s", "mmap/s",
                "vs malloc", "vs mmap");
    for (auto& [key, r] : rates_) {
      double pool = r["pagepool"], m = r["malloc"], mm = r["mmap"];
      std::printf("%-40s %12.4g %12.4g %12.4g %9.2f %9.2f\n", key.c_str(), pool, m, mm, m ? pool / m : 0,
                  mm ? pool / mm : 0);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
