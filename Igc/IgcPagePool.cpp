#include "Igc/IgcPagePool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Igc/IgcException.h"
#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcTls.h"
#include "Igc/IgcVirtualMemory.h"
#include "Platform/PlatMemory.h"

namespace {

// The process pool: built at compile time, never destroyed.
union ProcessPool {
  constexpr ProcessPool() noexcept : pool() {}
  ~ProcessPool() {}
  IgcPagePool pool;
};
constinit ProcessPool processPool;

IgcAllocCounts pageCounts;

bool pagePoolOn() noexcept { return IgcAllocSetting.pagePoolOn.load(std::memory_order_relaxed); }

[[noreturn]] void badFree(int line) {
  throw new IgcEx_LogicError(IgcNewWhere("IgcPagePool", line), "IgcPagePool error: invalid argument to free");
}

}  // namespace

IgcPagePool& IgcPagePool::process() noexcept { return processPool.pool; }

const IgcAllocCounts& IgcPagePool::counts() noexcept { return pageCounts; }

void* IgcPagePool::alloc(std::size_t bytes) { return processPool.pool.allocate(bytes); }

void IgcPagePool::free(void* p, std::size_t bytes) { processPool.pool.release(p, bytes); }

IgcPagePool::~IgcPagePool() {
  for (int i = 0; i < chunkCount_; ++i)
    if (chunks_[i].base) IgcVirtualRelease(chunks_[i].base, kChunkBytes);
  std::free(chunks_);
}

int IgcPagePool::pagesOf(std::size_t bytes) noexcept {
  return static_cast<int>(std::min<std::size_t>((bytes + kPageBytes - 1) / kPageBytes, 1u << 30));
}

IgcPagePool::Route IgcPagePool::route(std::size_t bytes) noexcept {
  if (bytes < kMinBytes || !pagePoolOn()) return Route::Heap;
  return pagesOf(bytes) >= kOwnMemoryPages ? Route::OwnMemory : Route::Pages;
}

void* IgcPagePool::allocate(std::size_t bytes) { return allocateRouted(bytes, nullptr, true); }

void* IgcPagePool::allocate(std::size_t bytes, int* hint) { return allocateRouted(bytes, hint, false); }

void* IgcPagePool::allocateRouted(std::size_t bytes, int* hint, bool threadHint) {
  switch (route(bytes)) {
    case Route::Heap:
      return IgcHeapAlloc(bytes, false);
    case Route::OwnMemory: {
      void* p = IgcVirtualAlloc(bytes);
      pageCounts.addShared(1, static_cast<std::int64_t>(bytes), 0);
      return p;
    }
    case Route::Pages:
      break;
  }
  const int pages = pagesOf(bytes);
  int local[2] = {0, 0};
  if (threadHint) {
    int* tls = IgcTls::block();
    if (tls) hint = &tls[IgcTls::pageHintChunkWord(pages)];
  }
  if (!hint) hint = local;
  char* p;
  int accessible = 0;
  unsigned char saved[kChunkPages];
  {
    IgcMutexLock lock(mutex_);
    p = takeRun(pages, hint, &accessible, saved);
  }
  try {
    const std::size_t runBytes = static_cast<std::size_t>(pages) * kPageBytes;
    if (accessible == pages) {
      IgcVirtualRecommit(p, runBytes);  // still mapped: counted and zeroed, no mapping change
    } else {
      IgcVirtualCommit(p, runBytes);
      Plat::prefaultMemory(p, runBytes);  // usually filled at once: one call, not a fault a page
      if (accessible) std::memset(p, 0, runBytes);  // pages a discard left may hold old contents
    }
  } catch (...) {
    // The run goes back to the pool, as it was, before the failure goes on.
    char* emptied;
    {
      IgcMutexLock lock(mutex_);
      int first;
      int ci = locate(p, pages, &first);
      std::memcpy(chunks_[ci].accessible + first, saved, static_cast<std::size_t>(pages));
      emptied = markFree(ci, first, pages);
    }
    if (emptied) IgcVirtualRelease(emptied, kChunkBytes);
    throw;
  }
  pageCounts.addShared(1, static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(pages * kPageBytes - bytes));
  return p;
}

void IgcPagePool::release(void* p, std::size_t bytes) {
  if (!p) return;
  const Route r = route(bytes);
  if (r == Route::Heap) {
    IgcHeapFree(p);
    return;
  }
  int pages = pagesOf(bytes);
  if (r == Route::OwnMemory) {
    pageCounts.addShared(-1, -static_cast<std::int64_t>(bytes), 0);
    IgcVirtualFree(p, bytes);
    return;
  }
  int first;
  {
    // Checked before the decommit, so a bad pointer never loses anyone's pages.
    IgcMutexLock lock(mutex_);
    locate(p, pages, &first);
  }
  // Given back lazily: the pages stay mapped read-write (whether or not the
  // system took the advice), so the next commit of them changes no mapping.
  IgcVirtualDiscard(p, pages * kPageBytes);
  char* emptied;
  {
    IgcMutexLock lock(mutex_);
    int ci = locate(p, pages, &first);  // again: a racing second free of the block fails here
    std::memset(chunks_[ci].accessible + first, 1, static_cast<std::size_t>(pages));
    emptied = markFree(ci, first, pages);
  }
  pageCounts.addShared(-1, -static_cast<std::int64_t>(bytes), -static_cast<std::int64_t>(pages * kPageBytes - bytes));
  if (emptied) IgcVirtualRelease(emptied, kChunkBytes);
}

