// The geometric exports: rotation, skew, flips and crop, each an affine
// node pushed onto the view's image as it is (no update guard, no reuse).
// A transform without a finite scale or whose output would reach beyond
// the image model's coordinates, and an empty crop, push nothing.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ImfOp/ImfAffinePlan.h"
#include "ImfOp/ImfOp_Affine.h"
#include "api/Pictavo.h"
#include "api/TwExport.h"
#include "api/TwOperation.h"

namespace {

constexpr int64_t kCoordinateLimit = int64_t(1) << 30;

// Pushes the affine node of params, named when name is not null, when the
// image model takes its matrix and output.
void pushAffine(const TwImageRecord& record, const ImfOp_AffineParams& params, const char* name) {
  const ImfImageProps& head = *record.image->headProps();
  IgcRect out;
  if (!ImfAffinePlan::acceptsMatrix(params.matrix) ||
      !ImfAffinePlan::outputRectFor(params.matrix, head.dim(), head.position(), out))
    return;
  IgcSmartPointer<ImfOp_Affine> node(new ImfOp_Affine(params));
  if (name) node->setName(name);
  record.image->push(node.get(), 0);
}

// Rotation or skew by degrees, Lanczos-2 resampled, with the background of
// colourMode: 0 RGB (c0, c1, c2), 1 CMYK (c0 .. c3), both opaque; any
// other mode keeps the operator's own fill.
ImfOp_AffineParams turned(bool skew, float degrees, int16_t colourMode, int32_t c0, int32_t c1, int32_t c2,
                          int32_t c3) {
  ImfOp_AffineParams p;
  const double t = double(degrees) * M_PI * (1.0 / 180);
  p.matrix = skew ? IgcAffine(1.0, 0.0, -std::tan(t), 1.0, 0.0, 0.0)
                  : IgcAffine(std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0.0, 0.0);
  p.matrix.snap(p.epsilon);
  p.filter = Irs::Lanczos2;
  if (colourMode == 0)
    p.background = IrsPixelValue(IrsPixelType(Irs::RGB), c0, c1, c2, 0, 0);
  else if (colourMode == 1)
    p.background = IrsPixelValue(IrsPixelType(Irs::CMYK), c0, c1, c2, c3, 0);
  return p;
}

}  // namespace

void Rotate(TwClientView* view, float degrees, int16_t colourMode, int32_t c0, int32_t c1, int32_t c2, int32_t c3) {
  TwExportOnViewVoid(
      view, [&](TwClientView& v) { pushAffine(v.rec(), turned(false, degrees, colourMode, c0, c1, c2, c3), nullptr); });
}

// x' = x - y tan t, y' = y.
void Skew(TwClientView* view, float degrees, int16_t colourMode, int32_t c0, int32_t c1, int32_t c2, int32_t c3) {
  TwExportOnViewVoid(
      view, [&](TwClientView& v) { pushAffine(v.rec(), turned(true, degrees, colourMode, c0, c1, c2, c3), nullptr); });
}

// A left-right mirror, then a top-bottom one, each its own node.
void Flip(TwClientView* view, bool horizontal, bool vertical) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    const IgcSymmetry sides[2] = {IgcSymmetry(7), IgcSymmetry(5)};  // (-x, y), (x, -y)
    const bool wanted[2] = {horizontal, vertical};
    for (int i = 0; i < 2; ++i) {
      if (!wanted[i]) continue;
      ImfOp_AffineParams p;
      p.setOrientation(sides[i]);
      pushAffine(v.rec(), p, "Image Symmetry");
    }
  });
}

// The rectangle between (left, top) and (right, bottom), either corner
// first, in the image's own coordinates.
void Crop(TwClientView* view, int32_t top, int32_t left, int32_t bottom, int32_t right) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    const IgcXY pos = v.rec().image->headProps()->position();
    const int64_t x0 = int64_t(left) + pos.x, y0 = int64_t(top) + pos.y;
    const int64_t x1 = x0 + (int64_t(right) - left), y1 = y0 + (int64_t(bottom) - top);
    if (x0 == x1 || y0 == y1) return;
    for (int64_t c : {x0, y0, x1, y1})
      if (c < -kCoordinateLimit || c > kCoordinateLimit) return;
    ImfOp_AffineParams p;
    p.matrix = IgcAffine();
    p.matrix.snap(p.epsilon);
    p.filter = Irs::Lanczos2;
    p.setOutputRect(
        IgcRect(int(std::min(x0, x1)), int(std::min(y0, y1)), int(std::max(x0, x1)), int(std::max(y0, y1))));
    pushAffine(v.rec(), p, nullptr);
  });
}
