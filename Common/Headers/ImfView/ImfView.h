#pragma once
// The engine's view of one image: a rectangle of the image seen at a scale,
// kept up to date in the background. The view owns the geometry (display
// rectangle, scale, focus; the render scale, at most 1 unless magnified tiles
// are allowed, and the integer magnification that makes up the rest), the
// area still waiting for pixels, three render layers of which the second
// shows the attached image, and the switch that holds rendering back while
// the caller changes the image or the geometry.
//
// The view owns no pixels: a concrete view supplies the display (its pixel
// type, its window ports, what a delivered or cached raster does). It must
// suspend updates in its own destructor, before this part is destroyed.
//
// Coordinates: the display rectangle is in pixels of the image at the view's
// scale; the render rectangle is the same at the render scale. Pending and
// changed areas are kept in render coordinates.
//
// Threads: the caller's thread runs the geometry, the attach, the guard and
// the waits; a change notice runs on the thread that changed the image;
// workers deliver tiles under the view's lock (progressChanged included: an
// override must not stop or wait for the layers).
#include <cstdint>

#include "Igc/IgcMutex.h"
#include "Igc/IgcReceiver.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcRefCount2.h"
#include "Igc/IgcSender.h"
#include "Igc/IgcXY.h"
#include "ImfView/ImfView_Layer.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class ImfImage;
class ImfWindowPort;

class ImfView : public IgcReceiver, public IgcSender {
 public:
  static constexpr double kMinScale = 0.0009765625;
  static constexpr double kMaxScale = 64.0;
  static constexpr int32_t kLevelDrop = -1;
  static constexpr int32_t kLevelNotice = 100;
  static constexpr int32_t kLevelFull = 1000;

  ImfView();
  // Detaches from the image, sends a kind-0 notice, destroys the layers 3, 2, 1.
  ~ImfView() override;
  ImfView(const ImfView&) = delete;
  ImfView& operator=(const ImfView&) = delete;

  // Sets the geometry (the scale clamped to [minScale, maxScale], NaN to
  // the minimum) and marks what must be redrawn.
  void setView(const IgcRect& rect, double scale, IgcXY focus);
  // Shows the image (null: none) and makes the whole render rectangle pending.
  void attachImage(const IgcSmartPointer<ImfImage>& image);
  // Stops every layer and waits for the deliveries under way, when enabled.
  virtual void suspendUpdates();
  // Refreshes at the update level, starts the layers, enables updates.
  void resumeUpdates();
  // Blocks until every layer with an image has finished rendering.
  void waitForLayers();

  const IgcRect& rect() const noexcept { return rect_; }
  double scale() const noexcept { return scale_; }
  IgcXY focus() const noexcept { return focus_; }
  double renderScale() const noexcept { return renderScale_; }
  int32_t magnification() const noexcept { return magnification_; }
  const IgcRect& renderRect() const noexcept { return renderRect_; }
  IgcXY renderFocus() const noexcept { return renderFocus_; }
  double minScale() const noexcept { return minScale_; }
  double maxScale() const noexcept { return maxScale_; }
  bool updatesEnabled() const noexcept { return updatesEnabled_; }
  int32_t updateLevel() const noexcept { return level_; }
  int32_t pendingPercent() const;
  // A copy of the pending area, taken under the lock.
  IgcRectArea pendingArea() const;
  // A new reference to the image, or null (none, or dying).
  IgcSmartPointer<ImfImage> imageRef() const;
  // The value this view gives as the origin of the image changes it makes:
  // its own notices are then ignored. Unique in the process, never 0.
  int origin() const noexcept { return origin_; }
  ImfView_Layer& layer(int id) noexcept { return *layers_[id - 1]; }
  // When it becomes true, layer 2's pending area becomes the render rectangle.
  void setLayerShown(bool shown);

  // Handles ImfMsgNotifyDelta that another origin sent; ignores the rest.
  void receive(IgcMessage* message) override;

  // ---- what the concrete view supplies ----
  // Called after every delivered strip, with the view's lock held.
  virtual void progressChanged() {}
  // Puts a raster into the display at its own rectangle.
  virtual void deliverRegion(const IrsRasConst& raster) = 0;
  // Puts a cached raster of the given scale into the display; target is its
  // place in the display.
  virtual void deliverRegionForwarded(const IrsRasConst& raster, double scale, const IgcRect& target) = 0;
  // The pending display that cached pixels do not cover; the base clears it.
  virtual void showUnrendered(const IgcRectArea& area);
  // Clears the display over the area (display coordinates).
  virtual void clearArea(const IgcRectArea& area) = 0;
  virtual const IrsPixelType& displayPixelType() const = 0;
  virtual IrsRas makeDisplayRaster(const IgcRectArea& area, IrsPixelType pixelType) = 0;
  // A new port (the caller deletes it) over the display area at the scale.
  virtual ImfWindowPort* newWindowPort(const IgcRect& area, double scale) = 0;
  // The same, after the display was brought to the current display size.
  virtual ImfWindowPort* newWindowPortResized(const IgcRect& area, double scale) = 0;
  // At the end of every setView; true when the concrete view took care of
  // the display itself. The base answers false.
  virtual bool displayRectChanged(const IgcRect& oldRect, double oldScale, int32_t flags);
  // The area to keep pending; the base keeps it all.
  virtual IgcRectArea filterArea(const IgcRectArea& area);

 protected:
  // A subclass may narrow the largest scale in its constructor.
  void setMaxScale(double scale) noexcept { maxScale_ = scale; }

 private:
  friend class ImfView_Layer;
  friend class ImfViewUpdateGuard;

  void computeRenderGeometry();
  // The pending area: layer 2's while an image is attached, else delta_.
  IgcRectArea& pending() noexcept;
  void setUpLayers();
  void refresh(int32_t level);
  // After a delivery, under the lock.
  void updatePendingShare();
  IgcMutex& lock() noexcept { return lock_; }
  IgcRect imageRectAt(double scale) const;

  IgcRect rect_;
  double scale_ = 1.0;
  IgcXY focus_;
  double renderScale_ = 1.0;
  int32_t magnification_ = 1;
  IgcRect renderRect_;
  IgcXY renderFocus_;
  IgcRectArea delta_;
  double minScale_ = kMinScale;
  double maxScale_ = kMaxScale;
  bool layerShown_ = false;
  bool updatesEnabled_ = false;
  mutable IgcLock lock_{"(unknown)"};
  IgcSmartPointer<ImfImage> image_;
  ImfView_Layer* layers_[3];
  int32_t level_ = kLevelFull;
  int32_t pendingPercent_ = 0;
  int origin_;
};

// Holds rendering back for the duration of a change: suspends the view and
// raises its update level; the outermost guard resumes it at the highest
// level asked for, then the level drops to -1.
class ImfViewUpdateGuard {
 public:
  ImfViewUpdateGuard(ImfView* view, int32_t level);
  ~ImfViewUpdateGuard();
  ImfViewUpdateGuard(const ImfViewUpdateGuard&) = delete;
  ImfViewUpdateGuard& operator=(const ImfViewUpdateGuard&) = delete;

 private:
  bool wasEnabled_;
  ImfView* view_;
};
