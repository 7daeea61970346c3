/*
 * Presents part of another buffer as a buffer of its own: a rectangle of the target, turned by a
 * symmetry, with some of its components and, on request, a separate alpha buffer. Alias pixels
 * start at (0, 0) and are mapped back to target pixels through invTransformD; the separate alpha
 * is already in alias coordinates and is used unmapped. Opening samples opens a second access on
 * the target and lists it under the caller's record, so the end must come with that same record. A
 * lock shared by the aliases guards these lists. The mapping is worked out once, in the
 * constructor.
 */
#include "Irs/IrsBuf_Alias.h"

#include <cstring>
#include <ostream>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcException.h"
#include "Igc/IgcMutex.h"
#include "Irs/IrsBitPtr.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRectAffine.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

// One open sample access through an alias: the alias's own access on the
// target, and the caller's record it serves (the key it is found by).
struct IrsBuf_AliasAcc : IgcDqNode<IrsBuf_AliasAcc>, IgcAllocPoolCDT {
  IrsBuf_AliasAcc(bool write, bool noMutate, bool alpha, IrsBufAccess* client) noexcept
      : targetAccess(write, noMutate, alpha), clientAccess(client) {}
  IrsBufAccess targetAccess;
  // Not owned. Just its address is compared, so the caller must keep the record in place until the
  // access ends.
  IrsBufAccess* clientAccess;
};

namespace {

constexpr const char* kAliasOp = "Unsupported operation on aliased buffer";

// The line comes in as an argument because __LINE__ written here would report this helper for each
// refusal.
[[noreturn]] void refuse(int line) { IgcThrowUnsupported(IgcNewWhere("IrsBuf_Alias", line), kAliasOp); }

// Shared by the access lists of all aliases. It is held just while a list is changed, searched or
// counted; opening and closing on the target and deleting entries happen outside it. Constant
// initialisation makes it ready before dynamic initialisation of static objects starts.
constinit IgcMutex gAccLock("IrsBuf_AliasAccLock");

struct AccLockHold {
  AccLockHold() noexcept { gAccLock.lock(); }
  ~AccLockHold() { gAccLock.unlock(); }
  // A copy would unlock the mutex a second time.
  AccLockHold(const AccLockHold&) = delete;
  AccLockHold& operator=(const AccLockHold&) = delete;
};

using IrsBufDetail::componentCount;

using IrsBufDetail::dataTypeOf;

// Sample k of a block, and the reverse, at the map's width.
template <Map M>
auto get(const uint8_t* b, int k) {
  using T = IrsMapTraits<M>;
  // Packed samples share a byte and have no address of their own, so they are reached through a
  // bit pointer.
  if constexpr (T::packed) {
    return static_cast<unsigned>(IrsBitPtrConst<T::bits>(b, 0)[k]);
  } else {
    typename T::Sample v;
    // memcpy puts no alignment demand on the block and needs no pointer cast to the sample type.
    std::memcpy(&v, b + k * sizeof(v), sizeof(v));
    return v;
  }
}
template <Map M, class V>
void put(uint8_t* b, int k, V v) {
  using T = IrsMapTraits<M>;
  if constexpr (T::packed) {
    IrsBitPtr<T::bits>(b, 0)[k] = static_cast<int>(v);
  } else {
    // The cast comes first so that sizeof(s) is the stored width, whatever type V is.
    const auto s = static_cast<typename T::Sample>(v);
    std::memcpy(b + k * sizeof(s), &s, sizeof(s));
  }
}

// Copies count samples from[fromFirst..] to to[toFirst..] at the map's width.
void moveSamples(Map map, const uint8_t* from, int fromFirst, uint8_t* to, int toFirst, int count) {
  // The run-time map becomes a compile-time tag, so each width gets its own loop. Samples go in
  // ascending order and the callers here pass two separate blocks; an overlapping move to higher
  // positions would read samples it had already overwritten.
  IrsSwitchMapNoInd(map, [&](auto tag) {
    constexpr Map M = decltype(tag)::value;
    for (int i = 0; i < count; ++i) put<M>(to, toFirst + i, get<M>(from, fromFirst + i));
  });
}

// Gives the case of a buffer whose samples are read inverted. Swapping twice restores the first
// case. Other cases, such as Solid, pass through, because one inverted colour is still one colour.
ValueCase swapped(ValueCase v) {
  switch (v) {
    case Raster:
      return RasterInv;
    case RasterInv:
      return Raster;
    case Zero:
      return One;
    case One:
      return Zero;
    default:
      return v;
  }
}

// The orientation about the centre of rect, translated so that the mapped
// rectangle starts at (0, 0). All values are multiples of 0.5 and the linear
// part is a signed permutation, so the mapping and its inverse are exact:
// pixel centres go to pixel centres, also when width plus height is odd.
IgcAffine aliasTransform(IgcSymmetry s, const IgcRect& r) {
  // Example: a quarter turn of (10, 20)-(14, 23) about its centre (12, 21.5) gives bounds (10.5,
  // 19.5)-(13.5, 23.5). The translation by (-10.5, -19.5) moves them to (0, 0)-(3, 4), so the
  // edges are whole numbers again.
  IgcAffine a;
  a.setSymmetry(s, (r.x0 + r.x1) * 0.5, (r.y0 + r.y1) * 0.5);
  const IgcFRect bounds = IgcTransformBounds(IgcFRect(r), a);
  a.translate(-bounds.x0, -bounds.y0);
  return a;
}

}  // namespace

