/*
 * Computes a tile from source pixels and their neighbours. When computeTile has no suppliers, it
 * asks the predecessor for the tile's rectangle grown by border and adds the resulting suppliers
 * to the tile; when it has them, it hands the first one's raster to runNeighbourhood. That filters
 * alpha and then the raster from source to destination, in working pixel types where these differ.
 */
#include "ImfOp/ImfOp_FilterNxN.h"

#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile.h"

namespace {

bool constantCase(Irs::ValueCase c) { return c == Irs::Solid || c == Irs::Zero || c == Irs::One; }

}  // namespace

int ImfOp_FilterNxN::scaleSupport(double scale) const {
  return scale < 1.0 ? 1 : ImfLeafNode::scaleSupport(scale);
}

void* ImfOp_FilterNxN::computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) {
  const IrsRasSpec spec = tile.rasSpec();
  const IgcRect r = spec.rect;
  // With a border of 1, a tile from 0 to 10 reads from -1 to 11, so its edge pixels have
  // neighbours too.
  const IgcRect grown(r.x0 - border, r.y0 - border, r.x1 + border, r.y1 + border);
  if (first == end) {
    // One raster of the grown rectangle, black and transparent beyond the
    // image: no edge repetition, one mosaic whatever the cells.
    ImfRasRequest req;
    req.area = IgcRectArea(grown);
    req.scale = spec.scale;
    req.setPixelType(pixelType().id());
    req.extendEdges = false;
    req.mosaicIfMisaligned = false;
    SupplierList list;
    predecessor()->supplyRect(list, req);
    tile.addSuppliers(list);
    return nullptr;
  }
  const IrsRas supplied = ImfRasSupplier::of(*first)->getRaster();
  const IrsRasConst src(supplied, grown);
  runNeighbourhood(tile.ras(spec), src);
  return nullptr;
}

void ImfOp_FilterNxN::runNeighbourhood(IrsRas& dst, const IrsRasConst& src) const {
  IrsPixelType dt = dst.pixelType(), st = src.pixelType();
  workingPixelType(dt, st);
  const bool sameDst = dt == dst.pixelType();
  IrsRas work = sameDst ? dst : dst.duplicate(dt);
  const IrsRasConst wsrc = st == src.pixelType() ? src : src.withPixelType(st);
  if (dt.colorGroup() != Irs::CG_Matte && work.hasAlpha() && wsrc.hasAlpha()) {
    IrsRas a = work.alpha();
    computeAlpha(a, wsrc.alpha());
  }
  computeRect(work, wsrc);
  if (!sameDst) dst.convert(work, 1);
}

void ImfOp_FilterNxN::computeAlpha(IrsRas& dstAlpha, const IrsRasConst& srcAlpha) const {
  // The destination is separate from the source, so a constant alpha can skip the filter but must
  // still be written.
  if (constantCase(srcAlpha.buffer()->valueCase())) {
    dstAlpha.convert(srcAlpha, 1);
    return;
  }
  computeRect(dstAlpha, srcAlpha);
}
