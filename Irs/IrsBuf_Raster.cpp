/*
 * Holds colour or matte pixels in memory, either a block it allocates or samples supplied by the
 * caller, and finds each pixel from bufpD plus position times incsD. init checks the type and
 * layout, settles where pixel (0, 0) lies and sets the fields last. Changes of premultiplication,
 * inversion, pixel type or orientation alter the description and leave the samples alone. The
 * buffer stores no alpha: reads give full scale, alpha fills must ask for just that, and alpha
 * writes are refused.
 */
#include "Irs/IrsBuf_Raster.h"

#include <array>
#include <cstring>
#include <ostream>

#include "Igc/IgcAffine.h"
#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

namespace {

constexpr const char* kSolidOp = "Unsupported operation on solid buffer";

// Whether the first n samples of the block are full scale for the matte map.
bool isFullScaleAlpha(const IrsPixelType& t, const uint8_t* block, int n) {
  const IrsPixelType matte = t.matteType();
  IrsSamples one;
  // Full scale comes from the matte type's map, which can differ from the colour map.
  one.setOne(matte.componentMap(0));
  IrsSamples given;
  std::memcpy(given.bytes(), block, IrsSamples::kBytes);
  return given.equals(one, IrsMapDataType(matte.componentMap(0)), n);
}

}  // namespace

namespace {
// Ready before dynamic initialisation, so buffers can be created from the constructors of static
// objects.
constinit IgcAllocPool_Static gPool;
}  // namespace

void* IrsBuf_Raster::operator new(std::size_t size) { return gPool.alloc(size); }

const IrsSamples& IrsFullScaleBlock(Map map) {
  // Built once, on the first call, and kept for the rest of the program, so callers may hold
  // pointers into it. C++ makes this first initialisation thread-safe.
  static const std::array<IrsSamples, kMapCount> blocks = [] {
    std::array<IrsSamples, kMapCount> b{};
    for (int m = 0; m < kMapCount; ++m) {
      const Map map = static_cast<Map>(m);
      // Maps outside the set keep a value-initialised block, which is not a full-scale value.
      if ((IrsSwitchDetail::kMapNoInd & IrsSwitchDetail::bit(map)) != 0) b[m].setOne(map);
    }
    return b;
  }();
  // Run just for its refusal of maps that the table has no full-scale block for, so it must come
  // before the lookup.
  IrsSwitchMapNoInd(map, [](auto) {});
  return blocks[map];
}

IrsBuf_Raster::IrsBuf_Raster(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator, IgcXY incs)
    : allocatorD(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)) {
  init(spec, incs, nullptr);
}

IrsBuf_Raster::IrsBuf_Raster(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample) {
  init(spec, incs, firstSample);
}

// Memory supplied by the caller is not freed here; physicalBufD is empty in that case.
IrsBuf_Raster::~IrsBuf_Raster() { bufpD = IrsSamplePtr(); }

void IrsBuf_Raster::init(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* firstSample) {
  const IrsPixelType t = spec.pixelType;
  if (!IrsDataTypeBuilt(IrsBufDetail::dataTypeOf(t)))
    IgcThrowUnsupported(IgcNewWhere("IrsBuf_Raster", __LINE__), "Unsupported IgcDataTypeId");
  if (t.isIndexed()) IgcThrowUnsupported(IgcNewWhere("IrsBuf_Raster", __LINE__), "Unexpected IrsPixeltype");
  const IgcXY dim = spec.rect.size();
  // One zero increment is enough for both to be replaced by the natural ones, so init itself does
  // not set up a layout with a zero step.
  if (incs.x == 0 || incs.y == 0) incs = IrsNaturalIncs(t, dim.x);
  IrsSamplePtr first;
  IgcSmartPointer<IgcBufBase> block;
  if (firstSample) {
    // Caller memory is sized by the caller from the same byte size: a layout
    // past the size limit is refused here rather than addressed past the end.
    (void)IrsBufByteSize(t, IgcRect(dim), incs);
    first = *firstSample;
  } else {
    const int size = IrsBufByteSize(t, IgcRect(dim), incs);
    block = IgcBufBase::create(IgcBufSpec(size, 8, allocatorD));
    // New samples read as zero, not as whatever the heap held (an allocator
    // that hands out zero-filled blocks has done it already).
    if (!allocatorD || !allocatorD->zeroFills(static_cast<std::size_t>(block->capacity())))
      std::memset(block->rwData(), 0, static_cast<std::size_t>(size));
    // With a negative increment pixel (0, 0) is not at the start of the block. For a size of 4 by
    // 3 and increments (-1, -4), start is 3 + 8 = 11, and the last pixel then falls on sample 0.
    // The sum is kept in 64 bits.
    int64_t start = 0;
    if (incs.x < 0) start -= int64_t{dim.x - 1} * incs.x;
    if (incs.y < 0) start -= int64_t{dim.y - 1} * incs.y;
    first = IrsSamplePtr(block->rwData(), 0);
    first.advance(IrsBufDetail::dataTypeOf(t), static_cast<std::ptrdiff_t>(start));
  }
  // Nothing is changed before every check and the allocation succeeded.
  pixelTypeD = t;
  // Cached for beginAccess; it must change together with pixelTypeD, as setPixelType does.
  dataTypeD = IrsBufDetail::dataTypeOf(t);
  dimD = dim;
  incsD = incs;
  // Stays empty for caller memory, so the caller keeps ownership and must keep the samples alive
  // as long as the buffer uses them.
  physicalBufD = static_cast<IgcSmartPointer<IgcBufBase>&&>(block);
  bufpD = first;
  // Samples supplied by the caller count as written. A block allocated here does not until
  // something is stored, and duplicate then skips the copy.
  flagsD = firstSample ? kHasContents : 0;
}

