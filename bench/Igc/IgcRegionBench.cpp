// Union, intersection and difference of two regions of 1000 random
// rectangles each: IgcRectArea's band sweep against a plain per-row model
// (every row a sorted list of intervals, merged row by row). The last lines
// print the time ratio of each pair (the best of the repetitions asked for
// with --benchmark_repetitions) and check that both give the same area.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Igc/IgcRectArea.h"

namespace {

using Interval = std::pair<int, int>;
using Row = std::vector<Interval>;

// The plain model: one sorted, merged interval list per row from y0.
struct RowRegion {
  // Row k of rows holds the scanline y0 + k, so two regions line up by index only if their y0 is
  // the same.
  int y0 = 0;
  std::vector<Row> rows;

  // Adds half-open widths, second minus first. The sum is right only for merged rows: overlapping
  // intervals would count their shared pixels twice.
  int64_t area() const {
    int64_t a = 0;
    for (const Row& r : rows)
      for (const Interval& i : r) a += i.second - i.first;
    return a;
  }
};

// Once the intervals are sorted by start, each one can only meet the last one put out. The test is
// <=, so touching intervals join too: [0,5) and [5,9) become [0,9).
void mergeRow(Row& r) {
  std::sort(r.begin(), r.end());
  Row out;
  for (const Interval& i : r) {
    if (!out.empty() && i.first <= out.back().second)
      out.back().second = std::max(out.back().second, i.second);
    else
      out.push_back(i);
  }
  r.swap(out);
}

// Each rectangle must lie within y0..y1, since the row index is used unchecked. Intervals are
// first gathered in any order and then merged once per row.
RowRegion buildRows(const std::vector<IgcRect>& rects, int y0, int y1) {
  RowRegion g;
  g.y0 = y0;
  g.rows.resize(std::size_t(y1 - y0));
  for (const IgcRect& r : rects)
    for (int y = r.y0; y < r.y1; ++y) g.rows[std::size_t(y - y0)].emplace_back(r.x0, r.x1);
  for (Row& r : g.rows) mergeRow(r);
  return g;
}

// Merges two sorted rows by start, joining overlapping or touching intervals as mergeRow does but
// without a sort.
Row rowUnion(const Row& a, const Row& b) {
  Row out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // The bounds tests come first so that neither a[i] nor b[j] is read past its end; on equal
    // starts a goes first.
    const Interval next = (j == b.size() || (i < a.size() && a[i].first <= b[j].first)) ? a[i++] : b[j++];
    if (!out.empty() && next.first <= out.back().second)
      out.back().second = std::max(out.back().second, next.second);
    else
      out.push_back(next);
  }
  return out;
}

// Walks both sorted rows in step: [0,10) against [2,4) and [6,12) gives [2,4) and [6,10).
Row rowIntersection(const Row& a, const Row& b) {
  Row out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int lo = std::max(a[i].first, b[j].first), hi = std::min(a[i].second, b[j].second);
    if (lo < hi) out.emplace_back(lo, hi);
    // Drop the interval that ends first, as the other may still overlap what follows. On equal
    // ends b moves on, and a's finished interval then yields only empty overlaps, which lo < hi
    // rejects.
    if (a[i].second < b[j].second)
      ++i;
    else
      ++j;
  }
  return out;
}

// Trims a copy of each interval of a from the left. For [0,10) minus [2,4) and [8,12): [0,2) goes
// out, cur becomes [4,10), [4,8) goes out, then cur.first reaches 12 and nothing is left.
Row rowDifference(const Row& a, const Row& b) {
  Row out;
  std::size_t j = 0;
  for (Interval cur : a) {
    while (j < b.size() && b[j].second <= cur.first) ++j;
    // A separate index scans ahead because one interval of b may also cut the next interval of a.
    // Only j, which passes intervals ending at or before cur's start, carries over.
    std::size_t k = j;
    while (k < b.size() && b[k].first < cur.second) {
      if (b[k].first > cur.first) out.emplace_back(cur.first, b[k].first);
      cur.first = std::max(cur.first, b[k].second);
      if (cur.first >= cur.second) break;
      ++k;
    }
    if (cur.first < cur.second) out.push_back(cur);
  }
  return out;
}

// Pairs rows by index, so a and b must start at the same y0 and b needs at least as many rows as
// a. Op is a template argument, which fixes the row function at compile time.
template <Row (*Op)(const Row&, const Row&)>
RowRegion rowsOp(const RowRegion& a, const RowRegion& b) {
  RowRegion out;
  out.y0 = a.y0;
  out.rows.resize(a.rows.size());
  for (std::size_t y = 0; y < a.rows.size(); ++y) out.rows[y] = Op(a.rows[y], b.rows[y]);
  return out;
}

constexpr int kField = 4000;

// The generator is seeded on each call, so a seed gives the same rectangles every time within one
// build.
std::vector<IgcRect> randomRects(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pos(0, kField - 1), size(1, 300);
  std::vector<IgcRect> v;
  for (int i = 0; i < n; ++i) {
    const int x = pos(rng), y = pos(rng);
    // Corners go up to 3999 and sizes up to 300, so the largest edge is 4299, inside the 0..4300
    // rows that buildRows is given.
    v.emplace_back(x, y, std::min(kField + 300, x + size(rng)), std::min(kField + 300, y + size(rng)));
  }
  return v;
}

