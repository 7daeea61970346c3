/*
 * Blends srcB over srcA into dst where srcB carries a separate 8-bit alpha sample for each of
 * three colour components. IrsMatteAAA is the entry point: it hands the call to IrsMatte when all
 * three rasters have one-component matte types, throws on operand types the loop cannot read, and
 * otherwise runs IrsMatteAAALoop. The loop works on the area the three rasters share and computes
 * each colour sample through pixelSample.
 */
#include "IrsMatte/IrsMatte.h"

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsSamples.h"

namespace {

constexpr const char* kUnit = "IrsMatteAAA";

bool threeBytes(IrsPixelType t) { return t.numComponents() == 3 && IrsMapDataType(t.componentMap(0)) == IgcDtBit8Id; }

// One sample: ((1 - a/255) * A + B) / 255, clamped to 0..1, times 255
// rounded half up.
inline uint8_t pixelSample(unsigned A, unsigned B, unsigned a) {
  // Only A is scaled by the alpha; B is added as stored. With A = 200, B = 50, a = 128 the sum is
  // about 149.6, stored as 150; with A = 255, B = 10, a = 0 it is 265, clamped to 255.
  const double k = 0.00392156862745098;
  const double x = ((1 - a * k) * A + B) * k;
  if (x <= 0) return 0;
  if (x >= 1) return 255;
  return static_cast<uint8_t>(static_cast<int>(x * 255 + 0.5));
}

void IrsMatteAAAPixel(uint8_t* d, const uint8_t* a, const uint8_t* b, const uint8_t* alpha) {
  for (int i = 0; i < 3; ++i) d[i] = pixelSample(a[i], b[i], alpha[i]);
}

void IrsMatteAAALoop(IrsRas& dst, const IrsRasConst& srcA, const IrsRasConst&, const IrsRasConst&,
                     const IrsRasConst& srcB) {
  IgcRect work = dst.accessibleRect();
  work &= srcA.accessibleRect();
  work &= srcB.accessibleRect();
  // An empty intersection returns before dst's alpha or colour is touched.
  if (work.x1 - work.x0 <= 0 || work.y1 - work.y0 <= 0) return;
  if (dst.hasAlpha()) {
    IrsSamples opaque;
    opaque.setOne(Irs::Normal8);
    dst.buffer()->fillAlpha(work + dst.offset(), opaque);
  }
  dst.makeWritable();
  // A source over another region of dst's buffer is read from a copy.
  IrsRasConst a = srcA, b = srcB;
  // At a different offset, writing one pixel could destroy a source sample a later pixel still
  // needs. At the same offset each sample is read before its own position is written, so no copy
  // is made.
  for (IrsRasConst* v : {&a, &b})
    if (v->buffer() == dst.buffer() && v->offset() != dst.offset()) *v = IrsRas(IrsRasConst(*v, work)).duplicate();
  const bool aShared = a.buffer() == dst.buffer(), bShared = b.buffer() == dst.buffer();
  IrsBufWriteAccess<unsigned char> wd;
  IrsBufReadAccess<unsigned char> ra, rb;
  IrsBufAlphaReadAccess<unsigned char> rw;
  wd.open(dst, work);
  if (!aShared) ra.open(a, work);
  if (!bShared) rb.open(b, work);
  rw.open(b, work);
  struct Walk {
    const uint8_t* p;
    IgcXY incs;
  };
  uint8_t* d = wd.ptr();
  // A source lying on dst's own samples is walked with the write access's pointer and steps, not a
  // second read access.
  const Walk wa = aShared ? Walk{d, wd.increments()} : Walk{ra.ptr(), ra.increments()};
  const Walk wb = bShared ? Walk{d, wd.increments()} : Walk{rb.ptr(), rb.increments()};
  const Walk ww{rw.ptr(), rw.increments()};
  const IgcXY di = wd.increments();
  // 64-bit counters keep the step products below in 64 bits.
  const int64_t w = work.x1 - work.x0, h = work.y1 - work.y0;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      IrsMatteAAAPixel(d + y * di.y + x * di.x, wa.p + y * wa.incs.y + x * wa.incs.x,
                       wb.p + y * wb.incs.y + x * wb.incs.x, ww.p + y * ww.incs.y + x * ww.incs.x);
  rw.end();
  rb.end();
  ra.end();
  wd.end();
}

}  // namespace

void IrsMatteAAA(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst matte1, IrsRasConst matte2,
                 const IrsRasConst& srcB) {
  if (dst.matteType().numComponents() == 1 && srcA.matteType().numComponents() == 1 &&
      srcB.matteType().numComponents() == 1) {
    IrsMatte(dst, srcA, matte1, matte2, srcB);
    return;
  }
  // A matte's pixel type is asked for only when it has a buffer.
  if (dst.pixelType().isIndexed() || srcA.pixelType().isIndexed() || srcB.pixelType().isIndexed() ||
      (matte1.buffer() && matte1.pixelType().isIndexed()) || (matte2.buffer() && matte2.pixelType().isIndexed()))
    IgcThrowUnsupported(IgcNewWhere(kUnit, __LINE__), "Illegal operation on indexed buffer");
  // Only operands of three 8-bit components, and a srcB with three 8-bit
  // alpha samples per pixel: the loop reads exactly that.
  if (!threeBytes(dst.pixelType()) || !threeBytes(srcA.pixelType()) || !threeBytes(srcB.pixelType()) ||
      !srcB.hasAlpha() || !threeBytes(srcB.matteType()))
    IgcThrowUnsupported(IgcNewWhere(kUnit, __LINE__), "Specific datatype matte");
  IrsMatteAAALoop(dst, srcA, matte1, matte2, srcB);
}