IgcSmartPointer<IrsBuf>& IrsBuf_Raster::createWithAllocator(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec,
                                                            IgcSmartPointer<IgcAllocator> allocator, IgcXY incs) {
  out = new IrsBuf_Raster(spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs);
  return out;
}

IgcSmartPointer<IrsBuf>& IrsBuf_Raster::createOnMemory(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec, IgcXY incs,
                                                       const IrsSamplePtr* firstSample) {
  // A null firstSample makes init allocate a block instead, without an allocator.
  out = new IrsBuf_Raster(spec, incs, firstSample);
  return out;
}

bool IrsBuf_Raster::canSetPremultiplied() const { return pixelTypeD.colorGroup() != CG_Matte; }
bool IrsBuf_Raster::canInvertMatte() const { return pixelTypeD.colorGroup() == CG_Matte; }

void IrsBuf_Raster::setPremultiplied(bool premultiplied) {
  if (pixelTypeD.isPremultiplied() == premultiplied) return;
  IrsPixelType t = pixelTypeD;
  // Just the label changes: the stored samples are not multiplied or divided, so their meaning
  // changes with the type.
  t.togglePremultiplied();
  pixelTypeD = t;
}

void IrsBuf_Raster::setColorSpace(IgcSmartPointer<CvxColorSpace> cs) {
  colorSpaceD = static_cast<IgcSmartPointer<CvxColorSpace>&&>(cs);
}

void IrsBuf_Raster::invertMatte() {
  IrsPixelType t = pixelTypeD;
  // The same stored samples now read as their complement. A second call restores the first
  // meaning.
  t.toggleInverted();
  pixelTypeD = t;
}

void IrsBuf_Raster::setPixelType(IrsPixelType t) {
  const IgcDataTypeId dt = IrsBufDetail::dataTypeOf(t);
  if (!IrsDataTypeBuilt(dt)) IgcThrowUnsupported(IgcNewWhere("IrsBuf_Raster", __LINE__), "Unsupported IgcDataTypeId");
  pixelTypeD = t;
  // beginAccess steps by the cached data type, so leaving it behind would give addresses for the
  // old width. Size and increments are kept, and the new type is laid over them.
  dataTypeD = dt;
}

void IrsBuf_Raster::reorient(IgcSymmetry s) {
  // Uses the old size and increments, so it comes before they are replaced. Flipping 3 rows with a
  // row step of 4 means starting 8 samples on and stepping by -4.
  const IrsReorientedLayout l = IrsReorientLayout(s, dimD, incsD);
  IrsSamplePtr first = bufpD;
  first.advance(IrsBufDetail::dataTypeOf(pixelTypeD), static_cast<std::ptrdiff_t>(l.offset));
  dimD = l.dim;
  incsD = l.incs;
  bufpD = first;
}

