#pragma once
// Read-write allocations carved out of a few large mappings, in units of the
// allocation granularity, instead of a mapping each.
//
// Every mmap and munmap takes the process's address-space lock for writing,
// and a thread's first touch of a page in a mapping made since (the kernel
// prepares the mapping's reverse map then) takes it for reading: with each
// tile raster a mapping of its own, a worker that faults in its new tile
// waits for every other worker's mapping call, and a worker preempted while
// it holds the lock stops them all. The arenas are mapped once; a block
// taken from one is already part of a prepared mapping, and a block given
// back has its pages dropped (they read as zero at their next touch, as a
// new mapping's do) with no change of the mapping. An arena that becomes
// wholly free is unmapped, except the last one.
#include <cstddef>

namespace Plat {
namespace Arena {

// Blocks above this come from mappings of their own.
constexpr std::size_t kMaxBlockBytes = std::size_t{32} << 20;
constexpr std::size_t kArenaBytes = std::size_t{128} << 20;

// A zero-filled read-write block of at least bytes, page-aligned, its
// units its own up to the next unit; null when it is too large for an arena
// or no arena could be mapped (the caller then maps it itself). Its pages
// keep their access for as long as it is taken: a block of an arena is
// never decommitted.
void* take(std::size_t bytes) noexcept;

// The leading piece of the page range [start, start + length): its length,
// and whether it lies in an arena (true) or outside every arena (false). An
// arena piece ends where its arena ends; an outside piece where the next
// arena begins.
std::size_t piece(const char* start, std::size_t length, bool* inArena) noexcept;

// Gives back a piece that lies in an arena: its pages dropped, its units
// free. False, with the errno in *err, when the system refused to drop the
// pages (the units stay taken).
bool give(char* start, std::size_t length, int* err) noexcept;

// The arenas mapped now and the bytes taken from them (for tests).
int arenaCount() noexcept;
std::size_t takenBytes() noexcept;

}  // namespace Arena
}  // namespace Plat
