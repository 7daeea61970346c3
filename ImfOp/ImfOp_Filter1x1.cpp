/*
 * Filters a tile's raster in place. If workingPixelType changes the pixel type, the work is done
 * on a converted copy that is converted back at the end; alpha is filtered before the raster as a
 * whole.
 */
#include "ImfOp/ImfOp_Filter1x1.h"

#include "ImfCore/ImfTile.h"

namespace {

bool constantCase(Irs::ValueCase c) { return c == Irs::Solid || c == Irs::Zero || c == Irs::One; }

}  // namespace

void* ImfOp_Filter1x1::computeTile(ImfTile& tile, SupplierIter, SupplierIter) {
  runPoint(tile.ras(tile.rasSpec()));
  return nullptr;
}

void ImfOp_Filter1x1::runPoint(IrsRas& ras) const {
  IrsPixelType t = ras.pixelType();
  workingPixelType(t);
  const bool same = t == ras.pixelType();
  IrsRas work = same ? ras : ras.duplicate(t);
  if (t.colorGroup() != Irs::CG_Matte && work.hasAlpha()) {
    IrsRas a = work.alpha();
    computeAlpha(a);
  }
  computeRect(work);
  if (!same) ras.convert(work, 1);
}

void ImfOp_Filter1x1::computeAlpha(IrsRas& alpha) const {
  // A constant alpha is left as it is.
  if (constantCase(alpha.buffer()->valueCase())) return;
  computeRect(alpha);
}
