/*
 * Keeps a raster of one-component indices and answers questions about colour and alpha from a
 * separate one-row colormap buffer. init checks the request, allocates and clears the index block,
 * and sets the fields last. Single-pixel calls check the position and go through addressOf, which
 * turns it into a sample address by way of bufpD and incsD; fills and dumps run over a raster view
 * instead. Reorienting changes just the start, size and increments, not the stored indices.
 */
#include "Irs/IrsBuf_Indexed.h"

#include <cstring>
#include <iomanip>
#include <ostream>

#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;

namespace {

// Constant initialisation makes the pool usable by buffers created while other static objects are
// being set up.
constinit IgcAllocPool_Static gPool;

// Runs f(kind) for the index's data type.
template <class F>
void switchIndex(const IrsPixelType& t, F&& f) {
  IrsSwitchDataType(IrsBufDetail::dataTypeOf(t), [&](auto tag) {
    using K = IrsSampleKind<decltype(tag)::value>;
    // The kind is passed as an empty object: its type alone selects the width, so the caller's
    // body is compiled once per data type.
    f(K{});
  });
}

}  // namespace

void* IrsBuf_Indexed::operator new(std::size_t size) { return gPool.alloc(size); }

IrsBuf_Indexed::IrsBuf_Indexed(const IrsRasSpec& spec, IrsBuf* colormap, IgcSmartPointer<IgcAllocator> allocator)
    : allocatorD(static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator)) {
  init(spec, colormap);
}

IrsBuf_Indexed::~IrsBuf_Indexed() {
  cmapD.release();
  // The sample pointer is cleared before the block it points into is released, and the allocator
  // goes after the block made with it.
  bufpD = IrsSamplePtr();
  physicalBufD.release();
  allocatorD.release();
}

IgcSmartPointer<IrsBuf>& IrsBuf_Indexed::create(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec, IrsBuf* colormap,
                                                IgcSmartPointer<IgcAllocator> allocator) {
  out = new IrsBuf_Indexed(spec, colormap, static_cast<IgcSmartPointer<IgcAllocator>&&>(allocator));
  return out;
}

void IrsBuf_Indexed::init(const IrsRasSpec& spec, IrsBuf* colormap) {
  const IrsPixelType t = spec.pixelType;
  const IgcDataTypeId dt = IrsBufDetail::dataTypeOf(t);
  if (!IrsDataTypeBuilt(dt)) IgcThrowUnsupported(IgcNewWhere("IrsBuf_Indexed", __LINE__), "Unsupported IgcDataTypeId");
  if (!t.isIndexed()) IgcThrowUnsupported(IgcNewWhere("IrsBuf_Indexed", __LINE__), "Unexpected IrsPixeltype");
  // The data type id is the base-2 logarithm of the sample width: id 3 means 8 bits and so at most
  // 256 colormap entries.
  const int bits = 1 << dt;
  // The colormap must be one row of at least one entry, and no longer than the index can address.
  // A shorter one is accepted. The limit is formed in 64 bits because a shift by 32 would not fit
  // an int.
  if (!colormap || colormap->dim().y != 1 || colormap->dim().x < 1 ||
      static_cast<int64_t>(colormap->dim().x) > (int64_t{1} << bits))
    IgcThrowUnsupported(IgcNewWhere("IrsBuf_Indexed", __LINE__),
                        "Colormap buffer with wrong rect, pixeltype, or other");
  // Just the size of spec.rect is used; the buffer's own pixels start at (0, 0).
  const IgcXY dim = spec.rect.size();
  const IgcXY incs = IrsNaturalIncs(t, dim.x);
  const int size = IrsBufByteSize(t, IgcRect(dim), incs);
  IgcSmartPointer<IgcBufBase> block = IgcBufBase::create(IgcBufSpec(size, 8, allocatorD));
  // Indices read as 0 until written, not as whatever the heap held.
  std::memset(block->rwData(), 0, static_cast<std::size_t>(size));
  // Nothing is changed before every check and the allocation succeeded.
  flagsD = 0;
  pixelTypeD = t;
  cmapD = colormap;
  dimD = dim;
  incsD = incs;
  physicalBufD = static_cast<IgcSmartPointer<IgcBufBase>&&>(block);
  // Must follow the move into physicalBufD, which leaves block without the memory.
  bufpD = IrsSamplePtr(physicalBufD->rwData(), 0);
}

