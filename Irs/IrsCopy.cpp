// The raster copy: entry points, alpha settlement, dispatch, and the
// row-copy loops (plain, complementing, same-buffer, colormap lookups).

#include <cstring>

#include "Igc/IgcException.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBuf_Solid.h"
#include "Irs/IrsPixelLoops.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsScaleDetail.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;
using IrsAlphaDetail::load;
using IrsAlphaDetail::store;

using IrsScaleDetail::isConstant;

namespace {

using IrsBufDetail::componentCount;

// The part of both views' rectangles that lies inside both buffers.
IgcRect workRect(const IrsRasConst& dst, const IrsRasConst& src) {
  // Copy routines rely on this check before they use either buffer pointer.
  if (!dst.buffer() || !src.buffer())
    IgcThrowLogicError(IgcNewWhere("IrsCopy", __LINE__), "Raster copy with a view without buffer");
  // The result is in view coordinates, which both views share; adding a view's offset gives the
  // place in its buffer.
  IgcRect r = dst.accessibleRect();
  r &= src.accessibleRect();
  return r;
}

// Tests for equal edges only, so a rectangle with x1 below x0 would not count as empty.
bool noArea(const IgcRect& r) { return r.x1 == r.x0 || r.y1 == r.y0; }

using IrsBufDetail::dataTypeOf;

void requireSameLayout(const IrsPixelType& d, const IrsPixelType& s) {
  IrsScaleDetail::requireSameLayout(d, s, "IrsCopy", "Raster copy between different sample layouts");
}

// Complement of one sample by map.
template <Map M, class V>
inline auto complement(V v) noexcept {
  // In DS228, 1 and 255 swap and 128 stays as it is. Code 0 gives 255, the same as code 1, and no
  // input yields 0, so complementing twice does not bring a 0 back.
  if constexpr (M == MapDouble)
    return 1.0 - v;
  else if constexpr (M == DS228)
    return v == 0 ? 255u : 256u - static_cast<unsigned>(v);
  else
    return static_cast<unsigned>(IrsMapTraits<M>::fullScale) - static_cast<unsigned>(v);
}

// Row walk of the plain, complementing and indexed members.
template <class D, class S, class F>
void walk(IrsRas dst, IrsRasConst src, const IgcRect& r, F&& pixel) {
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  // An empty rectangle returns before any access is opened.
  if (w == 0 || h == 0) return;
  IrsBufWriteAccess<D> da;
  da.open(dst, r);
  IrsBufReadAccess<S> sa;
  sa.open(src, r);
  const std::ptrdiff_t pd = da.pixelInc(), ps = sa.pixelInc();
  // After w pixels the pointers have already moved by w pixel steps, so only the rest of the row
  // step is added. With w = 10, a pixel step of 3 and a row step of 32, the rest is 2.
  const std::ptrdiff_t rd = da.rowInc() - w * pd, rs = sa.rowInc() - w * ps;
  auto d = da.ptr();
  auto s = sa.ptr();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      pixel(d, s);
      IrsStep(d, pd);
      IrsStep(s, ps);
    }
    IrsStep(d, rd);
    IrsStep(s, rs);
  }
  sa.end();
  da.end();
}

template <class K>
void copyPlain(IrsRas dst, IrsRasConst src, const IgcRect& r, int n) {
  // Packed kinds cannot be indexed like arrays, so the unrolled three-sample loop exists only for
  // the others.
  if constexpr (!IrsAccessKind<K>::packed) {
    if (n == 3) {
      walk<K, K>(dst, src, r, [](auto d, auto s) {
        d[2] = s[2];
        d[1] = s[1];
        d[0] = s[0];
      });
      return;
    }
  }
  walk<K, K>(dst, src, r, [n](auto d, auto s) {
    for (int k = n - 1; k >= 0; --k) store(d, k, load(s, k));
  });
}

