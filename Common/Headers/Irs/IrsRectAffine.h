#pragma once
// An integer rectangle through an affine transform: the bounding box of its
// four corners mapped through the transform, each corner rounded with halves
// going down (ceil(v - 0.5)). The result is always normalised.

#include "Igc/IgcAffine.h"
#include "Igc/IgcRect.h"

IgcRect operator*(const IgcRect& rect, const IgcAffine& transform) noexcept;
