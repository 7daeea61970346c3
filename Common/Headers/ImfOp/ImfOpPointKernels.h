#pragma once
// The walks that the point operators share, in place over a view's
// rectangle (cut to its buffer) with the plain 8- or 16-bit access, whatever
// the buffer's storage map: a table over every stored sample of each pixel,
// and a pixel rule called with the address of each pixel's first sample
// (and, for the XY walk, the pixel's column and row).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ImfOp/ImfOpLookup8.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

// Every sample of the view's pixels through one 256-entry table.
inline void ImfOpApplyTable8(IrsRas& view, const uint8_t* table) {
  const int n = view.pixelType().numComponents();
  if (n <= 0 || n > 6) return;
  uint8_t tables[6][256];
  int slots[6];
  for (int k = 0; k < n; ++k) {
    std::memcpy(tables[k], table, 256);
    slots[k] = k;
  }
  ImfOpLookup8(view, tables, slots, n);
}

template <class T, class Rule>
void ImfOpApplyPixelRuleXY(IrsRas& view, const Rule& rule) {
  const IgcRect r = view.accessibleRect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w <= 0 || h <= 0) return;
  IrsBufWriteAccess<T> acc;
  acc.open(view, r);
  const std::ptrdiff_t p = acc.pixelInc();
  for (int y = 0; y < h; ++y) {
    T* s = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
    for (int x = 0; x < w; ++x, s += p) rule(s, r.x0 + x, r.y0 + y);
  }
  acc.end();
}

template <class T, class Rule>
void ImfOpApplyPixelRule(IrsRas& view, const Rule& rule) {
  ImfOpApplyPixelRuleXY<T>(view, [&rule](T* s, int, int) { rule(s); });
}

// Every sample of the view's pixels through a 65536-entry table.
inline void ImfOpApplyTable16(IrsRas& view, const uint16_t* table) {
  const int n = view.pixelType().numComponents();
  ImfOpApplyPixelRule<unsigned short>(view, [table, n](unsigned short* s) {
    for (int k = 0; k < n; ++k) s[k] = table[s[k]];
  });
}
