#pragma once
// Geometry shared by the image files: the image rectangle at a scale, and
// the rows of the image model's strip for a whole image, from which the
// files that read by rows cut their bands.

#include <cstdint>

#include "Igc/IgcRect.h"
#include "Igc/IgcXY.h"

// (0, 0)-(size) times the scale, first corner floored, second ceiled (a
// negative scale swaps the corners).
IgcRect ImfFileScaledRect(IgcXY size, double scale);

// The height of the image model's strip of level 0 for an image of the
// size, asked with the wanted size (width, 2^n), n = ceil(log2 height): full-
// width strips of about the strip budget's pixels. 0 for an empty size.
int32_t ImfFileStripRows(IgcXY size);

// v rounded up to a multiple of m (m > 0), in 64 bits and capped at the
// largest int.
int32_t ImfFileRoundUp(int64_t v, int32_t m);
