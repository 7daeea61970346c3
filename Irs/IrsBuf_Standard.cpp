/*
 * Stores a raster whose colour plane is either collapsed, one pixel with zero steps standing for
 * the whole plane, or laid out per pixel. A whole fill collapses it unless the increments were
 * fixed by the client; a write or a differing partial fill lays it out again. Alpha works alike:
 * solidAlphaD holds one value until alphaD, a buffer of its own, is needed. lockD guards the
 * colour layout and alphaLockD the alpha link. An access holds its lock shared from begin to end,
 * layout changes take it exclusively, and methods that hold both take lockD first.
 */
#include "Irs/IrsBuf_Standard.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <numeric>
#include <ostream>
#include <vector>

#include "Igc/IgcAffine.h"
#include "Igc/IgcException.h"
#include "Irs/IrsAlphaOps.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBufFillGuard.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

namespace {

constinit IgcAllocPool_Static gPool;

constexpr const char* kUnit = "IrsBuf_Standard";

// Held over the check and the change of an alpha link: two buffers linked
// to each other at once must not both pass the check.
constinit IgcMutex gAlphaLinkLock("IrsBuf_StandardAlphaLinkLock");

using IrsBufDetail::dataTypeOf;

// Data type ids from IgcDtBit8Id upwards stand for doubling sizes: that id gives 1, the next 2,
// the one after 4. Samples narrower than a byte give 0, so a comparison with a byte count fails
// for them.
int sampleBytes(const IrsPixelType& t) {
  const IgcDataTypeId dt = dataTypeOf(t);
  return dt >= IgcDtBit8Id ? 1 << (dt - IgcDtBit8Id) : 0;
}

using IrsBufDetail::componentCount;

// The map alpha values of the type are held in (the matte type's first map).
Map matteMap(const IrsPixelType& t) { return t.matteType().componentMap(0); }
// Asked before setOne() or setZero() is called, since those raise for a map outside this set.
bool isArithmeticMap(Map m) { return (IrsSwitchDetail::kMapNoInd & IrsSwitchDetail::bit(m)) != 0; }

// Copies every pixel (n samples) of a w x h plane between two layouts.
template <class K>
void copyPlane(IrsSamplePtr src, IgcXY si, IrsSamplePtr dst, IgcXY di, int w, int h, int n) {
  using Kind = IrsAccessKind<K>;
  // Packed samples can begin in the middle of a byte, so they are moved one at a time by sample
  // index.
  if constexpr (Kind::packed) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::ptrdiff_t s = std::ptrdiff_t{x} * si.x + std::ptrdiff_t{y} * si.y;
        const std::ptrdiff_t d = std::ptrdiff_t{x} * di.x + std::ptrdiff_t{y} * di.y;
        for (int k = 0; k < n; ++k) IrsSamplePut<K>(dst, d + k, IrsSampleGet<K>(src, s + k));
      }
  } else {
    // Steps are counted in samples; B turns them into bytes for the pointer arithmetic.
    constexpr std::ptrdiff_t B = sizeof(typename Kind::Value);
    const std::size_t pixelBytes = static_cast<std::size_t>(n) * B;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src.bytePtr() + std::ptrdiff_t{y} * si.y * B;
      uint8_t* d = dst.bytePtr() + std::ptrdiff_t{y} * di.y * B;
      // When pixels are adjacent on both sides a row is one block, whatever gaps lie between the
      // rows. 100 pixels of three 8-bit samples become a single copy of 300 bytes.
      if (si.x == n && di.x == n) {
        std::memcpy(d, s, pixelBytes * static_cast<std::size_t>(w));
        continue;
      }
      // Either step can be negative, or zero for a collapsed source, which then repeats its one
      // pixel across the row.
      const std::ptrdiff_t sp = si.x * B, dp = di.x * B;
      if (pixelBytes == 3 && dp == 4) {
        // A spare byte after each pixel: one 4-byte store, the spare zeroed;
        // adjacent source pixels four at a time, 12 bytes in, 16 out.
        int x = 0;
        // The shifts below take the first byte in memory as the lowest bits, which holds on
        // little-endian machines; others use the loop after it.
        if constexpr (std::endian::native == std::endian::little) {
          // The bound x + 4 <= w keeps the 12 bytes read within the row, so the last one to three
          // pixels are left to the loop below.
          if (sp == 3)
            for (; x + 4 <= w; x += 4, s += 12, d += 16) {
              uint64_t lo;
              uint32_t hi;
              std::memcpy(&lo, s, 8);
              std::memcpy(&hi, s + 8, 4);
              // lo holds source bytes 0 to 7. Bytes 0-2 stay in the low 24 bits and bytes 3-5 move
              // up to bit 32, so memory receives 0 1 2 _ 3 4 5 _ with zero in the gaps.
              const uint64_t a = (lo & 0xffffff) | ((lo >> 24) & 0xffffff) << 32;
              // lo >> 48 leaves bytes 6 and 7, the lowest byte of hi is byte 8, and its upper
              // three are bytes 9 to 11: memory receives 6 7 8 _ 9 10 11 _.
              const uint64_t b = (lo >> 48) | uint64_t{hi & 0xff} << 16 | uint64_t{hi >> 8} << 32;
              std::memcpy(d, &a, 8);
              std::memcpy(d + 8, &b, 8);
            }
        }
        // Handles the remaining pixels and also sources that are not adjacent. The spare byte
        // after the last pixel is written too, so it has to belong to the destination.
        for (; x < w; ++x, s += sp, d += dp) {
          const uint32_t v = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16;
          uint8_t q[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 0};
          std::memcpy(d, q, 4);
        }
      } else if (pixelBytes == 3) {
        for (int x = 0; x < w; ++x, s += sp, d += dp) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      } else if (pixelBytes == 4) {
        for (int x = 0; x < w; ++x, s += sp, d += dp) std::memcpy(d, s, 4);
      } else {
        for (int x = 0; x < w; ++x, s += sp, d += dp) std::memcpy(d, s, pixelBytes);
      }
    }
  }
}

}  // namespace

// Serves the buffer object, including the small pixel store inside it; larger pixel storage comes
// from IgcBufBase.
void* IrsBuf_Standard::operator new(std::size_t size) { return gPool.alloc(size); }

// Construction.

IrsBuf_Standard::IrsBuf_Standard(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* data) {
  init(spec, incs, data);
}

// allocatorD is set before init() because layOut() reads it when it creates the block.
IrsBuf_Standard::IrsBuf_Standard(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator, IgcXY incs,
                                 const IrsSamplePtr* data)
    : allocatorD(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)) {
  init(spec, incs, data);
}

// Leaves the object without storage or pixel type. createForOverwrite() uses it to call init()
// itself with its own choice about clearing.
IrsBuf_Standard::IrsBuf_Standard(IgcSmartPointer<IgcAllocator> allocator)
    : allocatorD(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)) {}

IrsBuf_Standard::~IrsBuf_Standard() {
  alphaD.release();
  {
    // The exclusive hold waits for open colour accesses to end before the memory they point into
    // is released.
    IgcLockLiteWriteHold hold(lockD);
    releaseStorage();
  }
  cmapD.release();
  allocatorD.release();
  colorSpaceD.release();
}

void IrsBuf_Standard::init(const IrsRasSpec& spec, IgcXY incs, const IrsSamplePtr* data, bool clear) {
  const IrsPixelType t = spec.pixelType;
  if (!IrsDataTypeBuilt(dataTypeOf(t))) IgcThrowUnsupported(IgcNewWhere(kUnit, 45), "Unsupported IgcDataTypeId");
  pixelTypeD = t;
  dimD = spec.rect.size();
  // The single alpha value starts at full scale.
  if (isArithmeticMap(matteMap(t))) solidAlphaD.setOne(matteMap(t));
  // Alpha starts enabled exactly when the type takes a matte.
  uint8_t f = t.takesMatte() ? kAlphaEnabled : 0;
  if (data) {
    // Caller memory is sized from the same byte size: a layout past the
    // limit is refused before the memory is wrapped.
    (void)IrsBufByteSize(t, IgcRect(dimD), incs);
    IgcLockLiteWriteHold hold(lockD);
    // The pointer must address pixel (0,0), because no offset is added for negative steps. No
    // block is held for it, so the caller keeps the memory alive.
    bufpD = *data;
    incsD = incs;
    // Marking the increments as the client's stops a whole fill from collapsing the plane, which
    // would send the values into storage the caller does not see.
    f |= kClientIncs | kHasContents;
  } else {
    IgcLockLiteWriteHold hold(lockD);
    // Zero increments produce a collapsed plane, so a new buffer needs no per-pixel memory until
    // something has to be written per pixel.
    layOut(incs, clear);
    if (incs.x != 0 || incs.y != 0) f |= kClientIncs;
  }
  flagsD.store(f, std::memory_order_release);
}

