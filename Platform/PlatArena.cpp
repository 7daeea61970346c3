/*
 * Hands out zero-filled blocks from large mappings by marking runs of units in a bitmap per arena.
 * take searches the listed arenas and maps a new one when none has room; give drops the pages,
 * clears the bits and unmaps an arena left empty while others remain. One mutex guards the list,
 * the bitmaps and the byte count, but mmap and madvise run outside it. piece cuts a range at arena
 * borders, because give works on one arena at a time.
 */
#include "Platform/PlatArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "Platform/PlatMemory.h"

namespace Plat {
namespace Arena {

namespace {

constexpr std::size_t kUnitBytes = kAllocationGranularity;
constexpr int kUnits = static_cast<int>(kArenaBytes / kUnitBytes);
// The unit count must be a multiple of 64, or the last units would have no bit; a 64 KiB unit, for
// example, would give 2048 units and 32 words.
constexpr int kWords = kUnits / 64;
// Address space for 256 GiB of arenas; past it blocks get mappings of their own.
constexpr int kMaxArenas = 2048;

struct Map {
  char* base;
  int usedUnits;
  int firstFree;  // no free unit below it
  std::uint64_t used[kWords];
};

std::mutex mutex;
Map* arenas[kMaxArenas];  // sorted by base
int count = 0;
// Counts whole units, so it can exceed the bytes asked for.
std::size_t taken = 0;

bool isUsed(const Map& m, int u) noexcept { return (m.used[u >> 6] >> (u & 63)) & 1; }

void mark(Map& m, int first, int units, bool used) noexcept {
  for (int u = first; u < first + units; ++u) {
    const std::uint64_t bit = std::uint64_t{1} << (u & 63);
    if (used)
      m.used[u >> 6] |= bit;
    else
      m.used[u >> 6] &= ~bit;
  }
}

// The first run of `units` free units of m, or -1.
int findRun(const Map& m, int units) noexcept {
  for (int u = m.firstFree; u + units <= kUnits;) {
    if (m.used[u >> 6] == ~std::uint64_t{0} && (u & 63) == 0) {
      u += 64;
      continue;
    }
    int run = 0;
    while (run < units && !isUsed(m, u + run)) ++run;
    if (run == units) return u;
    // Unit u + run is used, so no run can cross it: from u 10 with unit 11 used, the search
    // resumes at 12.
    u += run + 1;
  }
  return -1;
}

// Takes a run from m (under the mutex); null when it has none.
char* takeFrom(Map& m, int units) noexcept {
  const int u = findRun(m, units);
  if (u < 0) return nullptr;
  mark(m, u, units, true);
  m.usedUnits += units;
  // A run taken higher up leaves the unit at firstFree free, so the mark moves only when the run
  // began there. In a full arena it reaches kUnits, and findRun then gives -1 at once.
  if (u == m.firstFree) {
    int f = u + units;
    while (f < kUnits && isUsed(m, f)) ++f;
    m.firstFree = f;
  }
  taken += static_cast<std::size_t>(units) * kUnitBytes;
  return m.base + static_cast<std::size_t>(u) * kUnitBytes;
}

// The index of the first arena whose base is above p (under the mutex).
int upperIndex(const char* p) noexcept {
  return static_cast<int>(std::upper_bound(arenas, arenas + count, p, [](const char* a, const Map* m) {
                            return a < m->base;
                          }) -
                          arenas);
}

// The arena that holds p, or null (under the mutex).
Map* holder(const char* p) noexcept {
  const int i = upperIndex(p);
  if (i == 0) return nullptr;
  Map* m = arenas[i - 1];
  return p < m->base + kArenaBytes ? m : nullptr;
}

}  // namespace

void* take(std::size_t bytes) noexcept {
  if (bytes == 0 || bytes > kMaxBlockBytes) return nullptr;
  const int units = static_cast<int>((bytes + kUnitBytes - 1) / kUnitBytes);
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Highest base first. The free units may be scattered, so takeFrom can still fail and the
    // search goes on.
    for (int i = count - 1; i >= 0; --i)
      if (kUnits - arenas[i]->usedUnits >= units)
        if (char* p = takeFrom(*arenas[i], units)) return p;
    if (count == kMaxArenas) return nullptr;
  }
  Map* m = static_cast<Map*>(std::calloc(1, sizeof(Map)));
  if (!m) return nullptr;
  void* base = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    std::free(m);
    return nullptr;
  }
  m->base = static_cast<char*>(base);
  std::lock_guard<std::mutex> hold(mutex);
  // Other threads may have filled the list while this one mapped its arena without the mutex.
  if (count == kMaxArenas) {
    munmap(base, kArenaBytes);
    std::free(m);
    return nullptr;
  }
  const int at = upperIndex(m->base);
  std::move_backward(arenas + at, arenas + count, arenas + count + 1);
  arenas[at] = m;
  ++count;
  // Finds room at once: the mutex has been held since the arena was listed, and its zeroed bitmap
  // has every unit free.
  return takeFrom(*m, units);
}

std::size_t piece(const char* start, std::size_t length, bool* inArena) noexcept {
  std::lock_guard<std::mutex> hold(mutex);
  if (const Map* m = holder(start)) {
    *inArena = true;
    return std::min<std::size_t>(length, static_cast<std::size_t>(m->base + kArenaBytes - start));
  }
  *inArena = false;
  const int i = upperIndex(start);
  if (i == count) return length;
  return std::min<std::size_t>(length, static_cast<std::size_t>(arenas[i]->base - start));
}

bool give(char* start, std::size_t length, int* err) noexcept {
  Map* m;
  {
    std::lock_guard<std::mutex> hold(mutex);
    m = holder(start);
  }
  if (!m || length == 0) {
    *err = EINVAL;
    return false;
  }
  // m stays mapped without the mutex as long as the caller's units are still marked used, since
  // only an arena with none is removed.
  const std::size_t offset = static_cast<std::size_t>(start - m->base);
  const int first = static_cast<int>(offset / kUnitBytes);
  const int last = static_cast<int>(std::min<std::size_t>((offset + length + kUnitBytes - 1) / kUnitBytes, kUnits));
  // The pages go before the units: once free, another thread may take them.
  char* from = m->base + static_cast<std::size_t>(first) * kUnitBytes;
  if (madvise(from, static_cast<std::size_t>(last - first) * kUnitBytes, MADV_DONTNEED) != 0) {
    *err = errno;
    return false;
  }
  Map* empty = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex);
    int freed = 0;
    // Counts only units still marked, so free units within the range do not lower the totals.
    for (int u = first; u < last; ++u) freed += isUsed(*m, u);
    mark(*m, first, last - first, false);
    m->usedUnits -= freed;
    m->firstFree = std::min(m->firstFree, first);
    taken -= static_cast<std::size_t>(freed) * kUnitBytes;
    if (m->usedUnits == 0 && count > 1) {
      const int at = upperIndex(m->base) - 1;
      std::move(arenas + at + 1, arenas + count, arenas + at);
      --count;
      empty = m;
    }
  }
  // Already off the list, so no other thread can find it, and the slow unmapping needs no mutex.
  if (empty) {
    munmap(empty->base, kArenaBytes);
    std::free(empty);
  }
  return true;
}

int arenaCount() noexcept {
  std::lock_guard<std::mutex> hold(mutex);
  return count;
}

std::size_t takenBytes() noexcept {
  std::lock_guard<std::mutex> hold(mutex);
  return taken;
}

}  // namespace Arena
}  // namespace Plat
