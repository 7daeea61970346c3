#pragma once
// A concrete view for the tests: its display is one raster over the render
// rectangle (brought to it when a port is asked for after a resize), its
// ports copy into it under a mutex and log every delivered rectangle; the
// cleared, unrendered and forwarded areas are kept for inspection. Hooks let
// a test block or fail a delivery.
//
// ImfTestGatedOp: a point operator (every sample + add) whose tiles wait for
// an open gate before they compute, so that a test can hold rendering at a
// known point.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "ImfCore/ImfAnchor_SmallRas.h"
#include "ImfCore/ImfImage.h"
#include "ImfCore/ImfTileSettings.h"
#include "ImfCore/Support/ImfTestImages.h"
#include "ImfCore/Support/ImfTestOps.h"
#include "ImfCore/Support/ImfTestRead.h"
#include "ImfView/ImfBufUpdateMessage.h"
#include "ImfView/ImfView.h"
#include "ImfView/ImfWindowPort.h"

class ImfTestView : public ImfView {
 public:
  static constexpr int kUnwritten = 0xEE;

  explicit ImfTestView(int displayType = Irs::RGB) : type_(displayType) {}
  ~ImfTestView() override { suspendUpdates(); }

  void narrowMaxScale(double s) { setMaxScale(s); }

  const IrsPixelType& displayPixelType() const override { return type_; }
  void deliverRegion(const IrsRasConst& r) override { put(r); }
  // Put at the raster's own rectangle in the display's pixel type, as the
  // client view does.
  void deliverRegionForwarded(const IrsRasConst& r, double scale, const IgcRect& target) override {
    {
      std::lock_guard<std::mutex> l(m_);
      forwarded.push_back(target);
      forwardedAtPlace = forwardedAtPlace && r.rect() == target && scale == renderScale();
    }
    put(r);
  }
  // Kept apart from the cleared area (the base would clear it).
  void showUnrendered(const IgcRectArea& a) override { unrendered |= a; }
  void clearArea(const IgcRectArea& a) override { cleared |= a; }
  IrsRas makeDisplayRaster(const IgcRectArea& area, IrsPixelType t) override {
    return IrsCreateRasRaster(IrsRasSpec(t, area.bounds()));
  }
  ImfWindowPort* newWindowPort(const IgcRect& area, double scale) override { return new Port(this, area, scale); }
  ImfWindowPort* newWindowPortResized(const IgcRect& area, double scale) override {
    {
      std::lock_guard<std::mutex> l(m_);
      if (display_.isEmpty() || display_.rect() != renderRect()) resetLocked();
    }
    return newWindowPort(area, scale);
  }
  void progressChanged() override { progress.fetch_add(1); }

  // The display made anew over the render rectangle, every sample kUnwritten.
  void resetDisplay() {
    std::lock_guard<std::mutex> l(m_);
    resetLocked();
  }
  ImfTestPixels pixels() {
    std::lock_guard<std::mutex> l(m_);
    return ImfTestPixelsOf(display_, display_.rect());
  }
  std::vector<IgcRect> delivered() {
    std::lock_guard<std::mutex> l(m_);
    return delivered_;
  }
  void clearLog() {
    std::lock_guard<std::mutex> l(m_);
    delivered_.clear();
    forwarded.clear();
  }

  // Run on the worker inside deliverStrip, before the pixels are put.
  std::function<void(const IgcRect&)> onStrip;
  IgcRectArea cleared, unrendered;
  std::vector<IgcRect> forwarded;
  // Every forwarded raster came at the render scale over its target.
  bool forwardedAtPlace = true;
  std::atomic<int> progress{0};

 private:
  class Port : public ImfWindowPort {
   public:
    Port(ImfTestView* view, const IgcRect& area, double scale) : view_(view), scale_(scale) {
      raster_ = IrsCreateRasRaster(IrsRasSpec(view->displayPixelType(), area, scale));
    }
    void deliverStrip() override {
      if (view_->onStrip) view_->onStrip(raster_.rect());
      view_->put(raster_);
      std::lock_guard<std::mutex> l(view_->m_);
      view_->delivered_.push_back(raster_.rect());
    }
    double scale() const override { return scale_; }

   private:
    ImfTestView* view_;
    double scale_;
  };

  void resetLocked() {
    display_ = IrsCreateRasRaster(IrsRasSpec(type_, renderRect()));
    display_.fillColor(kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten);
  }
  void put(const IrsRasConst& r) {
    std::lock_guard<std::mutex> l(m_);
    if (display_.isEmpty() || display_.rect() != renderRect()) resetLocked();
    IgcRect part = r.rect() & display_.rect();
    if (display_.isEmpty() || part.isEmpty()) return;
    // Cached rasters may come in another pixel type than the display's.
    IrsRas d(display_, part);
    d.convert(IrsRasConst(r, part));
  }