IrsBuf_Alias::IrsBuf_Alias(IrsBuf* target, IrsPixelType pixelType, IgcSmartPointer<CvxColorSpace> colorSpace,
                           const IgcRect* rect, bool useAlpha, IrsBuf* alpha, IgcSymmetry symmetry, int planeOffset)
    : targetD(target),
      pixelTypeD(pixelType),
      colorSpaceD(static_cast<IgcSmartPointer<CvxColorSpace>&&>(colorSpace)),
      symmetryD(symmetry),
      rectD(rect ? *rect : target->rect()),
      planeOffsetD(planeOffset),
      alphaD(useAlpha ? alpha : nullptr),
      useAlphaD(useAlpha) {
  // Everything is checked before the alias is usable; a refusal frees it.
  if (symmetry.code() < 0 || symmetry.code() > 7) refuse(__LINE__);
  // An empty rectangle is accepted wherever it lies, as it maps to no target pixel.
  if (!(rectD.isEmpty() || target->rect().contains(rectD))) refuse(__LINE__);
  const IrsPixelType tt = target->pixelType();
  // Samples are read and written in place in the target's memory, so both types must agree on the
  // sample width.
  if (dataTypeOf(pixelType) != dataTypeOf(tt)) refuse(__LINE__);
  // With a target of 4 components and an alias of 1, offsets 0 to 3 pass. An alias with more
  // components than the target makes the upper limit negative, so no offset passes.
  if (planeOffset < 0 || planeOffset > tt.numComponents() - pixelType.numComponents()) refuse(__LINE__);
  const IgcAffine a = aliasTransform(symmetry, rectD);
  invTransformD = a.inverse();
  dimD = (rectD * a).size();
  // Has to follow the setting of dimD: the alpha buffer is addressed with alias positions and must
  // cover the turned size, not the size of rectD.
  if (alphaD && !alphaD->rect().contains(IgcRect(dimD))) refuse(__LINE__);
}

IrsBuf_Alias::~IrsBuf_Alias() {
  alphaD.release();
  colorSpaceD.release();
  targetD.release();
}

