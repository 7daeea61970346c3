#pragma once
// The 3x3 convolution of a source view into a destination view: for every
// pixel of the destination and every component, the kernel's weighted sum of
// the source samples around the same position (signed 32-bit sums of
// unsigned samples), divided by the divisor toward zero, plus the offset,
// clamped to the sample range. The filler component of xRGB, xBGR and BGRx
// gets 0. The destination is computed in premultiplied form and returned to
// its own form afterwards. Samples of 8 and 16 bits with one to four
// components are computed; any other destination keeps its pixels.
//
// The source should cover the destination grown by one pixel on every side;
// only destination pixels whose whole neighbourhood lies in the source's
// buffer are written. A divisor of 0 leaves the sums undivided.

#include "ImfOp/ImfKernel3x3.h"
#include "Irs/IrsRas.h"

void ImfConvolve3x3(IrsRas& dst, const IrsRasConst& src, const ImfKernel3x3& kernel);
