// Tile lookups per second on chains of 1, 5 and 20 states with 1, 4 and 16
// threads: cached (the asked state's cache answers, directly or through a
// forwarding entry) and missing (the walk goes down to the root, which
// claims the tile, and nothing is made). The baseline is one probe of a
// std::unordered_map under a std::shared_mutex per lookup, the least a
// shared cache lookup costs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcKeys.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "Irs/IrsBagItems.h"

namespace {

constexpr int kCells = 32;  // a 32 x 32 grid of 128-pixel tiles
constexpr int kCached = 256;
const int kChains[] = {1, 5, 20};
const int kThreads[] = {1, 4, 16};

class BenchState : public ImfImageState {
 public:
  static BenchState* make(ImfImageState* predecessor) {
    auto* s = new BenchState;
    s->props_.writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), IgcXY(128 * kCells, 128 * kCells)));
    s->props_.writableBag()->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), Irs::RGB));
    s->props_.settle();
    if (predecessor) {
      s->setPredecessor(predecessor);
      s->setArea(IgcRectArea(IgcRect(0, 0, 0, 0)));  // changes nothing: every tile is the root's
    }
    s->adopt();
    s->freeze();
    return s;
  }
  const ImfImageProps& props() const override { return props_; }
  void* computeTile(ImfTile&, SupplierIter, SupplierIter) override { return nullptr; }

 private:
  ImfImageProps props_;
};

// A chain of n states and the tiles held for the cached lookups.
struct Chain {
  explicit Chain(int n) {
    states.push_back(BenchState::make(nullptr));
    for (int i = 1; i < n; ++i) states.push_back(BenchState::make(states.back()));
    for (int i = 0; i < kCached; ++i) held.push_back(addr(i).tile());  // leaves forwarding entries in the head
  }
  ~Chain() {
    held.clear();
    for (auto it = states.rbegin(); it != states.rend(); ++it) (*it)->release();
  }
  ImfImageState* head() const { return states.back(); }
  ImfTileAddr addr(int i) const { return ImfTileAddr(1.0, i % kCells, i / kCells, 128, 128, head(), 0, 0); }
  std::vector<BenchState*> states;
  std::vector<IgcSmartPointer<ImfTile>> held;
};

Chain& chain(int n) {
  static std::mutex m;
  static std::unordered_map<int, std::unique_ptr<Chain>> chains;
  std::lock_guard<std::mutex> l(m);
  auto& c = chains[n];
  if (!c) c = std::make_unique<Chain>(n);
  return *c;
}

void Cached(benchmark::State& st) {
  Chain& c = chain(int(st.range(0)));
  unsigned i = unsigned(st.thread_index()) * 37u;
  for (auto _ : st) {
    IgcSmartPointer<ImfTile> t = c.addr(int(i++ % kCached)).tile();
    benchmark::DoNotOptimize(t.get());
  }
  st.SetItemsProcessed(st.iterations());
}

void Missing(benchmark::State& st) {
  Chain& c = chain(int(st.range(0)));
  unsigned i = unsigned(st.thread_index()) * 37u;
  for (auto _ : st) {
    // Cells past the cached ones: no state has them.
    ImfTileAddr a = c.addr(kCached + int(i++ % (kCells * kCells - kCached)));
    IgcSmartPointer<ImfTile> t = c.head()->findTile(a);
    benchmark::DoNotOptimize(t.get());
  }
  st.SetItemsProcessed(st.iterations());
}

struct Baseline {
  std::shared_mutex m;
  std::unordered_map<uint64_t, int> map;
  Baseline() {
    for (int i = 0; i < kCells * kCells; ++i) map[uint64_t(i) * 2654435761u] = i;
  }
};

void Probe(benchmark::State& st) {
  static Baseline b;
  unsigned i = unsigned(st.thread_index()) * 37u;
  for (auto _ : st) {
    std::shared_lock<std::shared_mutex> l(b.m);
    auto it = b.map.find(uint64_t(i++ % kCached) * 2654435761u);
    benchmark::DoNotOptimize(it);
  }
  st.SetItemsProcessed(st.iterations());
}

void chains(benchmark::internal::Benchmark* b) {
  for (int n : kChains) b->Arg(n);
  b->UseRealTime();
  for (int t : kThreads) b->Threads(t);
}

BENCHMARK(Cached)->Apply(chains);
BENCHMARK(Missing)->Apply(chains);
BENCHMARK(Probe)->Arg(1)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  for (const char* name : {"Cached", "Missing"})
    for (int n : kChains)
      for (int t : kThreads) {
        const std::string threads = "/real_time/threads:" + std::to_string(t);
        pairs.push_back({std::string(name) + "/" + std::to_string(n) + threads, "Probe/1" + threads,
                         std::string(name) + " chain " + std::to_string(n) + " threads:" + std::to_string(t)});
      }
  BenchRatio ratios("Lookups per second against one locked hash probe (above 1: ours faster)", std::move(pairs),
                    BenchRatio::Per::Item, BenchRatio::Show::Rate);
  return ratios.run(argc, argv);
}
