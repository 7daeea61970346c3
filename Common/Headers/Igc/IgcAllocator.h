#pragma once
// Allocators handed to byte buffers and rasters. A null allocator holder
// means the buffer's default memory (the engine heap).

#include <cstddef>

#include "Igc/IgcAllocPool.h"
#include "Igc/IgcRefCount.h"

class IgcAllocator : public IgcRefCount, public IgcAllocPoolCDT {
 public:
  // A block of the given size, or null when there is no memory.
  virtual void* allocate(std::size_t bytes) = 0;
  // Returns a block with the size it was allocated with.
  virtual void free(void* p, std::size_t bytes) = 0;
  // True for the page-pool allocator.
  virtual bool isPagePool() const = 0;
  // Whether every block of this byte count comes zero-filled, so that a
  // caller that needs zeros has nothing to clear (false unless told).
  virtual bool zeroFills(std::size_t /*bytes*/) const { return false; }

  bool isPageBased() const { return isPagePool(); }
};

// The allocator over the process page pool (blocks below 2048 bytes come from
// the heap). One instance for the process, never freed.
class IgcAllocator_PagePool final : public IgcAllocator {
 public:
  static IgcAllocator_PagePool* instance();

  void* allocate(std::size_t bytes) override;
  void free(void* p, std::size_t bytes) override;
  bool isPagePool() const override { return true; }
  // The page pool's blocks, from 2048 bytes on (smaller ones are the heap's).
  bool zeroFills(std::size_t bytes) const override;

 private:
  IgcAllocator_PagePool() = default;
};