void IrsBuf_Indexed::reorient(IgcSymmetry s) {
  // The layout is worked out from the old size and increments, so this comes before either is
  // replaced. Mirroring a row of 4 with step 1 means starting at sample 3 and stepping by -1; no
  // index moves.
  const IrsReorientedLayout l = IrsReorientLayout(s, dimD, incsD);
  IrsSamplePtr first = bufpD;
  first.advance(IrsBufDetail::dataTypeOf(pixelTypeD), static_cast<std::ptrdiff_t>(l.offset));
  dimD = l.dim;
  incsD = l.incs;
  bufpD = first;
}

// Makes no range check, so callers test the position first. With increments (1, 100), position (5,
// 2) is 205 samples on: byte 205 at 8 bits, but byte 25 and bit 5 at 1 bit, counted from a
// byte-aligned start. The products are widened first so that a large buffer does not overflow int.
IrsSamplePtr IrsBuf_Indexed::addressOf(IgcPos p) const {
  IrsSamplePtr a = bufpD;
  a.advance(IrsBufDetail::dataTypeOf(pixelTypeD),
            static_cast<std::ptrdiff_t>(p.x) * incsD.x + static_cast<std::ptrdiff_t>(p.y) * incsD.y);
  return a;
}

void IrsBuf_Indexed::beginAccess(IrsBufAccess&, const IgcRect&, IgcXY position, IrsSamplePtr& first, IgcXY& incs) {
  // The visitor does nothing; the switch is run for its check of the data type before an address
  // is given out.
  IrsSwitchDataType(IrsBufDetail::dataTypeOf(pixelTypeD), [](auto) {});
  first = addressOf(IgcPos(position.x, position.y));
  incs = incsD;
}

// The colormap can be null after setColormap, though init refuses that, so these queries test it:
// the type falls back to the index type and alpha counts as absent.
const IrsPixelType& IrsBuf_Indexed::colorPixelType() const { return cmapD ? cmapD->pixelType() : pixelTypeD; }
IrsPixelType IrsBuf_Indexed::colorMattePixelType() const { return cmapD ? cmapD->mattePixelType() : mattePixelType(); }
bool IrsBuf_Indexed::colorUsesAlpha() const { return cmapD && cmapD->usesAlpha(); }
bool IrsBuf_Indexed::hasAlpha() const { return cmapD && cmapD->hasAlpha(); }
IgcSmartPointer<CvxColorSpace> IrsBuf_Indexed::colorSpace() const {
  return cmapD ? cmapD->getColorSpace() : IgcSmartPointer<CvxColorSpace>();
}

int IrsBuf_Indexed::colorByteSize() const { return IrsBufByteSize(pixelTypeD, IgcRect(dimD), incsD); }

void IrsBuf_Indexed::setColormap(IrsBuf* colormap) { cmapD = colormap; }

void IrsBuf_Indexed::putIndex(IgcPos p, const uint8_t* sample) {
  const IrsSamplePtr a = addressOf(p);
  switchIndex(pixelTypeD, [&](auto kind) {
    using Kind = IrsAccessKind<decltype(kind)>;
    if constexpr (Kind::packed) {
      // A packed sample sits in the top bits of its first byte: a 4-bit index 5 arrives as 0x50,
      // and 0x50 >> 4 gives 5.
      const int v = sample[0] >> (8 - Kind::bits);
      IrsBitPtr<Kind::bits>(a.bytePtr(), a.bitOffset())[0] = v;
    } else {
      std::memcpy(a.bytePtr(), sample, sizeof(typename Kind::Value));
    }
  });
}

void IrsBuf_Indexed::getIndex(IgcPos p, uint8_t* sample) const {
  const IrsSamplePtr a = addressOf(p);
  switchIndex(pixelTypeD, [&](auto kind) {
    using Kind = IrsAccessKind<decltype(kind)>;
    if constexpr (Kind::packed) {
      const unsigned v = IrsBitPtrConst<Kind::bits>(a.bytePtr(), a.bitOffset())[0];
      // Puts the index back at the front of the sample, the place putIndex takes it from, so a
      // value read can be written unchanged.
      IrsBitPtr<Kind::bits>(sample, 0)[0] = static_cast<int>(v);
    } else {
      std::memcpy(sample, a.bytePtr(), sizeof(typename Kind::Value));
    }
  });
}

void IrsBuf_Indexed::writeSample(IgcPos p, const IrsSample& sample, int) {
  if (!rect().containsPoint(p.x, p.y)) return;
  // duplicate copies pixels just when the buffer is marked, so a write without this mark would be
  // lost in a copy. The component argument is ignored, as an index has one component.
  markHasContents();
  putIndex(p, sample.bytes());
}

