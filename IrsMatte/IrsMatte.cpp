#include "IrsMatte/IrsMatte.h"

#include <cstring>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Irs/IrsArithTables.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsSamples.h"
#include "Irs/IrsScaleDetail.h"
#include "IrsMatte/IrsMatteKernelParams.h"
#include "IrsMatte/IrsMatteTableA.h"
#include "IrsMatte/IrsMatteTableB.h"

using namespace Irs;

namespace {

constexpr const char* kUnit = "IrsMatte__GENERATED";

[[noreturn]] void raise(int line, const char* text) { IgcThrowUnsupported(IgcNewWhere(kUnit, line), text); }

bool isStored(ValueCase v) { return v == Raster || v == RasterInv; }
using IrsScaleDetail::isConstant;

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
  int64_t full = 0;  // integer maps but DS228, whose factors take an Arith of Normal8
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
  // Two factors.
  int64_t mul(int64_t a, int64_t b) const { return (a * b + (full - 1) / 2) / full; }
  // A factor times a colour sample (DS228: a code).
  int64_t mulColour(int64_t f, int64_t v) const { return ds228 ? ds228[f * 256 + v] : mul(f, v); }
};

// Steps 4 to 15 of a call, past the refusals with dst's buffer held (below).
void composite(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst& matte1, IrsRasConst& matte2, const IrsRasConst& srcB,
               IrsPixelType dstType, int numComponents);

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

  composite(dst, srcA, matte1, matte2, srcB, dstType, numComponents);
}

namespace {

// The factor polarity a constant or solid operand is read with.
ValueCase polarityOf(IrsPixelType t) { return t.isInverted() ? RasterInv : Raster; }

// The value cases of the planes one kernel call reads and writes, and
// whether srcA and srcB are dst's own pixels.
struct PlaneCases {
  ValueCase dst, srcA, srcB, weight;
  bool aShared, bShared;
};

// The steps of one call after the refusals, with dst's buffer held: the
// working rectangle, the value cases and the matte combination, then the
// copies, the constant results and the kernel passes.
class Composite {
 public:
  Composite(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst& matte1, IrsRasConst& matte2, const IrsRasConst& srcB,
            IrsPixelType dstType, int numComponents)
      : dst_(dst),
        pa_(&srcA),
        pb_(&srcB),
        matte1_(matte1),
        matte2_(matte2),
        dstType_(dstType),
        numComponents_(numComponents) {}
  Composite(const Composite&) = delete;
  Composite& operator=(const Composite&) = delete;

  void run() {
    if (!findWork()) return;
    readApartFromCopies();
    readCases();
    combineMattes();
    if (settledByCopy()) return;
    corner_ = IgcPos(work_.x0, work_.y0);
    m1There_ = combination_ >= 1;
    m2There_ = combination_ >= 3;
    decideConstantAlpha();
    if (!constantColour() && !colourPass()) return;
    alphaPass();
  }

 private:
  // 4. Working rectangle, inside every buffer; false when it is empty.
  bool findWork() {
    work_ = dst_.accessibleRect();
    work_ &= pa_->accessibleRect();
    work_ &= pb_->accessibleRect();
    if (matte1_.buffer()) work_ &= matte1_.accessibleRect();
    if (matte2_.buffer()) work_ &= matte2_.accessibleRect();
    return work_.x1 - work_.x0 > 0 && work_.y1 - work_.y0 > 0;
  }

  // An operand over another region of dst's buffer is read from a copy of
  // its part of the working rectangle.
  bool apart(const IrsRasConst& v) const { return v.buffer() && v.buffer() == dst_.buffer() && !samePixels(v, dst_); }
  void readApartFromCopies() {
    if (apart(*pa_)) pa_ = &(aCopy_ = IrsRas(IrsRasConst(*pa_, work_)).duplicate());
    if (apart(*pb_)) pb_ = &(bCopy_ = IrsRas(IrsRasConst(*pb_, work_)).duplicate());
    for (IrsRasConst* m : {&matte1_, &matte2_})
      if (apart(*m)) *m = IrsRas(IrsRasConst(*m, work_)).duplicate();
  }

