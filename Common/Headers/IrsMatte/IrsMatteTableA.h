#pragma once
// Matte kernel table A: 4608 slots of single-component kernels, one for each
// (dst case, srcA case, matte combination, srcB case, weight case, map), of
// which 1446 are filled. Keys, slowest first:
//   d  dst       Raster 0, RasterInv 1
//   a  srcA      Zero 0, One 1, Raster 2, RasterInv 3
//   o  mattes    0 none, 1 matte1 Raster, 2 matte1 RasterInv, 3 both Raster,
//                4 matte1 Raster + matte2 RasterInv, 5 both RasterInv
//   b  srcB      as srcA
//   w  weight    One 0, Raster 1, RasterInv 2
//   m  map       Normal1..Normal16 0..4, MapFloat 5, MapDouble 6, MapComplex 7
// slot = ((((d * 4 + a) * 6 + o) * 4 + b) * 3 + w) * 8 + m.
//
// Kernels keep no state and take no lock; everything they share is constant
// data. Calls may run at the same time on records whose dst samples share no
// byte: a packed (1-, 2-, 4-bit) dst is written by read-modify-write of whole
// bytes, so callers split packed destinations at byte boundaries. Results
// wrap modulo the sample width (srcB is taken as premultiplied by its weight).

#include <cstdint>

#include "Irs/IrsEnums.h"
#include "IrsMatte/IrsMatteKernelParams.h"

inline constexpr int kIrsMatteTableASize = 4608;
inline constexpr int kIrsMatteTableAFilled = 1446;

constexpr int IrsMatteSlotA(int d, int a, int o, int b, int w, int m) noexcept {
  return ((((d * 4 + a) * 6 + o) * 4 + b) * 3 + w) * 8 + m;
}

// Whether the group (d, a, o, b, w) of keys has kernels: the weight is One or
// srcB's case; a Zero srcA or weight One needs a matte (otherwise srcB is
// copied); dst, srcA and srcB all Raster are table B's.
constexpr bool IrsMatteGroupExistsA(int d, int a, int o, int b, int w) noexcept {
  constexpr int kRaster = 2, kRasterInv = 3;
  const bool weightOk = w == 0 || (w == 1 && b == kRaster) || (w == 2 && b == kRasterInv);
  return weightOk && !(a == 0 && o == 0) && !(o == 0 && w == 0) && !(d == 0 && a == kRaster && b == kRaster);
}

constexpr bool IrsMatteMapHasKernelsA(int m) noexcept { return m >= 0 && m <= 6 && m != 5; }

// The kernel in table A for those value cases, matte combination and map, or
// null: when numComponents is not 1, dst is not Raster or RasterInv, srcA or
// srcB is Solid or Encoded, the weight is Solid, Zero or Encoded or neither
// One nor srcB's case, the map is DS228 or has no kernels, any value lies
// outside its enumeration, or the slot is empty. Never throws.
IrsMatteKernel IrsMatteLookupA(int32_t numComponents, int32_t dstCase, int32_t srcACase, int32_t combination,
                               int32_t srcBCase, int32_t weightCase, int32_t map) noexcept;

// The content of one slot (null outside 0..4607 and for empty slots).
IrsMatteKernel IrsMatteTableA(int slot) noexcept;

// The kernel's name, IrsMatteKernel_<dst>_<srcA>_<o>_<srcB>_<weight>_<map>
// (e.g. "IrsMatteKernel_RasterInv_One_0_Raster_Raster_Normal8"), for a slot
// that holds a kernel; "" otherwise.
const char* IrsMatteKernelName(int slot) noexcept;
