#pragma once
// Virtual memory (reserve, commit, decommit, release) and the "private heaps"
// the engine's heap slots allocate from.

#include <cstddef>

namespace Plat {

// The system page size (read from the system at each call).
std::size_t pageSize() noexcept;

// Reservations made by the engine are a whole number of these.
constexpr std::size_t kAllocationGranularity = 65536;

// Each call returns null or false on failure and stores the errno in *err.
// Ranges are widened to whole pages.

// Address space without access (PROT_NONE); nothing is charged until committed.
void* reserveMemory(std::size_t bytes, int* err) noexcept;
// Reserved and committed (read-write, zero-filled) in one step.
void* allocateMemory(std::size_t bytes, int* err) noexcept;
// Makes pages of a reservation read-write; committed pages read as zero the
// first time they are touched after a decommit.
bool commitMemory(void* address, std::size_t bytes, int* err) noexcept;
// Gives the pages' storage back to the system and removes their access.
bool decommitMemory(void* address, std::size_t bytes, int* err) noexcept;
// Gives the pages' storage back and keeps their access, with no change of
// the mapping (no mprotect). At once (MADV_DONTNEED): they leave the
// resident set now and read as zero at their next touch. Lazily (MADV_FREE,
// where the kernel has it): the kernel reclaims them when it needs memory;
// until then they stay resident, counted in the process's resident set, and
// may keep their contents; the next write to a page keeps it.
bool discardMemory(void* address, std::size_t bytes, bool lazily, int* err) noexcept;
// Unmaps a reservation or an allocation, committed pages included.
bool releaseMemory(void* address, std::size_t bytes, int* err) noexcept;
// Makes committed pages resident now, in one call, instead of with a fault at
// the first touch of each; their contents do not change. A hint: false when
// the system did not do it (no access, no memory, an older kernel).
bool prefaultMemory(void* address, std::size_t bytes) noexcept;

// Number of mmap and munmap calls made by the calls above since the start
// (for tests and benchmarks that check a steady state makes none).
struct MemoryCallCounts {
  long long maps = 0;
  long long unmaps = 0;
  long long protects = 0;  // mprotect
};
MemoryCallCounts memoryCallCounts() noexcept;

// Test hook: the next call of the given kind fails with err (not 0) and does
// nothing; each kind has its own pending failure.
enum class MemoryCall { Reserve, Allocate, Commit, Decommit, Release, Discard };
void failNextMemoryCall(MemoryCall call, int err) noexcept;

// ---- heaps ----
// A heap handle. The process heap is the runtime library's; the private heaps
// keep their identity (so the engine can tell them apart) but share that
// storage: isolation between heaps is not reproduced.
struct Heap;

Heap* processHeap() noexcept;
// A new private heap, never destroyed; null when no handle is left.
Heap* heapCreate() noexcept;
// Null (errno ENOMEM) when no memory is left.
void* heapAlloc(Heap* heap, std::size_t bytes) noexcept;
void heapFree(Heap* heap, void* block) noexcept;
// Returns the free storage of the process heap to the system (malloc_trim);
// true when any was returned. A private heap's storage is the process heap's,
// so compacting one does nothing.
bool heapCompact(Heap* heap) noexcept;
// Lists the process's heaps (the process heap first) into out, at most
// capacity of them; returns how many there are in all.
int processHeaps(Heap** out, int capacity) noexcept;

}  // namespace Plat
