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

  // The six path keys: the clip path, then embedded paths 1 to 5.
  static constexpr int kPathKeyCount = 6;
  static const int* pathKeys() noexcept;

  const ImfOp_AffineParams params;
  const ImfAffinePlan plan;

 private:
  // The fill of the output beyond the input: the background when set, else
  // transparent black for an image with alpha, else white; an image with a
  // transparent index colour (>= 0) fills with that colour, matte 0.
  IrsPixelValue fill() const;
  // A raster over the request's whole area: what supplied (the part of the
  // area inside the input; null when none was asked) holds there, the fill
  // elsewhere.
  IrsRasConst coveringSource(const ImfAffineSourceRequest& req, const IrsRasConst* supplied) const;
  // The path operation of params on the properties inherited from the input.
  void applyPathOp(IgcBag* bag) const;

  ImfImageProps props_;
  IgcXY inputDims_;
};
