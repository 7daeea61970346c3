/*
 * Supplies the index arithmetic under the strided arrays and their block iterator: points, spans
 * and boxes held as plain int32 values. Moving or intersecting a box applies the one-dimensional
 * operation to each dimension, so the rules of a single range for empty and inverted spans carry
 * over to two and three. The in-place operations return a reference for chaining, while
 * counterparts such as movedTo and grown apply the same step to a copy. Nothing here rejects an
 * inverted range or checks for overflow, so callers test isValid where a result can invert.
 */
#pragma once
// Integer indices and half-open index ranges in one, two and three
// dimensions: the value types of the strided arrays. Dimension 0 is the
// fastest; every operation works per dimension and by value.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Mtrx {

// Tags that select an end of a dimension: first its begin, last end - 1.
using EndTag = uint8_t;
// Nonzero for the begin and zero for the last element, because Array::corner tests the tag as a
// truth value.
inline constexpr EndTag first = 1;
inline constexpr EndTag last = 0;
// The whole view.
struct AllTag {};
inline constexpr AllTag all{};

struct Index3 {
  int32_t i0 = 0, i1 = 0, i2 = 0;

  constexpr Index3() noexcept = default;
  constexpr Index3(int32_t a0, int32_t a1, int32_t a2) noexcept : i0(a0), i1(a1), i2(a2) {}

  // Any d other than 1 or 2 selects dimension 0, so a wrong dimension number goes unnoticed.
  constexpr int32_t operator[](int d) const noexcept { return d == 1 ? i1 : d == 2 ? i2 : i0; }
  constexpr Index3 operator-() const noexcept { return {-i0, -i1, -i2}; }
  constexpr Index3 operator+(const Index3& b) const noexcept { return {i0 + b.i0, i1 + b.i1, i2 + b.i2}; }
  constexpr Index3 operator-(const Index3& b) const noexcept { return {i0 - b.i0, i1 - b.i1, i2 - b.i2}; }
  constexpr Index3 operator+(int32_t s) const noexcept { return {i0 + s, i1 + s, i2 + s}; }
  constexpr Index3 operator*(int32_t s) const noexcept { return {i0 * s, i1 * s, i2 * s}; }
  // Integer division truncates toward zero, so -3 / 2 gives -1, not -2; a divisor must not be
  // zero.
  constexpr Index3 operator/(int32_t s) const noexcept { return {i0 / s, i1 / s, i2 / s}; }
  constexpr Index3 operator*(const Index3& b) const noexcept { return {i0 * b.i0, i1 * b.i1, i2 * b.i2}; }
  constexpr Index3 operator/(const Index3& b) const noexcept { return {i0 / b.i0, i1 / b.i1, i2 / b.i2}; }
  constexpr bool operator==(const Index3&) const noexcept = default;

  // Summed in 32 bits, which bounds squaredLength and length too: a single component of 46341
  // already squares past the int32 limit.
  constexpr int32_t dot(const Index3& b) const noexcept { return i0 * b.i0 + i1 * b.i1 + i2 * b.i2; }
  constexpr int32_t sum() const noexcept { return i0 + i1 + i2; }
  constexpr int32_t squaredLength() const noexcept { return dot(*this); }
  double length() const noexcept { return std::sqrt(static_cast<double>(squaredLength())); }
  Index3 abs() const noexcept { return {std::abs(i0), std::abs(i1), std::abs(i2)}; }
  // k quarter turns in the plane of i0 and i1, k taken modulo 4 into 0..3.
  constexpr Index3 rotateQuarter(int k) const noexcept {
    // The remainder keeps the sign of k, hence the added 4 and second reduction: k = -1 gives 3,
    // which undoes one turn. One turn takes (1, 0) to (0, 1).
    switch (((k % 4) + 4) % 4) {
      case 1: return {-i1, i0, i2};
      case 2: return {-i0, -i1, i2};
      case 3: return {i1, -i0, i2};
      default: return *this;
    }
  }
};

// Flags (s < i0, s < i1, s < i2) of a comparison with an int.
struct Flags3 {
  bool f0, f1, f2;
  constexpr bool all() const noexcept { return f0 && f1 && f2; }
  constexpr bool any() const noexcept { return f0 || f1 || f2; }
};
constexpr Flags3 operator<(int32_t s, const Index3& i) noexcept { return {s < i.i0, s < i.i1, s < i.i2}; }

// Empty means begin equals end exactly. An inverted range is neither empty nor valid, has a
// negative extent and contains no index.
struct Range {
  int32_t begin = 0, end = 0;

  constexpr Range() noexcept = default;
  constexpr Range(int32_t b, int32_t e) noexcept : begin(b), end(e) {}
  // [line[0], line[1]).
  explicit constexpr Range(const int32_t* line) noexcept : begin(line[0]), end(line[1]) {}

  constexpr int32_t extent() const noexcept { return end - begin; }
  constexpr bool isEmpty() const noexcept { return begin == end; }
  constexpr bool isValid() const noexcept { return end >= begin; }
  constexpr bool contains(int32_t i) const noexcept { return !isEmpty() && begin <= i && i < end; }
  constexpr bool operator==(const Range&) const noexcept = default;
  // Ranges that only touch give an empty, valid result; ranges with a gap give an inverted one:
  // [0, 3) with [5, 8) becomes [5, 3). Test isValid as well as isEmpty afterwards.
  constexpr Range& intersect(const Range& o) noexcept {
    begin = std::max(begin, o.begin);
    end = std::min(end, o.end);
    return *this;
  }
  constexpr Range& moveTo(int32_t b) noexcept {
    // The end must be set first, since extent still reads the old begin.
    end = b + extent();
    begin = b;
    return *this;
  }
  constexpr Range movedTo(int32_t b) const noexcept { return Range(*this).moveTo(b); }
};

