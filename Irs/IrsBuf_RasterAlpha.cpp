/*
 * Keeps a colour plane stored per pixel together with a separate alpha plane held as a buffer of
 * its own in alphaD. Construction checks the pixel type, builds the alpha plane, then wraps the
 * caller's colour memory or allocates a zeroed block. From then on bufpD points at pixel (0,0) and
 * incsD gives the steps in samples, so accesses and reorientation are pointer arithmetic on these
 * two. Alpha calls are passed on to alphaD, while flagsD records whether the colour has contents
 * and whether alpha was written on its own. duplicate() reads both facts to decide what to copy.
 */
#include "Irs/IrsBuf_RasterAlpha.h"

#include <cstring>
#include <ostream>

#include "Igc/IgcException.h"
#include "Irs/IrsAlphaOps.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Raster.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

namespace {

// Constant initialisation makes the pool usable by constructors of static objects in other units,
// whatever order those run in.
constinit IgcAllocPool_Static gPool;

constexpr const char* kUnit = "IrsBuf_RasterAlpha";

using IrsBufDetail::dataTypeOf;

using IrsBufDetail::componentCount;

// Takes the sum in 64 bits because two plane sizes that each fit an int can pass its limit
// together: 0x7fffffff + 1 raises the overflow here instead of wrapping to a negative size.
int checkedSum(int64_t v) {
  if (v > 0x7fffffff) throw new IgcEx_Overflow(IgcNewWhere(kUnit, __LINE__));
  return static_cast<int>(v);
}

// The flush after the line break means the text so far has left the stream buffer even if a later
// step of a dump throws.
void endLine(std::ostream& os) {
  os << "\n";
  os.flush();
}

}  // namespace

// The pool supplies the memory of the object itself; pixel memory comes from IgcBufBase in init().
void* IrsBuf_RasterAlpha::operator new(std::size_t size) { return gPool.alloc(size); }

// The allocator has to be in allocatorD before init() runs, since init() reads the member to
// choose how both planes get their memory.
IrsBuf_RasterAlpha::IrsBuf_RasterAlpha(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator, IgcXY incs,
                                       const IrsSamplePtr* mem, IgcXY alphaIncs, const IrsSamplePtr* alphaMem)
    : allocatorD(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)) {
  init(spec, incs, mem, alphaIncs, alphaMem);
}

// bufpD is cleared before the block it points into is let go, and the allocator is released after
// the block that was created with it.
IrsBuf_RasterAlpha::~IrsBuf_RasterAlpha() {
  alphaD.release();
  bufpD = IrsSamplePtr();
  physicalBufD.release();
  allocatorD.release();
  colorSpaceD.release();
}

