// The scheduler's two hot paths beside plain baselines from the same run:
//
// - message post to delivery through the FIFO and 4 workers, to one work and
//   to 64 works (a batch of 1000 posts, then waiting until all arrived), and
//   the latency of one post; baseline: a std::mutex + std::condition_variable
//   queue drained by 4 std::threads;
// - picking the best runnable work with 1000 and 10000 works queued (each
//   pick posts TryRun, whose delivery queues the work again at a new rank, so
//   the queue stays full); baselines: std::priority_queue doing the same pop
//   and push, and a list merge-sorted at every pick.
//
// Ratios are printed at the end: ours / baseline per message, and for the
// picks the cost at 10000 over the cost at 1000 (log2 growth is 1.33).

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "Igc/IgcDq.h"
#include "IgcWork/IgcWorkScheduler.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kBatch = 1000;

// ---- messages ----

class CountingWork : public IgcWork__ {
 public:
  void cleanup() override {}
  void failed(IgcException*) override {}
  void discardContents() override {}
  void onTryRun() override {}
  void onRunCompleted() override { count_->fetch_add(1, std::memory_order_release); }
  std::atomic<long>* count_ = nullptr;
};

void waitFor(std::atomic<long>& counter, long value) {
  while (counter.load(std::memory_order_acquire) < value) std::this_thread::yield();
}

void BM_WorkPostDeliver(benchmark::State& state) {
  const int nWorks = int(state.range(0));
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  s.setWorkerCount(kWorkers);
  s.start();
  std::atomic<long> delivered{0};
  std::vector<IgcSmartPointer<CountingWork>> works;
  for (int i = 0; i < nWorks; ++i) {
    works.emplace_back(new CountingWork);
    works.back()->count_ = &delivered;
  }
  long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) works[i % nWorks]->postRunCompleted();
    expected += kBatch;
    waitFor(delivered, expected);
  }
  s.stop();
  works.clear();
  IgcWorkStepLoop();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_WorkPostLatency(benchmark::State& state) {
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  s.setWorkerCount(kWorkers);
  s.start();
  std::atomic<long> delivered{0};
  IgcSmartPointer<CountingWork> w(new CountingWork);
  w->count_ = &delivered;
  long expected = 0;
  for (auto _ : state) {
    w->postRunCompleted();
    waitFor(delivered, ++expected);
  }
  s.stop();
  w.release();
  IgcWorkStepLoop();
}