struct Range2 {
  Range r0, r1;

  // Takes the slowest index first, the reverse of the member order; the Index3 overload does the
  // swap.
  constexpr bool contains(int32_t i1, int32_t i0) const noexcept { return r0.contains(i0) && r1.contains(i1); }
  constexpr bool contains(const Index3& i) const noexcept { return contains(i.i1, i.i0); }
  constexpr bool operator==(const Range2&) const noexcept = default;
  constexpr Range2& moveTo(const Index3& i) noexcept {
    r0.moveTo(i.i0);
    r1.moveTo(i.i1);
    return *this;
  }
  constexpr Range2 movedTo(const Index3& i) const noexcept { return Range2(*this).moveTo(i); }
};

struct Range3 {
  Range r0, r1, r2;

  constexpr Range3() noexcept = default;
  constexpr Range3(const Range& a0, const Range& a1, const Range& a2) noexcept : r0(a0), r1(a1), r2(a2) {}
  // From begins and ends walked in step: the first min(count, 3) give
  // dimensions 0, 1, 2, the others stay [0, 1).
  Range3(const int32_t* begins, const int32_t* ends, int count) noexcept : r0(0, 1), r1(0, 1), r2(0, 1) {
    // With a count of zero or less nothing is read, and the box is the single element at the
    // origin.
    for (int d = 0; d < std::min(count, 3); ++d) (*this)[d] = Range(begins[d], ends[d]);
  }

  constexpr Range& operator[](int d) noexcept { return d == 1 ? r1 : d == 2 ? r2 : r0; }
  constexpr const Range& operator[](int d) const noexcept { return d == 1 ? r1 : d == 2 ? r2 : r0; }
  constexpr Index3 begins() const noexcept { return {r0.begin, r1.begin, r2.begin}; }
  constexpr Index3 extents() const noexcept { return {r0.extent(), r1.extent(), r2.extent()}; }
  constexpr bool isEmpty() const noexcept { return r0.isEmpty() || r1.isEmpty() || r2.isEmpty(); }
  constexpr bool isValid() const noexcept { return r0.isValid() && r1.isValid() && r2.isValid(); }
  constexpr bool operator==(const Range3&) const noexcept = default;

  constexpr bool contains(int32_t i2, int32_t i1, int32_t i0) const noexcept {
    return r0.contains(i0) && r1.contains(i1) && r2.contains(i2);
  }
  constexpr bool contains(const Index3& i) const noexcept { return contains(i.i2, i.i1, i.i0); }
  // Every non-empty dimension of o lies within this one's.
  constexpr bool contains(const Range3& o) const noexcept {
    // Empty dimensions are skipped one by one, so a box empty in one dimension must still fit in
    // the others.
    for (int d = 0; d < 3; ++d)
      if (!o[d].isEmpty() && (o[d].begin < (*this)[d].begin || o[d].end > (*this)[d].end)) return false;
    return true;
  }
  // Begins and ends subtracted / added pairwise.
  constexpr Range3 difference(const Range3& o) const noexcept {
    // With both boxes at the same begins, the ends hold the room left over: [0, 5) less [0, 3)
    // gives [0, 2), so the smaller fits at 2 + 1 = 3 origins. A larger subtrahend gives an
    // inverted range.
    return {{r0.begin - o.r0.begin, r0.end - o.r0.end},
            {r1.begin - o.r1.begin, r1.end - o.r1.end},
            {r2.begin - o.r2.begin, r2.end - o.r2.end}};
  }
  constexpr Range3 operator+(const Range3& o) const noexcept {
    return {{r0.begin + o.r0.begin, r0.end + o.r0.end},
            {r1.begin + o.r1.begin, r1.end + o.r1.end},
            {r2.begin + o.r2.begin, r2.end + o.r2.end}};
  }
  constexpr Range3& intersect(const Range3& o) noexcept {
    r0.intersect(o.r0);
    r1.intersect(o.r1);
    r2.intersect(o.r2);
    return *this;
  }
  constexpr Range3 intersection(const Range3& o) const noexcept { return Range3(*this).intersect(o); }
  // The bounding box, gaps included. Empty ranges still count by their position: [5, 5) with [0,
  // 2) gives [0, 5).
  constexpr Range3 unionWith(const Range3& o) const noexcept {
    Range3 u;
    for (int d = 0; d < 3; ++d)
      u[d] = Range(std::min((*this)[d].begin, o[d].begin), std::max((*this)[d].end, o[d].end));
    return u;
  }
  constexpr Range3& moveTo(const Index3& i) noexcept {
    r0.moveTo(i.i0);
    r1.moveTo(i.i1);
    r2.moveTo(i.i2);
    return *this;
  }
  constexpr Range3 movedTo(const Index3& i) const noexcept { return Range3(*this).moveTo(i); }
  // Begins - g, ends + g.
  constexpr Range3& grow(const Index3& g) noexcept {
    // Each extent changes by twice g: [0, 4) grown by 1 is [-1, 5). A negative g shrinks and can
    // invert a short range.
    for (int d = 0; d < 3; ++d) (*this)[d] = Range((*this)[d].begin - g[d], (*this)[d].end + g[d]);
    return *this;
  }
  constexpr Range3 grown(const Index3& g) const noexcept { return Range3(*this).grow(g); }
  // The same extents from 0.
  constexpr Range3 shape() const noexcept { return movedTo(Index3()); }
};

}  // namespace Mtrx
