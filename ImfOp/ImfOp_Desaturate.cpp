/*
 * Gives the colour channels of a pixel one shared value: a weighted grey for RGB, the plain mean
 * of cyan, magenta and yellow for CMYK, with black kept. computeRect uses these kernels for the
 * types hasKernel accepts and otherwise just converts the source. freeze runs the RGB kernel in
 * place over the colour map.
 */
#include "ImfOp/ImfOp_Desaturate.h"

#include <atomic>
#include <cstddef>

#include "Igc/IgcException.h"
#include "Igc/IgcLogEvent.h"
#include "ImfOp/ImfOpColorMap.h"
#include "Irs/IrsBufAccess.h"

namespace {

std::atomic<bool> gGrayNoted{false};

// dst from src over dst's rectangle (cut to both buffers), pixel by pixel:
// rule(out, in) with the addresses of the pixel's first samples. In place
// when both are one view: each pixel is read before it is written.
template <class T, class Rule>
void mapPixels(IrsRas& dst, const IrsRasConst& src, const Rule& rule) {
  IgcRect r = dst.accessibleRect();
  r &= src.accessibleRect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w <= 0 || h <= 0) return;
  IrsBufWriteAccess<T> out;
  IrsBufReadAccess<T> in;
  in.open(src, r);
  out.open(dst, r);
  for (int y = 0; y < h; ++y) {
    T* d = out.ptr() + static_cast<std::ptrdiff_t>(y) * out.rowInc();
    const T* s = in.ptr() + static_cast<std::ptrdiff_t>(y) * in.rowInc();
    for (int x = 0; x < w; ++x, d += out.pixelInc(), s += in.pixelInc()) rule(d, s);
  }
  out.end();
  in.end();
}

template <class T>
void desatRgb(IrsRas& dst, const IrsRasConst& src, int r, int g, int b) {
  mapPixels<T>(dst, src, [r, g, b](T* d, const T* s) {
    // The weights add up to 100, so a grey pixel keeps its value and the result stays in the
    // sample range; 8-bit pure red gives 7650 / 100 = 76. The sum is finished before any channel
    // is written, which the in-place use needs.
    const T grey = static_cast<T>((59 * int64_t(s[g]) + 30 * int64_t(s[r]) + 11 * int64_t(s[b])) / 100);
    d[r] = d[g] = d[b] = grey;
  });
}

template <class T>
void desatCmyk(IrsRas& dst, const IrsRasConst& src, const int* p) {
  mapPixels<T>(dst, src, [p](T* d, const T* s) {
    // Black is carried over explicitly because dst may be another buffer. Inks 30, 60 and 90 all
    // become 60.
    const T k = s[p[3]];
    const T v = static_cast<T>((int(s[p[0]]) + s[p[1]] + s[p[2]]) / 3);
    d[p[0]] = d[p[1]] = d[p[2]] = v;
    d[p[3]] = k;
  });
}

template <class T>
void desaturate(IrsRas& dst, const IrsRasConst& src, const IrsPixelType& t) {
  if (t.colorGroup() == Irs::CG_RGB)
    desatRgb<T>(dst, src, IrsComponentIndex(t.id(), Irs::SemRGB_R), IrsComponentIndex(t.id(), Irs::SemRGB_G),
                IrsComponentIndex(t.id(), Irs::SemRGB_B));
  else {
    const int p[4] = {IrsComponentIndex(t.id(), Irs::SemCMYK_C), IrsComponentIndex(t.id(), Irs::SemCMYK_M),
                      IrsComponentIndex(t.id(), Irs::SemCMYK_Y), IrsComponentIndex(t.id(), Irs::SemCMYK_K)};
    desatCmyk<T>(dst, src, p);
  }
}

// The kernels use the component positions as sample indices without testing them, so a type with a
// missing ink (a negative index) has to be refused here.
bool hasKernel(const IrsPixelType& t) {
  if (t.dataType() != IgcDtBit8Id && t.dataType() != IgcDtBit16Id) return false;
  if (t.colorGroup() == Irs::CG_RGB) return true;
  // CMYK types without all four inks (the single plates) are copied.
  return t.colorGroup() == Irs::CG_CMYK && IrsComponentIndex(t.id(), Irs::SemCMYK_C) >= 0 &&
         IrsComponentIndex(t.id(), Irs::SemCMYK_M) >= 0 && IrsComponentIndex(t.id(), Irs::SemCMYK_Y) >= 0 &&
         IrsComponentIndex(t.id(), Irs::SemCMYK_K) >= 0;
}

}  // namespace

void ImfOp_Desaturate::computeRect(IrsRas& dst, const IrsRasConst& src) const {
  const IrsPixelType t = dst.pixelType();
  if (hasKernel(t)) {
    if (t.dataType() == IgcDtBit8Id)
      desaturate<unsigned char>(dst, src, t);
    else
      desaturate<unsigned short>(dst, src, t);
    return;
  }
  dst.convert(src, 1);
  // The exchange lets just one thread through. It comes before the level test, so the first gray
  // raster sets the flag even when level 2 is not logged, and later ones stay silent until
  // resetGrayNote.
  if (t.colorGroup() == Irs::CG_Mono && !gGrayNoted.exchange(true, std::memory_order_acq_rel) && IgcLogWants(2))
    IgcLogString_::post("Desaturate on gray scale is a no-op", IgcNewWhere("ImfOp_Desaturate", __LINE__), 2);
}

void ImfOp_Desaturate::freeze() {
  // The map is both source and destination, with red, green and blue at positions 0, 1 and 2.
  ImfOpFreezeColorMap(*this, [](IrsRas& map) { desatRgb<unsigned char>(map, map, 0, 1, 2); });
  ImfOp_FilterNxN::freeze();
}

IgcSmartPointer<ImfNode> ImfOp_Desaturate::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Desaturate(area()));
  return n;
}

bool ImfOp_Desaturate::grayNoted() noexcept { return gGrayNoted.load(); }
void ImfOp_Desaturate::resetGrayNote() noexcept { gGrayNoted.store(false); }
