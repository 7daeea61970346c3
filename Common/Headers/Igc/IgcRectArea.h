#pragma once
// Regions: sets of integer pixels kept as horizontal bands, each band a
// y-range with a list of x-runs. A region is a value over a shared counted
// body copied before any change; regions made empty by construction or
// clipping share one process-wide empty body. Union, intersection and
// difference are one sweep over the bands of both operands followed by a
// normalisation to the canonical band form: bands sorted, not overlapping,
// touching bands with different runs, runs merged.

#include <atomic>
#include <cstdint>
#include <iosfwd>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcExtent.h"
#include "Igc/IgcExtentList.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRefCount.h"
#include "Igc/IgcSmartValue.h"
#include "Igc/IgcXY.h"

// A rectangle cached by readers of shared bodies: recomputations store the
// same values, so they may race harmlessly.
class IgcRectAreaCachedRect {
 public:
  IgcRectAreaCachedRect() noexcept = default;
  IgcRectAreaCachedRect(const IgcRectAreaCachedRect& o) noexcept { copyFrom(o); }
  IgcRectAreaCachedRect& operator=(const IgcRectAreaCachedRect& o) noexcept {
    copyFrom(o);
    return *this;
  }

  bool get(IgcRect& r) const noexcept {
    if (!valid_.load(std::memory_order_acquire)) return false;
    r = IgcRect();
    r.x0 = v_[0].load(std::memory_order_relaxed);
    r.y0 = v_[1].load(std::memory_order_relaxed);
    r.x1 = v_[2].load(std::memory_order_relaxed);
    r.y1 = v_[3].load(std::memory_order_relaxed);
    return true;
  }
  void set(const IgcRect& r) const noexcept {
    v_[0].store(r.x0, std::memory_order_relaxed);
    v_[1].store(r.y0, std::memory_order_relaxed);
    v_[2].store(r.x1, std::memory_order_relaxed);
    v_[3].store(r.y1, std::memory_order_relaxed);
    valid_.store(true, std::memory_order_release);
  }
  void invalidate() noexcept { valid_.store(false, std::memory_order_relaxed); }
  bool valid() const noexcept { return valid_.load(std::memory_order_acquire); }

 private:
  void copyFrom(const IgcRectAreaCachedRect& o) noexcept {
    IgcRect r;
    if (o.get(r))
      set(r);
    else
      invalidate();
  }

  mutable std::atomic<int> v_[4] = {};
  mutable std::atomic<bool> valid_{false};
};

class IgcStrip;
// By y0, then y1, then node address.
struct IgcStripCmp {
  bool operator()(const IgcStrip& a, const IgcStrip& b) const noexcept;
};
struct IgcStrip_d {};

// One band: the y-range [y0, y1) and its x-runs (the extent-list base).
// Whoever changes the runs through the base calls invalidateRect().
class IgcStrip : public IgcExtentList, public IgcDqNode<IgcStrip, IgcStripCmp, IgcStrip_d>, public IgcAllocPoolCDT {
 public:
  // One run and the y-range of the rectangle (both ordered); the cached
  // rectangle is the one passed.
  explicit IgcStrip(const IgcRect& r);
  // Runs, y-range and cached rectangle.
  IgcStrip(const IgcStrip& o)
      : IgcExtentList(o), IgcDqNode<IgcStrip, IgcStripCmp, IgcStrip_d>(), yRange_(o.yRange_), rect_(o.rect_) {}
  // A copy of runs over a new y-range.
  IgcStrip(const IgcExtentList& runs, const IgcExtent& yRange) : IgcExtentList(runs), yRange_(yRange) {}
  // No runs, over the y-range.
  explicit IgcStrip(const IgcExtent& yRange) noexcept : yRange_(yRange) {}
  IgcStrip& operator=(const IgcStrip&) = delete;
  ~IgcStrip() override = default;

  const IgcExtent& yRange() const noexcept { return yRange_; }
  int y0() const noexcept { return yRange_.start; }
  int y1() const noexcept { return yRange_.end; }
  void setYRange(const IgcExtent& r) noexcept {
    yRange_ = r;
    rect_.invalidate();
  }
  void invalidateRect() noexcept { rect_.invalidate(); }
  // Non-zero height and at least one run.
  bool hasPixels() const { return yRange_.start != yRange_.end && !isEmpty(); }