IgcSmartPointer<IrsBuf_Standard>& IrsBuf_Standard::create(IgcSmartPointer<IrsBuf_Standard>& out, const IrsRasSpec& spec,
                                                          IgcXY incs, const IrsSamplePtr* data) {
  out = new IrsBuf_Standard(spec, incs, data);
  return out;
}

IgcSmartPointer<IrsBuf_Standard>& IrsBuf_Standard::createWithAllocator(IgcSmartPointer<IrsBuf_Standard>& out,
                                                                       const IrsRasSpec& spec,
                                                                       IgcSmartPointer<IgcAllocator> allocator,
                                                                       IgcXY incs, const IrsSamplePtr* data) {
  out = new IrsBuf_Standard(spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), incs, data);
  return out;
}

// For a gapless layout the block is left uncleared, so the caller must write every pixel before
// anything reads it.
IgcSmartPointer<IrsBuf_Standard>& IrsBuf_Standard::createForOverwrite(IgcSmartPointer<IrsBuf_Standard>& out,
                                                                      const IrsRasSpec& spec,
                                                                      IgcSmartPointer<IgcAllocator> allocator) {
  // For three 8-bit samples and a width of 5 a gapless layout has steps (3, 15). Passing explicit
  // steps also makes init() treat them as the client's, so later whole fills write the pixels
  // instead of collapsing the plane.
  const IgcXY incs = IrsNaturalIncs(spec.pixelType, spec.rect.size().x);
  const int n = spec.pixelType.numComponents();
  // Only 8-bit and wider samples with rows that follow each other leave no
  // byte the caller does not write.
  const bool tight = dataTypeOf(spec.pixelType) >= IgcDtBit8Id && incs.x == n &&
                     int64_t{incs.y} == int64_t{incs.x} * spec.rect.size().x;
  IgcSmartPointer<IrsBuf_Standard> b(new IrsBuf_Standard(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)));
  // The last argument asks for clearing whenever some bits of the block might not be covered by
  // the caller's pixels.
  b->init(spec, incs, nullptr, !tight);
  out = b;
  return out;
}

// Passes zero increments, so the raster starts collapsed; position and scale live in the raster,
// not in the buffer.
IrsRas IrsCreateRasStandard(const IrsRasSpec& spec, IgcSmartPointer<IgcAllocator> allocator) {
  IgcSmartPointer<IrsBuf_Standard> buf;
  IrsBuf_Standard::createWithAllocator(buf, spec, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator), IgcXY(),
                                       nullptr);
  IrsRas out(static_cast<IrsBuf*>(buf.get()));
  out.translate(spec.rect.minXY());
  out.setScale(spec.scale);
  return out;
}

// Storage.

namespace IrsStandardDetail {
struct Storage {
  IgcSmartPointer<IgcBufBase> block;
  IrsSamplePtr first;
};
}  // namespace IrsStandardDetail

// Replaces the storage without carrying samples over; relayOut() adds that. Outside construction
// the caller must hold lockD exclusively, as block, steps and first pointer have to change
// together.
void IrsBuf_Standard::layOut(IgcXY incs, bool zero) {
  // Size and memory first: a failure leaves the buffer as it was.
  const int size = IrsBufByteSize(pixelTypeD, IgcRect(dimD), incs);
  const bool collapsed = incs.x == 0 && incs.y == 0;
  IgcSmartPointer<IgcBufBase> block;
  uint8_t* start = miniBufD;
  // The pixel of a collapsed plane lives in miniBufD when it fits. A larger pixel gets a block, as
  // does a plane stored per pixel.
  if (!collapsed || size > static_cast<int>(sizeof(miniBufD))) {
    // An empty plane still gets one byte, so the first pointer has an address.
    const int bytes = size > 0 ? size : 1;
    // The block for a single pixel does not come from allocatorD. That is why setAllocator() can
    // still change the allocator while the plane is collapsed.
    block = IgcBufBase::create(IgcBufSpec(bytes, 8, collapsed ? IgcSmartPointer<IgcAllocator>() : allocatorD));
    start = block->rwData();
    // Samples never written read as zero (an allocator that hands out
    // zero-filled blocks has done it already).
    const bool zeroFilled = !collapsed && allocatorD && allocatorD->zeroFills(static_cast<std::size_t>(block->capacity()));
    if ((zero || collapsed) && !zeroFilled) std::memset(start, 0, static_cast<std::size_t>(bytes));
  }
  // With negative steps pixel (0,0) lies further into the block. For 4 x 3 pixels and steps (-3,
  // 12) it is sample 3*3 = 9, and pixel (3,0) is sample 0.
  int64_t g = 0;
  if (incs.x < 0) g += int64_t{dimD.x - 1} * -int64_t{incs.x};
  if (incs.y < 0) g += int64_t{dimD.y - 1} * -int64_t{incs.y};
  IrsSamplePtr first(start, 0);
  if (g > 0) first.advance(dataTypeOf(pixelTypeD), static_cast<std::ptrdiff_t>(g));
  // Cleared this late because miniBufD can hold the current pixel: whatever can fail lies above,
  // and a failure there must leave that pixel intact.
  if (start == miniBufD) std::memset(miniBufD, 0, sizeof(miniBufD));
  physicalBufD = static_cast<IgcSmartPointer<IgcBufBase>&&>(block);
  incsD = incs;
  bufpD = first;
}

// Changes the layout and lets fill write the new plane from the old one, given the old first
// sample and steps. If the layout or the fill throws, the old state is put back. The caller holds
// lockD exclusively throughout.
template <class F>
void IrsBuf_Standard::relayOut(IgcXY incs, bool zero, F&& fill) {
  // This reference keeps the old block alive while fill reads from it, and for the way back after
  // a failure.
  IgcSmartPointer<IgcBufBase> old = physicalBufD;
  const IrsSamplePtr oldFirst = bufpD;
  const IgcXY oldIncs = incsD;
  uint8_t oldMini[sizeof(miniBufD)];
  std::memcpy(oldMini, miniBufD, sizeof(miniBufD));
  const uint8_t* p = oldFirst.bytePtr();
  // Finds out whether the old pixel sits inside the object. If so, fill must read it from the
  // saved copy at the same byte offset.
  const bool inMini = p >= miniBufD && p < miniBufD + sizeof(miniBufD);
  try {
    layOut(incs, zero);
    // The old pixel lived in miniBufD, which layOut may have reused.
    fill(inMini ? IrsSamplePtr(oldMini + (p - miniBufD), oldFirst.bitOffset()) : oldFirst, oldIncs);
  } catch (...) {
    // miniBufD goes back first in content and then through the pointer, so a pixel that lived
    // there is readable again as before.
    std::memcpy(miniBufD, oldMini, sizeof(miniBufD));
    physicalBufD = old;
    bufpD = oldFirst;
    incsD = oldIncs;
    throw;
  }
}

void IrsBuf_Standard::releaseStorage() {
  bufpD = IrsSamplePtr();
  physicalBufD.release();
}

// Returns the pixel as stored, without undoing an inversion, and needs lockD held by the caller.
void IrsBuf_Standard::readCollapsedPixel(IrsSamples& block) const {
  // Cleared first, so the parts of the block beyond the pixel's samples have a defined value.
  block = IrsSamples();
  const int n = componentCount(pixelTypeD);
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    using Kind = IrsAccessKind<K>;
    for (int k = 0; k < n; ++k) {
      // bufpD may start at any bit, but the block is packed from bit 0, which is what the
      // comparisons and storeCollapsedPixel() expect.
      const auto v = IrsSampleGet<K>(bufpD, k);
      if constexpr (Kind::packed)
        IrsBitPtr<Kind::bits>(block.bytes(), 0)[k] = static_cast<int>(v);
      else
        std::memcpy(block.bytes() + k * sizeof(v), &v, sizeof(v));
    }
  });
}