IgcSmartPointer<IrsBuf>& IrsBuf_Alias::create(IgcSmartPointer<IrsBuf>& out, IrsBuf* target, IrsPixelType pixelType,
                                              IgcSmartPointer<CvxColorSpace> colorSpace, const IgcRect& rect,
                                              bool useAlpha, IrsBuf* alpha, IgcSymmetry symmetry, int planeOffset) {
  IgcRect r = rect;
  // Both holds keep their buffers referenced for the whole call, also when out is the pointer
  // through which the caller owned the target and is overwritten at the end.
  IgcSmartPointer<IrsBuf> alphaHold(useAlpha ? alpha : nullptr);
  IgcSmartPointer<IrsBuf> targetHold(target);
  if (auto* x = dynamic_cast<IrsBuf_Alias*>(target)) {
    // Fold: one alias of the underlying buffer.
    r = x->targetRectOf(rect);
    // A caller that asks for no alpha of its own gets the alpha that x shows, not that of the
    // buffer beneath x.
    if (!useAlpha && x->useAlphaD) {
      useAlpha = true;
      if (!x->alphaD) {
        // x shows no alpha at all. useAlpha stays true with a null buffer, which keeps the
        // target's alpha hidden in the folded alias too.
        alphaHold.release();
      } else if (symmetry.code() == 0 && rect == IgcRect(x->dimD)) {
        // The new alias sees all of x unturned, so x's alpha buffer already fits its coordinates
        // and can be shared.
        alphaHold = x->alphaD;
      } else {
        // X's alpha plane seen as this alias sees X's pixels.
        IgcSmartPointer<IrsBuf> a;
        // Must use the caller's rect and symmetry before the latter is composed below: x's alpha
        // is already in x's orientation, and composing first would turn it twice.
        create(a, x->alphaD.get(), x->alphaD->pixelType(), x->colorSpaceD, rect, false, nullptr, symmetry, 0);
        alphaHold = a;
      }
    }
    IgcSymmetry s = symmetry;
    // The folded alias looks straight at x's target, so it needs both turns in one symmetry.
    s.compose(x->symmetryD);
    symmetry = s;
    // Both offsets lie within the target's samples once checked; a sum past
    // them is refused by the construction below.
    if (planeOffset < 0 || planeOffset > IrsSamples::kCount) refuse(__LINE__);
    // The range check had to come before the sum: an offset of -1 on top of x's 2 would give 1 and
    // could pass the constructor.
    planeOffset += x->planeOffsetD;
    // Last use of x in the fold; from here on the hold refers to the buffer beneath it.
    targetHold = x->targetD;
  }
  IrsBuf* t = targetHold.get();
  // Nothing would differ from the target, so the target itself is returned. Colour spaces are
  // compared by pointer: two equal but separate objects still lead to an alias.
  if (pixelType == t->pixelType() && colorSpace.get() == t->getColorSpace().get() && r == t->rect() && !useAlpha &&
      symmetry.code() == 0 && planeOffset == 0) {
    out = targetHold;
    return out;
  }
  IgcSmartPointer<IrsBuf> fresh =
      new IrsBuf_Alias(t, pixelType, static_cast<IgcSmartPointer<CvxColorSpace>&&>(colorSpace), &r, useAlpha,
                       alphaHold.get(), symmetry, planeOffset);
  out = fresh;
  return out;
}

// Maps the pixel's centre and takes the floor, because a corner would land on the wrong side of a
// mirrored edge. For a target rectangle from x = 10 to 14 mirrored left to right, alias x = 0
// gives 0.5, then 13.5, then 13; the bare corner would give 14, outside the rectangle.
IgcPos IrsBuf_Alias::targetPosition(IgcPos p) const noexcept {
  const IgcFXY c = IgcFXY(p.x + 0.5, p.y + 0.5) * invTransformD;
  const IgcXY f = c.floor();
  return IgcPos(f.x, f.y);
}

// Does not clip. Callers that fill cut the rectangle to the alias first.
IgcRect IrsBuf_Alias::targetRectOf(const IgcRect& r) const noexcept { return r * invTransformD; }

