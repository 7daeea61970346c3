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
#include <string>
#include <typeinfo>

#include "Igc/IgcException.h"
#include "Igc/IgcRectArea.h"
#include "Igc/IgcRefCount2.h"
#include "Igc/IgcXY.h"
#include "IgcWork/IgcWorkNode.h"
#include "ImfCore/ImfImageProps.h"
#include "Irs/IrsPixelType.h"
#include "Irs/IrsRasSpec.h"

class ImageStateImp__;
class ImfRasRequest;
class ImfRasSupplier;
class ImfTile;
class ImfTileAddr;
// The file anchor's thumbnail types (the save plumbing); only the file
// anchor knows them.
class ImfTn;
class ImfTnInfo;

// The demangled name of a class.
std::string ImfClassName(const std::type_info& type);

// True when scale is positive, finite and an exact power of two (no mantissa
// bits), with its binary exponent in *exponent.
bool ImfPow2Exponent(double scale, int* exponent) noexcept;

class ImfImageState : public IgcRefCount2 {
 public:
  using SupplierList = IgcWorkNode::SupplierList;
  using SupplierIter = IgcWorkNode::SupplierIter;

  ImfImageState() noexcept = default;
  // Deletes the record (its tables emptied), then releases the rest.
  ~ImfImageState() override;
  ImfImageState(const ImfImageState&) = delete;
  ImfImageState& operator=(const ImfImageState&) = delete;

  // Computes the pixels of one primary tile into tile.ras(tile.rasSpec()),
  // from the supplies [first, end) delivered since the last run (after the
  // tile's background, when it needs one, was copied in). Returns what the
  // tile's doWork returns: null when this run is over.
  virtual void* computeTile(ImfTile& tile, SupplierIter first, SupplierIter end) = 0;
  // A new tile (unowned, count -1) for a primary address of this state; the
  // base makes a plain ImfTile.
  virtual ImfTile* createTile(const ImfTileAddr& addr);

  // Operators that read their predecessor's pixels answer true.
  virtual bool needsBackground() const { return false; }
  // 0 for an exact power-of-two scale, else 1.
  virtual int scaleSupport(double scale) const;
  // (g, g) with g the process's tile dimension, whatever the scale.
  virtual IgcXY tileDim(double scale) const;
  // The encoding in which the state keeps its tiles at a scale: 0 plain.
  virtual uint8_t storedLevel(double scale) const;
  // Told when a tile of this state is discarded, and when one is finished.
  virtual void tileDiscarded(ImfTile* tile);
  virtual void tileDone(ImfTile* tile);
  // Once, by the owning node after it set the area: a root's area becomes
  // its whole image; the state takes the next sequence number (raising
  // ImfEx_ImageStateSeqNumOverflow and staying unfrozen when the counter
  // has passed 2147483647) and is reported to the tile tracker.
  virtual void freeze();
  // What describes the state (its node's properties).
  virtual const ImfImageProps& props() const = 0;
  // True for an address the state makes itself whatever its area. A state
  // may retarget the address first (its state, or its reduction down another
  // chain): the chain walk then ends with the address as it was left, and
  // the tile is found or made where it names.
  virtual bool matchesKey(ImfTileAddr& addr) const;
  // Its pixel type, scale class, encoding and tile size are the state's own.
  virtual bool isPrimary(const ImfTileAddr& addr) const;
  // Appends to list the suppliers (tiles, mosaics, solid fills) that
  // deliver the request, each link with the value word weight (in 1/10000
  // units; negative: the consumer's retention weight). Runs no work.
  virtual void supplyRect(SupplierList& list, const ImfRasRequest& request,
                          int32_t weight = IgcWorkSupplierNode::kRetentionWeight);

  // The file anchor's save plumbing; the base does nothing (saveRequest is
  // a fatal internal check outside the file anchor).
  virtual bool isFileBacked() const { return false; }
  virtual int reducedReadLevel(ImfTnInfo* info) const;
  virtual bool saveState(ImfTnInfo* info);
  virtual ImfTn* saveRequest(IgcXY size);
  // The run-time class name.
  virtual std::string typeName() const;
  virtual void attachSave(ImfTn* thumbnail);
  virtual void moveFileTo(const char* path);
  virtual void commitFile();
  virtual void closeFile();

  bool isFrozen() const noexcept { return frozen_; }
  // The record of a frozen state; raises IgcEx_LogicError "ImageState not
  // frozen" before freeze.
  ImageStateImp__* imp() const;
  // The record or null, without the check.
  ImageStateImp__* peekImp() const noexcept { return imp_; }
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
  bool claimsTile(ImfTileAddr& addr) const;
  // The same on a copy of the address.
  bool claimsTile(const ImfTileAddr& addr) const;
  // The chain walk: the tile cached for the address in this state or the
  // earliest state below it that does not claim it, with one strong
  // reference; null when the tile must be made, with addr re-pointed to the
  // state that must make it (null at once for a dead state). Raises
  // ImfEx_OutsideTileInstantiation or IgcEx_LogicError "TileAddr reduction
  // off end of chain" past the root.
  IgcSmartPointer<ImfTile> findTile(ImfTileAddr& addr) const;
  // The same, telling whether the tile was found in this state's own cache.
  IgcSmartPointer<ImfTile> findTile(ImfTileAddr& addr, bool* foundInAsked) const;
  // The one supplier of the raster so described (a mosaic where
  // several tiles cover it), counted; null when none or dying.
  IgcSmartPointer<ImfRasSupplier> supplierFor(const IrsRasSpec& spec);
  // supplierFor the whole image at scale 1 in the state's pixel type.
  IgcSmartPointer<ImfRasSupplier> wholeImageSupplier();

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

 private:
  friend class ImageStateImp__;
  // The walk of findTile, for a caller that keeps the asked state's memory
  // itself; copyFound: the found tile's own address is copied into addr.
  IgcSmartPointer<ImfTile> walk(ImfTileAddr& addr, bool* foundInAsked, bool copyFound) const;

 protected:
  // Drops the predecessor's strong reference, purges the record (every
  // cached tile and mosaic evicted) and tells the tracker.
  void becomeZombie() override;

 private:
  // True when e became the state's failure.
  bool keepFirstFailure(IgcException* e) noexcept;

  ImageStateImp__* imp_ = nullptr;
  IgcSmartPointer<ImfImageState> predecessorRef_;
  IgcSoftPointer<ImfImageState> predecessor_;
  std::atomic<IgcException*> failure_{nullptr};
  IgcRectArea area_;
  int32_t sequenceNumber_ = 0;
  mutable std::atomic<int32_t> pixelTypeCache_{-1};
  bool frozen_ = false;
};