  // 5.-7. The map, the value cases; a solid matte is read as a raster of its
  // polarity.
  void readCases() {
    map_ = dstType_.componentMap(0);
    dstMatte_ = dstType_.colorGroup() == CG_Matte;
    dstCase_ = dst_.buffer()->valueCase();
    aCase_ = pa_->buffer()->valueCase();
    bCase_ = pb_->buffer()->valueCase();
    wCase_ = pb_->buffer()->alphaValueCase();
    m1Case_ = matte1_.buffer() ? matte1_.buffer()->valueCase() : Zero;
    m2Case_ = matte2_.buffer() ? matte2_.buffer()->valueCase() : Zero;
    for (ValueCase v : {dstCase_, aCase_, bCase_, wCase_, m1Case_, m2Case_})
      if (v == Encoded) raise(__LINE__, "Illegal operation attempted on encoded buffer");
    if (m1Case_ == Solid) m1Case_ = polarityOf(matte1_.pixelType());
    if (m2Case_ == Solid) m2Case_ = polarityOf(matte2_.pixelType());
  }

  // 8. Matte combination (-1: a matte of value One holds srcB out).
  void combineMattes() {
    if (m1Case_ == One || m2Case_ == One) return;
    if (m1Case_ == Zero && m2Case_ != Zero) {  // matte2 alone moves into matte1
      matte1_ = matte2_;
      matte2_ = IrsRasConst();
      m1Case_ = m2Case_;
      m2Case_ = Zero;
    }
    if (m1Case_ == RasterInv && m2Case_ == Raster) {
      std::swap(matte1_, matte2_);
      std::swap(m1Case_, m2Case_);
    }
    if (m1Case_ == Zero)
      combination_ = 0;
    else if (m2Case_ == Zero)
      combination_ = m1Case_ == Raster ? 1 : 2;
    else if (m1Case_ == Raster)
      combination_ = m2Case_ == Raster ? 3 : 4;
    else
      combination_ = 5;
  }

  void copyFrom(const IrsRasConst& src) {
    IrsRas part(dst_, work_);
    part.copy(IrsRasConst(src, work_));
  }

  // 9. Held out: dst is srcA. 10. Opaque srcB without mattes: dst is srcB.
  bool settledByCopy() {
    aShared_ = samePixels(*pa_, dst_);
    bShared_ = samePixels(*pb_, dst_);
    if (wCase_ == Zero || combination_ < 0) {
      if (!aShared_) copyFrom(*pa_);
      return true;
    }
    if (wCase_ == One && combination_ == 0) {
      if (!bShared_) copyFrom(*pb_);
      return true;
    }
    return false;
  }

  bool mattesConstant() const {
    return (!m1There_ || isConstant(matte1_.buffer()->valueCase())) &&
           (!m2There_ || isConstant(matte2_.buffer()->valueCase()));
  }

  // The coverage k of the mattes at the corner, from their stored samples
  // as the kernels form it: the factor of a plain matte is full scale minus
  // its sample, that of an inverted one its sample; a missing matte gives
  // full scale.
  int64_t cornerCoverage(const Arith& ar, double& kd) const {
    IrsSamples s[2];
    bool inverted[2] = {false, false};
    const IrsRasConst* m[2] = {m1There_ ? &matte1_ : nullptr, m2There_ ? &matte2_ : nullptr};
    for (int i = 0; i < 2; ++i) {
      if (!m[i]) {
        s[i].setZero(ar.map);
        continue;
      }
      inverted[i] = m[i]->pixelType().isInverted();
      storedSample(*m[i], corner_, ar.dt, s[i]);
    }
    if (ar.isDouble()) {
      const double f0 = inverted[0] ? ar.doubleAt(s[0], 0) : 1.0 - ar.doubleAt(s[0], 0);
      const double f1 = inverted[1] ? ar.doubleAt(s[1], 0) : 1.0 - ar.doubleAt(s[1], 0);
      kd = f0 * f1;
      return 0;
    }
    const int64_t f = ar.full;
    const int64_t f0 = inverted[0] ? ar.intAt(s[0], 0) : f - ar.intAt(s[0], 0);
    const int64_t f1 = inverted[1] ? ar.intAt(s[1], 0) : f - ar.intAt(s[1], 0);
    return ar.mul(f0, f1);
  }