// Increments are steps, not positions, so just the linear part of the symmetry applies and the
// translation is left out. With a = 0, c = 1, b = -1 and d = 0, target increments (3, 300) become
// (300, -3): one step right in the alias is one row down in the target.
IgcXY IrsBuf_Alias::turned(IgcXY incs) const noexcept {
  IgcAffine s;
  s.setSymmetry(symmetryD, 0.0, 0.0);
  return IgcFXY(s.a * incs.x + s.c * incs.y, s.b * incs.x + s.d * incs.y).round();
}

int IrsBuf_Alias::openAccessCount() const {
  AccLockHold hold;
  return accessListD.count();
}

// Capabilities and in-place changes.

bool IrsBuf_Alias::canMaterializeColor() const {
  if (!targetD->canMaterializeColor()) return false;
  // The separate alpha plane is the colour of its own buffer, hence the colour question to it.
  if (useAlphaD && usesAlpha()) return alphaD->canMaterializeColor();
  return true;
}

// Mirrors materializeAlpha: with a separate alpha both buffers are prepared, so both must be able
// to; without a buffer the answer is false, where materializeAlpha refuses.
bool IrsBuf_Alias::canMaterializeAlpha() const {
  if (useAlphaD) return alphaD && alphaD->canMaterializeColor() && targetD->canMaterializeColor();
  return targetD->canMaterializeAlpha();
}

bool IrsBuf_Alias::canSetHasAlpha() const { return useAlphaD ? false : targetD->canSetHasAlpha(); }

void IrsBuf_Alias::materializeColor() {
  targetD->prepareColorWrite();
  if (useAlphaD && usesAlpha()) alphaD->prepareColorWrite();
}

void IrsBuf_Alias::materializeAlpha() {
  if (useAlphaD) {
    // Refused before either buffer has been prepared.
    if (!alphaD) refuse(__LINE__);
    alphaD->prepareColorWrite();
    targetD->prepareColorWrite();
  } else {
    targetD->prepareAlphaWrite();
  }
}

// These setters refuse whatever the argument. A new orientation, for one, would leave
// invTransformD and dimD stale, since they are derived in the constructor and not again.
void IrsBuf_Alias::setIncrementsBoth(IgcXY, IgcXY) { refuse(__LINE__); }
void IrsBuf_Alias::setIncrements(IgcXY) { refuse(__LINE__); }
void IrsBuf_Alias::setColorSpace(IgcSmartPointer<CvxColorSpace>) { refuse(__LINE__); }
void IrsBuf_Alias::invertMatte() { refuse(__LINE__); }
void IrsBuf_Alias::setPixelType(IrsPixelType) { refuse(__LINE__); }
void IrsBuf_Alias::reorient(IgcSymmetry) { refuse(__LINE__); }
void IrsBuf_Alias::setAlphaBuffer(IrsBuf*) { refuse(__LINE__); }
void IrsBuf_Alias::setColormap(IrsBuf*) { refuse(__LINE__); }

void IrsBuf_Alias::setPremultiplied(bool b) {
  // Asking for the state the alias already has is accepted as a no-op; a real change is refused.
  if (b != pixelTypeD.isPremultiplied()) refuse(__LINE__);
}

void IrsBuf_Alias::setHasAlpha(bool b) {
  if (useAlphaD) {
    // Whether a separate alpha exists is fixed at construction, so just the present state is
    // accepted.
    if (b != static_cast<bool>(alphaD)) refuse(__LINE__);
    return;
  }
  targetD->changeHasAlpha(b);
}

ValueCase IrsBuf_Alias::valueCase() const {
  // This is the case of the whole target, so a rectangle of one colour inside a raster target
  // still reports a raster. When the senses differ, a target that is Zero reads as One.
  const ValueCase v = targetD->valueCase();
  return flipped() ? swapped(v) : v;
}

bool IrsBuf_Alias::alphaHasContents() const {
  // A missing alpha counts as having contents, since reading it gives a defined value, full scale.
  if (useAlphaD) return alphaD ? alphaD->hasContents() : true;
  return targetD->alphaHasContents();
}

