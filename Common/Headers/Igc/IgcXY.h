#pragma once
// Integer points, pixel positions and real points: plain values, copied freely.

#include <climits>
#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

#include "Igc/IgcDumpable.h"

// The nearest int to a 64-bit value (saturating).
inline constexpr int IgcSaturateInt(std::int64_t v) noexcept {
  return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// A real value converted to int by truncation, clamped to the int range; not a number gives 0.
inline int IgcClampToInt(double v) noexcept {
  if (v != v) return 0;
  if (v >= 2147483648.0) return INT_MAX;
  if (v <= -2147483649.0) return INT_MIN;
  return static_cast<int>(v);
}

inline constexpr int IgcSatAdd(int a, int b) noexcept { return IgcSaturateInt(std::int64_t{a} + b); }
inline constexpr int IgcSatSub(int a, int b) noexcept { return IgcSaturateInt(std::int64_t{a} - b); }
inline constexpr int IgcSatMul(int a, int b) noexcept { return IgcSaturateInt(std::int64_t{a} * b); }

// Integer point: sizes, origins, offsets. Sums, differences and products
// saturate at the int range instead of overflowing.
struct IgcXY {
  int x = 0;
  int y = 0;

  constexpr IgcXY() noexcept = default;
  constexpr IgcXY(int x, int y) noexcept : x(x), y(y) {}

  // (536870911, 536870911): the corner of the unbounded rectangle.
  static const IgcXY largest;

  constexpr bool operator==(const IgcXY& o) const noexcept { return x == o.x && y == o.y; }
  constexpr bool operator!=(const IgcXY& o) const noexcept { return !(*this == o); }
  constexpr IgcXY& operator+=(const IgcXY& o) noexcept {
    x = IgcSatAdd(x, o.x);
    y = IgcSatAdd(y, o.y);
    return *this;
  }
  constexpr IgcXY& operator-=(const IgcXY& o) noexcept {
    x = IgcSatSub(x, o.x);
    y = IgcSatSub(y, o.y);
    return *this;
  }
  constexpr IgcXY operator-() const noexcept { return IgcXY(IgcSatSub(0, x), IgcSatSub(0, y)); }

  // Fits this size (both coordinates > 0) into the box w x h keeping its
  // aspect: the limiting side becomes the box side, the other is rounded up.
  // Returns the scale factor.
  double scaleToFit(int w, int h) noexcept;
};

inline constexpr IgcXY IgcXY::largest{536870911, 536870911};

inline constexpr IgcXY operator+(IgcXY a, const IgcXY& b) noexcept { return a += b; }
inline constexpr IgcXY operator-(IgcXY a, const IgcXY& b) noexcept { return a -= b; }
inline constexpr IgcXY operator*(const IgcXY& a, int k) noexcept { return IgcXY(IgcSatMul(a.x, k), IgcSatMul(a.y, k)); }

// Pixel or grid position; same layout as IgcXY, written in square brackets.
struct IgcPos {
  int x = 0;
  int y = 0;

  constexpr IgcPos() noexcept = default;
  constexpr IgcPos(int x, int y) noexcept : x(x), y(y) {}

  constexpr IgcXY xy() const noexcept { return IgcXY(x, y); }
  constexpr bool operator==(const IgcPos& o) const noexcept { return x == o.x && y == o.y; }
  constexpr bool operator!=(const IgcPos& o) const noexcept { return !(*this == o); }
  constexpr IgcPos& operator+=(const IgcXY& d) noexcept {
    x = IgcSatAdd(x, d.x);
    y = IgcSatAdd(y, d.y);
    return *this;
  }
  constexpr IgcPos& operator-=(const IgcXY& d) noexcept {
    x = IgcSatSub(x, d.x);
    y = IgcSatSub(y, d.y);
    return *this;
  }
  constexpr IgcPos operator-() const noexcept { return IgcPos(IgcSatSub(0, x), IgcSatSub(0, y)); }
  // Grid index: per-coordinate division truncating toward zero. A zero
  // divisor raises IgcEx_LogicError.
  IgcPos& operator/=(const IgcXY& size);
};

inline constexpr IgcPos operator+(IgcPos p, const IgcXY& d) noexcept { return p += d; }
inline constexpr IgcPos operator-(IgcPos p, const IgcXY& d) noexcept { return p -= d; }
// The offset from b to a.
inline constexpr IgcXY operator-(const IgcPos& a, const IgcPos& b) noexcept { return a.xy() - b.xy(); }
inline IgcPos operator/(IgcPos p, const IgcXY& size) { return p /= size; }

// Real point: resolutions, scale factors, path coordinates.
struct IgcFXY {
  double x = 0.0;
  double y = 0.0;

  constexpr IgcFXY() noexcept = default;
  // From two numbers of any arithmetic type (ints converted to double).
  template <class A, class B>
  requires std::is_arithmetic_v<A> && std::is_arithmetic_v<B>
  constexpr IgcFXY(A x, B y) noexcept : x(static_cast<double>(x)), y(static_cast<double>(y)) {}
  constexpr explicit IgcFXY(const IgcXY& p) noexcept : x(p.x), y(p.y) {}

  // Exact comparison: a coordinate that is not a number is unequal to everything.
  constexpr bool operator==(const IgcFXY& o) const noexcept { return x == o.x && y == o.y; }
  constexpr bool operator!=(const IgcFXY& o) const noexcept { return !(*this == o); }
  constexpr IgcFXY& operator+=(const IgcFXY& o) noexcept {
    x += o.x;
    y += o.y;
    return *this;
  }
  constexpr IgcFXY& operator-=(const IgcFXY& o) noexcept {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  constexpr IgcFXY operator-() const noexcept { return IgcFXY(-x, -y); }

  // Nearest integers, halves going down: (ceil(x - 0.5), ceil(y - 0.5)).
  IgcXY round() const noexcept { return IgcXY(IgcClampToInt(std::ceil(x - 0.5)), IgcClampToInt(std::ceil(y - 0.5))); }
  IgcXY floor() const noexcept { return IgcXY(IgcClampToInt(std::floor(x)), IgcClampToInt(std::floor(y))); }
  IgcXY ceil() const noexcept { return IgcXY(IgcClampToInt(std::ceil(x)), IgcClampToInt(std::ceil(y))); }
};

inline constexpr IgcFXY operator+(IgcFXY a, const IgcFXY& b) noexcept { return a += b; }
inline constexpr IgcFXY operator-(IgcFXY a, const IgcFXY& b) noexcept { return a -= b; }
inline constexpr IgcFXY operator*(const IgcFXY& p, double f) noexcept { return IgcFXY(p.x * f, p.y * f); }
inline constexpr IgcFXY operator*(double f, const IgcFXY& p) noexcept { return IgcFXY(p.x * f, p.y * f); }
inline constexpr IgcFXY operator/(const IgcFXY& p, double d) noexcept { return p * (1.0 / d); }

// An integer point as a real point times a scale, or divided by a factor.
inline constexpr IgcFXY IgcScaleXY(const IgcXY& p, double scale) noexcept { return IgcFXY(p) * scale; }
inline constexpr IgcFXY IgcUnscaleXY(const IgcXY& p, double factor) noexcept { return IgcFXY(p) / factor; }

// Text forms: "(x,y)" for points, "[x,y]" for positions.
std::ostream& operator<<(std::ostream& os, const IgcXY& p);
std::ostream& operator<<(std::ostream& os, const IgcPos& p);
std::ostream& operator<<(std::ostream& os, const IgcFXY& p);
// Reads "(x,y)"; a wrong delimiter is put back, the stream made bad and the target left unchanged.
std::istream& operator>>(std::istream& is, IgcXY& p);

// One dump line: prefix, value, line break, flush.
void IgcXYDump(std::ostream& os, const IgcDumpContext& context, const IgcXY& p);
void IgcFXYDump(std::ostream& os, const IgcDumpContext& context, const IgcFXY& p);
