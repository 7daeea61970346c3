/*
 * Carries out a raster transform by one of two virtual steps, and gathers source rasters into
 * patches that cover a wanted area. transform() picks between apply() and applyInPlace(); the base
 * versions of both throw, so a subclass must override each one its callers can reach.
 * IrsRasMulti::add() gives a raster only the area that earlier calls left open, so the order of
 * calls decides which raster serves a spot.
 */
#include "Irs/IrsTransform.h"

#include "Igc/IgcException.h"

void IrsTransform::applyInPlace(IrsRas&, const IrsRasSpec&, const IgcRect&) const {
  IgcThrowLogicError(IgcNewWhere("IrsTransform", __LINE__), "IrsTransform virtual not defined");
}

void IrsTransform::apply(IrsRas&, const IrsRasConst&, const IgcRect&) const {
  IgcThrowLogicError(IgcNewWhere("IrsTransform", __LINE__), "IrsTransform virtual not defined");
}

void IrsTransform::transform(IrsRas& dst, const IrsRasConst& src, const IgcRect& rect) const {
  const IrsRasSpec dstSpec = dst.spec();
  const IrsRasSpec srcSpec = src.spec();
  if (!canRunInPlace(dstSpec, srcSpec, rect)) {
    apply(dst, src, rect);
    return;
  }
  // src is const, so the in-place step works on a copy.
  IrsRas temp = IrsCreateRas(srcSpec, src.hasAlpha(), false);
  temp.copy(src);
  applyInPlace(temp, dstSpec, rect);
  dst.convert(temp, 1);
}

void IrsTransform::transformInPlace(IrsRas& ras, const IrsRasSpec& target, const IgcRect& rect) const {
  applyInPlace(ras, target, rect);
  if (ras.pixelType() == target.pixelType && ras.rect() == target.rect && ras.scale() == target.scale) return;
  IrsRas out = IrsCreateRas(target, ras.hasAlpha(), ras.isSolid(), ras.buffer()->getAllocator());
  out.convert(ras, 1);
  ras = out;
}

void IrsRasMulti::add(const IrsRasConst& ras, const IgcRectArea& region) {
  if (!(targetScale > 0.0)) IgcThrowLogicError(IgcNewWhere("IrsTransform", __LINE__), "IrsRasMulti target scale");
  const double r = ras.scale() / targetScale;
  IgcRectArea q = region;
  const IgcRect rasRect = ras.rect();
  const IgcRect atTarget = IgcFRect(rasRect, r).roundOut();
  if (!atTarget.contains(q.bounds())) q.clipTo(atTarget);

  const bool front = r == 1.0 || (r > 1.0 && finerIsExact);
  const bool isExact = front && targetType.canHold(ras.pixelType());

  const IgcRectArea rem = (wanted - covered) & q;
  for (const IgcRect& part : rem) {
    IgcRect s = part;
    // Maps target to source pixels: at r = 0.5, columns 1 to 4 become 0.5 to 2, rounded out to 0
    // to 2.
    if (r != 1.0) {
      IgcFRect f(part);
      f *= r;
      s = f.roundOut();
    }
    // Rounding out can pass the raster's edge.
    s &= rasRect;
    auto* node = new IrsRasMulti_Node(IrsRasConst(ras, s), part);
    if (front)
      patches.prepend(node);
    else
      patches.append(node);
  }
  if (isExact)
    exact |= rem;
  else
    approximate |= rem;
  covered |= rem;
}