// The reverse of readCollapsedPixel(): the block must already be in stored form. While the plane
// is collapsed this one write changes all its pixels, so lockD has to be held exclusively.
void IrsBuf_Standard::storeCollapsedPixel(const IrsSamples& block) {
  const int n = componentCount(pixelTypeD);
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    for (int k = 0; k < n; ++k) IrsSamplePut<K>(bufpD, k, IrsSampleGet<K>(block.bytes(), k));
  });
}

// Writes one stored pixel over the whole plane. It is valid just after a relayout to natural
// increments, since it walks the memory as bytes and ignores incsD.
void IrsBuf_Standard::replicate(const IrsSamples& block) {
  // Natural increments from bit 0: the plane is one run of pixels, whose
  // bytes repeat every lcm(pixel bits, 8) bits.
  const int n = componentCount(pixelTypeD);
  const IgcDataTypeId dt = dataTypeOf(pixelTypeD);
  const int bitsPerSample = 1 << dt;
  const int pixelBits = pixelTypeD.numComponents() * bitsPerSample;
  // Three 4-bit samples make a pixel of 12 bits; lcm(12, 8) is 24, so three bytes hold two pixels
  // and then repeat. For three 8-bit samples the pattern is one pixel of three bytes.
  const int patternBits = std::lcm(pixelBits, 8);
  const std::size_t patternBytes = static_cast<std::size_t>(patternBits / 8);
  const std::size_t total = static_cast<std::size_t>(IrsBufByteSize(pixelTypeD, IgcRect(dimD), incsD));
  if (total == 0) return;
  uint8_t* dst = bufpD.bytePtr();
  // A plane shorter than the pattern may end in bits that no whole sample covers, and the layout
  // was made without clearing, so those are zeroed here.
  if (total < patternBytes) std::memset(dst, 0, total);
  const int pixels = patternBits / pixelBits;
  const int comps = pixelTypeD.numComponents();
  IrsSwitchKind(dt, [&](auto kind) {
    using K = decltype(kind);
    for (int p = 0; p < pixels && static_cast<std::size_t>(p) * pixelBits < total * 8; ++p)
      for (int k = 0; k < n; ++k) {
        const std::ptrdiff_t s = std::ptrdiff_t{p} * comps + k;
        // Stops before a sample that would cross the end of the plane: in two bytes of 4-bit
        // samples, sample 3 still fits and sample 4 does not.
        if ((s + 1) * bitsPerSample > static_cast<std::ptrdiff_t>(total * 8)) break;
        IrsSamplePut<K>(IrsSamplePtr(dst, 0), s, IrsSampleGet<K>(block.bytes(), k));
      }
  });
  // Doubles the filled part with each copy. With a pattern of 3 and 20 bytes in total it goes 3,
  // 6, 12, 20. The copies start on a multiple of the pattern, so its phase is kept, and source and
  // target do not overlap as step is at most done.
  std::size_t done = patternBytes < total ? patternBytes : total;
  while (done < total) {
    const std::size_t step = done < total - done ? done : total - done;
    std::memcpy(dst + done, dst, step);
    done += step;
  }
}

// Queries.

uint8_t IrsBuf_Standard::flags() const { return flagsD.load(std::memory_order_acquire); }

// Atomic or/and change one bit without losing a change to another, which matters because flags are
// also set outside the locks.
void IrsBuf_Standard::setFlag(uint8_t bit, bool on) {
  if (on)
    flagsD.fetch_or(bit, std::memory_order_acq_rel);
  else
    flagsD.fetch_and(static_cast<uint8_t>(~bit), std::memory_order_acq_rel);
}

bool IrsBuf_Standard::hasClientIncsFlag() const { return (flags() & kClientIncs) != 0; }
bool IrsBuf_Standard::alphaEnabledFlag() const { return (flags() & kAlphaEnabled) != 0; }
// True until a layout is supplied at construction or set later; after that the increments are
// fixed.
bool IrsBuf_Standard::canSetIncrements() const { return !hasClientIncsFlag(); }
bool IrsBuf_Standard::hasContents() const { return (flags() & kHasContents) != 0; }
void IrsBuf_Standard::markHasContents() { setFlag(kHasContents, true); }
bool IrsBuf_Standard::hasAlpha() const { return alphaEnabledFlag(); }

// The hold covers reading the pointer, not its use: a later layout change can release the block it
// points into.
IrsSamplePtr IrsBuf_Standard::firstSample() const {
  IgcLockLiteReadHold hold(lockD);
  return bufpD;
}

// Returns a counted reference taken under the lock, so the alpha buffer stays alive for the caller
// even if a fill on another thread drops alphaD right afterwards.
IgcSmartPointer<IrsBuf> IrsBuf_Standard::alphaRef() const {
  IgcLockLiteReadHold hold(alphaLockD);
  return alphaD;
}

bool IrsBuf_Standard::alphaHasContents() const {
  const IgcSmartPointer<IrsBuf> a = alphaRef();
  // Without an alpha buffer the single value is the alpha, and it is defined from construction on.
  return a ? a->hasContents() : true;
}

void IrsBuf_Standard::markAlphaHasContents() {
  if (const IgcSmartPointer<IrsBuf> a = alphaRef()) a->markHasContents();
}

const IrsPixelType& IrsBuf_Standard::colorPixelType() const {
  IgcLockLiteReadHold hold(lockD);
  // For an indexed plane the samples are indices, and the colours they stand for have the
  // colormap's type.
  return cmapD ? cmapD->pixelType() : pixelTypeD;
}

IrsPixelType IrsBuf_Standard::mattePixelType() const {
  const IgcSmartPointer<IrsBuf> a = alphaRef();
  // A buffer attached through setAlphaBuffer() may have more components than this type's own
  // matte, so its actual type is the one reported.
  return a ? a->pixelType() : pixelTypeD.matteType();
}

IrsPixelType IrsBuf_Standard::colorMattePixelType() const {
  if (const IgcSmartPointer<IrsBuf> c = colormap()) return c->mattePixelType();
  return mattePixelType();
}

IgcXY IrsBuf_Standard::dim() const {
  // Read without lockD, because rect() is also needed where alphaLockD is already held. x and y
  // travel in one atomic load, matching the stores in reorient() and bindTo(), so a size is not
  // seen half changed.
  return std::atomic_ref<IgcXY>(const_cast<IgcXY&>(dimD)).load(std::memory_order_relaxed);
}

IgcXY IrsBuf_Standard::increments() const {
  IgcLockLiteReadHold hold(lockD);
  return incsD;
}

IgcXY IrsBuf_Standard::alphaIncrements() const {
  const IgcSmartPointer<IrsBuf> a = alphaRef();
  return a ? a->increments() : IgcXY();
}

IgcSmartPointer<CvxColorSpace> IrsBuf_Standard::colorSpace() const {
  IgcLockLiteReadHold hold(lockD);
  return colorSpaceD;
}

IgcSmartPointer<IrsBuf> IrsBuf_Standard::colormap() const {
  IgcLockLiteReadHold hold(lockD);
  return cmapD;
}

IgcSmartPointer<IgcBufBase> IrsBuf_Standard::physicalBuffer() const {
  IgcLockLiteReadHold hold(lockD);
  return physicalBufD;
}

bool IrsBuf_Standard::usesAlpha() const {
  // Alpha that is full scale everywhere has no effect on the colour, so it does not count as used.
  return alphaEnabledFlag() && pixelTypeD.takesMatte() && alphaValueCase() != One;
}

bool IrsBuf_Standard::colorUsesAlpha() const {
  // Same test as usesAlpha(), but by the type of the colours: an indexed plane is judged by its
  // colormap.
  return alphaEnabledFlag() && colorPixelType().takesMatte() && alphaValueCase() != One;
}

