#pragma once
// One render layer of a view: the image it shows, the area of it still
// waiting for pixels (render coordinates of the view), and the render node
// that asks the image's head state for the tiles over that area and delivers
// each one into the view's display as it finishes.
//
// The view's lock guards the render node pointer, the delivery counts and
// the pending area against the workers; the caller's thread edits the
// pending area only while the view's updates are suspended.
#include <atomic>
#include <cstdint>

#include "Igc/IgcMutex.h"
#include "Igc/IgcReceiver.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcRefCount2.h"
#include "Igc/IgcSemaphore.h"
#include "Igc/IgcSender.h"
#include "Igc/IgcXY.h"
#include "IgcWork/IgcWorkNode.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"

class ImfImage;
class ImfImageState;
class ImfView;
class ImfView_Layer;

// The work node of one render pass: its first run asks the state for the
// tiles over its area (one serial supplier each, in the state's order), each
// later run hands the finished tiles to the layer. Detached from its layer
// when the layer stops or replaces it, or when it becomes a zombie; a run
// that finds it detached delivers nothing, and detaching waits for a
// delivery under way.
class ImfView_LayerRoot : public IgcWorkNode {
 public:
  // clip: the image's size at the view's display scale, which bounds what
  // a delivered tile may draw.
  ImfView_LayerRoot(ImfView_Layer* layer, ImfImageState* state, const IgcRectArea& area, IrsPixelType pixelType,
                    double renderScale, IgcXY clip);
  ~ImfView_LayerRoot() override;

  bool isPurgeable() const override { return false; }
  void cleanup() override {}
  // Posts the first exception to the global error queue, once.
  void failed(IgcException* e) override;
  void* doWork(SupplierIter first, SupplierIter end) override;

  // After it returns no run of this node reaches the layer.
  void detach();
  bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire) != 0; }
  const IgcRectArea& area() const noexcept { return area_; }
  double renderScale() const noexcept { return renderScale_; }
  IrsPixelType pixelType() const noexcept { return pixelType_; }
  IgcXY clip() const noexcept { return clip_; }

 protected:
  void becomeZombie() override;

 private:
  IgcMutex detachLock_{"ImfView_LayerRoot::Detach"};
  ImfView_Layer* layer_;  // guarded by detachLock_
  IgcSoftPointer<ImfImageState> state_;
  IgcRectArea area_;
  IrsPixelType pixelType_;
  double renderScale_;
  IgcXY clip_;
  bool attached_ = false;  // by the node's own runs only
  std::atomic<int32_t> cancelled_{0};
  std::atomic<bool> failed_{false};
};

class ImfView_Layer : public IgcReceiver, public IgcSender {
 public:
  ImfView_Layer(ImfView* view, int32_t id);
  // Detaches from the image, sends a kind-0 notice, releases the node.
  ~ImfView_Layer() override;
  ImfView_Layer(const ImfView_Layer&) = delete;
  ImfView_Layer& operator=(const ImfView_Layer&) = delete;

  // The same image keeps the pending area; another makes the whole render
  // rectangle pending; null empties it.
  void setImage(const IgcSmartPointer<ImfImage>& image);
  ImfImage* image() const noexcept { return image_.get(); }
  // 0 without an image; a matte image's own type; else the display's.
  IrsPixelType renderPixelType() const;
  // Starts a render node over the pending area (nothing when it is empty).
  void start();
  // Drops the render node and waits for the deliveries under way. Never
  // with the view's lock held.
  void stop();
  // Blocks until the current render node is done.
  void wait();
  // Shows what the tile caches hold for area inside the pending area at
  // once, and gives the part left unshown (render coordinates).
  void showCached(IgcRectArea* unshown, const IgcRectArea& area, int32_t level);
  // One finished tile of root, on a worker thread.
  void deliver(ImfView_LayerRoot* root, const IrsRasConst& raster);
  // Change notices of the image are the view's business.
  void receive(IgcMessage* message) override;

  int32_t id() const noexcept { return id_; }
  // Under the view's lock, or while the view's updates are suspended.
  IgcRectArea& pending() noexcept { return pending_; }
  const IgcRectArea& pending() const noexcept { return pending_; }
  // The current render node (not counted), for tests.
  ImfView_LayerRoot* root() const noexcept { return root_.get(); }

 private:
  ImfView* view_;
  IgcSmartPointer<ImfImage> image_;
  IgcRectArea pending_;
  IgcSmartPointer<ImfView_LayerRoot> root_;
  int32_t waiters_ = 0;
  int32_t inFlight_ = 0;
  IgcSemaphore done_{0};
  int32_t id_;
};
