#pragma once
// Test states of a chain, on the real scheduler: a root whose pixels are a
// function of their position, and a per-pixel node that adds a constant to
// its predecessor's pixels inside its area. Both count their computeTile
// runs and check that no tile is computed twice at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcKeys.h"
#include "IgcWork/IgcPurger.h"
#include "IgcWork/IgcWaiter.h"
#include "IgcWork/IgcWorkScheduler.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfRasRequest.h"
#include "ImfCore/ImfRasSupplier.h"
#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTileAddr.h"
#include "ImfCore/Support/ImfTestComputeLog.h"
#include "Irs/IrsBagItems.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"

namespace imftest {

// The root's sample c of the pixel (x, y) at full resolution: smooth, so
// that resampled levels stay close to it, and below 256 on images up to
// 400 x 400.
inline uint8_t rootSample(int x, int y, int c) { return uint8_t((x * 3 + y * 2) / 8 + c * 20); }

// The root's pixels of an RGB view at a scale (the top-left pixel of each
// level pixel's block at full resolution).
inline void writeRootPixels(IrsRas& r, double scale) {
  const double f = 1.0 / scale;
  IrsBufWriteAccess<unsigned char> acc;
  acc.openWhole(r);
  const IgcRect b = r.rect();
  for (int y = b.y0; y < b.y1; ++y) {
    unsigned char* p = acc.ptr() + std::ptrdiff_t(y - b.y0) * acc.rowInc();
    for (int x = b.x0; x < b.x1; ++x, p += acc.pixelInc())
      for (int c = 0; c < 3; ++c) p[c] = rootSample(int(x * f), int(y * f), c);
  }
  acc.end();
}

class ImfTestChainState : public ImfImageState {
 public:
  const ImfImageProps& props() const override { return props_; }

  // Settled properties of the size, RGB.
  void setUp(IgcXY dim) {
    props_.writableBag()->put(new IgcBagItem_IgcXY(IgcKey_ImageDim::id(), dim));
    props_.writableBag()->put(new IgcBagItem_int(IgcKey_ImagePixelType::id(), Irs::RGB));
    props_.settle();
  }

 protected:
  ImfImageProps props_;
};

// The root: every power-of-two level up to 1 computed from the positions at
// full resolution (the top-left pixel of the level pixel's block); with
// fullResOnly, only scale 1 is primary and every reduced level is derived.
class ImfTestRoot : public ImfTestChainState {
 public:
  static ImfTestRoot* make(IgcXY dim, bool fullResOnly = false) {
    auto* s = new ImfTestRoot;
    s->setUp(dim);
    s->fullResOnly_ = fullResOnly;
    s->adopt();
    s->freeze();
    return s;
  }
  int scaleSupport(double scale) const override {
    if (fullResOnly_) return scale == 1.0 ? 0 : 1;
    return ImfImageState::scaleSupport(scale);
  }
  void* computeTile(ImfTile& tile, SupplierIter, SupplierIter) override {
    computeLog().enter(&tile);
    writeRootPixels(tile.ownRaster(), tile.addr().scale);
    computeLog().leave(&tile);
    return nullptr;
  }

 private:
  bool fullResOnly_ = false;
};

// Adds delta (wrapping) to every sample of its predecessor inside its area.
class ImfTestAdd : public ImfTestChainState {
 public:
  static ImfTestAdd* make(ImfImageState* predecessor, const IgcRect& area, int delta) {
    auto* s = new ImfTestAdd;
    s->setUp(predecessor->props().dim());
    s->delta_ = delta;
    s->setPredecessor(predecessor);
    s->setArea(IgcRectArea(area));
    s->adopt();
    s->freeze();
    return s;
  }
  bool needsBackground() const override { return true; }
  void* computeTile(ImfTile& tile, SupplierIter, SupplierIter) override {
    computeLog().enter(&tile);
    IrsRas& r = tile.ownRaster();
    IrsBufUpdateAccess<unsigned char> acc;
    acc.openWhole(r);
    const IgcRect b = r.rect();
    const double f = 1.0 / tile.addr().scale;
    for (int y = b.y0; y < b.y1; ++y) {
      unsigned char* p = acc.ptr() + std::ptrdiff_t(y - b.y0) * acc.rowInc();
      for (int x = b.x0; x < b.x1; ++x, p += acc.pixelInc()) {
        const int fx = int(x * f), fy = int(y * f);
        if (!area().intersects(IgcRect(fx, fy, fx + 1, fy + 1))) continue;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] + delta_);
      }
    }
    acc.end();
    computeLog().leave(&tile);
    return nullptr;
  }

 private:
  int delta_ = 0;
};

inline int64_t zeroMemoryUse() { return 0; }

// Starts the scheduler with workers (0: the test steps it) and stops it.
class SchedulerScope {
 public:
  explicit SchedulerScope(int workers) : workers_(workers) {
    IgcWorkScheduler& s = IgcWorkScheduler::instance();
    s.stop();
    s.setWorkerCount(0);
    IgcWorkStepLoop();
    IgcPurger_Static::setMemoryUseOverride(&zeroMemoryUse);
    if (workers > 0) {
      s.setWorkerCount(workers);
      s.start();
    }
  }
  ~SchedulerScope() {
    IgcWorkScheduler& s = IgcWorkScheduler::instance();
    // A stop drops the messages still queued (the Destroy and Detach
    // messages that free what the test made): the workers settle first.
    if (workers_ > 0) s.waitUntilSettled(20000);
    s.stop();
    s.setWorkerCount(0);
    IgcWorkStepLoop();
    IgcPurger_Static::setMemoryUseOverride(nullptr);
  }

 private:
  int workers_;
};

// The pixels of a supplier, computed at view rank and copied out.
inline IrsRas computeAndCopy(ImfRasSupplier* s) {
  IgcWaiter w(s);
  EXPECT_TRUE(w.wait(IgcPriRank::class3Half));
  IrsRas r = s->getRaster();
  IrsRas copy = IrsCreateRas(IrsRasSpec(r.pixelType(), r.rect(), r.scale()));
  copy.copy(r);
  return copy;
}

// The raster of an area of a state at a scale, through supplyRect.
inline IrsRas readRect(ImfImageState* state, const IgcRect& rect, double scale) {
  IgcSmartPointer<ImfRasSupplier> s = state->supplierFor(IrsRasSpec(state->pixelType(), rect, scale));
  EXPECT_TRUE(s);
  if (!s) return IrsRas();
  return computeAndCopy(s.get());
}

// Sample c of a view at (x, y) in view coordinates.
inline int sampleAt(const IrsRasConst& r, int x, int y, int c) {
  IrsBufReadAccess<unsigned char> acc;
  acc.open(r, IgcRect(x, y, x + 1, y + 1));
  return acc.ptr()[c];
}

}  // namespace imftest
