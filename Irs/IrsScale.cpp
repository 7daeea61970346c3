// Pyramid steps inside a raster view: integer magnification by pixel
// replication, 2:1 reduction by a 2 x 2 box, and edge replication.

#include <cstring>

#include "Igc/IgcException.h"
#include "Irs/IrsAlphaOps.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsBufFillGuard.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsScaleDetail.h"
#include "Irs/IrsSwitch.h"

using namespace Irs;
using IrsAlphaDetail::load;
using IrsAlphaDetail::store;
using IrsScaleDetail::dispatchCount;
using IrsScaleDetail::floorDiv;
using IrsScaleDetail::floorMod;
using IrsScaleDetail::isConstant;
using IrsScaleDetail::requireSameLayout;

namespace {

// Colour over d from the source's one value; alpha too when the
// destination has an alpha plane and the source's is constant or absent.
void fillFromSolid(IrsRas& dst, const IrsRasConst& src, const IgcRect& d, IgcXY at, bool withAlpha) {
  IrsSamples v;
  src.buffer()->getPixel(IgcPos(at.x, at.y) + src.offset(), v);
  dst.buf()->fill(d + dst.offset(), v);
  if (withAlpha) {
    IrsSamples a;
    src.readAlphaValue(IgcPos(at.x, at.y), a);
    dst.buf()->fillAlpha(d + dst.offset(), a);
  }
}

// ---- magnify ----

template <class K, int N>
void magnifyLoop(IrsRas& dst, const IrsRasConst& src, const IgcRect& d, int f) {
  using Kind = IrsAccessKind<K>;
  // The source pixels d needs: floor(d / f).
  const IgcRect s(floorDiv(d.x0, f), floorDiv(d.y0, f), floorDiv(d.x1 - 1, f) + 1, floorDiv(d.y1 - 1, f) + 1);
  IrsBufWriteAccess<K> da;
  da.open(dst, d);
  IrsBufReadAccess<K> sa;
  sa.open(src, s);
  const std::ptrdiff_t pd = da.pixelInc(), rd = da.rowInc(), ps = sa.pixelInc(), rs = sa.rowInc();
  const int w = d.x1 - d.x0, h = d.y1 - d.y0;
  const int cx0 = f - floorMod(d.x0, f);
  int cy = f - floorMod(d.y0, f);
  auto drow = da.ptr();
  auto srow = sa.ptr();
  // Rows of adjacent whole-byte pixels repeat by one block move.
  bool contiguous = false;
  if constexpr (!Kind::packed) contiguous = pd == N;
  // The destination row already made from the current source row.
  decltype(drow) made{};
  for (int y = 0; y < h; ++y) {
    bool repeated = false;
    if constexpr (!Kind::packed) {
      if (contiguous && made) {
        std::memcpy(drow, made, static_cast<std::size_t>(w) * N * sizeof(*drow));
        repeated = true;
      }
    }
    if (!repeated) {
      auto dp = drow;
      auto sp = srow;
      int cx = cx0;
      for (int x = 0; x < w; ++x) {
        for (int k = N - 1; k >= 0; --k) store(dp, k, load(sp, k));
        IrsStep(dp, pd);
        if (--cx == 0) {
          IrsStep(sp, ps);
          cx = f;
        }
      }
      if constexpr (!Kind::packed) made = drow;
    }
    IrsStep(drow, rd);
    if (--cy == 0) {
      IrsStep(srow, rs);
      cy = f;
      if constexpr (!Kind::packed) made = nullptr;
    }
  }
  sa.end();
  da.end();
}

// ---- reduce ----

template <class V>
inline V boxMean(V tl, V tr, V bl, V br) noexcept {
  if constexpr (std::is_floating_point_v<V>)
    return (((br + tr) + bl) + tl) * 0.25;
  else
    return static_cast<V>((static_cast<uint32_t>(tl) + tr + bl + br + 2) >> 2);
}

template <class K, int N>
void reduceLoop(IrsRas& dst, const IrsRasConst& src, const IgcRect& d, const IgcRect& s) {
  using Kind = IrsAccessKind<K>;
  IrsBufWriteAccess<K> da;
  da.open(dst, d);
  IrsBufReadAccess<K> sa;
  sa.open(src, s);
  const std::ptrdiff_t pd = da.pixelInc(), rd = da.rowInc(), ps = sa.pixelInc(), rs = sa.rowInc();
  const int w = d.x1 - d.x0, h = d.y1 - d.y0;
  auto drow = da.ptr();
  auto srow = sa.ptr();
  for (int y = 0; y < h; ++y) {
    auto dp = drow;
    auto sp = srow;
    if constexpr (!Kind::packed) {
      // Raw pointers: the block's four corners from two row pointers.
      const auto* top = sp;
      const auto* bottom = sp + rs;
      // The next block row is read from the start while this one runs out:
      // short rows of separate tiles give the prefetcher too little to go on.
      if (y + 1 < h && ps > 0) {
        const auto* nt = top + 2 * rs;
        const std::ptrdiff_t bytes = std::ptrdiff_t{2} * w * ps * std::ptrdiff_t(sizeof(*top));
        for (std::ptrdiff_t b = 0; b < bytes; b += 64) {
          __builtin_prefetch(reinterpret_cast<const char*>(nt) + b);
          __builtin_prefetch(reinterpret_cast<const char*>(nt + rs) + b);
        }
      }
      for (int x = 0; x < w; ++x) {
        for (int k = N - 1; k >= 0; --k) dp[k] = boxMean(top[k], top[k + ps], bottom[k], bottom[k + ps]);
        dp += pd;
        top += 2 * ps;
        bottom += 2 * ps;
      }
    } else {
      for (int x = 0; x < w; ++x) {
        for (int k = N - 1; k >= 0; --k) {
          const unsigned tl = sp[k], tr = sp[k + ps], bl = sp[k + rs], br = sp[k + rs + ps];
          store(dp, k, (tl + tr + bl + br + 2) >> 2);
        }
        IrsStep(dp, pd);
        IrsStep(sp, 2 * ps);
      }
    }
    IrsStep(drow, rd);
    IrsStep(srow, 2 * rs);
  }
  sa.end();
  da.end();
}

enum class Step { Magnify, Reduce };

// The alpha plane is settled first: filled from a constant source alpha, or
// resampled as a raster of its own; a destination without alpha ignores it.
void settleAlpha(IrsRas& dst, const IrsRasConst& src, const IgcRect& d, IgcXY at, int factor, Step step) {
  if (!dst.buf()->hasAlpha()) return;
  if (!src.buffer()->hasAlpha() || isConstant(src.buffer()->alphaValueCase())) {
    IrsSamples a;
    src.readAlphaValue(IgcPos(at.x, at.y), a);
    dst.buf()->fillAlpha(d + dst.offset(), a);
    return;
  }
  IrsRas da(IrsRasConst(dst.alpha(), d));
  if (step == Step::Magnify)
    da.magnify(src.alpha(), factor);
  else
    da.reduce(src.alpha(), factor);
}

}  // namespace