ValueCase IrsBuf_Standard::valueCase() const {
  IgcLockLiteReadHold hold(lockD);
  const bool inv = pixelTypeD.isInverted();
  if (!isCollapsed()) return inv ? RasterInv : Raster;
  // An index has no zero or full-scale meaning, so one index for all pixels is reported as Solid.
  if (pixelTypeD.isIndexed()) return Solid;
  const Map map = pixelTypeD.componentMap(0);
  IrsSamples zero, one, pixel;
  zero.setZero(map);  // raises "Unexpected Irs::Map" for a map outside the arithmetic ones
  one.setOne(map);
  IrsSwitchMapNoInd(map, [](auto) {});
  readCollapsedPixel(pixel);
  const IgcDataTypeId dt = IrsMapDataType(map);
  const int n = componentCount(pixelTypeD);
  // Stored codes are compared, so an inverted type swaps the answer: a stored zero means full
  // scale there.
  if (pixel.equals(zero, dt, n)) return inv ? One : Zero;
  if (pixel.equals(one, dt, n)) return inv ? Zero : One;
  return Solid;
}

// The caller must hold alphaLockD, as both alphaD and solidAlphaD are read here.
ValueCase IrsBuf_Standard::alphaValueCaseLocked() const {
  if (alphaD) return alphaD->valueCase();
  const Map colourMap = pixelTypeD.componentMap(0);
  if (!isArithmeticMap(colourMap)) return One;  // indexed
  const Map map = matteMap(pixelTypeD);
  IrsSamples zero, one;
  zero.setZero(map);
  one.setOne(map);
  const IgcDataTypeId dt = IrsMapDataType(map);
  const int m = componentCount(pixelTypeD.matteType());
  if (solidAlphaD.equals(zero, dt, m)) return Zero;
  if (solidAlphaD.equals(one, dt, m)) return One;
  return Solid;
}

ValueCase IrsBuf_Standard::alphaValueCase() const {
  // With a colormap the alpha belongs to its entries, so the question is passed on and this
  // buffer's own alpha is not consulted.
  if (const IgcSmartPointer<IrsBuf> c = colormap()) return c->alphaValueCase();
  IgcLockLiteReadHold hold(alphaLockD);
  return alphaValueCaseLocked();
}

// Byte sizes: sums in 64 bits, capped as each plane is.

namespace {
// Applied to the sum of colour and alpha, which can exceed an int although each part fits one.
int checkedSum(int64_t v) {
  if (v > 0x7fffffff) throw new IgcEx_Overflow(IgcNewWhere(kUnit, __LINE__));
  return static_cast<int>(v);
}
}  // namespace

int IrsBuf_Standard::colorByteSize() const {
  IgcLockLiteReadHold hold(lockD);
  // For a collapsed plane the zero increments make this the size of one pixel.
  return IrsBufByteSize(pixelTypeD, IgcRect(dimD), incsD);
}

int IrsBuf_Standard::byteSize() const {
  int64_t sum = 0;
  {
    IgcLockLiteReadHold hold(lockD);
    // A collapsed plane counts as 0 here, and so does alpha without a buffer. The lock is dropped
    // before the alpha buffer is asked for its size.
    if (!isCollapsed()) sum = IrsBufByteSize(pixelTypeD, IgcRect(dimD), incsD);
  }
  if (const IgcSmartPointer<IrsBuf> a = alphaRef()) sum += a->byteSize();
  return checkedSum(sum);
}

// The size the planes have when stored per pixel. A collapsed 100 x 50 plane of three 8-bit
// samples counts 15000 bytes, where byteSize() reports 0 for it.
int IrsBuf_Standard::storedByteSize() const {
  int64_t sum;
  {
    IgcLockLiteReadHold hold(lockD);
    sum = IrsBufByteSize(pixelTypeD, IgcRect(dimD), isCollapsed() ? IrsNaturalIncs(pixelTypeD, dimD.x) : incsD);
  }
  if (const IgcSmartPointer<IrsBuf> a = alphaRef()) sum += a->storedByteSize();
  return checkedSum(sum);
}

// Accesses.

void IrsBuf_Standard::beginAccess(IrsBufAccess& record, const IgcRect& r, IgcXY position, IrsSamplePtr& first,
                                  IgcXY& incs) {
  // The shared hold lasts until endAccess(), so the pointer handed out stays valid. Each path that
  // raises has to drop it first, because no endAccess() follows a failed begin.
  lockD.readLock();
  // A whole fill may have collapsed the plane since the caller prepared it
  // for writing, and a write through the one stored pixel would change every
  // pixel: prepare it again until the hold finds it stored.
  while (record.isWrite() && !record.isNoMutate() && isCollapsed() && !hasClientIncsFlag()) {
    // Laying out the plane takes lockD exclusively and would wait for this thread's own shared
    // hold. In the gap another fill may collapse the plane again, hence the loop. Client
    // increments are excluded, since preparing does not change those.
    lockD.readUnlock();
    prepareColorWrite();
    lockD.readLock();
  }
  // A reorientation changes the size under the exclusive hold: the
  // rectangle is checked again under this one.
  if (!r.isEmpty() && !IgcRect(dimD).contains(r)) {
    lockD.readUnlock();
    IgcThrowLogicError(IgcNewWhere("IrsBuf", __LINE__), "IrsBuf access outside the buffer");
  }
  const IgcDataTypeId dt = dataTypeOf(pixelTypeD);
  const std::ptrdiff_t n =
      static_cast<std::ptrdiff_t>(position.x) * incsD.x + static_cast<std::ptrdiff_t>(position.y) * incsD.y;
  if (dt < IgcDtBit8Id) {
    // Works in bits. With 4-bit samples, a bit offset of 4 and n = 3, bits is 16: byte 2, bit 0.
    // For n = -2 it is -4, and the shift rounds down to byte -1 with bit 4, so negative steps come
    // out right.
    const std::ptrdiff_t bits = bufpD.bitOffset() + n * (std::ptrdiff_t{1} << dt);
    first = IrsSamplePtr(bufpD.bytePtr() + (bits >> 3), static_cast<int32_t>(bits & 7));
  } else if (dt <= IgcDtDoubleId) {
    // Samples of whole bytes have no bit offset; the shift yields 1, 2, 4 or 8 bytes per sample.
    first = IrsSamplePtr(bufpD.bytePtr() + n * (std::ptrdiff_t{1} << (dt - IgcDtBit8Id)), 0);
  } else {
    lockD.readUnlock();
    IgcThrowUnsupported(IgcNewWhere("IrsSwitchDataType", 60), "Unexpected IgcDataTypeId");
  }
  // Zero for a collapsed plane, so a reader steps in place on the one pixel.
  incs = incsD;
}

void IrsBuf_Standard::endAccess(IrsBufAccess&) { lockD.readUnlock(); }

void IrsBuf_Standard::beginAlphaAccess(IrsBufAccess& record, const IgcRect& rect, IgcXY position, IrsSamplePtr& first,
                                       IgcXY& incs) {
  alphaLockD.readLock();
  // A whole alpha fill may have dropped the alpha buffer since the caller
  // prepared it: a write to the one alpha value would change every pixel's.
  while (record.isWrite() && !record.isNoMutate() && !alphaD && alphaEnabledFlag()) {
    alphaLockD.readUnlock();
    prepareAlphaWrite();
    alphaLockD.readLock();
  }
  // A failed open of the alpha buffer must not leave the hold behind.
  try {
    // alphaLockD stays held while the access is open, so endAlphaAccess() finds the same alphaD
    // that was opened here.
    if (alphaD) {
      alphaD->openAccess(record, rect, position, first, incs);
    } else {
      first = IrsSamplePtr(solidAlphaD.bytes(), 0);
      incs = IgcXY();
    }
  } catch (...) {
    alphaLockD.readUnlock();
    throw;
  }
}

void IrsBuf_Standard::endAlphaAccess(IrsBufAccess& record) {
  // Drops the hold even if closing throws. It runs after closeAccess(), which still needs alphaD
  // to stay in place.
  struct Unlock {
    IgcLockLite& l;
    ~Unlock() { l.readUnlock(); }
  } unlock{alphaLockD};
  if (alphaD) alphaD->closeAccess(record);
}

// In-place changes.

