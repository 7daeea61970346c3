// A work graph run to completion on 8 workers beside the same graph run by a
// plain thread pool (one locked queue, std::threads, dependency counters)
// in the same run. The pool's threads run at the workers' (lowest) priority.
//
// The graph: 100 layers of 100 nodes; each node above the first layer has 4
// suppliers in the layer below (nodes k .. k+3, wrapping), so every node
// supplies 4 consumers; a root takes the top layer. 10 001 nodes, 39 700
// edges. A node's result mixes its suppliers' results through `work` rounds
// of arithmetic (0: the scheduling cost alone; 200000, about 0.3 ms, is of
// the order of a small tile's computation). The edges are attached before
// the clock starts; the clock runs from wanting the root to its result being
// locked (for the pool: from pushing the leaves to the root's completion).
// Ratios (graph / pool, by wall time) are printed at the end.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "BenchRatio.h"
#include "Igc/IgcThread.h"
#include "Platform/PlatThread.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkNode.h"
#include "IgcWork/IgcWorkScheduler.h"

namespace {

constexpr int kLayers = 100;
constexpr int kWidth = 100;
constexpr int kFanIn = 4;
constexpr int kThreads = 8;

uint64_t mix(uint64_t v, int64_t rounds) {
  for (int64_t i = 0; i < rounds; ++i) {
    v = v * 6364136223846793005ull + 1442695040888963407ull;
    v ^= v >> 29;
  }
  return v;
}

// Supplier indices of node k of a layer in the layer below.
int supplierOf(int k, int j) { return (k + j) % kWidth; }

// ---- the work graph ----

struct LiveCount {
  std::mutex m;
  std::condition_variable cv;
  int live = 0;
  void up() {
    std::lock_guard<std::mutex> l(m);
    ++live;
  }
  void down() {
    std::lock_guard<std::mutex> l(m);
    if (--live == 0) cv.notify_all();
  }
  void waitNone() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return live == 0; });
  }
};
LiveCount gLive;

class BenchNode : public IgcWorkNode {
 public:
  BenchNode(uint64_t seed, int64_t rounds) : seed_(seed), rounds_(rounds) { gLive.up(); }
  ~BenchNode() override { gLive.down(); }

  void* doWork(SupplierIter first, SupplierIter end) override {
    uint64_t v = seed_;
    for (SupplierIter it = first; it != end; ++it) v += static_cast<BenchNode*>(it->supplier())->value_;
    value_ = mix(v, rounds_);
    return nullptr;
  }
  void cleanup() override {}
  void failed(IgcException*) override {}
  int64_t memoryCost() const override { return 0; }

  uint64_t value() const { return value_; }

 private:
  uint64_t seed_;
  int64_t rounds_;
  uint64_t value_ = 0;
};

using BenchNodePtr = IgcSmartPointer<BenchNode>;

void attach(BenchNode* n, const std::vector<BenchNode*>& suppliers) {
  IgcWorkNode::SupplierList edges;
  for (BenchNode* s : suppliers) edges.append(new IgcWorkSupplierNode(s));
  n->addSuppliers(edges);
}

// Builds the graph with the scheduler stopped and the Attach messages
// delivered; returns the root last.
std::vector<BenchNodePtr> buildGraph(int64_t rounds) {
  std::vector<BenchNodePtr> nodes;
  nodes.reserve(kLayers * kWidth + 1);
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int k = 0; k < kWidth; ++k) {
      BenchNodePtr n(new BenchNode(uint64_t(layer * kWidth + k), rounds));
      if (layer > 0) {
        std::vector<BenchNode*> s;
        for (int j = 0; j < kFanIn; ++j) s.push_back(nodes[(layer - 1) * kWidth + supplierOf(k, j)].get());
        attach(n.get(), s);
      }
      nodes.push_back(n);
    }
  }
  BenchNodePtr root(new BenchNode(uint64_t(kLayers * kWidth), rounds));
  std::vector<BenchNode*> top;
  for (int k = 0; k < kWidth; ++k) top.push_back(nodes[(kLayers - 1) * kWidth + k].get());
  attach(root.get(), top);
  nodes.push_back(root);
  IgcWorkStepLoop();
  return nodes;
}

// The root's value per work amount, for each side: the footer compares them.
// A run whose value differs from an earlier run of the same side and amount
// marks that side's results as differing.
std::map<int64_t, uint64_t> gGraphResults, gSteppedResults, gPoolResults;
bool gUnstable = false;

void record(std::map<int64_t, uint64_t>& results, int64_t work, uint64_t value) {
  auto [it, added] = results.emplace(work, value);
  if (!added && it->second != value) gUnstable = true;
}

void BM_WorkGraph(benchmark::State& state) {
  const int64_t rounds = state.range(0);
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  for (auto _ : state) {
    s.stop();
    s.setWorkerCount(0);
    std::vector<BenchNodePtr> nodes = buildGraph(rounds);
    s.setWorkerCount(kThreads);
    s.start();

    auto t0 = std::chrono::steady_clock::now();
    {
      IgcWaiter w(nodes.back().get());
      if (!w.wait(IgcPriRank::class3Half)) state.SkipWithError("the graph failed");
    }
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());

    record(gGraphResults, rounds, nodes.back()->value());
    nodes.clear();
    gLive.waitNone();
  }
  s.stop();
  s.setWorkerCount(0);
  IgcWorkStepLoop();
}

