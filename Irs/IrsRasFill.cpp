// Raster views: clearing, filling and reading single pixels.
//
// The buffers' fills take samples in their plain sense and store the
// complement for an inverted type themselves; a pixel value keeps the
// stored form. So a value's colour block goes to the buffer uncomplemented,
// and blocks that are meant as stored samples (the zeros of clear, the
// integers of fillColor) are complemented first for an inverted type, which
// leaves exactly them in the buffer.

#include "Igc/IgcException.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"

using namespace Irs;

namespace {

IgcDataTypeId sampleType(const IrsPixelType& t) { return IrsMapDataType(t.componentMap(0)); }

// A stored block as the buffer's fill wants it.
IrsSamples asPlain(const IrsPixelType& t, IrsSamples block) {
  if (t.isInverted()) block.invert(t.componentMap(0));
  return block;
}

}  // namespace

IrsPixelValue IrsRasConst::pixelAt(IgcPos position) const {
  const IrsBuf* b = held();
  const IrsPixelType t = b->pixelType();
  IrsPixelValue v(t);
  IrsSamples color, matte;
  color.setZero(t.componentMap(0));
  matte.setZero(b->mattePixelType().componentMap(0));
  const IgcPos p = position + offset_;
  if (t.isIndexed()) {
    b->readPixelValueIndexed(p, color);
    b->readAlphaValueIndexed(p, matte);
  } else {
    b->readPixelValue(p, color);
    b->readAlphaValue(p, matte);
  }
  v.setSamples(matte, color);  // complemented into stored form for an inverted type
  return v;
}

void IrsRas::clear() {
  IrsBuf* b = held();
  const IgcRect r = bufferRect() & b->rect();
  if (r.isEmpty()) return;
  const IrsPixelType t = b->pixelType();
  IrsSamples zero;
  zero.setZero(t.componentMap(0));
  b->fill(r, asPlain(t, zero));
  if (b->hasAlpha()) {
    IrsSamples matteZero;
    matteZero.setZero(b->mattePixelType().componentMap(0));
    b->fillAlpha(r, matteZero);
  }
}

void IrsRas::fill(const IrsPixelValue& value) { fill(rect_, value); }

void IrsRas::fill(const IgcRect& rect, const IrsPixelValue& value) {
  IrsBuf* b = held();
  const IgcRect r = (rect + offset_) & b->rect();
  if (r.isEmpty()) return;
  const IrsPixelType t = b->pixelType();
  IrsPixelValue v = value;
  v.convertTo(t);
  // The alpha first: a buffer that cannot hold the value's alpha refuses
  // before any colour is written.
  b->fillAlpha(r, v.matteSamples());
  b->fill(r, asPlain(t, v.colorSamples()));
}

void IrsRas::fillColor(int c0, int c1, int c2, int c3, int c4) {
  IrsBuf* b = held();
  const IgcRect r = bufferRect() & b->rect();
  if (r.isEmpty()) return;
  const IrsPixelType t = b->pixelType();
  IrsSamples s;
  s.set(sampleType(t), c0, c1, c2, c3, c4);
  b->fill(r, asPlain(t, s));
}

void IrsRas::fillSample(const IgcRect& rect, const void* sample) {
  IrsBuf* b = held();
  const IgcRect r = (rect + offset_) & b->rect();
  if (r.isEmpty()) return;
  IrsSamples s;
  s.setSample(0, sampleType(b->pixelType()), sample);
  b->fill(r, s);
}

void IrsRas::fillAlpha(const IgcRect& rect, int alpha) {
  IrsBuf* b = held();
  const IgcRect r = (rect + offset_) & b->rect();
  if (r.isEmpty()) return;
  IrsSample a;
  a.setInteger(sampleType(b->pixelType()), alpha);
  b->fillAlphaSample(r, a);
}