void IrsBuf_Standard::ensureAlphaBuffer() {
  IgcLockLiteWriteHold hold(alphaLockD);
  // Tested again under the exclusive hold, so of two threads arriving together just one creates
  // the buffer.
  if (!alphaEnabledFlag() || alphaD) return;
  IgcSmartPointer<IrsBuf_Standard> b;
  createWithAllocator(b, IrsRasSpec(pixelTypeD.matteType(), IgcRect(dimD), 1.0), allocatorD, IgcXY(), nullptr);
  // Gives the new buffer the present alpha value before it is linked, so no pixel's alpha changes.
  // As a whole fill it leaves that buffer collapsed, without per-pixel memory.
  b->fill(b->rect(), solidAlphaD);
  alphaD = b.get();
}

void IrsBuf_Standard::materializeColor() {
  {
    IgcLockLiteWriteHold hold(lockD);
    if (isCollapsed()) {
      // Zero increments supplied by the client are kept as they are.
      if (hasClientIncsFlag()) return;
      IrsSamples pixel;
      readCollapsedPixel(pixel);
      // Laid out and replicated under the exclusive hold: no access can see
      // the new storage before every pixel holds the value.
      relayOut(IrsNaturalIncs(pixelTypeD, dimD.x), false, [&](IrsSamplePtr, IgcXY) { replicate(pixel); });
    }
  }
  // Done after lockD is dropped, as these calls take the locks themselves. Alpha that is full
  // scale everywhere is left as a single value.
  if (usesAlpha()) {
    ensureAlphaBuffer();
    if (const IgcSmartPointer<IrsBuf> a = alphaRef()) a->prepareColorWrite();
  }
}

// Unlike materializeColor() this creates the alpha buffer even when the single value is full
// scale, because alpha is about to be written.
void IrsBuf_Standard::materializeAlpha() {
  prepareColorWrite();
  ensureAlphaBuffer();
  if (const IgcSmartPointer<IrsBuf> a = alphaRef()) a->prepareColorWrite();
}

void IrsBuf_Standard::setIncrements(IgcXY incs) {
  {
    IgcLockLiteWriteHold hold(lockD);
    if (incs != incsD) {
      // The new layout is built and filled under the exclusive hold, so no
      // writer's samples are lost and no reader sees a half-copied plane;
      // the buffer changes only when it is complete.
      // The copy writes every byte of the new block when pixels and rows
      // follow each other without gaps, or (RGB) with a spare byte that it
      // zeroes itself; else the block is zeroed first.
      const int n = pixelTypeD.numComponents();
      // Takes the absolute step, so mirrored layouts can be gapless too. With three 8-bit samples
      // and a width of 10, steps (3, 30), (-3, 30) and (4, 40) need no clearing, while (3, 32)
      // leaves two bytes per row and does.
      const int64_t rowSpan = int64_t{incs.x < 0 ? -incs.x : incs.x} * dimD.x;
      const bool rowsTight = int64_t{incs.y} == rowSpan || int64_t{incs.y} == -rowSpan;
      // Must agree with the case in copyPlane() that zeroes the fourth byte. A step of -4 does not
      // take that path and is therefore cleared beforehand.
      const bool spareByte = incs.x == 4 && n == 3 && sampleBytes(pixelTypeD) == 1;
      const bool gapless =
          dataTypeOf(pixelTypeD) >= IgcDtBit8Id && rowsTight && (incs.x == n || incs.x == -n || spareByte);
      // If the plane was collapsed, the old steps are zero and the copy spreads the one pixel over
      // the new layout.
      relayOut(incs, !gapless, [&](IrsSamplePtr src, IgcXY oldIncs) {
        IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
          copyPlane<decltype(kind)>(src, oldIncs, bufpD, incsD, dimD.x, dimD.y, pixelTypeD.numComponents());
        });
      });
    }
  }
  // Set even when the increments already matched: from now on the layout is the client's and a
  // whole fill no longer collapses it.
  setFlag(kClientIncs, true);
}

void IrsBuf_Standard::setIncrementsBoth(IgcXY colorIncs, IgcXY alphaIncs) {
  changeIncrements(colorIncs);
  if (!alphaEnabledFlag()) return;
  // The alpha buffer is created even for a single value, because only a buffer can carry the
  // requested increments.
  ensureAlphaBuffer();
  if (const IgcSmartPointer<IrsBuf> a = alphaRef()) a->changeIncrements(alphaIncs);
}

namespace {

// Premultiplies (or unpremultiplies) the pixel at c by the alpha at a.
template <Map M>
void alphaOp(bool premultiply, bool each, int n, bool alphaInverted, IrsAlphaDetail::Ptr<M> c,
             IrsAlphaDetail::ConstPtr<M> a) {
  if (premultiply) {
    if (each)
      IrsPremultiplyEachOp<M>(n, alphaInverted)(c, a);
    else
      IrsPremultiplyOp<M>(n, alphaInverted)(c, a);
  } else {
    if (each)
      IrsUnpremultiplyEachOp<M>(n, alphaInverted)(c, a);
    else
      IrsUnpremultiplyOp<M>(n, alphaInverted)(c, a);
  }
}

template <Map M, class Op>
void runLoop(IrsBuf* b, Op op) {
  // Both views come from the same buffer: the operation changes its colour through one and reads
  // its alpha through the other.
  IrsForEachPixelWithAlpha<M>(IrsRas(b), IrsRasConst(b), op);
}

}  // namespace

// Picks the cheapest route by the alpha: full scale changes the type alone, zero fills the colour
// with zero, one value over a collapsed plane converts a single pixel, and the rest goes pixel by
// pixel.
void IrsBuf_Standard::setPremultiplied(bool premultiplied) {
  if (pixelTypeD.isPremultiplied() == premultiplied) return;
  IrsPixelType t = pixelTypeD;
  t.togglePremultiplied();
  // Every check before anything changes: an unexpected map leaves the type
  // and the samples as they were.
  const Map map = t.componentMap(0);
  IrsSwitchMapNoInd(map, [](auto) {});
  // The type is read under lockD elsewhere, so it is replaced under the exclusive hold.
  auto switchType = [&] {
    IgcLockLiteWriteHold hold(lockD);
    pixelTypeD = t;
  };
  // Without an alpha plane only the description changes.
  if (!alphaEnabledFlag()) return switchType();
  const ValueCase a = alphaValueCase();
  if (a == One) return switchType();
  // With zero alpha the colour becomes zero in both directions. The fill runs under the old type,
  // and the type follows once the samples are in place.
  if (a == Zero) {
    IrsSamples zero;
    zero.setZero(map);
    fill(rect(), zero);
    return switchType();
  }
  const IrsPixelType matte = mattePixelType();
  const bool each = matte.numComponents() > 1;
  const bool alphaInverted = matte.isInverted();
  const int n = pixelTypeD.numComponents();
  bool collapsedDone = false;
  IrsSwitchMapNoInd(map, [&](auto tag) {
    constexpr Map M = decltype(tag)::value;
    if (a == Solid) {
      IgcLockLiteWriteHold hold(lockD);
      // Asked again under the exclusive hold. If the plane is stored per pixel the hold ends with
      // this block, before the loops below open accesses that need lockD.
      if (isCollapsed()) {
        IrsBufAlphaReadAccess<IrsMapTag<M>> alpha;
        // Takes alphaLockD while lockD is held, the same order as in reorient().
        alpha.begin(this, IgcRect(0, 0, 1, 1), IgcXY());
        alphaOp<M>(premultiplied, each, n, alphaInverted, IrsAccessDetail::typed<IrsAlphaDetail::Ptr<M>>(bufpD),
                   alpha.ptr());
        alpha.end();
        // Changed within the same hold as the pixel, so no access sees new samples under the old
        // type. collapsedDone then skips the switch at the end.
        pixelTypeD = t;
        collapsedDone = true;
        return;
      }
    }
    IrsBufDetail::requireOwned(this);
    if (premultiplied) {
      if (each)
        runLoop<M>(this, IrsPremultiplyEachOp<M>(n, alphaInverted));
      else
        runLoop<M>(this, IrsPremultiplyOp<M>(n, alphaInverted));
    } else {
      if (each)
        runLoop<M>(this, IrsUnpremultiplyEachOp<M>(n, alphaInverted));
      else
        runLoop<M>(this, IrsUnpremultiplyOp<M>(n, alphaInverted));
    }
  });
  if (!collapsedDone) switchType();
}