template <Map M>
void copyInvert(IrsRas dst, IrsRasConst src, const IgcRect& r, int n) {
  using K = IrsMapTag<M>;
  // The accessors are chosen by map rather than by data type, because the complement of a sample
  // depends on its map.
  walk<K, K>(dst, src, r, [n](auto d, auto s) {
    for (int k = n - 1; k >= 0; --k) store(d, k, complement<M>(load(s, k)));
  });
}

// Copies nbits bits from (s, sbit) to (d, dbit), dbit == sbit, most
// significant bit first; the other bits of partial bytes are kept.
void copyBits(uint8_t* d, int dbit, const uint8_t* s, int64_t nbits) {
  // One mask serves both sides, which is why source and destination must start at the same bit
  // position.
  auto bit = [&](int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      const unsigned mask = 0x80u >> dbit;
      *d = static_cast<uint8_t>((*d & ~mask) | (*s & mask));
      if (++dbit == 8) {
        dbit = 0;
        ++d;
        ++s;
      }
    }
  };
  // Single bits are copied only up to the first byte boundary and after the last whole byte. With
  // dbit = 3 and 20 bits, the head takes 5, one byte is moved whole and 7 bits remain. The minimum
  // stops a short run from going past its end.
  const int64_t head = dbit == 0 ? 0 : std::min<int64_t>(8 - dbit, nbits);
  bit(head);
  nbits -= head;
  const int64_t bytes = nbits / 8;
  if (bytes > 0) {
    std::memmove(d, s, static_cast<std::size_t>(bytes));
    d += bytes;
    s += bytes;
  }
  bit(nbits - bytes * 8);
}

// Block and row-run copies of matching layouts; false when the layouts do
// not allow them.
template <class K>
bool copyRuns(IrsRas dst, IrsRasConst src, const IgcRect& r, int n) {
  using Kind = IrsAccessKind<K>;
  const int w = r.x1 - r.x0, h = r.y1 - r.y0;
  IrsBufWriteAccess<K> da;
  da.open(dst, r);
  IrsBufReadAccess<K> sa;
  sa.open(src, r);
  // Packed pointers bring their bit offset along; other kinds become byte pointers with offset 0,
  // so the code below treats both alike.
  const IrsSamplePtrConst sp = [&] {
    if constexpr (Kind::packed)
      return IrsSamplePtrConst(sa.ptr().bytePtr(), sa.ptr().bitOffset());
    else
      return IrsSamplePtrConst(reinterpret_cast<const uint8_t*>(sa.ptr()), 0);
  }();
  const IrsSamplePtr dp = [&] {
    if constexpr (Kind::packed)
      return IrsSamplePtr(da.ptr().bytePtr(), da.ptr().bitOffset());
    else
      return IrsSamplePtr(reinterpret_cast<uint8_t*>(da.ptr()), 0);
  }();
  const int ps = sa.pixelInc(), pd = da.pixelInc(), rs = sa.rowInc(), rd = da.rowInc();
  const int b = Kind::bits;
  const bool sameBits = sp.bitOffset() == dp.bitOffset();
  // copyBits cannot shift bits or skip gaps, so the bit offsets must agree and the pixels must be
  // n samples apart on both sides. Both accesses are ended before returning false, and the caller
  // then opens its own through copyPlain.
  if (!sameBits || ps != n || pd != n) {
    sa.end();
    da.end();
    return false;
  }
  // Rows that follow each other without padding form a single run: 100 pixels of 3 samples with a
  // row step of 300 on both sides and 50 rows are copied as 15000 samples. The count is widened to
  // 64 bits before multiplying.
  if (rs == rd && rd == w * n) {
    copyBits(dp.bytePtr(), dp.bitOffset(), sp.bytePtr(), int64_t{w} * h * n * b);
  } else if (b >= 8 || ((int64_t{b} * rs - int64_t{b} * rd) % 8) == 0) {
    const int64_t rowBits = int64_t{w} * n * b;
    for (int y = 0; y < h; ++y) {
      IrsSamplePtr d = dp;
      IrsSamplePtrConst s = sp;
      // Each row start is computed from the first row, because copyBits works on its own copies of
      // the pointers.
      d.advance(Kind::dataType, static_cast<std::ptrdiff_t>(y) * rd);
      s.advance(Kind::dataType, static_cast<std::ptrdiff_t>(y) * rs);
      copyBits(d.bytePtr(), d.bitOffset(), s.bytePtr(), rowBits);
    }
  } else {
    sa.end();
    da.end();
    return false;
  }
  sa.end();
  da.end();
  return true;
}

