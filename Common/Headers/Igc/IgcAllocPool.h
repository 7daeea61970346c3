#pragma once
// Pooled allocation for small engine objects: classes that derive from
// IgcAllocPoolCDT (no virtual table) or IgcAllocPool (virtual destructor) get
// class operators that take their storage from the shared size-class pools.

#include <cstddef>

// Storage for one object of the given size from the shared pools; throws
// IgcEx_Alloc when memory is exhausted.
void* IgcPoolAllocate(std::size_t size);
void IgcPoolFree(void* p, std::size_t size) noexcept;

class IgcAllocPoolCDT {
 public:
  static void* operator new(std::size_t size) { return IgcPoolAllocate(size); }
  static void operator delete(void* p, std::size_t size) noexcept { IgcPoolFree(p, size); }
};

class IgcAllocPool : public IgcAllocPoolCDT {
 public:
  virtual ~IgcAllocPool() = default;
};
