#include "Irs/IrsOpAffine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Igc/IgcException.h"
#include "Igc/IgcMisc.h"
#include "Irs/IrsAffineRow.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsOpAffineRows.h"
#include "Irs/IrsScaleDetail.h"
#include "Irs/IrsSwitch.h"

namespace {

constexpr int kKernelSize[Irs::kFilterIdCount] = {0, 1, 2, 3, 4, 6};
constexpr double kOne = 131072.0;
// Beyond this a rounded coordinate cannot be a position in range, and its
// conversion to an integer would not be defined.
constexpr double kFar = 1.0e15;

[[noreturn]] void badArguments(int line) {
  IgcThrowLogicError(IgcNewWhere("IrsOpAffine", line), "Affine bad arguments");
}

bool finite(const IgcAffine& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) && std::isfinite(m.tx) &&
         std::isfinite(m.ty);
}

bool rounded(double v, int64_t& out) {
  if (!(std::fabs(v) < kFar)) return false;
  out = static_cast<int64_t>(IgcRoundHalfDown(v));
  return true;
}

struct Fixed64 {
  int64_t x = 0, y = 0;
};

// Everything one band of the destination needs to be resampled.
struct Plan {
  IgcAffine fixed;
  IgcXY offset;
  IgcRect moved;
  IgcXY origin;        // moved + origin = the destination's own coordinates
  IgcRect specSource;  // from the four corners (source coordinates)
  IrsAffinePositions positions;
  IgcRect footprint;  // of every position the rows visit (source coordinates)
  bool fits = false;  // every position (and the one after each run) within int32
};

// The map of a destination pixel's own coordinates to the first tap of its
// footprint: the pixel's centre mapped back, moved by (1 - k) / 2, in units.
IrsAffinePositions positionsFor(const IgcAffine& n, int k) {
  const double shift = (1 - k) / 2.0;
  IrsAffinePositions p;
  p.a = n.a * kOne;
  p.b = n.b * kOne;
  p.c = n.c * kOne;
  p.d = n.d * kOne;
  p.tx = ((0.5 * n.a + 0.5 * n.c + n.tx) + shift) * kOne;
  p.ty = ((0.5 * n.b + 0.5 * n.d + n.ty) + shift) * kOne;
  p.stepX = static_cast<int64_t>(IgcRoundHalfDown(p.a));
  p.stepY = static_cast<int64_t>(IgcRoundHalfDown(p.b));
  return p;
}

bool mapping(IgcRect& rect, IgcAffine& n, int k, IgcAffine& fixed, IgcXY& offset, IgcRect& src, Fixed64 corner[4]) {
  const IgcXY m(rect.x0 / 2 + rect.x1 / 2, rect.y0 / 2 + rect.y1 / 2);
  rect -= m;
  n.preTranslate(m.x, m.y);
  int64_t ox, oy;
  if (!rounded(n.tx, ox) || !rounded(n.ty, oy) || std::llabs(ox) > (1 << 29) || std::llabs(oy) > (1 << 29))
    return false;
  offset = IgcXY(static_cast<int>(ox), static_cast<int>(oy));
  n.translate(-static_cast<double>(ox), -static_cast<double>(oy));
  const double shift = (1 - k) / 2.0;
  fixed = IgcAffine(1, 0, 0, 1, 0.5, 0.5)
              .compose(n)
              .compose(IgcAffine(1, 0, 0, 1, shift, shift))
              .compose(IgcAffine(kOne, 0, 0, kOne, 0, 0));
  const IgcXY p[4] = {IgcXY(rect.x0, rect.y0), IgcXY(rect.x0, rect.y1 - 1), IgcXY(rect.x1 - 1, rect.y0),
                      IgcXY(rect.x1 - 1, rect.y1 - 1)};
  int64_t lo[2] = {INT64_MAX, INT64_MAX}, hi[2] = {INT64_MIN, INT64_MIN};
  for (int i = 0; i < 4; ++i) {
    const IgcFXY q = IgcFXY(p[i].x, p[i].y) * fixed;
    if (!rounded(q.x, corner[i].x) || !rounded(q.y, corner[i].y)) return false;
    const int64_t ix = corner[i].x >> 17, iy = corner[i].y >> 17;
    lo[0] = std::min(lo[0], ix);
    hi[0] = std::max(hi[0], ix);
    lo[1] = std::min(lo[1], iy);
    hi[1] = std::max(hi[1], iy);
  }
  const int64_t limit = int64_t{1} << 30;
  for (int a = 0; a < 2; ++a)
    if (lo[a] < -limit || hi[a] > limit) return false;
  src = IgcRect(static_cast<int>(lo[0]), static_cast<int>(lo[1]), static_cast<int>(hi[0] + k),
                static_cast<int>(hi[1] + k)) +
        offset;
  return true;
}

