// The benchmarks' shared reporter: the usual console output, then a table of
// our figure against the baseline's from the same run, for a given list of
// (ours, baseline, label) benchmark names. Pairs of which either side did not
// run (filtered out, failed) are left out of the table.

#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class BenchRatio : public benchmark::ConsoleReporter {
 public:
  // Full benchmark names as the console shows them, e.g. "BM_Read/4096/real_time/threads:4".
  struct Pair {
    std::string ours, baseline, label;
  };

  // What is compared: the real time of one iteration, or of one item
  // (the inverse of the items_per_second counter).
  enum class Per { Iteration, Item };

  // How: Time shows times and the ratio ours / baseline (below 1: ours
  // faster); Rate shows rates per second and the ratio ours / baseline
  // (above 1: ours faster); Speedup shows times and the ratio baseline / ours
  // (above 1: ours faster).
  enum class Show { Time, Rate, Speedup };

  BenchRatio(std::string title, std::vector<Pair> pairs, Per per = Per::Iteration, Show show = Show::Time)
      : title_(std::move(title)), pairs_(std::move(pairs)), per_(per), show_(show) {}

  // Printed after the table.
  void setFooter(std::function<void()> footer) { footer_ = std::move(footer); }

  // Seconds per iteration / per item of the fastest run of that name; 0 if it did not run.
  double iterationTime(const std::string& name) const { return find(iteration_, name); }
  double itemTime(const std::string& name) const { return find(item_, name); }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations <= 0) continue;
      const std::string name = r.benchmark_name();
      // Over repetitions the fastest run counts: on a shared machine the
      // others carry the neighbours' load.
      keepMin(iteration_, name, r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit));
      auto items = r.counters.find("items_per_second");
      if (items != r.counters.end() && items->second.value > 0) keepMin(item_, name, 1 / items->second.value);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    const auto& times = per_ == Per::Item ? item_ : iteration_;
    std::vector<std::pair<const Pair*, std::pair<double, double>>> rows;
    std::size_t width = 8;
    for (const Pair& p : pairs_) {
      const double a = find(times, p.ours), b = find(times, p.baseline);
      if (a <= 0 || b <= 0) continue;
      rows.push_back({&p, {a, b}});
      width = std::max(width, p.label.size());
    }
    out << "\n" << title_ << "\n";
    if (rows.empty()) {
      out << "  (no pair ran)\n";
    } else {
      char line[512];
      std::snprintf(line, sizeof line, "  %-*s %14s %14s %9s\n", int(width), "", "ours", "baseline", "ratio");
      out << line;
      for (const auto& [p, t] : rows) {
        const double ratio = show_ == Show::Time ? t.first / t.second : t.second / t.first;
        std::snprintf(line, sizeof line, "  %-*s %14s %14s %9.3f\n", int(width), p->label.c_str(),
                      figure(t.first).c_str(), figure(t.second).c_str(), ratio);
        out << line;
      }
    }
    out.flush();
    if (footer_) footer_();
  }

  // The common main: flags, a refusal of unknown arguments, every selected
  // benchmark through this reporter. Returns main's exit status.
  int run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(this);
    benchmark::Shutdown();
    return 0;
  }

 private:
  static void keepMin(std::map<std::string, double>& m, const std::string& name, double v) {
    auto [it, added] = m.emplace(name, v);
    if (!added) it->second = std::min(it->second, v);
  }

  static double find(const std::map<std::string, double>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? 0 : it->second;
  }

  // A time in seconds as a time, or as a rate per second, with a scaled unit.
  std::string figure(double seconds) const {
    char s[32];
    if (show_ != Show::Rate) {
      static const char* const units[] = {"ns", "us", "ms", "s"};
      double v = seconds * 1e9;
      int u = 0;
      while (u < 3 && v >= 1000) v /= 1000, ++u;
      std::snprintf(s, sizeof s, "%.4g %s", v, units[u]);
    } else {
      static const char* const units[] = {"", "k", "M", "G", "T"};
      double v = 1 / seconds;
      int u = 0;
      while (u < 4 && v >= 1000) v /= 1000, ++u;
      std::snprintf(s, sizeof s, "%.4g %s/s", v, units[u]);
    }
    return s;
  }

  std::string title_;
  std::vector<Pair> pairs_;
  Per per_;
  Show show_;
  std::function<void()> footer_;
  std::map<std::string, double> iteration_, item_;
};
