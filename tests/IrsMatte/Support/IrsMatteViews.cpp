/*
 * Builds small rasters from pixel values, reads pixels back as integers and works out the
 * composite a test should find. Two of the builders make their buffer at the origin and then shift
 * the view, while IrsMattePlain hands rect to the raster it creates, so callers use the
 * coordinates of rect in either case. Integers are packed by samplesOf and unpacked by intOf,
 * which makes the results of IrsMatteRead directly comparable with those of IrsMatteExpected.
 */
#include "IrsMatte/Support/IrsMatteViews.h"

#include <cmath>
#include <cstring>

#include "Irs/IrsSamples.h"

namespace {

// Component 0 decides for the whole pixel, so this suits types whose components share one map.
IgcDataTypeId dtOf(IrsPixelType t) { return IrsMapDataType(t.componentMap(0)); }

IrsSamples samplesOf(IrsPixelType t, const std::vector<int64_t>& v) {
  IrsSamples s;
  const IgcDataTypeId dt = dtOf(t);
  for (size_t i = 0; i < v.size() && i < 6; ++i) {
    IrsSample x;
    x.setInteger(dt, int(v[i]));
    s.setSample(int(i), dt, x);
  }
  return s;
}

int64_t intOf(const IrsSamples& s, int i, IgcDataTypeId dt) {
  const IrsSample x = s.sample(i, dt);
  // Packed samples sit in the high bits of byte 0: a 4-bit 9 is held as 0x90 and shifts down to 9.
  switch (dt) {
    case IgcDtBit1Id:
      return x.bytes()[0] >> 7;
    case IgcDtBit2Id:
      return x.bytes()[0] >> 6;
    case IgcDtBit4Id:
      return x.bytes()[0] >> 4;
    case IgcDtBit8Id:
      return x.bytes()[0];
    default: {
      uint16_t v;
      std::memcpy(&v, x.bytes(), 2);
      return v;
    }
  }
}

IgcSmartPointer<IrsBuf_Standard> standard(PixelTypeId type, const IgcRect& rect) {
  IgcSmartPointer<IrsBuf_Standard> b;
  IrsBuf_Standard::create(b, IrsRasSpec(type, IgcRect(0, 0, rect.x1 - rect.x0, rect.y1 - rect.y0)), IgcXY(), nullptr);
  return b;
}

IrsRas place(IrsBuf* b, const IgcRect& rect) {
  IrsRas v(b);
  v.translate(rect.minXY());
  return v;
}

}  // namespace

IrsRas IrsMatteRaster(PixelTypeId type, const IgcRect& rect, const std::function<IrsMattePixel(int, int)>& value,
                      bool withAlpha) {
  IgcSmartPointer<IrsBuf_Standard> b = standard(type, rect);
  const IrsPixelType t(type);
  if (!withAlpha && t.takesMatte()) b->changeHasAlpha(false);
  b->materializeColor();
  if (withAlpha) b->materializeAlpha();
  for (int y = rect.y0; y < rect.y1; ++y)
    for (int x = rect.x0; x < rect.x1; ++x) {
      const IrsMattePixel p = value(x, y);
      // The buffer's own rectangle starts at (0, 0), so the corner of rect is taken off before
      // writing.
      const IgcPos at(x - rect.x0, y - rect.y0);
      b->writePixelValue(at, samplesOf(t, p.colour));
      // Samples 0 to 2 get the same alpha; IrsMatteRead looks at sample 0 only.
      if (withAlpha) b->writeAlphaValue(at, samplesOf(t.matteType(), {p.alpha, p.alpha, p.alpha}));
    }
  return place(b.get(), rect);
}

IrsRas IrsMatteConstant(PixelTypeId type, const IgcRect& rect, const IrsMattePixel& value, bool withAlpha) {
  IgcSmartPointer<IrsBuf_Standard> b = standard(type, rect);
  const IrsPixelType t(type);
  b->fill(b->rect(), samplesOf(t, value.colour));
  if (withAlpha)
    b->fillAlpha(b->rect(), samplesOf(t.matteType(), {value.alpha, value.alpha, value.alpha}));
  else if (t.takesMatte())
    b->changeHasAlpha(false);
  return place(b.get(), rect);
}

// Writes colour only: the alpha that value returns is ignored.
IrsRas IrsMattePlain(PixelTypeId type, const IgcRect& rect, const std::function<IrsMattePixel(int, int)>& value) {
  IrsRas v = IrsCreateRasRaster(IrsRasSpec(type, rect));
  for (int y = rect.y0; y < rect.y1; ++y)
    for (int x = rect.x0; x < rect.x1; ++x)
      v.buffer()->writePixelValue(IgcPos(x, y) + v.offset(), samplesOf(IrsPixelType(type), value(x, y).colour));
  return v;
}

IrsMattePixel IrsMatteRead(const IrsRasConst& view, IgcPos p) {
  IrsMattePixel out;
  const IrsPixelType t = view.pixelType();
  IrsSamples s, a;
  // The buffer takes its own coordinates, so the view's offset is added here, while the view's
  // readAlphaValue takes p as it is.
  view.buffer()->readPixelValue(p + view.offset(), s);
  for (int i = 0; i < t.numComponents(); ++i) out.colour.push_back(intOf(s, i, dtOf(t)));
  view.readAlphaValue(p, a);
  out.alpha = intOf(a, 0, dtOf(t.matteType()));
  return out;
}

bool IrsMatteCollapsed(const IrsRasConst& view) { return view.buffer()->increments() == IgcXY(0, 0); }

IrsMattePixel IrsMatteExpected(const IrsRasConst& dst, const IrsMattePixel& a, const IrsMattePixel& b,
                               const int64_t* m1, const int64_t* m2) {
  const IrsPixelType t = dst.pixelType();
  const Irs::Map map = t.componentMap(0);
  const bool ds = map == Irs::DS228;
  const int bits[] = {1, 2, 4, 8, 16};
  // The map value is the index, so apart from DS228 only the maps 0..4 may come here.
  const int64_t F = ds ? 255 : (int64_t(1) << bits[map]) - 1;
  auto mul = [F](int64_t x, int64_t y) { return (x * y + (F - 1) / 2) / F; };
  auto mulColour = [&](int64_t f, int64_t v) {
    return ds ? int64_t(std::floor(double(f) * double(v - 28) / 255.0 + 28.5)) : mul(f, v);
  };
  // A null matte counts as full coverage. On 8 bits, m1 = 100 alone gives c = 155, and b's alpha
  // of 128 then gives cw = 78; colours 200 over which 50 is laid become 200 + 30 - 61 = 169.
  const int64_t c = mul(m1 ? F - *m1 : F, m2 ? F - *m2 : F);
  const int64_t aB = b.alpha, cw = mul(c, aB);
  const int64_t mask = ds ? 255 : F;
  IrsMattePixel out;
  for (size_t i = 0; i < a.colour.size(); ++i)
    out.colour.push_back((a.colour[i] + mulColour(c, b.colour[i]) - mulColour(cw, a.colour[i])) & mask);
  // Alpha uses the plain product even for DS228, whose offset applies to colour alone. A
  // destination without alpha is expected to read as F.
  out.alpha = dst.hasAlpha() ? (a.alpha + cw - mul(cw, a.alpha)) & mask : F;
  return out;
}