bool makePlan(const IgcRect& dst, const IgcAffine& inverse, int k, Plan& p) {
  IgcRect r = dst;
  IgcAffine n = inverse;
  Fixed64 c[4];
  if (!mapping(r, n, k, p.fixed, p.offset, p.specSource, c)) return false;
  p.moved = r;
  p.origin = dst.minXY() - r.minXY();
  p.positions = positionsFor(inverse, k);
  const int64_t x0 = dst.x0, x1 = dst.x1, y0 = dst.y0, y1 = dst.y1;
  // Positions, counted from the re-origined source. For one column they are
  // monotonic down the rows, and along a run linear: their extremes lie at
  // the first and last row, at the ends of runs. A whole run's first, last
  // and after-last positions are monotonic in its first column, so of the
  // runs between the first and the last only the second and the one before
  // the last can hold an extreme. The rows count positions from the
  // footprint's first corner, so those differences must fit 32 bits too, and
  // so must the sum a run reaches after its last pixel.
  const int64_t run = IrsAffinePositions::kRun;
  const int64_t firstRun = IrsAffinePositions::runStart(x0), lastRun = IrsAffinePositions::runStart(x1 - 1);
  const int64_t runs[4] = {firstRun, std::min(firstRun + run, lastRun), std::max(lastRun - run, firstRun), lastRun};
  const int64_t o[2] = {int64_t{p.offset.x} * 131072, int64_t{p.offset.y} * 131072};
  int64_t lo[2] = {INT64_MAX, INT64_MAX}, hi[2] = {INT64_MIN, INT64_MIN};
  int64_t all[2][2] = {{INT64_MAX, INT64_MIN}, {INT64_MAX, INT64_MIN}};
  for (const int64_t y : {y0, y1 - 1})
    for (const int64_t xs : runs) {
      const int64_t first = std::max(xs, x0), last = std::min(xs + run, x1) - 1;
      for (const int64_t x : {first, last, last + 1}) {
        int64_t v[2];
        p.positions.atRun(xs, x, y, v[0], v[1]);
        for (int ax = 0; ax < 2; ++ax) {
          v[ax] -= o[ax];
          all[ax][0] = std::min(all[ax][0], v[ax]);
          all[ax][1] = std::max(all[ax][1], v[ax]);
          if (x > last) continue;
          lo[ax] = std::min(lo[ax], v[ax] >> 17);
          hi[ax] = std::max(hi[ax], v[ax] >> 17);
        }
      }
    }
  // The source view the rows get spans the visited footprints and the four
  // corners' rectangle; the rows count positions from its first corner.
  const int64_t specLo[2] = {p.specSource.x0 - p.offset.x, p.specSource.y0 - p.offset.y};
  const int64_t specHi[2] = {p.specSource.x1 - p.offset.x, p.specSource.y1 - p.offset.y};
  const int64_t step[2] = {p.positions.stepX, p.positions.stepY};
  bool fits = true;
  for (int ax = 0; ax < 2; ++ax) {
    if (step[ax] < INT32_MIN || step[ax] > INT32_MAX) fits = false;
    const int64_t first = std::min(lo[ax], specLo[ax]), last = std::max(hi[ax] + k, specHi[ax]);
    if (first < -16384 || last > 16383) {
      fits = false;
      break;
    }
    const int64_t corner = first * 131072;
    if (all[ax][0] < INT32_MIN || all[ax][1] > INT32_MAX) fits = false;
    if (all[ax][0] - corner < INT32_MIN || all[ax][1] - corner > INT32_MAX) fits = false;
  }
  p.fits = fits;
  if (fits)
    p.footprint = IgcRect(static_cast<int>(lo[0]), static_cast<int>(lo[1]), static_cast<int>(hi[0] + k),
                          static_cast<int>(hi[1] + k)) +
                  p.offset;
  return true;
}

