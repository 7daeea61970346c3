/*
 * Supplies the base behavior of a pixel buffer, from which concrete buffers override what they
 * support. By default the can... queries answer no, except for decoding, and the operations behind
 * them throw; the change... functions check a request before they call its operation. openAccess()
 * and closeAccess() bracket the use of samples, and a write that may mutate first turns contents
 * not stored as a raster into one. Single-pixel reads and writes hide stored inversion from the
 * caller. The free functions at the end work out plane sizes, increments and reoriented layouts.
 */
#include "Irs/IrsBuf.h"

#include <cstring>
#include <ostream>

#include "Igc/IgcAffine.h"
#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRectAffine.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

namespace {

constexpr const char* kIllegal = "IrsBuf: Illegal call or undefined virtual";
constexpr const char* kCantMutate = "IrsBuf can't mutate";

// A write can go straight to these two cases; the others have to be materialized first.
bool isStored(ValueCase v) { return v == Raster || v == RasterInv; }

template <class P>
auto pixelGet(const P& p, int k) {
  if constexpr (std::is_pointer_v<P>)
    return p[k];
  else
    return static_cast<unsigned>(p[k]);
}
template <class P, class V>
void pixelPut(const P& p, int k, V v) {
  if constexpr (std::is_pointer_v<P>)
    p[k] = v;
  else
    p[k] = static_cast<int>(v);
}

// Moves samples between a block (first, count) and the pixel at position.
// Write: block -> pixel; read: pixel -> block.
template <bool Write, bool Alpha>
void movePixel(const IrsBuf* self, IgcPos position, uint8_t* block, int first, int count, int pixelFirst) {
  // The data type is known only at run time, while accessors are compiled per sample kind. The
  // switch calls the lambda with the kind as a type, so the loop is built for each kind.
  IrsSwitchKind(IrsBufDetail::dataTypeOf(self->pixelType()), [&](auto kind) {
    using K = decltype(kind);
    constexpr uint8_t flags =
        static_cast<uint8_t>((Write ? IrsBufAccess::kWrite : 0) | (Alpha ? IrsBufAccess::kAlpha : 0));
    IrsBufAccessT<K, flags> acc;
    // The access covers just this pixel. A read needs the const_cast because begin() is given a
    // non-const buffer, but its flags leave out kWrite.
    acc.begin(const_cast<IrsBuf*>(self), IgcRect(position), position.xy());
    auto p = acc.ptr();
    for (int i = 0; i < count; ++i) {
      if constexpr (Write)
        pixelPut(p, pixelFirst + i, IrsSampleGet<K>(block, first + i));
      else
        IrsSamplePut<K>(block, first + i, pixelGet(p, pixelFirst + i));
    }
    acc.end();
  });
}

Map matteMap(const IrsBuf* b) { return b->pixelType().matteType().componentMap(0); }
bool matteInverted(const IrsBuf* b) { return b->mattePixelType().isInverted(); }

using IrsBufDetail::componentCount;

}  // namespace

// Must not return: functions below that promise a value call it as their last statement, with
// nothing after it to return.
void IrsBufDetail::refuse() { IgcThrowUnsupported(IgcNewWhere("IrsBuf.h", __LINE__), kIllegal); }

void IrsBufDetail::dumpBytes(std::ostream& os, const void* p, int n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (int i = 0; i < n; ++i) {
    os << static_cast<int>(b[i]) << " ";
    if (i % 4 == 3) os << "  ";
  }
}

void IrsBufDetail::requireOwned(const IrsBuf* buf) {
  if (buf->isUnowned()) IgcThrowLogicError(IgcNewWhere("IrsBuf", __LINE__), "IrsBuf used before it is owned");
}

