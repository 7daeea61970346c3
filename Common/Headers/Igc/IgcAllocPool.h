#pragma once
// Pooled allocation for small engine objects: classes that derive from
// IgcAllocPoolCDT (no virtual table) or IgcAllocPool (virtual destructor) get
// class operators that take their storage from the shared size-class pools
// (8 to 256 bytes); classes with a pool of their own hold an
// IgcAllocPool_Static and call its alloc.
//
// A pool has 1 to 8 stripes, each with its own mutex and chunk table; a
// thread tries its preferred stripe first (at first the one of its thread
// number), then each other stripe once with try-locks, then waits on the
// preferred one; the preference moves only after a few such misses in a row.
// Chunks hold 32 * j blocks (j <= 16) in at most 64 KiB of virtual memory.
// Every block carries an IgcBlockHeader {stripe, chunk index}. A stripe keeps
// at most one emptied chunk mapped (its spare) and makes its next new chunk
// from it; a second emptied chunk goes back to the system.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcMemFree.h"
#include "Igc/IgcMutex.h"

// Largest size the shared pools serve.
inline constexpr std::size_t IgcAllocPoolMaxSize = 256;

// A block from the shared pool of the size's class (sizes above 256 go to IgcHeapAlloc).
void* IgcAllocPoolNew(std::size_t size);
// Returns any pool or heap block to its owner; null does nothing. Raises
// IgcEx_AllocPool for a bad chunk index, a block outside its chunk and a
// block freed twice.
void IgcAllocPoolFree(void* p);
// The class-scope operator delete of the pooled classes: IgcAllocPoolFree,
// with a failure posted to "Ex Queue" (a deallocation must not throw).
void IgcAllocPoolDelete(void* p) noexcept;

// Older names of the class operators' calls.
void* IgcPoolAllocate(std::size_t size);
void IgcPoolFree(void* p, std::size_t size) noexcept;

class IgcAllocPoolCDT {
 public:
  static void* operator new(std::size_t size) {
    return size <= IgcAllocPoolMaxSize ? IgcAllocPoolNew(size) : IgcHeapAlloc(size, false);
  }
  static void operator delete(void* p) noexcept { IgcAllocPoolDelete(p); }
};

class IgcAllocPool : public IgcAllocPoolCDT {
 public:
  virtual ~IgcAllocPool() = default;
};

class IgcAllocPool_Static;

// One chunk record: bit b of word w is set when block w * 32 + b is free. A
// record whose base is null holds no chunk.
struct IgcAllocPoolChunk_ {
  char* base;
  char* end;
  int freeCount;
  std::uint32_t freeBits[16];
};

// One stripe of a pool.
class alignas(64) IgcAllocPool_Imp_ final : public IgcMemFree_ {
 public:
  static constexpr int kInitialChunks = 16;

  IgcAllocPool_Imp_(IgcAllocPool_Static* owner, int stripeNumber) noexcept
      : stripeNumber_(stripeNumber), owner_(owner) {}
  // Frees a block of this stripe; chunkIndex is its header's second word.
  void free(void* p, std::uint64_t chunkIndex) override;
  // Takes a block; the caller holds mutex().
  void* allocateLocked();

  IgcMutex& mutex() noexcept { return mutex_; }
  IgcAllocPool_Static* owner() const noexcept { return owner_; }
  int stripeNumber() const noexcept { return stripeNumber_; }
  // Under mutex() (or while no other thread uses the stripe).
  int chunkCount() const noexcept { return chunkCount_; }
  const IgcAllocPoolChunk_& chunk(int i) const noexcept { return chunks_[i]; }
  int cursorChunk() const noexcept { return cursorChunk_; }
  int cursorWord() const noexcept { return cursorWord_; }
  int cursorBit() const noexcept { return cursorBit_; }
  // The emptied chunk kept mapped for the next new chunk, or null.
  const char* spareChunk() const noexcept { return spare_; }
  const IgcAllocCounts& counts() const noexcept { return counts_; }
  std::int64_t sequentialCount() const noexcept { return sequential_.load(std::memory_order_relaxed); }
  std::int64_t scatteredCount() const noexcept { return scattered_.load(std::memory_order_relaxed); }

