#pragma once
// The benchmarks' exact-area reference for anti-aliased fills: a closed
// polygon's signed coverage of every pixel of a size x size grid, row by
// row, from an accumulator of the area each edge piece leaves right of it
// (exact for windings 0 and +-1). onRow(y, acc) gets each row that some edge
// crosses; the running sum of acc[0..x] is pixel x's signed coverage.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "Igc/IgcXY.h"

namespace BenchExactArea {

struct Edge {
  double x0, y0, x1, y1;
  int dir;
};

template <class OnRow>
void rows(const std::vector<IgcFXY>& pts, int size, std::vector<double>& acc, OnRow onRow) {
  acc.assign(std::size_t(size) + 2, 0.0);
  std::vector<Edge> edges;
  edges.reserve(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    IgcFXY a = pts[i], b = pts[(i + 1) % pts.size()];
    if (a.y == b.y) continue;
    int dir = 1;
    if (a.y > b.y) {
      std::swap(a, b);
      dir = -1;
    }
    edges.push_back({a.x, a.y, b.x, b.y, dir});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  std::vector<const Edge*> active;
  std::size_t next = 0;
  for (int y = 0; y < size; ++y) {
    std::erase_if(active, [y](const Edge* e) { return e->y1 <= y; });
    while (next < edges.size() && edges[next].y0 < y + 1) active.push_back(&edges[next++]);
    if (active.empty()) continue;
    std::fill(acc.begin(), acc.end(), 0.0);
    for (const Edge* e : active) {
      const double ya = std::max(e->y0, double(y)), yb = std::min(e->y1, double(y) + 1);
      if (!(ya < yb)) continue;
      const double s = (e->x1 - e->x0) / (e->y1 - e->y0);
      const double xa = e->x0 + s * (ya - e->y0), xb = e->x0 + s * (yb - e->y0);
      const double d = (yb - ya) * e->dir;
      const double lo = std::min(xa, xb), hi = std::max(xa, xb);
      const int c0 = int(std::floor(lo)), c1 = int(std::floor(hi));
      if (c0 == c1) {
        // Within one cell: the part right of the piece's mean x.
        const double f = (lo + hi) * 0.5 - c0;
        acc[std::size_t(c0)] += d * (1 - f);
        acc[std::size_t(c0) + 1] += d * f;
        continue;
      }
      // Across cells: the covered height grows linearly with x over [lo, hi].
      const double w = hi - lo;
      double before = 0;  // the coverage of the previous cell
      for (int c = c0; c <= c1; ++c) {
        const double u = std::max(lo, double(c)), v = std::min(hi, double(c) + 1);
        const double hu = (u - lo) / w, hv = (v - lo) / w;  // heights at u and v, as fractions
        // The part of cell c right of the piece: the trapezoid under the
        // rising height, then the full height over the rest of the cell.
        const double inCell = (hu + hv) * 0.5 * (v - u) + (double(c) + 1 - v);
        acc[std::size_t(c)] += d * (inCell - before);
        before = inCell;
      }
      acc[std::size_t(c1) + 1] += d * (1 - before);
    }
    onRow(y, static_cast<const std::vector<double>&>(acc));
  }
}

}  // namespace BenchExactArea
