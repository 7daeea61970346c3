#pragma once
// Pixels of the API's peer tests: displays as byte vectors of 3-sample rows,
// their 2:1 mean reductions and their largest difference.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace pictavopeer {

using Bytes = std::vector<uint8_t>;

// 2:1 means of 3-sample rows, rounded half up, n times; w and h become the
// reduced size.
inline Bytes halve(const Bytes& in, int& w, int& h, int n = 1) {
  Bytes cur = in;
  for (int k = 0; k < n; ++k) {
    const int nw = w / 2, nh = h / 2;
    Bytes out(size_t(nw) * nh * 3);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x)
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int xx, int yy) { return int(cur[(size_t(yy) * w + xx) * 3 + c]); };
          out[(size_t(y) * nw + x) * 3 + c] =
              uint8_t((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
        }
    cur.swap(out);
    w = nw;
    h = nh;
  }
  return cur;
}

// The largest difference of two displays of one size (1000 for two sizes).
inline int maxDiff(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 1000;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

}  // namespace pictavopeer
