/*
 * Adjusts levels through tables that one constructor builds from a mode and its records. clone
 * copies the finished tables and so needs no records, and freeze applies the same tables to the
 * colour map.
 */
#include "ImfOp/ImfOp_LevelsAdjust.h"

#include "ImfOp/ImfOpColorMap.h"

ImfOp_LevelsAdjust::ImfOp_LevelsAdjust(const IgcRectArea& area, int mode, const ImfLevelsSpec* records) noexcept {
  tables.build(mode, records);
  setArea(area);
}

ImfOp_LevelsAdjust::ImfOp_LevelsAdjust(const IgcRectArea& area, const ImfLevelsTables& t) noexcept : tables(t) {
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_LevelsAdjust::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_LevelsAdjust(area(), tables));
  return n;
}

void ImfOp_LevelsAdjust::freeze() {
  ImfOpFreezeColorMap(*this, [this](IrsRas& map) { tables.apply(map); });
  ImfOp_Filter1x1::freeze();
}
