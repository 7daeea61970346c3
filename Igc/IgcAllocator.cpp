/*
 * Adapts the page pool to the allocator interface through one shared instance; both calls hand the
 * byte count on to the pool.
 */
#include "Igc/IgcAllocator.h"

#include "Igc/IgcPagePool.h"

IgcAllocator_PagePool* IgcAllocator_PagePool::instance() {
  // Held by this one reference for the life of the process.
  static IgcAllocator_PagePool* const one = [] {
    IgcAllocator_PagePool* a = new IgcAllocator_PagePool;
    a->adopt();
    return a;
  }();
  return one;
}

void* IgcAllocator_PagePool::allocate(std::size_t bytes) { return IgcPagePool::alloc(bytes); }

void IgcAllocator_PagePool::free(void* p, std::size_t bytes) { IgcPagePool::free(p, bytes); }

// Zeroed memory is promised only for sizes that the pool does not route to the heap.
bool IgcAllocator_PagePool::zeroFills(std::size_t bytes) const {
  return IgcPagePool::route(bytes) != IgcPagePool::Route::Heap;
}
