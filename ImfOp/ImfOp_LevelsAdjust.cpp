#include "ImfOp/ImfOp_LevelsAdjust.h"

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "Irs/IrsBagItems.h"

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
  if (ImfNode* pred = predecessorNode()) {
    const IrsRas map = IgcBagValueOr(pred->readBag(), IgcKey_ImageColorMap::id(), IrsRas());
    if (!map.isEmpty()) {
      IrsRas rgb = map.duplicate();
      rgb.changePixelType(Irs::RGB);
      tables.apply(rgb);
      writableBag()->put(new IgcBagItem_IrsRas(IgcKey_ImageColorMap::id(), rgb));
    }
  }
  ImfOp_Filter1x1::freeze();
}
