/*
 * Pins down the arithmetic of a six-coefficient affine transform that multiplies row vectors from
 * the right: x' = a*x + c*y + tx and y' = b*x + d*y + ty. From that convention follow the order of
 * composition, the effect of translating before or after, and the signs of rotations. Most
 * expected values are small whole numbers or binary fractions, so they are compared exactly;
 * tolerances appear where trigonometry or division rounds.
 */
#include "Igc/IgcAffine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

namespace {

std::string text(const IgcAffine& m) {
  std::ostringstream os;
  os << m;
  return os.str();
}

IgcAffine symmetryMatrix(int code, double cx = 0.0, double cy = 0.0) {
  IgcAffine m;
  m.setSymmetry(code, cx, cy);
  return m;
}

}  // namespace

TEST(IgcAffine, NewTransformIsTheIdentityAndMapsRowVectors) {
  IgcAffine m;
  EXPECT_TRUE(m.isIdentity());
  EXPECT_EQ(m, IgcAffine(1, 0, 0, 1, 0, 0));
  const IgcAffine t(2, 3, 5, 7, 11, 13);
  // The coefficients are distinct primes, so a swapped b and c or a lost translation changes the
  // result.
  EXPECT_EQ(IgcFXY(1.0, 10.0) * t, IgcFXY(2 + 50 + 11, 3 + 70 + 13));
  EXPECT_FALSE(t.isIdentity());
}

