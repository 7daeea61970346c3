// The display of a view: its zoom, resampling the image, reading the
// display and the image's pixels.

#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "api/TwExport.h"
#include "api/TwResample.h"

void ApplyResolution(TwClientView* view, double resolution) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    const TwImageRecord& rec = v.rec();
    double r = resolution;
    if (r > rec.dpi.x || r > rec.dpi.y) r = rec.dpi.x;
    TwResample::push(rec, TwResample::resolutionParams(rec, resolution), r);
  });
}

void SetImageScale(TwClientView* view, double scaleX, double scaleY, double resolution) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    double declared = 0.0;
    const ImfOp_AffineParams params = TwResample::scaleParams(v.rec(), scaleX, scaleY, resolution, &declared);
    TwResample::push(v.rec(), params, declared);
  });
}

void CreateRasterData(void) {}
