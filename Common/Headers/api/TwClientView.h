#pragma once
// The view behind an exported handle: a view of one open image that renders
// into one "BGR" display buffer, which the client reads, with the handle's
// image record. Its largest scale is 1: the display is never larger than
// the image.

#include <memory>

#include "ImfView/ImfView.h"
#include "api/Pictavo.h"
#include "api/TwDisplayBuffer.h"
#include "api/TwImageRecord.h"

class TwClientView : public ImfView {
 public:
  TwClientView();
  // Stops rendering (waiting for the deliveries under way) before the
  // display's pixels are freed.
  ~TwClientView() override;

  // The record, owned by the handle; null before the creating export
  // stores it.
  TwImageRecord* record() const noexcept { return record_.get(); }
  void setRecord(std::unique_ptr<TwImageRecord> record) noexcept { record_ = std::move(record); }
  std::unique_ptr<TwImageRecord> takeRecord() noexcept { return std::move(record_); }
  // The record of a view handed to a client (always stored by then).
  TwImageRecord& rec() const noexcept { return *record_; }

  // Geometry from the record (its display rectangle, zoom and centre),
  // then the record's image attached.
  void attach();
  // Sets the view to the record's display rectangle and zoom, focused on
  // the rectangle's centre.
  void showRecordGeometry();
  // The view itself once attached, null before: the history exports reach
  // the record through it.
  TwClientView* attachedView() const noexcept { return attachedView_; }

  TwDisplayBuffer& display() noexcept { return display_; }
  int32_t displayWidth() const noexcept { return displayWidth_; }
  int32_t displayHeight() const noexcept { return displayHeight_; }
  // Frees the display's pixels while no delivery runs (rendering is held
  // back meanwhile and resumes after).
  void freeDisplay();

  void deliverRegion(const IrsRasConst& raster) override;
  // Only cached pixels of the render scale are shown, clipped to the
  // target: a raster of another scale would land, at its own rectangle,
  // over pixels that are final.
  void deliverRegionForwarded(const IrsRasConst& raster, double scale, const IgcRect& target) override;
  // Nothing is drawn over areas not rendered yet.
  void showUnrendered(const IgcRectArea&) override {}
  void clearArea(const IgcRectArea&) override {}
  const IrsPixelType& displayPixelType() const override { return displayType_; }
  // Opaque black over the area.
  IrsRas makeDisplayRaster(const IgcRectArea& area, IrsPixelType pixelType) override;
  ImfWindowPort* newWindowPort(const IgcRect& area, double scale) override;
  ImfWindowPort* newWindowPortResized(const IgcRect& area, double scale) override;
  // Records the new display size and brings the buffer to it (here, on the
  // caller's thread, while rendering is held back).
  bool displayRectChanged(const IgcRect& oldRect, double oldScale, int32_t flags) override;

 private:
  void resizeDisplay();

  TwDisplayBuffer display_;
  IrsPixelType displayType_ = Irs::BGR;
  int32_t displayHeight_ = 0;
  int32_t displayWidth_ = 0;
  std::unique_ptr<TwImageRecord> record_;
  TwClientView* attachedView_ = nullptr;
};
