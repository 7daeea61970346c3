#pragma once
// Trilinear scaling: a view at scale t between two pyramid levels, the fine
// one at scale f and the coarse one at c = f / 2, each resampled bilinearly
// to t and blended by where t lies between them:
// D = IrsLerp(coarse resampled, (t - c) / (f - c), fine resampled).
//
// Raises IgcEx_Unsupported "IrsScaleTrilinear bad params" for sources of
// another pixel type, an indexed type, t outside [c, f] or levels not exactly
// a factor of two apart, and "IrsScaleTrilinear bad source rects" when a
// source does not cover what the bilinear footprint of D needs; both before
// anything is written.

#include "Irs/IrsRas.h"

void IrsScaleTrilinear(IrsRas dst, const IrsRasConst &fine,
                       const IrsRasConst &coarse);
