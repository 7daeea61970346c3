// Delivery of one message through IgcSender to 1, 10 and 1000 receivers,
// beside a plain loop over a std::vector of std::function receivers doing
// the same work (down-cast the message, add its value) in the same run.
// Ratios (ours / baseline, real time per message) are printed at the end.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "BenchRatio.h"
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

constexpr int kReceivers[] = {1, 10, 1000};

void counts(benchmark::internal::Benchmark* b) {
  for (int n : kReceivers) b->Arg(n);
  b->UseRealTime();
}

BENCHMARK(BM_IgcSender)->Apply(counts);
BENCHMARK(BM_StdFunctionLoop)->Apply(counts);

}  // namespace

int main(int argc, char** argv) {
  std::vector<BenchRatio::Pair> pairs;
  for (int n : kReceivers) {
    const std::string tail = "/" + std::to_string(n) + "/real_time";
    pairs.push_back({"BM_IgcSender" + tail, "BM_StdFunctionLoop" + tail, std::to_string(n) + " receivers"});
  }
  BenchRatio ratios("ratio IgcSender / std::function loop (real time per message; below 1 is faster)",
                    std::move(pairs));
  return ratios.run(argc, argv);
}
