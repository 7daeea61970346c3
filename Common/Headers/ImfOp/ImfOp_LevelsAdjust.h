#pragma once
// Levels: the red, green and blue (cyan, magenta, yellow, black) or gray
// samples through four tables built once from a master and channel curves.
// The alpha plane is not touched; an indexed image gets its colour map
// through the tables instead.

#include "ImfOp/ImfLevelsTables.h"
#include "ImfOp/ImfOp_Filter1x1.h"

class ImfOp_LevelsAdjust : public ImfOp_Filter1x1 {
 public:
  // mode: the record count, 1 to 5 (ImfLevelsTables::build); a caller
  // refuses other modes before it builds the operator.
  ImfOp_LevelsAdjust(const IgcRectArea& area, int mode, const ImfLevelsSpec* records) noexcept;

  void computeRect(IrsRas& work) const override { tables.apply(work); }
  void computeAlpha(IrsRas&) const override {}
  void freeze() override;
  IgcSmartPointer<ImfNode> clone() const override;

  ImfLevelsTables tables;

 private:
  ImfOp_LevelsAdjust(const IgcRectArea& area, const ImfLevelsTables& t) noexcept;
};
