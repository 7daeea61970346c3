#include "ImfOp/ImfOp_LevelsAdjust.h"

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
