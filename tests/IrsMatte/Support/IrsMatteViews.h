#pragma once
// Views for the compositing tests: standard buffers laid out per pixel or
// holding one stored pixel, plain rasters without alpha plane, and a
// reference of the compositing rule on sample values.

#include <cstdint>
#include <functional>
#include <vector>

#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsRas.h"

// Values of one pixel: colour samples, then the alpha sample (integers;
// DS228 codes as they are).
struct IrsMattePixel {
  std::vector<int64_t> colour;
  int64_t alpha = 0;
  bool operator==(const IrsMattePixel&) const = default;
};

// A per-pixel standard buffer over rect (view (x0, y0) is buffer (0, 0)),
// every pixel from value(x, y); alpha per pixel when withAlpha.
IrsRas IrsMatteRaster(PixelTypeId type, const IgcRect& rect, const std::function<IrsMattePixel(int, int)>& value,
                      bool withAlpha);
// A standard buffer holding one pixel for all of rect (its colour and
// alpha planes are constants), alpha only when withAlpha.
IrsRas IrsMatteConstant(PixelTypeId type, const IgcRect& rect, const IrsMattePixel& value, bool withAlpha);
// A plain raster (no alpha plane) with per-pixel colour.
IrsRas IrsMattePlain(PixelTypeId type, const IgcRect& rect, const std::function<IrsMattePixel(int, int)>& value);

// The values at a view position (alpha: the alpha plane's value, full scale
// without one).
IrsMattePixel IrsMatteRead(const IrsRasConst& view, IgcPos p);

// Whether the standard buffer under the view still holds one pixel.
bool IrsMatteCollapsed(const IrsRasConst& view);

// The expected values of dst at p by the compositing rule on values
// (integer maps and DS228): the mattes' factors are full scale minus their
// values, srcB is taken as it is (premultiplied).
IrsMattePixel IrsMatteExpected(const IrsRasConst& dst, const IrsMattePixel& a, const IrsMattePixel& b,
                               const int64_t* m1, const int64_t* m2);
