// Reference counting: IgcRefCount2 (pooled mutexes) and IgcRefCount
// (interlocked) retain/release beside std::shared_ptr copies doing the same
// work in the same run. "own": each thread counts objects of its own;
// "shared": every thread counts one object. Ratios (ours / shared_ptr, by
// real time per operation) are printed at the end.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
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

}  // namespace

int main(int argc, char** argv) {
  shared2();
  shared1();
  sharedS();
  const char* names[][2] = {
      {"IgcRefCount2_own", "shared_ptr_own"}, {"IgcRefCount2_shared", "shared_ptr_shared"},
      {"IgcRefCount_own", "shared_ptr_own"},  {"IgcRefCount_shared", "shared_ptr_shared"},
      {"IgcSoftPointer_own", "weak_ptr_own"},
  };
  std::vector<BenchRatio::Pair> pairs;
  for (auto& p : names)
    for (const char* threads : {"threads:1", "threads:8"}) {
      const std::string tail = std::string("/real_time/") + threads;
      pairs.push_back({std::string("BM_") + p[0] + tail, std::string("BM_") + p[1] + tail,
                       std::string(p[0]) + " vs " + p[1] + " " + threads});
    }
  BenchRatio ratios("ratio ours / baseline (real time per retain+release; below 1 is faster)", std::move(pairs));
  return ratios.run(argc, argv);
}