void IrsBuf_RasterAlpha::init(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* mem, IgcXY alphaIncs,
                              const IrsSamplePtr* alphaMem) {
  const IrsPixelType t = spec.pixelType;
  const IgcDataTypeId dt = dataTypeOf(t);
  if (!IrsDataTypeBuilt(dt)) IgcThrowUnsupported(IgcNewWhere(kUnit, 28), "Unsupported IgcDataTypeId");
  // Types without a matte have nothing to keep in alphaD, and an index cannot be multiplied by
  // alpha, so both are refused.
  if (!t.takesMatte() || t.isIndexed()) IgcThrowUnsupported(IgcNewWhere(kUnit, 30), "Unexpected IrsPixeltype");
  const IgcXY dim = spec.rect.size();
  // One zero step is enough to replace the pair: (4, 0) becomes the natural layout as a whole, and
  // the 4 is not kept.
  if (incs.x == 0 || incs.y == 0) incs = IrsNaturalIncs(t, dim.x);
  // The colour plane's size is checked before anything is allocated, also
  // for caller memory, which the caller sizes from the same byte size.
  const int size = IrsBufByteSize(t, IgcRect(dim), incs);

  // The alpha plane takes the colour's rectangle and scale, so one position addresses the same
  // pixel in both planes.
  const IrsRasSpec alphaSpec(t.matteType(), spec.rect, spec.scale);
  // An allocator takes precedence over alphaMem: with both given, alphaMem is ignored and the new
  // plane is filled as opaque below.
  if (allocatorD)
    IrsBuf_Raster::createWithAllocator(alphaD, alphaSpec, allocatorD, alphaIncs);
  else
    IrsBuf_Raster::createOnMemory(alphaD, alphaSpec, alphaIncs, alphaMem);
  // A new alpha plane is opaque; alpha in caller memory is the caller's.
  if (!alphaMem || allocatorD) {
    // Full scale is taken from the alpha plane's own first map, which can differ from the colour's
    // map.
    IrsSamples one;
    one.setOne(alphaD->pixelType().componentMap(0));
    alphaD->fill(IgcRect(alphaD->dim()), one);
  }

  pixelTypeD = t;
  dimD = dim;
  incsD = incs;
  // Caller memory must already point at pixel (0,0), also with negative steps, because no offset
  // is added here. physicalBufD stays null, so the caller has to keep the memory alive as long as
  // this buffer uses it.
  if (mem) {
    bufpD = *mem;
    flagsD.store(kHasContents, std::memory_order_release);
    return;
  }
  // An empty rectangle has size 0 but still gets a block of one byte, so that bufpD has something
  // to point at.
  physicalBufD = IgcBufBase::create(IgcBufSpec(size > 0 ? size : 1, 8, allocatorD));
  std::memset(physicalBufD->rwData(), 0, static_cast<std::size_t>(size));
  // With a negative step pixel (0,0) is not at the start of the block. For 4 x 3 pixels and steps
  // (-3, -12) the offset is 3*3 + 2*12 = 33 samples, which puts pixel (3,2) at sample 0.
  int64_t off = 0;
  if (incs.x < 0) off = -int64_t{dim.x - 1} * incs.x;
  if (incs.y < 0) off -= int64_t{dim.y - 1} * incs.y;
  IrsSamplePtr first(physicalBufD->rwData(), 0);
  first.advance(dt, static_cast<std::ptrdiff_t>(off));
  bufpD = first;
}

IgcSmartPointer<IrsBuf>& IrsBuf_RasterAlpha::createWithAllocator(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec,
                                                                 IgcSmartPointer<IgcAllocator> allocator, IgcXY incs,
                                                                 IgcXY alphaIncs) {
  out = new IrsBuf_RasterAlpha(spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs, nullptr, alphaIncs,
                               nullptr);
  return out;
}

// Without an allocator the two planes are independent: either pointer may be null, and that plane
// then gets memory of its own.
IgcSmartPointer<IrsBuf>& IrsBuf_RasterAlpha::createOnMemory(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec,
                                                            IgcXY incs, const IrsSamplePtr* mem, IgcXY alphaIncs,
                                                            const IrsSamplePtr* alphaMem) {
  out = new IrsBuf_RasterAlpha(spec, IgcSmartPointer<IgcAllocator>(), incs, mem, alphaIncs, alphaMem);
  return out;
}

// Description changes.

void IrsBuf_RasterAlpha::setColorSpace(IgcSmartPointer<CvxColorSpace> cs) {
  colorSpaceD = static_cast<IgcSmartPointer<CvxColorSpace>&&>(cs);
}

// No sample moves: size, steps and first pointer are recomputed from the old values and stored
// together at the end. The alpha plane is turned by the same symmetry, or its pixels would no
// longer match the colour's.
void IrsBuf_RasterAlpha::reorient(IgcSymmetry s) {
  if (alphaD) alphaD->changeOrientation(s);
  const IrsReorientedLayout l = IrsReorientLayout(s, dimD, incsD);
  IrsSamplePtr first = bufpD;
  if (l.offset != 0) first.advance(dataTypeOf(pixelTypeD), static_cast<std::ptrdiff_t>(l.offset));
  dimD = l.dim;
  incsD = l.incs;
  bufpD = first;
}

void IrsBuf_RasterAlpha::setPremultiplied(bool premultiplied) {
  if (pixelTypeD.isPremultiplied() == premultiplied) return;
  if (premultiplied)
    premultiply();
  else
    unpremultiply();
}