// A class that answers true to one of these also has to override the matching operation, since the
// base operations below throw.
bool IrsBuf::canMaterializeColor() const { return false; }
bool IrsBuf::canMaterializeAlpha() const { return false; }
bool IrsBuf::canSetIncrements() const { return false; }
bool IrsBuf::canSetPremultiplied() const { return false; }
bool IrsBuf::canSetHasAlpha() const { return false; }
bool IrsBuf::canSetColorSpace() const { return false; }
bool IrsBuf::canInvertMatte() const { return false; }
bool IrsBuf::canRetype() const { return false; }
bool IrsBuf::canReorient() const { return false; }
// Decoding is the exception: it is allowed and does nothing, so ensureDecoded() passes on a buffer
// whose class has no decoding step of its own.
bool IrsBuf::canDecode() const { return true; }

void IrsBuf::materializeColor() { IrsBufDetail::refuse(); }
void IrsBuf::materializeAlpha() { IrsBufDetail::refuse(); }
void IrsBuf::setIncrementsBoth(IgcXY, IgcXY) { IrsBufDetail::refuse(); }
void IrsBuf::setIncrements(IgcXY) { IrsBufDetail::refuse(); }
void IrsBuf::setPremultiplied(bool) { IrsBufDetail::refuse(); }
void IrsBuf::setHasAlpha(bool) { IrsBufDetail::refuse(); }
void IrsBuf::setColorSpace(IgcSmartPointer<CvxColorSpace>) { IrsBufDetail::refuse(); }
void IrsBuf::invertMatte() { IrsBufDetail::refuse(); }
void IrsBuf::setPixelType(IrsPixelType) { IrsBufDetail::refuse(); }
void IrsBuf::reorient(IgcSymmetry) { IrsBufDetail::refuse(); }
void IrsBuf::decode() {}

ValueCase IrsBuf::valueCase() const { IrsBufDetail::refuse(); }
bool IrsBuf::hasContents() const { return false; }
void IrsBuf::markHasContents() {}
bool IrsBuf::alphaHasContents() const { return true; }
void IrsBuf::markAlphaHasContents() {}

void IrsBuf::beginAccess(IrsBufAccess&, const IgcRect&, IgcXY, IrsSamplePtr&, IgcXY&) { IrsBufDetail::refuse(); }
void IrsBuf::beginAlphaAccess(IrsBufAccess&, const IgcRect&, IgcXY, IrsSamplePtr&, IgcXY&) { IrsBufDetail::refuse(); }
void IrsBuf::endAccess(IrsBufAccess&) { IrsBufDetail::refuse(); }
void IrsBuf::endAlphaAccess(IrsBufAccess&) { IrsBufDetail::refuse(); }

const IrsPixelType& IrsBuf::colorPixelType() const { return pixelType(); }
IrsPixelType IrsBuf::mattePixelType() const { return pixelType().matteType(); }
IrsPixelType IrsBuf::colorMattePixelType() const { return mattePixelType(); }
// The order of the tests matters: alphaValueCase() throws in the base class and is reached only
// when hasAlpha() is true. Alpha that is One everywhere counts as unused.
bool IrsBuf::usesAlpha() const { return pixelType().takesMatte() && hasAlpha() && alphaValueCase() != One; }
bool IrsBuf::colorUsesAlpha() const { return usesAlpha(); }
ValueCase IrsBuf::alphaValueCase() const { IrsBufDetail::refuse(); }
void IrsBuf::fillAlpha(const IgcRect&, const IrsSamples&) { IrsBufDetail::refuse(); }
void IrsBuf::fillAlphaSample(const IgcRect&, const IrsSample&) { IrsBufDetail::refuse(); }
bool IrsBuf::isRasterAccessible() const { return false; }
bool IrsBuf::hasAlpha() const { return false; }

void IrsBuf::fillAlphaOne() {
  IrsSamples one;
  one.setOne(pixelType().matteType().componentMap(0));
  fillAlpha(rect(), one);
}

void IrsBuf::fillAlphaZero() {
  IrsSamples zero;
  zero.setZero(pixelType().matteType().componentMap(0));
  fillAlpha(rect(), zero);
}

