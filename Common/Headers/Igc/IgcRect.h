#pragma once
// Integer and real rectangles. Integer rectangles are half-open
// (x0 <= x < x1, y0 <= y < y1) and kept normalised (x0 <= x1, y0 <= y1).

#include <algorithm>
#include <iosfwd>
#include <utility>

#include "Igc/IgcDumpable.h"
#include "Igc/IgcExtent.h"
#include "Igc/IgcXY.h"

[[noreturn]] void IgcRaisePixelRectOverflow();

struct IgcRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  constexpr IgcRect() noexcept = default;
  // Normalised: (min, min) - (max, max) of the two corners.
  constexpr IgcRect(const IgcXY& p0, const IgcXY& p1) noexcept
      : x0(std::min(p0.x, p1.x)), y0(std::min(p0.y, p1.y)), x1(std::max(p0.x, p1.x)), y1(std::max(p0.y, p1.y)) {}
  constexpr IgcRect(int ax, int ay, int bx, int by) noexcept : IgcRect(IgcXY(ax, ay), IgcXY(bx, by)) {}
  // (0, 0) - size.
  constexpr explicit IgcRect(const IgcXY& size) noexcept : IgcRect(IgcXY(), size) {}
  // The one pixel (p, p + (1, 1)). A position with a coordinate of INT_MAX
  // has no such rectangle (its end does not fit an int): IgcEx_Overflow.
  constexpr explicit IgcRect(const IgcPos& p) : IgcRect(p.xy(), p.xy() + IgcXY(1, 1)) {
    if (p.x == INT_MAX || p.y == INT_MAX) IgcRaisePixelRectOverflow();
  }

  // (-536870911, -536870911) - (536870911, 536870911).
  static constexpr IgcRect unbounded() noexcept { return IgcRect(-IgcXY::largest, IgcXY::largest); }

  constexpr IgcXY minXY() const noexcept { return IgcXY(x0, y0); }
  constexpr IgcXY maxXY() const noexcept { return IgcXY(x1, y1); }
  constexpr IgcXY size() const noexcept { return maxXY() - minXY(); }
  constexpr IgcFXY center() const noexcept {
    return IgcFXY((double(x0) + double(x1)) * 0.5, (double(y0) + double(y1)) * 0.5);
  }
  constexpr bool isEmpty() const noexcept { return x0 == x1 || y0 == y1; }
  constexpr IgcExtent xExtent() const noexcept { return IgcExtent(x0, x1); }
  constexpr IgcExtent yExtent() const noexcept { return IgcExtent(y0, y1); }

  // Axis 0 is x, 1 is y. The start becomes v; an end below v follows it.
  constexpr void setStart(int axis, int v) noexcept {
    int& s = axis == 0 ? x0 : y0;
    int& e = axis == 0 ? x1 : y1;
    s = v;
    if (e < v) e = v;
  }
  // The end becomes v; a start above v follows it.
  constexpr void setEnd(int axis, int v) noexcept {
    int& s = axis == 0 ? x0 : y0;
    int& e = axis == 0 ? x1 : y1;
    e = v;
    if (v < s) s = v;
  }
  constexpr void normalize() noexcept {
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
  }

  constexpr IgcRect& operator+=(const IgcXY& d) noexcept {
    x0 = IgcSatAdd(x0, d.x);
    x1 = IgcSatAdd(x1, d.x);
    y0 = IgcSatAdd(y0, d.y);
    y1 = IgcSatAdd(y1, d.y);
    return *this;
  }
  constexpr IgcRect& operator-=(const IgcXY& d) noexcept {
    x0 = IgcSatSub(x0, d.x);
    x1 = IgcSatSub(x1, d.x);
    y0 = IgcSatSub(y0, d.y);
    y1 = IgcSatSub(y1, d.y);
    return *this;
  }

  constexpr bool operator==(const IgcRect& o) const noexcept {
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
  }
  constexpr bool operator!=(const IgcRect& o) const noexcept { return !(*this == o); }

  // Half-open: the right and bottom edges are outside.
  constexpr bool containsPoint(int x, int y) const noexcept { return x0 <= x && x < x1 && y0 <= y && y < y1; }
  // Edges may coincide.
  constexpr bool contains(const IgcRect& o) const noexcept {
    return x0 <= o.x0 && o.x1 <= x1 && y0 <= o.y0 && o.y1 <= y1;
  }
  // Shared area; rectangles that only touch do not overlap.
  constexpr bool overlaps(const IgcRect& o) const noexcept { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }

  // Clips one axis to o's range; an empty result keeps its start.
  constexpr void intersectAxis(int axis, const IgcRect& o) noexcept {
    int& s = axis == 0 ? x0 : y0;
    int& e = axis == 0 ? x1 : y1;
    s = std::max(s, axis == 0 ? o.x0 : o.y0);
    e = std::min(e, axis == 0 ? o.x1 : o.y1);
    if (e < s) e = s;
  }
  // Intersection: an empty one collapses to zero width or height at its start.
  constexpr IgcRect& operator&=(const IgcRect& o) noexcept {
    intersectAxis(0, o);
    intersectAxis(1, o);
    return *this;
  }
  // Bounding rectangle of both.
  constexpr IgcRect& operator|=(const IgcRect& o) noexcept {
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
    return *this;
  }
};

