#pragma once
// The benchmarks' memory budget: PICTAVO_BUDGET_MIB in the environment sets
// the purger's budget through the work settings once the engine has started
// (children spawned by a benchmark inherit it); unset or empty, the engine's
// own budget holds.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "IgcWork/IgcWorkSettings.h"

namespace BenchBudget {

// The budget asked for in MiB, or 0.
inline double askedMiB() {
  const char* v = std::getenv("PICTAVO_BUDGET_MIB");
  return v && *v ? std::atof(v) : 0.0;
}

// After Init: the asked budget becomes the purger's.
inline void apply() {
  if (const double mib = askedMiB(); mib > 0) {
    IgcWorkSettings s;
    getWorkSettings(s);
    s.memoryBudget = mib * 1024.0;
    applyWorkSettings(s);
  }
}

// "budget 256 MiB" or "default budget", for a table's title.
inline std::string label() {
  const double mib = askedMiB();
  if (mib <= 0) return "default budget";
  char buf[64];
  std::snprintf(buf, sizeof buf, "budget %g MiB", mib);
  return buf;
}

}  // namespace BenchBudget