// The test is needed because convertAlpha() toggles the type: a second call in the same direction
// would run the arithmetic again and mark the result the wrong way round.
void IrsBuf_RasterAlpha::premultiply() {
  if (!pixelTypeD.isPremultiplied()) convertAlpha(true);
}

void IrsBuf_RasterAlpha::unpremultiply() {
  if (pixelTypeD.isPremultiplied()) convertAlpha(false);
}

void IrsBuf_RasterAlpha::convertAlpha(bool toPremultiplied) {
  IrsPixelType t = pixelTypeD;
  t.togglePremultiplied();
  // The map is checked before the type changes: a refusal leaves type and
  // samples as they were.
  const Map map = t.componentMap(0);
  // The empty body does no work; the dispatch itself raises for a map that has no case.
  IrsSwitchMapNoInd(map, [](auto) {});
  IrsBufDetail::requireOwned(this);
  pixelTypeD = t;
  const IrsPixelType matte = mattePixelType();
  // One alpha sample per colour sample when the matte has several, as the
  // other buffers do.
  const bool each = matte.numComponents() > 1;
  // The operations receive the matte's inversion as an argument, so the alpha samples are used as
  // stored and are not rewritten first.
  const bool alphaInverted = matte.isInverted();
  const int n = pixelTypeD.numComponents();
  // Turns the run-time map into the compile-time tag M, for which the operation and the pixel loop
  // are instantiated.
  IrsSwitchMapNoInd(map, [&](auto tag) {
    constexpr Map M = decltype(tag)::value;
    const IrsRas colour(this);
    const IrsRasConst alpha(this);
    if (toPremultiplied) {
      // A matte with several components, such as one alpha per colour component, needs the variant
      // that pairs samples one to one; otherwise one alpha sample serves the whole pixel.
      if (each) {
        IrsPremultiplyEachOp<M> op(n, alphaInverted);
        IrsForEachPixelWithAlpha<M>(colour, alpha, op);
      } else {
        IrsPremultiplyOp<M> op(n, alphaInverted);
        IrsForEachPixelWithAlpha<M>(colour, alpha, op);
      }
    } else {
      if (each) {
        IrsUnpremultiplyEachOp<M> op(n, alphaInverted);
        IrsForEachPixelWithAlpha<M>(colour, alpha, op);
      } else {
        IrsUnpremultiplyOp<M> op(n, alphaInverted);
        IrsForEachPixelWithAlpha<M>(colour, alpha, op);
      }
    }
  });
}

// Queries.

ValueCase IrsBuf_RasterAlpha::valueCase() const {
  // Construction never keeps a zero increment and reorient keeps them
  // non-zero: the colour plane is always stored per pixel.
  return pixelTypeD.isInverted() ? RasterInv : Raster;
}

// Both marks are needed: the flag here lets duplicate() find alpha written without colour, and the
// alpha plane keeps a contents flag of its own.
void IrsBuf_RasterAlpha::markAlphaHasContents() {
  flagsD.fetch_or(kAlphaWritten, std::memory_order_acq_rel);
  alphaD->markHasContents();
}

int IrsBuf_RasterAlpha::colorByteSize() const { return IrsBufByteSize(pixelTypeD, IgcRect(dimD), incsD); }

int IrsBuf_RasterAlpha::byteSize() const { return checkedSum(int64_t{colorByteSize()} + alphaD->byteSize()); }

// Differs from byteSize() in the alpha part alone, since the colour plane has no compact form.
int IrsBuf_RasterAlpha::storedByteSize() const {
  return checkedSum(int64_t{colorByteSize()} + alphaD->storedByteSize());
}

// Accesses.

void IrsBuf_RasterAlpha::beginAccess(IrsBufAccess&, const IgcRect&, IgcXY position, IrsSamplePtr& first, IgcXY& incs) {
  // The rectangle is not checked against the buffer here, so the position has to lie inside it.
  const IgcDataTypeId dt = dataTypeOf(pixelTypeD);
  if (!IrsDataTypeBuilt(dt)) IgcThrowUnsupported(IgcNewWhere("IrsSwitchDataType", 60), "Unexpected IgcDataTypeId");
  // Steps count samples, not bytes. Position (2,1) with steps (3, 12) gives 2*3 + 1*12 = 18
  // samples from pixel (0,0). The casts come before the products so that large planes do not
  // overflow an int.
  const std::ptrdiff_t n =
      static_cast<std::ptrdiff_t>(position.x) * incsD.x + static_cast<std::ptrdiff_t>(position.y) * incsD.y;
  first = bufpD;
  first.advance(dt, n);
  incs = incsD;
}

