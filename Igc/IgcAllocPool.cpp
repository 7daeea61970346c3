#include "Igc/IgcAllocPool.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Igc/IgcException.h"
#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcPagePool.h"
#include "Igc/IgcTls.h"
#include "Igc/IgcVirtualMemory.h"
#include "Platform/PlatSystem.h"

constinit IgcAllocSettings IgcAllocSetting;

namespace {

constexpr std::size_t kChunkLimit = 65536;
// Sizes from which a pool's first request does not fix its object size (they
// go to the heap), so that a chunk of 32 of them stays below 4 GiB.
constexpr std::size_t kHugeObject = std::size_t(1) << 26;

constinit IgcMutex initMutex("IgcAllocPool_Static::InitMutex_");
std::atomic<IgcAllocPool_Static*> poolList{nullptr};
int lastSequence = 0;  // under initMutex

constinit IgcAllocPool_Static sharedPools[9] = {
    IgcAllocPool_Static(1),  IgcAllocPool_Static(2),   IgcAllocPool_Static(4),
    IgcAllocPool_Static(8),  IgcAllocPool_Static(16),  IgcAllocPool_Static(32),
    IgcAllocPool_Static(64), IgcAllocPool_Static(128), IgcAllocPool_Static(256),
};

bool poolsOn() noexcept { return IgcAllocSetting.poolsOn.load(std::memory_order_relaxed); }

// Leaves a stripe's mutex taken with a try-lock.
class StripeUnlock {
 public:
  explicit StripeUnlock(IgcMutex& m) noexcept : m_(m) {}
  ~StripeUnlock() { m_.unlock(); }
  StripeUnlock(const StripeUnlock&) = delete;
  StripeUnlock& operator=(const StripeUnlock&) = delete;

 private:
  IgcMutex& m_;
};

// A thread's preferred stripe of one pool, kept in its thread-local word:
// the thread's number until a preference is stored (so threads begin on
// consecutive stripes), then -(1 + stripe + kMaxStripes x misses), where
// misses counts the allocations in a row that found the stripe busy.
struct PreferredStripe {
  unsigned stripe = 0;
  unsigned misses = 0;

  static PreferredStripe read(int word, unsigned stripes) noexcept {
    if (word >= 0) return {static_cast<unsigned>(word) % stripes, 0};
    const unsigned v = static_cast<unsigned>(-(word + 1));
    return {(v % IgcAllocPool_Static::kMaxStripes) % stripes, v / IgcAllocPool_Static::kMaxStripes};
  }
  int word() const noexcept { return -1 - static_cast<int>(stripe + IgcAllocPool_Static::kMaxStripes * misses); }
};

[[noreturn]] void raisePool(int line) { throw new IgcEx_AllocPool(IgcStaticNowhere(), line); }

}  // namespace

// ---- the pool ----

IgcAllocPool_Static& IgcAllocPool_Static::shared(int index) noexcept { return sharedPools[index]; }

IgcAllocPool_Static& IgcAllocPool_Static::sharedFor(std::size_t size) noexcept {
  int index = size <= 8 ? 3 : 64 - __builtin_clzll(static_cast<unsigned long long>(size - 1));
  return sharedPools[index];
}

IgcAllocPool_Static* IgcAllocPool_Static::first() noexcept { return poolList.load(std::memory_order_acquire); }

void IgcAllocPool_Static::init(std::size_t size) {
  IgcMutexLock lock(initMutex);
  if (initialised_.load(std::memory_order_relaxed)) return;
  if (objectSize() == 0) objectSize_.store(static_cast<int>(size), std::memory_order_relaxed);
  const int objectSize = this->objectSize();
  int stripes = IgcAllocSetting.stripeCount.load(std::memory_order_relaxed);
  if (stripes == 0) stripes = Plat::cpuCount() + 1;
  stripes = std::clamp(stripes, 1, kMaxStripes);
  // Slots keep the payload 16-byte aligned behind the 16-byte header.
  int slot = ((objectSize + 15) & ~15) + static_cast<int>(IgcBlockHeaderSize);
  int j = std::clamp(static_cast<int>(kChunkLimit / (32 * static_cast<std::size_t>(slot))), 1, 16);

  void* block = std::aligned_alloc(alignof(IgcAllocPool_Imp_), sizeof(IgcAllocPool_Imp_) * stripes);
  if (!block) IgcRaiseAlloc();
  std::memset(block, 0, sizeof(IgcAllocPool_Imp_) * stripes);
  auto* imps = static_cast<IgcAllocPool_Imp_*>(block);
  for (int i = 0; i < stripes; ++i) stripes_[i] = new (&imps[i]) IgcAllocPool_Imp_(this, i);

  stripeCount_ = stripes;
  slotSize_ = slot;
  slotReciprocal_ = ~std::uint64_t(0) / static_cast<std::uint64_t>(slot) + 1;
  blocksPerChunk_ = 32 * j;
  sequence_ = ++lastSequence;
  // Words 2..64 of the thread block; later pools share them.
  hintWord_ = sequence_ < IgcTls::kPoolCount ? IgcTls::stripeWord(sequence_)
                                             : IgcTls::stripeWord(1 + (sequence_ - 1) % (IgcTls::kPoolCount - 1));
  next_ = poolList.load(std::memory_order_relaxed);
  poolList.store(this, std::memory_order_release);
  initialised_.store(true, std::memory_order_release);
}

