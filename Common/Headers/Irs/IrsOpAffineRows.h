#pragma once
// The affine operator's row loop for one kernel size: selects the row routine
// by data type (K = 1) or map (K > 1), then by component count, opens the
// destination planes and runs every row. Each K is instantiated in its own
// unit (Irs/IrsOpAffineRowsK*.cpp; the largest one per map) so that the
// routines compile in parallel.

#include <type_traits>

#include "Igc/IgcException.h"
#include "Irs/IrsAffineRow.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsScaleDetail.h"
#include "Irs/IrsSwitch.h"

struct IrsAffineRowJob {
  const IrsRas* rows;         // the destination, re-origined to the moved rectangle
  const IrsRasConst* source;  // the source, re-origined by the offset
  int alphaCount;
  IrsFixedXY first, stepX, stepY;
  const IrsOpAffineLUTs* luts;
};

namespace IrsAffineRowsDetail {

template <class F>
void byComponents(int n, F&& f) {
  IrsScaleDetail::dispatchCountOf<1, 3, 4, 5>(n, "IrsOpAffine", static_cast<F&&>(f));
}

// Opens the destination planes and calls row(d, dInc, a, aInc, start, count)
// for every row from the first.
template <class Kind, class Row>
void runRows(const IrsAffineRowJob& job, Row&& row) {
  const IrsRas& w = *job.rows;
  IrsBufWriteAccess<Kind> out;
  IrsBufAlphaWriteAccess<Kind> alpha;
  out.openWhole(w);
  if (job.alphaCount != 0) alpha.openWhole(w);
  auto d = out.ptr();
  auto a = alpha.ptr();
  IrsFixedXY pos = job.first;
  const int width = w.rect().x1 - w.rect().x0, height = w.rect().y1 - w.rect().y0;
  for (int j = 0; j < height; ++j) {
    row(d, out.pixelInc(), a, alpha.pixelInc(), pos, width);
    d += out.rowInc();
    if (job.alphaCount != 0) a += alpha.rowInc();
    pos += job.stepY;
  }
}

}  // namespace IrsAffineRowsDetail

// The rows of one kernel size K > 1 and one map.
template <int K, Irs::Map M>
void IrsAffineRunRowsMap(const IrsAffineRowJob& job) {
  using namespace IrsAffineRowsDetail;
  using S = IrsAffineDetail::Sample<M>;
  byComponents(job.rows->pixelType().numComponents(), [&](auto nTag) {
    constexpr int N = decltype(nTag)::value;
    runRows<IrsMapTag<M>>(job, [&](S* const& d, int di, S* const& a, int ai, IrsFixedXY start, int count) {
      IrsAffineFilterRow<K, M, N>(d, di, a, ai, start, count, *job.source, job.stepX, job.alphaCount, job.luts);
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
  const IrsPixelType type = job.rows->pixelType();
  if constexpr (K == 1) {
    const int n = type.numComponents();
    IrsSwitchDataTypeNo124(IrsMapDataType(type.componentMap(0)), [&](auto dtTag) {
      constexpr IgcDataTypeId D = decltype(dtTag)::value;
      using S = IrsSampleKind<D>;
      byComponents(n, [&](auto nTag) {
        constexpr int N = decltype(nTag)::value;
        runRows<S>(job, [&](S* const& d, int di, S* const& a, int ai, IrsFixedXY start, int count) {
          IrsAffineNearestRow<D, N>(d, di, a, ai, start, count, *job.source, job.stepX, job.alphaCount);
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
