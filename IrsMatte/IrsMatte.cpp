#include "IrsMatte/IrsMatte.h"

#include <cstring>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Irs/IrsArithTables.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsSamples.h"
#include "IrsMatte/IrsMatteKernelParams.h"
#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/IrsMatteTableB.h"

using namespace Irs;

namespace {

constexpr const char* kUnit = "IrsMatte__GENERATED";

[[noreturn]] void raise(int line, const char* text) { IgcThrowUnsupported(IgcNewWhere(kUnit, line), text); }

bool isStored(ValueCase v) { return v == Raster || v == RasterInv; }
bool isConstant(ValueCase v) { return v == Solid || v == Zero || v == One; }

// Whether two views address the same pixels: one buffer, one offset.
bool samePixels(const IrsRasConst& a, const IrsRasConst& b) {
  return a.buffer() && a.buffer() == b.buffer() && a.offset() == b.offset();
}

using IrsBufDetail::dataTypeOf;

// Holds dst's buffer for the call; on the way out (also by an exception)
// marks it as having contents.
class FillGuard {
 public:
  explicit FillGuard(IrsBuf* buf) : buf_(buf) {}
  FillGuard(const FillGuard&) = delete;
  FillGuard& operator=(const FillGuard&) = delete;
  ~FillGuard() {
    try {
      buf_->markHasContents();
    } catch (IgcException* e) {
      IgcPostException(e);
    }
  }

 private:
  IgcSmartPointer<IrsBuf> buf_;
};

// One opened access and the cursor it gives; ended when it goes.
class Plane {
 public:
  Plane(bool write, bool alpha) : access_(write, false, alpha) {}
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  ~Plane() {
    try {
      end();
    } catch (IgcException* e) {
      IgcPostException(e);
    }
  }
  void open(const IrsRasConst& view, const IgcRect& work, IrsMatteOperand& op) {
    IrsSamplePtr first;
    IgcXY incs;
    const IgcXY off = view.offset();
    access_.begin(view.buffer(), work + off, work.minXY() + off, first, incs);
    op.ptr = first.bytePtr();
    op.bitOffset = first.bitOffset();
    op.xStep = incs.x;
    op.rowStep = incs.y;
    op.rowSkip = incs.y - (work.x1 - work.x0) * incs.x;
  }
  void end() {
    if (access_.buffer()) access_.end();
  }

 private:
  IrsBufAccess access_;
};

// The stored (not complemented) first sample of the pixel at p (view
// coordinates) into sample position 0.
void storedSample(const IrsRasConst& view, IgcPos p, IgcDataTypeId dt, IrsSamples& out) {
  IrsBufAccess access(false, false, false);
  IrsSamplePtr first;
  IgcXY incs;
  const IgcXY at = IgcXY(p.x, p.y) + view.offset();
  access.begin(view.buffer(), IgcRect(at.x, at.y, at.x + 1, at.y + 1), at, first, incs);
  uint8_t bytes[16] = {};
  const int size = dt == IgcDtBit16Id ? 2 : dt == IgcDtDoubleId ? 8 : 1;
  std::memcpy(bytes, first.bytePtr(), size_t(size));
  access.end();
  if (dt == IgcDtBit1Id || dt == IgcDtBit2Id || dt == IgcDtBit4Id) bytes[0] = uint8_t(bytes[0] << first.bitOffset());
  out.setSample(0, dt, bytes);
}

// The scaled arithmetic of one map on sample values: integers for the
// integer maps and DS228 codes, doubles for MapDouble.
struct Arith {
  Map map;
  IgcDataTypeId dt;
  int64_t full = 0;  // integer maps; DS228: 228
  const uint8_t* ds228 = nullptr;

  explicit Arith(Map m) : map(m), dt(IrsMapDataType(m)) {
    switch (m) {
      case Normal1:
        full = 1;
        break;
      case Normal2:
        full = 3;
        break;
      case Normal4:
        full = 15;
        break;
      case Normal8:
        full = 255;
        break;
      case Normal16:
        full = 65535;
        break;
      case DS228:
        full = 228;
        ds228 = IrsMulTableDS228().table();
        break;
      case MapDouble:
        break;
      default:
        raise(__LINE__, "Unexpected Irs::Map");
    }
  }
  bool isDouble() const { return map == MapDouble; }