 private:
  void* take(int chunkIndex, int word, int bit) noexcept;
  // The search and the new chunk when the cursor's word has no free block.
  [[gnu::noinline]] void* searchLocked();
  void growTable();

  IgcMutex mutex_{"IgcAllocPool_Imp_::mutex_", IgcMutexKind::Adaptive};
  int cursorChunk_ = 0;
  int cursorWord_ = 0;
  int cursorBit_ = 0;
  IgcAllocPoolChunk_* chunks_ = nullptr;
  int chunkCount_ = 0;
  int stripeNumber_;
  char* lastBlock_ = nullptr;
  char* spare_ = nullptr;
  IgcAllocPool_Static* owner_;
  IgcAllocCounts counts_;
  std::atomic<std::int64_t> sequential_{0};
  std::atomic<std::int64_t> scattered_{0};
};

// One fixed-size pool. Constant-initialised and never destroyed: a class's
// static pool needs no construction order.
class IgcAllocPool_Static {
 public:
  static constexpr int kMaxStripes = 8;
  // A thread's preferred stripe moves to the one that served it after this
  // many allocations in a row found the preferred one busy.
  static constexpr unsigned kMovesAfter = 3;

  constexpr IgcAllocPool_Static() noexcept = default;
  // A pool whose object size is fixed in advance (the shared pools).
  constexpr explicit IgcAllocPool_Static(int objectSize) noexcept : objectSize_(objectSize) {}
  IgcAllocPool_Static(const IgcAllocPool_Static&) = delete;
  IgcAllocPool_Static& operator=(const IgcAllocPool_Static&) = delete;

  // A block of the pool's object size; the first call fixes that size when it
  // is still 0. A larger request goes to IgcHeapAlloc.
  void* alloc(std::size_t size);

  // The shared pool of class index 3 (8 bytes) to 8 (256 bytes).
  static IgcAllocPool_Static& shared(int index) noexcept;
  // The shared pool that serves a size of at most 256 bytes.
  static IgcAllocPool_Static& sharedFor(std::size_t size) noexcept;
  // Head of the process-wide list of set-up pools, newest first.
  static IgcAllocPool_Static* first() noexcept;

  bool initialised() const noexcept { return initialised_.load(std::memory_order_acquire); }
  int objectSize() const noexcept { return objectSize_.load(std::memory_order_relaxed); }
  int slotSize() const noexcept { return slotSize_; }
  int sequence() const noexcept { return sequence_; }
  int stripeCount() const noexcept { return stripeCount_; }
  int blocksPerChunk() const noexcept { return blocksPerChunk_; }
  std::size_t chunkBytes() const noexcept { return static_cast<std::size_t>(blocksPerChunk_) * slotSize_; }
  IgcAllocPool_Static* next() const noexcept { return next_; }
  IgcAllocPool_Imp_* stripe(int i) const noexcept { return stripes_[i]; }
  std::int64_t sequentialCount() const noexcept;
  std::int64_t scatteredCount() const noexcept;

 private:
  friend class IgcAllocPool_Imp_;
  void init(std::size_t size);

  // Read before the set-up by racing first users, written by the set-up under
  // the init mutex: atomic (relaxed; the set-up's flag orders the rest).
  std::atomic<int> objectSize_{0};
  int slotSize_ = 0;
  std::uint64_t slotReciprocal_ = 0;  // 2^64 / slot size, rounded up: divides offsets by a multiply
  std::atomic<bool> initialised_{false};
  int sequence_ = 0;
  int stripeCount_ = 0;
  int blocksPerChunk_ = 0;
  int hintWord_ = 0;  // the thread-local word of the preferred stripe
  IgcAllocPool_Static* next_ = nullptr;
  IgcAllocPool_Imp_* stripes_[kMaxStripes] = {};
};

// Objects, payload and overhead of all pool and page-pool blocks now allocated.
IgcAllocTotals IgcPoolStatistics() noexcept;
