/*
 * Keeps a view's rectangle, scale and focus, and tracks which part of it still has to be drawn.
 * Changes to the geometry, the image or its content run under an update guard, which stops the
 * layers, lets the change add to the pending area, and on leaving refreshes and restarts them. The
 * refresh clears what lies outside the image and shows cached tiles through the middle layer. The
 * pending area is in render pixels, which magnification_ relates to display pixels.
 */
#include "ImfView/ImfView.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfMsgNotifyDelta.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfView/ImfBufUpdateMessage.h"

namespace {

// Origins of the views' own changes; 0 stays the origin of none.
std::atomic<int> nextOrigin{0x56000000};

// The nearest integer, halves going down.
int roundHalfDown(double v) { return int(std::ceil(v - 0.5)); }

}  // namespace

ImfView::ImfView() : origin_(nextOrigin.fetch_add(1, std::memory_order_relaxed)) {
  for (int i = 0; i < 3; ++i) layers_[i] = new ImfView_Layer(this, i + 1);
}

ImfView::~ImfView() {
  // Detaching comes first, and the message goes out while the layers still exist.
  if (image_) image_->detach(this);
  image_.release();
  ImfBufUpdateMessage gone(IgcRectArea(), ImfBufUpdateMessage::kDestroyed, 1);
  send(&gone);
  for (int i = 2; i >= 0; --i) delete layers_[i];
}

void ImfView::computeRenderGeometry() {
  // Without magnified tiles, rendering stops at scale 1 and the display enlarges by a whole
  // factor: scale 3.5 gives render scale 1 and magnification 3.
  renderScale_ = ImfTileSettings::kAllowMagnifiedTiles ? scale_ : std::min(scale_, 1.0);
  magnification_ = std::max(1, int32_t(scale_ / renderScale_));
  const double m = magnification_;
  // Rounded outward so that the render pixels cover the display: at magnification 3, 10..101
  // becomes 3..34.
  renderRect_ = IgcRect(int(std::floor(rect_.x0 / m)), int(std::floor(rect_.y0 / m)), int(std::ceil(rect_.x1 / m)),
                        int(std::ceil(rect_.y1 / m)));
  renderFocus_ = IgcXY(roundHalfDown(focus_.x / m), roundHalfDown(focus_.y / m));
}

// With an image the middle layer owns the pending area, without one delta_ does, so a reference
// taken before the image changes may be the wrong one.
IgcRectArea& ImfView::pending() noexcept { return image_ ? layers_[1]->pending() : delta_; }

IgcRect ImfView::imageRectAt(double scale) const {
  const ImfImageProps* props = image_ ? image_->headProps() : nullptr;
  return props ? IgcRect(props->dimAtScale(scale)) : IgcRect();
}

void ImfView::setView(const IgcRect& rect, double scale, IgcXY focus) {
  if (!(scale >= minScale_)) scale = minScale_;  // NaN as well
  if (scale > maxScale_) scale = maxScale_;
  ImfViewUpdateGuard guard(this, kLevelFull);
  const IgcRect oldRect = rect_;
  const double oldScale = scale_;
  rect_ = rect;
  scale_ = scale;
  focus_ = focus;
  computeRenderGeometry();
  if (image_) image_->noteRequest(renderRect_, renderScale_);

  const bool sizeChanged = rect_.size() != oldRect.size();
  const bool cornerChanged = rect_.minXY() != oldRect.minXY();
  const double unmagnify = 1.0 / magnification_;
  // A new scale, or a new size together with a new corner, leaves nothing to reuse, so the whole
  // render rectangle becomes pending.
  if (scale_ != oldScale || (sizeChanged && cornerChanged)) {
    pending() = IgcRectArea(renderRect_);
    displayRectChanged(oldRect, oldScale, 0);
    return;
  }
  pending().clipTo(renderRect_);
  if (sizeChanged) {
    // With the corner unchanged the old pixels still stand in place, and just the added strips are
    // pending.
    IgcRectArea grown = IgcRectArea(rect_) - IgcRectArea(oldRect);
    if (magnification_ != 1) grown.scale(unmagnify, unmagnify);
    pending() |= grown;
    displayRectChanged(oldRect, oldScale, 0);
    return;
  }
  const IgcXY shift = rect_.minXY() - oldRect.minXY();
  const IgcRect image = imageRectAt(scale_);
  IgcRectArea exposed(image & rect_);
  // The display still shows the image at its old place, which in the new coordinates is moved by
  // shift: after a pan by 10, old column 0 stands at 10. Both places have to be redrawn, the new
  // one for the image and the old one for what it left behind.
  exposed |= IgcRectArea((image + shift) & rect_);
  if (magnification_ != 1) exposed.scale(unmagnify, unmagnify);
  if (!displayRectChanged(oldRect, oldScale, 0)) {
    ImfBufUpdateMessage all(IgcRectArea(rect_), ImfBufUpdateMessage::kRefreshed, 0);
    send(&all);
    pending() |= exposed;
  }
}

