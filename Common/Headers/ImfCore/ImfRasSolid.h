#pragma once
// Solid rasters: one solid buffer per colour, rectangle and scale, shared by
// every request for them through one process-wide cache under one mutex,
// and purged like any cache entry.

#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcHashT.h"
#include "Igc/IgcRect.h"
#include "IgcWork/IgcCacheable.h"
#include "Irs/IrsPixelValue.h"
#include "Irs/IrsRas.h"

class ImfRasSupplierSolid;

// The key of a solid raster: hashed by the fill value; equal when the
// values, the rectangles and the scales are.
class ImfRasSolidAddr {
 public:
  ImfRasSolidAddr() = default;
  ImfRasSolidAddr(const IrsPixelValue& fill, double scale, const IgcRect& rect) : fill(fill), scale(scale), rect(rect) {}

  int hash() const { return int(fill.hash()); }
  bool operator==(const ImfRasSolidAddr& o) const { return rect == o.rect && scale == o.scale && fill == o.fill; }

  // The rectangle of the solid fill of cells outside an image: 536870911
  // pixels each way.
  static IgcRect unbounded() noexcept { return IgcRect(-536870911, -536870911, 536870911, 536870911); }
  // A view of the cached solid raster for this key (made on first need).
  IrsRas solidRaster() const;
  // A new solid supplier for this key, counted.
  IgcSmartPointer<ImfRasSupplierSolid> makeSupplier() const;

  IrsPixelValue fill;
  double scale = 1.0;
  IgcRect rect;
};

class ImfRasSolid : public IgcCacheable,
                    public IgcHashTNode<ImfRasSolid, ImfRasSolidAddr>,
                    public IgcAllocPoolCDT,
                    public ImfRasSolidAddr {
 public:
  explicit ImfRasSolid(const ImfRasSolidAddr& key);
  ~ImfRasSolid() override;

  // Under the cache's mutex leaves the table; drops the raster and the
  // keep-alive reference.
  void discardContents() override;
  bool isPurgeable() const override;
  // The solid buffer of the fill over the key's rectangle at its scale.
  void produce() override;

  // Entries in the process's cache (for tests).
  static int cacheCount();
  // Drops the raster and the keep-alive reference (the entry is out of the
  // table).
  void discardLocked();

 private:
  friend class ImfRasSolidAddr;
  IrsRas raster_;
  IgcSmartPointer<ImfRasSolid> keepAlive_;
};