void IrsBuf_RasterAlpha::beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position,
                                          IrsSamplePtr& first, IgcXY& incs) {
  // Opening a write access is enough to set the flag, whether or not a sample is changed
  // afterwards.
  if (record.isWrite()) flagsD.fetch_or(kAlphaWritten, std::memory_order_acq_rel);
  alphaD->openAccess(record, rect, position, first, incs);
}

// Fills.

void IrsBuf_RasterAlpha::fill(const IgcRect& r, const IrsSamples& value) {
  IrsBufDetail::requireOwned(this);
  // Callers pass uninverted values while an inverted type stores inverted codes, so a copy is
  // converted and the argument stays untouched.
  IrsSamples copy = value;
  if (pixelTypeD.isInverted()) copy.invert(pixelTypeD.componentMap(0));
  // Only the part inside the buffer is filled.
  const IrsRas view(IrsRasConst(IrsRasConst(this), r & rect()));
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    IrsFillOp<K> op{pixelTypeD.numComponents(), copy.bytes()};
    IrsForEachPixel<K>(view, op);
  });
  markHasContents();
}

void IrsBuf_RasterAlpha::fillAlpha(const IgcRect& r, const IrsSamples& alpha) {
  // Set here because the fill goes straight to alphaD and would otherwise leave no trace in this
  // buffer's flags.
  flagsD.fetch_or(kAlphaWritten, std::memory_order_acq_rel);
  alphaD->fill(r, alpha);
}

void IrsBuf_RasterAlpha::fillAlphaSample(const IgcRect& r, const IrsSample& alpha) {
  const IrsPixelType matte = mattePixelType();
  IrsSamples block;
  // Repeats the sample for each matte component: a matte of three components gets the block (a, a,
  // a).
  for (int k = 0; k < componentCount(matte); ++k) block.setSample(k, dataTypeOf(matte), alpha);
  fillAlpha(r, block);
}

// Single alpha values.

void IrsBuf_RasterAlpha::writeAlphaSample(IgcPos p, const IrsSample& alpha) {
  // A position outside the buffer is ignored before any flag is set, so a missed write does not
  // count as contents.
  if (!rect().containsPoint(p.x, p.y)) return;
  markAlphaHasContents();
  alphaD->writeSample(p, alpha, 0);
}

void IrsBuf_RasterAlpha::readAlphaSample(IgcPos p, IrsSample& alpha) const {
  // Outside the buffer the caller's sample keeps its old value.
  if (!rect().containsPoint(p.x, p.y)) return;
  alphaD->readSample(p, alpha, 0);
}

void IrsBuf_RasterAlpha::writeAlphaValue(IgcPos p, const IrsSamples& alpha) {
  if (!rect().containsPoint(p.x, p.y)) return;
  markAlphaHasContents();
  alphaD->writePixelValue(p, alpha);
}

void IrsBuf_RasterAlpha::readAlphaValue(IgcPos p, IrsSamples& alpha) const {
  if (!rect().containsPoint(p.x, p.y)) return;
  alphaD->readPixelValue(p, alpha);
}

// Duplication.

