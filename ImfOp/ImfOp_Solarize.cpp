/*
 * Inverts the samples lying beyond a threshold, in place, for 8-bit and 16-bit pixels of one to
 * four components; other types are left as they are.
 */
#include "ImfOp/ImfOp_Solarize.h"

#include "ImfOp/ImfOpPointKernels.h"

namespace {

template <class T>
void solarize(IrsRas& work, int n, int64_t t) {
  const int max = sizeof(T) == 1 ? 255 : 65535;
  if (n == 4)
    ImfOpApplyPixelRule<T>(work, [t, max](T* s) {
      // Four components invert below the threshold, the other counts above it. With t = 100 in 8
      // bits, 40 becomes 215 here and 100 stays, as equality changes nothing in either branch.
      for (int k = 0; k < 4; ++k)
        if (s[k] < t) s[k] = static_cast<T>(max - s[k]);
    });
  else
    ImfOpApplyPixelRule<T>(work, [t, max, n](T* s) {
      for (int k = 0; k < n; ++k)
        if (s[k] > t) s[k] = static_cast<T>(max - s[k]);
    });
}

}  // namespace

void ImfOp_Solarize::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  const int n = t.numComponents();
  if (n < 1 || n > 4) return;
  if (t.dataType() == IgcDtBit8Id)
    solarize<unsigned char>(work, n, threshold_);
  else if (t.dataType() == IgcDtBit16Id)
    solarize<unsigned short>(work, n, threshold_);
}

IgcSmartPointer<ImfNode> ImfOp_Solarize::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Solarize(area(), threshold_));
  return n;
}
