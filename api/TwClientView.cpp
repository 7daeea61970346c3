/*
 * Shows a record's image through display_, a buffer of rendered pixels. attach() takes the
 * geometry from the record before it attaches the image, and displayRectChanged() turns the view's
 * rectangle into the size of the buffer. Both delivery methods call resizeDisplay() before they
 * write, which brings back a buffer that freeDisplay() released.
 */
#include "api/TwClientView.h"

#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfRasSolid.h"
#include "Irs/IrsPixelValue.h"
#include "api/UserViewPort.h"

TwClientView::TwClientView() {
  setMaxScale(1.0);
  display_.resize(0, 0, displayType_);
}

TwClientView::~TwClientView() {
  suspendUpdates();
  // Cleared only when it still points here, so that another view's attachment is kept.
  if (attachedView_ == this) attachedView_ = nullptr;
  display_.free();
}

void TwClientView::showRecordGeometry() {
  const IgcRect& r = record_->displayRect;
  setView(r, record_->zoom, IgcFXY((r.x0 + r.x1) / 2.0, (r.y0 + r.y1) / 2.0).round());
}

void TwClientView::attach() {
  showRecordGeometry();
  attachImage(record_->image);
  attachedView_ = this;
}

void TwClientView::freeDisplay() {
  ImfViewUpdateGuard hold(this, kLevelDrop);
  display_.free();
}

void TwClientView::resizeDisplay() { display_.resize(displayWidth_, displayHeight_, displayType_); }

void TwClientView::deliverRegion(const IrsRasConst& raster) {
  resizeDisplay();
  display_.put(raster.rect(), raster);
}

void TwClientView::deliverRegionForwarded(const IrsRasConst& raster, double scale, const IgcRect& target) {
  // A raster of another scale than the present one is dropped: its pixels would land in the wrong
  // places.
  if (scale != renderScale()) return;
  resizeDisplay();
  display_.put(raster.rect() & target, raster);
}

IrsRas TwClientView::makeDisplayRaster(const IgcRectArea& area, IrsPixelType) {
  const IrsPixelValue black(IrsPixelType(Irs::RGB), 0, 0, 0, 0, 0);
  return ImfRasSolidAddr(black, 1.0, area.bounds()).solidRaster().duplicate(displayType_);
}

ImfWindowPort* TwClientView::newWindowPort(const IgcRect& area, double scale) {
  return new UserViewPort(&display_, area, scale);
}

ImfWindowPort* TwClientView::newWindowPortResized(const IgcRect& area, double scale) {
  resizeDisplay();
  return newWindowPort(area, scale);
}

bool TwClientView::displayRectChanged(const IgcRect& oldRect, double, int32_t) {
  const IgcRect& now = rect();
  if (!(oldRect == now)) {
    displayWidth_ = now.x1 - now.x0;
    displayHeight_ = now.y1 - now.y0;
  }
  // Runs even when the rectangle is unchanged, since the buffer may have been freed meanwhile.
  resizeDisplay();
  return false;
}