TEST(IgcAffine, ElementAccess) {
  IgcAffine m(1, 2, 3, 4, 5, 6);
  double want[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(m.get(r, c), want[r][c]);
  // Outside the 3 by 2 grid, get() answers 0 while at() falls back to a reference to a, so a write
  // through a bad index would change a.
  EXPECT_EQ(m.get(3, 0), 0.0);
  EXPECT_EQ(m.get(0, 2), 0.0);
  EXPECT_EQ(&m.at(3, 0), &m.a);
  EXPECT_EQ(&m.at(1, -1), &m.a);
  m.at(2, 1) = 9;
  EXPECT_EQ(m.ty, 9.0);
}

TEST(IgcAffine, ComposeAppliesThisFirst) {
  const IgcAffine A(2, 1, -1, 3, 4, -2), B(0.5, -2, 1, 1, -3, 7);
  const IgcFXY pts[] = {IgcFXY(0, 0), IgcFXY(1, 0), IgcFXY(0, 1), IgcFXY(3, -4)};
  for (const IgcFXY& p : pts) {
    EXPECT_EQ(p * A.compose(B), (p * A) * B) << p;
    EXPECT_EQ(p * IgcAffine::compose(A, B), (p * A) * B) << p;
  }
  IgcAffine shift;
  shift.translate(1, 0);
  // Shifting first takes the origin to (1, 0), which the quarter turn carries to (0, 1). The
  // opposite order would end at (1, 0).
  EXPECT_EQ(IgcFXY(0, 0) * shift.compose(symmetryMatrix(1)), IgcFXY(0, 1));
}

TEST(IgcAffine, InverseAndSingularity) {
  const IgcAffine m(2, 0, 0, 4, 6, 8);
  // The translation is undone in scaled units: -6 * 0.5 = -3 and -8 * 0.25 = -2.
  EXPECT_EQ(m.inverse(), IgcAffine(0.5, 0, 0, 0.25, -3, -2));
  EXPECT_FALSE(m.isSingular());
  EXPECT_EQ(m.determinant(), 8.0);

  // The determinant is 2*3 - 1*(-1) = 7, whose reciprocal is not exact in binary, hence the
  // tolerance.
  const IgcAffine g(2, 1, -1, 3, 4, -2);
  const IgcFXY p(3, -4);
  const IgcFXY back = (p * g) * g.inverse();
  EXPECT_NEAR(back.x, p.x, 1e-12);
  EXPECT_NEAR(back.y, p.y, 1e-12);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A zero determinant (1*4 - 2*2), a zero row and a determinant that is not a number all count as
  // singular, and the inverse is then the identity.
  const IgcAffine singular[] = {IgcAffine(1, 2, 2, 4, 0, 0), IgcAffine(0, 0, 0, 1, 5, 5),
                                IgcAffine(nan, 0, 0, 1, 0, 0)};
  for (const IgcAffine& s : singular) {
    EXPECT_TRUE(s.isSingular()) << s;
    EXPECT_TRUE(s.inverse().isIdentity()) << s;
  }
}

TEST(IgcAffine, SymmetryAboutACentre) {
  const IgcAffine r = symmetryMatrix(1);
  EXPECT_EQ(IgcFXY(1, 0) * r, IgcFXY(0, 1));
  EXPECT_EQ(IgcFXY(0, 1) * r, IgcFXY(-1, 0));
  // Code 2 is a half turn: about (5, 5) the origin lands on (10, 10).
  EXPECT_EQ(IgcFXY(0, 0) * symmetryMatrix(2, 5, 5), IgcFXY(10, 10));
  EXPECT_EQ(IgcFXY(0, 0) * symmetryMatrix(2, IgcFXY(5.0, 5.0).x, 5.0), IgcFXY(10, 10));
  IgcAffine viaPoint;
  viaPoint.setSymmetry(3, IgcFXY(2.0, 1.0));
  EXPECT_EQ(viaPoint, symmetryMatrix(3, 2, 1));
  EXPECT_EQ(IgcFXY(2, 1) * viaPoint, IgcFXY(2, 1));  // the centre stays
  // Codes outside 0 to 7 give the identity, even with a centre.
  EXPECT_TRUE(symmetryMatrix(9, 3, 4).isIdentity());
  EXPECT_TRUE(symmetryMatrix(-1, 3, 4).isIdentity());
}

TEST(IgcAffine, RecognisesSymmetries) {
  for (int s = 0; s < 8; ++s) {
    const IgcAffine m = symmetryMatrix(s);
    EXPECT_TRUE(m.isSymmetry()) << s;
    EXPECT_EQ(m.symmetry().code(), s);
  }
  EXPECT_EQ(symmetryMatrix(4).symmetry().code(), 4);
  // A centre away from the origin adds a translation, and then the transform no longer counts as a
  // symmetry; symmetry() answers code 0, the same as for the identity, so isSymmetry() must tell
  // the two apart.
  EXPECT_EQ(symmetryMatrix(4, 1, 0).symmetry().code(), 0);
  EXPECT_FALSE(symmetryMatrix(4, 1, 0).isSymmetry());
  EXPECT_FALSE(IgcAffine(2, 0, 0, 1, 0, 0).isSymmetry());
  EXPECT_EQ(IgcAffine(2, 0, 0, 1, 0, 0).symmetry().code(), 0);
}

TEST(IgcAffine, RotateDecomposeAndShear) {
  IgcAffine m;
  m.rotate(std::numbers::pi / 2);
  EXPECT_NEAR(m.a, 0, 1e-15);
  EXPECT_EQ(m.b, 1.0);
  EXPECT_EQ(m.c, -1.0);
  EXPECT_NEAR(m.d, 0, 1e-15);
  const IgcAffine::Decomposition r = m.decompose();
  // decompose() reports the angle with the opposite sign to the one given to rotate().
  EXPECT_DOUBLE_EQ(r.rotationAngle, -std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(r.xScale, 1.0);
  EXPECT_DOUBLE_EQ(r.yScale, 1.0);
  EXPECT_NEAR(r.shearAngle, 0.0, 1e-15);
  EXPECT_TRUE(m.hasRotationOrShear());

  // the translation row turns too
  IgcAffine t;
  // The two-argument form takes cosine and sine, which makes a quarter turn exact.
  t.translate(1, 0).rotate(0.0, 1.0);
  EXPECT_EQ(t, IgcAffine(0, 1, -1, 0, 0, 1));

  const IgcAffine::Decomposition s = IgcAffine(2, 0, 1, 3, 4, 5).decompose();
  EXPECT_EQ(s.xScale, 2.0);
  EXPECT_EQ(s.yScale, 3.0);
  EXPECT_EQ(s.rotationAngle, 0.0);
  EXPECT_DOUBLE_EQ(s.shearAngle, -std::atan2(0.5, 1.0));
  EXPECT_EQ(s.translation, IgcFXY(4, 5));

  // With a zero first row the angle comes from the second one, (3, 4), whose length 5 becomes the
  // y scale.
  const IgcAffine::Decomposition z = IgcAffine(0, 0, 3, 4, 0, 0).decompose();
  EXPECT_EQ(z.xScale, 0.0);
  EXPECT_EQ(z.yScale, 5.0);
  EXPECT_EQ(z.shearAngle, 0.0);
  EXPECT_DOUBLE_EQ(z.rotationAngle, std::atan2(3.0, 4.0));

  EXPECT_FALSE(IgcAffine(2, 0, 0, 3, 7, 8).hasRotationOrShear());
}

// Snapping is all or nothing: one coefficient beyond the tolerance leaves all six as they were.
// Halves go towards minus infinity, so 2.5 becomes 2 and -2.5 becomes -3.
TEST(IgcAffine, SnapRoundsHalvesDownOnlyWhenAllAreClose) {
  struct Case {
    IgcAffine m;
    double tol;
    IgcAffine want;
    bool snapped;
  } cases[] = {
      {IgcAffine(1.0004, 0, 0, 0.9999, 10.0002, -3.0), 0.001, IgcAffine(1, 0, 0, 1, 10, -3), true},
      {IgcAffine(1.01, 0, 0, 1, 0, 0), 0.001, IgcAffine(1.01, 0, 0, 1, 0, 0), false},
      {IgcAffine(2.5, -2.5, 0, 1, 0, 0), 0.5, IgcAffine(2, -3, 0, 1, 0, 0), true},
      {IgcAffine(1, 0, 0, 1, 0, 0.0011), 0.001, IgcAffine(1, 0, 0, 1, 0, 0.0011), false},  // last element decides
      // A coefficient or tolerance that is not a number never snaps.
      {IgcAffine(1, 0, 0, 1, std::nan(""), 0), 0.5, IgcAffine(1, 0, 0, 1, std::nan(""), 0), false},
      {IgcAffine(std::nan(""), 0, 0, 1, 0, 0.2), 0.5, IgcAffine(std::nan(""), 0, 0, 1, 0, 0.2), false},
      {IgcAffine(1, 0, 0, 1, 0, 0.2), std::nan(""), IgcAffine(1, 0, 0, 1, 0, 0.2), false},
  };
  for (const Case& c : cases) {
    IgcAffine m = c.m;
    EXPECT_EQ(m.snap(c.tol), c.snapped) << c.m;
    // A coefficient that is not a number matches itself.
    const double got[6] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
    const double want[6] = {c.want.a, c.want.b, c.want.c, c.want.d, c.want.tx, c.want.ty};
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i]))) << c.m << " element " << i;
  }
}

