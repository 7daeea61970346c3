#include "ImfCore/ImfTile_Secondary.h"

#include <atomic>

#include "Igc/IgcMutex.h"
#include "ImfCore/ImageStateImp__.h"
#include "ImfCore/ImfTile.h"

namespace {

// The process's forwarding list: most recently hit first, with its count,
// under one lock. front mirrors the first entry so that a hit on the entry
// already first takes no lock.
struct ForwardList {
  IgcMutex lock{"ImfTile_Secondary::list"};
  IgcDqNodeRoot__<ImfTile_Secondary, ImfTile_Lru_d_cmp, ImfTile_Lru_d> root;
  int32_t count = 0;
  std::atomic<const ImfTile_Secondary*> front{nullptr};

  void refreshFront() noexcept { front.store(root.first(), std::memory_order_release); }
};

ForwardList& forwardList() {
  static ForwardList* l = new ForwardList;  // process lifetime: entries may outlive static destruction
  return *l;
}

}  // namespace

ImfTile_Secondary::ImfTile_Secondary(const ImfTileAddr& addr, ImfTile* tile) noexcept : ImfTile_(addr), tile_(tile) {}

ImfTile_Secondary::~ImfTile_Secondary() {
  // Under the lock even to look: hits on the neighbours rewrite the links.
  ForwardList& l = forwardList();
  IgcMutexLock hold(l.lock);
  if (ImfTile_Lru::isLinked()) {
    ImfTile_Lru::unlink();
    --l.count;
    l.refreshFront();
  }
}

ImfTile* ImfTile_Secondary::tile() {
  ImfTile* t = tile_.get();
  return t && t->tryAddRef() ? t : nullptr;
}

void ImfTile_Secondary::retarget(ImfTile* tile) noexcept { tile_ = tile; }

void ImfTile_Secondary::evicted() {
  {
    ForwardList& l = forwardList();
    IgcMutexLock hold(l.lock);
    if (released_) return;  // the thread the list handed it to deletes it
    if (ImfTile_Lru::isLinked()) {
      ImfTile_Lru::unlink();
      --l.count;
      l.refreshFront();
    }
  }
  delete this;
}

ImfTile_* ImfTile_Secondary::hit() {
  ForwardList& l = forwardList();
  if (l.front.load(std::memory_order_acquire) == this) return nullptr;
  IgcMutexLock hold(l.lock);
  if (released_) return nullptr;
  if (ImfTile_Lru::isLinked()) {
    ImfTile_Lru::unlink();
    l.root.prepend(this);
    l.refreshFront();
    return nullptr;
  }
  l.root.prepend(this);
  ImfTile_Secondary* last = nullptr;
  if (l.count >= kListLimit) {
    last = l.root.last();
    last->ImfTile_Lru::unlink();
    last->released_ = true;
  } else {
    ++l.count;
  }
  l.refreshFront();
  return last;
}

void ImfTile_Secondary::dropAfterUnlock() {
  // Only this thread deletes the entry now (released_ is set); its state's
  // memory stays while the entry's address holds it.
  ImageStateImp__* r = state()->peekImp();
  {
    IgcEventRWLockHold hold(r->tileCacheLock(), IgcEventRWLockHold::Exclusive);
    if (IgcHashT_* t = table()) t->remove(static_cast<IgcHashTLink*>(static_cast<ImfTile_*>(this)));
  }
  delete this;
}

int32_t ImfTile_Secondary::listCount() noexcept {
  ForwardList& l = forwardList();
  IgcMutexLock hold(l.lock);
  return l.count;
}

bool ImfTile_Secondary::isListed() const noexcept {
  ForwardList& l = forwardList();
  IgcMutexLock hold(l.lock);
  return ImfTile_Lru::isLinked();
}