void IrsBuf_Alias::markAlphaHasContents() {
  if (useAlphaD) {
    if (alphaD) alphaD->markHasContents();
    return;
  }
  targetD->markAlphaHasContents();
}

// Sample access.

void IrsBuf_Alias::beginTargetAccess(IrsBufAccess& record, bool alpha, const IgcRect& rect, IgcXY position,
                                     IrsSamplePtr& first, IgcXY& incs) {
  // The entry is listed before the target opens its access, and its key is the record's address.
  // The lock covers just the list change.
  auto* acc = new IrsBuf_AliasAcc(record.isWrite(), record.isNoMutate(), alpha, &record);
  {
    AccLockHold hold;
    accessListD.prepend(acc);
  }
  const IgcPos p = targetPosition(IgcPos(position.x, position.y));
  IgcXY targetIncs;
  try {
    if (alpha)
      targetD->openAlphaAccess(acc->targetAccess, targetRectOf(rect), p.xy(), first, targetIncs);
    else
      targetD->openAccess(acc->targetAccess, targetRectOf(rect), p.xy(), first, targetIncs);
  } catch (...) {
    // No end follows for the caller's record: take this one off the list.
    {
      AccLockHold hold;
      acc->unlink();
    }
    delete acc;
    throw;
  }
  // first already points at the right target sample; the target's increments still run along the
  // target's axes and have to be turned.
  incs = turned(targetIncs);
}

void IrsBuf_Alias::beginAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                               IgcXY& incs) {
  // The data type is checked before anything is opened.
  const IgcDataTypeId dt = dataTypeOf(pixelTypeD);
  IrsSwitchDataType(dt, [](auto) {});
  beginTargetAccess(record, false, rect, position, first, incs);
  // Counted in samples, not bytes: offset 2 moves two bytes at 8 bits and two bits at 1 bit. The
  // alpha path has no such step, because the offset selects colour components.
  first.advance(dt, planeOffsetD);
}

void IrsBuf_Alias::beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                                    IgcXY& incs) {
  if (useAlphaD) {
    if (!alphaD) IrsBufDetail::refuse();
    // The caller's record goes straight to the alpha buffer and no list entry is made, so
    // endAlphaAccess must take the same branch.
    alphaD->openAccess(record, rect, position, first, incs);
    return;
  }
  beginTargetAccess(record, true, rect, position, first, incs);
}

// Finds the entry by the record's address and takes it off the list before closing, so a second
// end with the same record is reported as a logic error.
void IrsBuf_Alias::endTargetAccess(IrsBufAccess& record) {
  IrsBuf_AliasAcc* found = nullptr;
  {
    AccLockHold hold;
    for (IrsBuf_AliasAcc& a : accessListD) {
      if (a.clientAccess == &record) {
        found = &a;
        break;
      }
    }
    if (found) found->unlink();
  }
  if (!found) IgcThrowLogicError(IgcNewWhere("IrsBuf_Alias", __LINE__), "IrsBuf_Alias: end of an access not begun");
  // Frees the entry on leaving the function, also when the target's close throws.
  struct Free {
    IrsBuf_AliasAcc* a;
    ~Free() { delete a; }
  } free{found};
  // The entry remembers which kind of access was opened, so one function serves both ends.
  if (found->targetAccess.isAlpha())
    targetD->closeAlphaAccess(found->targetAccess);
  else
    targetD->closeAccess(found->targetAccess);
}

void IrsBuf_Alias::endAccess(IrsBufAccess& record) { endTargetAccess(record); }

void IrsBuf_Alias::endAlphaAccess(IrsBufAccess& record) {
  if (useAlphaD) {
    // Without an alpha buffer the begin was refused, so there is nothing to close.
    if (alphaD) alphaD->closeAccess(record);
    return;
  }
  endTargetAccess(record);
}

// Description.

IrsPixelType IrsBuf_Alias::mattePixelType() const {
  if (useAlphaD) return alphaD ? alphaD->pixelType() : pixelTypeD.matteType();
  return targetD->mattePixelType();
}