static_assert(sizeof(IgcRect) == 16);

// The rectangle type under its other name.
using IgcBounds = IgcRect;

inline constexpr IgcRect operator+(IgcRect r, const IgcXY& d) noexcept { return r += d; }
inline constexpr IgcRect operator-(IgcRect r, const IgcXY& d) noexcept { return r -= d; }
inline constexpr IgcRect operator&(IgcRect a, const IgcRect& b) noexcept { return a &= b; }

// Both corners multiplied by k (saturating); a negative k swaps them so the result stays ordered.
inline constexpr IgcRect IgcMultiplyRect(const IgcRect& r, int k) noexcept {
  return IgcRect(r.minXY() * k, r.maxXY() * k);
}

// Real rectangle: a closed set, first corner the minimum when normalised.
struct IgcFRect {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;

  constexpr IgcFRect() noexcept = default;
  // Normalised: (min, min) - (max, max) of the two corners.
  constexpr IgcFRect(const IgcFXY& p, const IgcFXY& q) noexcept
      : x0(std::min(p.x, q.x)), y0(std::min(p.y, q.y)), x1(std::max(p.x, q.x)), y1(std::max(p.y, q.y)) {}
  constexpr explicit IgcFRect(const IgcRect& r) noexcept : x0(r.x0), y0(r.y0), x1(r.x1), y1(r.y1) {}
  // Each coordinate multiplied by 1 / factor; a negative factor swaps the corners.
  constexpr IgcFRect(const IgcRect& r, double factor) noexcept
      : IgcFRect(IgcUnscaleXY(r.minXY(), factor), IgcUnscaleXY(r.maxXY(), factor)) {}

  constexpr IgcFXY p0() const noexcept { return IgcFXY(x0, y0); }
  constexpr IgcFXY p1() const noexcept { return IgcFXY(x1, y1); }

  constexpr void setStart(int axis, double v) noexcept {
    double& s = axis == 0 ? x0 : y0;
    double& e = axis == 0 ? x1 : y1;
    s = v;
    if (e < v) e = v;
  }
  constexpr void setEnd(int axis, double v) noexcept {
    double& s = axis == 0 ? x0 : y0;
    double& e = axis == 0 ? x1 : y1;
    e = v;
    if (v < s) s = v;
  }
  constexpr void normalize() noexcept {
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
  }
  constexpr void intersectAxis(int axis, const IgcFRect& o) noexcept {
    double& s = axis == 0 ? x0 : y0;
    double& e = axis == 0 ? x1 : y1;
    s = std::max(s, axis == 0 ? o.x0 : o.y0);
    e = std::min(e, axis == 0 ? o.x1 : o.y1);
    if (e < s) e = s;
  }
  // Bounding box of both.
  constexpr void unite(const IgcFRect& o) noexcept {
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
  }
  // All coordinates times f; a negative f swaps the corners.
  constexpr IgcFRect& operator*=(double f) noexcept {
    x0 *= f;
    y0 *= f;
    x1 *= f;
    y1 *= f;
    if (f < 0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    return *this;
  }
  constexpr bool operator==(const IgcFRect& o) const noexcept {
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
  }
  constexpr bool operator!=(const IgcFRect& o) const noexcept { return !(*this == o); }

  // Closed test against an integer rectangle: shared edges count.
  constexpr bool touches(const IgcRect& o) const noexcept {
    return o.x1 >= x0 && o.x0 <= x1 && o.y1 >= y0 && o.y0 <= y1;
  }
  // Largest integer rectangle inside; an empty one sits at (ceil(x0), ceil(y0)).
  IgcRect roundIn() const noexcept;
  // Smallest integer rectangle around.
  IgcRect roundOut() const noexcept;
};

// Text forms: "[(x0,y0)(x1,y1)]".
std::ostream& operator<<(std::ostream& os, const IgcRect& r);
std::ostream& operator<<(std::ostream& os, const IgcFRect& r);
// Reads "[(x0,y0)(x1,y1)]" and normalises; a wrong delimiter is put back, the
// stream made bad and the target left unchanged.
std::istream& operator>>(std::istream& is, IgcRect& r);

// One dump line: prefix, value, line break, flush.
void IgcRectDump(std::ostream& os, const IgcDumpContext& context, const IgcRect& r);
