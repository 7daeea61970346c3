/*
 * Renders one image into a view in the background. setImage() marks the render rectangle as
 * pending and start() builds a work node for it; the node first asks the image state for tile
 * suppliers, then hands their rasters to deliver(), which takes out and draws what is still
 * pending. showCached() fills what it can from rasters a collector finds. The view's lock guards
 * root_ and the delivery counters, a node's own lock guards its pointer to the layer, and a
 * delivery takes them in the order node, then view.
 */
#include "ImfView/ImfView_Layer.h"

#include <algorithm>
#include <memory>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IqaReport.h"
#include "IgcWork/IgcPriRank.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkCatch.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfNode.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfView/ImfBufUpdateMessage.h"
#include "ImfView/ImfRasterCollector.h"
#include "Irs/IrsScaleRas.h"
#include "ImfView/ImfView.h"
#include "ImfView/ImfWindowPort.h"

// ---- ImfView_LayerRoot ----

ImfView_LayerRoot::ImfView_LayerRoot(ImfView_Layer* layer, ImfImageState* state, const IgcRectArea& area,
                                     IrsPixelType pixelType, double renderScale, IgcXY clip)
    : layer_(layer),
      state_(state),
      area_(area),
      pixelType_(pixelType),
      renderScale_(renderScale),
      clip_(clip) {}

ImfView_LayerRoot::~ImfView_LayerRoot() = default;

void ImfView_LayerRoot::becomeZombie() {
  detach();
  IgcWorkNode::becomeZombie();
}

// The flag is set before the lock is taken, so a node busy with a run of tiles stops at its next
// one. Taking the lock then waits out a delivery in progress; after layer_ is cleared, no later
// delivery can reach the layer.
void ImfView_LayerRoot::detach() {
  cancelled_.store(1, std::memory_order_release);
  IgcMutexLock l(detachLock_);
  layer_ = nullptr;
}

void ImfView_LayerRoot::failed(IgcException* e) {
  if (e && !failed_.exchange(true)) IgcPostException(e);
}

void* ImfView_LayerRoot::doWork(SupplierIter first, SupplierIter end) {
  ImfImageState* state = state_.get();
  if (!state || state->isZombie()) return nullptr;
  // An empty range means there are no finished suppliers to hand over: the first such call
  // requests them, and attached_ turns later ones into no-ops.
  if (first == end) {
    if (attached_) return nullptr;
    attached_ = true;
    ImfRasRequest request;
    request.scale = renderScale_;
    request.setPixelType(pixelType_.id());
    request.area = area_;
    request.extendEdges = true;
    request.mosaicIfSeveralCells = false;
    request.mosaicIfMisaligned = false;
    request.mosaicIfOddCells = false;
    SupplierList list;
    state->supplyRect(list, request);
    if (!isCancelled()) addSuppliersInOrder(list);
    list.deleteAll();
    return nullptr;
  }
  // A tile that fails to draw is reported; the others are still delivered.
  for (SupplierIter it = first; it != end && !isCancelled(); ++it) {
    // The raster is fetched before the lock is taken, so detach() waits at most for a delivery,
    // not for getRaster().
    IrsRas raster = ImfRasSupplier::of(*it)->getRaster();
    IgcMutexLock l(detachLock_);
    if (!layer_) break;
    IgcWorkCatch("ImfView", __LINE__, [&] { layer_->deliver(this, raster); }, [&](IgcException* e) {
      IgcExceptionPtr held(e);
      failed(e);
    });
  }
  return nullptr;
}

// ---- ImfView_Layer ----

ImfView_Layer::ImfView_Layer(ImfView* view, int32_t id) : view_(view), id_(id) {}

ImfView_Layer::~ImfView_Layer() {
  if (image_) image_->detach(this);
  image_.release();
  ImfBufUpdateMessage gone(IgcRectArea(), ImfBufUpdateMessage::kDestroyed, 1);
  send(&gone);
  if (root_) root_->detach();
  root_.release();
}

// Setting the same image again changes nothing, not even pending_. A new one makes the whole
// render rectangle pending but starts no render: start() has to follow.
void ImfView_Layer::setImage(const IgcSmartPointer<ImfImage>& image) {
  if (image.get() == image_.get()) return;
  if (image_) image_->detach(this);
  image_ = image;
  if (!image_) {
    pending_ = IgcRectArea();
    return;
  }
  image_->attach(this);
  pending_ = IgcRectArea(view_->renderRect());
}

IrsPixelType ImfView_Layer::renderPixelType() const {
  if (!image_) return IrsPixelType(0);
  if (id_ == 2) {
    IgcSmartPointer<ImfImageState> state = image_->headState();
    if (state && state->pixelType().colorGroup() == Irs::CG_Matte) return state->pixelType();
  }
  return view_->displayPixelType();
}

void ImfView_Layer::start() {
  if (pending_.isEmpty() || !image_) return;
  IgcSmartPointer<ImfNode> head = image_->head();
  ImfImageState* state = head ? head->peekState() : nullptr;
  if (!state) return;
  IgcSmartPointer<ImfView_LayerRoot> node(
      new ImfView_LayerRoot(this, state, pending_, renderPixelType(), view_->renderScale(),
                            state->props().dimAtScale(view_->scale())));
  IgcSmartPointer<ImfView_LayerRoot> old;
  {
    IgcMutexLock l(view_->lock());
    old = std::move(root_);
    root_ = node;
  }
  // Detached outside the view's lock: a delivery of the old node holds that node's lock while it
  // waits for the view's, so the opposite order could deadlock.
  if (old) old->detach();
  IgcPriRank::assignIntrinsicRank3(node.get());
}