TEST(IgcAffine, TranslationsAndScaling) {
  IgcAffine m(2, 0, 0, 3, 1, 1);
  // The shift passes through the matrix: 1*2 + 1 = 3 and 2*3 + 1 = 7. The later translate() adds
  // its values directly and gives (4, 6).
  m.preTranslate(1, 2);
  EXPECT_EQ(m, IgcAffine(2, 0, 0, 3, 3, 7));
  EXPECT_EQ(IgcFXY(0, 0) * m, IgcFXY(1, 2) * IgcAffine(2, 0, 0, 3, 1, 1));
  m.translate(IgcFXY(1.0, -1.0));
  EXPECT_EQ(m, IgcAffine(2, 0, 0, 3, 4, 6));
  m.setTranslation(0, 0);
  EXPECT_EQ(m, IgcAffine(2, 0, 0, 3, 0, 0));
  IgcAffine s(1, 2, 3, 4, 5, 6);
  // Scaling acts after the transform, so the translation is scaled too: 5 becomes 50 and 6 becomes
  // 600.
  s.scale(10, 100);
  EXPECT_EQ(s, IgcAffine(10, 200, 30, 400, 50, 600));
  const IgcAffine g(1, 2, 3, 4, 5, 6);
  IgcAffine scaleAfter(10, 0, 0, 100, 0, 0);
  EXPECT_EQ(s, g.compose(scaleAfter));
}

TEST(IgcAffine, TransformBoundsTakesAllFourCorners) {
  IgcAffine r;
  r.rotate(0.0, 1.0);  // (x, y) -> (-y, x)
  const IgcFRect b = IgcTransformBounds(IgcFRect(IgcFXY(0, 0), IgcFXY(4, 2)), r);
  EXPECT_EQ(b, IgcFRect(IgcFXY(-2, 0), IgcFXY(0, 4)));
  // The corners land on (10, 0), (11, 1), (9, 1) and (10, 2). Mapping just the two opposite
  // corners would give a box of zero width.
  const IgcFRect s = IgcTransformBounds(IgcFRect(IgcFXY(0, 0), IgcFXY(1, 1)), IgcAffine(1, 1, -1, 1, 10, 0));
  EXPECT_EQ(s, IgcFRect(IgcFXY(9, 0), IgcFXY(11, 2)));
}

TEST(IgcAffine, TextForm) { EXPECT_EQ(text(IgcAffine(1, 0, -0.5, 2, 10, -3)), "[1,0,-0.5,2,10,-3]"); }