IgcSmartPointer<IrsBuf> IrsBuf::alphaBuffer() { IrsBufDetail::refuse(); }
void IrsBuf::setAlphaBuffer(IrsBuf*) { IrsBufDetail::refuse(); }
IgcXY IrsBuf::increments() const { return IgcXY(); }
IgcXY IrsBuf::alphaIncrements() const { return IgcXY(); }
IgcSmartPointer<IrsBuf>& IrsBuf::duplicate(IgcSmartPointer<IrsBuf>&, const IrsRasSpec&) { IrsBufDetail::refuse(); }
IgcSmartPointer<CvxColorSpace> IrsBuf::colorSpace() const { return {}; }
int IrsBuf::colorByteSize() const { IrsBufDetail::refuse(); }
int IrsBuf::byteSize() const { IrsBufDetail::refuse(); }
int IrsBuf::storedByteSize() const { IrsBufDetail::refuse(); }
void IrsBuf::fill(const IgcRect&, const IrsSamples&) { IrsBufDetail::refuse(); }
void IrsBuf::setColormap(IrsBuf*) { IrsBufDetail::refuse(); }
IgcSmartPointer<IrsBuf> IrsBuf::colormap() const { return {}; }
IgcSmartPointer<IgcBufBase> IrsBuf::physicalBuffer() const { return {}; }
void IrsBuf::setAllocator(IgcSmartPointer<IgcAllocator>) { IrsBufDetail::refuse(); }

IgcSmartPointer<IgcAllocator>& IrsBuf::allocator() {
  // One holder per thread: what a caller stores through the reference is
  // dropped by the next call on that thread and never seen by another.
  thread_local IgcSmartPointer<IgcAllocator> empty;
  empty.release();
  return empty;
}

void IrsBuf::trimHook() {}
void IrsBuf::flushHook() {}

void IrsBuf::dumpAscii(std::ostream& os, const char* label) const {
  os << "\n";
  os.flush();
  os << "\n";
  os.flush();
  os << "Unknown IrsBuf " << (label ? label : "") << "\n";
  os.flush();
}

std::ostream& IrsBuf::dumpContents(std::ostream&) const { IrsBufDetail::refuse(); }

// Single pixels.

void IrsBuf::writePixelValue(IgcPos position, const IrsSamples& value) {
  // A position outside the buffer is ignored without an error, here and in the other single-pixel
  // functions; a read then leaves the caller's value untouched.
  if (!rect().containsPoint(position.x, position.y)) return;
  const IrsPixelType t = pixelType();
  // Callers pass values in the uninverted sense. The inversion for storage is done on a copy, so
  // that the caller's value stays as it was.
  IrsSamples copy = value;
  if (t.isInverted()) copy.invert(t.componentMap(0));
  movePixel<true, false>(this, position, copy.bytes(), 0, componentCount(t), 0);
}

void IrsBuf::writeSample(IgcPos position, const IrsSample& sample, int component) {
  if (!rect().containsPoint(position.x, position.y)) return;
  const IrsPixelType t = pixelType();
  if (component < 0 || component >= t.numComponents()) return;
  IrsSample copy = sample;
  if (t.isInverted()) copy.invert(t.componentMap(0));
  movePixel<true, false>(this, position, copy.bytes(), 0, 1, component);
}

void IrsBuf::readPixelValue(IgcPos position, IrsSamples& value) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  const IrsPixelType t = pixelType();
  movePixel<false, false>(this, position, value.bytes(), 0, componentCount(t), 0);
  // Undoes the stored inversion, so that a written value reads back in the sense it was passed.
  if (t.isInverted()) value.invert(t.componentMap(0));
}

void IrsBuf::readSample(IgcPos position, IrsSample& sample, int component) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  const IrsPixelType t = pixelType();
  if (component < 0 || component >= t.numComponents()) return;
  movePixel<false, false>(this, position, sample.bytes(), 0, 1, component);
  if (t.isInverted()) sample.invert(t.componentMap(0));
}