IgcSmartPointer<IrsBuf>& IrsBuf_RasterAlpha::duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) {
  // The new buffer shares the allocator but has natural steps in both planes. With nothing to copy
  // it is returned as it is: zero colour and opaque alpha.
  IgcSmartPointer<IrsBuf> fresh = new IrsBuf_RasterAlpha(spec, allocator(), IgcXY(), nullptr, IgcXY(), nullptr);
  const bool colour = hasContents();
  // Alpha written on its own is copied too; it is not lost with the colour.
  const bool alphaOnly = !colour && (flagsD.load(std::memory_order_acquire) & kAlphaWritten) != 0;
  if (colour || alphaOnly) {
    IrsBufDetail::requireOwned(this);
    if (colour) {
      IrsRas dst(fresh);
      // The new buffer's own coordinates start at (0,0); the translation places it at spec.rect in
      // the coordinates of the source.
      dst.translate(spec.rect.minXY());
      dst.convert(IrsRasConst(this), 1);
    } else {
      // The alpha plane alone: its matte type must stay.
      if (spec.pixelType != pixelTypeD) IgcThrowLogicError(IgcNewWhere(kUnit, __LINE__), "No Conversion Definition");
      IgcSmartPointer<IrsBuf> freshAlpha = fresh->alphaBuffer();
      IrsRas dst(freshAlpha);
      dst.translate(spec.rect.minXY());
      dst.copy(IrsRasConst(alphaD));
      // The copy went through a raster on the alpha buffer, which does not touch this flag;
      // without it, duplicating the duplicate would lose the alpha.
      static_cast<IrsBuf_RasterAlpha*>(fresh.get())->flagsD.fetch_or(kAlphaWritten, std::memory_order_acq_rel);
    }
  }
  // Assigned last, so a failure above leaves the caller's pointer as it was.
  out = fresh;
  return out;
}

// Dumps.

void IrsBuf_RasterAlpha::dumpAscii(std::ostream& os, const char* label) const {
  endLine(os);
  endLine(os);
  os << "ASCII DUMP OF IrsBuf_RasterAlpha: " << (label ? label : "");
  endLine(os);
  os << "pixelTypeD:  " << pixelTypeD;
  endLine(os);
  os << "dimD:  " << dimD;
  endLine(os);
  os << "incsD:  " << incsD;
  endLine(os);
  os << "allocatorD (ptr):  " << static_cast<const void*>(allocatorD.get());
  endLine(os);
  os << "physicalBufD (ptr):  " << static_cast<const void*>(physicalBufD.get());
  endLine(os);
  os << "bufpD (as bytes): ";
  // The pointer's bytes followed directly by the 32-bit bit offset: 12 bytes where pointers have
  // 8. Separate copies keep structure padding out of the dump.
  uint8_t bytes[sizeof(uint8_t*) + sizeof(int32_t)];
  uint8_t* bp = bufpD.bytePtr();
  const int32_t bit = bufpD.bitOffset();
  std::memcpy(bytes, &bp, sizeof(bp));
  std::memcpy(bytes + sizeof(bp), &bit, sizeof(bit));
  IrsBufDetail::dumpBytes(os, bytes, static_cast<int>(sizeof(bytes)));
  endLine(os);
  os << "alphaD (ptr):  " << static_cast<const void*>(alphaD.get());
  endLine(os);
  os << "hasContentsFlag():  " << (hasContents() ? 1 : 0);
  endLine(os);
  os << "Pixel values:";
  IrsBufDetail::requireOwned(this);
  // The view wants a non-const buffer; the cast is sound because the loop below reads through it
  // and does not write.
  const IrsRasConst view(const_cast<IrsBuf_RasterAlpha*>(this));
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    IrsDumpSummaryOp<K> op{pixelTypeD.numComponents(), &os};
    IrsForEachPixelConst<K>(view, op);
  });
  endLine(os);
  endLine(os);
  os << "Alpha follows as complete separate dump";
  endLine(os);
  alphaD->dumpAscii(os, label);
  endLine(os);
}

std::ostream& IrsBuf_RasterAlpha::dumpContents(std::ostream& os) const {
  os << "### IrsBuf_RasterAlpha dump:";
  endLine(os);
  os << "All pixels:";
  endLine(os);
  IrsBufDetail::requireOwned(this);
  const IrsRasConst view(const_cast<IrsBuf_RasterAlpha*>(this));
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    // The operation gets the inversion and the row width as well as the component count. This dump
    // covers the colour plane; alpha is not part of it.
    IrsDumpContentsOp<K> op{pixelTypeD.numComponents(), pixelTypeD.isInverted(), dimD.x, &os};
    IrsForEachPixelConst<K>(view, op);
  });
  return os;
}
