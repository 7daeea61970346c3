/*
 * Serves allocations from a table of up to eight heap slots: slot 0 goes through malloc, the
 * others own a private heap guarded by a mutex and created on first use. IgcHeapAlloc puts a
 * header before each block naming its slot and size, and IgcHeapFree reads it to hand the block
 * back to that slot. A per-thread word remembers the last slot used, where the next search begins.
 * With heapsOn off both use plain malloc and free without a header, so the setting must not change
 * while blocks are live.
 */
#include "Igc/IgcHeapAlloc.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "Igc/IgcException.h"
#include "Igc/IgcHeapCompactor.h"
#include "Igc/IgcTls.h"
#include "Platform/PlatLockBriefly.h"
#include "Platform/PlatMemory.h"
#include "Platform/PlatSystem.h"
#include "Platform/PlatThread.h"

namespace {

constexpr int kMaxHeaps = 8;

IgcOnce heapOnce;
std::atomic<IgcHeap_Imp_*> slots{nullptr};
std::atomic<int> slotCount{0};
std::atomic<bool> compactorStarted{false};

IgcHeap_Imp_* table() noexcept { return slots.load(std::memory_order_acquire); }

void* finish(IgcHeap_Imp_* slot, void* block, std::size_t size, int* tls) noexcept {
  IgcBlockHeader* h = static_cast<IgcBlockHeader*>(block);
  h->owner = slot;
  h->word1 = size;
  if (tls) tls[IgcTls::kHeapSlotWord] = slot->index();
  return h + 1;
}

bool onLoaderThread() noexcept { return Plat::currentThreadId() == Plat::loaderThreadId(); }

}  // namespace

void IgcHeapInit() {
  heapOnce.call([] {
    int n = IgcAllocSetting.heapCount.load(std::memory_order_relaxed);
    if (n <= 0) n = Plat::cpuCount() + 1;
    // With no configured count, 4 processors give 5 slots and 16 give 17, cut to 8. All kMaxHeaps
    // slots are constructed, but only the first n are used.
    n = std::clamp(n, 1, kMaxHeaps);
    void* block = std::aligned_alloc(alignof(IgcHeap_Imp_), sizeof(IgcHeap_Imp_) * kMaxHeaps);
    if (!block) IgcRaiseAlloc();
    IgcHeap_Imp_* t = static_cast<IgcHeap_Imp_*>(block);
    for (int i = 0; i < kMaxHeaps; ++i) {
      new (&t[i]) IgcHeap_Imp_();
      t[i].index_ = i;
    }
    t[0].heap_ = Plat::processHeap();
    slotCount.store(n, std::memory_order_relaxed);
    // Published after the count and the slots are filled in, so a reader that gets the table
    // through the acquire load in table() sees both.
    slots.store(t, std::memory_order_release);
  });
  // Outside the once record: the thread start may itself allocate.
  if (!compactorStarted.load(std::memory_order_acquire) && !compactorStarted.exchange(true))
    IgcHeapCompactor::startOnce();
}

