/*
 * Allocates from the given page pool, or from the heap when there is none, and reports the bytes
 * to the purger, which keeps the memory account.
 */
#include "IgcWork/IgcCacheableAllocator.h"

#include "Igc/IgcHeapAlloc.h"
#include "IgcWork/IgcPurger.h"

IgcCacheableAllocator::IgcCacheableAllocator(IgcAllocator* pagePool) noexcept { pagePool_ = pagePool; }

IgcCacheableAllocator::~IgcCacheableAllocator() = default;

void* IgcCacheableAllocator::allocate(std::size_t bytes) {
  void* p;
  if (IgcAllocator* a = pagePool_.get()) {
    p = a->allocate(bytes);
    // A failed pool allocation raises here, before anything is charged.
    if (!p) IgcRaiseAlloc();
  } else {
    p = IgcHeapAlloc(bytes, true);
  }
  chargeMemory(static_cast<std::int64_t>(bytes));
  return p;
}

// bytes must be the size passed to allocate(), or the purger's account drifts.
void IgcCacheableAllocator::free(void* p, std::size_t bytes) {
  if (IgcAllocator* a = pagePool_.get())
    a->free(p, bytes);
  else
    IgcHeapFree(p);
  IgcPurger_Static::instance().releaseMemory(static_cast<std::int64_t>(bytes));
}

bool IgcCacheableAllocator::zeroFills(std::size_t bytes) const {
  const IgcAllocator* a = pagePool_.get();
  // Without a pool the answer is false, so the caller must clear the memory itself.
  return a && a->zeroFills(bytes);
}

void IgcCacheableAllocator::chargeMemory(std::int64_t bytes) { IgcPurger_Static::instance().chargeMemory(bytes); }