void IrsBuf::writeAlphaSample(IgcPos position, const IrsSample& alpha) {
  if (!rect().containsPoint(position.x, position.y)) return;
  // An indexed pixel has no alpha of its own: reads take it from the colormap entry the pixel
  // selects, so a write through a single pixel is refused.
  if (pixelType().isIndexed())
    IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), "Illegal operation on indexed buffer");
  IrsSample copy = alpha;
  if (matteInverted(this)) copy.invert(matteMap(this));
  movePixel<true, true>(this, position, copy.bytes(), 0, 1, 0);
}

void IrsBuf::writeAlphaValue(IgcPos position, const IrsSamples& alpha) {
  if (!rect().containsPoint(position.x, position.y)) return;
  if (pixelType().isIndexed())
    IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), "Illegal operation on indexed buffer");
  IrsSamples copy = alpha;
  if (matteInverted(this)) copy.invert(matteMap(this));
  movePixel<true, true>(this, position, copy.bytes(), 0, componentCount(mattePixelType()), 0);
}

void IrsBuf::readAlphaSample(IgcPos position, IrsSample& alpha) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  // Unused alpha reads as one, and no alpha access is opened on a buffer that may have none. The
  // early return also skips the inversion below, which applies only to stored samples.
  if (!usesAlpha()) {
    alpha.setOne(matteMap(this));
    return;
  }
  movePixel<false, true>(this, position, alpha.bytes(), 0, 1, 0);
  if (matteInverted(this)) alpha.invert(matteMap(this));
}

void IrsBuf::readAlphaValue(IgcPos position, IrsSamples& alpha) const {
  if (!rect().containsPoint(position.x, position.y)) return;
  if (!usesAlpha()) {
    alpha.setOne(matteMap(this));
    return;
  }
  movePixel<false, true>(this, position, alpha.bytes(), 0, componentCount(mattePixelType()), 0);
  if (matteInverted(this)) alpha.invert(matteMap(this));
}

namespace {

// The colormap entry a pixel selects, or -1 (outside, no colormap).
int pixelIndex(const IrsBuf* b, IgcPos position) {
  if (!b->rect().containsPoint(position.x, position.y)) return -1;
  IrsSample s;
  b->getSample(position, s, 0);
  return s.index(b->pixelType().componentMap(0));
}

}  // namespace

void IrsBuf::readSampleIndexed(IgcPos position, IrsSample& sample, int component) const {
  const int i = pixelIndex(this, position);
  if (i < 0) return;
  // Entry i is the pixel (i, 0) of the one-row colormap. A colormap may have fewer entries than
  // the pixel type can select; readSample() then ignores the position and the caller's sample
  // keeps its old value.
  if (IgcSmartPointer<IrsBuf> cmap = colormap()) cmap->readSample(IgcPos(i, 0), sample, component);
}

void IrsBuf::readPixelValueIndexed(IgcPos position, IrsSamples& value) const {
  const int i = pixelIndex(this, position);
  if (i < 0) return;
  if (IgcSmartPointer<IrsBuf> cmap = colormap()) cmap->readPixelValue(IgcPos(i, 0), value);
}

void IrsBuf::readAlphaSampleIndexed(IgcPos position, IrsSample& alpha) const {
  const int i = pixelIndex(this, position);
  if (i < 0) return;
  if (IgcSmartPointer<IrsBuf> cmap = colormap()) cmap->readAlphaSample(IgcPos(i, 0), alpha);
}

void IrsBuf::readAlphaValueIndexed(IgcPos position, IrsSamples& alpha) const {
  const int i = pixelIndex(this, position);
  if (i < 0) return;
  if (IgcSmartPointer<IrsBuf> cmap = colormap()) cmap->readAlphaValue(IgcPos(i, 0), alpha);
}