int IgcPagePool::findRun(const Chunk& c, int pages, int from) noexcept {
  int run = 0;
  for (int i = from < 0 ? 0 : from; i < kChunkPages; ++i) {
    run = c.freePage[i] ? run + 1 : 0;
    if (run == pages) return i - pages + 1;
  }
  return -1;
}

void IgcPagePool::growTable() {
  if (!IgcGrowChunkTable(chunks_, chunkCount_, kInitialChunks, 1 << 28)) IgcRaiseAlloc();
}

char* IgcPagePool::takeRun(int pages, int* hint, int* accessible, unsigned char* saved) {
  if (!chunks_) growTable();
  if (hint[0] < 0 || hint[0] >= chunkCount_ || hint[1] < 0 || hint[1] >= kChunkPages) hint[0] = hint[1] = 0;
  int ci = hint[0], from = hint[1];
  int first = -1;
  for (int visited = 0; visited < chunkCount_; ++visited) {
    const Chunk& c = chunks_[ci];
    if (c.base && c.freeCount >= pages && (first = findRun(c, pages, from)) >= 0) break;
    ci = ci + 1 == chunkCount_ ? 0 : ci + 1;
    from = 0;
  }
  if (first < 0) {
    ci = 0;
    while (ci < chunkCount_ && chunks_[ci].base) ++ci;
    if (ci == chunkCount_) growTable();
    char* base = static_cast<char*>(IgcVirtualReserve(kChunkBytes));
    Chunk& c = chunks_[ci];
    c.base = base;
    c.end = base + kChunkBytes;
    c.freeCount = kChunkPages;
    std::memset(c.freePage, 1, kChunkPages);
    first = 0;
  }
  Chunk& c = chunks_[ci];
  std::memset(c.freePage + first, 0, static_cast<std::size_t>(pages));
  c.freeCount -= pages;
  int n = 0;
  for (int i = 0; i < pages; ++i) n += saved[i] = c.accessible[first + i];
  std::memset(c.accessible + first, 0, static_cast<std::size_t>(pages));
  *accessible = n;
  hint[0] = ci;
  hint[1] = first;
  return c.base + static_cast<std::size_t>(first) * kPageBytes;
}

int IgcPagePool::locate(const void* p, int pages, int* firstPage) const {
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  for (int ci = 0; ci < chunkCount_; ++ci) {
    const Chunk& c = chunks_[ci];
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(c.base);
    if (!c.base || at < base || at >= reinterpret_cast<std::uintptr_t>(c.end)) continue;
    if ((at - base) % kPageBytes != 0) badFree(__LINE__);
    int first = static_cast<int>((at - base) / kPageBytes);
    int chunkPages = static_cast<int>((reinterpret_cast<std::uintptr_t>(c.end) - base) / kPageBytes);
    if (first + pages > chunkPages || first + pages > kChunkPages) badFree(__LINE__);
    for (int i = first; i < first + pages; ++i)
      if (c.freePage[i]) badFree(__LINE__);
    *firstPage = first;
    return ci;
  }
  badFree(__LINE__);
}

char* IgcPagePool::markFree(int ci, int first, int pages) noexcept {
  Chunk& c = chunks_[ci];
  std::memset(c.freePage + first, 1, static_cast<std::size_t>(pages));
  c.freeCount += pages;
  if (c.freeCount < kChunkPages) return nullptr;
  char* base = c.base;
  c = Chunk{};
  return base;
}

int IgcPagePool::chunkCount() const noexcept {
  IgcMutexLock lock(mutex_);
  return chunkCount_;
}

IgcPagePool::Chunk IgcPagePool::chunk(int index) const noexcept {
  IgcMutexLock lock(mutex_);
  return index >= 0 && index < chunkCount_ ? chunks_[index] : Chunk{};
}

int IgcPagePool::chunkIndexOf(const void* p) const noexcept {
  IgcMutexLock lock(mutex_);
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  for (int ci = 0; ci < chunkCount_; ++ci)
    if (chunks_[ci].base && at >= reinterpret_cast<std::uintptr_t>(chunks_[ci].base) &&
        at < reinterpret_cast<std::uintptr_t>(chunks_[ci].end))
      return ci;
  return -1;
}