void ImfView_Layer::stop() {
  IgcSmartPointer<ImfView_LayerRoot> old;
  int32_t waits;
  {
    IgcMutexLock l(view_->lock());
    old = std::move(root_);
    // Each delivery counted here releases done_ as it ends, so the loop below waits once for each
    // of them.
    waits = waiters_ = inFlight_;
  }
  // After detach no delivery of the old node runs or starts: the view may
  // go away as soon as this returns.
  if (old) old->detach();
  for (int32_t i = 0; i < waits; ++i) done_.wait();
}

void ImfView_Layer::wait() {
  IgcSmartPointer<ImfView_LayerRoot> node;
  {
    IgcMutexLock l(view_->lock());
    node.set(root_.get());
  }
  if (!node) return;
  IgcWaiter waiter(node.get());
  waiter.wait(IgcPriRank::class3Half);
  // A failure of the render reaches the waiter instead of the node's
  // failed(): it is posted all the same, once.
  if (IgcException* e = waiter.exception().get()) node->failed(e);
  if (!node->isDone()) IqaReportFailure(IgcNewWhere("ImfView", 2014), "waiter.isDone()");
}

void ImfView_Layer::showCached(IgcRectArea* unshown, const IgcRectArea& area, int32_t level) {
  if (!image_ || pending_.isEmpty()) return;
  IgcSmartPointer<ImfImageState> state = image_->headState();
  IgcRectArea x = area & pending_;
  if (x.isEmpty()) return;
  if (!state) {
    *unshown = x;
    return;
  }
  const double rs = view_->renderScale();
  const int32_t m = view_->magnification();
  ImfRasterCollector c(state.get());
  c.renderScale = rs;
  c.requested = x;
  c.renderPixelType = renderPixelType();
  c.sourcePixelType = state->pixelType() != c.renderPixelType ? state->pixelType().id() : view_->displayPixelType().id();
  c.lowestScale = std::min(view_->minScale(), rs);
  // At kLevelNotice no raster finer than half scale is asked for. Otherwise the limit is the
  // render scale, held at 1.0 when magnified tiles are not allowed: a render scale of 2 then gives
  // 1.
  c.highestScale = level == ImfView::kLevelNotice ? 0.5 : ImfTileSettings::kAllowMagnifiedTiles ? rs : std::min(rs, 1.0);
  c.finerIsComplete = true;
  c.collect();
  for (const IrsRasMulti_Node& node : c.rasters()) {
    const IrsRasConst& raster = node;
    IgcRect target = raster.scale() == rs ? raster.rect() : IgcFRect(raster.rect(), raster.scale() / rs).roundOut();
    target &= node.rect;
    if (target.isEmpty()) continue;
    // A raster of another scale is brought to the render scale over its
    // target first: a display that puts rasters at their own rectangle
    // then shows it in its place, not at the coordinates of its own scale.
    IrsRasConst shown = raster;
    if (raster.scale() != rs) {
      IrsRas scaled = IrsCreateRasRaster(IrsRasSpec(raster.pixelType(), target, rs));
      IrsScaleRas(scaled, raster, false);
      shown = scaled;
    }
    if (m != 1) target = IgcRect(target.minXY() * m, target.maxXY() * m);
    view_->deliverRegionForwarded(shown, shown.scale(), target);
  }
  // Only the complete part leaves pending_. An area that is shown but not complete is no longer in
  // *unshown, yet it stays pending, so that a render still covers it.
  pending_ -= c.complete();
  *unshown = x - c.shown();
  ImfBufUpdateMessage refreshed(c.shown(), ImfBufUpdateMessage::kRefreshed, 0);
  send(&refreshed);
}

void ImfView_Layer::deliver(ImfView_LayerRoot* root, const IrsRasConst& raster) {
  IgcRect r = raster.rect() & IgcRect(root->clip());
  IgcRectArea drawn;
  {
    IgcMutexLock l(view_->lock());
    // A node that start() or stop() has replaced fails here before it is counted, so its late
    // rasters draw nothing.
    if (root_.get() != root) return;
    ++inFlight_;
    drawn = pending_;
    drawn.clipTo(r);
    if (!drawn.isEmpty()) pending_ -= drawn;
  }
  // The count goes down whatever the drawing does, so that a stopping thread
  // is never left waiting.
  struct Done {
    ImfView_Layer* layer;
    IgcRectArea* drawn;
    ~Done() {
      IgcMutexLock l(layer->view_->lock());
      // drawn is read only now, through a pointer: after a finished drawing it is the whole
      // rectangle t, after an exception in the drawing it is the pending part taken out above.
      layer->view_->pending() -= *drawn;
      layer->view_->updatePendingShare();
      --layer->inFlight_;
      if (layer->waiters_ > 0) {
        --layer->waiters_;
        layer->done_.release();
      }
    }
  } done{this, &drawn};
  if (drawn.isEmpty()) return;
  // The bounds may cover more than what was still pending, but they stay inside r, so the raster
  // has pixels for all of it.
  const IgcRect t = drawn.bounds();
  std::unique_ptr<ImfWindowPort> port(view_->newWindowPortResized(t, view_->renderScale()));
  port->raster().convert(raster);
  port->deliverStrip();
  drawn = IgcRectArea(t);
  ImfBufUpdateMessage delivered(IgcRectArea(port->raster().rect()), ImfBufUpdateMessage::kDelivered, 0);
  view_->send(&delivered);
}

void ImfView_Layer::receive(IgcMessage*) {}
