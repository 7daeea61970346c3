/*
 * Keeps links in a chained hash table whose bucket array grows and shrinks with the number of
 * links. Each chain is a ring that starts and ends at its bucket slot; a slot whose next_ is null
 * or points to itself is empty. insertLink and removeLink adjust count_ and compare it with
 * growAbove_ and shrinkBelow_, and resize builds a new array and re-inserts the links. Iteration
 * with first and next relies on the array staying as it is.
 */
#include "Igc/IgcHashT.h"

#include <cstdlib>
#include <new>

#include "Igc/IgcException.h"

namespace {

constexpr int kFirstMask = IgcHashGrowth::kFirstMask;

}  // namespace

int IgcHashGrowth::grownMask(int mask) {
  if (mask > kMaxGrowableMask) IgcRaiseAlloc();
  // A mask is one less than the bucket count: mask 15 becomes 31, so 16 buckets become 32.
  return mask == 0 ? kFirstMask : 2 * mask + 1;
}

IgcHashLink* IgcHashGrowth::newBuckets(int n, bool useMalloc) {
  std::size_t bytes = static_cast<std::size_t>(n) * sizeof(IgcHashLink);
  void* raw = useMalloc ? std::malloc(bytes) : ::operator new(bytes, std::nothrow);
  if (!raw) IgcRaiseAlloc();
  IgcHashLink* b = static_cast<IgcHashLink*>(raw);
  for (int i = 0; i < n; ++i) new (&b[i]) IgcHashLink();
  return b;
}

void IgcHashGrowth::deleteBuckets(IgcHashLink* buckets, bool useMalloc) noexcept {
  if (useMalloc)
    std::free(buckets);
  else
    ::operator delete(buckets);
}

void IgcHashTNode_::evicted() { IgcUnrecoverable(IgcNewWhere("IgcHashT", __LINE__)); }

void IgcHashTLink::unlink() {
  if (next_ && table_) {
    IgcHashT_* t = table_;
    table_ = nullptr;
    t->removeLink(this);
  }
}

IgcHashT_::~IgcHashT_() {
  if (buckets_) IgcHashGrowth::deleteBuckets(buckets_, useMalloc_);
}

int IgcHashT_::insertLink(IgcHashTLink* link, int hash) {
  // Growth comes first, because a slot picked in the old array would be gone after it.
  if (!buckets_ || count_ + 1 > growAbove_) grow();
  IgcHashLink* slot = bucketFor(hash);
  if (!slot->next_) slot->next_ = slot;
  link->next_ = slot->next_;
  slot->next_ = link;
  return ++count_;
}

void IgcHashT_::removeLink(IgcHashTLink* link) {
  if (!link->next_) return;
  // The ring is singly linked, so the predecessor is found by going round from the link itself.
  IgcHashLink* p = link->next_;
  while (p->next_ != link) p = p->next_;
  p->next_ = link->next_;
  link->next_ = nullptr;
  --count_;
  if (count_ < shrinkBelow_) shrink();
}

void IgcHashT_::grow() { resize(IgcHashGrowth::grownMask(mask_)); }

void IgcHashT_::shrink() {
  if (int smaller = IgcHashGrowth::shrunkMask(mask_))
    resize(smaller);
  else
    freeArray();
}

void IgcHashT_::resize(int newMask) {
  // Allocated before any member changes, so a failure leaves the table as it was.
  IgcHashLink* fresh = IgcHashGrowth::newBuckets(newMask + 1, useMalloc_);
  IgcHashLink* old = buckets_;
  int oldMask = mask_;
  buckets_ = fresh;
  shrinkBelow_ = IgcHashGrowth::shrinkBelow(newMask);
  growAbove_ = IgcHashGrowth::growAbove(newMask);
  mask_ = newMask;
  if (!old) return;
  // The count restarts because each re-inserted link is counted again.
  count_ = 0;
  IgcHashGrowth::drainChains(old, oldMask, [this](IgcHashLink* head) { insert(static_cast<IgcHashTLink*>(head)); });
  IgcHashGrowth::deleteBuckets(old, useMalloc_);
}

void IgcHashT_::freeArray() noexcept {
  if (buckets_) {
    IgcHashGrowth::deleteBuckets(buckets_, useMalloc_);
    buckets_ = nullptr;
    if (mask_ > kFirstMask) mask_ = kFirstMask;
  }
  count_ = 0;
}

template <class Op>
void IgcHashT_::drain(Op op) {
  // With this at 0 no removal can trigger a shrink during the walk. The operation must take the
  // head out of its chain, or the inner loop would never end.
  shrinkBelow_ = 0;
  // The array is read again after every call: the operation may change it.
  for (int i = 0; buckets_ && i <= mask_; ++i) {
    for (;;) {
      IgcHashLink* slot = &buckets_[i];
      IgcHashLink* head = slot->next_;
      if (!head || head == slot) break;
      op(static_cast<IgcHashTLink*>(head));
      if (!buckets_) break;
    }
  }
}

void IgcHashT_::removeAll() {
  drain([this](IgcHashTLink* l) { remove(l); });
  freeArray();
}

void IgcHashT_::evictAll() {
  drain([this](IgcHashTLink* l) { evict(l); });
  growAbove_ = 0;
  freeArray();
}

void IgcHashT_::removeAndDeleteAll() {
  drain([this](IgcHashTLink* l) { removeAndDelete(l); });
  growAbove_ = 0;
  freeArray();
}

bool IgcHashT_::scanFrom(int index, IgcHashTLink** link, int* at) const noexcept {
  if (buckets_) {
    for (int i = index; i <= mask_; ++i) {
      IgcHashLink* slot = &buckets_[i];
      IgcHashLink* head = slot->next_;
      if (head && head != slot) {
        *link = static_cast<IgcHashTLink*>(head);
        *at = i;
        return true;
      }
    }
  }
  *link = nullptr;
  return false;
}

bool IgcHashT_::first(IgcHashTLink** link, int* index) const noexcept { return scanFrom(0, link, index); }

bool IgcHashT_::next(IgcHashTLink** link, int* index) const noexcept {
  // The link must still be in the table, and *index must be the bucket it was found in; reaching
  // that slot again marks the end of the chain.
  IgcHashLink* p = (*link)->next_;
  if (p != &buckets_[*index]) {
    *link = static_cast<IgcHashTLink*>(p);
    return true;
  }
  return scanFrom(*index + 1, link, index);
}
