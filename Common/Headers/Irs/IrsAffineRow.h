#pragma once
// The affine operator's row routines: one destination row from fixed-point
// source positions. IrsAffineNearestRow (FourierBox) copies the source pixel
// under each position; IrsAffineFilterRow hands each K x K footprint to the
// kernel of its filter, map and component count. Written once, expanded per
// (data type or map, K, N).
//
// A position is the first tap of the pixel's footprint in the source view's
// coordinates, 17 fraction bits: integer part v >> 17, phase (v & 0x1FFFF)
// >> 10. The caller keeps every footprint inside the source view and every
// position within -16384 .. 16383 pixels.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Irs/IrsAffineKernel.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsOpAffineLUTs.h"
#include "Irs/IrsRas.h"

struct IrsFixedXY {
  int32_t x = 0;
  int32_t y = 0;
  IrsFixedXY& operator+=(const IrsFixedXY& o) noexcept {
    x += o.x;
    y += o.y;
    return *this;
  }
  IrsFixedXY& operator-=(const IrsFixedXY& o) noexcept {
    x -= o.x;
    y -= o.y;
    return *this;
  }
};

namespace IrsAffineDetail {

inline constexpr int kFixedShift = 17;
inline int fixedInt(int32_t v) noexcept { return v >> kFixedShift; }
inline int fixedPhase(int32_t v) noexcept { return (v & 0x1FFFF) >> 10; }

// Opens the source planes the routine reads; both are ended on every exit.
// The operator opens them once for all the runs of its rows.
template <class Kind>
struct SourcePlanes {
  IrsBufReadAccess<Kind> color;
  IrsBufAlphaReadAccess<Kind> alpha;
  IgcXY origin;  // the first corner of the view's rectangle
  SourcePlanes(const IrsRasConst& src, int alphaCount) : origin(src.rect().minXY()) {
    color.openWhole(src);
    if (alphaCount != 0) alpha.openWhole(src);
  }
};

}  // namespace IrsAffineDetail

template <IgcDataTypeId D, int N>
void IrsAffineNearestRow(IrsSampleKind<D>* const& dst, int dstInc, IrsSampleKind<D>* const& alphaDst, int alphaInc,
                         IrsFixedXY start, int count, const IrsAffineDetail::SourcePlanes<IrsSampleKind<D>>& planes,
                         IrsFixedXY step, int alphaCount) {
  using namespace IrsAffineDetail;
  using S = IrsSampleKind<D>;
  S* d = dst;
  S* ad = alphaDst;
  const S* base = planes.color.ptr();
  const std::ptrdiff_t px = planes.color.pixelInc(), row = planes.color.rowInc();
  const S* abase = planes.alpha.ptr();
  const std::ptrdiff_t apx = planes.alpha.pixelInc(), arow = planes.alpha.rowInc();
  const IgcXY o = planes.origin;
  start.x -= static_cast<int32_t>(static_cast<uint32_t>(o.x) << kFixedShift);
  start.y -= static_cast<int32_t>(static_cast<uint32_t>(o.y) << kFixedShift);
  for (int i = 0; i < count; ++i) {
    const std::ptrdiff_t ix = fixedInt(start.x), iy = fixedInt(start.y);
    const S* s = base + iy * row + ix * px;
    // Bit patterns as they are (doubles included).
    std::memcpy(d, s, sizeof(S) * N);
    if (alphaCount != 0) {
      std::memcpy(ad, abase + iy * arow + ix * apx, sizeof(S) * static_cast<size_t>(alphaCount));
      ad += alphaInc;
    }
    start += step;
    d += dstInc;
  }
}

template <IgcDataTypeId D, int N>
void IrsAffineNearestRow(IrsSampleKind<D>* const& dst, int dstInc, IrsSampleKind<D>* const& alphaDst, int alphaInc,
                         IrsFixedXY start, int count, const IrsRasConst& src, IrsFixedXY step, int alphaCount) {
  const IrsAffineDetail::SourcePlanes<IrsSampleKind<D>> planes(src, alphaCount);
  IrsAffineNearestRow<D, N>(dst, dstInc, alphaDst, alphaInc, start, count, planes, step, alphaCount);
}

