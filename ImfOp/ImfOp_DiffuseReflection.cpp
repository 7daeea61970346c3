/*
 * Multiplies red, green and blue by a gain each and by one common ratio, relative to the largest
 * sample. computeRect works out the ratio and channel positions once and reflect applies them to
 * the pixels. Other colour groups, a zero denominator and unsupported rasters lead to a plain
 * copy.
 */
#include "ImfOp/ImfOp_DiffuseReflection.h"

#include <cstdint>

#include "ImfOp/ImfWindowPass.h"

namespace {

struct Channel {
  int index;  // in the pixel, -1 when the type has none
  int32_t gain;
};

template <class T>
void reflect(const ImfWindowPass<T>& p, const Channel (&rgb)[3], double ratio, int max) {
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const T* s = p.in + y * p.sr + x * p.sp;
      T* o = p.out + y * p.dr + x * p.dp;
      for (const Channel& c : rgb) {
        if (c.index < 0) continue;
        // Left to right in extended precision, truncated toward zero.
        const long double v = static_cast<long double>(s[c.index]) * c.gain * ratio / max;
        // A gain times ratio equal to max leaves a sample as it is: 100 * 510 * 0.5 / 255 = 100.
        // The upper limit is tested before the conversion to int, which a large product would not
        // fit; negative products give 0.
        o[c.index] = static_cast<T>(v > max ? max : v > 0 ? static_cast<int>(v) : 0);
      }
    }
}

}  // namespace

ImfOp_DiffuseReflection::ImfOp_DiffuseReflection(const IgcRectArea& area, int32_t numerator, int32_t denominator,
                                                 int32_t redGain, int32_t greenGain, int32_t blueGain) noexcept
    : numerator(numerator), denominator(denominator), redGain(redGain), greenGain(greenGain), blueGain(blueGain) {
  border = 1;
  setArea(area);
}

IgcSmartPointer<ImfNode> ImfOp_DiffuseReflection::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_DiffuseReflection(area(), numerator, denominator, redGain, greenGain, blueGain));
  return n;
}

void ImfOp_DiffuseReflection::computeRect(IrsRas& dst, const IrsRasConst& src) const {
  const IrsPixelType t = dst.pixelType();
  if (t.colorGroup() != Irs::CG_RGB || denominator == 0 || !ImfWindowSupported(dst, src)) {
    dst.copy(src);
    return;
  }
  const Channel rgb[3] = {{IrsComponentIndex(t.id(), Irs::SemRGB_R), redGain},
                          {IrsComponentIndex(t.id(), Irs::SemRGB_G), greenGain},
                          {IrsComponentIndex(t.id(), Irs::SemRGB_B), blueGain}};
  // The denominator is known not to be 0 here. The quotient is rounded to double once, and reflect
  // then works with that rounded value.
  const double ratio = static_cast<double>(static_cast<long double>(numerator) / denominator);
  if (t.dataType() == IgcDtBit8Id)
    ImfWindowPassRun<uint8_t>(dst, src, 0, [&](const ImfWindowPass<uint8_t>& p) { reflect(p, rgb, ratio, 255); });
  else
    ImfWindowPassRun<uint16_t>(dst, src, 0, [&](const ImfWindowPass<uint16_t>& p) { reflect(p, rgb, ratio, 65535); });
}