// Source and destination areas in one buffer: walked in the direction that
// reads every source sample before its place is written.
template <class K>
void copyOverlap(const IgcRect& dstRect, const IrsRasConst& whole, IgcXY d, int n) {
  // Here a is the destination area in buffer coordinates and a + d the source area. The clipping
  // keeps both inside the buffer, so the loop needs no bounds test.
  IgcRect a = dstRect;
  a &= whole.rect();
  a &= whole.rect() - d;
  // One write access over the union serves both areas, so both pointers come from the same mapping
  // and share its steps.
  IgcRect u = a;
  u |= a + d;
  IrsBufWriteAccess<K> acc;
  acc.open(whole, u);
  std::ptrdiff_t p = acc.pixelInc(), r = acc.rowInc();
  auto dp = acc.ptr();
  auto sp = acc.ptr();
  IrsStep(dp, (a.x0 - u.x0) * p);
  IrsStep(dp, (a.y0 - u.y0) * r);
  IrsStep(sp, (a.x0 + d.x - u.x0) * p);
  IrsStep(sp, (a.y0 + d.y - u.y0) * r);
  const int w = a.x1 - a.x0, h = a.y1 - a.y0;
  // A negative d.x means the source lies to the left, so the row is walked from right to left.
  // With d.x = -1, pixel 5 takes pixel 4 before pixel 4 is overwritten.
  if (d.x < 0) {
    IrsStep(dp, (w - 1) * p);
    IrsStep(sp, (w - 1) * p);
    p = -p;
  }
  // The same rule for rows: a source above the destination is copied from the bottom row up.
  if (d.y < 0) {
    IrsStep(dp, (h - 1) * r);
    IrsStep(sp, (h - 1) * r);
    r = -r;
  }
  // Computed after the signs may have been flipped, so one formula fits all directions.
  const std::ptrdiff_t step = r - w * p;
  // Within one pixel the components are copied from the last down, so a
  // pixel overlapping itself (a move by less than a pixel is impossible)
  // needs no further care.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = n - 1; k >= 0; --k) store(dp, k, load(sp, k));
      IrsStep(dp, p);
      IrsStep(sp, p);
    }
    IrsStep(dp, step);
    IrsStep(sp, step);
  }
  acc.end();
}

// The index of a pixel, clamped to the last colormap entry.
template <class P>
inline int indexAt(const P& s, int entries) noexcept {
  // Only the upper end is clamped: with 16 entries, index 200 reads entry 15. At least one entry
  // is needed, or the result would be -1; copyIndexedPlane rejects an empty colormap first.
  const int i = static_cast<int>(load(s, 0));
  return i < entries ? i : entries - 1;
}

template <class I, class T>
void copyIndexed(IrsRas dst, IrsRasConst src, const IgcRect& r, const IrsRasConst& cmap, int n) {
  // The colormap stays open for the whole walk, so each pixel costs just a clamped lookup.
  IrsBufReadAccess<T> ca;
  ca.openWhole(cmap);
  const int entries = cmap.rect().x1 - cmap.rect().x0;
  const auto base = ca.ptr();
  const std::ptrdiff_t pc = ca.pixelInc();
  if (n == 3) {
    // Three-sample colours (RGB and BGR maps, the display path): unrolled.
    walk<T, I>(dst, src, r, [&](auto d, auto s) {
      auto e = base;
      IrsStep(e, indexAt(s, entries) * pc);
      const auto c0 = load(e, 0), c1 = load(e, 1), c2 = load(e, 2);
      store(d, 2, c2);
      store(d, 1, c1);
      store(d, 0, c0);
    });
    ca.end();
    return;
  }
  walk<T, I>(dst, src, r, [&](auto d, auto s) {
    // A fresh copy of the base pointer is needed for each pixel, because IrsStep moves it.
    auto e = base;
    IrsStep(e, indexAt(s, entries) * pc);
    for (int k = n - 1; k >= 0; --k) store(d, k, load(e, k));
  });
  ca.end();
}

