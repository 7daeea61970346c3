#include "Irs/IrsConvertSeam.h"

#include "Igc/IgcException.h"

// Equal types copy; the general conversion takes over the other pairs.
void IrsConvertInto(IrsRas& dst, const IrsRasConst& src) {
  if (dst.pixelType() != src.pixelType())
    IgcThrowUnsupported(IgcNewWhere("IrsTransform", __LINE__), "No Conversion Definition");
  dst.copy(src);
}
