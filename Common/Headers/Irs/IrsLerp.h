#pragma once
// Linear interpolation between two rasters of one pixel type and rectangle:
// dst = a + w x (b - a) sample by sample, for one weight 0 <= w <= 1.
// Integer samples add the nearest integer to w x (b - a), halves going down
// (ceil(w (b - a) - 0.5)); doubles compute a + (b - a) x w. The alpha planes
// are blended after the colour when all three views have one, each source
// alpha taken in its plain sense and the result stored inverted for an
// inverted destination matte.
//
// Mismatched pixel types or rectangles, an indexed type or a weight outside
// [0, 1] (not a number included) raise IgcEx_Unsupported "IrsLerp bad params"
// before anything is written; maps without a loop (MapFloat, MapComplex, the
// indexed maps) raise "Unexpected Irs::Map".

#include "Irs/IrsRas.h"

void IrsLerp(IrsRas dst, const IrsRasConst& a, double w, const IrsRasConst& b);