void IrsRas::magnify(const IrsRasConst& src, int factor) {
  IrsBuf* db = held();
  if (!src.buffer()) raiseEmpty();
  if (factor < 1) IgcThrowUnsupported(IgcNewWhere("IrsScale", __LINE__), "Unexpected magnification factor");
  requireSameLayout(db->pixelType(), src.pixelType());
  IrsBufFillGuard guard(db);
  // S: the source pixels under the destination, inside the source; D: their
  // replicas inside the destination.
  IgcRect s = IgcFRect(rect_, double(factor)).roundOut();
  s &= src.accessibleRect();
  IgcRect d = IgcMultiplyRect(s, factor);
  d &= accessibleRect();
  if (d.isEmpty()) return;
  if (factor == 1) {
    IrsRas(*this, d).copy(IrsRasConst(src, s));
    return;
  }
  const IgcXY at(floorDiv(d.x0, factor), floorDiv(d.y0, factor));
  IrsBuf* sb = src.buffer();
  if (sb->isSolid()) {
    const bool alphaConstant = !db->hasAlpha() || !sb->hasAlpha() || isConstant(sb->alphaValueCase());
    fillFromSolid(*this, src, d, at, alphaConstant && db->hasAlpha());
    if (!alphaConstant) settleAlpha(*this, src, d, at, factor, Step::Magnify);
    return;
  }
  settleAlpha(*this, src, d, at, factor, Step::Magnify);
  const IrsPixelType t = db->pixelType();
  IrsSwitchDataType(IrsMapDataType(t.componentMap(0)), [&](auto tag) {
    using K = IrsSampleKind<decltype(tag)::value>;
    dispatchCount(t.numComponents(), [&](auto n) { magnifyLoop<K, decltype(n)::value>(*this, src, d, factor); });
  });
}

void IrsRas::reduce(const IrsRasConst& src, int factor) {
  IrsBuf* db = held();
  if (!src.buffer()) raiseEmpty();
  // The box always spans 2 x 2 source pixels.
  if (factor != 2) IgcThrowUnsupported(IgcNewWhere("IrsScale", __LINE__), "Unexpected reduction factor");
  requireSameLayout(db->pixelType(), src.pixelType());
  // D: the destination pixels whose whole block lies in the source.
  IgcRect s1 = IgcMultiplyRect(accessibleRect(), factor);
  s1 &= src.accessibleRect();
  const IgcRect d = IgcFRect(s1, double(factor)).roundIn();
  if (d.isEmpty()) return;
  IgcRect s = IgcMultiplyRect(d, factor);
  s &= src.accessibleRect();
  IrsBufFillGuard guard(db);
  const IgcXY at = s.minXY();
  IrsBuf* sb = src.buffer();
  if (sb->isSolid()) {
    const bool alphaConstant = !db->hasAlpha() || !sb->hasAlpha() || isConstant(sb->alphaValueCase());
    fillFromSolid(*this, src, d, at, alphaConstant && db->hasAlpha());
    if (!alphaConstant) settleAlpha(*this, src, d, at, factor, Step::Reduce);
    return;
  }
  settleAlpha(*this, src, d, at, factor, Step::Reduce);
  const IrsPixelType t = db->pixelType();
  IrsSwitchDataType(IrsMapDataType(t.componentMap(0)), [&](auto tag) {
    using K = IrsSampleKind<decltype(tag)::value>;
    dispatchCount(t.numComponents(), [&](auto n) { reduceLoop<K, decltype(n)::value>(*this, src, d, s); });
  });
}

namespace {

void replicateEdge(IrsRas& view, const IgcRect& strip, int count, bool horizontal) {
  if (count == 0) return;
  IrsRasConst moving(view, strip);
  const int unit = count > 0 ? 1 : -1;
  const IgcXY step = horizontal ? IgcXY(unit, 0) : IgcXY(0, unit);
  const int64_t times = count > 0 ? int64_t{count} : -int64_t{count};
  for (int64_t i = 0; i < times; ++i) {
    moving.translate(step);
    view.copy(moving);
    if (!view.rect().contains(moving.rect())) break;
  }
}

}  // namespace

void IrsRas::replicateEdgeHorizontally(const IgcRect& strip, int count) { replicateEdge(*this, strip, count, true); }

void IrsRas::replicateEdgeVertically(const IgcRect& strip, int count) { replicateEdge(*this, strip, count, false); }
