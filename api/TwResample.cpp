/*
 * Works out the affine scaling for a new resolution or size and pushes it onto the record's image.
 * The parameters are computed apart from the push, so a caller can use them without changing the
 * image.
 */
#include "api/TwResample.h"

#include <cmath>

#include "Igc/IgcKeys.h"
#include "Irs/IrsBagItems.h"

namespace {

ImfOp_AffineParams params(double sx, double sy, Irs::FilterId filter) {
  ImfOp_AffineParams p;
  p.matrix = IgcAffine(sx, 0.0, 0.0, sy, 0.0, 0.0);
  p.matrix.snap(p.epsilon);
  p.filter = filter;
  return p;
}

}  // namespace

ImfOp_AffineParams TwResample::resolutionParams(const TwImageRecord& record, double r) {
  // Never asks for more than the file has: at 300 x 300 dpi, 150 gives 0.5 with Bilinear, while
  // 600 becomes 300 and gives 1.0 with Lanczos3.
  if (r > record.dpi.x || r > record.dpi.y) r = record.dpi.x;
  const double sx = r / record.dpi.x, sy = r / record.dpi.y;
  return params(sx, sy, sx >= 1.0 && sy >= 1.0 ? Irs::Lanczos3 : Irs::Bilinear);
}

ImfOp_AffineParams TwResample::scaleParams(const TwImageRecord& record, double sx, double sy, double r,
                                           double* declared) {
  // -1 and NaN keep the factors as given and declare the file's own resolution.
  if (r != -1.0 && !std::isnan(r)) {
    sx = sx * r / record.dpi.x;
    sy = sy * r / record.dpi.x;
    *declared = r;
  } else {
    *declared = record.dpi.x;
  }
  return params(sx, sy, sx > 1.0 && sy > 1.0 ? Irs::Lanczos3 : Irs::Bilinear);
}

void TwResample::push(const TwImageRecord& record, const ImfOp_AffineParams& p, double dpi) {
  IgcSmartPointer<ImfOp_Affine> node(new ImfOp_Affine(p));
  node->writableBag()->put(new IgcBagItem_IgcFXY(IgcKey_ImageDpi::id(), IgcFXY(dpi, dpi)));
  record.image->push(node.get(), 0);
}
