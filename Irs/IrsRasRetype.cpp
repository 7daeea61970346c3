// Raster views: retyping, matte inversion, alpha and colour-space changes,
// reorientation, and the plane views' contiguity.

#include <cmath>

#include "Igc/IgcAffine.h"
#include "Igc/IgcException.h"
#include "Irs/IrsBuf_Alias.h"
#include "Irs/IrsRas.h"

using namespace Irs;

namespace {

// A buffer presenting rect of the target (target coordinates) through the
// symmetry, as the pixel type, from component 0, with the target's alpha.
// The target's colour space goes with it: an empty holder would make the
// re-rooted view lose its colour space.
IgcSmartPointer<IrsBuf> aliasOf(IrsBuf* target, IrsPixelType pixelType, const IgcRect& rect, IgcSymmetry symmetry) {
  IgcSmartPointer<IrsBuf> out;
  IrsBuf_Alias::create(out, target, pixelType, target->colorSpace(), rect, false, nullptr, symmetry, 0);
  return out;
}

IgcRect mapRect(const IgcRect& r, const IgcAffine& m) {
  const IgcFRect f = IgcTransformBounds(IgcFRect(r), m);
  return IgcRect(IgcXY(static_cast<int>(std::lround(f.x0)), static_cast<int>(std::lround(f.y0))),
                 IgcXY(static_cast<int>(std::lround(f.x1)), static_cast<int>(std::lround(f.y1))));
}

}  // namespace

bool IrsRasConst::isContiguous() const {
  IrsBuf* b = held();
  if (b->usesAlpha()) {
    const IrsRasConst a = alpha();
    if (!a.isEmpty() && !a.isContiguous()) return false;
  }
  return b->increments() == IrsNaturalIncs(b->pixelType(), rect_);
}

void IrsRas::setPixelType(IrsPixelType t) {
  IrsBuf* b = held();
  if (t == b->pixelType()) return;
  if (b->canRetype()) {
    b->changePixelType(t);
    return;
  }
  buf_ = aliasOf(b, t, b->rect(), IgcSymmetry());
}

void IrsRas::invertMatte() {
  IrsBuf* b = held();
  if (b->canInvertMatte()) {
    b->changeMatteInversion();
    return;
  }
  IrsPixelType t = b->pixelType();
  t.invert();
  buf_ = aliasOf(b, t, b->rect(), IgcSymmetry());
}

void IrsRas::setHasAlpha(bool wanted) {
  IrsBuf* b = held();
  if (b->hasAlpha() == wanted) return;
  if (b->canSetHasAlpha()) {
    b->changeHasAlpha(wanted);
    return;
  }
  IrsRas fresh;
  IrsCreateRas(fresh, spec(), wanted, false, b->getAllocator());
  fresh.copy(*this);
  buf_ = fresh.buf_;
  offset_ = fresh.offset_;
}

void IrsRas::setColorSpace(IgcSmartPointer<CvxColorSpace> cs) {
  IrsBuf* b = held();
  if (b->colorSpace().get() == cs.get()) return;
  if (b->canSetColorSpace()) {
    b->changeColorSpace(static_cast<IgcSmartPointer<CvxColorSpace>&&>(cs));
    return;
  }
  IrsRas fresh;
  IrsCreateRas(fresh, spec(), b->usesAlpha(), isSolid(), b->getAllocator());
  fresh.copy(*this);
  fresh.setColorSpace(static_cast<IgcSmartPointer<CvxColorSpace>&&>(cs));
  buf_ = fresh.buf_;
  offset_ = fresh.offset_;
}

void IrsRas::reorient(IgcSymmetry s) {
  IrsBuf* b = held();
  if (s.code() == 0) return;
  if (b->canReorient()) {
    // The symmetry about the origin, moved so the turned buffer starts at (0, 0).
    IgcAffine m;
    m.setSymmetry(s, 0.0, 0.0);
    const IgcRect turned = mapRect(b->rect(), m);
    m.translate(-turned.x0, -turned.y0);
    const IgcRect r = mapRect(bufferRect(), m);
    b->changeOrientation(s);
    offset_ = r.minXY() - rect_.minXY();
    rect_ = r - offset_;
    return;
  }
  const IgcXY topLeft = rect_.minXY();
  IgcSmartPointer<IrsBuf> alias = aliasOf(b, b->pixelType(), bufferRect(), s);
  buf_ = alias;
  rect_ = IgcRect(alias->dim());
  offset_ = IgcXY();
  translate(topLeft);
}

void IrsRas::setAlphaBuffer(IgcSmartPointer<IrsBuf> alpha) { held()->setAlphaBuffer(alpha.get()); }
