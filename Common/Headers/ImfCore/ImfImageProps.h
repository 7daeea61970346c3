#pragma once
// What a node says about the image it produces, as IgcKey_ items of a
// property bag. A node's set reads its predecessor's bag until it writes
// something: the first write makes its own bag, whose parent is the
// predecessor's. Settling (when the node connects) fills the defaults, caches
// the main values in the set itself and locks the own bag; from then on the
// set is only read, from any thread, without a lock.
//
// The pixel type is read from an int item or an IrsPixelType item of
// IgcKey_ImagePixelType, whichever the writer put.

#include <atomic>
#include <cstdint>

#include "Igc/IgcBag.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcXY.h"
#include "ImfCore/ImfTileAddrSpatialOrder.h"
#include "Irs/IrsPixelType.h"

class ImfImageProps {
 public:
  ImfImageProps() noexcept = default;
  ImfImageProps(const ImfImageProps&) = delete;
  ImfImageProps& operator=(const ImfImageProps&) = delete;

  // The own bag, else the inherited bag, else the process's default bag
  // (empty and locked). Never null.
  const IgcBag* readBag() const;
  // Copy on write: without an own bag, makes one whose parent is the
  // inherited bag and drops the inherited reference. Returns the own bag.
  IgcBag* writableBag();
  // With an own bag the bag becomes its parent; otherwise it becomes the
  // inherited bag. The bag already there changes nothing.
  void setInherited(const IgcBag* bag);

  // Fills the order (13), resolution (0, 0) and position (0, 0) when the bag
  // has none, caches the values the bag holds, and locks the own bag.
  void settle();
  bool isSettled() const noexcept { return cacheValid_.load(std::memory_order_acquire); }

  IgcXY dim() const;
  IgcRect bounds() const { return IgcRect(dim()); }
  IgcXY position() const;
  IgcFXY dpi() const;
  IrsPixelType pixelType() const;
  int32_t fileFormat() const;
  ImfTileAddrSpatialOrder order() const;

  // The dimensions at a scale: each multiplied by the scale and rounded up
  // (the dimensions themselves at 1.0).
  IgcXY dimAtScale(double scale) const;
  IgcRect boundsAtScale(double scale) const { return IgcRect(dimAtScale(scale)); }

  // The pixel type a bag holds under IgcKey_ImagePixelType, or fallback.
  static IrsPixelType pixelTypeIn(const IgcBag* bag, IrsPixelType fallback);
  // The process's default bag.
  static const IgcBag* defaultBag();

 private:
  IgcSmartPointer<IgcBag> own_;
  IgcSmartPointer<const IgcBag> inherited_;
  IgcXY dim_;
  IgcXY position_;
  IgcFXY dpi_;
  IrsPixelType pixelType_{0};
  int32_t fileFormat_ = 0;
  ImfTileAddrSpatialOrder order_;
  std::atomic<bool> cacheValid_{false};
};