  // (runs' start, y0, runs' end, y1), cached.
  IgcRect bounds() const;
  // Same y-range and equal runs.
  bool operator==(const IgcStrip& o) const { return yRange_ == o.yRange_ && IgcExtentList::operator==(o); }

  // Runs by sx, y-range by sy (ends exchanged when sy < 0); saturating.
  void scale(int sx, int sy);
  // Runs outward by sx, y-range (floor(min), ceil(max)) of the scaled ends.
  void scale(double sx, double sy);
  void translate(int dx, int dy);

 private:
  IgcExtent yRange_;
  IgcRectAreaCachedRect rect_;
};

inline bool IgcStripCmp::operator()(const IgcStrip& a, const IgcStrip& b) const noexcept {
  if (a.y0() != b.y0()) return a.y0() < b.y0();
  if (a.y1() != b.y1()) return a.y1() < b.y1();
  return std::less<const IgcStrip*>()(&a, &b);
}

using IgcStripList = IgcDq<IgcStrip, IgcStripCmp, IgcStrip_d>;

class IgcRectAreaSweep;

// The shared part of a region.
class IgcRectArea_body : public IgcRefCount, public IgcAllocPoolCDT {
 public:
  // No bands.
  IgcRectArea_body() noexcept = default;
  // One band: the rectangle (ordered); bounds are the rectangle passed.
  explicit IgcRectArea_body(const IgcRect& r);
  IgcRectArea_body(const IgcRectArea_body&) = delete;
  IgcRectArea_body& operator=(const IgcRectArea_body&) = delete;
  ~IgcRectArea_body() override = default;

  // The process-wide empty body (its empty flag set; never freed).
  static IgcRectArea_body* sharedEmpty();
  // A new unowned body with a copy of every band; the empty flag clear.
  IgcRectArea_body* clone() const;

  // New unowned bodies. With moveBands this body is used up: the result takes
  // over its bands, moving those whose runs it keeps and reusing the others
  // (band objects and run nodes) for the bands it builds, so it is only for a
  // privately owned body that the caller then releases. When the operation
  // fails, this body is left whole.
  IgcRectArea_body* unite(const IgcRectArea_body& other, bool moveBands);
  IgcRectArea_body* unite(const IgcRectArea_body& other) const;
  IgcRectArea_body* intersect(const IgcRectArea_body& other, bool moveBands);
  IgcRectArea_body* intersect(const IgcRectArea_body& other) const;
  IgcRectArea_body* subtract(const IgcRectArea_body& other, bool moveBands);
  IgcRectArea_body* subtract(const IgcRectArea_body& other) const;

  // Brings the bands into canonical form in place.
  void normalize();
  // Every pixel of other is in this region.
  bool contains(const IgcRectArea_body& other) const;
  bool containsRect(const IgcRect& r) const;
  // Some band's run strictly overlaps the rectangle.
  bool intersectsRect(const IgcRect& r) const;
  // At most one rectangle (an empty region is one); cached.
  bool isRectangle() const;
  // The number of pixels (64-bit).
  int64_t area() const;
  bool isEmpty() const;
  bool emptyFlag() const noexcept { return emptyFlag_; }
  // The bounding rectangle, (0, 0, 0, 0) when empty; cached.
  IgcRect bounds() const;
  void computeBounds() const;
  bool boundsValid() const noexcept { return bounds_.valid(); }

  // In place, on a private body.
  void scale(int sx, int sy);
  void scale(double sx, double sy);
  void translate(int dx, int dy);

  // Same number of bands with equal y-ranges and runs, as stored.
  bool operator==(const IgcRectArea_body& o) const;
  bool operator!=(const IgcRectArea_body& o) const { return !(*this == o); }

  const IgcStripList& strips() const noexcept { return strips_; }
  // For changing the bands: the body is no longer known to be canonical.
  IgcStripList& strips() noexcept {
    canonical_ = false;
    return strips_;
  }
  // Bands changed from outside: drops the cached bounds and flag.
  void invalidateCaches() noexcept;

 private:
  template <class Visit>
  bool containsBands(Visit&& visitOther) const;
  bool hasPixels() const;
  void reverseBands() noexcept;

  friend class IgcRectAreaSweep;  // sets the bounds of the bodies it builds