ValueCase IrsBuf_Raster::valueCase() const {
  // Any step at all counts as a raster, without looking at the pixels, even if they are all equal.
  // Just a layout with both increments zero is examined further.
  if (incsD.x != 0 || incsD.y != 0) return pixelTypeD.isInverted() ? RasterInv : Raster;
  const bool inv = pixelTypeD.isInverted();
  const Map map = pixelTypeD.componentMap(0);
  // The comparison covers at most 6 samples, which is also the size of the array for doubles
  // below.
  const int n = pixelTypeD.numComponents() > 6 ? 6 : pixelTypeD.numComponents();
  IrsSamples pixel;
  readPixelValue(IgcPos(0, 0), pixel);
  // readPixelValue gives the value in the type's sense, and inverting brings it back to what is
  // stored. An inverted 8-bit matte that reads 255 holds 0, so it matches zero below and is
  // reported as One.
  if (inv) pixel.invert(map);  // stored form
  IrsSamples zero, one;
  zero.setZero(map);
  one.setOne(map);
  const IgcDataTypeId dt =
      IrsSwitchMapNoInd(map, [](auto tag) { return IrsMapTraits<decltype(tag)::value>::dataType; });
  if (map == MapDouble) {
    double v[6];
    std::memcpy(v, pixel.bytes(), sizeof(v));
    bool allZero = true, allOne = true;
    for (int k = 0; k < n; ++k) {
      // A numeric comparison, so -0.0 counts as zero as well; full scale is compared byte for
      // byte.
      allZero = allZero && v[k] == 0.0;
      allOne = allOne && std::memcmp(&v[k], one.bytes() + 8 * k, 8) == 0;
    }
    if (allZero) return inv ? One : Zero;
    if (allOne) return inv ? Zero : One;
    return Solid;
  }
  if (pixel.equals(zero, dt, n)) return inv ? One : Zero;
  if (pixel.equals(one, dt, n)) return inv ? Zero : One;
  return Solid;
}

void IrsBuf_Raster::beginAccess(IrsBufAccess&, const IgcRect&, IgcXY position, IrsSamplePtr& first, IgcXY& incs) {
  // Samples of 2^d bits (d = the data type: Bit1 .. Bit16, Double).
  const std::ptrdiff_t n =
      static_cast<std::ptrdiff_t>(position.x) * incsD.x + static_cast<std::ptrdiff_t>(position.y) * incsD.y;
  if (dataTypeD < IgcDtBit8Id) {
    // Example: with 4-bit samples (data type 2) and n = 5, 20 bits from an aligned start give byte
    // 2 and bit 4. The shift and mask also hold for negative offsets: -4 bits give byte -1 and bit
    // 4, where a division would round towards byte 0.
    const std::ptrdiff_t bits = bufpD.bitOffset() + n * (std::ptrdiff_t{1} << dataTypeD);
    first = IrsSamplePtr(bufpD.bytePtr() + (bits >> 3), static_cast<int32_t>(bits & 7));
  } else {
    // From 8 bits up a sample is whole bytes: data type 4 gives 1 << 1, or 2 bytes, and the bit
    // offset is 0.
    first = IrsSamplePtr(bufpD.bytePtr() + n * (std::ptrdiff_t{1} << (dataTypeD - IgcDtBit8Id)), 0);
  }
  incs = incsD;
}

void IrsBuf_Raster::beginAlphaAccess(IrsBufAccess& record, const IgcRect&, IgcXY, IrsSamplePtr& first, IgcXY& incs) {
  // The samples given out belong to a table shared by all buffers of this class, so a write would
  // change the alpha of every one of them.
  if (record.isWrite()) IgcThrowUnsupported(IgcNewWhere("IrsBuf_Raster", __LINE__), "Unsupported operation on alpha");
  // The full scale of the matte type's map: a DS228 colour type has a plain
  // 8-bit matte, whose full scale is 255, not the DS228 code 228.
  const IrsSamples& one = IrsFullScaleBlock(pixelTypeD.matteType().componentMap(0));
  first = IrsSamplePtr(const_cast<uint8_t*>(one.bytes()), 0);
  // With zero increments each pixel reads the same full-scale block, so no alpha plane has to be
  // stored.
  incs = IgcXY();
}

void IrsBuf_Raster::fillAlpha(const IgcRect&, const IrsSamples& alpha) {
  // Filling with full scale changes nothing and is accepted, whatever the rectangle; another value
  // has no place to be stored.
  if (!isFullScaleAlpha(pixelTypeD, alpha.bytes(), mattePixelType().numComponents()))
    IgcThrowUnsupported(IgcNewWhere("IrsBuf_Raster", __LINE__), kSolidOp);
}

void IrsBuf_Raster::fillAlphaSample(const IgcRect&, const IrsSample& alpha) {
  if (!isFullScaleAlpha(pixelTypeD, alpha.bytes(), 1))
    IgcThrowUnsupported(IgcNewWhere("IrsBuf_Raster", __LINE__), kSolidOp);
}

