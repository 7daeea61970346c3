/*
 * Manages page ranges through mmap, mprotect, madvise and munmap, and provides heap handles on top
 * of malloc. Reserved ranges become usable through commitMemory, while allocateMemory gives usable
 * memory at once, from the Arena when it can. releaseMemory therefore splits a range into arena
 * pieces and mappings. The calls that take err write it only on failure and first consume a
 * failure set by failNextMemoryCall. Counters, pending failures and the heap count are atomics
 * shared by all threads.
 */
#include "Platform/PlatMemory.h"

#include "Platform/PlatArena.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace Plat {

namespace {

// Counts attempts, including those that fail, and blocks taken from the Arena as well.
std::atomic<long long> mapCalls{0};
std::atomic<long long> unmapCalls{0};
std::atomic<long long> protectCalls{0};

// The pending injected failure of each kind of call: its errno, or 0.
std::atomic<int> injected[static_cast<int>(MemoryCall::Discard) + 1];

bool injectedFailure(MemoryCall call, int* err) noexcept {
  std::atomic<int>& slot = injected[static_cast<int>(call)];
  if (slot.load(std::memory_order_relaxed) == 0) return false;
  // The exchange lets a single thread consume the failure; another that also saw it pending gets 0
  // here and carries on. The plain load above spares the usual case this write.
  int v = slot.exchange(0, std::memory_order_relaxed);
  if (v == 0) return false;
  *err = v;
  return true;
}

// The page range that covers [address, address + bytes).
void pageRange(void* address, std::size_t bytes, void** start, std::size_t* length) noexcept {
  // Rounds outward, which needs a page size that is a power of two. With 4096-byte pages, address
  // 5000 and 4000 bytes give start 4096 and length 8192. Callers that drop or unmap pages thus
  // also affect neighbouring bytes on the first and last page.
  std::uintptr_t ps = pageSize();
  std::uintptr_t a = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t first = a & ~(ps - 1);
  std::uintptr_t last = (a + bytes + ps - 1) & ~(ps - 1);
  *start = reinterpret_cast<void*>(first);
  *length = last - first;
}

void* mapAnonymous(std::size_t bytes, int prot, int* err) noexcept {
  if (bytes == 0) {
    *err = EINVAL;
    return nullptr;
  }
  mapCalls.fetch_add(1, std::memory_order_relaxed);
  void* p = mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    *err = errno;
    return nullptr;
  }
  return p;
}

}  // namespace

std::size_t pageSize() noexcept {
  // The engine keeps the one stored copy (IgcQueryPageSize); this reads the system's.
  long v = sysconf(_SC_PAGESIZE);
  return v > 0 ? static_cast<std::size_t>(v) : 4096;
}

void* reserveMemory(std::size_t bytes, int* err) noexcept {
  if (injectedFailure(MemoryCall::Reserve, err)) return nullptr;
  // PROT_NONE claims addresses only: any access faults until commitMemory opens the pages.
  return mapAnonymous(bytes, PROT_NONE, err);
}