  IgcStripList strips_;
  IgcRectAreaCachedRect bounds_;
  bool emptyFlag_ = false;
  bool canonical_ = false;                  // known to be in canonical form (as built)
  mutable std::atomic<int8_t> isRect_{-1};  // -1 unknown
};

class IgcRectArea;

// Iteration over a region's rectangles: bands from the top, runs left to right.
class IgcRectAreaIter {
 public:
  IgcRectAreaIter() noexcept = default;

  const IgcRect& operator*() const noexcept { return rect_; }
  const IgcRect* operator->() const noexcept { return &rect_; }
  IgcRectAreaIter& operator++();
  bool operator==(const IgcRectAreaIter& o) const noexcept {
    return root_ == o.root_ && band_ == o.band_ && run_ == o.run_;
  }
  bool operator!=(const IgcRectAreaIter& o) const noexcept { return !(*this == o); }

 private:
  friend class IgcRectArea;
  using BandNode = IgcDqNode<IgcStrip, IgcStripCmp, IgcStrip_d>;
  using RunNode = IgcDqNode<IgcExtent_node, IgcExtent_nodeCmp, IgcExtent_node_d>;

  // From band b on, the first band with a run (the root when none).
  void settle(const BandNode* b);
  void makeRect() noexcept;

  const BandNode* root_ = nullptr;
  const BandNode* band_ = nullptr;
  const RunNode* run_ = nullptr;
  IgcRect rect_;
};

// The region value.
class IgcRectArea : public IgcSmartValue<IgcRectArea_body> {
 public:
  // Shares the empty body.
  IgcRectArea();
  // The rectangle; the empty body when its width or height is zero.
  IgcRectArea(const IgcRect& r);  // NOLINT(google-explicit-constructor)
  // Holds the body (adopted when fresh).
  explicit IgcRectArea(IgcRectArea_body* body) noexcept : IgcSmartValue<IgcRectArea_body>(body) {}

  static IgcRectArea sharedEmpty() { return IgcRectArea(); }

  void setBody(IgcRectArea_body* body) noexcept { IgcSmartValue<IgcRectArea_body>::adoptBody(body); }
  void setRect(int x0, int y0, int x1, int y1);
  void setRect(const IgcRect& r) { setRect(r.x0, r.y0, r.x1, r.y1); }
  // Union with the rectangle.
  void addRect(int x0, int y0, int x1, int y1);
  void addRect(const IgcRect& r) { addRect(r.x0, r.y0, r.x1, r.y1); }
  // Intersection with the rectangle.
  void clipTo(int x0, int y0, int x1, int y1);
  void clipTo(const IgcRect& r) { clipTo(r.x0, r.y0, r.x1, r.y1); }
  void translate(int dx, int dy);
  void translate(const IgcXY& d) { translate(d.x, d.y); }
  // Runs by sx and bands by sy.
  void scale(int sx, int sy);
  // Rounded outward.
  void scale(double sx, double sy);

  // Some pixel lies in the rectangle.
  bool intersects(const IgcRect& r) const;
  bool isEmpty() const { return body()->isEmpty(); }
  IgcRect bounds() const { return body()->bounds(); }
  bool contains(const IgcRectArea& o) const { return body()->contains(*o.body()); }
  bool isRectangle() const { return body()->isRectangle(); }
  int64_t area() const { return body()->area(); }

  IgcRectAreaIter begin() const;
  IgcRectAreaIter end() const;

  IgcRectArea& operator|=(const IgcRectArea& o);
  IgcRectArea& operator&=(const IgcRectArea& o);
  IgcRectArea& operator-=(const IgcRectArea& o);
  IgcRectArea operator|(const IgcRectArea& o) const;
  IgcRectArea operator&(const IgcRectArea& o) const;
  IgcRectArea operator-(const IgcRectArea& o) const;

  // The bands compared as stored.
  bool operator==(const IgcRectArea& o) const { return sharesBodyWith(o) || *body() == *o.body(); }
  bool operator!=(const IgcRectArea& o) const { return !(*this == o); }
};

// "<IgcRectArea>", then "0 rects" or the count, " rects" and one rectangle a line.
std::ostream& operator<<(std::ostream& os, const IgcRectArea& a);
// Reads the form above; a negative or missing count makes the stream bad.
std::istream& operator>>(std::istream& is, IgcRectArea& a);
