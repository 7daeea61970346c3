/*
 * A node that hands on its predecessor's image in another pixel type. freeze settles the target
 * type and copies the predecessor's bounds and tile sizes; computeTile then first asks the
 * predecessor for suppliers and, once it is given some, converts their rasters into the tile.
 */
#include "ImfOp/ImfOp_ChangePixelType.h"

#include <cmath>
#include <string>

#include "Igc/IgcBag.h"
#include "Igc/IgcKeys.h"
#include "Igc/IgcStorable.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile.h"

IgcXY ImfOp_ChangePixelType::tileDim(double scale) const {
  int e = 0;
  // freeze fills entry i for scale 2^-i, so scale 0.25 (exponent -2) reads entry 2. Enlargements
  // and scales that are no power of two get the fixed size below.
  if (ImfPow2Exponent(scale, &e) && e <= 0 && -e < kLevels) return levelTileDim[-e];
  return IgcXY(128, 128);
}

void ImfOp_ChangePixelType::freeze() {
  ImfNode* pred = predecessorNode();
  ImfImageState* ps = pred ? pred->peekState() : nullptr;
  explicitType = true;
  // With no type given, the predecessor's colour group is kept and only the depth is chosen.
  // explicitType goes false so that store writes 0 instead of the derived id.
  if (targetType.id() == Irs::NoPixelTypeId && ps) {
    const PixelTypeId t = IrsPixelTypeOfDepth(ps->pixelType().colorGroup(), bitsPerSample == 16 ? 16 : 8);
    targetType = t;
    explicitType = false;
  }
  writableBag()->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), targetType.id()));
  if (ps)
    for (int i = 0; i < kLevels; ++i) levelTileDim[i] = ps->tileDim(std::ldexp(1.0, -i));
  if (pred) setArea(IgcRectArea(pred->bounds()));
  ImfLeafNode::freeze();
}

void* ImfOp_ChangePixelType::computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) {
  const IrsRasSpec spec = tile.rasSpec();
  if (first == end) {
    // The predecessor's own pixels of the rectangle, in its own type and
    // tiling: no mosaic is asked for.
    ImfRasRequest req;
    req.area = IgcRectArea(spec.rect);
    req.scale = spec.scale;
    req.mosaicIfSeveralCells = false;
    req.mosaicIfMisaligned = false;
    req.mosaicIfOddCells = false;
    SupplierList list;
    predecessor()->supplyRect(list, req);
    tile.addSuppliers(list);
    return nullptr;
  }
  IrsRas& ras = tile.ras(spec);
  for (SupplierIter i = first; i != end; ++i) ras.convert(ImfRasSupplier::of(*i)->getRaster(), 1);
  return nullptr;
}

IgcSmartPointer<ImfNode> ImfOp_ChangePixelType::clone() const {
  auto* n = new ImfOp_ChangePixelType(targetType);
  n->bitsPerSample = bitsPerSample;
  IgcSmartPointer<ImfNode> owned(n);
  return owned;
}

void ImfOp_ChangePixelType::store(IgcStorableWriter& out) const {
  out.writeLine(("ImfOp_ChangePixelType " + std::to_string(objectId())).c_str());
  out.writeLine(std::to_string(explicitType ? targetType.id() : 0).c_str());
  out.writeLine(std::to_string(bitsPerSample).c_str());
}
