#pragma once
// One half-open integer run start <= x < end.

#include <algorithm>

struct IgcExtent {
  int start = 0;
  int end = 0;

  constexpr IgcExtent() noexcept = default;
  // Stores the two values in ascending order.
  constexpr IgcExtent(int a, int b) noexcept : start(a < b ? a : b), end(a < b ? b : a) {}

  constexpr bool isEmpty() const noexcept { return start == end; }
  constexpr bool operator==(const IgcExtent& o) const noexcept { return start == o.start && end == o.end; }
  constexpr bool operator!=(const IgcExtent& o) const noexcept { return !(*this == o); }

  // Runs that only share an end point count.
  constexpr bool touchesOrOverlaps(const IgcExtent& o) const noexcept { return o.start <= end && start <= o.end; }
  // Shared interior; empty runs never overlap.
  constexpr bool strictlyOverlaps(const IgcExtent& o) const noexcept {
    return start < o.end && o.start < end && start != end && o.start != o.end;
  }
  constexpr bool contains(const IgcExtent& o) const noexcept { return start <= o.start && o.end <= end; }
  // (max of the starts, min of the ends) when the runs touch or overlap, else (0, 0).
  constexpr IgcExtent intersection(const IgcExtent& o) const noexcept {
    IgcExtent r;
    if (touchesOrOverlaps(o)) {
      r.start = std::max(start, o.start);
      r.end = std::min(end, o.end);
    }
    return r;
  }
  constexpr void setStart(int v) noexcept {
    start = v;
    if (end < v) end = v;
  }
};
