/*
 * Allocates memory by size from three sources: the heap for small blocks, runs of pages inside
 * reserved chunks for medium ones, and a separate mapping for each large one. The size also picks
 * the path on release, so a block must be freed with the size it was requested with. The mutex
 * guards the tables, while committing, discarding and unmapping run outside it, with the pages
 * concerned marked so that no other thread takes them. Freed large mappings may be kept for reuse,
 * or gathered and unmapped together later.
 */
#include "Igc/IgcPagePool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Igc/IgcException.h"
#include "Igc/IgcHeapAlloc.h"
#include "Igc/IgcMisc.h"
#include "Igc/IgcTls.h"
#include "Igc/IgcVirtualMemory.h"
#include "Platform/PlatMemory.h"

namespace {

// The process pool: built at compile time, never destroyed.
union ProcessPool {
  constexpr ProcessPool() noexcept : pool() {}
  // A union does not destroy its member by itself, so blocks can still be freed by code that runs
  // late in the exit.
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

void IgcPagePool::keepFreedBlocks(bool keep) { processPool.pool.setKeeping(keep); }

void IgcPagePool::gatherUnmaps() { processPool.pool.setGathering(); }

void IgcPagePool::unmapGathered() { processPool.pool.unmapGathering(); }

bool IgcPagePool::keepsFreedBlocks() noexcept { return processPool.pool.keeping_.load(std::memory_order_relaxed); }

// Ready blocks are moved to a local array under the lock and unmapped after it, because unmapOwn
// takes the same mutex.
void IgcPagePool::setKeeping(bool keep) {
  KeptBlock gone[kKeptBlocks];
  int goneCount = 0;
  {
    IgcMutexLock lock(mutex_);
    keeping_.store(keep, std::memory_order_relaxed);
    // Entries still being freed stay: their free finishes them.
    for (int i = 0; !keep && i < keptCount_;) {
      if (kept_[i].ready)
        gone[goneCount++] = dropKept(i);
      else
        ++i;
    }
  }
  for (int i = 0; i < goneCount; ++i) unmapOwn(gone[i].base, gone[i].bytes, 0);
}

void IgcPagePool::setGathering() {
  IgcMutexLock lock(mutex_);
  gathering_ = true;
}

void IgcPagePool::unmapGathering() {
  // The list is detached and gathering switched off in one locked step. Frees from then on unmap
  // directly, and the sorting and unmapping below need no lock.
  Gathered* list;
  int count;
  {
    IgcMutexLock lock(mutex_);
    gathering_ = false;
    list = gathered_;
    count = gatheredCount_;
    gathered_ = nullptr;
    gatheredCount_ = gatheredRoom_ = 0;
  }
  // Neighbours can only be joined in address order. Mappings at 0x10000 of 0x4000 bytes and at
  // 0x14000 of 0x2000 bytes become a single release of 0x6000 bytes.
  std::sort(list, list + count, [](const Gathered& a, const Gathered& b) { return a.base < b.base; });
  for (int i = 0; i < count;) {
    // A run of mappings each starting where the one before ends is one range.
    Gathered run = list[i];
    for (++i; i < count && list[i].base == run.base + run.bytes; ++i) {
      run.bytes += list[i].bytes;
      run.committed += list[i].committed;
    }
    IgcVirtualRelease(run.base, run.bytes, run.committed);
  }
  std::free(list);
}

// Unmaps a large block, or puts it on the gathered list while gathering is on. The requested size
// is first rounded up to the mapped length, which unmapGathering needs to recognise adjacent
// ranges.
void IgcPagePool::unmapOwn(char* p, std::size_t bytes, std::size_t committed) {
  const std::size_t mapped = IgcVirtualPages(bytes).reservePages * IgcPageSize();
  {
    IgcMutexLock lock(mutex_);
    if (gathering_ && gatheredCount_ == gatheredRoom_) {
      const int room = gatheredRoom_ ? 2 * gatheredRoom_ : 256;
      // The result goes to a separate variable because a failed realloc leaves the old table
      // valid. The room goes 256, 512, 1024 and so on; if it cannot grow, the block is simply
      // unmapped at once below.
      void* grown = room < (1 << 26) ? std::realloc(gathered_, sizeof(Gathered) * static_cast<std::size_t>(room)) : nullptr;
      if (grown) {
        gathered_ = static_cast<Gathered*>(grown);
        gatheredRoom_ = room;
      }
    }
    if (gathering_ && gatheredCount_ < gatheredRoom_) {
      gathered_[gatheredCount_++] = {p, mapped, committed};
      return;
    }
  }
  IgcVirtualRelease(p, mapped, committed);
}

// Takes no lock for the kept blocks and chunks, so no other thread may still be using the pool.
// Chunk slots with a null base hold no mapping and are skipped.
IgcPagePool::~IgcPagePool() {
  unmapGathering();
  for (int i = 0; i < keptCount_; ++i) IgcVirtualRelease(kept_[i].base, kept_[i].bytes);
  for (int i = 0; i < chunkCount_; ++i)
    if (chunks_[i].base) IgcVirtualRelease(chunks_[i].base, kChunkBytes);
  std::free(chunks_);
}

// Rounds up, so one byte more than a page needs two pages. The cap of 2^30 keeps the result within
// an int.
int IgcPagePool::pagesOf(std::size_t bytes) noexcept {
  return static_cast<int>(std::min<std::size_t>((bytes + kPageBytes - 1) / kPageBytes, 1u << 30));
}

// Called by both allocation and release, and must give the same answer for a block both times.
// Changing pagePoolOn while blocks are in use would send their release down the wrong path.
IgcPagePool::Route IgcPagePool::route(std::size_t bytes) noexcept {
  if (bytes < kMinBytes || !pagePoolOn()) return Route::Heap;
  return pagesOf(bytes) >= kOwnMemoryPages ? Route::OwnMemory : Route::Pages;
}

void* IgcPagePool::allocate(std::size_t bytes) { return allocateRouted(bytes, nullptr, true); }

// The caller supplies the two hint words, the chunk index and the page to search from. With a null
// hint the search begins at chunk 0.
void* IgcPagePool::allocate(std::size_t bytes, int* hint) { return allocateRouted(bytes, hint, false); }

void* IgcPagePool::allocateRouted(std::size_t bytes, int* hint, bool threadHint) {
  switch (route(bytes)) {
    case Route::Heap:
      return IgcHeapAlloc(bytes, false);
    case Route::OwnMemory: {
      // A kept block matches by page count, so its former size in bytes may differ from this
      // request.
      void* p = takeKept(bytes);
      if (p)
        IgcVirtualRecommit(p, bytes, false);  // still mapped: counted, reads as zero
      else
        p = IgcVirtualAlloc(bytes);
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
    // Each thread remembers a position per page count, so repeated requests of one size resume
    // near their last run instead of scanning from the start.
    if (tls) hint = &tls[IgcTls::pageHintChunkWord(pages)];
  }
  if (!hint) hint = local;
  char* p;
  unsigned char storage[kChunkPages];
  {
    IgcMutexLock lock(mutex_);
    // Takes the run's storage states along with its address, so that commitRun can work on the
    // copy without holding the mutex.
    p = takeRun(pages, hint, storage);
  }
  try {
    commitRun(p, pages, storage);
  } catch (...) {
    // The run goes back to the pool, its pages as they now are, before the
    // failure goes on.
    char* emptied;
    std::size_t committed;
    {
      IgcMutexLock lock(mutex_);
      int first;
      // The run is still marked as used, so locate accepts it and gives back the chunk index that
      // takeRun did not return.
      int ci = locate(p, pages, &first);
      emptied = markFree(ci, first, pages, storage, &committed);
    }
    if (emptied) IgcVirtualRelease(emptied, kChunkBytes, committed);
    throw;
  }
  pageCounts.addShared(1, static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(pages * kPageBytes - bytes));
  return p;
}

// Makes the run's pages usable, with one call for each stretch of pages in the same state. Two
// discarded pages followed by a reserved one take one recommit and one commit.
void IgcPagePool::commitRun(char* p, int pages, unsigned char* storage) {
  for (int i = 0; i < pages;) {
    const unsigned char kind = storage[i];
    int n = 1;
    while (i + n < pages && storage[i + n] == kind) ++n;
    char* at = p + static_cast<std::size_t>(i) * kPageBytes;
    const std::size_t bytes = static_cast<std::size_t>(n) * kPageBytes;
    switch (kind) {
      case kStorageDiscarded:
        IgcVirtualRecommit(at, bytes, true);  // still mapped: counted and zeroed, no mapping change
        break;
      case kStorageCommitted:
        // These pages were never given back and may still hold the previous owner's data.
        std::memset(at, 0, bytes);  // counted all along
        break;
      default:
        IgcVirtualCommit(at, bytes);
        Plat::prefaultMemory(at, bytes);  // usually filled at once: one call, not a fault a page
        break;
    }
    // Noted stretch by stretch: if a later commit throws, allocateRouted returns the pages to the
    // chunk with their true states.
    std::memset(storage + i, kStorageCommitted, static_cast<std::size_t>(n));
    i += n;
  }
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
    releaseOwn(static_cast<char*>(p), bytes);
    return;
  }
  int first, ci;
  {
    // Checked, and held as on its way back, before the storage is given back:
    // a bad pointer or a second free of the block (racing or not) fails here
    // and never loses anyone's pages.
    IgcMutexLock lock(mutex_);
    ci = locate(p, pages, &first);
    // A page in this state is neither free nor used, so findRun passes over it and locate rejects
    // it. The free count is not raised yet, so the chunk cannot be emptied and unmapped during the
    // unlocked work below.
    std::memset(chunks_[ci].freePage + first, kPageFreeing, static_cast<std::size_t>(pages));
  }
  // Given back lazily: the pages stay mapped read-write (whether or not the
  // system took the advice), so the next commit of them changes no mapping;
  // a chunk's pages are small blocks, soon taken again, cheapest while the
  // kernel has not reclaimed them.
  // Refused, they are decommitted; refused again, they stay committed (and
  // counted) until they are taken again or their chunk goes.
  unsigned char kind = kStorageDiscarded;
  if (!IgcVirtualDiscard(p, static_cast<std::size_t>(pages) * kPageBytes, true))
    kind = IgcVirtualDecommit(p, static_cast<std::size_t>(pages) * kPageBytes) ? kStorageReserved : kStorageCommitted;
  unsigned char storage[kChunkPages];
  std::memset(storage, kind, static_cast<std::size_t>(pages));
  char* emptied;
  std::size_t committed;
  {
    IgcMutexLock lock(mutex_);
    // The index from the first locked step still holds, because the pages being freed keep their
    // chunk in its slot.
    emptied = markFree(ci, first, pages, storage, &committed);
  }
  pageCounts.addShared(-1, -static_cast<std::int64_t>(bytes), -static_cast<std::int64_t>(pages * kPageBytes - bytes));
  // markFree has already cleared the chunk's slot, so no other thread can reach this range while
  // it is unmapped without the lock.
  if (emptied) IgcVirtualRelease(emptied, kChunkBytes, committed);
}

// Needs the mutex held. Closing the gap keeps the entries in order of age, which releaseOwn relies
// on for dropping the oldest first; removing entry 1 of 4 moves the 2 behind it.
IgcPagePool::KeptBlock IgcPagePool::dropKept(int i) noexcept {
  const KeptBlock b = kept_[i];
  keptBytes_ -= b.bytes;
  std::memmove(kept_ + i, kept_ + i + 1, static_cast<std::size_t>(keptCount_ - i - 1) * sizeof(KeptBlock));
  --keptCount_;
  return b;
}

char* IgcPagePool::takeKept(std::size_t bytes) {
  const int pages = pagesOf(bytes);
  IgcMutexLock lock(mutex_);
  // Searches from the newest entry. Entries that are not ready are passed over, since their
  // storage is still being given back by another thread.
  for (int i = keptCount_ - 1; i >= 0; --i) {
    if (!kept_[i].ready || pagesOf(kept_[i].bytes) != pages) continue;
    return dropKept(i).base;
  }
  return nullptr;
}

// Frees a large block in two locked steps with the system call in between. The first checks the
// pointer and lists the block as not ready; the second makes it ready, or removes it if it cannot
// stay. A block that is not kept ends in unmapOwn.
void IgcPagePool::releaseOwn(char* p, std::size_t bytes) {
  KeptBlock gone[kKeptBlocks];
  int goneCount = 0;
  bool listed = false;
  {
    IgcMutexLock lock(mutex_);
    // A base address that is already kept or gathered means a second free, which is refused before
    // any table changes.
    for (int i = 0; i < keptCount_; ++i)
      if (kept_[i].base == p) badFree(__LINE__);
    for (int i = 0; i < gatheredCount_; ++i)
      if (gathered_[i].base == p) badFree(__LINE__);
    if (bytes <= kKeptBytes && keeping_.load(std::memory_order_relaxed)) {
      // Room: the oldest ready entries go.
      int i = 0;
      // Drops ready entries from the oldest on until both the number and the total of bytes leave
      // room. Entries not ready belong to other frees and are stepped over, so there may still be
      // no room, hence the test that follows.
      while ((keptCount_ == kKeptBlocks || keptBytes_ + bytes > kKeptBytes) && i < keptCount_) {
        if (!kept_[i].ready) {
          ++i;
          continue;
        }
        gone[goneCount++] = dropKept(i);
      }
      listed = keptCount_ < kKeptBlocks && keptBytes_ + bytes <= kKeptBytes;
      if (listed) {
        // Not ready yet, so takeKept cannot hand it out while its storage is being discarded, but
        // a second free of it is already detected.
        kept_[keptCount_++] = {p, bytes, false};
        keptBytes_ += bytes;
      }
    }
  }
  pageCounts.addShared(-1, -static_cast<std::int64_t>(bytes), 0);
  for (int i = 0; i < goneCount; ++i) unmapOwn(gone[i].base, gone[i].bytes, 0);
  // The storage goes back at once and the mapping stays for the next block
  // of its page count. Not lazily: pages given back lazily stay in the
  // process's resident set until the kernel runs short, and the kept blocks
  // (tile rasters, up to kKeptBytes of them) would count in its peak as if
  // they were still held.
  const bool discarded = listed && IgcVirtualDiscard(p, bytes, false);
  // Keeping turned off meanwhile (it left this entry to its free) means the
  // block goes now: kept, nothing would unmap it.
  bool stays = false;
  if (listed) {
    IgcMutexLock lock(mutex_);
    stays = discarded && keeping_.load(std::memory_order_relaxed);
    // Searched again by address, because other threads may have shifted the entries while the
    // mutex was open.
    for (int i = 0; i < keptCount_; ++i) {
      if (kept_[i].base != p) continue;
      if (stays)
        kept_[i].ready = true;
      else
        dropKept(i);
      break;
    }
  }
  // The last argument is the part still counted as committed: nothing after a successful discard,
  // otherwise all of the block's committed pages.
  if (!stays) unmapOwn(p, bytes, discarded ? 0 : IgcVirtualPages(bytes).commitPages * IgcPageSize());
}

int IgcPagePool::keptCount() const noexcept {
  IgcMutexLock lock(mutex_);
  return keptCount_;
}

std::size_t IgcPagePool::keptBytes() const noexcept {
  IgcMutexLock lock(mutex_);
  return keptBytes_;
}

int IgcPagePool::gatheredCount() const noexcept {
  IgcMutexLock lock(mutex_);
  return gatheredCount_;
}

// Returns the first page of the first long enough free run at or after from, or -1. For 3 pages in
// the pattern used, free, free, used, free, free, free, the count reaches 3 at index 6 and the
// result is 4.
int IgcPagePool::findRun(const Chunk& c, int pages, int from) noexcept {
  int run = 0;
  for (int i = from < 0 ? 0 : from; i < kChunkPages; ++i) {
    run = c.freePage[i] == kPageFree ? run + 1 : 0;
    if (run == pages) return i - pages + 1;
  }
  return -1;
}

void IgcPagePool::growTable() {
  if (!IgcGrowChunkTable(chunks_, chunkCount_, kInitialChunks, 1 << 28)) IgcRaiseAlloc();
}

// Needs the mutex held. Finds a free run near the hint or opens a new chunk, marks the pages used
// and moves the hint to the run. The pages are not necessarily accessible yet; that is left to
// commitRun.
char* IgcPagePool::takeRun(int pages, int* hint, unsigned char* saved) {
  if (!chunks_) growTable();
  // A hint outside the table is reset rather than trusted, which also covers one pointing past the
  // current number of chunks.
  if (hint[0] < 0 || hint[0] >= chunkCount_ || hint[1] < 0 || hint[1] >= kChunkPages) hint[0] = hint[1] = 0;
  int ci = hint[0], from = hint[1];
  int first = -1;
  for (int visited = 0; visited < chunkCount_; ++visited) {
    const Chunk& c = chunks_[ci];
    // The free count rules out most full chunks before the page scan. Only the hinted chunk is
    // scanned from the hinted page; the others start at page 0.
    if (c.base && c.freeCount >= pages && (first = findRun(c, pages, from)) >= 0) break;
    ci = ci + 1 == chunkCount_ ? 0 : ci + 1;
    from = 0;
  }
  if (first < 0) {
    // A slot emptied by markFree is used again before the table grows. After growing, ci is the
    // first of the new slots.
    ci = 0;
    while (ci < chunkCount_ && chunks_[ci].base) ++ci;
    if (ci == chunkCount_) growTable();
    char* base = static_cast<char*>(IgcVirtualReserve(kChunkBytes));
    Chunk& c = chunks_[ci];
    c.base = base;
    c.end = base + kChunkBytes;
    c.freeCount = kChunkPages;
    std::memset(c.freePage, kPageFree, kChunkPages);
    first = 0;
  }
  Chunk& c = chunks_[ci];
  std::memset(c.freePage + first, kPageUsed, static_cast<std::size_t>(pages));
  c.freeCount -= pages;
  std::memcpy(saved, c.accessible + first, static_cast<std::size_t>(pages));
  // The states now belong to the caller's copy. The chunk shows these pages as reserved until
  // markFree writes their new states back.
  std::memset(c.accessible + first, kStorageReserved, static_cast<std::size_t>(pages));
  hint[0] = ci;
  hint[1] = first;
  return c.base + static_cast<std::size_t>(first) * kPageBytes;
}

// Needs the mutex held and changes nothing, so a rejected pointer leaves the pool intact. It must
// lie on a page boundary of a chunk, and all the given pages must be in use, which catches a
// second free.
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
      if (c.freePage[i] != kPageUsed) badFree(__LINE__);
    *firstPage = first;
    return ci;
  }
  badFree(__LINE__);
}

