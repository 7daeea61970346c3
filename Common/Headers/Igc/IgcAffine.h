#pragma once
// Plane affine transform: three rows of two doubles, (a, b), (c, d), (tx, ty).
// A point is a row vector: x' = a*x + c*y + tx, y' = b*x + d*y + ty.

#include <iosfwd>

#include "Igc/IgcRect.h"
#include "Igc/IgcSymmetry.h"
#include "Igc/IgcXY.h"

struct IgcAffine {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double tx = 0.0;
  double ty = 0.0;

  // The scales, angles and translation a matrix is made of.
  struct Decomposition {
    double xScale;
    double yScale;
    double shearAngle;
    double rotationAngle;
    IgcFXY translation;
  };

  constexpr IgcAffine() noexcept = default;
  constexpr IgcAffine(double a, double b, double c, double d, double tx, double ty) noexcept
      : a(a), b(b), c(c), d(d), tx(tx), ty(ty) {}

  // Element (row 0..2, column 0..1); out of range: a reference to a, or the value 0.
  double& at(int row, int column) noexcept;
  double get(int row, int column) const noexcept;

  // A translation applied after the transform.
  IgcAffine& translate(double dx, double dy) noexcept {
    tx += dx;
    ty += dy;
    return *this;
  }
  IgcAffine& translate(const IgcFXY& delta) noexcept { return translate(delta.x, delta.y); }
  // A translation applied before the transform: tx += a*dx + c*dy, ty += b*dx + d*dy.
  IgcAffine& preTranslate(double dx, double dy) noexcept {
    tx += a * dx + c * dy;
    ty += b * dx + d * dy;
    return *this;
  }
  IgcAffine& setTranslation(double x, double y) noexcept {
    tx = x;
    ty = y;
    return *this;
  }
  // First element of every row times sx, second times sy (a scaling applied after).
  IgcAffine& scale(double sx, double sy) noexcept;

  // The transform that applies this one first, then next.
  IgcAffine compose(const IgcAffine& next) const noexcept;
  // The transform that applies first, then second.
  static IgcAffine compose(const IgcAffine& first, const IgcAffine& second) noexcept { return first.compose(second); }

  // a*d - c*b.
  double determinant() const noexcept { return a * d - c * b; }
  // True when inverse() has no inverse to give (determinant zero or not a number).
  bool isSingular() const noexcept {
    const double det = determinant();
    return det == 0.0 || det != det;
  }
  // The inverse, or the identity when the matrix is singular.
  IgcAffine inverse() const noexcept;

  // The symmetry s about the centre: move the centre to the origin, apply s,
  // move back. An unknown code applies the identity.
  IgcAffine& setSymmetry(IgcSymmetry s, double cx, double cy) noexcept;
  IgcAffine& setSymmetry(IgcSymmetry s, const IgcFXY& centre) noexcept { return setSymmetry(s, centre.x, centre.y); }

  bool isIdentity() const noexcept;
  // A pure signed permutation without translation.
  bool isSymmetry() const noexcept;
  // The code whose matrix about (0, 0) equals this one exactly; 0 when none does.
  IgcSymmetry symmetry() const noexcept;

  // Post-multiplies by a rotation: every row (u, v) becomes (u*cos - v*sin, u*sin + v*cos).
  IgcAffine& rotate(double cosine, double sine) noexcept;
  IgcAffine& rotate(double radians) noexcept;

  Decomposition decompose() const noexcept;
  bool hasRotationOrShear() const noexcept;

  // Rounds all six elements (halves down) when every one lies within the
  // tolerance of its rounded value; otherwise leaves the matrix alone.
  // Returns whether it snapped.
  bool snap(double tolerance) noexcept;

  bool operator==(const IgcAffine& o) const noexcept {
    return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
  }
  bool operator!=(const IgcAffine& o) const noexcept { return !(*this == o); }
};

static_assert(sizeof(IgcAffine) == 6 * sizeof(double));

inline IgcFXY operator*(const IgcFXY& p, const IgcAffine& m) noexcept {
  return IgcFXY(m.a * p.x + m.c * p.y + m.tx, m.b * p.x + m.d * p.y + m.ty);
}

// Bounding box of the four corners mapped through m.
IgcFRect IgcTransformBounds(const IgcFRect& r, const IgcAffine& m) noexcept;

// "[a,b,c,d,tx,ty]".
std::ostream& operator<<(std::ostream& os, const IgcAffine& m);
