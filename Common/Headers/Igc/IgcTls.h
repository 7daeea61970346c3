#pragma once
// The engine's thread-local slot: a per-thread block of allocation
// preferences, made on first use and freed when its thread ends.

// Layout of a block (129 ints):
//   word 0:          preferred heap slot, initially 0;
//   words 1..64:     preferred stripe of the pool with sequence number n at
//                    word n + 1, all initially the thread's number (one more
//                    for every new block, so new threads start on different
//                    stripes; never negative) until the pool stores its own
//                    record of the preference there (negative);
//   words 65..128:   page-pool hints, a pair (chunk index, page index) for each
//                    page count 1..15 at words 65 + 2 * pages and 66 + 2 * pages,
//                    initially 0; used under "IgcPagePool::Mutex".
// A block belongs to its thread and is read and written without locks.
class IgcTls {
 public:
  static constexpr int kWords = 129;
  static constexpr int kHeapSlotWord = 0;
  static constexpr int kPoolCount = 64;
  static constexpr int kMaxHintPages = 15;

  static constexpr int stripeWord(int poolSequence) noexcept { return poolSequence + 1; }
  static constexpr int pageHintChunkWord(int pages) noexcept { return 65 + 2 * pages; }
  static constexpr int pageHintPageWord(int pages) noexcept { return 66 + 2 * pages; }

  // The calling thread's block, made on first use; null when it could not be
  // allocated (the next call tries again).
  static int* block() noexcept;
  // Frees the calling thread's block, if any, and clears the slot. Engine
  // threads call it as they end; other threads' blocks are freed by the
  // slot's destructor when they exit.
  static void freeBlock() noexcept;
  // Diagnostics: blocks made and not yet freed, in the whole process.
  static long liveBlocks() noexcept;
};
