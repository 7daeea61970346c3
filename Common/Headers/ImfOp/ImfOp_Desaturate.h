#pragma once
// Desaturate: every RGB pixel becomes the grey of its weighted luminance
// (30, 59 and 11 per cent), every CMYK pixel equal cyan, magenta and yellow
// (their mean), black kept; 8- and 16-bit samples. Other rasters are
// copied: gray ones with a note in the log, once per process. The alpha
// plane is copied; an indexed image gets its colour map desaturated.

#include "ImfOp/ImfOp_FilterNxN.h"

class ImfOp_Desaturate : public ImfOp_FilterNxN {
 public:
  explicit ImfOp_Desaturate(const IgcRectArea& area) noexcept {
    border = 1;
    setArea(area);
  }

  void computeRect(IrsRas& dst, const IrsRasConst& src) const override;
  void computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const override { copyAlpha(dstAlpha, srcAlpha); }
  void freeze() override;
  IgcSmartPointer<ImfNode> clone() const override;

  // Whether the gray note was posted (or passed over) in this process, and
  // its reset, for tests.
  static bool grayNoted() noexcept;
  static void resetGrayNote() noexcept;
};
