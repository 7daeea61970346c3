#pragma once
// The strip (or block) in which the image files read or write one pyramid
// level of an image of the given size: the level's whole size when it is
// small, else full-width strips of about the strip budget's pixels (an even
// number of rows of at least 2, spread evenly over the level), or the limit
// when the limit is below the size on both axes.
//
// size: the image at full resolution; limit: the strip the caller would take;
// levelExponent: the level's scale is 2^levelExponent. Products are taken in
// 64 bits; a level of no pixels answers its own (empty) size.

#include "Igc/IgcXY.h"

IgcXY ImfStripSize(int width, int height, int limitWidth, int limitHeight, int levelExponent);