// The plain baseline: one locked queue, 4 consumers.
class PlainPool {
 public:
  PlainPool() {
    for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~PlainPool() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void post(std::atomic<long>* counter) {
    {
      std::lock_guard<std::mutex> l(m_);
      q_.push_back(counter);
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [this] { return stop_ || !q_.empty(); });
      if (q_.empty()) return;
      std::atomic<long>* c = q_.front();
      q_.pop_front();
      l.unlock();
      c->fetch_add(1, std::memory_order_release);
      l.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::atomic<long>*> q_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void BM_PlainPostDeliver(benchmark::State& state) {
  PlainPool pool;
  std::atomic<long> delivered{0};
  long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) pool.post(&delivered);
    expected += kBatch;
    waitFor(delivered, expected);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_PlainPostLatency(benchmark::State& state) {
  PlainPool pool;
  std::atomic<long> delivered{0};
  long expected = 0;
  for (auto _ : state) {
    pool.post(&delivered);
    waitFor(delivered, ++expected);
  }
}

// ---- picks ----

uint32_t gRankSeed = 1;
int32_t nextRank() {
  gRankSeed = gRankSeed * 1664525u + 1013904223u;
  return int32_t(0x30000000u | (gRankSeed >> 4));  // class 3, spread fractions
}

// On TryRun: queued again at a new rank.
class RequeueWork : public IgcWork__ {
 public:
  void cleanup() override {}
  void failed(IgcException*) override {}
  void discardContents() override {}
  void onTryRun() override {
    int32_t r = nextRank();
    setRank(IgcPriRank(r), wantRank(), IgcPriRank(r));
    IgcWorkScheduler::instance().enqueueRunnable(this);
  }
};

void BM_WorkPickBest(benchmark::State& state) {
  const int n = int(state.range(0));
  IgcWorkScheduler& s = IgcWorkScheduler::instance();
  s.stop();
  s.setWorkerCount(0);
  std::vector<IgcSmartPointer<RequeueWork>> works;
  for (int i = 0; i < n; ++i) {
    works.emplace_back(new RequeueWork);
    int32_t r = nextRank();
    works.back()->setRank(IgcPriRank(r), IgcPriRank(0), IgcPriRank(r));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.stepRunBest());
    benchmark::DoNotOptimize(s.stepDeliver());
  }
  for (auto& w : works) w->setRank(IgcPriRank(0), w->wantRank(), IgcPriRank(0));
  works.clear();
  IgcWorkStepLoop();
}

// Baseline: the same pop and push on std::priority_queue.
void BM_PriorityQueuePickBest(benchmark::State& state) {
  const int n = int(state.range(0));
  std::priority_queue<std::pair<int32_t, int>> q;
  for (int i = 0; i < n; ++i) q.push({nextRank(), i});
  for (auto _ : state) {
    auto top = q.top();
    q.pop();
    q.push({nextRank(), top.second});
    benchmark::DoNotOptimize(top);
  }
}

// Baseline: a linked list merge-sorted at every pick, the best unlinked and
// appended again at a new rank.
struct ListWork_d {};
struct ListWork;
struct ListWorkCmp {
  bool operator()(const ListWork& a, const ListWork& b) const noexcept;
};
struct ListWork : IgcDqNode<ListWork, ListWorkCmp, ListWork_d> {
  int32_t want = 0;
};
bool ListWorkCmp::operator()(const ListWork& a, const ListWork& b) const noexcept { return a.want > b.want; }

void BM_SortedListPickBest(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<ListWork> nodes(n);
  IgcDqNodeRoot__<ListWork, ListWorkCmp, ListWork_d> list;
  for (auto& w : nodes) {
    w.want = nextRank();
    list.append(&w);
  }
  for (auto _ : state) {
    list.sort(n);
    ListWork* best = list.popFront();
    best->want = nextRank();
    list.append(best);
    benchmark::DoNotOptimize(best);
  }
  list.detachAll();
}

BENCHMARK(BM_WorkPostDeliver)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_PlainPostDeliver)->UseRealTime();
BENCHMARK(BM_WorkPostLatency)->UseRealTime();
BENCHMARK(BM_PlainPostLatency)->UseRealTime();
BENCHMARK(BM_WorkPickBest)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PriorityQueuePickBest)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SortedListPickBest)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  BenchRatio ratios(
      "ratios (real time; below 1 is faster)",
      {
          {"BM_WorkPostDeliver/1/real_time", "BM_PlainPostDeliver/real_time", "post+deliver, 1 work / plain queue"},
          {"BM_WorkPostDeliver/64/real_time", "BM_PlainPostDeliver/real_time", "post+deliver, 64 works / plain queue"},
          {"BM_WorkPostLatency/real_time", "BM_PlainPostLatency/real_time", "post latency / plain queue"},
          {"BM_WorkPickBest/10000", "BM_WorkPickBest/1000", "pick, scheduler 10000 / 1000 (log2: 1.33)"},
          {"BM_PriorityQueuePickBest/10000", "BM_PriorityQueuePickBest/1000", "pick, std::priority_queue 10000 / 1000"},
          {"BM_SortedListPickBest/10000", "BM_SortedListPickBest/1000", "pick, merge-sorted list 10000 / 1000"},
          {"BM_WorkPickBest/1000", "BM_PriorityQueuePickBest/1000", "pick at 1000, scheduler / std::priority_queue"},
          {"BM_WorkPickBest/10000", "BM_SortedListPickBest/10000", "pick at 10000, scheduler / merge-sorted list"},
      });
  // One live message keeps its pool chunk mapped, as other pooled objects do
  // in a running engine: an emptied chunk is unmapped at once, which would
  // put an mmap and a munmap into every post of an otherwise idle process.
  IgcWorkMsg* pin = new IgcWorkMsg_TryRun;
  const int status = ratios.run(argc, argv);
  delete pin;
  return status;
}
