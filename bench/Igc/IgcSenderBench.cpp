// Delivery of one message through IgcSender to 1, 10 and 1000 receivers,
// beside a plain loop over a std::vector of std::function receivers doing
// the same work (down-cast the message, add its value) in the same run.
// Ratios (ours / baseline, real time per message) are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Igc/IgcSender.h"

namespace {

struct ValueMsg : IgcMessage {
  long value = 1;
};

struct SumReceiver : IgcReceiver {
  long sum = 0;
  void receive(IgcMessage* m) override {
    if (auto* v = dynamic_cast<ValueMsg*>(m)) sum += v->value;
  }
};

void BM_IgcSender(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<SumReceiver> receivers(n);
  IgcSender sender;
  for (auto& r : receivers) sender.attach(&r);
  ValueMsg m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sender.send(&m));
  }
  long total = 0;
  for (auto& r : receivers) total += r.sum;
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdFunctionLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<long> sums(n);
  std::vector<std::function<void(IgcMessage*)>> receivers;
  for (int i = 0; i < n; ++i)
    receivers.emplace_back([&sums, i](IgcMessage* m) {
      if (auto* v = dynamic_cast<ValueMsg*>(m)) sums[i] += v->value;
    });
  ValueMsg m;
  for (auto _ : state) {
    for (auto& f : receivers) f(&m);
    benchmark::ClobberMemory();
  }
  long total = 0;
  for (long s : sums) total += s;
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_IgcSender)->Arg(1)->Arg(10)->Arg(1000)->UseRealTime();
BENCHMARK(BM_StdFunctionLoop)->Arg(1)->Arg(10)->Arg(1000)->UseRealTime();

// Console output, then ours / baseline for each receiver count of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratio IgcSender / std::function loop (real time per message; below 1 is faster)\n");
    for (const char* n : {"1", "10", "1000"}) {
      auto a = times_.find(std::string("BM_IgcSender/") + n + "/real_time");
      auto b = times_.find(std::string("BM_StdFunctionLoop/") + n + "/real_time");
      if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
      std::printf("  %5s receivers %8.2f\n", n, a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