void IrsBuf_Standard::setHasAlpha(bool on) {
  if (alphaEnabledFlag() == on) return;
  {
    IgcLockLiteWriteHold hold(alphaLockD);
    setFlag(kAlphaEnabled, true);
    // Switching in either direction discards the old alpha, so alpha that is turned on again
    // starts at full scale.
    alphaD.release();
    if (isArithmeticMap(matteMap(pixelTypeD))) solidAlphaD.setOne(matteMap(pixelTypeD));
  }
  setFlag(kAlphaEnabled, on);
}

void IrsBuf_Standard::setColorSpace(IgcSmartPointer<CvxColorSpace> cs) {
  IgcLockLiteWriteHold hold(lockD);
  colorSpaceD = static_cast<IgcSmartPointer<CvxColorSpace>&&>(cs);
}

// Stored samples are not touched; the same codes are read with the opposite meaning afterwards.
void IrsBuf_Standard::invertMatte() {
  IrsPixelType t = pixelTypeD;
  t.toggleInverted();
  IgcLockLiteWriteHold hold(lockD);
  pixelTypeD = t;
}

// Reinterprets the stored samples without converting them, so component count and data type must
// match or the existing increments would not fit.
void IrsBuf_Standard::setPixelType(IrsPixelType t) {
  if (t.numComponents() != pixelTypeD.numComponents() || dataTypeOf(t) != dataTypeOf(pixelTypeD))
    IgcThrowUnsupported(IgcNewWhere(kUnit, 867), "pun attempted with differently shaped pixeltypes");
  IgcLockLiteWriteHold hold(lockD);
  // Leaving an indexed type drops the colormap, whose entries no longer apply, and starts the
  // single alpha value at full scale for the new map.
  if (pixelTypeD.isIndexed() && !t.isIndexed()) {
    cmapD.release();
    IgcLockLiteWriteHold alphaHold(alphaLockD);
    if (isArithmeticMap(t.componentMap(0))) solidAlphaD.setOne(t.componentMap(0));
  }
  pixelTypeD = t;
}

void IrsBuf_Standard::reorient(IgcSymmetry s) {
  IgcLockLiteWriteHold hold(lockD);
  // A shared hold is enough here: the link alphaD stays the same, and the turn is carried out by
  // the alpha buffer itself.
  IgcLockLiteReadHold alphaHold(alphaLockD);
  if (alphaD) alphaD->changeOrientation(s);
  const IrsReorientedLayout l = IrsReorientLayout(s, dimD, incsD);
  IrsSamplePtr first = bufpD;
  if (l.offset != 0) first.advance(dataTypeOf(pixelTypeD), static_cast<std::ptrdiff_t>(l.offset));
  // An atomic store because dim() reads without lockD. Steps and pointer are read under the lock
  // and need none.
  std::atomic_ref<IgcXY>(dimD).store(l.dim, std::memory_order_relaxed);
  incsD = l.incs;
  bufpD = first;
}

void IrsBuf_Standard::setAllocator(IgcSmartPointer<IgcAllocator> a) {
  IgcLockLiteWriteHold hold(lockD);
  // A block stored per pixel belongs to the allocator it came from, so the change is refused once
  // such storage exists.
  if (!isCollapsed()) IgcThrowUnsupported(IgcNewWhere(kUnit, 1680), "Attempt to set allocator after allocation");
  allocatorD = a;
  if (const IgcSmartPointer<IrsBuf> alpha = alphaRef()) alpha->putAllocator(a);
}

void IrsBuf_Standard::setAlphaBuffer(IrsBuf* b) {
  IgcMutexLock link(gAlphaLinkLock);
  // An alpha buffer smaller than this one, or of another data type, would be
  // read and written outside its pixels.
  if (b) {
    const IrsPixelType matte = pixelTypeD.matteType();
    const IgcXY d = b->dim();
    // A chain of alpha buffers that comes back here would make every walk
    // along it (a reorientation, a flush) run for ever.
    if (alphaChainReaches(b) || d.x < dimD.x || d.y < dimD.y || !isArithmeticMap(matte.componentMap(0)) ||
        dataTypeOf(b->pixelType()) != dataTypeOf(matte) || b->pixelType().numComponents() < matte.numComponents())
      IgcThrowUnsupported(IgcNewWhere(kUnit, __LINE__), "IrsBuf can't mutate");
  }
  // The exclusive hold waits for open alpha accesses, which must be closed on the buffer they were
  // opened on. A null argument unlinks the alpha buffer.
  IgcLockLiteWriteHold hold(alphaLockD);
  alphaD = b;
}

// Follows the alpha links from b and reports whether they arrive here. Each step holds a counted
// reference, so a buffer cannot vanish during the walk, and a buffer of another class ends it.
bool IrsBuf_Standard::alphaChainReaches(IrsBuf* b) const {
  IgcSmartPointer<IrsBuf> at = b;
  while (at) {
    if (at.get() == this) return true;
    const auto* s = dynamic_cast<const IrsBuf_Standard*>(at.get());
    if (!s) return false;
    at = s->alphaRef();
  }
  return false;
}

void IrsBuf_Standard::setColormap(IrsBuf* b) {
  IgcLockLiteWriteHold hold(lockD);
  cmapD = b;
}

void IrsBuf_Standard::trimHook() {
  if (const IgcSmartPointer<IrsBuf> a = alphaRef()) a->trimHook();
}

void IrsBuf_Standard::flushHook() {
  IgcLockLiteReadHold hold(lockD);
  IgcLockLiteReadHold alphaHold(alphaLockD);
  if (alphaD) alphaD->flushHook();
}

IgcSmartPointer<IrsBuf> IrsBuf_Standard::alphaBuffer() {
  // With alpha disabled nothing is created and the result can be null.
  ensureAlphaBuffer();
  return alphaRef();
}

// Fills.

void IrsBuf_Standard::fillRect(const IgcRect& r, const IrsSamples& value) {
  IrsBufDetail::requireOwned(this);
  IrsBufContentsMark guard(this);
  IrsSamples copy = value;
  // The argument is uninverted, the storage of an inverted type is not; callers must therefore not
  // pass an already inverted block.
  if (pixelTypeD.isInverted()) copy.invert(pixelTypeD.componentMap(0));
  const IgcRect part = r & rect();
  if (part.isEmpty()) return;
  const int n = pixelTypeD.numComponents();
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    using Kind = IrsAccessKind<K>;
    if constexpr (!Kind::packed) {
      // Adjacent pixels of whole bytes: one row of the value, copied into
      // every row.
      if (n <= IrsSamples::kCount) {
        IrsBufWriteAccess<K> acc;
        acc.begin(this, part, part.minXY());
        // Pixels with a gap or a negative step go to the general loop below, as a row copy would
        // overwrite the gaps or run the wrong way.
        if (acc.pixelInc() == n) {
          constexpr std::size_t B = sizeof(typename Kind::Value);
          const std::size_t pixelBytes = static_cast<std::size_t>(n) * B;
          const std::size_t rowBytes = pixelBytes * static_cast<std::size_t>(part.x1 - part.x0);
          std::vector<uint8_t> row(rowBytes);
          std::memcpy(row.data(), copy.bytes(), pixelBytes);
          // Builds the row by doubling: ten pixels of 3 bytes grow as 3, 6, 12, 24, 30.
          for (std::size_t filled = pixelBytes; filled < rowBytes;) {
            const std::size_t step = filled < rowBytes - filled ? filled : rowBytes - filled;
            std::memcpy(row.data() + filled, row.data(), step);
            filled += step;
          }
          auto* first = reinterpret_cast<uint8_t*>(acc.ptr());
          for (int y = 0; y < part.y1 - part.y0; ++y)
            std::memcpy(first + std::ptrdiff_t{y} * acc.rowInc() * std::ptrdiff_t{B}, row.data(), rowBytes);
          acc.end();
          return;
        }
      }
    }
    // The general route, for packed samples and for pixels that are not adjacent.
    IrsRas view(IrsRasConst(IrsRasConst(this), part));
    IrsFillOp<K> op{n, copy.bytes()};
    IrsForEachPixel<K>(view, op);
  });
}