// ---- the stripe's fast path, inlined into alloc ----

inline void* IgcAllocPool_Imp_::take(int chunkIndex, int word, int bit) noexcept {
  IgcAllocPoolChunk_& c = chunks_[chunkIndex];
  c.freeBits[word] &= ~(1u << bit);
  --c.freeCount;
  std::size_t slotSize = static_cast<std::size_t>(owner_->slotSize_);
  char* slot = c.base + static_cast<std::size_t>(word * 32 + bit) * slotSize;
  auto* h = reinterpret_cast<IgcBlockHeader*>(slot);
  h->owner = this;
  h->word1 = static_cast<std::uint64_t>(chunkIndex);
  std::atomic<std::int64_t>& kind =
      !lastBlock_ || slot == lastBlock_ || slot == lastBlock_ + slotSize ? sequential_ : scattered_;
  kind.store(kind.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  lastBlock_ = slot;
  cursorChunk_ = chunkIndex;
  cursorWord_ = word;
  cursorBit_ = bit;
  counts_.addLocked(1, owner_->objectSize(), IgcBlockHeaderSize);
  return h + 1;
}

inline void* IgcAllocPool_Imp_::allocateLocked() {
  // Most searches end in the cursor's own word (a record without a chunk has
  // no free bits).
  if (cursorChunk_ < chunkCount_) {
    std::uint32_t bits = chunks_[cursorChunk_].freeBits[cursorWord_] & (~0u << cursorBit_);
    if (bits) return take(cursorChunk_, cursorWord_, __builtin_ctz(bits));
  }
  return searchLocked();
}

// ---- allocation ----

void* IgcAllocPool_Static::alloc(std::size_t size) {
  if (!initialised_.load(std::memory_order_acquire)) {
    if (objectSize() == 0 && size >= kHugeObject) return IgcHeapAlloc(size, false);
    init(size);
  }
  if (size > static_cast<std::size_t>(objectSize()) || !poolsOn()) return IgcHeapAlloc(size, false);

  int* tls = IgcTls::block();
  const unsigned n = static_cast<unsigned>(stripeCount_);
  const PreferredStripe pref = tls ? PreferredStripe::read(tls[hintWord_], n) : PreferredStripe{};
  IgcAllocPool_Imp_* s = stripes_[pref.stripe];
  if (s->mutex().tryLock()) {
    if (pref.misses && tls) tls[hintWord_] = PreferredStripe{pref.stripe, 0}.word();
    StripeUnlock unlock(s->mutex());
    return s->allocateLocked();
  }
  // The preferred stripe is busy: each other stripe once, then a wait on the
  // preferred one. The preference moves to the stripe that served only after
  // a run of such misses, so that one collision does not send the thread
  // into a neighbour's stripe (and that neighbour on into the next).
  const unsigned misses = pref.misses + 1;
  unsigned k = pref.stripe;
  for (unsigned i = 1; i < n; ++i) {
    k = k + 1 == n ? 0 : k + 1;
    s = stripes_[k];
    if (s->mutex().tryLock()) {
      if (tls)
        tls[hintWord_] =
            misses >= kMovesAfter ? PreferredStripe{k, 0}.word() : PreferredStripe{pref.stripe, misses}.word();
      StripeUnlock unlock(s->mutex());
      return s->allocateLocked();
    }
  }
  if (tls) tls[hintWord_] = PreferredStripe{pref.stripe, std::min(misses, kMovesAfter)}.word();
  s = stripes_[pref.stripe];
  IgcMutexLock lock(s->mutex());
  return s->allocateLocked();
}

std::int64_t IgcAllocPool_Static::sequentialCount() const noexcept {
  std::int64_t n = 0;
  for (int i = 0; initialised() && i < stripeCount_; ++i) n += stripes_[i]->sequentialCount();
  return n;
}

std::int64_t IgcAllocPool_Static::scatteredCount() const noexcept {
  std::int64_t n = 0;
  for (int i = 0; initialised() && i < stripeCount_; ++i) n += stripes_[i]->scatteredCount();
  return n;
}

// ---- a stripe ----

void IgcAllocPool_Imp_::growTable() {
  if (!IgcGrowChunkTable(chunks_, chunkCount_, kInitialChunks, INT_MAX / 2)) raisePool(__LINE__);
}

void* IgcAllocPool_Imp_::searchLocked() {
  if (!chunks_) growTable();
  if (cursorChunk_ >= chunkCount_) cursorChunk_ = cursorWord_ = cursorBit_ = 0;
  const int words = owner_->blocksPerChunk_ >> 5;
  // From the cursor, each record once; the cursor's own record only from the cursor on.
  int ci = cursorChunk_, w = cursorWord_, b = cursorBit_;
  for (int visited = 0; visited < chunkCount_; ++visited) {
    const IgcAllocPoolChunk_& c = chunks_[ci];
    if (c.base && c.freeCount > 0) {
      for (; w < words; ++w, b = 0) {
        std::uint32_t bits = c.freeBits[w] & (~0u << b);
        if (bits) return take(ci, w, __builtin_ctz(bits));
      }
    }
    ci = ci + 1 == chunkCount_ ? 0 : ci + 1;
    w = 0;
    b = 0;
  }
  // No free block: a new chunk in the first record without one.
  int empty = 0;
  while (empty < chunkCount_ && chunks_[empty].base) ++empty;
  if (empty == chunkCount_) growTable();
  std::size_t bytes = owner_->chunkBytes();
  char* base = spare_;
  if (base)
    spare_ = nullptr;
  else
    base = static_cast<char*>(IgcVirtualAlloc(bytes));
  IgcAllocPoolChunk_& c = chunks_[empty];
  c.base = base;
  c.end = base + bytes;
  c.freeCount = owner_->blocksPerChunk_;
  for (int i = 0; i < 16; ++i) c.freeBits[i] = i < words ? ~0u : 0u;
  return take(empty, 0, 0);
}

void IgcAllocPool_Imp_::free(void* p, std::uint64_t chunkIndex) {
  char* slot = static_cast<char*>(p) - IgcBlockHeaderSize;
  char* emptied = nullptr;
  std::size_t emptiedBytes = 0;
  {
    IgcMutexLock lock(mutex_);
    if (chunkIndex >= static_cast<std::uint64_t>(chunkCount_)) raisePool(__LINE__);
    IgcAllocPoolChunk_& c = chunks_[chunkIndex];
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(slot), base = reinterpret_cast<std::uintptr_t>(c.base);
    // A chunk is below 4 GiB (objects of a pool are below 64 MiB): offsets inside it fit 32 bits.
    std::uint32_t offset = static_cast<std::uint32_t>(at - base);
    std::uint32_t slotSize = static_cast<std::uint32_t>(owner_->slotSize_);
    // offset / slotSize, exact for every 32-bit offset.
    std::uint32_t index =
        static_cast<std::uint32_t>((static_cast<unsigned __int128>(owner_->slotReciprocal_) * offset) >> 64);
    // Outside the chunk, or not at the start of a slot.
    if (at < base || at >= reinterpret_cast<std::uintptr_t>(c.end) || index * slotSize != offset) raisePool(__LINE__);
    std::uint32_t mask = 1u << (index & 31);
    std::uint32_t& word = c.freeBits[index >> 5];
    if (word & mask) raisePool(__LINE__);  // freed twice
    word |= mask;
    counts_.addLocked(-1, -owner_->objectSize(), -static_cast<std::int64_t>(IgcBlockHeaderSize));
    if (++c.freeCount == owner_->blocksPerChunk_) {
      // The record leaves the table; the first emptied chunk stays mapped as
      // the spare, a second goes back to the system.
      if (!spare_) {
        spare_ = c.base;
      } else {
        emptied = c.base;
        emptiedBytes = static_cast<std::size_t>(c.end - c.base);
      }
      c = IgcAllocPoolChunk_{};
    }
  }
  if (emptied) IgcVirtualFree(emptied, emptiedBytes);
}

// ---- entry points ----

void* IgcAllocPoolNew(std::size_t size) {
  if (!poolsOn() || size > IgcAllocPoolMaxSize) return IgcHeapAlloc(size, false);
  return IgcAllocPool_Static::sharedFor(size).alloc(size);
}

void IgcAllocPoolFree(void* p) {
  if (!p) return;
  if (!poolsOn()) {
    IgcHeapFree(p);
    return;
  }
  IgcBlockHeader* h = IgcBlockHeaderOf(p);
  h->owner->free(p, h->word1);
}

void IgcAllocPoolDelete(void* p) noexcept {
  try {
    IgcAllocPoolFree(p);
  } catch (IgcException* e) {
    IgcPostException(e);
  } catch (...) {
    IgcPostException(nullptr);
  }
}

void* IgcPoolAllocate(std::size_t size) { return IgcAllocPoolCDT::operator new(size); }

void IgcPoolFree(void* p, std::size_t) noexcept { IgcAllocPoolDelete(p); }

IgcAllocTotals IgcPoolStatistics() noexcept {
  IgcAllocTotals totals;
  for (IgcAllocPool_Static* pool = IgcAllocPool_Static::first(); pool; pool = pool->next())
    for (int i = 0; i < pool->stripeCount(); ++i) totals.add(pool->stripe(i)->counts());
  totals.add(IgcPagePool::counts());
  return totals;
}