ValueCase IrsBuf_Alias::alphaValueCase() const {
  // A missing alpha reads as opaque, the same answer readAlphaSample gives.
  if (useAlphaD) return alphaD ? alphaD->valueCase() : One;
  return targetD->alphaValueCase();
}

bool IrsBuf_Alias::hasAlpha() const { return useAlphaD ? static_cast<bool>(alphaD) : targetD->hasAlpha(); }

// Clips in alias coordinates. The separate alpha takes the clipped rectangle as it is, while the
// target needs it mapped. With alpha switched off the fill is dropped without an error.
void IrsBuf_Alias::fillAlpha(const IgcRect& rect, const IrsSamples& alpha) {
  const IgcRect r = rect & this->rect();
  if (r.isEmpty()) return;
  if (useAlphaD) {
    if (alphaD) alphaD->fill(r, alpha);
    return;
  }
  targetD->fillAlpha(targetRectOf(r), alpha);
}

void IrsBuf_Alias::fillAlphaSample(const IgcRect& rect, const IrsSample& alpha) {
  const IgcRect r = rect & this->rect();
  if (r.isEmpty()) return;
  if (useAlphaD) {
    if (!alphaD) return;
    IrsSamples block;
    // fill takes a block of samples, so the single sample is placed at its front.
    std::memcpy(block.bytes(), alpha.bytes(), IrsSample::kBytes);
    alphaD->fill(r, block);
    return;
  }
  targetD->fillAlphaSample(targetRectOf(r), alpha);
}

void IrsBuf_Alias::fillAlphaOne() {
  if (!useAlphaD) return targetD->fillAlphaOne();
  if (!alphaD) return;
  IrsSamples one;
  // Full scale is taken from the alpha buffer's own map, which need not be the map of the alias's
  // colour.
  one.setOne(alphaD->pixelType().componentMap(0));
  alphaD->fill(alphaD->rect(), one);
}

void IrsBuf_Alias::fillAlphaZero() {
  if (!useAlphaD) return targetD->fillAlphaZero();
  if (!alphaD) return;
  IrsSamples zero;
  zero.setZero(alphaD->pixelType().componentMap(0));
  alphaD->fill(alphaD->rect(), zero);
}

IgcSmartPointer<IrsBuf> IrsBuf_Alias::alphaBuffer() { return useAlphaD ? alphaD : targetD->getAlphaBuffer(); }

IgcXY IrsBuf_Alias::increments() const { return turned(targetD->increments()); }

IgcXY IrsBuf_Alias::alphaIncrements() const {
  if (useAlphaD) return alphaD ? alphaD->increments() : IgcXY();
  return turned(targetD->alphaIncrements());
}

int IrsBuf_Alias::byteSize() const {
  if (useAlphaD) {
    // Summed in 64 bits, because two sizes that each fit an int can pass 0x7fffffff together.
    const int64_t sum = int64_t{colorByteSize()} + (alphaD ? alphaD->byteSize() : 0);
    if (sum > 0x7fffffff) throw new IgcEx_Overflow(IgcNewWhere("IrsBuf_Alias", __LINE__));
    return static_cast<int>(sum);
  }
  return targetD->byteSize();
}

IgcSmartPointer<IgcBufBase> IrsBuf_Alias::physicalBuffer() const {
  // The block is handed out just when the alias has the target's rectangle, orientation and first
  // component. Otherwise the caller gets an empty pointer, as the block alone would not tell it
  // where the alias's pixels lie.
  if (symmetryD.code() != 0 || planeOffsetD != 0 || !(rectD == targetD->rect())) return {};
  return targetD->physicalBuffer();
}

