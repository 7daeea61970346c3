// The display of a view: its zoom, resampling the image, reading the
// display and the image's pixels.

#include <cmath>
#include <cstring>

#include "IgcWork/IgcCacheLock.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkCatch.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "Irs/IrsBufAccess.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "api/TwExport.h"
#include "api/TwReadRasters.h"
#include "api/TwResample.h"

namespace {

// The 8-bit samples of the pixel at p of a raster converted to the type.
void samplesAt(const IrsRasConst& raster, IgcXY p, IrsPixelType type, int n, int32_t* out) {
  const IgcRect one(p.x, p.y, p.x + 1, p.y + 1);
  IrsRas pixel = IrsRas(IrsRasConst(raster, one)).duplicate(type);
  IrsBufReadAccess<unsigned char> acc;
  acc.open(pixel, one);
  for (int c = 0; c < n; ++c) out[c] = acc.ptr()[c];
}

}  // namespace

int32_t ApplyZoom(TwClientView* view, double resolution) {
  return TwExportOnView(view, int32_t(0), [&](TwClientView& v) {
    TwImageRecord& rec = v.rec();
    const double r = resolution > rec.dpi.x ? rec.dpi.x : resolution;
    rec.setDisplayScale(r / rec.dpi.x);
    rec.applyTileDim();
    v.showRecordGeometry();
    return int32_t(0);
  });
}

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

uint8_t* GetImageData(int32_t* width, int32_t* height, int32_t* bitsPerSample, int32_t* byteSize,
                      TwClientView** view) {
  if (!view) return nullptr;
  return TwExportOnView(*view, static_cast<uint8_t*>(nullptr), [&](TwClientView& v) {
    TwImageRecord& rec = v.rec();
    if (width) *width = rec.displayRect.x1 - rec.displayRect.x0;
    if (height) *height = rec.displayRect.y1 - rec.displayRect.y0;
    v.waitForLayers();
    uint8_t* data = v.display().data();
    rec.file->closeHandle();
    if (byteSize) *byteSize = v.display().byteSize();
    if (bitsPerSample) *bitsPerSample = rec.bitsPerSample;
    return data;
  });
}

// The image's current pixels at full resolution in its own pixel type, rows
// packed top to bottom, copied row by row whatever the raster's increments.
// A pixel takes the whole bytes of its bits: a packed (1-, 2- or 4-bit)
// pixel is one byte holding its sample.
void GetCurrentRasterData(TwClientView* view, void* destination) {
  TwExportOnViewVoid(view, [&](TwClientView& v) {
    if (!destination) return;
    const TwImageRecord& rec = v.rec();
    IgcSmartPointer<ImfImageState> state = rec.image->headState();
    const IgcRect whole = state->props().bounds();
    const IrsPixelType type = state->props().pixelType();
    const int64_t pixel = TwDisplayBuffer::bytesPerPixel(type);
    const int64_t rowBytes = pixel * (whole.x1 - whole.x0);
    auto* out = static_cast<uint8_t*>(destination);
    TwReadRasters(*state, whole, 1.0, [&](const IrsRasConst& raster) {
      const IgcRect part = raster.rect() & whole;
      if (part.isEmpty()) return;
      const int samples = raster.numComponents();
      IrsSwitchKind(type.dataType(), [&](auto kind) {
        using K = decltype(kind);
        IrsBufReadAccess<K> acc;
        acc.open(raster, part);
        for (int y = part.y0; y < part.y1; ++y) {
          uint8_t* to = out + (y - whole.y0) * rowBytes + (part.x0 - whole.x0) * pixel;
          auto from = acc.ptr();
          IrsStep(from, std::ptrdiff_t(y - part.y0) * acc.rowInc());
          for (int x = part.x0; x < part.x1; ++x, to += pixel, IrsStep(from, acc.pixelInc())) {
            if constexpr (IrsAccessKind<K>::packed)
              *to = uint8_t(from[0]);
            else
              std::memcpy(to, from, size_t(samples) * sizeof(*from));
          }
        }
      });
    });
    rec.file->closeHandle();
  });
}

void CreateRasterData(void) {}

void FreeRasterData(TwClientView* view) {
  TwExportOnViewVoid(view, [](TwClientView& v) { v.freeDisplay(); });
}

namespace {

// The tile of the state at scale s holding p, in the pixel type, computed
// and locked in the cache by pin; its raster, or an empty one when the tile
// cannot be made, computed or locked.
IrsRas lockedTileAt(ImfImageState& state, double s, IgcXY p, int pixelType, IgcCacheLock& pin) {
  const IgcXY cell = state.tileSizeAtScale(s);
  if (cell.x <= 0 || cell.y <= 0) return IrsRas();
  IrsRas raster;
  IgcWorkCatch("TwClientView", __LINE__, [&] {
    const ImfTileAddr addr(s, p.x / cell.x, p.y / cell.y, cell.x, cell.y, &state, uint8_t(pixelType));
    IgcSmartPointer<ImfTile> tile = addr.tile();
    if (!tile) return;
    IgcWaiter waiter(tile.get());
    if (waiter.wait(IgcPriRank::class3Half) && pin.lock(tile.get(), IgcPriRank::class3Half))
      raster = tile->getRaster();
  }, [](IgcException* e) { IgcExceptionPtr drop(e); });
  return raster;
}

}  // namespace

// One pixel of the current image, at full resolution or at the display's
// zoom, as RGB bytes and CMYK percentages, read from the tile that holds it:
// in the image's own pixel type, else RGB (BGR for an RGB image), else the
// generic type of its sample size. A point outside the image, a null
// output, or no tile that can be locked reads nothing.
uint8_t GetCMYKImagePixel(TwClientView* view, int32_t x, int32_t y, int32_t rgb[3], int32_t cmyk[4], int32_t,
                          int32_t, uint8_t fullResolution) {
  return TwExportOnView(view, uint8_t(0), [&](TwClientView& v) -> uint8_t {
    if (!rgb || !cmyk) return 0;
    const TwImageRecord& rec = v.rec();
    const double s = fullResolution ? 1.0 : rec.zoom;
    const IgcXY p(int(std::trunc(x * s)), int(std::trunc(y * s)));
    rec.applyTileDim();
    IgcSmartPointer<ImfImageState> state = rec.image->headState();
    if (!(s > 0.0) || !state->props().boundsAtScale(s).containsPoint(p.x, p.y)) return 0;
    const IrsPixelType own = state->pixelType();
    const int rgbType = own == IrsPixelType(Irs::RGB) ? Irs::BGR : Irs::RGB;
    const int generic = own.genericType(own.componentMap(0) == Irs::Normal8 ? 4 : 3);
    IgcCacheLock pin;
    IrsRas raster;
    for (int type : {int(own.id()), rgbType, generic})
      if (type != 0 && (raster = lockedTileAt(*state, s, p, type, pin), !raster.isEmpty())) break;
    if (raster.isEmpty() || !raster.rect().containsPoint(p.x, p.y)) return 0;
    int32_t red[3], ink[4];
    samplesAt(raster, p, IrsPixelType(Irs::RGB), 3, red);
    samplesAt(raster, p, IrsPixelType(Irs::CMYK), 4, ink);
    for (int c = 0; c < 3; ++c) rgb[c] = red[c];
    for (int c = 0; c < 4; ++c) cmyk[c] = int32_t(ink[c] * (100.0 / 255.0));
    return 1;
  });
}
