#pragma once
// Channel remapping ("Curves"): every 8-bit sample of stored component c
// through table c. The tile computation fails on other sample widths and on
// too few tables. The alpha plane is not touched.

#include "ImfOp/ImfOp_Filter1x1.h"
#include "ImfOp/ImfRemapTables.h"

class ImfOp_RemapChannels : public ImfOp_Filter1x1 {
 public:
  ImfOp_RemapChannels(const IgcRectArea& area, const uint8_t* t0, const uint8_t* t1, const uint8_t* t2,
                      const uint8_t* t3) noexcept;

  void computeRect(IrsRas& work) const override { tables.apply(work); }
  void computeAlpha(IrsRas&) const override {}
  IgcSmartPointer<ImfNode> clone() const override;
  // The class line, the area, channelCount, then the table values, sixteen
  // to a line, each followed by a blank.
  void store(IgcStorableWriter& out) const override;

  const ImfRemapTables tables;
};
