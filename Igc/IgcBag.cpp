/*
 * Keeps items by integer key in bags that can be chained to a parent, where a bag's own item
 * shadows an inherited one with the same key. Lookup walks from the bag toward its ancestors and
 * stops at the first bag with an item for the key; if that item is a hider, the key counts as
 * absent. Removal therefore puts a hider in this bag and leaves the parents untouched. Each bag
 * guards its map with its own lock.
 */
#include "Igc/IgcBag.h"

#include <iomanip>
#include <string>

#include "Igc/IgcKey.h"

// ---- items

void IgcBagItem_::dump(std::ostream& os, int level, IgcDumpContext context) const {
  const char* description = IgcKey::description(keyId());
  // At level 0 an item whose key has no description is left out altogether.
  if (!description && level == 0) return;
  IgcDumpPrefix(os, context);
  if (level == 1) os << std::left << std::setw(30) << IgcKey::dumpName(keyId()) << std::right;
  if (description) os << std::right << std::setw(26) << description << ": ";
  dumpValue(os, level, IgcDumpContext{});
}

void IgcBagItemHider_::dumpValue(std::ostream& os, int, IgcDumpContext context) const {
  IgcDumpPrefix(os, context);
  os << " NULL " << std::endl;
}

void IgcBagValue<IgcSmartPointer<IgcBufBase>>::dump(std::ostream& os, int level, IgcDumpContext c,
                                                   const IgcSmartPointer<IgcBufBase>& v) {
  if (v) {
    v->dump(os, level, c);
    return;
  }
  IgcDumpPrefix(os, c);
  os << "(null)" << std::endl;
}

namespace {
std::string itemTypeText(int keyId) {
  return std::string("IgcBag item of another type for key ") + IgcKey::dumpName(keyId);
}
}  // namespace

IgcEx_BagItemType::IgcEx_BagItemType(IgcWhere* where, int keyId) noexcept
    : IgcEx_LogicError(where, itemTypeText(keyId).c_str()) {}

// ---- the bag

IgcSmartPointer<IgcBag> IgcBag::create(const IgcBag* parent) { return IgcSmartPointer<IgcBag>(new IgcBag(parent)); }

IgcBag::~IgcBag() {
  items_.removeAndDeleteAll();
  parent_.release();
}

// A hider is returned like any other item, so callers must test isHider themselves.
IgcBagItem_* IgcBag::findOwn(int keyId) const {
  if (!mayHaveItems()) return nullptr;
  IgcLockLiteReadHold hold(lock_);
  return static_cast<IgcBagItem_*>(items_.find(keyId));
}

IgcBagItem_* IgcBag::find(int keyId) const {
  // One bag's lock at a time, walking up the chain.
  for (const IgcBag* b = this; b; b = b->parent_.get()) {
    if (IgcBagItem_* item = b->findOwn(keyId)) return item->isHider() ? nullptr : item;
  }
  return nullptr;
}

void IgcBag::put(IgcBagItem_* item) {
  IgcBagItem_* replaced = nullptr;
  {
    IgcLockLiteWriteHold hold(lock_);
    replaced = static_cast<IgcBagItem_*>(items_.find(item->keyId()));
    if (replaced == item) return;  // already this bag's item
    item->unlink();
    // Raised before the insert, because findOwn and keys pass over a bag that reports it has no
    // items without taking its lock.
    hasHadItems_.store(true, std::memory_order_release);
    try {
      // The new item goes in before the old one comes out, so a failed insert leaves the old one
      // in place.
      items_.insert(item);  // may grow the array first (IgcEx_Alloc)
    } catch (...) {
      delete item;  // the bag owns it from the call on
      throw;
    }
    try {
      if (replaced) items_.remove(replaced);  // unlinked even when the shrink fails
    } catch (...) {
      delete replaced;
      throw;
    }
  }
  // Deleted after the lock is released, so the item's destructor does not run under it.
  delete replaced;
}

void IgcBag::remove(int keyId) {
  // Read first, each bag under its own lock; the write lock only for the put.
  if (IgcBagItem_* own = findOwn(keyId)) {
    if (own->isHider()) return;
  } else {
    const IgcBagItem_* inherited = nullptr;
    for (const IgcBag* b = parent_.get(); b && !inherited; b = b->parent_.get()) inherited = b->findOwn(keyId);
    if (!inherited || inherited->isHider()) return;
  }
  // This replaces an own item too, even in a bag without a parent, so the entry stays and ownCount
  // does not drop.
  put(new IgcBagItemHider_(keyId));
}

int IgcBag::ownCount() const {
  IgcLockLiteReadHold hold(lock_);
  return items_.count();
}

IgcKeyList IgcBag::keys() const {
  IgcKeyList list;
  int n = 0;
  for (const IgcBag* b = this; b; b = b->parent_.get()) {
    if (!b->mayHaveItems()) continue;
    IgcLockLiteReadHold hold(b->lock_);
    IgcHashTLink* link = nullptr;
    int index = 0;
    for (bool more = b->items_.first(&link, &index); more; more = b->items_.next(&link, &index)) {
      list.append(IgcIdMap::nodeOf(link)->id());
      ++n;
    }
  }
  // A key held by several bags was appended once for each; sorting brings the copies together for
  // unique.
  list.sort(n);
  list.unique();
  return list;
}

void IgcBag::dump(std::ostream& os, int level, IgcDumpContext context) const {
  const IgcKeyList ids = keys();
  IgcDumpPrefix(os, context);
  os << "{" << std::endl;
  // The list includes hidden keys; find gives null for those and they are skipped.
  for (int id : ids)
    if (const IgcBagItem_* item = find(id)) item->dump(os, level, context.deeper());
  IgcDumpPrefix(os, context);
  os << "}" << std::endl;
}