template <Map M, class I>
void copyIndexedInvert(IrsRas dst, IrsRasConst src, const IgcRect& r, const IrsRasConst& cmap, int n) {
  using T = IrsMapTag<M>;
  IrsBufReadAccess<T> ca;
  ca.openWhole(cmap);
  const int entries = cmap.rect().x1 - cmap.rect().x0;
  const auto base = ca.ptr();
  const std::ptrdiff_t pc = ca.pixelInc();
  // The lookup comes first and the complement is applied to the colour found, never to the index.
  walk<T, I>(dst, src, r, [&](auto d, auto s) {
    auto e = base;
    IrsStep(e, indexAt(s, entries) * pc);
    for (int k = n - 1; k >= 0; --k) store(d, k, complement<M>(load(e, k)));
  });
  ca.end();
}

// The colour an index stands for (canonical), from a colormap view.
void colormapColor(const IrsRasConst& cmap, int index, IrsSamples& out) {
  // The clamp matches indexAt, so constant and per-pixel sources resolve an index alike. The
  // entries lie along x in the colormap's first row.
  const int entries = cmap.rect().x1 - cmap.rect().x0;
  const int i = index < entries ? index : entries - 1;
  cmap.buffer()->readPixelValue(IgcPos(cmap.rect().x0 + i, cmap.rect().y0) + cmap.offset(), out);
}

int indexValue(const IrsRasConst& src, IgcPos p) {
  IrsSample s;
  src.getSample(p, s, 0);
  return s.index(src.pixelType().componentMap(0));
}

// Settles the destination's alpha plane over r from a source (or, for an
// indexed source, its colormap). Constant alphas are read at the first
// corner of r (of the colormap's rectangle): a corner of a view's rectangle
// may lie outside its buffer.
void settleAlpha(IrsRas& dst, const IrsRasConst& alphaSource, const IgcRect& r, bool asStored,
                 const IrsRasConst* indexSource) {
  IrsBuf* db = dst.buffer();
  IrsBuf* sb = alphaSource.buffer();
  // A constant alpha, or a source without an alpha plane, is reduced to one value and filled; only
  // a real plane is copied sample by sample.
  if (isConstant(sb->alphaValueCase()) || !sb->hasAlpha()) {
    IrsSamples v;
    const IgcRect& at = indexSource ? alphaSource.rect() : r;
    alphaSource.readAlphaValue(IgcPos(at.x0, at.y0), v);
    const bool dstConstant = isConstant(db->alphaValueCase());
    // A destination that already holds the same constant returns without a write.
    if (dstConstant) {
      IrsSamples d;
      dst.readAlphaValue(IgcPos(r.x0, r.y0), d);
      const IrsPixelType matte = db->mattePixelType();
      if (d.equals(v, dataTypeOf(db->pixelType()), matte.numComponents())) return;
    }
    // A solid keeps its alpha as a stored value, not as a plane.
    if (asStored && dstConstant && !dynamic_cast<IrsBuf_Solid*>(db)) {
      IrsRas a = dst.alpha();
      a.buffer()->fill(r + dst.offset(), v);
    } else {
      db->fillAlpha(r + dst.offset(), v);
    }
    return;
  }
  // The alpha view is cut down to r so that the plane copy cannot touch alpha outside the copied
  // area. For an indexed source, the colormap's alpha is looked up with the same indices as the
  // colour.
  IrsRas da(IrsRasConst(dst.alpha(), r));
  if (indexSource)
    da.copyIndexedPlane(*indexSource, alphaSource.alpha());
  else
    da.copyPlane(alphaSource.alpha(), alphaSource.matteType().isInverted() != dst.matteType().isInverted());
}

}  // namespace

