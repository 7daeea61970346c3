#pragma once
// The window median estimate of the operator tests, written from its rules.

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ImfOpTest {

// The bisection estimate as stated: the threshold b and its step start at
// half the maximum; while the counts above b and at or below b differ by more
// than one, the step halves and b moves toward the larger side, until the
// step is spent. Then the last element nearest b on the majority's side
// (values equal to b count on the upper side).
inline int searchReference(const std::vector<int>& v, int maximum) {
  const int n = static_cast<int>(v.size());
  int b = maximum / 2, step = maximum / 2;
  auto above = [&] { return static_cast<int>(std::count_if(v.begin(), v.end(), [&](int x) { return x > b; })); };
  int a = above();
  while (std::abs(n - 2 * a) > 1) {
    step /= 2;
    b += (n - a < a) ? step : -step;
    if (step == 0) break;
    a = above();
  }
  int pick = -1;
  for (int i = 0; i < n; ++i) {
    const bool lowerSide = n - a > a;
    const bool candidate = lowerSide ? v[i] <= b : v[i] >= b;
    if (candidate && (pick < 0 || (lowerSide ? v[i] >= v[pick] : v[i] <= v[pick]))) pick = i;
  }
  return pick;
}

}  // namespace ImfOpTest