// The same graph stepped on the calling thread (no workers): the cost of
// the messages and lists without contention.
void BM_WorkGraphStepped(benchmark::State& state) {
  const int64_t rounds = state.range(0);
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  s.stop();
  s.setWorkerCount(0);
  for (auto _ : state) {
    std::vector<BenchNodePtr> nodes = buildGraph(rounds);
    auto t0 = std::chrono::steady_clock::now();
    {
      IgcWaiter w(nodes.back().get());
      if (!w.wait(IgcPriRank::class3Half)) state.SkipWithError("the graph failed");
    }
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    record(gSteppedResults, rounds, nodes.back()->value());
    nodes.clear();
    IgcWorkStepLoop();
  }
}

// ---- the plain pool ----

struct PlainNode {
  uint64_t seed = 0;
  uint64_t value = 0;
  std::vector<int> suppliers;
  std::vector<int> consumers;
  std::atomic<int> pending{0};
};

// The priority index the scheduler gives its workers (the lowest).
constexpr int kWorkerPriorityIndex = 0;

class PlainPool {
 public:
  explicit PlainPool(int64_t rounds) : rounds_(rounds), nodes_(kLayers * kWidth + 1) {
    for (int layer = 0; layer < kLayers; ++layer) {
      for (int k = 0; k < kWidth; ++k) {
        int i = layer * kWidth + k;
        nodes_[i].seed = uint64_t(i);
        if (layer > 0)
          for (int j = 0; j < kFanIn; ++j) link((layer - 1) * kWidth + supplierOf(k, j), i);
      }
    }
    const int root = kLayers * kWidth;
    nodes_[root].seed = uint64_t(root);
    for (int k = 0; k < kWidth; ++k) link((kLayers - 1) * kWidth + k, root);
    for (PlainNode& n : nodes_) n.pending.store(int(n.suppliers.size()));
    for (int t = 0; t < kThreads; ++t)
      threads_.emplace_back([this] {
        // The scheduler's workers run at the lowest priority; on a shared
        // machine the baseline's threads must run at the same one.
        setpriority(PRIO_PROCESS, static_cast<id_t>(Plat::currentThreadId()),
                    Plat::niceForPriority(IgcThread__::threadPriorityOf(kWorkerPriorityIndex)));
        loop();
      });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Pushes the leaves and waits for the last node.
  void run() {
    {
      std::lock_guard<std::mutex> l(m_);
      for (int k = 0; k < kWidth; ++k) queue_.push_back(k);
    }
    cv_.notify_all();
    std::unique_lock<std::mutex> l(doneM_);
    doneCv_.wait(l, [this] { return done_ == int(nodes_.size()); });
  }
  uint64_t rootValue() const { return nodes_.back().value; }

 private:
  void link(int supplier, int consumer) {
    nodes_[consumer].suppliers.push_back(supplier);
    nodes_[supplier].consumers.push_back(consumer);
  }
  void push(int i) {
    {
      std::lock_guard<std::mutex> l(m_);
      queue_.push_back(i);
    }
    cv_.notify_one();
  }
  void loop() {
    for (;;) {
      int i;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;
        i = queue_.front();
        queue_.pop_front();
      }
      PlainNode& n = nodes_[i];
      uint64_t v = n.seed;
      for (int s : n.suppliers) v += nodes_[s].value;
      n.value = mix(v, rounds_);
      for (int c : n.consumers)
        if (nodes_[c].pending.fetch_sub(1, std::memory_order_acq_rel) == 1) push(c);
      std::lock_guard<std::mutex> l(doneM_);
      if (++done_ == int(nodes_.size())) doneCv_.notify_all();
    }
  }

  int64_t rounds_;
  std::vector<PlainNode> nodes_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<int> queue_;
  bool quit_ = false;
  std::mutex doneM_;
  std::condition_variable doneCv_;
  int done_ = 0;
};

void BM_PlainPool(benchmark::State& state) {
  const int64_t rounds = state.range(0);
  for (auto _ : state) {
    PlainPool pool(rounds);
    auto t0 = std::chrono::steady_clock::now();
    pool.run();
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    record(gPoolResults, rounds, pool.rootValue());
  }
}

constexpr int kWork[] = {0, 2000, 20000, 200000};

void works(benchmark::internal::Benchmark* b) {
  for (int w : kWork) b->Arg(w);
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_WorkGraph)->Apply(works);
BENCHMARK(BM_WorkGraphStepped)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPool)->Apply(works);

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  for (int work : kWork) {
    const std::string tail = "/" + std::to_string(work) + "/manual_time";
    pairs.push_back({"BM_WorkGraph" + tail, "BM_PlainPool" + tail, "work " + std::to_string(work)});
  }
  BenchRatio ratios("ratio work graph / plain pool (wall time, 8 threads; below 1 is faster)", std::move(pairs));
  ratios.setFooter([] {
    // Every work amount run by both the pool and a graph side must give the pool's value.
    int compared = 0;
    bool agree = !gUnstable;
    if (gUnstable) std::printf("  a side gave different values in runs of the same work amount\n");
    const std::pair<const char*, const std::map<int64_t, uint64_t>*> sides[] = {{"graph", &gGraphResults},
                                                                                 {"stepped graph", &gSteppedResults}};
    for (const auto& [name, side] : sides)
      for (const auto& [work, value] : *side) {
        auto pool = gPoolResults.find(work);
        if (pool == gPoolResults.end()) continue;
        ++compared;
        if (value != pool->second) {
          agree = false;
          std::printf("  work %lld: %s %llx, pool %llx\n", static_cast<long long>(work), name,
                      static_cast<unsigned long long>(value), static_cast<unsigned long long>(pool->second));
        }
      }
    std::printf("  results %s\n", compared == 0 ? "not compared" : agree ? "agree" : "DIFFER");
  });
  return ratios.run(argc, argv);
}
