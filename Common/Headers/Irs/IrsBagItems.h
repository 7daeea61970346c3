#pragma once
// The raster layer's bag value types: raster views (a colour map, say) and
// pixel types.

#include <ostream>

#include "Igc/IgcBag.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

template <>
struct IgcBagValue<IrsRas> {
  // The dump prefix, then the raster-view dump (rectangle, offset and the
  // buffer's contents), then a line end.
  static void dump(std::ostream& os, int, IgcDumpContext c, const IrsRas& v) {
    IgcDumpPrefix(os, c);
    os << static_cast<const IrsRasConst&>(v) << std::endl;
  }
};

template <>
struct IgcBagValue<IrsPixelType> {
  static void dump(std::ostream& os, int, IgcDumpContext c, const IrsPixelType& v) { IgcDumpPixelType(v, os, c); }
};

IGC_BAG_ITEM(IgcBagItem_IrsRas, IrsRas);
IGC_BAG_ITEM(IgcBagItem_IrsPixelType, IrsPixelType);