void IrsRas::copy(const IrsRasConst& src) {
  if (!buf_ || !src.buffer())
    IgcThrowLogicError(IgcNewWhere("IrsCopy", __LINE__), "Raster copy with a view without buffer");
  // Only an indexed source going into a non-indexed destination needs the colormap. Between two
  // indexed rasters the indices themselves are copied below.
  if (!pixelType().isIndexed() && src.pixelType().isIndexed()) {
    const IrsRasConst cmap = src.dataView();
    if (!cmap.buffer()) IgcThrowUnsupported(IgcNewWhere("IrsCopy", __LINE__), "Indexed source without colormap");
    copyFromIndexed(src, cmap);
    return;
  }
  const IgcRect r = workRect(*this, src);
  if (noArea(r)) return;
  if (buf_->hasAlpha()) settleAlpha(*this, src, r, false, nullptr);
  // The samples are complemented when exactly one of the two types is inverted, so the colour
  // keeps its meaning.
  copyPlane(src, src.pixelType().isInverted() != pixelType().isInverted());
}

void IrsRas::copyAsStored(const IrsRasConst& src) {
  const IgcRect r = workRect(*this, src);
  if (noArea(r)) return;
  if (buf_->hasAlpha()) settleAlpha(*this, src, r, true, nullptr);
  // No complement even if the polarities differ: the sample values are kept and the colour they
  // stand for may change.
  copyPlane(src, false);
}

void IrsRas::copyFromIndexed(const IrsRasConst& src, const IrsRasConst& colormap) {
  if (!colormap.buffer()) IgcThrowUnsupported(IgcNewWhere("IrsCopy", __LINE__), "Indexed source without colormap");
  const IgcRect r = workRect(*this, src);
  if (noArea(r)) return;
  // The alpha comes from the colormap, with src supplying the indices.
  if (buf_->hasAlpha()) settleAlpha(*this, colormap, r, true, &src);
  copyIndexedPlane(src, colormap);
}

void IrsRas::copyArea(IgcRectArea area, const IrsRasConst& src) {
  // Clipping to both views comes first; each remaining rectangle is then a full copy through a
  // narrowed source view, alpha included.
  area.clipTo(rect_);
  area.clipTo(src.rect());
  for (const IgcRect& r : area) copy(IrsRasConst(src, r));
}

void IrsRas::copyPlane(const IrsRasConst& src, bool invert) {
  const IgcRect r = workRect(*this, src);
  if (noArea(r)) return;
  const IrsPixelType dt = pixelType(), st = src.pixelType();
  requireSameLayout(dt, st);
  buf_->markHasContents();
  const int n = componentCount(dt);
  // A constant source needs one pixel read and a fill instead of a walk.
  if (isConstant(src.buffer()->valueCase())) {
    IrsSamples v;
    src.buffer()->getPixel(IgcPos(r.x0, r.y0) + src.offset(), v);
    // The fill accounts for a polarity difference between the types by itself, so the value is
    // inverted only when the request disagrees with that. An ordinary copy never inverts here;
    // copyAsStored does when the polarities differ.
    if (invert != (st.isInverted() != dt.isInverted())) v.invert(dt.componentMap(0));
    buf_->fill(r + offset_, v);
    return;
  }
  // One buffer has one pixel type: overlapping areas take the same-buffer
  // walk whatever the invert flag.
  if (src.buffer() == buf_.get() && (r + src.offset()).overlaps(r + offset_)) {
    const IrsRasConst whole(buf_.get());
    // The distance from destination to source: a source offset x of 5 and a destination offset x
    // of 8 give -3, so copyOverlap walks from right to left.
    const IgcXY d = src.offset() - offset_;
    IrsSwitchDataType(dataTypeOf(dt),
                      [&](auto tag) { copyOverlap<IrsSampleKind<decltype(tag)::value>>(r + offset_, whole, d, n); });
    return;
  }
  if (invert) {
    IrsSwitchMapNoInd(dt.componentMap(0), [&](auto tag) { copyInvert<decltype(tag)::value>(*this, src, r, n); });
    return;
  }
  IrsSwitchDataType(dataTypeOf(dt), [&](auto tag) {
    using K = IrsSampleKind<decltype(tag)::value>;
    // Block copying is tried first; layouts it refuses go through the sample loop.
    if (!copyRuns<K>(*this, src, r, n)) copyPlain<K>(*this, src, r, n);
  });
}

