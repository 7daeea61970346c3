/*
 * Plans an affine transform of an image and renders it tile by tile from a pyramid of source
 * scales. The constructor splits the matrix into a power-of-two source level and a residual;
 * requests names the source areas and scales a tile needs, and render fills the tile from them.
 * Both derive their matrices from mapsFor, so for one scale they agree on the path: plain copy,
 * reorientation, resampling of one source, or a blend of two. acceptsMatrix has to pass before a
 * plan is built.
 */
#include "ImfOp/ImfAffinePlan.h"

#include <cmath>

#include "Irs/IrsLerp.h"
#include "Irs/IrsOpAffine.h"

namespace {

// Nearest integer, halves going down.
double roundHalfDown(double v) noexcept { return std::ceil(v - 0.5); }

IgcAffine translation(double x, double y) noexcept { return IgcAffine(1, 0, 0, 1, x, y); }

// The linear part scaled by f, the translation kept.
IgcAffine scaledLinear(IgcAffine m, double f) noexcept {
  m.a *= f;
  m.b *= f;
  m.c *= f;
  m.d *= f;
  return m;
}

// The orientation whose matrix about the origin is the linear part; 0 for
// the identity and -1 for none.
int orientationOf(const IgcAffine& m) noexcept {
  const IgcAffine linear(m.a, m.b, m.c, m.d, 0, 0);
  if (linear.isIdentity()) return 0;
  const int k = linear.symmetry().code();
  return k > 0 ? k : -1;
}

constexpr double kLimit = 1073741824.0;  // 2^30

bool integerBounds(const IgcFRect& b, IgcRect& out) noexcept {
  // Low edges go down and high edges up, so the result covers the bounds: 0.2 to 9.1 becomes 0 to
  // 10. The negated test below also rejects NaN, and the limit keeps the casts within int.
  const double v[4] = {std::floor(b.x0), std::floor(b.y0), std::ceil(b.x1), std::ceil(b.y1)};
  for (double x : v)
    if (!(std::fabs(x) <= kLimit)) return false;
  out = IgcRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
  return true;
}

}  // namespace

bool ImfAffinePlan::acceptsMatrix(const IgcAffine& m) noexcept {
  for (double v : {m.a, m.b, m.c, m.d, m.tx, m.ty})
    if (!std::isfinite(v)) return false;
  // A determinant of zero would make the constructor take the logarithm of zero.
  return std::fabs(m.determinant()) >= 1e-12;
}

// Bounds are rounded, moved to the origin and measured again, twice over, and the offsets are
// added back at the end. Ten pixels shifted by 5.5 span 5.5 to 15.5, first rounded to 5 to 16;
// moved by -5 they give 0 to 11, and so 5 to 16 again. On false, out is left alone.
bool ImfAffinePlan::outputRectFor(const IgcAffine& matrix, IgcXY dims, IgcXY pos, IgcRect& out) noexcept {
  const IgcFRect r(IgcRect(pos, pos + dims));
  IgcRect i0, i1, i2;
  if (!integerBounds(IgcTransformBounds(r, matrix), i0)) return false;
  IgcAffine m = matrix;
  m.translate(-i0.x0, -i0.y0);
  if (!integerBounds(IgcTransformBounds(r, m), i1)) return false;
  m.translate(-i1.x0, -i1.y0);
  if (!integerBounds(IgcTransformBounds(r, m), i2)) return false;
  // Summed as doubles so that the total can be checked against the limit before it is cast.
  const double x0 = double(i2.x0) + i0.x0 + i1.x0, y0 = double(i2.y0) + i0.y0 + i1.y0;
  const double x1 = double(i2.x1) + i0.x0 + i1.x0, y1 = double(i2.y1) + i0.y0 + i1.y0;
  for (double v : {x0, y0, x1, y1})
    if (!(std::fabs(v) <= kLimit)) return false;
  out = IgcRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1));
  return true;
}

ImfAffinePlan::ImfAffinePlan(const IgcAffine& matrix, Irs::FilterId f, IgcXY dims, IgcXY pos, const IgcRect& out)
    : outputRect(out), filter(f) {
  (void)dims;
  // Makes both sides relative to their own corners: an identity with pos and out both at x = 10
  // ends up with no translation.
  composite = translation(pos.x, pos.y).compose(matrix).compose(translation(-out.x0, -out.y0));
  const double s = std::sqrt(std::fabs(composite.a * composite.d - composite.c * composite.b));
  const double L = std::log2(s);
  // A scale of 0.3 has L = -1.74, which rounds to -2 but lies 0.26 away, so it is not exact and
  // the ceiling picks level -1, the finer neighbour. The residual scale is then 0.3 / 0.5 = 0.6.
  sourceLevel = static_cast<int32_t>(roundHalfDown(L));
  exactLevel = std::fabs(L - sourceLevel) < 0.01;
  if (!exactLevel) sourceLevel = static_cast<int32_t>(std::ceil(L));
  residual = composite;
  residualScale = s;
  if (sourceLevel != 0) {
    residual = scaledLinear(composite, 1 / std::ldexp(1.0, sourceLevel));
    residualScale = s / std::ldexp(1.0, sourceLevel);
  }
  // An identity or pure orientation at or below full size overrides the caller's filter.
  if (sourceLevel <= 0 && orientationOf(residual) >= 0) filter = Irs::FourierBox;
}

