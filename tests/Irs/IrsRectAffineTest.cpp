// Integer rectangles through affine transforms: the bounding box of the
// mapped corners, each corner rounded with halves going down.

#include "Irs/IrsRectAffine.h"

#include <gtest/gtest.h>

TEST(IrsRectAffine, BoundingBoxOfTheMappedCornersRoundedHalvesDown) {
  struct Case {
    IgcRect rect;
    IgcAffine m;
    IgcRect expected;
  };
  const Case cases[] = {
      {IgcRect(1, 2, 4, 6), IgcAffine(), IgcRect(1, 2, 4, 6)},
      // A quarter turn about the origin: (x, y) -> (-y, x).
      {IgcRect(0, 0, 3, 2), IgcAffine(0, 1, -1, 0, 0, 0), IgcRect(-2, 0, 0, 3)},
      // A mirror gives swapped corners, normalised.
      {IgcRect(1, 0, 3, 2), IgcAffine(-1, 0, 0, 1, 0, 0), IgcRect(-3, 0, -1, 2)},
      // Halves go down on both corners: 0.5 -> 0, 1.5 -> 1, 2.5 -> 2, -0.5 -> -1.
      {IgcRect(0, 0, 1, 1), IgcAffine(1, 0, 0, 1, 0.5, 1.5), IgcRect(0, 1, 1, 2)},
      {IgcRect(0, 0, 2, 2), IgcAffine(1, 0, 0, 1, -0.5, 2.5), IgcRect(-1, 2, 1, 4)},
      // Just above a half rounds up.
      {IgcRect(0, 0, 1, 1), IgcAffine(1, 0, 0, 1, 0.5000001, 0), IgcRect(1, 0, 2, 1)},
      // A scale and a translation.
      {IgcRect(2, 2, 4, 5), IgcAffine(2, 0, 0, 3, 1, -1), IgcRect(5, 5, 9, 14)},
      // A 45 degree turn of the unit square: the box of all four corners.
      {IgcRect(0, 0, 2, 2),
       IgcAffine(0.7071067811865476, 0.7071067811865476, -0.7071067811865476, 0.7071067811865476, 0, 0),
       IgcRect(-1, 0, 1, 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rect * c.m, c.expected) << c.rect << " " << c.m;
}