  // 11. Constant alpha: one value, either already held by dst's constant
  // alpha plane (settled) or to be filled.
  void decideConstantAlpha() {
    dstHasAlpha_ = dst_.hasAlpha();
    alphaMap_ = dstType_.matteType().componentMap(0);
    if (!dstHasAlpha_ || !isConstant(pa_->buffer()->alphaValueCase()) || !isConstant(wCase_) || !mattesConstant())
      return;
    const Arith ar(alphaMap_ == DS228 ? Normal8 : alphaMap_);
    IrsSamples sa, sb;
    pa_->readAlphaValue(corner_, sa);
    pb_->readAlphaValue(corner_, sb);
    double kd = 0;
    const int64_t k = cornerCoverage(ar, kd);
    alphaValue_.setZero(ar.map);
    if (ar.isDouble()) {
      const double aA = ar.doubleAt(sa, 0), w = ar.doubleAt(sb, 0) * kd;
      ar.setDouble(alphaValue_, 0, (aA + w) - aA * w);
    } else {
      const int64_t aA = ar.intAt(sa, 0), w = ar.mul(ar.intAt(sb, 0), k);
      ar.setInt(alphaValue_, 0, aA + w - ar.mul(aA, w));
    }
    IrsSamples now;
    dst_.readAlphaValue(corner_, now);
    if (isConstant(dst_.buffer()->alphaValueCase()) && now.equals(alphaValue_, ar.dt, 1))
      alphaSettled_ = true;
    else
      alphaFill_ = true;
  }

  // 12. Constant colour: one fill, none when a solid dst holds it already;
  // false when the colour is not one value.
  bool constantColour() {
    if (!isConstant(aCase_) || !isConstant(bCase_) || !isConstant(wCase_) || !mattesConstant()) return false;
    const Arith colour(map_);
    const Arith matte(map_ == DS228 ? Normal8 : map_);
    IrsSamples sa, sb, alphaB, out;
    pa_->buffer()->readPixelValue(corner_ + pa_->offset(), sa);
    pb_->buffer()->readPixelValue(corner_ + pb_->offset(), sb);
    pb_->readAlphaValue(corner_, alphaB);
    double kd = 0;
    const int64_t k = cornerCoverage(matte, kd);
    out.setZero(map_);
    if (colour.isDouble()) {
      const double kw = matte.doubleAt(alphaB, 0) * kd;
      for (int i = 0; i < numComponents_; ++i) {
        const double A = colour.doubleAt(sa, i), B = colour.doubleAt(sb, i);
        colour.setDouble(out, i, (kd * B + A) - kw * A);
      }
    } else {
      const int64_t kw = matte.mul(matte.intAt(alphaB, 0), k);
      for (int i = 0; i < numComponents_; ++i) {
        const int64_t A = colour.intAt(sa, i), B = colour.intAt(sb, i);
        colour.setInt(out, i, A + colour.mulColour(k, B) - colour.mulColour(kw, A));
      }
    }
    IrsSamples now;
    dst_.buffer()->readPixelValue(corner_ + dst_.offset(), now);
    if (!(dst_.isSolid() && dst_.buffer()->hasContents() && now.equals(out, colour.dt, numComponents_)))
      dst_.buffer()->fill(work_ + dst_.offset(), out);
    return true;
  }

  // 13. Colour pass; false when dst's own alpha, as the weight of a srcB that
  // is dst, settles the call without the alpha pass.
  bool colourPass() {
    // (A stored plane stays stored: only a constant one is read again.)
    if (!isStored(dstCase_) || dstHasAlpha_) {
      dst_.makeWritable();
      if (!isStored(dstCase_)) dstCase_ = dst_.buffer()->valueCase();
    }
    if (!isStored(dstCase_)) raise(__LINE__, "Operation requires raster buffer");
    if (aShared_) aCase_ = dstCase_;
    if (bShared_) {
      bCase_ = dstCase_;
      wCase_ = dst_.buffer()->alphaValueCase();
      if (wCase_ == Encoded) raise(__LINE__, "Illegal operation attempted on encoded buffer");
      // The weight is now dst's own alpha plane: the held-out and opaque
      // cases are settled as before the pass.
      if (wCase_ == Zero) {
        if (!aShared_) copyFrom(*pa_);
        return false;
      }
      if (wCase_ == One && combination_ == 0) return false;
    }
    // Constants are read as rasters of their polarity through a repeating
    // access (a matte dst keeps Zero and One, which its kernels fold).
    if (!dstMatte_) {
      if (aCase_ == One || aCase_ == Zero) aCase_ = polarityOf(pa_->pixelType());
      if (bCase_ == One || bCase_ == Zero) bCase_ = polarityOf(pb_->pixelType());
    }
    if (aCase_ == Solid) aCase_ = polarityOf(pa_->pixelType());
    if (bCase_ == Solid) bCase_ = polarityOf(pb_->pixelType());
    if (wCase_ == Solid) wCase_ = polarityOf(pb_->matteType());

    if (combination_ == 0 && aCase_ == Zero) {  // a matte dst over nothing
      if (!bShared_) copyFrom(*pb_);
      return true;
    }
    runKernel(numComponents_, false, map_, PlaneCases{dstCase_, aCase_, bCase_, wCase_, aShared_, bShared_});
    return true;
  }