// Sides in 64 bits: a rectangle may be wider than INT_MAX.
bool singlePixel(const IgcRect& r) { return int64_t{r.x1} - r.x0 <= 1 && int64_t{r.y1} - r.y0 <= 1; }

// The two halves of a rectangle, across its longer side.
void halves(const IgcRect& r, IgcRect& first, IgcRect& second) {
  first = second = r;
  const int64_t w = int64_t{r.x1} - r.x0, h = int64_t{r.y1} - r.y0;
  if (w >= h)
    first.x1 = second.x0 = static_cast<int>(r.x0 + w / 2);
  else
    first.y1 = second.y0 = static_cast<int>(r.y0 + h / 2);
}

using IrsScaleDetail::isConstant;

bool isPacked(IgcDataTypeId d) { return d == IgcDtBit1Id || d == IgcDtBit2Id || d == IgcDtBit4Id; }

}  // namespace

IrsOpAffine::IrsOpAffine(Irs::FilterId f, const IgcAffine& m) : matrix(m), filter(f), luts(f) {
  if (!finite(matrix) || matrix.isSingular()) badArguments(__LINE__);
  inverse = matrix.inverse();
  if (!finite(inverse)) badArguments(__LINE__);
  kernelSize = kKernelSize[f];
}

IgcRect IrsOpAffine::neededRect(const IgcRect& dst, int k) const {
  Plan p;
  if (makePlan(dst, inverse, k, p) && p.fits) return p.footprint |= p.specSource;
  if (singlePixel(dst)) badArguments(__LINE__);
  IgcRect h0, h1;
  halves(dst, h0, h1);
  IgcRect r = neededRect(h0, k);
  r |= neededRect(h1, k);
  return r;
}

IrsRasSpec IrsOpAffine::neededSourceRect(const IrsRasSpec& dst, const IgcRect&) const {
  const int k = IrsMapDataType(dst.pixelType.componentMap(0)) == IgcDtBit1Id ? 1 : kernelSize;
  return IrsRasSpec(dst.pixelType, neededRect(dst.rect, k), dst.scale);
}

void IrsOpAffine::apply(IrsRas& dst, const IrsRasConst& src, const IgcRect&) const {
  const IrsPixelType type = src.pixelType();
  if (type != dst.pixelType() || type.isIndexed()) badArguments(__LINE__);
  if (dst.rect().isEmpty()) return;
  if (fillConstant(dst, src)) return;
  applyBand(dst, src);
}

// One colour, and one alpha where the destination keeps alpha: the mapping
// cannot change a sample, so the destination is filled at its own depth,
// before the rectangle is planned or cut into bands.
bool IrsOpAffine::fillConstant(IrsRas& dst, const IrsRasConst& src) const {
  IrsBuf* sb = src.buffer();
  IrsBuf* db = dst.buffer();
  if (!isConstant(sb->valueCase())) return false;
  if (db->hasAlpha() && !isConstant(sb->alphaValueCase())) return false;
  const int k = IrsMapDataType(dst.pixelType().componentMap(0)) == IgcDtBit1Id ? 1 : kernelSize;
  Plan plan;
  if (!makePlan(dst.rect(), inverse, k, plan)) badArguments(__LINE__);
  // The source must cover what the rows would read, where one plan holds
  // the rectangle; bands of a far mapping are not planned for one value.
  if (plan.fits && !src.accessibleRect().contains(plan.footprint |= plan.specSource)) badArguments(__LINE__);
  // The rows write through an access, which refuses a view past its buffer:
  // so does the fill.
  if (!db->rect().contains(dst.bufferRect()))
    IgcThrowLogicError(IgcNewWhere("IrsOpAffine", __LINE__), "IrsBuf access outside the buffer");
  const IgcPos first(src.rect().x0, src.rect().y0);
  if (db->hasAlpha()) {
    IrsSamples a;
    src.readAlphaValue(first, a);
    db->fillAlpha(dst.bufferRect(), a);
  }
  IrsSamples value;
  sb->readPixelValue(first + src.offset(), value);
  db->fill(dst.bufferRect(), value);
  return true;
}