void IrsBuf_Alias::setAllocator(IgcSmartPointer<IgcAllocator> allocator) {
  targetD->setAllocator(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
}

IgcSmartPointer<IrsBuf>& IrsBuf_Alias::duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) {
  IgcSmartPointer<IrsBuf> fresh;
  IrsCreateBuf(fresh, spec, usesAlpha(), isSolid(), getAllocator());
  if (hasContents()) {
    IrsRas dst(fresh);
    // The new buffer starts at (0, 0); shifting the view to the corner of spec.rect lines its
    // pixels up with the alias pixels they copy.
    dst.translate(spec.rect.minXY());
    const IrsRasConst src(this);
    if (fresh->isSolid() && spec.pixelType == pixelTypeD) {
      // A solid takes the one value as a whole.
      IrsSamples color, alpha;
      readPixelValue(IgcPos(0, 0), color);
      readAlphaValue(IgcPos(0, 0), alpha);
      fresh->fillAlpha(fresh->rect(), alpha);
      fresh->fill(fresh->rect(), color);
    } else {
      dst.convert(src, 1);
    }
  }
  // Assigned last, so an exception during the copy leaves out as it was.
  out = fresh;
  return out;
}

void IrsBuf_Alias::fill(const IgcRect& rect, const IrsSamples& value) {
  // Only the alias's pixels: a rectangle reaching past them would map onto
  // target pixels outside rectD.
  const IgcRect r = rect & this->rect();
  if (r.isEmpty()) return;
  const IrsPixelType tt = targetD->pixelType();
  if (planeOffsetD == 0 && pixelTypeD.numComponents() == tt.numComponents()) {
    // The same samples: the target's own fill (which may keep its form),
    // with the value in the target's sense.
    IrsSamples v = value;
    if (flipped()) v.invert(pixelTypeD.componentMap(0));
    targetD->fill(targetRectOf(r), v);
    return;
  }
  // Only the alias's components: through a write access on the alias.
  IrsSamples stored = value;
  // This path writes raw samples through an access, so the value must be in stored form, which
  // depends on the alias's own type and not on flipped().
  if (pixelTypeD.isInverted()) stored.invert(pixelTypeD.componentMap(0));
  IrsBufDetail::requireOwned(this);
  IrsRas view(IrsRasConst(IrsRasConst(this), r));
  IrsSwitchDataType(dataTypeOf(pixelTypeD), [&](auto tag) {
    using K = IrsSampleKind<decltype(tag)::value>;
    // Writes just the alias's components at each pixel, while the increments are those of the
    // target. For one 8-bit component at offset 1 in pixels of 3, bytes 1, 4 and 7 are written.
    IrsFillOp<K> op{pixelTypeD.numComponents(), stored.bytes()};
    IrsForEachPixel<K>(view, op);
  });
}

// Single pixels.

void IrsBuf_Alias::readSample(IgcPos position, IrsSample& sample, int component) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  // Checked against the alias's count: a component past it could still exist in the target and
  // expose a sample outside the alias.
  if (component < 0 || component >= pixelTypeD.numComponents()) return;
  IrsSample s = sample;
  targetD->readSample(targetPosition(position), s, component + planeOffsetD);
  if (flipped()) s.invert(pixelTypeD.componentMap(0));
  sample = s;
}

void IrsBuf_Alias::writeSample(IgcPos position, const IrsSample& sample, int component) {
  if (!rect().containsPoint(position.x, position.y)) return;
  if (component < 0 || component >= pixelTypeD.numComponents()) return;
  IrsSample s = sample;
  if (flipped()) s.invert(pixelTypeD.componentMap(0));
  targetD->writeSample(targetPosition(position), s, component + planeOffsetD);
}

void IrsBuf_Alias::readPixelValue(IgcPos position, IrsSamples& value) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  const int m = planeOffsetD;
  if (m == 0 && !flipped()) {
    targetD->readPixelValue(targetPosition(position), value);
    return;
  }
  const Map map = pixelTypeD.componentMap(0);
  // Starts from the caller's value, as do the moved samples below, so positions that no copy
  // reaches keep what the caller had there.
  IrsSamples scratch = value;
  targetD->readPixelValue(targetPosition(position), scratch);
  IrsSamples moved = value;
  // Shifts the pixel down by m samples: with m = 1, target samples (r, g, b) arrive as (g, b). The
  // last m samples of the block have no source and stay unchanged.
  moveSamples(map, scratch.bytes(), m, moved.bytes(), 0, IrsSamples::kCount - m);
  if (flipped()) {
    // The inversion runs on a copy of the whole block, and just the shifted part is taken back, so
    // the last m samples are not inverted.
    IrsSamples inv = moved;
    inv.invert(map);
    moveSamples(map, inv.bytes(), 0, moved.bytes(), 0, IrsSamples::kCount - m);
  }
  value = moved;
}