// Chooses between collapsing and writing: client increments are written in place, a whole fill
// keeps one pixel, and a partial fill lays the plane out first unless it would change nothing.
void IrsBuf_Standard::fill(const IgcRect& r, const IrsSamples& value) {
  IrsBufContentsMark guard(this);
  const IgcRect whole = rect();
  const IgcRect part = r & whole;
  if (hasClientIncsFlag()) return fillRect(part, value);
  if (part.isEmpty()) return;
  IrsSamples stored = value;
  if (pixelTypeD.isInverted()) stored.invert(pixelTypeD.componentMap(0));
  if (part == whole) {
    IgcLockLiteWriteHold hold(lockD);
    // Old samples are about to be replaced as a whole, so the callback copies nothing. Layout and
    // new value change under one hold, and no reader sees the zeroed state between them.
    if (!isCollapsed()) relayOut(IgcXY(), true, [](IrsSamplePtr, IgcXY) {});
    storeCollapsedPixel(stored);
    return;
  }
  {
    IgcLockLiteReadHold hold(lockD);
    if (isCollapsed()) {
      IrsSamples pixel;
      readCollapsedPixel(pixel);
      // Filling part of a collapsed plane with the value it already has leaves it collapsed. The
      // comparison uses the converted block, since the pixel read is in stored form.
      if (pixel.equals(stored, dataTypeOf(pixelTypeD), componentCount(pixelTypeD))) return;
    }
  }
  prepareColorWrite();
  // Passes the original value, because fillRect() does its own inversion.
  fillRect(part, value);
}

void IrsBuf_Standard::fillAlpha(const IgcRect& r, const IrsSamples& alpha) {
  if (!alphaEnabledFlag()) return;
  const IgcRect part = r & rect();
  if (part.isEmpty()) return;
  if (part == rect()) {
    IgcLockLiteWriteHold hold(alphaLockD);
    // A fill of the whole alpha needs no plane: the buffer is unlinked and the single value takes
    // over. The exclusive hold waits for open alpha accesses first.
    alphaD.release();
    solidAlphaD = alpha;
    return;
  }
  {
    IgcLockLiteReadHold hold(alphaLockD);
    if (!alphaD) {
      const IrsPixelType matte = pixelTypeD.matteType();
      // The fill would set the value all pixels already have, so no alpha buffer is created for
      // it.
      if (alpha.equals(solidAlphaD, dataTypeOf(matte), componentCount(matte))) return;
    }
  }
  // A new buffer starts with the previous alpha everywhere, so pixels outside the filled part keep
  // theirs.
  ensureAlphaBuffer();
  if (const IgcSmartPointer<IrsBuf> a = alphaRef()) a->fill(part, alpha);
}

void IrsBuf_Standard::fillAlphaSample(const IgcRect& r, const IrsSample& alpha) {
  if (!alphaEnabledFlag()) return;
  // The sample stands for every alpha component.
  const IrsPixelType matte = mattePixelType();
  IrsSamples block;
  // Written per component because fillAlpha() compares and stores the block by components.
  for (int k = 0; k < componentCount(matte); ++k) block.setSample(k, dataTypeOf(matte), alpha);
  fillAlpha(r, block);
}

// Plane binding.

void IrsBuf_Standard::checkBinding(const IrsBuf_Standard& whole, int componentOffset) const {
  auto refuse = [](const char* text) { IgcThrowUnsupported(IgcNewWhere(kUnit, __LINE__), text); };
  if (&whole == this) refuse("A plane cannot be bound to its own buffer");
  if (dataTypeOf(pixelTypeD) != dataTypeOf(whole.pixelTypeD))
    refuse("Plane binding needs planes of the buffer's sample type");
  // A plane of one component fits a buffer of three at offsets 0 to 2; at offset 3 the sum is 4
  // and it is refused.
  if (componentOffset < 0 || componentOffset + pixelTypeD.numComponents() > whole.pixelTypeD.numComponents())
    refuse("Planes hold more components than the buffer");
  {
    // One pixel kept inside the buffer object itself cannot be shared: the
    // plane would point into another object's storage.
    IgcLockLiteReadHold hold(whole.lockD);
    if (whole.bufpD.bytePtr() >= whole.miniBufD && whole.bufpD.bytePtr() < whole.miniBufD + sizeof(whole.miniBufD))
      refuse("Plane binding onto a buffer without stored samples");
  }
  // The plane takes over the size of the whole, so an alpha buffer it already has must cover that
  // size, not its present one.
  const IgcSmartPointer<IrsBuf> a = alphaRef();
  if (a && (a->dim().x < whole.dimD.x || a->dim().y < whole.dimD.y))
    refuse("Plane binding with an alpha buffer smaller than the buffer");
}

// Makes this buffer a view of some components of another. The layout is copied to locals under the
// other's lock and stored under this one's, so the two locks are not held together and buffers
// bound to each other cannot deadlock.
void IrsBuf_Standard::bindTo(const IrsBuf_Standard& whole, int componentOffset) {
  checkBinding(whole, componentOffset);
  IgcXY dim, incs;
  IgcSmartPointer<IgcAllocator> allocator;
  IgcSmartPointer<IgcBufBase> block;
  IgcSmartPointer<IrsBuf> cmap;
  IrsSamplePtr first;
  {
    IgcLockLiteReadHold hold(whole.lockD);
    dim = whole.dimD;
    incs = whole.incsD;
    allocator = whole.allocatorD;
    // The counted block keeps the shared memory alive even when the other buffer is gone.
    block = whole.physicalBufD;
    cmap = whole.cmapD;
    first = whole.bufpD;
  }
  // The steps stay those of the whole. With three interleaved 8-bit samples and offset 1, this
  // plane reads bytes 1, 4, 7 and so on.
  first.advance(dataTypeOf(pixelTypeD), componentOffset);
  const bool contents = whole.hasContents() || hasContents();
  {
    IgcLockLiteWriteHold hold(lockD);
    std::atomic_ref<IgcXY>(dimD).store(dim, std::memory_order_relaxed);
    incsD = incs;
    std::memset(miniBufD, 0, sizeof(miniBufD));
    allocatorD = static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator);
    physicalBufD = static_cast<IgcSmartPointer<IgcBufBase>&&>(block);
    bufpD = first;
    cmapD = static_cast<IgcSmartPointer<IrsBuf>&&>(cmap);
  }
  // Client increments: neither a whole fill nor a layout change gives the
  // plane memory of its own.
  setFlag(kClientIncs, true);
  if (contents) setFlag(kHasContents, true);
}

// Single pixels.

void IrsBuf_Standard::movePixelLocked(IgcPos p, uint8_t* block, int first, int count, bool write) const {
  // Position (2,1) with steps (3, 30) and first component 1 gives 6 + 30 + 1 = 37 samples from
  // pixel (0,0). In a collapsed plane the steps are zero and any position leads to the one pixel.
  const std::ptrdiff_t at = std::ptrdiff_t{p.x} * incsD.x + std::ptrdiff_t{p.y} * incsD.y + first;
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    using Kind = IrsAccessKind<K>;
    for (int i = 0; i < count; ++i) {
      // The block is packed from bit 0 and in stored form; inverting is the caller's part, as is
      // holding lockD.
      if (write) {
        IrsSamplePut<K>(bufpD, at + i, IrsSampleGet<K>(block, i));
      } else {
        const auto v = IrsSampleGet<K>(bufpD, at + i);
        if constexpr (Kind::packed)
          IrsBitPtr<Kind::bits>(block, 0)[i] = static_cast<int>(v);
        else
          std::memcpy(block + i * sizeof(v), &v, sizeof(v));
      }
    }
  });
}

void IrsBuf_Standard::writePixelValue(IgcPos p, const IrsSamples& value) {
  if (!rect().containsPoint(p.x, p.y)) return;
  IrsSamples copy = value;
  if (pixelTypeD.isInverted()) copy.invert(pixelTypeD.componentMap(0));
  bool collapsed;
  {
    // The shared hold is dropped before preparing, because laying out the plane needs lockD
    // exclusively.
    IgcLockLiteReadHold hold(lockD);
    collapsed = isCollapsed();
  }
  if (collapsed) prepareColorWrite();
  markHasContents();
  // Shared is enough for writing a sample, as with accesses: the lock protects the layout, not the
  // pixel values against each other.
  IgcLockLiteReadHold hold(lockD);
  movePixelLocked(p, copy.bytes(), 0, componentCount(pixelTypeD), true);
}