void IrsBuf_Indexed::writePixelValue(IgcPos p, const IrsSamples& value) {
  if (!rect().containsPoint(p.x, p.y)) return;
  markHasContents();
  putIndex(p, value.bytes());
}

void IrsBuf_Indexed::readSample(IgcPos p, IrsSample& sample, int) const {
  // Outside the buffer the caller's sample keeps its old value.
  if (!rect().containsPoint(p.x, p.y)) return;
  getIndex(p, sample.bytes());
}

void IrsBuf_Indexed::readPixelValue(IgcPos p, IrsSamples& value) const {
  if (!rect().containsPoint(p.x, p.y)) return;
  getIndex(p, value.bytes());
}

void IrsBuf_Indexed::fill(const IgcRect& r, const IrsSamples& value) {
  IrsBufDetail::requireOwned(this);
  // Only the part inside the buffer is filled.
  IrsRas view(IrsRasConst(IrsRasConst(this), r & rect()));
  switchIndex(pixelTypeD, [&](auto kind) {
    using K = decltype(kind);
    // One component per pixel, whatever the colormap's type has.
    IrsFillOp<K> op{1, value.bytes()};
    IrsForEachPixel<K>(view, op);
  });
  markHasContents();
}

IgcSmartPointer<IrsBuf>& IrsBuf_Indexed::duplicate(IgcSmartPointer<IrsBuf>& out, const IrsRasSpec& spec) {
  IgcSmartPointer<IrsBuf> fresh;
  // An indexed copy shares this colormap buffer rather than duplicating it. init checks its length
  // against the new index width, so a map of 256 entries is refused for a 4-bit copy.
  if (spec.pixelType.isIndexed())
    fresh = new IrsBuf_Indexed(spec, cmapD.get(), getAllocator());
  else
    IrsCreateBuf(fresh, spec, usesAlpha(), isSolid(), getAllocator());
  if (hasContents()) {
    IrsRas dst(fresh);
    // Lines the new buffer, which starts at (0, 0), up with the source pixels at spec.rect.
    dst.translate(spec.rect.minXY());
    dst.convert(IrsRasConst(this), 1);
  }
  out = fresh;
  return out;
}

void IrsBuf_Indexed::dumpAscii(std::ostream& os, const char* label) const {
  auto line = [&os] {
    os << "\n";
    os.flush();
  };
  line();
  line();
  os << "ASCII DUMP OF IrsBuf_Indexed: " << (label ? label : "");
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
  // Prints the bytes of the pointer object itself, not the samples it points to.
  IrsBufDetail::dumpBytes(os, &bufpD, sizeof(bufpD));
  line();
  os << "cmapD (ptr):  " << static_cast<const void*>(cmapD.get());
  line();
  os << "hasContentsFlag():  " << (hasContents() ? 1 : 0);
  line();
  os << "Pixel values:";
  for (int y = 0; y < dimD.y; ++y) {
    line();
    os << "y" << y << ": ";
    for (int x = 0; x < dimD.x; ++x) {
      IrsSample s;
      getIndex(IgcPos(x, y), s.bytes());
      // Held as unsigned so that an 8-bit index prints as a number and not as a character.
      unsigned v = 0;
      switchIndex(pixelTypeD, [&](auto kind) {
        using Kind = IrsAccessKind<decltype(kind)>;
        if constexpr (Kind::packed) {
          // getIndex leaves a packed index in the top bits, so it is shifted down before printing.
          v = s.bytes()[0] >> (8 - Kind::bits);
        } else {
          typename Kind::Value i;
          std::memcpy(&i, s.bytes(), sizeof(i));
          v = i;
        }
      });
      os << v << " ";
    }
  }
  line();
  line();
  os << "Cmap follows as complete separate dump";
  line();
  if (cmapD) cmapD->dumpAscii(os, label);
  line();
}

std::ostream& IrsBuf_Indexed::dumpContents(std::ostream& os) const {
  os << "### IrsBuf_Indexed dump:\n";
  os.flush();
  os << "All pixels:\n";
  os.flush();
  IrsBufDetail::requireOwned(this);
  // The view is built on a non-const buffer; the cast is for that, and the loop over it is the
  // const one.
  const IrsRasConst view(const_cast<IrsBuf_Indexed*>(this));
  switchIndex(pixelTypeD, [&](auto kind) {
    using K = decltype(kind);
    IrsDumpContentsOp<K> op{1, false, dimD.x, &os};
    IrsForEachPixelConst<K>(view, op);
  });
  return os;
}
