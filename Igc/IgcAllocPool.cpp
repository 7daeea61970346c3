#include "Igc/IgcAllocPool.h"

#include <cstdlib>

#include "Igc/IgcException.h"

void* IgcPoolAllocate(std::size_t size) {
  void* p = std::malloc(size);
  if (!p) IgcRaiseAlloc();
  return p;
}

void IgcPoolFree(void* p, std::size_t) noexcept { std::free(p); }
