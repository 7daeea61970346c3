#pragma once
// Numeric kernel of curves: the machine epsilon, a cancellation-aware
// quadratic solver and the exact bounding box of a cubic Bezier.

#include "Igc/IgcRect.h"
#include "Igc/IgcXY.h"

// The smallest power of two eps with 1 + eps/2 == 1 (2^-52), computed once.
double IgcMachineEpsilon() noexcept;
// Its square root (2^-26), computed once.
double IgcMachineEpsilonSqrt() noexcept;

// Real roots of a*t^2 + b*t + c; returns their count (0, 1 or 2), r1 first.
// All-zero coefficients have no roots.
int IgcSolveQuadratic(double a, double b, double c, double& r1, double& r2) noexcept;

// Distinct real roots of a*t^3 + b*t^2 + c*t + d in ascending order; returns
// their count (0 to 3). The coefficients are scaled by the largest first; a
// leading coefficient below 32 eps of it leaves the quadratic of the rest. A
// multiple root is given once. All-zero coefficients have no roots.
int IgcSolveCubic(double a, double b, double c, double d, double roots[3]) noexcept;

// Cubic Bezier B(t) = (1-t)^3 P0 + 3t(1-t)^2 P1 + 3t^2(1-t) P2 + t^3 P3, t in [0, 1].
struct IgcBezier {
  IgcFXY p0;
  IgcFXY p1;
  IgcFXY p2;
  IgcFXY p3;

  constexpr IgcBezier() noexcept = default;
  constexpr IgcBezier(const IgcFXY& p0, const IgcFXY& p1, const IgcFXY& p2, const IgcFXY& p3) noexcept
      : p0(p0), p1(p1), p2(p2), p3(p3) {}

  // Exact bounding box: the end points' box widened at the derivative's roots.
  IgcFRect bounds() const noexcept;
  // The point at parameter t.
  IgcFXY pointAt(double t) const noexcept;
};
