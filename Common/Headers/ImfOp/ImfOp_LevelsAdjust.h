#pragma once
// Levels: the red, green and blue (cyan, magenta, yellow, black) or gray
// samples through four tables built once from a master and channel curves.
// The alpha plane is not touched.

#include "ImfOp/ImfLevelsTables.h"
#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_LevelsAdjust : public ImfOp_Filter1x1 {
 public:
  // mode: the record count, 1 to 5 (ImfLevelsTables::build); a caller
  // refuses other modes before it builds the operator.
  ImfOp_LevelsAdjust(const IgcRectArea& area, int mode, const ImfLevelsSpec* records) noexcept;

  // An indexed image changes through its colour map: a copy of the
  // predecessor's map in "RGB", run through the tables, becomes the node's
  // own map; then the leaf's freeze.
  void freeze() override;
  void computeRect(IrsRas& work) const override { tables.apply(work); }
  void computeAlpha(IrsRas&) const override {}
  IgcSmartPointer<ImfNode> clone() const override;

  ImfLevelsTables tables;

 private:
  ImfOp_LevelsAdjust(const IgcRectArea& area, const ImfLevelsTables& t) noexcept;
};
