/*
 * Adjusts pixel samples in place and sorts pixel types for the image codecs. The raster changes
 * run through one template that visits each pixel by the raster's own increments, while
 * transparency is stamped into a caller's index buffer. The type helpers map a type to a basic
 * 8-bit one or recognise 16-bit types.
 */
#include "IgcFf/IgcFfPixelFixups.h"

#include <cstddef>

#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"

namespace {

// Applies fix to the first count samples of every pixel of the view.
template <class T, class Fix>
void eachPixel(const IrsRas& view, int count, Fix fix) {
  const IgcRect r = view.rect();
  IrsBufWriteAccess<T> acc;
  acc.openWhole(view);
  // Stepping by the increments leaves samples beyond count untouched, so extra samples in a pixel
  // survive the change.
  const std::ptrdiff_t pixel = acc.pixelInc(), row = acc.rowInc();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  T* line = acc.ptr();
  for (int y = 0; y < h; ++y, line += row) {
    T* p = line;
    for (int x = 0; x < w; ++x, p += pixel)
      for (int k = 0; k < count; ++k) p[k] = fix(p[k]);
  }
  acc.end();
}

bool isEmpty(const IrsRas& view) {
  const IgcRect r = view.rect();
  return r.x1 <= r.x0 || r.y1 <= r.y0;
}

}  // namespace

// Complements the four inks, so 0 becomes 255 and a second call restores the data. An empty view
// returns before the type check and does not throw.
void IgcFfInvertCmyk(IrsRas view) {
  if (isEmpty(view)) return;
  const IrsPixelType t = view.pixelType();
  if (t == Irs::CMYK || t == Irs::CMYKU) {
    eachPixel<unsigned char>(view, 4, [](unsigned char v) { return static_cast<unsigned char>(~v); });
  } else if (t == Irs::CMYK16 || t == Irs::CMYK16U) {
    eachPixel<unsigned short>(view, 4, [](unsigned short v) { return static_cast<unsigned short>(~v); });
  } else {
    IgcThrowLogicError(IgcNewWhere("IgcFf", __LINE__), "CMYK inversion of a raster that is not CMYK");
  }
}

void IgcFfSwap16(IrsRas view) {
  if (isEmpty(view)) return;
  const IrsPixelType t = view.pixelType();
  // Anything not recognised as gray or CMYK is taken to have three samples; the check below
  // rejects types that are not 16-bit or have fewer.
  const int count = (t == Irs::BW16 || t == Irs::BW16U) ? 1 : (t == Irs::CMYK16 || t == Irs::CMYK16U) ? 4 : 3;
  if (t.dataType() != IgcDtBit16Id || t.numComponents() < count)
    IgcThrowLogicError(IgcNewWhere("IgcFf", __LINE__), "16-bit swap of a raster without 16-bit samples");
  eachPixel<unsigned short>(view, count,
                            [](unsigned short v) { return static_cast<unsigned short>((v << 8) | (v >> 8)); });
}

// The indices pointer must address the top left pixel of strip.rect(), with increments counted in
// bytes. A strip without alpha changes nothing.
void IgcFfClearToTransIndex(const IrsRasConst& strip, unsigned char* indices, std::ptrdiff_t pixelInc,
                            std::ptrdiff_t rowInc, int transIndex) {
  if (!strip.hasAlpha()) return;
  const IgcRect r = strip.rect();
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (w <= 0 || h <= 0) return;
  const IrsRasConst alpha = strip.alpha().withPixelType(Irs::Matte);
  IrsBufReadAccess<unsigned char> acc;
  acc.open(alpha, r);
  // The cut is at half: alpha 127 becomes transparent and 128 keeps its colour index.
  const auto index = static_cast<unsigned char>(transIndex);
  for (int y = 0; y < h; ++y) {
    const unsigned char* a = acc.ptr() + static_cast<std::ptrdiff_t>(y) * acc.rowInc();
    unsigned char* o = indices + y * rowInc;
    for (int x = 0; x < w; ++x)
      if (a[static_cast<std::ptrdiff_t>(x) * acc.pixelInc()] <= 127) o[x * pixelInc] = index;
  }
  acc.end();
}

// Returns true when the colour group is none of the three known ones and RGB had to be
// substituted.
bool IgcFfToRgbCmykOrGray(IrsPixelType& type) {
  switch (type.colorGroup()) {
    case Irs::CG_RGB:
      type = Irs::RGB;
      return false;
    case Irs::CG_CMYK:
      type = Irs::CMYK;
      return false;
    case Irs::CG_Mono:
      type = Irs::BW;
      return false;
    default:
      type = Irs::RGB;
      return true;
  }
}

bool IgcFfIsSixteenBitSaveType(PixelTypeId id) {
  return id == Irs::BW16 || id == Irs::WB16 || id == Irs::RGB16 || id == Irs::BGR16 || id == Irs::CMYK16;
}
