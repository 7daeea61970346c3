/*
 * Keeps entries in a hash table that links them through their own next_ instead of copying them. A
 * bucket in use is a ring that starts and ends at its slot; a null next_ in a slot also means
 * empty. The count is checked against thresholds on insert and remove to resize the array, and
 * entries hear of joining or leaving through tableChanged.
 */
#include "Igc/IgcSmallHashTable.h"

#include <new>

#include "Igc/IgcException.h"

namespace {

IgcSmallHashable* entryOf(IgcHashLink* link) noexcept { return static_cast<IgcSmallHashable*>(link); }

}  // namespace

// ---- entries ----

void IgcSmallHashable::moveTo(IgcSmallHashTable* table) {
  removeFromTable();
  table->insert(this);
}

void IgcSmallHashable::removeFromTable() {
  if (!isHashLinked()) return;
  if (IgcSmallHashTable* t = owningTable()) t->remove(this);
}

void IgcSmallHashable::tableChanged(IgcSmallHashTable*) {}

// ---- table ----

IgcSmallHashTable::~IgcSmallHashTable() {
  // Entries are told to forget the table but are not deleted, unlike in clear.
  drain([](IgcSmallHashable* e) { e->tableChanged(nullptr); });
  freeBuckets();
}

template <class Op>
void IgcSmallHashTable::drain(Op op) {
  IgcHashGrowth::drainChains(buckets_, mask_, [&](IgcHashLink* head) {
    --count_;
    op(entryOf(head));
  });
}

void IgcSmallHashTable::clear() {
  drain([](IgcSmallHashable* e) {
    e->tableChanged(nullptr);
    delete e;
  });
  freeBuckets();
}

void IgcSmallHashTable::freeBuckets() noexcept {
  IgcHashGrowth::deleteBuckets(buckets_, false);
  buckets_ = nullptr;
  count_ = 0;
  shrinkThreshold_ = 0;
  growThreshold_ = 0;
  mask_ = 0;
}

void IgcSmallHashTable::insert(IgcSmallHashable* entry) {
  // Without buckets the mask is 0: the first array has 128.
  if (!buckets_ || count_ + 1 > growThreshold_) resize(IgcHashGrowth::grownMask(mask_));
  // With 128 buckets the mask is 127, so hash 300 lands in bucket 44; the unsigned cast takes
  // negative hashes too, -1 going to 127.
  IgcHashLink* slot = &buckets_[static_cast<unsigned>(entry->hashValue()) & static_cast<unsigned>(mask_)];
  if (!slot->next_) slot->next_ = slot;
  entry->next_ = slot->next_;
  slot->next_ = entry;
  ++count_;
  entry->tableChanged(this);
}

// Searches only the bucket of the current hash value, so an entry's hash must not change while it
// is linked. An entry of another table is ignored.
void IgcSmallHashTable::remove(IgcSmallHashable* entry) {
  if (!buckets_ || entry->owningTable() != this) return;
  IgcHashLink* slot = &buckets_[static_cast<unsigned>(entry->hashValue()) & static_cast<unsigned>(mask_)];
  if (!slot->next_) return;
  for (IgcHashLink* p = slot; p->next_ != slot; p = p->next_) {
    if (p->next_ == entry) {
      p->next_ = entry->next_;
      entry->next_ = nullptr;
      --count_;
      entry->tableChanged(nullptr);
      if (count_ < shrinkThreshold_) shrink();
      return;
    }
  }
}

void IgcSmallHashTable::shrink() {
  if (int smaller = IgcHashGrowth::shrunkMask(mask_))
    resize(smaller);
  else
    freeBuckets();
}

void IgcSmallHashTable::resize(int newMask) {
  // Obtained before any member changes, so a throw here leaves the table as it was.
  IgcHashLink* fresh = IgcHashGrowth::newBuckets(newMask + 1, false);
  IgcHashLink* old = buckets_;
  int oldMask = mask_;
  buckets_ = fresh;
  shrinkThreshold_ = IgcHashGrowth::shrinkBelow(newMask);
  growThreshold_ = IgcHashGrowth::growAbove(newMask);
  mask_ = newMask;
  // Reset because insert counts every moved entry again; it also needs the new mask and thresholds
  // already in place.
  count_ = 0;
  if (!old) return;
  IgcHashGrowth::drainChains(old, oldMask, [this](IgcHashLink* head) { insert(entryOf(head)); });
  IgcHashGrowth::deleteBuckets(old, false);
}

IgcSmallHashable* IgcSmallHashTable::find(int hash, const IgcSmallHashableFinder& finder) const {
  if (!buckets_) return nullptr;
  IgcHashLink* slot = &buckets_[static_cast<unsigned>(hash) & static_cast<unsigned>(mask_)];
  IgcHashLink* p = slot->next_;
  if (!p) return nullptr;
  for (; p != slot; p = p->next_)
    if (finder.matches(entryOf(p))) return entryOf(p);
  return nullptr;
}

IgcSmallHashable* IgcSmallHashTable::scanFrom(int index, int* at) const noexcept {
  // Without buckets the mask is 0, which would still admit index 0, so buckets_ is tested too.
  for (int i = index; buckets_ && i <= mask_; ++i) {
    IgcHashLink* slot = &buckets_[i];
    if (slot->next_ && slot->next_ != slot) {
      *at = i;
      return entryOf(slot->next_);
    }
  }
  return nullptr;
}

IgcSmallHashable* IgcSmallHashTable::first(int* index) const noexcept { return scanFrom(0, index); }

// The index must be the bucket of entry, as first or next left it; a resize in between makes it
// stale.
IgcSmallHashable* IgcSmallHashTable::next(const IgcSmallHashable* entry, int* index) const noexcept {
  IgcHashLink* p = entry->next_;
  if (p != &buckets_[*index]) return entryOf(p);
  return scanFrom(*index + 1, index);
}
