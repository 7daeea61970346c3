#pragma once
// The affine node's image state: its own properties (the output's size and
// position), the plan, and per tile the requests to the input state and the
// resampling from what they deliver.

#include "ImfCore/ImfImageState.h"
#include "ImfOp/ImfAffinePlan.h"
#include "ImfOp/ImfOp_Affine.h"

class ImfOp_AffineState_ : public ImfImageState {
 public:
  // params: complete (output rectangle set, composite filled).
  ImfOp_AffineState_(const ImfOp_AffineParams& params, ImfImageState* input, IgcXY inputDims, IgcXY inputPos);

  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  bool needsBackground() const override { return false; }
  void freeze() override;
  const ImfImageProps& props() const override { return props_; }

  const ImfOp_AffineParams params;
  const ImfAffinePlan plan;

 private:
  // The fill of the output beyond the input: the background when set, else
  // transparent black for an image with alpha, else white.
  IrsPixelValue fill() const;

  ImfImageProps props_;
  IgcXY inputDims_;
};
