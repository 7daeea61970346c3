/*
 * Holds the arithmetic of a 2D affine map whose points are row vectors, so x' = x*a + y*c + tx and
 * y' = x*b + y*d + ty. Scaling and rotation change the object in place and act after the map it
 * already holds, while composition and inversion return new values. The symmetry functions share
 * one table of eight linear parts, which is searched backwards to recover a code.
 */
#include "Igc/IgcAffine.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

// Linear parts (a, b, c, d) of the eight symmetries.
constexpr double kSymmetry[8][4] = {
    {1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0},
    {0, 1, 1, 0}, {1, 0, 0, -1}, {0, -1, -1, 0}, {-1, 0, 0, 1},
};

// Halves go to the lower integer: 2.5 gives 2 and -2.5 gives -3.
double roundHalfDown(double v) { return std::ceil(v - 0.5); }

}  // namespace

// An index out of range yields a reference to a, so a write through it changes a.
double& IgcAffine::at(int row, int column) noexcept {
  if (column < 0 || column > 1) return a;
  switch (row) {
    case 0:
      return column == 0 ? a : b;
    case 1:
      return column == 0 ? c : d;
    case 2:
      return column == 0 ? tx : ty;
    default:
      return a;
  }
}

// The range check comes first because at() would answer a for a bad index.
double IgcAffine::get(int row, int column) const noexcept {
  if (row < 0 || row > 2 || column < 0 || column > 1) return 0.0;
  return const_cast<IgcAffine*>(this)->at(row, column);
}

IgcAffine& IgcAffine::scale(double sx, double sy) noexcept {
  a *= sx;
  b *= sy;
  c *= sx;
  d *= sy;
  tx *= sx;
  ty *= sy;
  return *this;
}

// Applies this map first and m second; swapping the two generally gives another result.
IgcAffine IgcAffine::compose(const IgcAffine& m) const noexcept {
  return IgcAffine(a * m.a + b * m.c, a * m.b + b * m.d,  //
                   c * m.a + d * m.c, c * m.b + d * m.d,  //
                   tx * m.a + ty * m.c + m.tx, tx * m.b + ty * m.d + m.ty);
}

IgcAffine IgcAffine::inverse() const noexcept {
  if (isSingular()) return IgcAffine();
  const double det = determinant();
  return IgcAffine(d / det, -(b / det), -(c / det), a / det, (ty * c - tx * d) / det, (tx * b - ty * a) / det);
}

// Discards the previous map. Code 1 about (10, 0) takes (12, 0) to (2, 0), turns it to (0, 2) and
// moves it back to (10, 2).
IgcAffine& IgcAffine::setSymmetry(IgcSymmetry s, double cx, double cy) noexcept {
  IgcAffine toOrigin;
  toOrigin.translate(-cx, -cy);
  IgcAffine linear;
  if (s.code() >= 0 && s.code() < 8) {
    const double* m = kSymmetry[s.code()];
    linear = IgcAffine(m[0], m[1], m[2], m[3], 0.0, 0.0);
  }
  IgcAffine back;
  back.translate(cx, cy);
  *this = toOrigin.compose(linear).compose(back);
  return *this;
}

bool IgcAffine::isIdentity() const noexcept {
  return a == 1.0 && d == 1.0 && b == 0.0 && c == 0.0 && tx == 0.0 && ty == 0.0;
}

bool IgcAffine::isSymmetry() const noexcept {
  if (tx != 0.0 || ty != 0.0) return false;
  const double fa = std::fabs(a), fb = std::fabs(b), fc = std::fabs(c), fd = std::fabs(d);
  return (fa == 1.0 && fb == 0.0 && fc == 0.0 && fd == 1.0) || (fa == 0.0 && fb == 1.0 && fc == 1.0 && fd == 0.0);
}

// Returns 0 for the identity and also when nothing matches, so isSymmetry() must tell the two
// apart.
IgcSymmetry IgcAffine::symmetry() const noexcept {
  for (int code = 0; code < 8; ++code) {
    IgcAffine m;
    m.setSymmetry(code, 0.0, 0.0);
    if (m == *this) return code;
  }
  return 0;
}

IgcAffine& IgcAffine::rotate(double cosine, double sine) noexcept {
  auto turn = [&](double& u, double& v) {
    // Both results need the old u and v, hence the temporaries.
    const double nu = u * cosine - v * sine;
    const double nv = u * sine + v * cosine;
    u = nu;
    v = nv;
  };
  turn(a, b);
  turn(c, d);
  turn(tx, ty);
  return *this;
}

IgcAffine& IgcAffine::rotate(double radians) noexcept { return rotate(std::cos(radians), std::sin(radians)); }

IgcAffine::Decomposition IgcAffine::decompose() const noexcept {
  Decomposition r{};
  const double sx = std::sqrt(a * a + b * b);
  r.xScale = sx;
  r.translation = IgcFXY(tx, ty);
  if (sx != 0.0) {
    // This is the determinant over sx, so a mirroring map gets a negative yScale.
    r.yScale = (d * a - c * b) / sx;
    r.rotationAngle = std::atan2(-b, a);
    r.shearAngle = -std::atan2((c * a + d * b) / (sx * sx), 1.0);
  } else {
    r.shearAngle = 0.0;
    r.yScale = std::sqrt(c * c + d * d);
    r.rotationAngle = std::atan2(c, d);
  }
  return r;
}

// The test is exact, and a negative a with b zero counts as rotation, since its angle has
// magnitude pi.
bool IgcAffine::hasRotationOrShear() const noexcept {
  const Decomposition r = decompose();
  return r.shearAngle != 0.0 || r.rotationAngle != 0.0;
}

bool IgcAffine::snap(double tolerance) noexcept {
  double* e[6] = {&a, &b, &c, &d, &tx, &ty};
  for (double* m : e) {
    // Written so that a coefficient (or tolerance) that is not a number refuses.
    if (!(std::fabs(*m - roundHalfDown(*m)) <= tolerance)) return false;
  }
  // Rounding waits until all six have passed, so a refusal leaves the map unchanged.
  for (double* m : e) *m = roundHalfDown(*m);
  return true;
}

IgcFRect IgcTransformBounds(const IgcFRect& r, const IgcAffine& m) noexcept {
  // Under rotation or shear either diagonal can hold the extremes, so all four corners are mapped.
  const IgcFXY p[4] = {IgcFXY(r.x0, r.y0) * m, IgcFXY(r.x1, r.y1) * m, IgcFXY(r.x0, r.y1) * m, IgcFXY(r.x1, r.y0) * m};
  IgcFRect out(p[0], p[1]);
  out.unite(IgcFRect(p[2], p[3]));
  return out;
}

std::ostream& operator<<(std::ostream& os, const IgcAffine& m) {
  return os << '[' << m.a << ',' << m.b << ',' << m.c << ',' << m.d << ',' << m.tx << ',' << m.ty << ']';
}
