#include "Igc/IgcCurveRoots.h"

#include <algorithm>
#include <cmath>

#include "Igc/IgcMutex.h"

namespace {

IgcOnce epsilonOnce;
double epsilon = 0.0;
IgcOnce epsilonSqrtOnce;
double epsilonSqrt = 0.0;

}  // namespace

double IgcMachineEpsilon() noexcept {
  epsilonOnce.call([] {
    volatile double eps = 1.0;
    while (1.0 + eps / 2.0 != 1.0) eps = eps / 2.0;
    epsilon = eps;
  });
  return epsilon;
}

double IgcMachineEpsilonSqrt() noexcept {
  epsilonSqrtOnce.call([] { epsilonSqrt = std::sqrt(IgcMachineEpsilon()); });
  return epsilonSqrt;
}

int IgcSolveQuadratic(double a, double b, double c, double& r1, double& r2) noexcept {
  const double E = 32.0 * IgcMachineEpsilon();
  const double m = std::max(std::fabs(a), std::max(std::fabs(b), std::fabs(c)));
  if (m == 0.0) return 0;  // no equation at all
  a /= m;
  b /= m;
  c /= m;

  if (-E < a && a < E) {  // nearly linear
    if (b < -E || b > E) {
      r1 = -c / b;
      return 1;
    }
    return 0;
  }

  const double D = b * b - 4.0 * a * c;
  if (D <= -E) return 0;
  if (D <= E) {
    r1 = (b * -0.5) / a;
    return 1;
  }

  const double s = std::sqrt(D);
  if (std::fabs((std::fabs(b) - s) / s) < IgcMachineEpsilonSqrt()) {
    // 4ac is lost against b^2: the roots are about -b/a and -c/b.
    if (b > 0) {
      r1 = c / b - b / a;
      r2 = -(c / b);
    } else {
      r1 = -(c / b);
      r2 = c / b - b / a;
    }
    return 2;
  }

  // One root from the formula without cancellation, the other from Vieta's product.
  const double h = b / (2.0 * a);
  const double k = s / (2.0 * a);
  if (a > 0) {
    if (h >= 0) {
      r1 = -h - k;
      r2 = c / (a * r1);
    } else {
      r2 = k - h;
      r1 = c / (a * r2);
    }
  } else {
    if (h >= 0) {
      r1 = k - h;
      r2 = c / (a * r1);
    } else {
      r2 = -h - k;
      r1 = c / (a * r2);
    }
  }
  return 2;
}

namespace {

// One Newton step on a*t^3 + b*t^2 + c*t + d, kept only when it brings the
// value closer to zero.
double polish(double a, double b, double c, double d, double t) noexcept {
  const double f = ((a * t + b) * t + c) * t + d;
  const double df = (3.0 * a * t + 2.0 * b) * t + c;
  if (df == 0.0 || !std::isfinite(f)) return t;
  const double u = t - f / df;
  const double g = ((a * u + b) * u + c) * u + d;
  return std::fabs(g) < std::fabs(f) ? u : t;
}

}  // namespace

int IgcSolveCubic(double a, double b, double c, double d, double roots[3]) noexcept {
  const double E = 32.0 * IgcMachineEpsilon();
  const double m = std::max(std::max(std::fabs(a), std::fabs(b)), std::max(std::fabs(c), std::fabs(d)));
  if (m == 0.0) return 0;
  a /= m;
  b /= m;
  c /= m;
  d /= m;

  int n;
  if (-E < a && a < E) {
    // Nearly quadratic; b, c and d are not all zero after the scaling.
    double r1 = 0.0, r2 = 0.0;
    n = IgcSolveQuadratic(b, c, d, r1, r2);
    roots[0] = r1;
    roots[1] = r2;
  } else {
    // t = u - B/3 turns t^3 + B t^2 + C t + D into u^3 + p u + q.
    const double B = b / a, C = c / a, D = d / a;
    const double shift = B / 3.0;
    const double p = C - B * shift;
    const double q = (2.0 * shift * shift - C) * shift + D;
    const double hq = q / 2.0, tp = p / 3.0;
    const double disc = hq * hq + tp * tp * tp;
    const double scale = std::max(hq * hq, std::fabs(tp * tp * tp));
    if (disc > E * scale) {
      // One real root (Cardano with real cube roots, the larger term first).
      const double s = std::sqrt(disc);
      const double A = hq > 0 ? -std::cbrt(hq + s) : std::cbrt(s - hq);
      roots[0] = (A != 0.0 ? A - tp / A : 0.0) - shift;
      n = 1;
    } else if (disc >= -E * scale) {
      // A double root (or a triple one when p is zero).
      if (scale == 0.0) {
        roots[0] = -shift;
        n = 1;
      } else {
        const double u = std::cbrt(-hq);
        roots[0] = 2.0 * u - shift;
        roots[1] = -u - shift;
        n = 2;
      }
    } else {
      // Three real roots: the trigonometric form.
      const double r = 2.0 * std::sqrt(-tp);
      double cosine = 3.0 * q / (p * r);
      cosine = std::max(-1.0, std::min(1.0, cosine));
      const double phi = std::acos(cosine) / 3.0;
      const double third = 2.0943951023931957;  // 2 pi / 3
      for (int k = 0; k < 3; ++k) roots[k] = r * std::cos(phi - k * third) - shift;
      n = 3;
    }
    for (int i = 0; i < n; ++i) roots[i] = polish(a, b, c, d, roots[i]);
  }
  std::sort(roots, roots + n);
  // A multiple root found twice is given once.
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (k == 0 || roots[i] != roots[k - 1]) roots[k++] = roots[i];
  return k;
}

IgcFXY IgcBezier::pointAt(double t) const noexcept {
  const double u = 1.0 - t;
  const double b0 = u * u * u, b1 = 3.0 * t * u * u, b2 = 3.0 * t * t * u, b3 = t * t * t;
  return IgcFXY(b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y);
}

IgcFRect IgcBezier::bounds() const noexcept {
  IgcFRect r(p0, p3);
  for (int axis = 0; axis < 2; ++axis) {
    const double q0 = axis == 0 ? p0.x : p0.y;
    const double q1 = axis == 0 ? p1.x : p1.y;
    const double q2 = axis == 0 ? p2.x : p2.y;
    const double q3 = axis == 0 ? p3.x : p3.y;
    auto lo = [&] { return axis == 0 ? r.x0 : r.y0; };
    auto hi = [&] { return axis == 0 ? r.x1 : r.y1; };
    if (lo() <= q1 && q1 <= hi() && lo() <= q2 && q2 <= hi()) continue;

    const double a3 = q3 - 3.0 * q2 + 3.0 * q1 - q0;
    const double a2 = 3.0 * (q0 - 2.0 * q1 + q2);
    const double a1 = 3.0 * (q1 - q0);
    double t[2];
    const int n = IgcSolveQuadratic(3.0 * a3, 2.0 * a2, a1, t[0], t[1]);
    for (int i = 0; i < n; ++i) {
      if (!(0.0 < t[i] && t[i] < 1.0)) continue;
      const double v = t[i] * (t[i] * (a2 + a3 * t[i]) + a1) + q0;
      r.setStart(axis, std::min(lo(), v));
      r.setEnd(axis, std::max(hi(), v));
    }
  }
  return r;
}
