/*
 * Turns blend cases, or the slot number they pack into, into a table A kernel and that kernel's
 * printable name. IrsMatteLookupA checks the cases, reduces them to small keys and hands the
 * packed slot to IrsMatteTableA, which picks the row table for the map and dst and indexes it. The
 * name list asks IrsMatteTableA which slots have a kernel, so a slot without one keeps an empty
 * name.
 */
#include "IrsMatte/IrsMatteTableA.h"

#include <array>
#include <cstdio>

#define IRS_MATTE_ROWS(m) \
  extern const std::array<IrsMatteKernel, 288> IrsMatteRows_##m##_Raster, IrsMatteRows_##m##_RasterInv;
IRS_MATTE_ROWS(Normal1)
IRS_MATTE_ROWS(Normal2)
IRS_MATTE_ROWS(Normal4)
IRS_MATTE_ROWS(Normal8)
IRS_MATTE_ROWS(Normal16)
IRS_MATTE_ROWS(MapDouble)
#undef IRS_MATTE_ROWS

namespace {

using Rows = std::array<IrsMatteKernel, 288>;

// By map key (MapFloat and MapComplex have no kernels), then dst key.
constexpr const Rows* kRows[8][2] = {
    {&IrsMatteRows_Normal1_Raster, &IrsMatteRows_Normal1_RasterInv},
    {&IrsMatteRows_Normal2_Raster, &IrsMatteRows_Normal2_RasterInv},
    {&IrsMatteRows_Normal4_Raster, &IrsMatteRows_Normal4_RasterInv},
    {&IrsMatteRows_Normal8_Raster, &IrsMatteRows_Normal8_RasterInv},
    {&IrsMatteRows_Normal16_Raster, &IrsMatteRows_Normal16_RasterInv},
    {nullptr, nullptr},
    {&IrsMatteRows_MapDouble_Raster, &IrsMatteRows_MapDouble_RasterInv},
    {nullptr, nullptr},
};

// srcA / srcB key of a value case, or -1 (Solid, Encoded, out of range).
int operandKey(int32_t c) noexcept {
  switch (c) {
    case Irs::Zero: return 0;
    case Irs::One: return 1;
    case Irs::Raster: return 2;
    case Irs::RasterInv: return 3;
    default: return -1;
  }
}

const char* const kCaseNames[4] = {"Zero", "One", "Raster", "RasterInv"};
const char* const kWeightNames[3] = {"One", "Raster", "RasterInv"};
const char* const kMapNames[8] = {"Normal1", "Normal2", "Normal4", "Normal8", "Normal16", "MapFloat", "MapDouble", "MapComplex"};

struct Names {
  // The longest possible name has RasterInv in four places and MapDouble at the end, 66
  // characters, so 72 bytes hold it with its terminator.
  char text[kIrsMatteTableASize][72];
  Names() noexcept {
    for (int s = 0; s < kIrsMatteTableASize; ++s) {
      text[s][0] = '\0';
      if (!IrsMatteTableA(s)) continue;
      // The map key varies fastest and dst slowest: slot 3772 splits into m 4, w 0, b 1, o 3, a 2
      // and d 1. The name arrays must keep the order of these keys.
      const int m = s % 8, w = s / 8 % 3, b = s / 24 % 4, o = s / 96 % 6, a = s / 576 % 4, d = s / 2304;
      std::snprintf(text[s], sizeof text[s], "IrsMatteKernel_%s_%s_%d_%s_%s_%s", d ? "RasterInv" : "Raster",
                    kCaseNames[a], o, kCaseNames[b], kWeightNames[w], kMapNames[m]);
    }
  }
};

}  // namespace

IrsMatteKernel IrsMatteTableA(int slot) noexcept {
  if (slot < 0 || slot >= kIrsMatteTableASize) return nullptr;
  const Rows* rows = kRows[slot % 8][slot / 2304];
  // Inside a row table the map and dst are already settled, so slot 3772 reads entry 1468 / 8 =
  // 183 of the Normal16, RasterInv rows.
  return rows ? (*rows)[static_cast<std::size_t>(slot % 2304 / 8)] : nullptr;
}

IrsMatteKernel IrsMatteLookupA(int32_t numComponents, int32_t dstCase, int32_t srcACase, int32_t combination,
                               int32_t srcBCase, int32_t weightCase, int32_t map) noexcept {
  if (numComponents != 1) return nullptr;
  int d;
  if (dstCase == Irs::Raster)
    d = 0;
  else if (dstCase == Irs::RasterInv)
    d = 1;
  else
    return nullptr;
  const int a = operandKey(srcACase), b = operandKey(srcBCase);
  if (a < 0 || b < 0) return nullptr;
  if (combination < 0 || combination > 5) return nullptr;
  int w;
  // A weight other than One must repeat srcB's case: Raster with srcB Raster gives 1, while Raster
  // with srcB RasterInv is turned down.
  if (weightCase == Irs::One)
    w = 0;
  else if (weightCase == srcBCase && (weightCase == Irs::Raster || weightCase == Irs::RasterInv))
    w = weightCase == Irs::Raster ? 1 : 2;
  else
    return nullptr;  // Solid, Zero, Encoded, or neither One nor srcB's case
  const int m = IrsMatteMapKey(map);
  if (m < 0 || m > 7) return nullptr;  // DS228 has no table-A kernels
  return IrsMatteTableA(IrsMatteSlotA(d, a, combination, b, w, m));
}

const char* IrsMatteKernelName(int slot) noexcept {
  static const Names names;  // built once, thread-safe
  if (slot < 0 || slot >= kIrsMatteTableASize) return "";
  return names.text[slot];
}
