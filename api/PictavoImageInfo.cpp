// What a view tells of its image as opened, and the size of the image at a
// resolution.

#include <cmath>
#include <cstdint>

#include "ImfOp/ImfAffinePlan.h"
#include "ImfOp/ImfOp_Affine.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "api/TwExport.h"
#include "api/TwResample.h"

namespace {

int16_t saturated16(double v) noexcept {
  if (!(v > 0.0)) return 0;
  return v >= 32767.0 ? int16_t(32767) : int16_t(v);
}

}  // namespace

TwWidthHeight GetOriginalWidthHeight(TwClientView* view) {
  return TwExportOnView(view, TwWidthHeight{}, [](TwClientView& v) {
    const TwImageRecord& r = v.rec();
    return TwWidthHeight{r.width, r.height};
  });
}

TwDPI GetDPI(TwClientView* view) {
  return TwExportOnView(view, TwDPI{}, [](TwClientView& v) { return TwDPI{v.rec().dpi.x, v.rec().dpi.y}; });
}

int32_t GetImageDepth(TwClientView* view) {
  return TwExportOnView(view, int32_t(0), [](TwClientView& v) { return v.rec().bitsPerSample; });
}

int32_t GetPixelType(TwClientView* view) {
  return TwExportOnView(view, int32_t(0), [](TwClientView& v) { return v.rec().pixelClass; });
}

uint8_t ImageHasAlpha(TwClientView* view) {
  return TwExportOnView(view, uint8_t(0), [](TwClientView& v) { return uint8_t(v.rec().hasAlpha ? 1 : 0); });
}

uint8_t ImageHasTransIndex(TwClientView* view) {
  return TwExportOnView(view, uint8_t(0),
                        [](TwClientView& v) { return uint8_t(v.rec().transparentIndex != -1 ? 1 : 0); });
}

int32_t AlphaChannelCount(TwClientView* view) {
  return TwExportOnView(view, int32_t(0), [](TwClientView& v) { return v.rec().alphaChannelCount; });
}

// The size the resampling of ApplyResolution would give, computed from the
// resampling's own output rectangle: nothing is pushed, so the client's
// redo history stays. Past the file's resolution the size is scaled up;
// each side stops at 32767.
TwBoundingRect GetBoundingRect(TwClientView* view, double resolution) {
  return TwExportOnView(view, TwBoundingRect{}, [&](TwClientView& v) {
    const TwImageRecord& rec = v.rec();
    const ImfNode* head = rec.image->head().get();
    const IgcXY dims = head->dim();
    const ImfOp_AffineParams params = TwResample::resolutionParams(rec, resolution);
    double w = dims.x, h = dims.y;
    IgcRect out;
    if (ImfAffinePlan::acceptsMatrix(params.matrix) &&
        ImfAffinePlan::outputRectFor(params.matrix, dims, head->position(), out)) {
      w = double(out.x1) - out.x0;
      h = double(out.y1) - out.y0;
    }
    if (rec.dpi.x < resolution) w = std::trunc(w * resolution / rec.dpi.x);
    if (rec.dpi.y < resolution) h = std::trunc(h * resolution / rec.dpi.y);
    return TwBoundingRect{0, 0, saturated16(w), saturated16(h)};
  });
}