void IrsRas::copyIndexedPlane(const IrsRasConst& src, const IrsRasConst& colormap) {
  if (!colormap.buffer()) IgcThrowUnsupported(IgcNewWhere("IrsCopy", __LINE__), "Indexed source without colormap");
  const IgcRect r = workRect(*this, src);
  if (noArea(r)) return;
  const IrsPixelType dt = pixelType(), ct = colormap.pixelType();
  // The colours come from the colormap, so its layout must match the destination; the source type
  // only decides how indices are read.
  requireSameLayout(dt, ct);
  // Without entries the clamp in indexAt would yield -1.
  if (colormap.rect().x1 <= colormap.rect().x0)
    IgcThrowUnsupported(IgcNewWhere("IrsCopy", __LINE__), "Indexed source without colormap");
  buf_->markHasContents();
  const bool invert = dt.isInverted() != ct.isInverted();
  // When the colormap holds a single colour, the indices need not be read.
  if (isConstant(colormap.buffer()->valueCase())) {
    IrsSamples v;
    colormapColor(colormap, 0, v);
    buf_->fill(r + offset_, v);
    return;
  }
  // One index for the whole source means one colour, and a destination that is already that
  // constant is left alone.
  if (isConstant(src.buffer()->valueCase())) {
    IrsSamples v;
    colormapColor(colormap, indexValue(src, IgcPos(r.x0, r.y0)), v);
    if (isConstant(buf_->valueCase())) {
      IrsSamples d;
      getPixel(IgcPos(r.x0, r.y0), d);
      if (d.equals(v, dataTypeOf(dt), dt.numComponents())) return;
    }
    buf_->fill(r + offset_, v);
    return;
  }
  const IgcDataTypeId indexType = dataTypeOf(src.pixelType());
  // The complement needs the map, so this branch switches on map and index type. DS228 is refused
  // up front, and the constexpr test keeps its variant from being instantiated.
  if (invert) {
    const Map m = dt.componentMap(0);
    if (m == DS228) IgcThrowUnsupported(IgcNewWhere("IrsSwitchMapNoInd", __LINE__), "Unexpected Irs::Map");
    IrsSwitchMapNoInd(m, [&](auto mapTag) {
      constexpr Map M = decltype(mapTag)::value;
      if constexpr (M != DS228) {
        IrsSwitchDetail::dataType<IrsSwitchDetail::kIndDataType>(
            indexType, "IrsSwitchIndDataType_DataType", [&](auto indexTag) {
              copyIndexedInvert<M, IrsSampleKind<decltype(indexTag)::value>>(*this, src, r, colormap,
                                                                           componentCount(dt));
            });
      }
    });
    return;
  }
  const int n = componentCount(dt);
  // Without a complement only the storage type matters, so the walk is chosen by the pair of index
  // type and data type.
  IrsSwitchIndDataType_DataType(indexType, dataTypeOf(dt), [&](auto indexTag, auto dataTag) {
    copyIndexed<IrsSampleKind<decltype(indexTag)::value>, IrsSampleKind<decltype(dataTag)::value>>(*this, src, r,
                                                                                                   colormap, n);
  });
}
