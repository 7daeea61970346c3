#pragma once
// A mosaic: one raster for an arbitrary area of a state at a scale,
// assembled from the tiles that cover it (a power-of-two scale) or blended
// from the two nearest power-of-two levels (any other scale). Mosaics live
// in their state's multi cache like tiles in the tile cache: kept while
// they hold pixels after their last strong release, revived by a lookup,
// evicted when their state is purged.

#include <atomic>
#include <cstdint>

#include "Igc/IgcHashT.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcRefCount2.h"
#include "ImfCore/ImfRasSupplier.h"
#include "Irs/IrsPixelValue.h"

class ImfImageState;
class ImfRasSupplierMulti;

class ImfRasSupplierMultiAddr {
 public:
  ImfRasSupplierMultiAddr();
  double scale = 1.0;
  IgcRectArea area;
  IrsPixelValue fill;
  uint8_t flag = 1;
  ImfImageState* state() const noexcept { return state_.get(); }

 protected:
  IgcSoftPointer<ImfImageState> state_;
};

// What identifies a mosaic in its state's multi cache.
class ImfRasSupplierMultiKey : public ImfRasSupplierMultiAddr {
 public:
  ImfRasSupplierMultiKey() = default;
  ImfRasSupplierMultiKey(ImfImageState* state, const IgcRectArea& area, double scale, const IrsPixelValue& fill,
                         bool extendEdges);

  // Replaces the state; a fill of pixel type 0 takes the state's type.
  void setState(ImfImageState* state);
  int hash() const;
  bool operator==(const ImfRasSupplierMultiKey& o) const;
  // Finds or makes the mosaic in the key's state's multi cache, counted.
  IgcSmartPointer<ImfRasSupplierMulti> supplier() const;

  uint8_t extendEdges = 1;
};

class ImfRasSupplierMulti : public ImfRasSupplier,
                            public IgcHashTNode<ImfRasSupplierMulti, ImfRasSupplierMultiKey>,
                            public ImfRasSupplierMultiKey {
 public:
  // Copies the key; extendEdges is off when the area lies inside the image.
  explicit ImfRasSupplierMulti(const ImfRasSupplierMultiKey& key);
  ~ImfRasSupplierMulti() override;

  bool effectiveExtendEdges() const noexcept { return effectiveExtendEdges_; }
  const ImfRasSupplierMultiKey& key() const noexcept { return *this; }
  bool hasRaster() const noexcept { return hasBuffer_.load(std::memory_order_acquire); }
  bool zombieDone() const noexcept { return zombieDone_.load(std::memory_order_acquire); }

  // With the multi-cache lock held: one strong reference, reviving a cached
  // mosaic; null once it is a zombie.
  ImfRasSupplierMulti* revive();
  void evicted() override;

  void becomeZombie() override;
  void lastRefReleased() override;
  // Cached with no strong reference until the zombie step: still put back
  // into the purge heap (by a lock's release, or when no longer awaited).
  bool isGoneForGood() const noexcept override { return zombieDone(); }
  bool isPurgeable() const override { return hasRaster(); }
  double retentionWeight() const override { return 0.0; }
  void cleanup() override;
  void failed(IgcException* e) override;
  // The raw size of the mosaic raster, in 64 bits.
  int64_t memoryCost() const override;
  void onException(IgcExceptionPtr e, int32_t code) override;
  void* doWork(SupplierIter first, SupplierIter end) override;
  void onDone() override;
  IrsRas getRaster() override { return raster_; }

 private:
  friend class ImageStateImp__;
  void dropPixels();
  void zombieIfUnheldLocked();
  // Made on first need, with an alpha plane when the first delivered raster
  // has one or when fill outside the image is not opaque.
  IrsRas& mosaicRaster(const IrsRasConst& first);
  // A delivered raster into the mosaic over their overlap: converted, or
  // copied with its alpha when it has one and the fill's alpha is not zero.
  void place(const IrsRasConst& src);

  IrsRas raster_;
  // The alpha case of the fill value (Zero, One or Solid), set with the raster.
  ValueCase fillAlpha_ = Irs::One;
  IgcSoftPointer<ImfRasSupplierMulti> selfRef_;
  std::atomic<bool> hasBuffer_{false};
  std::atomic<bool> zombieDone_{false};
  bool effectiveExtendEdges_ = false;
};