void ImfView::setUpLayers() {
  for (int i = 0; i < 3; ++i) layers_[i]->setImage(i == 1 ? image_ : IgcSmartPointer<ImfImage>());
  // From here on pending() refers to the layer, so the area kept for the time without an image is
  // dropped.
  if (image_) delta_ = IgcRectArea();
}

void ImfView::attachImage(const IgcSmartPointer<ImfImage>& image) {
  ImfViewUpdateGuard guard(this, kLevelDrop);
  if (image_) image_->detach(this);
  image_ = image;
  setUpLayers();
  if (image_) image_->attach(this);
  // Must follow setUpLayers(), so that the area goes to the owner that matches the new image.
  pending() = IgcRectArea(renderRect_);
}

void ImfView::suspendUpdates() {
  if (!updatesEnabled_) return;
  updatesEnabled_ = false;
  for (ImfView_Layer* l : layers_)
    if (l->image()) l->stop();
}

void ImfView::resumeUpdates() {
  // The refresh runs while the layers are still stopped, so that they start with the pending area
  // already trimmed.
  refresh(level_);
  for (ImfView_Layer* l : layers_)
    if (l->image()) l->start();
  updatesEnabled_ = true;
}

void ImfView::refresh(int32_t level) {
  // No tile can fill the part outside the image, so it is taken off the pending area and cleared
  // instead of being waited for.
  IgcRectArea outside = pending() - IgcRectArea(imageRectAt(renderScale_));
  if (!outside.isEmpty()) {
    pending() -= outside;
    if (magnification_ != 1) outside.scale(magnification_, magnification_);
    clearArea(outside);
  }
  if (level == kLevelDrop || !image_) return;
  IgcRectArea unshown;
  layers_[1]->showCached(&unshown, IgcRectArea(renderRect_), level);
  if (level == kLevelFull) {
    if (magnification_ != 1) unshown.scale(magnification_, magnification_);
    showUnrendered(unshown);
  }
}

void ImfView::receive(IgcMessage* message) {
  auto* notice = dynamic_cast<ImfMsgNotifyDelta*>(message);
  // Notices carrying this view's own origin are ignored.
  if (!notice || notice->origin() == origin_) return;
  IgcRectArea area = notice->area();
  // The notice gives its area at scale 1; at render scale 0.5, columns 100..200 become 50..100.
  if (renderScale_ != 1.0) area.scale(renderScale_, renderScale_);
  area.clipTo(renderRect_);
  ImfViewUpdateGuard guard(this, kLevelNotice);
  setUpLayers();
  pending() |= area;
}

void ImfView::updatePendingShare() {
  const IgcRectArea& p = pending();
  // Widened before multiplying, as 50000 x 50000 would not fit in 32 bits.
  const int64_t display = int64_t(rect_.size().x) * rect_.size().y;
  const int32_t share = p.isEmpty() || display <= 0 ? 0 : int32_t(100 * p.area() / display);
  if (share != pendingPercent_) {
    pendingPercent_ = share;
    progressChanged();
  }
  progressChanged();
}

int32_t ImfView::pendingPercent() const {
  IgcMutexLock l(lock_);
  return pendingPercent_;
}

IgcRectArea ImfView::pendingArea() const {
  IgcMutexLock l(lock_);
  return image_ ? layers_[1]->pending() : delta_;
}

void ImfView::waitForLayers() {
  for (ImfView_Layer* l : layers_)
    if (l->image()) l->wait();
}

IgcSmartPointer<ImfImage> ImfView::imageRef() const {
  IgcSmartPointer<ImfImage> r;
  r.set(image_.get());
  return r;
}

void ImfView::setLayerShown(bool shown) {
  if (shown == layerShown_) return;
  layerShown_ = shown;
  // A layer shown again starts with the whole render rectangle pending.
  if (shown) layers_[1]->pending() = IgcRectArea(renderRect_);
}

void ImfView::showUnrendered(const IgcRectArea& area) { clearArea(area); }

bool ImfView::displayRectChanged(const IgcRect&, double, int32_t) { return false; }

IgcRectArea ImfView::filterArea(const IgcRectArea& area) { return area; }

// wasEnabled_ is read before updates are suspended. A nested guard finds them already off and does
// nothing on leaving, so the outermost one refreshes once, with the greatest level asked for.
ImfViewUpdateGuard::ImfViewUpdateGuard(ImfView* view, int32_t level) : wasEnabled_(view->updatesEnabled_), view_(view) {
  view_->suspendUpdates();
  view_->level_ = std::max(view_->level_, level);
}

ImfViewUpdateGuard::~ImfViewUpdateGuard() {
  if (!wasEnabled_) return;
  view_->resumeUpdates();
  // Reset after resuming, since resumeUpdates() reads the level.
  view_->level_ = ImfView::kLevelDrop;
}