// Holds the same two rectangle sets in both forms, so that the resulting areas can be compared. ra
// and rb cover the same rows, as rowsOp requires.
struct Inputs {
  IgcRectArea a, b;
  RowRegion ra, rb;
  Inputs() {
    const auto ea = randomRects(1, 1000), eb = randomRects(2, 1000);
    for (const IgcRect& r : ea) a.addRect(r);
    for (const IgcRect& r : eb) b.addRect(r);
    ra = buildRows(ea, 0, kField + 300);
    rb = buildRows(eb, 0, kField + 300);
  }
};

// Built on the first call and then shared. The benchmarks call it before their loops, which keeps
// the construction out of the timing.
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// Keyed by the operation number as text; the in-place runs store nothing here.
std::map<std::string, std::pair<int64_t, int64_t>> gAreas;  // ours, reference

// Op 0 is union, 1 intersection and 2 difference, the same numbering as in Reference and in the
// reporter's names.
template <int Op>
void Ours(benchmark::State& state) {
  const Inputs& in = inputs();
  int64_t area = 0;
  for (auto _ : state) {
    IgcRectArea r = Op == 0 ? (in.a | in.b) : Op == 1 ? (in.a & in.b) : (in.a - in.b);
    benchmark::DoNotOptimize(r);
    // The area is computed inside the timed loop, here and in Reference, but not in OursInPlace.
    area = r.area();
  }
  gAreas[std::to_string(Op)].first = area;
  state.SetItemsProcessed(state.iterations());
}

// In place on a privately owned copy, which the sweep may take bands from
// (the copy is made outside the timing).
template <int Op>
void OursInPlace(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs its own clone, because the operators below change r while in.a must
    // stay as it was.
    IgcRectArea r(in.a.body()->clone());
    state.ResumeTiming();
    if (Op == 0)
      r |= in.b;
    else if (Op == 1)
      r &= in.b;
    else
      r -= in.b;
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    // Dropping the result while the clock is stopped leaves only an empty region to destroy once
    // timing resumes.
    r = IgcRectArea();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

template <int Op>
void Reference(benchmark::State& state) {
  const Inputs& in = inputs();
  int64_t area = 0;
  for (auto _ : state) {
    RowRegion r = Op == 0   ? rowsOp<rowUnion>(in.ra, in.rb)
                  : Op == 1 ? rowsOp<rowIntersection>(in.ra, in.rb)
                            : rowsOp<rowDifference>(in.ra, in.rb);
    benchmark::DoNotOptimize(r);
    area = r.area();
  }
  gAreas[std::to_string(Op)].second = area;
  state.SetItemsProcessed(state.iterations());
}

// ReportRuns gathers the lowest time per benchmark as results arrive; Finalize turns them into
// ratios after the last one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The best of the repetitions (--benchmark_repetitions): the machine may be shared.
    for (const Run& r : runs) {
      // Repetitions also produce aggregate rows such as mean and median, which are not single
      // measurements.
      if (r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.run_name.function_name;
      const double t = r.GetAdjustedRealTime();
      // The count test is needed because times_[name] would create a zero entry that no real time
      // could beat.
      if (!times_.count(name) || t < times_[name]) times_[name] = t;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const Inputs& in = inputs();
    int bands = 0, runs = 0;
    const IgcStripList& l = in.a.body()->strips();
    // The list is circular and its head is the list object itself, so the walk ends when it comes
    // back to &l.
    for (auto* n = l.next(); n != &l; n = n->next(), ++bands) runs += n->object()->count();
    std::printf("\nRegion a: %d bands, %d runs; both regions from 1000 rectangles in %dx%d\n", bands, runs, kField,
                kField);
    std::printf("Time ratio per-row reference / IgcRectArea (above 1: IgcRectArea faster)\n");
    const char* names[] = {"union", "intersection", "difference"};
    for (int op = 0; op < 3; ++op) {
      // These names must match the registered ones. A benchmark left out by a filter reads as 0,
      // and the ratio is then printed as 0.00.
      const double ours = times_[std::string("Ours<") + std::to_string(op) + ">"];
      const double inPlace = times_[std::string("OursInPlace<") + std::to_string(op) + ">"];
      const double ref = times_[std::string("Reference<") + std::to_string(op) + ">"];
      const auto& areas = gAreas[std::to_string(op)];
      std::printf("  %-13s new value %5.2f, in place %5.2f   (%.3g / %.3g vs %.3g ms)   areas %s (%lld)\n", names[op],
                  ours > 0 ? ref / ours : 0.0, inPlace > 0 ? ref / inPlace : 0.0, ours, inPlace, ref,
                  areas.first == areas.second ? "equal" : "DIFFER", (long long)areas.first);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Ours<0>", Ours<0>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("OursInPlace<0>", OursInPlace<0>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("OursInPlace<1>", OursInPlace<1>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("OursInPlace<2>", OursInPlace<2>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Reference<0>", Reference<0>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours<1>", Ours<1>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Reference<1>", Reference<1>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours<2>", Ours<2>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Reference<2>", Reference<2>)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  // Initialize takes the flags it knows out of argv; whatever remains is reported as an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
