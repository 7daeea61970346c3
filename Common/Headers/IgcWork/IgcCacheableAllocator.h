#pragma once
// The allocator of a cacheable's memory: draws from a page-pool allocator (or
// the engine heap) and charges every allocation to the purger, which may run
// a purge pass on the allocating thread.

#include <cstddef>
#include <cstdint>

#include "Igc/IgcAllocator.h"
#include "Igc/IgcRefCount.h"
#include "IgcWork/IgcCacheable.h"

class IgcCacheableAllocator : public IgcAllocator, public IgcCache {
 public:
  // Over pagePool (one reference held), or the engine heap when null.
  explicit IgcCacheableAllocator(IgcAllocator* pagePool) noexcept;
  // Releases the page-pool allocator.
  ~IgcCacheableAllocator() override;

  // A block from the page-pool allocator or the heap, then charged. A
  // failure raises the allocator's exception (IgcEx_Alloc when it returns null).
  void* allocate(std::size_t bytes) override;
  // Back to where it came from; the bytes leave the cacheable count and an
  // idle worker is woken (works may wait for memory).
  void free(void* p, std::size_t bytes) override;
  bool isPagePool() const override { return false; }
  // As the page-pool allocator under it; the heap's blocks are not.
  bool zeroFills(std::size_t bytes) const override;

  IgcAllocator* pagePool() const noexcept { return pagePool_.get(); }

  // Adds bytes to the count of cacheable bytes and bytes / 1024 to the purge
  // clock; memory use over budget wakes the purger thread (threaded purging)
  // or runs a locked purge pass on this thread. Also used by the image model.
  static void chargeMemory(std::int64_t bytes);

 private:
  IgcSmartPointer<IgcAllocator> pagePool_;
};