void IrsOpAffine::applyBand(IrsRas& dst, const IrsRasConst& src) const {
  const IrsPixelType type = dst.pixelType();
  const IgcDataTypeId dataType = IrsMapDataType(type.componentMap(0));
  const int k = dataType == IgcDtBit1Id ? 1 : kernelSize;

  Plan plan;
  if (!makePlan(dst.rect(), inverse, k, plan)) badArguments(__LINE__);
  if (!plan.fits) {
    // Too far for 17 fraction bits: the halves, each counted from its own
    // centre (the positions are the same).
    if (singlePixel(dst.rect())) badArguments(__LINE__);
    IgcRect h0, h1;
    halves(dst.rect(), h0, h1);
    IrsRas b0(dst, h0), b1(dst, h1);
    applyBand(b0, src);
    applyBand(b1, src);
    return;
  }
  IgcRect needed = plan.footprint;
  needed |= plan.specSource;
  if (!src.accessibleRect().contains(needed)) badArguments(__LINE__);

  // Working views; packed samples are resampled as 8-bit ones.
  IrsRasConst s(src, needed);
  IrsRas w = dst;
  const bool promote = isPacked(dataType);
  if (promote) {
    const IrsPixelType wide = type.withMap(Irs::Normal8);
    IrsRas ws = IrsCreateRas(IrsRasSpec(wide, needed, src.scale()), src.usesAlpha(), false);
    ws.convert(s, 1);
    s = ws;
    w = IrsCreateRas(IrsRasSpec(wide, dst.rect(), dst.scale()), dst.buffer()->hasAlpha(), false);
  }

  int alphaCount = 0;
  if (w.buffer()->hasAlpha()) {
    if (isConstant(s.buffer()->alphaValueCase())) {
      IrsSamples value;
      s.readAlphaValue(IgcPos(s.rect().x0, s.rect().y0), value);
      w.buffer()->fillAlpha(w.bufferRect(), value);
    } else {
      alphaCount = s.matteType().numComponents();
    }
  }

  IrsRas rows = w;
  rows.moveTo(plan.moved.minXY());
  s.translate(IgcXY(-plan.offset.x, -plan.offset.y));
  const IrsAffineRowJob job{&rows,
                            &s,
                            alphaCount,
                            &plan.positions,
                            plan.origin,
                            int64_t{plan.offset.x} * 131072,
                            int64_t{plan.offset.y} * 131072,
                            {static_cast<int32_t>(plan.positions.stepX), static_cast<int32_t>(plan.positions.stepY)},
                            &luts};
  switch (k) {
    case 1:
      IrsAffineRunRows<1>(job);
      break;
    case 2:
      IrsAffineRunRows<2>(job);
      break;
    case 3:
      IrsAffineRunRows<3>(job);
      break;
    case 4:
      IrsAffineRunRows<4>(job);
      break;
    case 6:
      IrsAffineRunRows<6>(job);
      break;
    default:
      IgcThrowUnsupported(IgcNewWhere("IrsOpAffine", __LINE__), "Unexpected Irs::FilterId");
  }

  if (promote) dst.convert(w, 1);
}

void IrsAffineTransform(IrsRas& dst, Irs::FilterId filter, const IgcAffine& matrix, const IrsRasConst& src) {
  const IrsOpAffine op(filter, matrix);
  op.transform(dst, src, dst.rect());
}

IgcRect IrsAffineNeededSourceRect(Irs::FilterId filter, const IgcRect& dst, const IgcAffine& matrix) {
  const IrsOpAffine op(filter, matrix);
  return op.neededSourceRect(IrsRasSpec(Irs::RGB, dst, 1.0), dst).rect;
}

void IrsAffineFixedMapping(IgcRect& rect, IgcAffine& inverse, int kernelSize, IgcAffine& fixed, IgcXY& offset,
                           IgcRect& srcRect) {
  Fixed64 corners[4];
  if (!mapping(rect, inverse, kernelSize, fixed, offset, srcRect, corners)) badArguments(__LINE__);
}
