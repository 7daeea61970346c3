// The blend of two rasters: validation, the colour pass and the alpha pass.

#include "Irs/IrsLerp.h"

#include "Igc/IgcException.h"
#include "Igc/IgcMisc.h"
#include "Irs/IrsAlphaOps.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;
using IrsAlphaDetail::load;
using IrsAlphaDetail::store;

namespace {

[[noreturn]] void badParams() { IgcThrowUnsupported(IgcNewWhere("IrsLerp", __LINE__), "IrsLerp bad params"); }

// a + r, r the nearest integer to w (b - a) with halves going down; packed
// samples keep their width by the mask. Between a and b for 0 <= w <= 1.
template <Map M, class V>
inline auto blend(V a, V b, double w) noexcept {
  if constexpr (M == MapDouble) {
    return a + (b - a) * w;
  } else {
    const int r = static_cast<int>(IgcRoundHalfDown(w * (double(b) - double(a))));
    const unsigned v = static_cast<unsigned>(static_cast<int>(a) + r);
    if constexpr (M == Normal1 || M == Normal2 || M == Normal4)
      return v & static_cast<unsigned>(IrsMapTraits<M>::fullScale);
    else
      return v;
  }
}

// Over the rectangle of the three views, n samples of each pixel; the
// alpha form opens the alpha planes and takes inverted mattes into account.
template <Map M, bool Alpha>
void lerpPlane(const IrsRas& dst, const IrsRasConst& a, const IrsRasConst& b, const IgcRect& r, double w, int n,
               bool dInv, bool aInv, bool bInv) {
  using K = IrsMapTag<M>;
  constexpr uint8_t kRead = Alpha ? IrsBufAccess::kAlpha : 0;
  IrsBufAccessT<K, kRead | IrsBufAccess::kWrite> da;
  IrsBufAccessT<K, kRead> aa, ba;
  da.open(dst, r);
  aa.open(a, r);
  ba.open(b, r);
  const std::ptrdiff_t pd = da.pixelInc(), pa = aa.pixelInc(), pb = ba.pixelInc();
  const int wd = r.x1 - r.x0, h = r.y1 - r.y0;
  auto drow = da.ptr();
  auto arow = aa.ptr();
  auto brow = ba.ptr();
  [[maybe_unused]] const auto full = IrsAlphaDetail::alphaFull<M>();
  for (int y = 0; y < h; ++y) {
    auto d = drow;
    auto pA = arow;
    auto pB = brow;
    for (int x = 0; x < wd; ++x) {
      for (int k = 0; k < n; ++k) {
        if constexpr (Alpha) {
          auto va = load(pA, k), vb = load(pB, k);
          if (aInv) va = static_cast<decltype(va)>(full - va);
          if (bInv) vb = static_cast<decltype(vb)>(full - vb);
          const auto v = blend<M>(va, vb, w);
          store(d, k, dInv ? full - v : v);
        } else {
          store(d, k, blend<M>(load(pA, k), load(pB, k), w));
        }
      }
      IrsStep(d, pd);
      IrsStep(pA, pa);
      IrsStep(pB, pb);
    }
    IrsStep(drow, da.rowInc());
    IrsStep(arow, aa.rowInc());
    IrsStep(brow, ba.rowInc());
  }
  ba.end();
  aa.end();
  da.end();
}

}  // namespace

void IrsLerp(IrsRas dst, const IrsRasConst& a, double w, const IrsRasConst& b) {
  const IrsPixelType t = dst.pixelType();
  if (a.pixelType() != t) badParams();
  if (b.pixelType() != t) badParams();
  if (a.rect() != dst.rect()) badParams();
  if (b.rect() != dst.rect()) badParams();
  if (t.isIndexed()) badParams();
  if (!(w >= 0 && w <= 1)) badParams();
  // Equal rectangles; the part inside all three buffers.
  IgcRect r = dst.accessibleRect();
  r &= a.accessibleRect();
  r &= b.accessibleRect();
  IrsSwitchMapNoInd(t.componentMap(0), [&](auto tag) {
    if (r.isEmpty()) return;
    lerpPlane<decltype(tag)::value, false>(dst, a, b, r, w, t.numComponents(), false, false, false);
  });
  if (!dst.hasAlpha() || !a.hasAlpha() || !b.hasAlpha()) return;
  // Every sample of the matte (Matte3A has three).
  const IrsPixelType m = dst.matteType();
  IrsSwitchMapNoInd(m.componentMap(0), [&](auto tag) {
    if (r.isEmpty()) return;
    lerpPlane<decltype(tag)::value, true>(dst, a, b, r, w, m.numComponents(), m.isInverted(),
                                          a.matteType().isInverted(), b.matteType().isInverted());
  });
}
