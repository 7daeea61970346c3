#pragma once
// Matte kernel table B: 162 slots of kernels for a dst, srcA and srcB that
// are all plain rasters (value case Raster), with any number of components
// per pixel (the record's numComponents; the mattes and the weight carry one
// sample per pixel). Keys, slowest first:
//   o  mattes    0 none, 1 matte1 Raster, 2 matte1 RasterInv, 3 both Raster,
//                4 matte1 Raster + matte2 RasterInv, 5 both RasterInv
//   w  weight    One 0, Raster 1, RasterInv 2
//   m  map       Normal1..Normal16 0..4, MapFloat 5, MapDouble 6,
//                MapComplex 7, DS228 8
// slot = (o * 3 + w) * 9 + m. 119 are filled: every (o, w) but (0, One),
// each with Normal1, Normal2, Normal4, Normal8, Normal16, MapDouble and
// DS228. DS228 kernels take Normal8 mattes and weights.
//
// Per pixel, c is the coverage of the mattes and cw = c * weight (both
// formed once per pixel); every component becomes A + c*B - cw*A in the
// map's scaled arithmetic, stored modulo the sample width. Sharing rules as
// for table A: calls may run at the same time on records whose dst samples
// share no byte.

#include <cstdint>

#include "Irs/IrsEnums.h"
#include "IrsMatte/IrsMatteKernelParams.h"

inline constexpr int kIrsMatteTableBSize = 162;
inline constexpr int kIrsMatteTableBFilled = 119;

constexpr int IrsMatteSlotB(int o, int w, int m) noexcept { return (o * 3 + w) * 9 + m; }

constexpr bool IrsMatteGroupExistsB(int o, int w) noexcept {
  return o >= 0 && o <= 5 && w >= 0 && w <= 2 && !(o == 0 && w == 0);
}
constexpr bool IrsMatteMapHasKernelsB(int m) noexcept { return m >= 0 && m <= 8 && m != 5 && m != 7; }

// The kernel in table B, or null: unless dst, srcA and srcB are all Raster
// and the weight is One, Raster or RasterInv; for a map without kernels, a
// combination outside 0..5 or (0, One). numComponents is not examined.
// Never throws.
IrsMatteKernel IrsMatteLookupB(int32_t numComponents, int32_t dstCase, int32_t srcACase, int32_t combination,
                               int32_t srcBCase, int32_t weightCase, int32_t map) noexcept;

// The content of one slot (null outside 0..161 and for empty slots).
IrsMatteKernel IrsMatteTableB(int slot) noexcept;