void* IgcHeapAlloc(std::size_t size, bool useNewHandler) {
  if (!IgcAllocSetting.heapsOn.load(std::memory_order_relaxed)) {
    void* p = std::malloc(size);
    if (!p) IgcRaiseAlloc();
    return p;
  }
  if (!heapOnce.isDone() || !compactorStarted.load(std::memory_order_relaxed)) IgcHeapInit();
  // Without this test the sum below could wrap round and yield a block far too small.
  if (size > SIZE_MAX - IgcBlockHeaderSize) IgcRaiseAlloc();
  std::size_t total = size + IgcBlockHeaderSize;
  IgcHeap_Imp_* t = table();
  int count = slotCount.load(std::memory_order_relaxed);
  int* tls = IgcTls::block();
  int preferred = tls ? tls[IgcTls::kHeapSlotWord] : 0;
  int privateSlots = count - 1;
  // A remembered 0, or no thread block, starts at slot 1. With 5 slots and 3 remembered the order
  // is 3, 4, 1, 2.
  int first = preferred >= 1 && preferred <= privateSlots ? preferred : 1;
  for (;;) {
    if (count == 1 || onLoaderThread()) {
      if (void* b = std::malloc(total)) {
        t[0].counts_.addShared(1, static_cast<std::int64_t>(size), IgcBlockHeaderSize);
        return finish(&t[0], b, size, tls);
      }
    }
    // Try pass, then blocking pass, over the private slots from the preferred one.
    for (int blocking = 0; blocking < 2; ++blocking) {
      int s = first;
      for (int i = 0; i < privateSlots; ++i, s = s == privateSlots ? 1 : s + 1) {
        IgcHeap_Imp_& slot = t[s];
        if (blocking)
          slot.mutex_.lock();
        else if (!slot.mutex_.tryLock())
          continue;
        // The private heap is created under the slot's mutex, so two threads can't both create it.
        if (!slot.heap_) slot.heap_ = Plat::heapCreate();
        void* b = slot.heap_ ? Plat::heapAlloc(slot.heap_, total) : nullptr;
        if (b)
          slot.counts_.addLocked(1, static_cast<std::int64_t>(size), IgcBlockHeaderSize);
        else if (blocking && slot.heap_)
          Plat::heapCompact(slot.heap_);
        slot.mutex_.unlock();
        if (b) return finish(&slot, b, size, tls);
      }
    }
    if (useNewHandler) {
      // As with operator new, a handler that returns has the whole search repeated. If it throws
      // bad_alloc, the failure is raised through IgcRaiseAlloc instead.
      if (std::new_handler handler = std::get_new_handler()) {
        try {
          handler();
        } catch (const std::bad_alloc&) {
          IgcRaiseAlloc();
        }
        continue;
      }
    }
    IgcRaiseAlloc();
  }
}

void IgcHeapFree(void* p) {
  if (!p) return;
  if (!IgcAllocSetting.heapsOn.load(std::memory_order_relaxed)) {
    std::free(p);
    return;
  }
  IgcBlockHeader* h = IgcBlockHeaderOf(p);
  h->owner->free(p, h->word1);
}

void IgcHeap_Imp_::free(void* p, std::uint64_t size) {
  IgcHeap_Imp_* t = table();
  int count = slotCount.load(std::memory_order_relaxed);
  // Checks that the owner read from the header lies within the slots in use before its fields are
  // touched. Integer values are compared, because ordering unrelated pointers is unspecified.
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(this), first = reinterpret_cast<std::uintptr_t>(t);
  if (!t || at < first || at >= first + sizeof(IgcHeap_Imp_) * static_cast<std::size_t>(count))
    throw new IgcEx_LogicError(IgcNewWhere("IgcHeap", __LINE__), "IgcHeap error: invalid argument to free");
  void* block = IgcBlockHeaderOf(p);
  std::int64_t bytes = static_cast<std::int64_t>(size);
  // Slot 0 takes no mutex, so it counts through addShared; private slots count through addLocked
  // under theirs.
  if (index_ == 0 || count == 1) {
    counts_.addShared(-1, -bytes, -static_cast<std::int64_t>(IgcBlockHeaderSize));
    std::free(block);
    return;
  }
  // Frees often come from other threads than the slot's allocator: spin
  // before sleeping on the slot's mutex.
  Plat::lockBriefly(mutex_);
  counts_.addLocked(-1, -bytes, -static_cast<std::int64_t>(IgcBlockHeaderSize));
  Plat::heapFree(heap_, block);
  mutex_.unlock();
}

int IgcHeapCount() noexcept { return slotCount.load(std::memory_order_relaxed); }

IgcHeap_Imp_* IgcHeapSlot(int index) noexcept {
  IgcHeap_Imp_* t = table();
  return t && index >= 0 && index < IgcHeapCount() ? &t[index] : nullptr;
}

int IgcHeapSlotOf(void* p) noexcept {
  IgcHeap_Imp_* t = table();
  IgcMemFree_* owner = IgcMemOwner(p);
  for (int i = 0; t && i < IgcHeapCount(); ++i)
    if (owner == &t[i]) return i;
  return -1;
}

IgcAllocTotals IgcHeapStatistics() noexcept {
  IgcAllocTotals totals;
  IgcHeap_Imp_* t = table();
  // Slots are read in turn without a common lock, so totals taken while others allocate need not
  // match any single moment.
  for (int i = 0; t && i < IgcHeapCount(); ++i) totals.add(t[i].counts());
  return totals;
}
