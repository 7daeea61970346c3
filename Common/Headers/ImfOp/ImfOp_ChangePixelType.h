#pragma once
// The image in another pixel type: each tile is the predecessor's pixels of
// the same rectangle and scale converted (IrsRas::convert), level by level,
// on the predecessor's own tiling. The new type is the node's pixel type
// property from the push on.

#include <cstdint>

#include "ImfCore/ImfLeafNode.h"
#include "Irs/IrsPixelType.h"

class ImfOp_ChangePixelType : public ImfLeafNode {
 public:
  // A target of 0 is resolved at freeze: the predecessor's colour group at
  // bitsPerSample (8 or 16; any other depth counts as 8).
  explicit ImfOp_ChangePixelType(IrsPixelType target) noexcept : targetType(target) {}

  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  bool needsBackground() const override { return false; }
  // The predecessor's tile size at pyramid levels 0 to 19; 128 x 128 at
  // any other scale.
  IgcXY tileDim(double scale) const override;
  void freeze() override;
  IgcSmartPointer<ImfNode> clone() const override;
  void store(IgcStorableWriter& out) const override;

  static constexpr int kLevels = 20;
  IrsPixelType targetType;
  int32_t bitsPerSample = 0;
  bool explicitType = false;
  IgcXY levelTileDim[kLevels] = {};
};
