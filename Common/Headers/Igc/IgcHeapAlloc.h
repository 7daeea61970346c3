#pragma once
// The multi-heap allocator: a small table of heap slots, each with its own
// lock. Slot 0 is the runtime library heap; slots 1 and above are private
// heaps that threads spread over with try-locks. Every block carries an
// IgcBlockHeader {slot, size}.

#include <cstddef>

#include "Igc/IgcMemFree.h"
#include "Igc/IgcMutex.h"

namespace Plat {
struct Heap;
}

// Raises IgcEx_Alloc (static location) when no heap has the memory, after
// calling the new handler, while there is one, when useNewHandler is set.
void* IgcHeapAlloc(std::size_t size, bool useNewHandler);
// Null does nothing. Raises IgcEx_LogicError for a block whose owner is not
// a heap slot of this table.
void IgcHeapFree(void* p);
// Builds the slot table once and starts the compactor; IgcHeapAlloc calls it.
void IgcHeapInit();

class alignas(64) IgcHeap_Imp_ final : public IgcMemFree_ {
 public:
  constexpr IgcHeap_Imp_() noexcept = default;
  void free(void* p, std::uint64_t size) override;

  int index() const noexcept { return index_; }
  Plat::Heap* heap() const noexcept { return heap_; }
  IgcMutex& mutex() noexcept { return mutex_; }
  const IgcAllocCounts& counts() const noexcept { return counts_; }

 private:
  friend void* IgcHeapAlloc(std::size_t, bool);
  friend void IgcHeapInit();
  friend class IgcHeapCompactor;

  IgcMutex mutex_{"IgcHeap_Imp_::mutex_", IgcMutexKind::RecursiveAdaptive};
  Plat::Heap* heap_ = nullptr;  // private slots: made on first use
  int index_ = 0;
  IgcAllocCounts counts_;
};

// Diagnostics (valid after the first IgcHeapAlloc).
int IgcHeapCount() noexcept;
IgcHeap_Imp_* IgcHeapSlot(int index) noexcept;
// The slot index of a heap block, or -1 when its owner is no heap slot.
int IgcHeapSlotOf(void* p) noexcept;
// Objects, payload and overhead of all heap blocks now allocated.
IgcAllocTotals IgcHeapStatistics() noexcept;
