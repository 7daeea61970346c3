// Reference counting: IgcRefCount2 (pooled mutexes) and IgcRefCount
// (interlocked) retain/release beside std::shared_ptr copies doing the same
// work in the same run. "own": each thread counts objects of its own;
// "shared": every thread counts one object. Ratios (ours / shared_ptr, by
// real time per operation) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Igc/IgcRefCount.h"
#include "Igc/IgcRefCount2.h"

namespace {

struct Obj2 : IgcRefCount2 {
  void becomeZombie() override {}
  int payload = 1;
};
struct Obj1 : IgcRefCount {
  int payload = 1;
};
struct ObjS {
  int payload = 1;
};

// The shared objects, made before any benchmark runs.
IgcSmartPointer<Obj2>& shared2() {
  static IgcSmartPointer<Obj2> p(new Obj2);
  return p;
}
IgcSmartPointer<Obj1>& shared1() {
  static IgcSmartPointer<Obj1> p(new Obj1);
  return p;
}
std::shared_ptr<ObjS>& sharedS() {
  static auto p = std::make_shared<ObjS>();
  return p;
}

// One retain and one release per iteration: copy the holder, drop the copy.
template <class Holder>
void copyLoop(benchmark::State& state, const Holder& h) {
  for (auto _ : state) {
    Holder copy(h);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_IgcRefCount2_own(benchmark::State& state) {
  IgcSmartPointer<Obj2> mine(new Obj2);
  copyLoop(state, mine);
}
void BM_IgcRefCount2_shared(benchmark::State& state) { copyLoop(state, shared2()); }
void BM_IgcRefCount_own(benchmark::State& state) {
  IgcSmartPointer<Obj1> mine(new Obj1);
  copyLoop(state, mine);
}
void BM_IgcRefCount_shared(benchmark::State& state) { copyLoop(state, shared1()); }
void BM_shared_ptr_own(benchmark::State& state) {
  auto mine = std::make_shared<ObjS>();
  copyLoop(state, mine);
}
void BM_shared_ptr_shared(benchmark::State& state) { copyLoop(state, sharedS()); }

// Soft references of IgcRefCount2 (cache and queue holders) beside weak_ptr.
void BM_IgcSoftPointer_own(benchmark::State& state) {
  IgcSmartPointer<Obj2> mine(new Obj2);
  IgcSoftPointer<Obj2> soft;
  soft = mine.get();
  copyLoop(state, soft);
}
void BM_weak_ptr_own(benchmark::State& state) {
  auto mine = std::make_shared<ObjS>();
  std::weak_ptr<ObjS> weak(mine);
  copyLoop(state, weak);
}

#define PICTAVO_COUNT_BENCH(fn) BENCHMARK(fn)->Threads(1)->Threads(8)->UseRealTime()
PICTAVO_COUNT_BENCH(BM_IgcRefCount2_own);
PICTAVO_COUNT_BENCH(BM_shared_ptr_own);
PICTAVO_COUNT_BENCH(BM_IgcRefCount2_shared);
PICTAVO_COUNT_BENCH(BM_shared_ptr_shared);
PICTAVO_COUNT_BENCH(BM_IgcRefCount_own);
PICTAVO_COUNT_BENCH(BM_IgcRefCount_shared);
PICTAVO_COUNT_BENCH(BM_IgcSoftPointer_own);
PICTAVO_COUNT_BENCH(BM_weak_ptr_own);

// Console output, then ours / baseline for each pair of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char* pairs[][2] = {
        {"BM_IgcRefCount2_own", "BM_shared_ptr_own"}, {"BM_IgcRefCount2_shared", "BM_shared_ptr_shared"},
        {"BM_IgcRefCount_own", "BM_shared_ptr_own"},  {"BM_IgcRefCount_shared", "BM_shared_ptr_shared"},
        {"BM_IgcSoftPointer_own", "BM_weak_ptr_own"},
    };
    std::printf("\nratio ours / baseline (real time per retain+release; below 1 is faster)\n");
    for (auto& p : pairs)
      for (const char* threads : {"/real_time/threads:1", "/real_time/threads:8"}) {
        auto a = times_.find(std::string(p[0]) + threads), b = times_.find(std::string(p[1]) + threads);
        if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
        std::printf("  %-24s vs %-22s %-12s %6.2f\n", p[0] + 3, p[1] + 3, threads + 11, a->second / b->second);
      }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  shared2();
  shared1();
  sharedS();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