// Needs the mutex held. Returns null unless the whole chunk has become free; then its slot is
// cleared and the caller has to unmap the returned address. If 3 of its pages are still committed,
// *committedBytes is 3 * kPageBytes.
char* IgcPagePool::markFree(int ci, int first, int pages, const unsigned char* storage,
                           std::size_t* committedBytes) noexcept {
  Chunk& c = chunks_[ci];
  std::memset(c.freePage + first, kPageFree, static_cast<std::size_t>(pages));
  std::memcpy(c.accessible + first, storage, static_cast<std::size_t>(pages));
  c.freeCount += pages;
  *committedBytes = 0;
  if (c.freeCount < kChunkPages) return nullptr;
  for (int i = 0; i < kChunkPages; ++i)
    if (c.accessible[i] == kStorageCommitted) *committedBytes += kPageBytes;
  char* base = c.base;
  // Clearing the slot instead of removing it keeps the indexes of the other chunks valid for hints
  // and for frees under way.
  c = Chunk{};
  return base;
}

int IgcPagePool::chunkCount() const noexcept {
  IgcMutexLock lock(mutex_);
  return chunkCount_;
}

// Returns a copy made under the lock, so it may be out of date by the time the caller reads it. An
// index out of range gives an empty chunk.
IgcPagePool::Chunk IgcPagePool::chunk(int index) const noexcept {
  IgcMutexLock lock(mutex_);
  return index >= 0 && index < chunkCount_ ? chunks_[index] : Chunk{};
}

// Blocks from the heap or with their own mapping lie in no chunk and give -1.
int IgcPagePool::chunkIndexOf(const void* p) const noexcept {
  IgcMutexLock lock(mutex_);
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  for (int ci = 0; ci < chunkCount_; ++ci)
    if (chunks_[ci].base && at >= reinterpret_cast<std::uintptr_t>(chunks_[ci].base) &&
        at < reinterpret_cast<std::uintptr_t>(chunks_[ci].end))
      return ci;
  return -1;
}
