#pragma once
// The block header every pool and heap block carries, the owner it names,
// and the allocation counters.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The owner of a block (a pool stripe or a heap slot): frees the block given
// the header's second word.
class IgcMemFree_ {
 public:
  virtual void free(void* p, std::uint64_t word1) = 0;

 protected:
  ~IgcMemFree_() = default;
};

// In front of the caller's pointer: the owner and the chunk index (pool
// blocks) or the requested size (heap blocks). Sixteen bytes, so that blocks
// stay 16-byte aligned.
struct IgcBlockHeader {
  IgcMemFree_* owner;
  std::uint64_t word1;
};
static_assert(sizeof(IgcBlockHeader) == 16);
inline constexpr std::size_t IgcBlockHeaderSize = sizeof(IgcBlockHeader);

inline IgcBlockHeader* IgcBlockHeaderOf(void* p) noexcept { return static_cast<IgcBlockHeader*>(p) - 1; }
// The owner named in a block's header.
inline IgcMemFree_* IgcMemOwner(void* p) noexcept { return IgcBlockHeaderOf(p)->owner; }

// Grows a chunk table of plain records (a pool stripe's, the page pool's):
// `initial` records when it has none, otherwise twice as many, the new ones
// zeroed (no chunk). False, with the table unchanged, when it would reach
// `limit` records or the reallocation fails; the caller raises its own exception.
template <class Record>
bool IgcGrowChunkTable(Record*& table, int& count, int initial, int limit) noexcept {
  int n = count ? count * 2 : initial;
  void* t = n > 0 && n < limit ? std::realloc(table, sizeof(Record) * n) : nullptr;
  if (!t) return false;
  table = static_cast<Record*>(t);
  std::memset(static_cast<void*>(table + count), 0, sizeof(Record) * (n - count));
  count = n;
  return true;
}

// Objects, payload bytes and overhead bytes. addLocked is for counters only
// ever changed under one lock; addShared for counters changed without one.
struct IgcAllocCounts {
  std::atomic<std::int64_t> objects{0};
  std::atomic<std::int64_t> payload{0};
  std::atomic<std::int64_t> overhead{0};

  void addLocked(std::int64_t n, std::int64_t bytes, std::int64_t extra) noexcept {
    objects.store(objects.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    payload.store(payload.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    overhead.store(overhead.load(std::memory_order_relaxed) + extra, std::memory_order_relaxed);
  }
  void addShared(std::int64_t n, std::int64_t bytes, std::int64_t extra) noexcept {
    objects.fetch_add(n, std::memory_order_relaxed);
    payload.fetch_add(bytes, std::memory_order_relaxed);
    overhead.fetch_add(extra, std::memory_order_relaxed);
  }
};

struct IgcAllocTotals {
  std::int64_t objects = 0;
  std::int64_t payload = 0;
  std::int64_t overhead = 0;

  void add(const IgcAllocCounts& c) noexcept {
    objects += c.objects.load(std::memory_order_relaxed);
    payload += c.payload.load(std::memory_order_relaxed);
    overhead += c.overhead.load(std::memory_order_relaxed);
  }
};

// The allocation switches. They are fixed for the process; tests change them
// only before the first allocation they affect.
struct IgcAllocSettings {
  std::atomic<bool> poolsOn{true};
  std::atomic<bool> heapsOn{true};
  std::atomic<bool> pagePoolOn{true};
  std::atomic<int> stripeCount{0};  // 0: processors + 1 (at most 8)
  std::atomic<int> heapCount{0};    // 0: processors + 1 (at most 8)
};
extern IgcAllocSettings IgcAllocSetting;
