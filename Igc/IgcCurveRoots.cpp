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
