#pragma once
// The base of raster transforms, and multi-raster sets: patches of rasters at
// several scales gathered to cover a wanted region at one target scale.

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcDq.h"
#include "Igc/IgcRect.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcRefCount.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRasSpec.h"

// A transform fills a destination view from a source view. It is immutable
// once made, so one transform may run on several threads at once.
class IrsTransform : public IgcRefCount {
 public:
  IrsTransform() noexcept = default;
  ~IrsTransform() override = default;

  // The source raster (type, rectangle, scale) needed to produce dst.
  virtual IrsRasSpec neededSourceRect(const IrsRasSpec& dst, const IgcRect& rect) const = 0;
  virtual bool canRunInPlace(const IrsRasSpec& dst, const IrsRasSpec& src, const IgcRect& rect) const = 0;
  // The base raises IgcEx_LogicError "IrsTransform virtual not defined".
  virtual void applyInPlace(IrsRas& ras, const IrsRasSpec& target, const IgcRect& rect) const;
  virtual void apply(IrsRas& dst, const IrsRasConst& src, const IgcRect& rect) const;

  // apply, or (when the transform runs in place) a copy of the source
  // transformed in place and converted into dst.
  void transform(IrsRas& dst, const IrsRasConst& src, const IgcRect& rect) const;
  // applyInPlace; then, unless ras already has exactly the target's type,
  // rectangle and scale, ras becomes a new raster of them holding ras
  // converted.
  void transformInPlace(IrsRas& ras, const IrsRasSpec& target, const IgcRect& rect) const;
};

// One patch of a set: a view on the contributed raster limited to the part
// the patch uses (at the raster's own scale), and the rectangle it covers at
// the set's target scale.
class IrsRasMulti_Node : public IrsRas, public IgcDqNode<IrsRasMulti_Node>, public IgcAllocPoolCDT {
 public:
  IrsRasMulti_Node(const IrsRasConst& view, const IgcRect& rect) : IrsRas(view), rect(rect) {}
  ~IrsRasMulti_Node() override { unlink(); }
  IrsRasMulti_Node(const IrsRasMulti_Node&) = delete;
  IrsRasMulti_Node& operator=(const IrsRasMulti_Node&) = delete;

  IgcRect rect;
};

class IrsRasMulti {
 public:
  IrsRasMulti() = default;
  IrsRasMulti(const IrsRasMulti&) = delete;
  IrsRasMulti& operator=(const IrsRasMulti&) = delete;

  // Contributes the part of ras that the region (at the target scale) selects
  // and that is still wanted. Patches at the target scale (or finer ones when
  // finerIsExact is set) go to the front, the others to the back. A target
  // scale that is not positive raises IgcEx_LogicError.
  void add(const IrsRasConst& ras, const IgcRectArea& region);
  IrsPixelType pixelType() const noexcept { return targetType; }

  double targetScale = 0.0;
  IrsPixelType targetType;
  IgcRectArea wanted;
  IgcRectArea exact;
  IgcRectArea approximate;
  IgcRectArea covered;
  IgcDq<IrsRasMulti_Node> patches;  // best first; the set deletes its nodes
  bool finerIsExact = false;
};
