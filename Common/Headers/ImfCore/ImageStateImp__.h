#pragma once
// The record a state gets when it is frozen: its sequence number, a soft
// reference to the state, and its two caches, each under its own
// reader/writer lock:
// - the tile cache: the tiles made for the state and the forwarding entries
//   that name tiles of earlier states, keyed by tile address;
// - the multi cache: the mosaics that assemble rectangles from the state's
//   tiles, keyed by ImfRasSupplierMultiKey.
//
// Lookups hold a cache's shared side; insertions and purging hold the
// exclusive side. No operation holds two of these locks at once.

#include <cstdint>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcEventRWLock.h"
#include "Igc/IgcHashT.h"
#include "Igc/IgcRefCount2.h"
#include "ImfCore/ImfImageState.h"
#include "ImfCore/ImfRasSupplierMulti.h"
#include "ImfCore/ImfTile_.h"

class ImfTile;

// A state's multi cache.
class ImfMultiCache : public IgcHashT<ImfRasSupplierMulti, ImfRasSupplierMultiKey> {};

class ImageStateImp__ : public IgcIdNode, public IgcAllocPoolCDT {
 public:
  // id = the sequence number; owner = the state (soft); both caches empty.
  ImageStateImp__(int32_t sequenceNumber, ImfImageState* owner) noexcept;
  // Empties both tables (their entries left to the purge) and drops the
  // owner reference.
  ~ImageStateImp__() override;
  ImageStateImp__(const ImageStateImp__&) = delete;
  ImageStateImp__& operator=(const ImageStateImp__&) = delete;

  int32_t sequenceNumber() const noexcept { return id(); }
  ImfImageState* owner() const noexcept { return owner_.get(); }
  // Drops the soft reference on the owner state.
  virtual void dropOwner() noexcept;

  // In this state's tile cache only, under the read lock: the entry that
  // serves addr, its tile with one strong reference (a cached tile whose
  // last strong reference has gone is revived), or null. The entry's hit is
  // told. When found is given, the entry's address is copied into it.
  IgcSmartPointer<ImfTile> lookupTile(const ImfTileAddr& addr, ImfTileAddr* found = nullptr,
                                      ImfTileCache::Match match = ImfTileCache::Serving);
  // Finds or makes the tile for an address of this state (the chain walk,
  // then insertTile in the owning state), leaving a forwarding entry in
  // this state when the tile belongs to an earlier one. Counted; null only
  // when the tile found is dying.
  IgcSmartPointer<ImfTile> getTile(const ImfTileAddr& addr);
  // Makes the tile for a completed address of this state (createTile for a
  // primary address, else a derived ImfTile) and inserts it, unless another
  // thread inserted one meanwhile (that one wins). Counted.
  IgcSmartPointer<ImfTile> insertTile(const ImfTileAddr& addr, ImfTileCache::Match match = ImfTileCache::Serving);
  // The tile of exactly this completed address of this state (no other
  // pixel type or encoding that would serve it), found here or made here.
  // A derived tile's source at its own scale is its state's stored tile of
  // the cell: the matching rule would let a request for the stored level
  // "JPEG at any quality" find the derived tile itself, or another derived
  // JPEG tile of the cell that waits for it. Counted.
  IgcSmartPointer<ImfTile> storedTile(const ImfTileAddr& addr);

  // Finds the mosaic with key's identity in the multi cache, or inserts the
  // one make builds (an equal one inserted meanwhile wins). Counted; null
  // when the one found is dying.
  IgcSmartPointer<ImfRasSupplierMulti> findOrInsertMulti(const ImfRasSupplierMultiKey& key);

  // Under each cache's write lock, evicts every entry and closes the table
  // (later insertions leave their entry out); then drops the owner.
  void purge();

  // The locks and tables, for the tile and mosaic classes, the views and
  // the tests. A table is read under its lock's shared side and changed
  // under its exclusive side.
  IgcEventRWLock& tileCacheLock() noexcept { return tileLock_; }
  ImfTileCache& tileCache() noexcept { return tiles_; }
  IgcEventRWLock& multiCacheLock() noexcept { return multiLock_; }
  ImfMultiCache& multiCache() noexcept { return multis_; }
  // Entries now (under the lock for an exact answer).
  int tileCount() const noexcept { return tiles_.count(); }
  int multiCount() const noexcept { return multis_.count(); }
  bool isPurged() const noexcept { return purged_; }

 private:
  IgcSoftPointer<ImfImageState> owner_;
  IgcEventRWLock tileLock_{"ImageState::tileCacheRLock", "ImageState::tileCacheWLock"};
  ImfTileCache tiles_;
  IgcEventRWLock multiLock_{"ImageState::multiCacheRLock", "ImageState::multiCacheWLock"};
  ImfMultiCache multis_;
  // Set by the purge under each lock: nothing enters a purged table.
  bool purged_ = false;
  bool multiPurged_ = false;
};