IgcSmartPointer<IrsBuf>& IrsBuf::copyToRaster(IgcSmartPointer<IrsBuf>& out, IgcSmartPointer<IgcAllocator> allocator) {
  // A view adds and drops a reference: on a buffer nobody owns yet that
  // would free it under the caller.
  IrsBufDetail::requireOwned(this);
  IrsRasConst view(this);
  IrsRas copy;
  IrsCreateRas(copy, view.spec(), usesAlpha(), isSolid(), static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  copy.copy(view);
  // Assigned last, so an exception in the steps above leaves out unchanged.
  out = copy.getBuffer();
  return out;
}

// Opening and closing accesses.

void IrsBuf::openAccess(IrsBufAccess& record, const IgcRect& r, IgcXY position, IrsSamplePtr& first, IgcXY& incs) {
  // An empty rectangle passes wherever it lies, as it holds no sample to reach.
  if (!r.isEmpty() && !rect().contains(r))
    IgcThrowLogicError(IgcNewWhere("IrsBuf", __LINE__), "IrsBuf access outside the buffer");
  record.rect_ = r;
  // Materializing may replace the storage, so it has to come before beginAccess() hands out a
  // pointer into it. A NoMutate write skips that step and only sets the contents mark.
  if (record.isWrite()) {
    if (!record.isNoMutate()) prepareColorWrite();
    markHasContents();
  }
  beginAccess(record, r, position, first, incs);
  // Set only after beginAccess() has succeeded: if that throws, this call has not tied the record
  // to the buffer.
  record.buffer_ = this;
}

void IrsBuf::openAlphaAccess(IrsBufAccess& record, const IgcRect& r, IgcXY position, IrsSamplePtr& first, IgcXY& incs) {
  if (!r.isEmpty() && !rect().contains(r))
    IgcThrowLogicError(IgcNewWhere("IrsBuf", __LINE__), "IrsBuf access outside the buffer");
  record.rect_ = r;
  if (record.isWrite()) {
    if (record.isNoMutate())
      markAlphaHasContents();
    else
      prepareAlphaWrite();
  }
  beginAlphaAccess(record, r, position, first, incs);
  record.buffer_ = this;
}

void IrsBuf::closeAccess(IrsBufAccess& record) {
  endAccess(record);
  record.buffer_ = nullptr;
}

void IrsBuf::closeAlphaAccess(IrsBufAccess& record) {
  endAlphaAccess(record);
  record.buffer_ = nullptr;
}

void IrsBuf::prepareColorWrite() {
  // Stored color alone is not enough: a raster whose alpha is in use but is, say, Zero is still
  // materialized before a color write.
  if (isStored(valueCase()) && (!usesAlpha() || isStored(alphaValueCase()))) return;
  if (!canMaterializeColor()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  materializeColor();
}

void IrsBuf::prepareAlphaWrite() {
  // Stricter than the color case, because usesAlpha() is not asked: stored color with alpha One,
  // which counts as unused, is still materialized before its alpha is written.
  if (isStored(valueCase()) && isStored(alphaValueCase())) return;
  if (!canMaterializeAlpha()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  materializeAlpha();
}

// Guarded changes.

void IrsBuf::changeIncrements(IgcXY incs) {
  // Matching increments are not enough when alpha is in use but not stored; setIncrements() is
  // then called all the same.
  if (increments() == incs && (!usesAlpha() || isStored(alphaValueCase()))) return;
  if (!canSetIncrements()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  setIncrements(incs);
}

void IrsBuf::changeIncrementsBoth(IgcXY colorIncs, IgcXY alphaIncs) {
  if (increments() == colorIncs && alphaIncrements() == alphaIncs) return;
  if (!canSetIncrements()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  setIncrementsBoth(colorIncs, alphaIncs);
}

void IrsBuf::changePremultiplied(bool premultiplied) {
  // The comparison comes before the query, here and in the similar functions below, so a buffer
  // that cannot change still accepts a request for the state it is already in.
  if (pixelType().isPremultiplied() == premultiplied) return;
  if (!canSetPremultiplied()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  setPremultiplied(premultiplied);
}

void IrsBuf::changeHasAlpha(bool wanted) {
  if (hasAlpha() == wanted) return;
  if (!canSetHasAlpha()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  setHasAlpha(wanted);
}

void IrsBuf::changeColorSpace(IgcSmartPointer<CvxColorSpace> cs) {
  if (colorSpace().get() == cs.get()) return;
  if (!canSetColorSpace()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  setColorSpace(static_cast<IgcSmartPointer<CvxColorSpace>&&>(cs));
}

void IrsBuf::changeMatteInversion() {
  // There is no early return, as inversion has no wanted state to compare with: each accepted call
  // flips it again.
  if (pixelType().colorGroup() != CG_Matte || !canInvertMatte())
    IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), "Matte invert on non-matte");
  invertMatte();
}

void IrsBuf::changePixelType(IrsPixelType t) {
  const IrsPixelType cur = pixelType();
  if (cur == t) return;
  // The data type must stay the same, and components can be given up but not gained, since
  // setPixelType() receives no samples to fill a new one: from 4 to 3 can pass, from 3 to 4
  // throws.
  if (IrsMapDataType(cur.componentMap(0)) != IrsMapDataType(t.componentMap(0)) ||
      cur.numComponents() < t.numComponents() || !canRetype())
    IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  setPixelType(t);
}

void IrsBuf::changeOrientation(IgcSymmetry s) {
  if (s.code() == 0) return;
  if (!canReorient()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  reorient(s);
}

void IrsBuf::ensureDecoded() {
  if (valueCase() != Encoded) return;
  if (!canDecode()) IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), kCantMutate);
  decode();
}

void IrsBuf::changeColormap(IrsBuf* cmap) {
  const IrsPixelType t = pixelType();
  if (!t.isIndexed())
    IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), "Index-specific operation on non-indexed buffer");
  // dataType() is the base-2 logarithm of the bits in a sample: 3 gives 8 bits and a limit of 256
  // entries. The limit is compared in 64 bits because 32-bit samples make it 2^32, which an int
  // cannot hold.
  const int bits = 1 << t.dataType();
  if (!cmap || cmap->dim().y != 1 || cmap->dim().x < 1 || static_cast<int64_t>(cmap->dim().x) > (int64_t{1} << bits))
    IgcThrowUnsupported(IgcNewWhere("IrsBuf", __LINE__), "Colormap buffer with wrong rect, pixeltype, or other");
  setColormap(cmap);
}

void IrsBuf::getPixelColor(IgcPos p, IrsSamples& s) const {
  if (pixelType().isIndexed())
    readPixelValueIndexed(p, s);
  else
    readPixelValue(p, s);
}

void IrsBuf::getPixelAlpha(IgcPos p, IrsSamples& s) const {
  if (pixelType().isIndexed())
    readAlphaValueIndexed(p, s);
  else
    readAlphaValue(p, s);
}

bool IrsBuf::isSolid() const {
  const ValueCase v = valueCase();
  return v == Solid || v == Zero || v == One;
}

// Sizes.

int IrsBufByteSize(const IrsPixelType& t, const IgcRect& r, IgcXY incs) {
  // Every product and sum is checked: a wrapped one would size a block far
  // smaller than the plane the increments address.
  auto overflow = [] { throw new IgcEx_Overflow(IgcNewWhere("IrsBuf", __LINE__)); };
  auto mul = [&](int64_t a, int64_t b) {
    int64_t p;
    if (__builtin_mul_overflow(a, b, &p)) overflow();
    return p;
  };
  auto add = [&](int64_t a, int64_t b) {
    int64_t p;
    if (__builtin_add_overflow(a, b, &p)) overflow();
    return p;
  };
  const int64_t bitsPerSample = int64_t{1} << t.dataType();
  int64_t samples;
  // Zero increments in both directions mean that one stored pixel stands for the whole rectangle,
  // so the rectangle's size does not count.
  if (incs.x == 0 && incs.y == 0) {
    samples = t.numComponents();
  } else {
    // The sides are widened before the subtraction, which could overflow in int. The sign of an
    // increment is dropped because a plane walked backwards takes as much room as one walked
    // forwards.
    const int64_t w = int64_t{r.x1} - r.x0, h = int64_t{r.y1} - r.y0;
    const int64_t px = incs.x < 0 ? -int64_t{incs.x} : incs.x;
    const int64_t py = incs.y < 0 ? -int64_t{incs.y} : incs.y;
    // Each span fits: a side is below 2^32 and an increment at most 2^31.
    samples = std::max(w * px, h * py);
    // Layouts where a row does not end where the next begins (padded pixels
    // or rows) reach further than the larger of the two spans.
    if (w > 0 && h > 0) samples = std::max(samples, add(add((w - 1) * px, (h - 1) * py), t.numComponents()));
  }
  // Rounds up to whole bytes: 10 one-bit samples give (10 + 7) / 8 = 2. For 10 by 4 pixels of
  // three 8-bit components with increments (3, 32), the spans 30 and 128 and the reach 27 + 96 + 3
  // = 126 give 128 samples, hence 128 bytes.
  const int64_t bytes = add(mul(samples, bitsPerSample), 7) / 8;
  if (bytes > 0x7fffffff) overflow();
  return static_cast<int>(bytes);
}

// Interleaved pixels without padding: three components and a width of 10 give (3, 30).
IgcXY IrsNaturalIncs(const IrsPixelType& t, const int& width) {
  const int n = t.numComponents();
  return IgcXY(n, IgcSatMul(n, width));
}

IgcXY IrsNaturalIncs(const IrsPixelType& t, const IgcRect& r) { return IrsNaturalIncs(t, r.x1 - r.x0); }

std::ostream& operator<<(std::ostream& os, const IrsBuf& buf) { return buf.dumpContents(os); }
std::ostream& operator<<(std::ostream& os, const IgcSmartPointer<IrsBuf>& buf) { return buf->dumpContents(os); }

// Reorients by changing only how samples are addressed: the result holds the new size, the new
// increments and the offset, in samples, from the old first pixel to the new one. The matrix has
// no translation, so increments are turned as plain vectors.
IrsReorientedLayout IrsReorientLayout(IgcSymmetry s, IgcXY dim, IgcXY incs) {
  IgcAffine m;
  m.setSymmetry(s, 0.0, 0.0);
  auto apply = [&](int x, int y) { return IgcXY(IgcFXY(m.a * x + m.c * y, m.b * x + m.d * y).round()); };
  // Where the unit steps go says which old corner becomes the first pixel.
  const IgcXY probe = apply(1, 2);
  const int64_t w = dim.x, h = dim.y, p = incs.x, r = incs.y;
  int64_t offset = 0;
  // The probe (1, 2) tells the axes apart by size and their direction by sign. Mirrored in x it
  // becomes (-1, 2): with 10 by 4 pixels and increments (3, 30) the new first pixel lies 9 * 3 =
  // 27 samples on, and the increments become (-3, 30).
  if (probe.x == -1)
    offset += (w - 1) * p;
  else if (probe.x == -2)
    offset += (h - 1) * r;
  // Adds to the offset found for x, as both directions can be reversed: a half turn gives (-1, -2)
  // and, with the same numbers, 27 + 3 * 30 = 117.
  if (probe.y == -2)
    offset += (h - 1) * r;
  else if (probe.y == -1)
    offset += (w - 1) * p;
  return {(IgcRect(dim) * m).size(), apply(incs.x, incs.y), offset};
}
