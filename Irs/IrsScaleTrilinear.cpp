// Trilinear scaling between two pyramid levels.

#include "Irs/IrsScaleTrilinear.h"

#include "Igc/IgcAffine.h"
#include "Igc/IgcException.h"
#include "Irs/IrsBuf_Standard.h"
#include "Irs/IrsLerp.h"
#include "Irs/IrsOpAffine.h"

using namespace Irs;

namespace {

[[noreturn]] void refuse(const char *text) {
  IgcThrowUnsupported(IgcNewWhere("IrsScaleTrilinear", __LINE__), text);
}

// A temporary of D's type, rectangle and scale, with an alpha plane exactly
// when D has one: the blend then always writes D's alpha (a source without
// alpha resamples as opaque).
IrsRas temporary(const IrsRasConst &d) {
  IrsRas t =
      IrsCreateRasStandard(IrsRasSpec(d.pixelType(), d.rect(), d.scale()));
  if (t.hasAlpha() != d.hasAlpha() && d.pixelType().takesMatte())
    t.buf()->changeHasAlpha(d.hasAlpha());
  return t;
}

} // namespace

void IrsScaleTrilinear(IrsRas dst, const IrsRasConst &fine,
                       const IrsRasConst &coarse) {
  const IrsPixelType type = dst.pixelType();
  const double t = dst.scale(), f = fine.scale(), c = coarse.scale();
  if (fine.pixelType() != type)
    refuse("IrsScaleTrilinear bad params");
  if (coarse.pixelType() != type)
    refuse("IrsScaleTrilinear bad params");
  if (type.isIndexed())
    refuse("IrsScaleTrilinear bad params");
  if (!(f >= t && t >= c))
    refuse("IrsScaleTrilinear bad params");
  if (!(c + c == f))
    refuse("IrsScaleTrilinear bad params");
  const double sf = t / f, sc = 2 * (t / f);
  const IgcAffine mf(sf, 0, 0, sf, 0, 0), mc(sc, 0, 0, sc, 0, 0);
  if (!fine.rect().contains(
          IrsAffineNeededSourceRect(Bilinear, dst.rect(), mf)) ||
      !coarse.rect().contains(
          IrsAffineNeededSourceRect(Bilinear, dst.rect(), mc)))
    refuse("IrsScaleTrilinear bad source rects");
  IrsRas tf = temporary(dst), tc = temporary(dst);
  IrsAffineTransform(tf, Bilinear, mf, fine);
  IrsAffineTransform(tc, Bilinear, mc, coarse);
  IrsLerp(dst, tc, (t - c) / (f - c), tf);
}
