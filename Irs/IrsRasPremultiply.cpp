// Raster views: switching between premultiplied and unpremultiplied form.

#include "Igc/IgcException.h"
#include "Irs/IrsAlphaOps.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

namespace {

template <Map M, class Op>
void overPixels(const IrsRas& view, Op op) {
  IrsForEachPixelWithAlpha<M>(view, view, op);
}

// Rewrites the colour samples of the view by its alpha, whatever form its
// type claims. The map is checked before anything is touched.
void rewrite(const IrsRas& view, bool premultiply) {
  IrsBuf* b = view.buffer();
  const IrsPixelType t = b->pixelType();
  const Map map = t.componentMap(0);
  IrsSwitchMapNoInd(map, [](auto) {});
  if (b->alphaValueCase() == One) return;
  const IrsPixelType matte = b->mattePixelType();
  const int n = t.numComponents();
  const int mn = matte.numComponents();
  const bool inverted = matte.isInverted();
  IrsSwitchMapNoInd(map, [&](auto tag) {
    constexpr Map M = decltype(tag)::value;
    using T = IrsMapTag<M>;
    if (b->increments() == IgcXY() && b->alphaValueCase() == Solid) {
      // One stored pixel stands for the plane: rewrite it once, in place.
      IrsBufUpdateAccess<T> pix;
      pix.begin(b, IgcRect(0, 0, 1, 1), IgcXY());
      IrsBufAlphaUpdateAccess<T> alpha;
      alpha.begin(b, IgcRect(0, 0, 1, 1), IgcXY());
      for (int i = 0; i < n && i < IrsSamples::kCount; ++i) {
        auto c = pix.ptr();
        IrsStep(c, i);
        IrsAlphaDetail::ConstPtr<M> a = alpha.ptr();
        IrsStep(a, i < mn ? i : 0);
        if (premultiply)
          IrsPremultiplyOp<M>(1, inverted)(c, a);
        else
          IrsUnpremultiplyOp<M>(1, inverted)(c, a);
      }
      alpha.end();
      pix.end();
      return;
    }
    if (premultiply) {
      if (mn == 1)
        overPixels<M>(view, IrsPremultiplyOp<M>(n, inverted));
      else
        overPixels<M>(view, IrsPremultiplyEachOp<M>(n, inverted));
    } else {
      if (mn == 1)
        overPixels<M>(view, IrsUnpremultiplyOp<M>(n, inverted));
      else
        overPixels<M>(view, IrsUnpremultiplyEachOp<M>(n, inverted));
    }
  });
}

}  // namespace

void IrsRas::premultiply() {
  if (held()->pixelType().isPremultiplied()) return;
  rewrite(*this, true);
}

void IrsRas::unpremultiply() {
  if (!held()->pixelType().isPremultiplied()) return;
  rewrite(*this, false);
}

void IrsRas::setPremultiplied(bool premultiplied) {
  IrsBuf* b = held();
  const IrsPixelType old = b->pixelType();
  if (old.isPremultiplied() == premultiplied) return;
  if (old.colorGroup() == CG_Matte) return;
  if (b->canSetPremultiplied()) {
    b->changePremultiplied(premultiplied);
    return;
  }
  if (!b->canRetype()) IgcThrowUnsupported(IgcNewWhere("IrsRas", __LINE__), "IrsBuf can't mutate");
  IrsPixelType t = old;
  t.togglePremultiplied();
  if (!b->hasAlpha()) {
    setPixelType(t);
    return;
  }
  IrsSwitchMapNoInd(old.componentMap(0), [](auto) {});
  // The type changes first: a retype that fails leaves the samples as they
  // were, and samples rewritten under the old type are never left behind.
  const IgcSmartPointer<IrsBuf> oldBuf = buf_;
  setPixelType(t);
  try {
    rewrite(*this, premultiplied);
  } catch (...) {
    if (buf_.get() != oldBuf.get())
      buf_ = oldBuf;
    else
      b->changePixelType(old);
    throw;
  }
}
