#pragma once
// The thumbnail of an opened file: a cache entry that holds one raster. The
// file anchor keeps one per image and has the file render into it; the
// purger may take its pixels whenever nobody uses it, after which it holds
// none and the anchor makes a new one on the next request. The anchor
// reaches thumbnails only under its process-wide thumbnail mutex.
#include "Igc/IgcAllocator.h"
#include "IgcWork/IgcCacheable.h"
#include "Irs/IrsRas.h"

class ImfTn : public IgcCacheable {
 public:
  // No buffer, the rectangle (0, 0)-(0, 0), offset (0, 0), scale 1.
  ImfTn() = default;
  ~ImfTn() override;

  // The thumbnail's own raster allocator over the process's page pool, made
  // once: what is allocated through it is charged to the thumbnail.
  IgcSmartPointer<IgcAllocator> allocator();
  // Shares the raster's buffer and copies its rectangle, offset and scale;
  // then the thumbnail holds its result (done, purge rank class 3, one half).
  void takeRaster(const IrsRasConst& raster);
  // A buffer that has contents.
  bool holdsPixels() const;
  // The same asked through a cache lock: false as well when the lock fails.
  bool lockedHoldsPixels();
  // Drops the buffer and resets the raster to the empty one.
  void discardContents() override;

  const IrsRas& raster() const noexcept { return raster_; }

 private:
  IrsRas raster_;
};
