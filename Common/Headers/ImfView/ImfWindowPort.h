#pragma once
// The short-lived destination of one delivered tile. The view's concrete
// class makes one over the display area the tile covers; the delivering
// layer converts the tile into raster(), then calls deliverStrip once, and
// deletes the port. Made, filled, delivered and deleted on one worker thread.
#include "Igc/IgcAllocPool.h"
#include "Irs/IrsRas.h"

class ImfWindowPort : public IgcAllocPool {
 public:
  // An empty raster: the subclass gives it a buffer over its display area.
  ImfWindowPort() = default;
  ~ImfWindowPort() override;
  ImfWindowPort(const ImfWindowPort&) = delete;
  ImfWindowPort& operator=(const ImfWindowPort&) = delete;

  // Puts the pixels of raster() into the display, at the raster's rectangle.
  virtual void deliverStrip() = 0;
  virtual double scale() const = 0;

  IrsRas& raster() noexcept { return raster_; }
  const IrsRas& raster() const noexcept { return raster_; }

 protected:
  IrsRas raster_;
};
