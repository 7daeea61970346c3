#pragma once
// Rasters with a sample pattern, and their samples in pixel order, shared
// by the PSD codec's tests.

#include <vector>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRasSpec.h"

namespace PsdTest {

// A w x h raster of type whose colour samples (and alpha) follow a pattern.
template <class T>
IrsRas patterned(Irs::PixelTypeId type, int w, int h, bool alpha) {
  IrsRas v = IrsCreateRas(IrsRasSpec(type, IgcRect(0, 0, w, h)), alpha);
  const int comps = v.pixelType().numColorComponents();
  IrsBufWriteAccess<T> acc;
  acc.openWhole(v);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < comps; ++k)
        acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] = static_cast<T>((x * 37 + y * 101 + k * 53) * 0x0103u);
  acc.end();
  if (alpha) {
    IrsBufAlphaWriteAccess<T> a;
    a.openWhole(v);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a.ptr()[y * a.rowInc() + x * a.pixelInc()] = static_cast<T>((x * 7 + y) * 0x0301u);
  }
  return v;
}

}  // namespace PsdTest
