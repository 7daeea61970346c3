/*
 * Finds the table B kernel for a blend whose dst, srcA and srcB are all Raster, which leaves the
 * combination, the weight and the map to choose it. IrsMatteLookupB checks those and passes the
 * packed slot to IrsMatteTableB, which splits it into a row table and an entry.
 */
#include "IrsMatte/IrsMatteTableB.h"

#include <array>

#define IRS_MATTE_ROWS_B(m) extern const std::array<IrsMatteKernel, 18> IrsMatteRowsB_##m;
IRS_MATTE_ROWS_B(Normal1)
IRS_MATTE_ROWS_B(Normal2)
IRS_MATTE_ROWS_B(Normal4)
IRS_MATTE_ROWS_B(Normal8)
IRS_MATTE_ROWS_B(Normal16)
IRS_MATTE_ROWS_B(MapDouble)
IRS_MATTE_ROWS_B(DS228)
#undef IRS_MATTE_ROWS_B

namespace {

using Rows = std::array<IrsMatteKernel, 18>;

// By map key; MapFloat and MapComplex have no kernels.
constexpr const Rows* kRows[9] = {&IrsMatteRowsB_Normal1,   &IrsMatteRowsB_Normal2,
                                  &IrsMatteRowsB_Normal4,   &IrsMatteRowsB_Normal8,
                                  &IrsMatteRowsB_Normal16,  nullptr,
                                  &IrsMatteRowsB_MapDouble, nullptr,
                                  &IrsMatteRowsB_DS228};

}  // namespace

IrsMatteKernel IrsMatteTableB(int slot) noexcept {
  if (slot < 0 || slot >= kIrsMatteTableBSize) return nullptr;
  // The remainder is the map key and the quotient the entry: slot 31 reads entry 3 of the Normal16
  // rows.
  const Rows* rows = kRows[slot % 9];
  return rows ? (*rows)[static_cast<std::size_t>(slot / 9)] : nullptr;
}

// The component count is ignored, and the weight need not match srcB as it must in table A.
IrsMatteKernel IrsMatteLookupB(int32_t, int32_t dstCase, int32_t srcACase, int32_t combination, int32_t srcBCase,
                               int32_t weightCase, int32_t map) noexcept {
  if (dstCase != Irs::Raster || srcACase != Irs::Raster || srcBCase != Irs::Raster) return nullptr;
  int w;
  switch (weightCase) {
    case Irs::One:
      w = 0;
      break;
    case Irs::Raster:
      w = 1;
      break;
    case Irs::RasterInv:
      w = 2;
      break;
    default:
      return nullptr;
  }
  if (combination < 0 || combination > 5) return nullptr;
  const int m = IrsMatteMapKey(map);
  if (m < 0) return nullptr;
  return IrsMatteTableB(IrsMatteSlotB(combination, w, m));
}
