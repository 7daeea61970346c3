#pragma once
// Table lookups in place over a view of 8-bit samples: for every pixel of
// the view's rectangle (cut to its buffer), sample slots[k] becomes
// tables[k][sample], k = 0 .. count - 1.

#include <cstddef>
#include <cstdint>

#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

inline void ImfOpLookup8(IrsRas& view, const uint8_t (*tables)[256], const int* slots, int count) {
  const IgcRect r = view.accessibleRect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w <= 0 || h <= 0 || count <= 0) return;
  IrsBufWriteAccess<unsigned char> acc;
  acc.open(view, r);
  const std::ptrdiff_t p = acc.pixelInc();
  for (int y = 0; y < h; ++y) {
    unsigned char* s = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
    for (int x = 0; x < w; ++x, s += p)
      for (int k = 0; k < count; ++k) s[slots[k]] = tables[k][s[slots[k]]];
  }
  acc.end();
}
