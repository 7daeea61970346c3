#pragma once
// The page pool: blocks of 2048 bytes and more as whole 4096-byte pages,
// taken from 32-page reservations and committed and decommitted per block,
// so that freed raster memory goes back to the system at once. Blocks below
// 2048 bytes come from the heaps; blocks of 16 pages and more get their own
// virtual memory. The caller passes the same byte count to alloc and free.
//
// Freed chunk pages give their storage back lazily (uncounted; the kernel
// reclaims it when it needs memory, and a page taken again before that is
// only cleared). A freed block of its own memory gives its storage back at
// once (uncounted, and out of the resident set: these are the tile rasters,
// and lazily freed ones would stay in the process's resident set) but keeps
// its mapping for a while: the next block of the same page count takes it,
// zero-filled, without a new mapping (a tile raster of an image is usually
// the size of the last one freed). At most
// kKeptBlocks mappings of at most kKeptBytes in all are kept, the oldest
// unmapped first. While keeping is off (the engine's stop frees what it
// held, and nothing will take it again) a freed block of its own memory is
// unmapped at once: discarded first, its pages were walked twice.
//
// While unmaps are gathered, a block of its own memory that would be unmapped
// is listed instead, and the list is unmapped at one go, adjacent mappings in
// one call, by unmapGathered. The engine's stop gathers: its workers free the
// cached blocks by the hundred at once, and the system gives pages back no
// faster from several threads than from one (each unmap also stops every
// other running thread of the process to flush its view of the mapping), so
// the stop unmaps them itself once its threads are gone.

#include <atomic>
#include <cstddef>

#include "Igc/IgcMemFree.h"
#include "Igc/IgcMutex.h"

class IgcPagePool {
 public:
  static constexpr std::size_t kPageBytes = 4096;
  static constexpr int kChunkPages = 32;
  static constexpr std::size_t kChunkBytes = kPageBytes * kChunkPages;
  static constexpr std::size_t kMinBytes = 2048;
  static constexpr int kOwnMemoryPages = 16;
  static constexpr int kInitialChunks = 16;
  static constexpr int kKeptBlocks = 512;
  static constexpr std::size_t kKeptBytes = std::size_t{512} << 20;

  // A page's freePage flag: used, free, or on its way back (its block's free
  // has passed its check and gives the storage back: nothing takes or frees
  // the page meanwhile).
  enum : unsigned char { kPageUsed = 0, kPageFree = 1, kPageFreeing = 2 };
  // What a free page's storage is, its accessible flag: reserved only (never
  // committed, or decommitted); given back lazily (it stays mapped
  // read-write and the kernel reclaims its storage when it needs it, so
  // committing it again needs no change of the mapping); or still committed
  // and counted, because the system refused both ways of giving it back.
  enum : unsigned char { kStorageReserved = 0, kStorageDiscarded = 1, kStorageCommitted = 2 };

  // A chunk record: a page's freePage and accessible flags. A record whose
  // base is null holds no chunk.
  struct Chunk {
    char* base;
    char* end;
    int freeCount;
    unsigned char freePage[kChunkPages];
    unsigned char accessible[kChunkPages];
  };

  // Where a block of a byte count comes from: below 2048 bytes (or with the
  // page pool off) the heaps, from 16 pages on its own virtual memory,
  // otherwise a run of pages of a chunk. Both alloc entry points and free
  // route by it.
  enum class Route { Heap, Pages, OwnMemory };
  static Route route(std::size_t bytes) noexcept;
  // ceil(bytes / 4096).
  static int pagesOf(std::size_t bytes) noexcept;

  constexpr IgcPagePool() noexcept = default;
  // Releases the pool's chunks (pools made by tests; the process pool is never destroyed).
  ~IgcPagePool();
  IgcPagePool(const IgcPagePool&) = delete;
  IgcPagePool& operator=(const IgcPagePool&) = delete;

  // The process pool, with the calling thread's hints.
  static void* alloc(std::size_t bytes);
  // Whether the process pool keeps the mappings of freed blocks of their
  // own memory (on at load).
  static void keepFreedBlocks(bool keep);
  static bool keepsFreedBlocks() noexcept;
  // Whether the process pool gathers its unmaps (off at load), and the
  // unmapping of what it gathered (which turns gathering off).
  static void gatherUnmaps();
  static void unmapGathered();
  // Raises IgcEx_LogicError for a block the pool does not hold as given.
  static void free(void* p, std::size_t bytes);
  static IgcPagePool& process() noexcept;

