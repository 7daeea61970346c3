#pragma once
// The affine operator's row loop for one kernel size: selects the row routine
// by data type (K = 1) or map (K > 1), then by component count, opens the
// destination planes and runs every row. Each K is instantiated in its own
// unit (Irs/IrsOpAffineRowsK*.cpp; the largest one per map) so that the
// routines compile in parallel.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Igc/IgcException.h"
#include "Igc/IgcMisc.h"
#include "Irs/IrsAffineRow.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsScaleDetail.h"
#include "Irs/IrsSwitch.h"

// The first-tap position of every destination pixel as a function of the
// pixel's own coordinates (those of the destination before any re-origin),
// in source pixels with 17 fraction bits. The exact map is rounded (halves
// down) at the first column of each run of kRun columns aligned to a
// multiple of kRun; the pixels after it in the run add the rounded step.
// No position depends on the rectangle it is computed for, so any tiling of
// a destination gives the same pixels; a run's steps drift by at most half
// a unit each, so a position lies within kRun / 2 units of the exact map.
struct IrsAffinePositions {
  static constexpr int64_t kRun = 256;
  double a = 0, b = 0, c = 0, d = 0, tx = 0, ty = 0;  // the exact map, in units
  int64_t stepX = 0, stepY = 0;                       // its x step, rounded

  static int64_t runStart(int64_t x) noexcept { return x & ~(kRun - 1); }
  // The position of pixel x of row y by the run that starts at x0 (x0 is
  // runStart(x) for a pixel itself; later x give the run's running sums).
  void atRun(int64_t x0, int64_t x, int64_t y, int64_t& px, int64_t& py) const noexcept {
    const double fx = static_cast<double>(x0), fy = static_cast<double>(y);
    px = static_cast<int64_t>(IgcRoundHalfDown(a * fx + c * fy + tx)) + (x - x0) * stepX;
    py = static_cast<int64_t>(IgcRoundHalfDown(b * fx + d * fy + ty)) + (x - x0) * stepY;
  }
  void at(int64_t x, int64_t y, int64_t& px, int64_t& py) const noexcept { atRun(runStart(x), x, y, px, py); }
};

struct IrsAffineRowJob {
  const IrsRas* rows;         // the destination, re-origined to the moved rectangle
  const IrsRasConst* source;  // the source, re-origined by the offset
  int alphaCount;
  const IrsAffinePositions* positions;
  IgcXY origin;              // moved rectangle + origin = the destination's own coordinates
  int64_t offsetX, offsetY;  // the source's re-origin, in units
  IrsFixedXY stepX;
  const IrsOpAffineLUTs* luts;
};

namespace IrsAffineRowsDetail {

template <class F>
void byComponents(int n, F&& f) {
  IrsScaleDetail::dispatchCountOf<1, 3, 4, 5>(n, "IrsOpAffine", static_cast<F&&>(f));
}

// Opens the destination planes and calls row(d, dInc, a, aInc, start, count)
// for every run of every row from the first, each run's start from the
// pixel's own coordinates.
template <class Kind, class Row>
void runRows(const IrsAffineRowJob& job, Row&& row) {
  const IrsRas& w = *job.rows;
  IrsBufWriteAccess<Kind> out;
  IrsBufAlphaWriteAccess<Kind> alpha;
  out.openWhole(w);
  if (job.alphaCount != 0) alpha.openWhole(w);
  auto d = out.ptr();
  auto a = alpha.ptr();
  const IrsAffinePositions& p = *job.positions;
  const int64_t x0 = int64_t{w.rect().x0} + job.origin.x, x1 = int64_t{w.rect().x1} + job.origin.x;
  const int64_t y0 = int64_t{w.rect().y0} + job.origin.y, y1 = int64_t{w.rect().y1} + job.origin.y;
  for (int64_t y = y0; y < y1; ++y) {
    auto dr = d;
    auto ar = a;
    for (int64_t x = x0; x < x1;) {
      const int64_t end = std::min(x1, IrsAffinePositions::runStart(x) + IrsAffinePositions::kRun);
      const int count = static_cast<int>(end - x);
      int64_t px, py;
      p.at(x, y, px, py);
      const IrsFixedXY start{static_cast<int32_t>(px - job.offsetX), static_cast<int32_t>(py - job.offsetY)};
      row(dr, out.pixelInc(), ar, alpha.pixelInc(), start, count);
      dr += static_cast<std::ptrdiff_t>(count) * out.pixelInc();
      if (job.alphaCount != 0) ar += static_cast<std::ptrdiff_t>(count) * alpha.pixelInc();
      x = end;
    }
    d += out.rowInc();
    if (job.alphaCount != 0) a += alpha.rowInc();
  }
}

}  // namespace IrsAffineRowsDetail