// The map of the alpha samples that go with colour samples of map M: a DS228
// colour type has a plain 8-bit matte.
template <Irs::Map M>
inline constexpr Irs::Map IrsAffineAlphaMap = M == Irs::DS228 ? Irs::Normal8 : M;

template <int K, Irs::Map M, int N>
void IrsAffineFilterRow(IrsAffineDetail::Sample<M>* const& dst, int dstInc, IrsAffineDetail::Sample<M>* const& alphaDst,
                        int alphaInc, IrsFixedXY start, int count,
                        const IrsAffineDetail::SourcePlanes<IrsMapTag<M>>& planes, IrsFixedXY step, int alphaCount,
                        const IrsOpAffineLUTs* luts) {
  using namespace IrsAffineDetail;
  using S = Sample<M>;
  S* d = dst;
  S* ad = alphaDst;
  const S* base = planes.color.ptr();
  const std::ptrdiff_t px = planes.color.pixelInc(), row = planes.color.rowInc();
  const std::ptrdiff_t residual = row - (K - 1) * px;
  const S* abase = planes.alpha.ptr();
  const std::ptrdiff_t apx = planes.alpha.pixelInc(), arow = planes.alpha.rowInc();
  const std::ptrdiff_t aresidual = arow - (K - 1) * apx;
  const IrsAffineWeight<M>* table = nullptr;
  if constexpr (K > 2) {
    if constexpr (kByteMap<M>)
      table = luts->codes;
    else
      table = luts->weights;
  }
  const IgcXY o = planes.origin;
  start.x -= static_cast<int32_t>(static_cast<uint32_t>(o.x) << kFixedShift);
  start.y -= static_cast<int32_t>(static_cast<uint32_t>(o.y) << kFixedShift);
  for (int i = 0; i < count; ++i) {
    const std::ptrdiff_t ix = fixedInt(start.x), iy = fixedInt(start.y);
    const int fx = fixedPhase(start.x), fy = fixedPhase(start.y);
    const S* s = base + iy * row + ix * px;
    if constexpr (K == 2) {
      IrsAffineKernelBilinear<M, N>(d, s, px, residual, fx, fy);
      if (alphaCount != 0) {
        const S* as = abase + iy * arow + ix * apx;
        if (alphaCount == 1)
          IrsAffineKernelBilinear<IrsAffineAlphaMap<M>, 1>(ad, as, apx, aresidual, fx, fy);
        else
          IrsAffineKernelBilinear<IrsAffineAlphaMap<M>, 3>(ad, as, apx, aresidual, fx, fy);
        ad += alphaInc;
      }
    } else {
      const IrsAffineWeight<M>* w = table + static_cast<std::ptrdiff_t>(fy * 128 + fx) * (K * K);
      IrsAffineKernelTaps<K, M, N>(d, s, px, residual, w);
      if (alphaCount != 0) {
        const S* as = abase + iy * arow + ix * apx;
        if (alphaCount == 1)
          IrsAffineKernelTaps<K, IrsAffineAlphaMap<M>, 1>(ad, as, apx, aresidual, w);
        else
          IrsAffineKernelTaps<K, IrsAffineAlphaMap<M>, 3>(ad, as, apx, aresidual, w);
        ad += alphaInc;
      }
    }
    start += step;
    d += dstInc;
  }
}

template <int K, Irs::Map M, int N>
void IrsAffineFilterRow(IrsAffineDetail::Sample<M>* const& dst, int dstInc, IrsAffineDetail::Sample<M>* const& alphaDst,
                        int alphaInc, IrsFixedXY start, int count, const IrsRasConst& src, IrsFixedXY step,
                        int alphaCount, const IrsOpAffineLUTs* luts) {
  const IrsAffineDetail::SourcePlanes<IrsMapTag<M>> planes(src, alphaCount);
  IrsAffineFilterRow<K, M, N>(dst, dstInc, alphaDst, alphaInc, start, count, planes, step, alphaCount, luts);
}