  // 14. Alpha plane: the constant fill, or the per-pixel pass.
  void alphaPass() {
    if (alphaFill_) {
      IrsSample s = alphaValue_.sample(0, IrsMapDataType(alphaMap_));
      dst_.buffer()->fillAlphaSample(work_ + dst_.offset(), s);
      return;
    }
    if (!dstHasAlpha_ || alphaSettled_) return;
    dst_.makeAlphaWritable();
    const ValueCase dA = dst_.buffer()->alphaValueCase();
    if (!isStored(dA)) raise(__LINE__, "Operation requires raster buffer");
    const bool aSh = samePixels(*pa_, dst_), bSh = samePixels(*pb_, dst_);
    auto solidAsRaster = [](ValueCase v, const IrsRasConst& view) {
      return v == Solid ? polarityOf(view.matteType()) : v;
    };
    const ValueCase aA = aSh ? dA : solidAsRaster(pa_->buffer()->alphaValueCase(), *pa_);
    const ValueCase bA = bSh ? dA : solidAsRaster(pb_->buffer()->alphaValueCase(), *pb_);
    if (aA == Encoded || bA == Encoded) raise(__LINE__, "Illegal operation attempted on encoded buffer");
    if (combination_ == 0 && aA == Zero) {
      // srcB's alpha plane; a constant one would have made the alpha one
      // value (step 11).
      if (bSh) return;
      IrsRas part(dst_.alpha(), work_);
      part.copy(IrsRasConst(pb_->alpha(), work_));
      return;
    }
    runKernel(1, true, alphaMap_ == DS228 ? Normal8 : alphaMap_, PlaneCases{dA, aA, bA, bA, aSh, bSh});
  }

  // One kernel call over the working rectangle, on the colour planes or on
  // the alpha planes (the mattes are read through their pixel planes). The
  // kernel is chosen first: nothing is opened for a combination without one.
  void runKernel(int components, bool alphaPlanes, Map map, const PlaneCases& c) {
    const IrsMatteKernel kernel = c.dst == Raster && c.srcA == Raster && c.srcB == Raster
                                      ? IrsMatteLookupB(components, c.dst, c.srcA, combination_, c.srcB, c.weight, map)
                                      : IrsMatteLookupA(components, c.dst, c.srcA, combination_, c.srcB, c.weight, map);
    if (!kernel) raise(__LINE__, "Specific datatype matte");
    IrsMatteKernelParams p;
    p.rect = work_;
    p.numComponents = components;
    Plane gd(true, alphaPlanes), ga(false, alphaPlanes), gb(false, alphaPlanes), gw(false, true), g1(false, false),
        g2(false, false);
    gd.open(dst_, work_, p.dst);
    if (c.aShared)
      p.srcA = p.dst;
    else if (isStored(c.srcA))
      ga.open(*pa_, work_, p.srcA);
    if (c.bShared)
      p.srcB = p.dst;
    else if (isStored(c.srcB))
      gb.open(*pb_, work_, p.srcB);
    if (alphaPlanes)
      p.weight = p.srcB;
    else if (isStored(c.weight))
      gw.open(*pb_, work_, p.weight);
    if (combination_ >= 1) g1.open(matte1_, work_, p.matte1);
    if (combination_ >= 3) g2.open(matte2_, work_, p.matte2);
    kernel(&p);
  }

  IrsRas& dst_;
  const IrsRasConst* pa_;
  const IrsRasConst* pb_;
  IrsRasConst& matte1_;
  IrsRasConst& matte2_;
  IrsRasConst aCopy_, bCopy_;
  const IrsPixelType dstType_;
  const int numComponents_;
  IgcRect work_;
  IgcPos corner_;
  Map map_ = Normal8;
  bool dstMatte_ = false;
  ValueCase dstCase_ = Zero, aCase_ = Zero, bCase_ = Zero, wCase_ = Zero, m1Case_ = Zero, m2Case_ = Zero;
  int combination_ = -1;
  bool m1There_ = false, m2There_ = false;
  bool aShared_ = false, bShared_ = false;
  bool dstHasAlpha_ = false;
  Map alphaMap_ = Normal8;
  bool alphaFill_ = false, alphaSettled_ = false;
  IrsSamples alphaValue_;
};

void composite(IrsRas& dst, const IrsRasConst& srcA, IrsRasConst& matte1, IrsRasConst& matte2, const IrsRasConst& srcB,
               IrsPixelType dstType, int numComponents) {
  Composite(dst, srcA, matte1, matte2, srcB, dstType, numComponents).run();
}

}  // namespace
