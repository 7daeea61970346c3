#pragma once
// The walks that the point operators share, in place over a view's
// rectangle (cut to its buffer) with the plain 8- or 16-bit access, whatever
// the buffer's storage map: a table over every stored sample of each pixel,
// and a pixel rule called with the address of each pixel's first sample
// (and, for the XY walk, the pixel's column and row). The pixel rules also
// walk packed samples (T IrsBit1, IrsBit2 or IrsBit4: the address is a bit
// pointer).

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
    auto s = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
    for (int x = 0; x < w; ++x, s += p) rule(s, r.x0 + x, r.y0 + y);
  }
  acc.end();
}

template <class T, class Rule>
void ImfOpApplyPixelRule(IrsRas& view, const Rule& rule) {
  ImfOpApplyPixelRuleXY<T>(view, [&rule](auto s, int, int) { rule(s); });
}

// Runs f with the sample kind (IrsBit1, IrsBit2 or IrsBit4) of a packed data
// type and answers true; other data types answer false.
template <class F>
bool ImfOpWithPackedKind(IgcDataTypeId dt, F&& f) {
  switch (dt) {
    case IgcDtBit1Id: f(IrsBit1{}); return true;
    case IgcDtBit2Id: f(IrsBit2{}); return true;
    case IgcDtBit4Id: f(IrsBit4{}); return true;
    default: return false;
  }
}

// Every sample of the view's pixels through a 65536-entry table.
inline void ImfOpApplyTable16(IrsRas& view, const uint16_t* table) {
  const int n = view.pixelType().numComponents();
  ImfOpApplyPixelRule<unsigned short>(view, [table, n](unsigned short* s) {
    for (int k = 0; k < n; ++k) s[k] = table[s[k]];
  });
}

// The positions of red, green and blue (an RGB type: answers 3) or of cyan,
// magenta, yellow and black (a CMYK type with all four: answers 4) in pos;
// 0 for other types, whose pixels such rules leave alone.
inline int ImfOpColorPositions(const IrsPixelType& t, int* pos) {
  if (t.colorGroup() == Irs::CG_RGB) {
    pos[0] = IrsComponentIndex(t.id(), Irs::SemRGB_R);
    pos[1] = IrsComponentIndex(t.id(), Irs::SemRGB_G);
    pos[2] = IrsComponentIndex(t.id(), Irs::SemRGB_B);
    pos[3] = 0;
    return pos[0] >= 0 && pos[1] >= 0 && pos[2] >= 0 ? 3 : 0;
  }
  if (t.colorGroup() == Irs::CG_CMYK && t.numComponents() == 4) {
    pos[0] = IrsComponentIndex(t.id(), Irs::SemCMYK_C);
    pos[1] = IrsComponentIndex(t.id(), Irs::SemCMYK_M);
    pos[2] = IrsComponentIndex(t.id(), Irs::SemCMYK_Y);
    pos[3] = IrsComponentIndex(t.id(), Irs::SemCMYK_K);
    return pos[0] >= 0 && pos[1] >= 0 && pos[2] >= 0 && pos[3] >= 0 ? 4 : 0;
  }
  return 0;
}

// An RGB or CMYK rule over the view's 8- or 16-bit pixels: the params'
// adjustRgb<T> or adjustCmyk<T> with the address of each pixel.
template <class Params>
void ImfOpApplyColorRule(IrsRas& view, bool wide, bool cmyk, const Params& p) {
  auto run = [&](auto tag) {
    using T = decltype(tag);
    if (cmyk)
      ImfOpApplyPixelRule<T>(view, [&p](T* s) { p.template adjustCmyk<T>(s); });
    else
      ImfOpApplyPixelRule<T>(view, [&p](T* s) { p.template adjustRgb<T>(s); });
  };
  if (wide)
    run(static_cast<unsigned short>(0));
  else
    run(static_cast<unsigned char>(0));
}
