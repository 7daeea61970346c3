#pragma once
// The pixel side of a node of an image graph: the region it changes
// relative to its predecessor, its place in the process's freeze order, and
// the rules that decide which tiles it makes itself. A state is built
// unfrozen, filled in by its node (properties, area, predecessor) and frozen
// exactly once; a frozen state never changes its sequence number, area or
// predecessor.
//
// The last strong release makes the state a zombie: it drops its strong
// reference on its predecessor (a dying state no longer keeps the chain
// alive) and tells the tile tracker; the soft reference on the predecessor
// stays until destruction.

#include <atomic>
#include <cstdint>

#include "Igc/IgcException.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcRefCount2.h"
#include "Igc/IgcXY.h"
#include "ImfCore/ImfImageProps.h"
#include "Irs/IrsPixelType.h"

class ImfTileAddr;

// True when scale is positive, finite and an exact power of two (no mantissa
// bits), with its binary exponent in *exponent.
bool ImfPow2Exponent(double scale, int* exponent) noexcept;

class ImfImageState : public IgcRefCount2 {
 public:
  ImfImageState() noexcept = default;
  ~ImfImageState() override;
  ImfImageState(const ImfImageState&) = delete;
  ImfImageState& operator=(const ImfImageState&) = delete;

  // Operators that read their predecessor's pixels answer true.
  virtual bool needsBackground() const { return false; }
  // 0 for an exact power-of-two scale, else 1.
  virtual int scaleSupport(double scale) const;
  // (g, g) with g the process's tile dimension, whatever the scale.
  virtual IgcXY tileDim(double scale) const;
  // The encoding in which the state keeps its tiles at a scale: 0 plain.
  virtual uint8_t storedLevel(double scale) const;
  // Once, by the owning node after it set the area: a root's area becomes
  // its whole image; the state takes the next sequence number (raising
  // ImfEx_ImageStateSeqNumOverflow and staying unfrozen when the counter
  // has passed 2147483647) and is reported to the tile tracker.
  virtual void freeze();
  // What describes the state (its node's properties).
  virtual const ImfImageProps& props() const = 0;
  // True for an address the state makes itself whatever its area.
  virtual bool matchesKey(const ImfTileAddr& addr) const;
  // Its pixel type, scale class, encoding and tile size are the state's own.
  virtual bool isPrimary(const ImfTileAddr& addr) const;
  virtual bool isFileBacked() const { return false; }
  virtual int reducedReadLevel() const { return 0; }

  bool isFrozen() const noexcept { return frozen_; }
  // Raises IgcEx_LogicError "ImageState not frozen" before freeze.
  int32_t sequenceNumber() const;
  // From props, computed once.
  IrsPixelType pixelType() const;
  // 0 a primary level, 1 derived from a primary level, 2 a magnified power
  // of two computed directly, 3 a magnification to be derived.
  int scaleClass(double scale) const;
  // tileDim at a power-of-two scale, else the whole image at that scale.
  IgcXY tileSizeAtScale(double scale) const;
  // matchesKey, or the area meets the address's full-resolution rectangle.
  bool claimsTile(const ImfTileAddr& addr) const;

  const IgcRectArea& area() const noexcept { return area_; }
  // Before freeze only: the region this state changes.
  void setArea(const IgcRectArea& area) { area_ = area; }
  ImfImageState* predecessor() const noexcept { return predecessor_.get(); }
  // Before freeze only: a strong and a soft reference on the predecessor.
  void setPredecessor(ImfImageState* predecessor);

  // Both take over one reference of the exception. The first failure of the
  // state is kept; recordFailure also posts one ImfEx_StateFailed for it.
  void setFailure(IgcException* e) noexcept;
  void recordFailure(IgcException* e) noexcept;
  IgcException* failure() const noexcept { return failure_.load(std::memory_order_acquire); }

  // Test hook: the value the process's sequence counter continues from.
  static void setSequenceCounter(int32_t value) noexcept;

 protected:
  // Drops the predecessor's strong reference and tells the tracker.
  void becomeZombie() override;

 private:
  // True when e became the state's failure.
  bool keepFirstFailure(IgcException* e) noexcept;

  IgcSmartPointer<ImfImageState> predecessorRef_;
  IgcSoftPointer<ImfImageState> predecessor_;
  std::atomic<IgcException*> failure_{nullptr};
  IgcRectArea area_;
  int32_t sequenceNumber_ = 0;
  mutable std::atomic<int32_t> pixelTypeCache_{-1};
  bool frozen_ = false;
};