  int64_t intAt(const IrsSamples& s, int i) const {
    const IrsSample x = s.sample(i, dt);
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
  double doubleAt(const IrsSamples& s, int i) const {
    const IrsSample x = s.sample(i, dt);
    double v;
    std::memcpy(&v, x.bytes(), 8);
    return v;
  }
  void setInt(IrsSamples& s, int i, int64_t v) const {
    IrsSample x;
    x.setInteger(dt, static_cast<int>(v & 0xffff));
    s.setSample(i, dt, x);
  }
  void setDouble(IrsSamples& s, int i, double v) const {
    IrsSample x;
    std::memcpy(x.bytes(), &v, 8);
    s.setSample(i, dt, x);
  }
  // Two factors (DS228: Normal8 factors).
  int64_t mul(int64_t a, int64_t b) const {
    const int64_t f = map == DS228 ? 255 : full;
    return (a * b + (f - 1) / 2) / f;
  }
  // A factor times a colour sample (DS228: a code).
  int64_t mulColour(int64_t f, int64_t v) const { return map == DS228 ? ds228[f * 256 + v] : mul(f, v); }
  int64_t factorFull() const { return map == DS228 ? 255 : full; }
};

}  // namespace

void IrsMatte(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst matte1, IrsRasConst matte2, const IrsRasConst& srcB) {
  // 1. Per-channel alpha.
  const IrsPixelType dstMatteType = dst.matteType(), aMatteType = srcA.matteType(), bMatteType = srcB.matteType();
  if (dstMatteType.numComponents() > 1 || aMatteType.numComponents() > 1 || bMatteType.numComponents() > 1) {
    IrsMatteAAA(dst, srcA, static_cast<IrsRasConst&&>(matte1), static_cast<IrsRasConst&&>(matte2), srcB);
    return;
  }
  // 2. Indexed operands.
  const IrsPixelType dstType = dst.pixelType(), aType = srcA.pixelType(), bType = srcB.pixelType();
  if (dstType.isIndexed() || aType.isIndexed() || bType.isIndexed() ||
      (matte1.buffer() && matte1.pixelType().isIndexed()) || (matte2.buffer() && matte2.pixelType().isIndexed()))
    raise(__LINE__, "Illegal operation on indexed buffer");
  // Every plane that may be read has dst's sample data type (alpha planes
  // included), and srcA and srcB have dst's component count: the kernels
  // read them all with dst's layout.
  {
    const IgcDataTypeId dt = dataTypeOf(dstType);
    const int n = dstType.numComponents();
    bool ok =
        dataTypeOf(aType) == dt && dataTypeOf(bType) == dt && aType.numComponents() == n && bType.numComponents() == n;
    if (matte1.buffer()) ok = ok && dataTypeOf(matte1.pixelType()) == dt;
    if (matte2.buffer()) ok = ok && dataTypeOf(matte2.pixelType()) == dt;
    if (srcA.hasAlpha()) ok = ok && dataTypeOf(aMatteType) == dt;
    if (srcB.hasAlpha()) ok = ok && dataTypeOf(bMatteType) == dt;
    if (!ok) raise(__LINE__, "Specific datatype matte");
  }
  // 3.
  FillGuard guard(dst.buf());
  const int numComponents = dstType.numComponents();

  // 4. Working rectangle, inside every buffer.
  IgcRect work = dst.accessibleRect();
  work &= srcA.accessibleRect();
  work &= srcB.accessibleRect();
  if (matte1.buffer()) work &= matte1.accessibleRect();
  if (matte2.buffer()) work &= matte2.accessibleRect();
  if (work.x1 - work.x0 <= 0 || work.y1 - work.y0 <= 0) return;

  // An operand over another region of dst's buffer is read from a copy of
  // its part of the working rectangle.
  IrsRasConst aCopy, bCopy;
  const IrsRasConst* pa = &srcA;
  const IrsRasConst* pb = &srcB;
  auto apart = [&](const IrsRasConst& v) { return v.buffer() && v.buffer() == dst.buffer() && !samePixels(v, dst); };
  if (apart(srcA)) pa = &(aCopy = IrsRas(IrsRasConst(srcA, work)).duplicate());
  if (apart(srcB)) pb = &(bCopy = IrsRas(IrsRasConst(srcB, work)).duplicate());
  for (IrsRasConst* m : {&matte1, &matte2})
    if (apart(*m)) *m = IrsRas(IrsRasConst(*m, work)).duplicate();

  // 5.
  const Map map = dstType.componentMap(0);
  const bool dstMatte = dstType.colorGroup() == CG_Matte;

  // 6. Value cases.
  ValueCase dstCase = dst.buffer()->valueCase();
  ValueCase aCase = pa->buffer()->valueCase();
  ValueCase bCase = pb->buffer()->valueCase();
  ValueCase wCase = pb->buffer()->alphaValueCase();
  ValueCase m1Case = matte1.buffer() ? matte1.buffer()->valueCase() : Zero;
  ValueCase m2Case = matte2.buffer() ? matte2.buffer()->valueCase() : Zero;
  for (ValueCase v : {dstCase, aCase, bCase, wCase, m1Case, m2Case})
    if (v == Encoded) raise(__LINE__, "Illegal operation attempted on encoded buffer");

  // 7. A solid matte is read as a raster of its polarity.
  if (m1Case == Solid) m1Case = matte1.pixelType().isInverted() ? RasterInv : Raster;
  if (m2Case == Solid) m2Case = matte2.pixelType().isInverted() ? RasterInv : Raster;

  // 8. Matte combination (-1: a matte of value One holds srcB out).
  int combination = -1;
  if (m1Case != One && m2Case != One) {
    if (m1Case == Zero && m2Case != Zero) {  // matte2 alone moves into matte1
      matte1 = matte2;
      matte2 = IrsRasConst();
      m1Case = m2Case;
      m2Case = Zero;
    }
    if (m1Case == RasterInv && m2Case == Raster) {
      std::swap(matte1, matte2);
      std::swap(m1Case, m2Case);
    }
    if (m1Case == Zero)
      combination = 0;
    else if (m2Case == Zero)
      combination = m1Case == Raster ? 1 : 2;
    else if (m1Case == Raster)
      combination = m2Case == Raster ? 3 : 4;
    else
      combination = 5;
  }

  const bool aShared = samePixels(*pa, dst), bShared = samePixels(*pb, dst);
  auto copyFrom = [&](const IrsRasConst& src) {
    IrsRas part(dst, work);
    part.copy(IrsRasConst(src, work));
  };
  // 9. Held out: dst is srcA.
  if (wCase == Zero || combination < 0) {
    if (!aShared) copyFrom(*pa);
    return;
  }
  // 10. Opaque srcB without mattes: dst is srcB.
  if (wCase == One && combination == 0) {
    if (!bShared) copyFrom(*pb);
    return;
  }

  const IgcPos corner(work.x0, work.y0);
  const bool m1There = combination >= 1, m2There = combination >= 3;
  // The coverage k of the mattes at the corner, from their stored samples
  // as the kernels form it: the factor of a plain matte is full scale minus
  // its sample, that of an inverted one its sample; a missing matte gives
  // full scale.
  auto cornerCoverage = [&](const Arith& ar, double& kd) -> int64_t {
    IrsSamples s[2];
    bool inverted[2] = {false, false};
    const IrsRasConst* m[2] = {m1There ? &matte1 : nullptr, m2There ? &matte2 : nullptr};
    for (int i = 0; i < 2; ++i) {
      if (!m[i]) {
        s[i].setZero(ar.map);
        continue;
      }
      inverted[i] = m[i]->pixelType().isInverted();
      storedSample(*m[i], corner, ar.dt, s[i]);
    }
    if (ar.isDouble()) {
      const double f0 = inverted[0] ? ar.doubleAt(s[0], 0) : 1.0 - ar.doubleAt(s[0], 0);
      const double f1 = inverted[1] ? ar.doubleAt(s[1], 0) : 1.0 - ar.doubleAt(s[1], 0);
      kd = f0 * f1;
      return 0;
    }
    const int64_t f = ar.factorFull();
    const int64_t f0 = inverted[0] ? ar.intAt(s[0], 0) : f - ar.intAt(s[0], 0);
    const int64_t f1 = inverted[1] ? ar.intAt(s[1], 0) : f - ar.intAt(s[1], 0);
    return ar.mul(f0, f1);
  };

  // 11. Constant alpha.
  bool alphaFill = false, alphaSettled = false;
  IrsSamples alphaValue;
  const bool dstHasAlpha = dst.hasAlpha();
  const Map alphaMap = dstType.matteType().componentMap(0);
  if (dstHasAlpha && isConstant(pa->buffer()->alphaValueCase()) && isConstant(wCase) &&
      (!m1There || isConstant(matte1.buffer()->valueCase())) &&
      (!m2There || isConstant(matte2.buffer()->valueCase()))) {
    const Arith ar(alphaMap == DS228 ? Normal8 : alphaMap);
    IrsSamples sa, sb;
    pa->readAlphaValue(corner, sa);
    pb->readAlphaValue(corner, sb);
    double kd = 0;
    const int64_t k = cornerCoverage(ar, kd);
    alphaValue.setZero(ar.map);
    if (ar.isDouble()) {
      const double aA = ar.doubleAt(sa, 0), w = ar.doubleAt(sb, 0) * kd;
      ar.setDouble(alphaValue, 0, (aA + w) - aA * w);
    } else {
      const int64_t aA = ar.intAt(sa, 0), w = ar.mul(ar.intAt(sb, 0), k);
      ar.setInt(alphaValue, 0, aA + w - ar.mul(aA, w));
    }
    IrsSamples now;
    dst.readAlphaValue(corner, now);
    if (isConstant(dst.buffer()->alphaValueCase()) && now.equals(alphaValue, ar.dt, 1))
      alphaSettled = true;
    else
      alphaFill = true;
  }

  auto alphaPass = [&]() {
    if (alphaFill) {
      IrsSample s = alphaValue.sample(0, IrsMapDataType(alphaMap));
      dst.buffer()->fillAlphaSample(work + dst.offset(), s);
      return;
    }
    if (!dstHasAlpha || alphaSettled) return;
    dst.makeAlphaWritable();
    const ValueCase dA = dst.buffer()->alphaValueCase();
    if (!isStored(dA)) raise(__LINE__, "Operation requires raster buffer");
    const bool aSh = samePixels(*pa, dst), bSh = samePixels(*pb, dst);
    auto solidAsRaster = [](ValueCase v, const IrsRasConst& view) {
      return v == Solid ? (view.matteType().isInverted() ? RasterInv : Raster) : v;
    };
    const ValueCase aA = aSh ? dA : solidAsRaster(pa->buffer()->alphaValueCase(), *pa);
    const ValueCase bA = bSh ? dA : solidAsRaster(pb->buffer()->alphaValueCase(), *pb);
    if (aA == Encoded || bA == Encoded) raise(__LINE__, "Illegal operation attempted on encoded buffer");
    if (combination == 0 && aA == Zero) {
      if (bSh) return;
      IrsRas da = dst.alpha();
      if (isConstant(pb->buffer()->alphaValueCase())) {
        IrsSamples sb;
        pb->readAlphaValue(corner, sb);
        dst.buffer()->fillAlphaSample(work + dst.offset(), sb.sample(0, IrsMapDataType(alphaMap)));
      } else {
        IrsRas part(da, work);
        part.copy(IrsRasConst(pb->alpha(), work));
      }
      return;
    }
    // The kernel first: nothing is opened for a combination without one.
    const Map km = alphaMap == DS228 ? Normal8 : alphaMap;
    const IrsMatteKernel kernel = dA == Raster && aA == Raster && bA == Raster
                                      ? IrsMatteLookupB(1, dA, aA, combination, bA, bA, km)
                                      : IrsMatteLookupA(1, dA, aA, combination, bA, bA, km);
    if (!kernel) raise(__LINE__, "Specific datatype matte");
    IrsMatteKernelParams p;
    p.rect = work;
    p.numComponents = 1;
    Plane gd(true, true), ga(false, true), gb(false, true), g1(false, false), g2(false, false);
    gd.open(dst, work, p.dst);
    if (aSh)
      p.srcA = p.dst;
    else if (isStored(aA))
      ga.open(*pa, work, p.srcA);
    if (bSh)
      p.srcB = p.dst;
    else if (isStored(bA))
      gb.open(*pb, work, p.srcB);
    p.weight = p.srcB;
    if (combination >= 1) g1.open(matte1, work, p.matte1);
    if (combination >= 3) g2.open(matte2, work, p.matte2);
    kernel(&p);
  };

  // 12. Constant colour.
  if (isConstant(aCase) && isConstant(bCase) && isConstant(wCase) &&
      (!m1There || isConstant(matte1.buffer()->valueCase())) &&
      (!m2There || isConstant(matte2.buffer()->valueCase()))) {
    const Arith colour(map);
    const Arith matte(map == DS228 ? Normal8 : map);
    IrsSamples sa, sb, alphaB, out;
    pa->buffer()->readPixelValue(corner + pa->offset(), sa);
    pb->buffer()->readPixelValue(corner + pb->offset(), sb);
    pb->readAlphaValue(corner, alphaB);
    double kd = 0;
    const int64_t k = cornerCoverage(matte, kd);
    out.setZero(map);
    if (colour.isDouble()) {
      const double kw = matte.doubleAt(alphaB, 0) * kd;
      for (int i = 0; i < numComponents; ++i) {
        const double A = colour.doubleAt(sa, i), B = colour.doubleAt(sb, i);
        colour.setDouble(out, i, (kd * B + A) - kw * A);
      }
    } else {
      const int64_t kw = matte.mul(matte.intAt(alphaB, 0), k);
      for (int i = 0; i < numComponents; ++i) {
        const int64_t A = colour.intAt(sa, i), B = colour.intAt(sb, i);
        colour.setInt(out, i, A + colour.mulColour(k, B) - colour.mulColour(kw, A));
      }
    }
    IrsSamples now;
    dst.buffer()->readPixelValue(corner + dst.offset(), now);
    if (!(dst.isSolid() && dst.buffer()->hasContents() && now.equals(out, colour.dt, numComponents)))
      dst.buffer()->fill(work + dst.offset(), out);
    alphaPass();
    return;
  }

  // 13. Colour pass.
  // (A stored plane stays stored: only a constant one is read again.)
  if (!isStored(dstCase) || dstHasAlpha) {
    dst.makeWritable();
    if (!isStored(dstCase)) dstCase = dst.buffer()->valueCase();
  }
  if (!isStored(dstCase)) raise(__LINE__, "Operation requires raster buffer");
  if (aShared) aCase = dstCase;
  if (bShared) {
    bCase = dstCase;
    wCase = dst.buffer()->alphaValueCase();
    if (wCase == Encoded) raise(__LINE__, "Illegal operation attempted on encoded buffer");
    // The weight is now dst's own alpha plane: the held-out and opaque
    // cases are settled as before the pass.
    if (wCase == Zero) {
      if (!aShared) copyFrom(*pa);
      return;
    }
    if (wCase == One && combination == 0) return;
  }
  // Constants are read as rasters of their polarity through a repeating
  // access (a matte dst keeps Zero and One, which its kernels fold).
  auto asRaster = [](IrsPixelType t) { return t.isInverted() ? RasterInv : Raster; };
  if (!dstMatte) {
    if (aCase == One || aCase == Zero) aCase = asRaster(pa->pixelType());
    if (bCase == One || bCase == Zero) bCase = asRaster(pb->pixelType());
  }
  if (aCase == Solid) aCase = asRaster(pa->pixelType());
  if (bCase == Solid) bCase = asRaster(pb->pixelType());
  if (wCase == Solid) wCase = asRaster(pb->matteType());

  if (combination == 0 && aCase == Zero) {  // a matte dst over nothing
    if (!bShared) copyFrom(*pb);
    alphaPass();
    return;
  }
  {
    const IrsMatteKernel kernel = dstCase == Raster && aCase == Raster && bCase == Raster
                                      ? IrsMatteLookupB(numComponents, dstCase, aCase, combination, bCase, wCase, map)
                                      : IrsMatteLookupA(numComponents, dstCase, aCase, combination, bCase, wCase, map);
    if (!kernel) raise(__LINE__, "Specific datatype matte");
    IrsMatteKernelParams p;
    p.rect = work;
    p.numComponents = numComponents;
    Plane gd(true, false), ga(false, false), gb(false, false), gw(false, true), g1(false, false), g2(false, false);
    gd.open(dst, work, p.dst);
    if (aShared)
      p.srcA = p.dst;
    else if (isStored(aCase))
      ga.open(*pa, work, p.srcA);
    if (bShared)
      p.srcB = p.dst;
    else if (isStored(bCase))
      gb.open(*pb, work, p.srcB);
    if (isStored(wCase)) gw.open(*pb, work, p.weight);
    if (combination >= 1) g1.open(matte1, work, p.matte1);
    if (combination >= 3) g2.open(matte2, work, p.matte2);
    kernel(&p);
  }
  // 14.
  alphaPass();
}
