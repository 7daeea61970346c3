// Hash tables: IgcIdMap (intrusive IgcHashT) beside std::unordered_map<int,
// Obj*> indexing the same objects by the same random ids, in the same run.
// Insert: fill an empty table with n objects. FindHit / FindMiss: look up
// ids that are / are not in a table of n, in shuffled order. EraseInsert: a
// table of n where each step erases one id and inserts another. Ratios
// (ours / unordered_map, real time per operation) are printed at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcHashT.h"

namespace {

struct Obj : IgcIdNode {
  explicit Obj(int id) : IgcIdNode(id) {}
  long payload = 0;
};

using StdMap = std::unordered_map<int, Obj*>;

// 2n objects with distinct random ids; the first n are "in", the rest are
// misses. An object sits in one IgcHashT at a time: the prebuilt tables of
// the find benchmarks link objs, the insert and erase benchmarks link work.
struct Data {
  explicit Data(int n) : n(n) {
    // Ids drawn, sorted and made distinct without a node-based set, so that
    // setting up leaves the small-block heap as it was.
    std::mt19937 rng(12345u + static_cast<unsigned>(n));
    std::vector<int> ids;
    while (static_cast<int>(ids.size()) < 2 * n) {
      while (static_cast<int>(ids.size()) < 2 * n + 64) ids.push_back(static_cast<int>(rng()));
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    ids.resize(2 * n);
    std::shuffle(ids.begin(), ids.end(), rng);
    objs.reserve(2 * n);
    work.reserve(2 * n);
    for (int id : ids) {
      objs.emplace_back(id);
      work.emplace_back(id);
    }
    hits.assign(ids.begin(), ids.begin() + n);
    misses.assign(ids.begin() + n, ids.end());
    std::shuffle(hits.begin(), hits.end(), rng);
    std::shuffle(misses.begin(), misses.end(), rng);
  }
  int n;
  // Never resized once built: tables link these objects.
  std::vector<Obj> objs, work;
  std::vector<int> hits, misses;
};

Data& data(int n) {
  static std::map<int, std::unique_ptr<Data>> all;
  auto& d = all[n];
  if (!d) d = std::make_unique<Data>(n);
  return *d;
}

// Tables of the first n objects, built once per size.
IgcIdMap& oursFull(int n) {
  static std::map<int, std::unique_ptr<IgcIdMap>> all;
  auto& m = all[n];
  if (!m) {
    m = std::make_unique<IgcIdMap>();
    Data& d = data(n);
    for (int i = 0; i < n; ++i) m->insert(&d.objs[i]);
  }
  return *m;
}
StdMap& stdFull(int n) {
  static std::map<int, std::unique_ptr<StdMap>> all;
  auto& m = all[n];
  if (!m) {
    m = std::make_unique<StdMap>();
    Data& d = data(n);
    for (int i = 0; i < n; ++i) m->emplace(d.objs[i].id(), &d.objs[i]);
  }
  return *m;
}

void BM_Insert_IgcHashT(benchmark::State& state) {
  Data& d = data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    IgcIdMap m;
    for (int i = 0; i < d.n; ++i) m.insert(&d.work[i]);
    benchmark::DoNotOptimize(m.count());
    state.PauseTiming();
    m.removeAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * d.n);
}
void BM_Insert_unordered_map(benchmark::State& state) {
  Data& d = data(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    StdMap m;
    for (int i = 0; i < d.n; ++i) m.emplace(d.work[i].id(), &d.work[i]);
    benchmark::DoNotOptimize(m.size());
    state.PauseTiming();
    m.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * d.n);
}

template <class Find>
void findLoop(benchmark::State& state, const std::vector<int>& keys, Find find) {
  std::size_t i = 0, n = keys.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(find(keys[i]));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FindHit_IgcHashT(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  IgcIdMap& m = oursFull(n);
  findLoop(state, data(n).hits, [&m](int id) { return m.find(id); });
}
void BM_FindHit_unordered_map(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  StdMap& m = stdFull(n);
  findLoop(state, data(n).hits, [&m](int id) {
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
  });
}
void BM_FindMiss_IgcHashT(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  IgcIdMap& m = oursFull(n);
  findLoop(state, data(n).misses, [&m](int id) { return m.find(id); });
}
void BM_FindMiss_unordered_map(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  StdMap& m = stdFull(n);
  findLoop(state, data(n).misses, [&m](int id) {
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
  });
}

// The present objects are a sliding window over the 2n: step i erases
// object i and inserts object i + n (indices mod 2n), by id.
void BM_EraseInsert_IgcHashT(benchmark::State& state) {
  Data& d = data(static_cast<int>(state.range(0)));
  int total = 2 * d.n;
  IgcIdMap m;
  for (int i = 0; i < d.n; ++i) m.insert(&d.work[i]);
  int out = 0, in = d.n;
  for (auto _ : state) {
    m.remove(m.find(d.work[out].id()));
    m.insert(&d.work[in]);
    if (++out == total) out = 0;
    if (++in == total) in = 0;
  }
  state.SetItemsProcessed(state.iterations());
  m.removeAll();
}
void BM_EraseInsert_unordered_map(benchmark::State& state) {
  Data& d = data(static_cast<int>(state.range(0)));
  int total = 2 * d.n;
  StdMap m;
  for (int i = 0; i < d.n; ++i) m.emplace(d.work[i].id(), &d.work[i]);
  int out = 0, in = d.n;
  for (auto _ : state) {
    m.erase(d.work[out].id());
    m.emplace(d.work[in].id(), &d.work[in]);
    if (++out == total) out = 0;
    if (++in == total) in = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int kSizes[] = {1000, 100000, 1000000};

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->UseRealTime();
}

#define PICTAVO_HASH_BENCH(fn) BENCHMARK(fn)->Apply(sizes)
PICTAVO_HASH_BENCH(BM_Insert_IgcHashT);
PICTAVO_HASH_BENCH(BM_Insert_unordered_map);
PICTAVO_HASH_BENCH(BM_FindHit_IgcHashT);
PICTAVO_HASH_BENCH(BM_FindHit_unordered_map);
PICTAVO_HASH_BENCH(BM_FindMiss_IgcHashT);
PICTAVO_HASH_BENCH(BM_FindMiss_unordered_map);
PICTAVO_HASH_BENCH(BM_EraseInsert_IgcHashT);
PICTAVO_HASH_BENCH(BM_EraseInsert_unordered_map);

}  // namespace

int main(int argc, char** argv) {
  // The objects outlive the static tables that link them.
  for (int n : kSizes) data(n);
  std::vector<BenchRatio::Pair> pairs;
  for (const char* op : {"Insert", "FindHit", "FindMiss", "EraseInsert"})
    for (int n : kSizes) {
      const std::string tail = "/" + std::to_string(n) + "/real_time";
      pairs.push_back({std::string("BM_") + op + "_IgcHashT" + tail, std::string("BM_") + op + "_unordered_map" + tail,
                       std::string(op) + " n=" + std::to_string(n)});
    }
  BenchRatio ratios("ratio IgcHashT / unordered_map (real time per operation; below 1 is faster)", std::move(pairs),
                    BenchRatio::Per::Item);
  return ratios.run(argc, argv);
}