struct ImfAffinePlan::TileMaps {
  IgcAffine M, N;
  bool exact;
  double sourceScale;
  int orientation;  // -1: none (resampling), 0: plain copy, 1..7: orientation copy
  IgcXY shift;      // the copy's whole-pixel translation
};

ImfAffinePlan::TileMaps ImfAffinePlan::mapsFor(const IgcRect&, double t) const {
  // The level is relative to the requested scale: level -1 at t = 0.5 reads the source at 0.25.
  TileMaps m{residual, IgcAffine(), exactLevel, std::ldexp(t, sourceLevel), -1, IgcXY()};
  if (m.sourceScale > 1) {
    // The input is read at full resolution and the magnification goes
    // into the matrix.
    m.M = scaledLinear(m.M, m.sourceScale);
    m.sourceScale = 1;
    // The source is now capped at full resolution, so a single one serves and no blend follows.
    m.exact = true;
  }
  // The translation is in output pixels at scale 1 and shrinks with t. The linear part does not,
  // because the source shrinks by the same factor.
  m.M.tx *= t;
  m.M.ty *= t;
  // The second source is half as large, so its linear part doubles while the translation stays.
  if (!m.exact) m.N = scaledLinear(m.M, 2);
  if (m.exact) m.orientation = orientationOf(m.M);
  // Halves go down for either sign: 2.5 becomes 2 and -2.5 becomes -3.
  if (m.orientation == 0)
    m.shift = IgcXY(static_cast<int>(roundHalfDown(m.M.tx)), static_cast<int>(roundHalfDown(m.M.ty)));
  return m;
}

// Returns how many entries were filled; out[1] is untouched when that is 1.
int ImfAffinePlan::requests(const IgcRect& tile, double scale, ImfAffineSourceRequest out[2]) const {
  const TileMaps m = mapsFor(tile, scale);
  out[0].scale = m.sourceScale;
  out[0].assemble = m.orientation <= 0;
  // A plain copy asks for the tile moved back by the shift: x 100 to 200 with a shift of 10 needs
  // 90 to 190.
  out[0].area = m.orientation == 0 ? tile - m.shift : IrsAffineNeededSourceRect(filter, tile, m.M);
  if (m.exact) return 1;
  out[1].area = IrsAffineNeededSourceRect(filter, tile, m.N);
  out[1].scale = m.sourceScale / 2;
  out[1].assemble = true;
  return 2;
}

// The shift is written only when the result is true.
bool ImfAffinePlan::plainCopy(double scale, IgcXY* shift) const {
  const TileMaps m = mapsFor(IgcRect(), scale);
  if (m.orientation != 0) return false;
  *shift = m.shift;
  return true;
}

void ImfAffinePlan::render(IrsRas& tile, double scale, const IrsRasConst* sources, int count) const {
  const TileMaps m = mapsFor(tile.rect(), scale);
  const IrsRasConst& src = sources[0];
  if (src.usesAlpha() && !tile.hasAlpha()) tile.setHasAlpha(true);
  if (m.orientation == 0) {
    IrsRas view = tile;
    // Moves the view, not the tile, into source coordinates, so that the copy lines up by
    // position.
    view.moveTo(tile.rect().minXY() - m.shift);
    view.copy(src);
    return;
  }
  if (m.orientation > 0) {
    // The tile seen through the inverse orientation, placed where its
    // pixels come from: a plain copy then lands every pixel where the
    // orientation takes it.
    const IgcRect need = IrsAffineNeededSourceRect(filter, tile.rect(), m.M);
    tile.makeWritable();
    const IrsPixelType t = tile.pixelType();
    if (tile.hasAlpha() && t.colorGroup() != Irs::CG_Matte) tile.makeAlphaWritable();
    IrsRas view = tile;
    const IgcSymmetry k(m.orientation);
    view.reorient(k.inverse());
    view.moveTo(need.minXY());
    view.copy(src);
    view.reorient(k);
    return;
  }
  if (m.exact || count < 2) {
    IrsAffineTransform(tile, filter, m.M, src);
    return;
  }
  // Between two levels: the finer and the coarser source resampled apart,
  // then blended towards the finer one by how far the scale lies from the
  // coarser level.
  const bool firstFine = sources[0].scale() >= sources[1].scale();
  const IrsRasConst& fine = firstFine ? sources[0] : sources[1];
  const IrsRasConst& coarse = firstFine ? sources[1] : sources[0];
  // Alpha in one source gives both buffers alpha, so the blend works on matching rasters.
  const bool alpha = fine.usesAlpha() || coarse.usesAlpha();
  IrsRas a = alpha ? IrsCreateRasAlpha(tile.spec()) : IrsCreateRasRaster(tile.spec());
  IrsRas b = alpha ? IrsCreateRasAlpha(tile.spec()) : IrsCreateRasRaster(tile.spec());
  IrsAffineTransform(a, filter, m.M, fine);
  IrsAffineTransform(b, filter, m.N, coarse);
  // The residual scale lies between 0.5 and 1 here, which maps to a weight from 0 to 1: 0.6 gives
  // the finer source 0.2.
  IrsLerp(tile, b, 2 * residualScale - 1, a);
}
