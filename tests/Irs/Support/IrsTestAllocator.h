#pragma once
// Test helper: an allocator over the heap that counts the blocks it hands
// out and, when told to, hands out none.

#include <atomic>
#include <cstddef>
#include <new>

#include "Igc/IgcAllocator.h"

struct IrsTestCountingAllocator : IgcAllocator {
  std::atomic<int> allocations{0};
  bool fail = false;
  void* allocate(std::size_t n) override {
    if (fail) return nullptr;
    ++allocations;
    return ::operator new(n);
  }
  void free(void* p, std::size_t) override { ::operator delete(p); }
  bool isPagePool() const override { return false; }
};