void* allocateMemory(std::size_t bytes, int* err) noexcept {
  if (injectedFailure(MemoryCall::Allocate, err)) return nullptr;
  if (void* p = Arena::take(bytes)) {
    mapCalls.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  return mapAnonymous(bytes, PROT_READ | PROT_WRITE, err);
}

bool commitMemory(void* address, std::size_t bytes, int* err) noexcept {
  if (injectedFailure(MemoryCall::Commit, err)) return false;
  void* start;
  std::size_t length;
  pageRange(address, bytes, &start, &length);
  if (length == 0) return true;
  protectCalls.fetch_add(1, std::memory_order_relaxed);
  if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

bool decommitMemory(void* address, std::size_t bytes, int* err) noexcept {
  if (injectedFailure(MemoryCall::Decommit, err)) return false;
  void* start;
  std::size_t length;
  pageRange(address, bytes, &start, &length);
  if (length == 0) return true;
  protectCalls.fetch_add(1, std::memory_order_relaxed);
  // The contents are dropped but the addresses stay mapped, so commitMemory can open them again,
  // reading as zero. If madvise fails, the protection is left as it was.
  if (madvise(start, length, MADV_DONTNEED) != 0 || mprotect(start, length, PROT_NONE) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

bool discardMemory(void* address, std::size_t bytes, bool lazily, int* err) noexcept {
  if (injectedFailure(MemoryCall::Discard, err)) return false;
  void* start;
  std::size_t length;
  pageRange(address, bytes, &start, &length);
  if (length == 0) return true;
#ifdef MADV_FREE
  if (lazily) {
    // The kernel takes these pages when it needs memory, so until they are written again they may
    // read as the old data or as zero.
    if (madvise(start, length, MADV_FREE) == 0) return true;
    if (errno != EINVAL) {
      *err = errno;
      return false;
    }
  }
#endif
  // At once, or a kernel without MADV_FREE: the pages are dropped now (they
  // read as zero).
  if (madvise(start, length, MADV_DONTNEED) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

bool prefaultMemory(void* address, std::size_t bytes) noexcept {
  void* start;
  std::size_t length;
  pageRange(address, bytes, &start, &length);
  if (length == 0) return false;
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif
  // Faults the pages in for writing without changing their contents. A kernel that does not know
  // the request fails it, so false only means that the pages will be faulted in on first use, if
  // they are accessible.
  return madvise(start, length, MADV_POPULATE_WRITE) == 0;
}

bool releaseMemory(void* address, std::size_t bytes, int* err) noexcept {
  if (injectedFailure(MemoryCall::Release, err)) return false;
  void* start;
  std::size_t length;
  pageRange(address, bytes, &start, &length);
  if (length == 0) {
    *err = EINVAL;
    return false;
  }
  // Counts once per call, however many pieces the range has.
  unmapCalls.fetch_add(1, std::memory_order_relaxed);
  // A range may hold blocks of an arena and mappings of their own side by side.
  bool released = true;
  for (char* p = static_cast<char*>(start); length != 0;) {
    bool inArena;
    const std::size_t n = Arena::piece(p, length, &inArena);
    // A failed piece does not stop the loop, so the rest is still released; err keeps the last
    // failure.
    if (inArena ? !Arena::give(p, n, err) : munmap(p, n) != 0) {
      if (!inArena) *err = errno;
      released = false;
    }
    p += n;
    length -= n;
  }
  return released;
}

MemoryCallCounts memoryCallCounts() noexcept {
  // The three loads are separate, so calls running meanwhile may show in one count and not in
  // another.
  return {mapCalls.load(std::memory_order_relaxed), unmapCalls.load(std::memory_order_relaxed),
          protectCalls.load(std::memory_order_relaxed)};
}

void failNextMemoryCall(MemoryCall call, int err) noexcept {
  // A second call before the failure is consumed replaces it, and an err of 0 cancels it.
  injected[static_cast<int>(call)].store(err, std::memory_order_relaxed);
}

// ---- heaps ----

struct Heap {
  // The slot in heaps. A heap owns no memory: heapAlloc and heapFree ignore it and use malloc and
  // free.
  int index;
};

namespace {

constexpr int kMaxHeaps = 64;
Heap heaps[kMaxHeaps] = {};
std::atomic<int> heapCount{1};  // slot 0 is the process heap

}  // namespace

Heap* processHeap() noexcept { return &heaps[0]; }

Heap* heapCreate() noexcept {
  int n = heapCount.load(std::memory_order_relaxed);
  do {
    // Slots are not given back, so 63 heaps can be created beside the process heap. A failed
    // exchange reloads n, and the limit is tested again.
    if (n >= kMaxHeaps) return nullptr;
  } while (!heapCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
  heaps[n].index = n;
  return &heaps[n];
}

void* heapAlloc(Heap*, std::size_t bytes) noexcept { return std::malloc(bytes); }

void heapFree(Heap*, void* block) noexcept { std::free(block); }

// malloc_trim works on the whole process, so only the process heap accepts it; false also means
// that nothing could be returned to the system.
bool heapCompact(Heap* heap) noexcept { return heap == processHeap() && malloc_trim(0) != 0; }

int processHeaps(Heap** out, int capacity) noexcept {
  int n = heapCount.load(std::memory_order_acquire);
  for (int i = 0; i < n && i < capacity; ++i) out[i] = &heaps[i];
  // Returns the full count even when out is too small: 3 heaps with a capacity of 2 fill two
  // entries and return 3.
  return n;
}

}  // namespace Plat