IgcSmartPointer<IrsBuf>& IrsBuf_Raster::duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) {
  // Zero increments ask init for the natural layout, so the copy does not take over a turned or
  // padded one. An indexed spec is refused there.
  IgcSmartPointer<IrsBuf> fresh = new IrsBuf_Raster(spec, getAllocator(), IgcXY());
  if (hasContents()) {
    IrsRas dst(fresh);
    // The copy starts at (0, 0); the shift puts it over the source pixels at spec.rect.
    dst.translate(spec.rect.minXY());
    const IrsRasConst src(this);
    dst.convert(src, 1);
  }
  // Assigned last, so a failed conversion leaves out untouched.
  out = fresh;
  return out;
}

int IrsBuf_Raster::colorByteSize() const { return IrsBufByteSize(pixelTypeD, IgcRect(dimD), incsD); }

void IrsBuf_Raster::fill(const IgcRect& r, const IrsSamples& value) {
  IrsBufDetail::requireOwned(this);
  IrsSamples copy = value;
  // The loop writes raw samples, so the value is put in stored form first: filling an inverted
  // 8-bit matte with 255 stores 0.
  if (pixelTypeD.isInverted()) copy.invert(pixelTypeD.componentMap(0));
  // Only the part inside the buffer is filled.
  IrsRas view(IrsRasConst(IrsRasConst(this), r & rect()));
  IrsSwitchKind(IrsBufDetail::dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    IrsFillOp<K> op{pixelTypeD.numComponents(), copy.bytes()};
    IrsForEachPixel<K>(view, op);
  });
  // Marked after the loop, also when the clipped rectangle was empty.
  markHasContents();
}

void IrsBuf_Raster::writeAlphaSample(IgcPos, const IrsSample&) {
  // Refuses even full scale, unlike the alpha fills above.
  IgcThrowUnsupported(IgcNewWhere("IrsBuf_Raster", __LINE__), kSolidOp);
}

void IrsBuf_Raster::readAlphaSample(IgcPos position, IrsSample& alpha) const {
  // Outside the buffer alpha keeps the caller's value rather than becoming full scale.
  if (!rect().containsPoint(position.x, position.y)) return;
  alpha.setOne(pixelTypeD.matteType().componentMap(0));
}

void IrsBuf_Raster::dumpAscii(std::ostream& os, const char* label) const {
  auto line = [&os] {
    os << "\n";
    os.flush();
  };
  line();
  line();
  os << "ASCII DUMP OF IrsBuf_Raster: " << (label ? label : "");
  line();
  os << "pixelTypeD:  " << pixelTypeD.name();
  line();
  os << "dimD:  " << dimD;
  line();
  os << "incsD:  " << incsD;
  line();
  os << "allocatorD (ptr):  " << static_cast<const void*>(allocatorD.get());
  line();
  os << "physicalBufD (ptr):  " << static_cast<const void*>(physicalBufD.get());
  line();
  os << "bufpD (as bytes): ";
  // Shows the pointer object's own bytes, that is the address and offset, not pixel data.
  IrsBufDetail::dumpBytes(os, &bufpD, sizeof(bufpD));
  line();
  os << "hasContentsFlag():  " << (hasContents() ? 1 : 0);
  line();
  os << "Pixel values:";
  IrsBufDetail::requireOwned(this);
  // The view needs a non-const buffer, hence the cast; the loop over it is the const one.
  const IrsRasConst view(const_cast<IrsBuf_Raster*>(this));
  IrsSwitchKind(IrsBufDetail::dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    IrsDumpSummaryOp<K> op{pixelTypeD.numComponents(), &os};
    IrsForEachPixelConst<K>(view, op);
  });
  line();
}

std::ostream& IrsBuf_Raster::dumpContents(std::ostream& os) const {
  os << "### IrsBuf_Raster dump:\n";
  os.flush();
  os << "All pixels:\n";
  os.flush();
  IrsBufDetail::requireOwned(this);
  const IrsRasConst view(const_cast<IrsBuf_Raster*>(this));
  IrsSwitchKind(IrsBufDetail::dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    // Unlike the loop in dumpAscii, this one is also given the inversion and the row width.
    IrsDumpContentsOp<K> op{pixelTypeD.numComponents(), pixelTypeD.isInverted(), dimD.x, &os};
    IrsForEachPixelConst<K>(view, op);
  });
  return os;
}