  // This pool with the calling thread's hints.
  void* allocate(std::size_t bytes);
  // This pool with the given hint {chunk index, page index} for the block's page count.
  void* allocate(std::size_t bytes, int* hint);
  void release(void* p, std::size_t bytes);

  // Turned off, the ready kept mappings are unmapped and every later free of
  // a block of its own memory unmaps it; turned on, freed blocks are kept again.
  void setKeeping(bool keep);
  // Gathering on: the blocks of their own memory that would be unmapped
  // (freed with keeping off or past the kept bounds, kept ones dropped) are
  // listed, their storage still counted as it was, until unmapGathering
  // unmaps them all, in address order, a run of adjacent mappings in one
  // call, and turns gathering off. A block that cannot be listed (no memory
  // for the list) is unmapped at once.
  void setGathering();
  void unmapGathering();

  // The first run of `pages` free pages of a record at or after page `from`; -1 when none.
  static int findRun(const Chunk& chunk, int pages, int from) noexcept;

  // Diagnostics.
  // The freed blocks of their own memory kept, and their bytes.
  int keptCount() const noexcept;
  std::size_t keptBytes() const noexcept;
  // The mappings gathered for unmapping.
  int gatheredCount() const noexcept;
  int chunkCount() const noexcept;
  Chunk chunk(int index) const noexcept;
  // The record that holds p, or -1.
  int chunkIndexOf(const void* p) const noexcept;
  // Statistics of all page pools, counted with atomic adds.
  static const IgcAllocCounts& counts() noexcept;

 private:
  void* allocateRouted(std::size_t bytes, int* hint, bool threadHint);
  // Takes a run; saved (kChunkPages bytes) receives its pages' storage
  // flags, which the run loses.
  char* takeRun(int pages, int* hint, unsigned char* saved);
  // Commits a taken run, zero-filled, counting each page that was not
  // counted; storage holds its pages' flags and each page committed so far
  // becomes kStorageCommitted (what a failure gives back).
  static void commitRun(char* p, int pages, unsigned char* storage);
  int locate(const void* p, int pages, int* firstPage) const;
  // Marks a run free with its storage flag; an emptied chunk leaves the
  // table and is returned with the bytes of it still committed.
  char* markFree(int chunkIndex, int firstPage, int pages, const unsigned char* storage,
                 std::size_t* committedBytes) noexcept;
  void growTable();

  // A kept block of its own memory: its address, the byte count it was
  // allocated with, and whether its storage has been given back (until then
  // its free is under way: nothing takes it, a second free of it fails).
  struct KeptBlock {
    char* base;
    std::size_t bytes;
    bool ready;
  };
  // Takes entry i off the list (under the mutex).
  KeptBlock dropKept(int i) noexcept;
  // A ready kept block of the byte count's pages, off the list (the latest
  // kept first); null when none.
  char* takeKept(std::size_t bytes);
  // Frees a block of its own memory: listed first (a block already listed
  // is freed twice: IgcEx_LogicError), discarded, then ready. A block
  // that alone passes kKeptBytes, or finds no room (every older entry still
  // being freed), or whose storage the system refuses to discard, is
  // unmapped at once; the ready entries that make room, the oldest first,
  // are unmapped.
  void releaseOwn(char* p, std::size_t bytes);
  // Unmaps a block of its own memory of `bytes` (as allocated) of which
  // `committed` bytes are still counted as committed, or lists it while
  // gathering. Called outside the mutex.
  void unmapOwn(char* p, std::size_t bytes, std::size_t committed);

  // A mapping gathered for unmapping: address, mapped bytes, bytes of it
  // counted as committed.
  struct Gathered {
    char* base;
    std::size_t bytes;
    std::size_t committed;
  };

  mutable IgcMutex mutex_{"IgcPagePool::Mutex"};
  Chunk* chunks_ = nullptr;
  int chunkCount_ = 0;
  KeptBlock kept_[kKeptBlocks] = {};
  int keptCount_ = 0;
  std::size_t keptBytes_ = 0;
  std::atomic<bool> keeping_{true};
  bool gathering_ = false;
  Gathered* gathered_ = nullptr;
  int gatheredCount_ = 0;
  int gatheredRoom_ = 0;
};