void IrsBuf_Alias::writePixelValue(IgcPos position, const IrsSamples& value) {
  if (!rect().containsPoint(position.x, position.y)) return;
  const int m = planeOffsetD;
  const int n = componentCount(pixelTypeD);
  const IrsPixelType tt = targetD->pixelType();
  // The short path needs equal component counts too; otherwise the target would take samples
  // beyond the alias's components from value.
  if (m == 0 && !flipped() && n == componentCount(tt)) {
    targetD->writePixelValue(targetPosition(position), value);
    return;
  }
  // Read, replace the alias's components, write back: the target's other
  // components keep their values.
  const Map map = pixelTypeD.componentMap(0);
  IrsSamples v = value;
  if (flipped()) v.invert(map);
  const IgcPos p = targetPosition(position);
  IrsSamples pixel;
  targetD->readPixelValue(p, pixel);
  // With a single component at offset 1 in a target of three, just sample 1 of the pixel read is
  // replaced before it is written back.
  moveSamples(map, v.bytes(), 0, pixel.bytes(), m, n);
  targetD->writePixelValue(p, pixel);
}

void IrsBuf_Alias::writeAlphaSample(IgcPos position, const IrsSample& alpha) {
  if (!rect().containsPoint(position.x, position.y)) return;
  // The position is not mapped, as the separate alpha shares the alias's coordinates. With alpha
  // switched off the write is dropped.
  if (useAlphaD && alphaD) return alphaD->writeSample(position, alpha, 0);
  if (useAlphaD) return;
  targetD->writeAlphaSample(targetPosition(position), alpha);
}

void IrsBuf_Alias::readAlphaSample(IgcPos position, IrsSample& alpha) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  if (useAlphaD) {
    if (alphaD)
      alphaD->readSample(position, alpha, 0);
    else
      alpha.setOne(mattePixelType().componentMap(0));
    return;
  }
  targetD->readAlphaSample(targetPosition(position), alpha);
}

// Dumps.

void IrsBuf_Alias::dumpAscii(std::ostream& os, const char* label) const {
  auto line = [&os] {
    os << "\n";
    os.flush();
  };
  line();
  line();
  os << "ASCII DUMP OF IrsBuf_Alias: " << (label ? label : "");
  line();
  os << "pixelTypeD:  " << pixelTypeD.name();
  line();
  const char* sym = IgcSymmetry::name(symmetryD.code());
  os << "symmetryD:  " << (sym ? sym : "");
  // The name can be null, and streaming a null character pointer is undefined.
  line();
  os << "rectD:  " << rectD;
  line();
  os << "planeOffsetD:  " << planeOffsetD;
  line();
  os << "useAlphaD:  " << (useAlphaD ? 1 : 0);
  line();
  os << "invTransformD:  " << invTransformD;
  line();
  os << "dimD:  " << dimD;
  line();
  os << "alphaD (ptr):  " << static_cast<const void*>(alphaD.get());
  line();
  line();
  if (useAlphaD && alphaD) {
    line();
    os << "Alpha follows as complete separate dump";
    line();
    alphaD->dumpAscii(os, label);
  }
  line();
}

std::ostream& IrsBuf_Alias::dumpContents(std::ostream& os) const {
  os << "### IrsBuf_Alias dump (recursive):\n";
  os.flush();
  // Dumps the target as a whole, in its own orientation, not just the part the alias shows.
  return targetD->dumpContents(os);
}