  IrsPixelType type_;
  std::mutex m_;
  IrsRas display_;
  std::vector<IgcRect> delivered_;
};

// A gate that tiles wait at until it opens.
class ImfTestGate {
 public:
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> l(m_);
    open_ = false;
  }
  // Lets n more passers through the closed gate.
  void allow(int n) {
    std::lock_guard<std::mutex> l(m_);
    allowed_ += n;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> l(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_ || allowed_ > 0; });
    if (!open_) --allowed_;
    --waiting_;
  }
  // Blocks until n passers wait at the closed gate.
  void awaitWaiting(int n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int waiting_ = 0;
  int allowed_ = 0;
};

// A tile whose finished raster is handed out only through an open gate: a
// consumer that reads it waits there, after its own checks.
class ImfTestGatedRasterTile : public ImfTile {
 public:
  ImfTestGatedRasterTile(const ImfTileAddr& addr, ImfTestGate* gate) : ImfTile(addr), gate_(gate) {}
  IrsRas getRaster() override {
    gate_->pass();
    return ImfTile::getRaster();
  }

 private:
  ImfTestGate* gate_;
};

class ImfTestGatedOp : public ImfTestOpBase {
 public:
  // rasterGate: when given, the op's tiles hand out their rasters through it.
  ImfTestGatedOp(ImfTestGate* gate, int add, ImfTestGate* rasterGate = nullptr)
      : ImfTestOpBase(IgcRectArea()), gate_(gate), rasterGate_(rasterGate), add_(add) {}
  ImfTile* createTile(const ImfTileAddr& addr) override {
    return rasterGate_ ? new ImfTestGatedRasterTile(addr, rasterGate_) : ImfTestOpBase::createTile(addr);
  }
  bool needsBackground() const override { return true; }
  void* computeTile(ImfTile& tile, SupplierIter, SupplierIter) override {
    gate_->pass();
    IrsRas& ras = tile.ras(tile.rasSpec());
    for (const IgcRect& r : changedIn(ras.rect())) ImfTestPointLoop(ras, r, 1, add_);
    return nullptr;
  }
  IgcSmartPointer<ImfNode> clone() const override { return IgcSmartPointer<ImfNode>(new ImfTestGatedOp(gate_, add_)); }

 private:
  ImfTestGate* gate_;
  ImfTestGate* rasterGate_;
  int add_;
};

// An image over a pattern raster with a point operator on top (its tiles are
// computed on the workers, tile by tile), and the pattern itself.
struct ImfTestViewImage {
  explicit ImfTestViewImage(IgcXY size, ImfNode* top = nullptr) {
    IrsRas ras = ImfTestPatternRas(IgcRect(size));
    source = ImfTestPixelsOf(ras, ras.rect());
    anchor = IgcSmartPointer<ImfAnchor_SmallRas>(new ImfAnchor_SmallRas(ras));
    anchor->freeze();
    image = ImfImage::create(anchor.get());
    IgcSmartPointer<ImfNode> op(top ? top : new ImfTestPointOp(1, 0));
    image->push(op.get(), 0);
  }
  IgcSmartPointer<ImfAnchor_SmallRas> anchor;
  IgcSmartPointer<ImfImage> image;
  ImfTestPixels source;
};

// The largest difference of two pixel sets of the same rectangle.
inline int ImfTestMaxDiff(const ImfTestPixels& a, const ImfTestPixels& b) {
  EXPECT_EQ(a.rect, b.rect);
  EXPECT_EQ(a.n, b.n);
  if (a.rect != b.rect || a.n != b.n) return 256;
  int d = 0;
  for (size_t i = 0; i < a.s.size(); ++i) d = std::max(d, std::abs(int(a.s[i]) - int(b.s[i])));
  return d;
}

// The scheduler fixture with 32 x 32 tiles.
class ImfViewFixture : public ImfSchedulerFixture {
 protected:
  void SetUp() override {
    ImfSchedulerFixture::SetUp();
    ImfTileSettings::setTileDim(32);
  }
  void TearDown() override {
    ImfTileSettings::setTileDim(ImfTileSettings::kDefaultTileDim);
    ImfSchedulerFixture::TearDown();
  }
  // Shows the whole image at the scale the way the API does, and waits.
  static void show(ImfTestView& view, const IgcSmartPointer<ImfImage>& image, double scale) {
    view.setView(IgcRect(image->headProps()->dimAtScale(scale)), scale, IgcXY());
    if (!view.imageRef()) {
      view.attachImage(image);
      view.resumeUpdates();
    }
    view.waitForLayers();
  }
};