// The rows of one kernel size K > 1 and one map.
template <int K, Irs::Map M>
void IrsAffineRunRowsMap(const IrsAffineRowJob& job) {
  using namespace IrsAffineRowsDetail;
  using IrsAffineDetail::SourcePlanes;
  using S = IrsAffineDetail::Sample<M>;
  byComponents(job.rows->pixelType().numComponents(), [&](auto nTag) {
    constexpr int N = decltype(nTag)::value;
    const SourcePlanes<IrsMapTag<M>> planes(*job.source, job.alphaCount);
    runRows<IrsMapTag<M>>(job, [&](S* const& d, int di, S* const& a, int ai, IrsFixedXY start, int count) {
      IrsAffineFilterRow<K, M, N>(d, di, a, ai, start, count, planes, job.stepX, job.alphaCount, job.luts);
    });
  });
}

#define IRS_AFFINE_ROWS_MAPS(X, K) \
  X(K, Irs::Normal8)               \
  X(K, Irs::Normal16)              \
  X(K, Irs::DS228)                 \
  X(K, Irs::MapDouble)
#define IRS_AFFINE_ROWS_EXTERN(K, M) extern template void IrsAffineRunRowsMap<K, M>(const IrsAffineRowJob&);
IRS_AFFINE_ROWS_MAPS(IRS_AFFINE_ROWS_EXTERN, 2)
IRS_AFFINE_ROWS_MAPS(IRS_AFFINE_ROWS_EXTERN, 3)
IRS_AFFINE_ROWS_MAPS(IRS_AFFINE_ROWS_EXTERN, 4)
IRS_AFFINE_ROWS_MAPS(IRS_AFFINE_ROWS_EXTERN, 6)
#undef IRS_AFFINE_ROWS_EXTERN

template <int K>
void IrsAffineRunRows(const IrsAffineRowJob& job) {
  using namespace IrsAffineRowsDetail;
  using IrsAffineDetail::SourcePlanes;
  const IrsPixelType type = job.rows->pixelType();
  if constexpr (K == 1) {
    const int n = type.numComponents();
    IrsSwitchDataTypeNo124(IrsMapDataType(type.componentMap(0)), [&](auto dtTag) {
      constexpr IgcDataTypeId D = decltype(dtTag)::value;
      using S = IrsSampleKind<D>;
      byComponents(n, [&](auto nTag) {
        constexpr int N = decltype(nTag)::value;
        const SourcePlanes<S> planes(*job.source, job.alphaCount);
        runRows<S>(job, [&](S* const& d, int di, S* const& a, int ai, IrsFixedXY start, int count) {
          IrsAffineNearestRow<D, N>(d, di, a, ai, start, count, planes, job.stepX, job.alphaCount);
        });
      });
    });
  } else {
    IrsSwitchMapNoIndNo124(type.componentMap(0),
                           [&](auto mapTag) { IrsAffineRunRowsMap<K, decltype(mapTag)::value>(job); });
  }
}

extern template void IrsAffineRunRows<1>(const IrsAffineRowJob&);
extern template void IrsAffineRunRows<2>(const IrsAffineRowJob&);
extern template void IrsAffineRunRows<3>(const IrsAffineRowJob&);
extern template void IrsAffineRunRows<4>(const IrsAffineRowJob&);
extern template void IrsAffineRunRows<6>(const IrsAffineRowJob&);
