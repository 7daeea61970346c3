/*
 * Keeps one image state's tiles and multi suppliers in two tables, each with its own reader-writer
 * lock and purged flag. A plain lookup takes the shared lock and hands out a reference. An insert
 * builds the object first and looks again under the exclusive lock, so of several racing threads
 * one wins and the others drop theirs. After purge nothing more enters the tables, but callers
 * still get an unlisted object.
 */
#include "ImfCore/ImageStateImp__.h"

#include "ImfCore/ImfTile.h"
#include "ImfCore/ImfTile_Secondary.h"

ImageStateImp__::ImageStateImp__(int32_t sequenceNumber, ImfImageState* owner) noexcept
    : IgcIdNode(sequenceNumber), owner_(owner) {}

ImageStateImp__::~ImageStateImp__() {
  // The purge emptied both tables when the state died; what a state that
  // never died leaves is evicted here.
  tiles_.evictAll();
  multis_.evictAll();
}

void ImageStateImp__::dropOwner() noexcept { owner_.release(); }

IgcSmartPointer<ImfTile> ImageStateImp__::lookupTile(const ImfTileAddr& addr, ImfTileAddr* found,
                                                     ImfTileCache::Match match) {
  ImfTile* t = nullptr;
  ImfTile_* letGo = nullptr;
  {
    IgcEventRWLockHold hold(tileLock_, IgcEventRWLockHold::Shared);
    ImfTile_* e = tiles_.lookup(addr, match);
    if (!e) return {};
    t = e->tile();
    if (!t) return {};
    if (found) *found = t->addr();
    letGo = e->hit();
  }
  if (letGo) letGo->dropAfterUnlock();
  return IgcSmartPointer<ImfTile>::adopting(t);
}

// walk rewrites addr to the state where the search stopped, so a missing tile is made in that
// state's table and not in the asked one's.
IgcSmartPointer<ImfTile> ImageStateImp__::getTile(const ImfTileAddr& asked) {
  ImfImageState* owner = asked.state();
  // The caller's address keeps the asked state's memory for the walk.
  ImfTileAddr addr(asked);
  bool inAsked = false;
  IgcSmartPointer<ImfTile> t = owner->walk(addr, &inAsked, false);
  if (!t) {
    if (!addr.state()) return {};  // the asked state was dead
    addr.resolvePixelType();
    addr.resolveEncoding();
    t = addr.state()->imp()->insertTile(addr);
  }
  if (!t || inAsked || t->state() == owner || owner->refs() < -1) return t;

  // A tile of an earlier state: the asked state keeps a forwarding entry.
  ImfTileAddr forward(t->addr());
  forward.reduce(owner);
  ImfTile_* letGo = nullptr;
  {
    IgcEventRWLockHold hold(tileLock_, IgcEventRWLockHold::Exclusive);
    // After a purge the tile is still good for the caller; it just gets no entry here.
    if (purged_) return t;
    ImfTile_* e = tiles_.lookup(forward);
    if (!e) {
      e = new ImfTile_Secondary(forward, t.get());
      tiles_.insert(e);
    } else if (auto* s = dynamic_cast<ImfTile_Secondary*>(e); s && s->peekTile() != t.get()) {
      s->retarget(t.get());
    }
    letGo = e->hit();
  }
  if (letGo) letGo->dropAfterUnlock();
  return t;
}

IgcSmartPointer<ImfTile> ImageStateImp__::storedTile(const ImfTileAddr& addr) {
  if (IgcSmartPointer<ImfTile> t = lookupTile(addr, nullptr, ImfTileCache::Exact)) return t;
  return insertTile(addr, ImfTileCache::Exact);
}

IgcSmartPointer<ImfTile> ImageStateImp__::insertTile(const ImfTileAddr& addr, ImfTileCache::Match match) {
  ImfImageState* s = addr.state();
  ImfTile* made = s->isPrimary(addr) ? s->createTile(addr) : new ImfTile(addr);
  made->adopt();
  ImfTile* won = nullptr;
  {
    IgcEventRWLockHold hold(tileLock_, IgcEventRWLockHold::Exclusive);
    // An entry may yield no tile; then the new one is inserted just as if the address had been
    // absent.
    if (ImfTile_* e = tiles_.lookup(addr, match)) won = e->tile();
    if (!won) {
      if (!purged_) {
        tiles_.insert(made);
        // selfRef_ is set only for a listed tile. One made after the purge has just the reference
        // that goes to the caller.
        made->selfRef_ = made;
      }
      won = made;
      made = nullptr;
    }
  }
  // Outside the lock: the loser's last release takes it.
  if (made) made->release();
  return IgcSmartPointer<ImfTile>::adopting(won);
}

IgcSmartPointer<ImfRasSupplierMulti> ImageStateImp__::findOrInsertMulti(const ImfRasSupplierMultiKey& key) {
  {
    IgcEventRWLockHold hold(multiLock_, IgcEventRWLockHold::Shared);
    if (ImfRasSupplierMulti* m = multis_.find(key))
      if (ImfRasSupplierMulti* r = m->revive()) return IgcSmartPointer<ImfRasSupplierMulti>::adopting(r);
  }
  auto* made = new ImfRasSupplierMulti(key);
  made->adopt();
  ImfRasSupplierMulti* won = nullptr;
  {
    IgcEventRWLockHold hold(multiLock_, IgcEventRWLockHold::Exclusive);
    // Another thread may have inserted the same key between the two locks, hence the second find.
    if (ImfRasSupplierMulti* m = multis_.find(key)) won = m->revive();
    if (!won) {
      if (!multiPurged_) {
        multis_.insert(made);
        made->selfRef_ = made;
      }
      won = made;
      made = nullptr;
    }
  }
  if (made) made->release();
  return IgcSmartPointer<ImfRasSupplierMulti>::adopting(won);
}

void ImageStateImp__::purge() {
  {
    IgcEventRWLockHold hold(tileLock_, IgcEventRWLockHold::Exclusive);
    // Set under the same lock as the eviction, so an insert that was waiting for the lock sees the
    // flag and can't refill the table.
    purged_ = true;
    tiles_.evictAll();
  }
  {
    IgcEventRWLockHold hold(multiLock_, IgcEventRWLockHold::Exclusive);
    multiPurged_ = true;
    multis_.evictAll();
  }
  dropOwner();
}
