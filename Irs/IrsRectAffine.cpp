/*
 * Takes a rectangle's bounds under an affine transform, rounded to whole pixels.
 */
#include "Irs/IrsRectAffine.h"

IgcRect operator*(const IgcRect& rect, const IgcAffine& transform) noexcept {
  const IgcFRect bounds = IgcTransformBounds(IgcFRect(rect), transform);
  return IgcRect(bounds.p0().round(), bounds.p1().round());
}
