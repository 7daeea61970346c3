// Access open/close pairs on distinct buffers (each thread its own) on 1, 4
// and 8 threads: the plain raster buffer, which locks nothing, and a buffer
// that holds an IgcLockLite read lock from begin to end, as the standard
// buffer does. The table gives the throughput of 4 and 8 threads as a
// multiple of one thread's (ideal: 4 and 8).

#include <benchmark/benchmark.h>

#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcLockLite.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsRas.h"

namespace {

class LockedRaster : public IrsBuf_Raster {
 public:
  LockedRaster() : IrsBuf_Raster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 64, 64)), {}, IgcXY()) {}
  void beginAccess(IrsBufAccess& r, const IgcRect& rect, IgcXY p, IrsSamplePtr& f, IgcXY& i) override {
    lock_.readLock();
    IrsBuf_Raster::beginAccess(r, rect, p, f, i);
  }
  void endAccess(IrsBufAccess&) override { lock_.readUnlock(); }

 private:
  IgcLockLite lock_;
};

template <bool Locked>
void BM_AccessPairs(benchmark::State& state) {
  IgcSmartPointer<IrsBuf> buf;
  if (Locked)
    buf = new LockedRaster;
  else
    buf = new IrsBuf_Raster(IrsRasSpec(Irs::RGB, IgcRect(0, 0, 64, 64)), {}, IgcXY());
  IrsRas view(buf);
  const IgcRect r(8, 8, 40, 40);
  for (auto _ : state) {
    IrsBufWriteAccess<unsigned char> acc;
    acc.open(view, r);
    benchmark::DoNotOptimize(acc.ptr());
    acc.end();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_AccessPairs, false)->UseRealTime()->Threads(1)->Threads(4)->Threads(8);
BENCHMARK_TEMPLATE(BM_AccessPairs, true)->UseRealTime()->Threads(1)->Threads(4)->Threads(8);

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  for (const char* kind : {"false", "true"})
    for (const char* n : {"4", "8"})
      pairs.push_back({std::string("BM_AccessPairs<") + kind + ">/real_time/threads:" + n,
                       std::string("BM_AccessPairs<") + kind + ">/real_time/threads:1",
                       std::string(kind[0] == 't' ? "locked" : "raster") + ", " + n + " threads vs 1"});
  BenchRatio reporter("Access open/close throughput, N threads over 1 thread (ideal N)", pairs, BenchRatio::Per::Item,
                      BenchRatio::Show::Rate);
  return reporter.run(argc, argv);
}
