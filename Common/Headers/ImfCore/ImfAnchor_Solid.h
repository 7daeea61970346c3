#pragma once
// The root of an image of one constant colour over a rectangle. Every
// power-of-two level up to full resolution is primary, with tiles of the
// process tile dimension, each filled with the colour over its rectangle.

#include "Igc/IgcRect.h"
#include "ImfCore/ImfLeafNode.h"
#include "Irs/IrsPixelValue.h"

class ImfAnchor_Solid : public ImfLeafNode {
 public:
  // Position, dimensions and pixel type from the rectangle and the colour.
  ImfAnchor_Solid(const IgcRect& rect, const IrsPixelValue& color);

  const IrsPixelValue& color() const noexcept { return color_; }

  void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) override;
  // An anchor is never cloned.
  IgcSmartPointer<ImfNode> clone() const override { return {}; }

 private:
  IrsPixelValue color_;
};