void IrsBuf_Standard::writeSample(IgcPos p, const IrsSample& sample, int component) {
  if (!rect().containsPoint(p.x, p.y)) return;
  // A component out of range is ignored like a position outside, before the plane is laid out or
  // marked.
  if (component < 0 || component >= pixelTypeD.numComponents()) return;
  IrsSample copy = sample;
  if (pixelTypeD.isInverted()) copy.invert(pixelTypeD.componentMap(0));
  bool collapsed;
  {
    IgcLockLiteReadHold hold(lockD);
    collapsed = isCollapsed();
  }
  if (collapsed) prepareColorWrite();
  markHasContents();
  IgcLockLiteReadHold hold(lockD);
  movePixelLocked(p, copy.bytes(), component, 1, true);
}

void IrsBuf_Standard::readPixelValue(IgcPos p, IrsSamples& value) const {
  // Outside the buffer the caller's block keeps its old content.
  if (!rect().containsPoint(p.x, p.y)) return;
  {
    IgcLockLiteReadHold hold(lockD);
    movePixelLocked(p, value.bytes(), 0, componentCount(pixelTypeD), false);
  }
  // Works on the caller's block after the lock is dropped, so the stored samples are not affected.
  if (pixelTypeD.isInverted()) value.invert(pixelTypeD.componentMap(0));
}

void IrsBuf_Standard::readSample(IgcPos p, IrsSample& sample, int component) const {
  if (!rect().containsPoint(p.x, p.y)) return;
  if (component < 0 || component >= pixelTypeD.numComponents()) return;
  {
    IgcLockLiteReadHold hold(lockD);
    movePixelLocked(p, sample.bytes(), component, 1, false);
  }
  if (pixelTypeD.isInverted()) sample.invert(pixelTypeD.componentMap(0));
}

void IrsBuf_Standard::writeAlphaValue(IgcPos p, const IrsSamples& alpha) {
  if (!rect().containsPoint(p.x, p.y)) return;
  // One alpha value cannot take a change for a single pixel, so a buffer is created first. The
  // reference is then fetched again, as it was null before.
  if (!alphaRef()) prepareAlphaWrite();
  const IgcSmartPointer<IrsBuf> a = alphaRef();
  if (!a) return;  // alpha disabled
  markAlphaHasContents();
  a->writePixelValue(p, alpha);
}

void IrsBuf_Standard::writeAlphaSample(IgcPos p, const IrsSample& alpha) {
  if (!rect().containsPoint(p.x, p.y)) return;
  const IrsPixelType matte = mattePixelType();
  IrsSamples block;
  // Repeated over the matte's components, so a matte of several gets the same alpha in each.
  for (int k = 0; k < componentCount(matte); ++k) block.setSample(k, dataTypeOf(matte), alpha);
  writeAlphaValue(p, block);
}

void IrsBuf_Standard::readAlphaValue(IgcPos p, IrsSamples& alpha) const {
  if (!rect().containsPoint(p.x, p.y)) return;
  // Held across the read so that alphaD and solidAlphaD are seen as one consistent state, not
  // halfway through a whole fill.
  IgcLockLiteReadHold hold(alphaLockD);
  if (alphaD)
    alphaD->readPixelValue(p, alpha);
  else
    alpha = solidAlphaD;
}

void IrsBuf_Standard::readAlphaSample(IgcPos p, IrsSample& alpha) const {
  if (!rect().containsPoint(p.x, p.y)) return;
  IrsSamples block;
  readAlphaValue(p, block);
  alpha = block.sample(0, dataTypeOf(mattePixelType()));
}

// Duplication.

IgcSmartPointer<IrsBuf>& IrsBuf_Standard::duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) {
  IgcSmartPointer<IrsBuf_Standard> fresh;
  // Starts collapsed with zero colour and full-scale alpha; without contents in the source this is
  // also the result.
  createWithAllocator(fresh, spec, getAllocator(), IgcXY(), nullptr);
  fresh->changeColorSpace(colorSpace());
  // The copy refers to the same colormap buffer; its entries are not duplicated.
  fresh->cmapD = colormap();
  if (hasContents()) {
    IrsBufDetail::requireOwned(this);
    IrsRas dst(static_cast<IrsBuf*>(fresh.get()));
    // Places the new buffer at spec.rect in the source's coordinates, as its own start at (0,0).
    dst.translate(spec.rect.minXY());
    const IrsRasConst src(this);
    dst.convert(src, 1);
  }
  out = fresh.get();
  return out;
}

// Dumps.

void IrsBuf_Standard::dumpAscii(std::ostream& os, const char* label) const {
  auto endl = [&os] {
    os << "\n";
    os.flush();
  };
  endl();
  endl();
  os << "ASCII DUMP OF IrsBuf_Standard: " << (label ? label : "");
  endl();
  os << "pixelTypeD:  " << pixelTypeD;
  endl();
  os << "colorSpaceD (no << operator available as of this writing)";
  endl();
  os << "dimD:  " << dimD;
  endl();
  os << "incsD:  " << incsD;
  endl();
  os << "miniBufD (as bytes): ";
  IrsBufDetail::dumpBytes(os, miniBufD, 8);
  endl();
  os << "allocatorD (ptr):  " << static_cast<const void*>(allocatorD.get());
  endl();
  os << "physicalBufD (ptr):  " << static_cast<const void*>(physicalBufD.get());
  endl();
  os << "bufpD (as bytes): ";
  // Zeroed first, so where pointers are shorter than 8 bytes the rest of the dump line is defined.
  uint8_t ptrBytes[8] = {};
  uint8_t* bp = bufpD.bytePtr();
  std::memcpy(ptrBytes, &bp, sizeof(ptrBytes) < sizeof(bp) ? sizeof(ptrBytes) : sizeof(bp));
  IrsBufDetail::dumpBytes(os, ptrBytes, 8);
  endl();
  os << "alphaD (ptr):  " << static_cast<const void*>(alphaD.get());
  endl();
  os << "solidAlphaD (as bytes): ";
  IrsBufDetail::dumpBytes(os, solidAlphaD.bytes(), IrsSamples::kBytes);
  endl();
  os << "cmapD (ptr):  " << static_cast<const void*>(cmapD.get());
  endl();
  os << "hasClientIncsFlag():  " << (hasClientIncsFlag() ? 1 : 0);
  endl();
  os << "hasContentsFlag():  " << (hasContents() ? 1 : 0);
  endl();
  os << "alphaEnabledFlag():  " << (alphaEnabledFlag() ? 1 : 0);
  endl();
  os << "Pixel values:";
  IrsBufDetail::requireOwned(this);
  const IrsRasConst view(const_cast<IrsBuf_Standard*>(this));
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    IrsDumpSummaryOp<K> op{pixelTypeD.numComponents(), &os};
    IrsForEachPixelConst<K>(view, op);
  });
  endl();
  // Without an alpha buffer the solidAlphaD line above already shows the alpha in full.
  if (alphaD) {
    endl();
    os << "Alpha follows as complete separate dump";
    endl();
    alphaD->dumpAscii(os, label);
  }
  endl();
}

std::ostream& IrsBuf_Standard::dumpContents(std::ostream& os) const {
  os << "### IrsBuf_Standard dump:\n";
  os.flush();
  os << "All pixels:\n";
  os.flush();
  IrsBufDetail::requireOwned(this);
  const IrsRasConst view(const_cast<IrsBuf_Standard*>(this));
  IrsSwitchKind(dataTypeOf(pixelTypeD), [&](auto kind) {
    using K = decltype(kind);
    // The view spans the whole rectangle, so a collapsed plane is printed pixel by pixel with its
    // one value repeated.
    IrsDumpContentsOp<K> op{pixelTypeD.numComponents(), pixelTypeD.isInverted(), dimD.x, &os};
    IrsForEachPixelConst<K>(view, op);
  });
  return os;
}
