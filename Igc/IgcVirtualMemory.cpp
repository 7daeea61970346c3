/*
 * Hands out page memory through the Plat calls and keeps two process-wide tallies: bytes
 * committed, and bytes reserved but not committed. IgcVirtualPages turns every byte size into page
 * counts, so a block must be freed or released with the size it was obtained with. Otherwise the
 * unmapped range and the tallies no longer match the allocation. Commit and decommit, like
 * recommit and discard, move the same bytes from one tally to the other.
 */
#include "Igc/IgcVirtualMemory.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Igc/IgcMisc.h"
#include "Igc/IgcSysErrno.h"
#include "Platform/PlatError.h"
#include "Platform/PlatMemory.h"

namespace {

// Relaxed order is enough for plain statistics. The two tallies are updated one after the other,
// so a reader may catch a state between the updates.
std::atomic<std::int64_t> committedBytes{0};
std::atomic<std::int64_t> reservedBytes{0};

// The one stored page size (fetched once with IgcQueryPageSize).
std::size_t pageSize() noexcept { return IgcPageSize(); }

std::int64_t bytesOf(std::size_t pages) noexcept { return static_cast<std::int64_t>(pages * pageSize()); }

void count(std::atomic<std::int64_t>& counter, std::int64_t delta) noexcept {
  if (delta) counter.fetch_add(delta, std::memory_order_relaxed);
}

// Throws on null, unlike free and release, which answer null with false.
void checkAddress(void* address) {
  if (!address)
    throw new IgcEx_LogicError(IgcNewWhere("IgcVirtualMemory", __LINE__),
                               "Virtual memory logic error: invalid argument");
}

}  // namespace

IgcEx_VirtMemory::IgcEx_VirtMemory(int code, int line) noexcept
    : IgcEx_Alloc(IgcStaticNowhere()), code_(code), line_(line) {
  IgcSysErrno sysErrno(code);
  std::snprintf(text_, sizeof text_, "System error %d: %s at line %d", code, sysErrno.text(), line);
}

// Rounds up to whole pages, and reserves at least one allocation granule. With 4096-byte pages and
// a granularity of 65536, 5000 bytes give 2 commit pages and 16 reserve pages; 70000 bytes give 18
// of both. Zero bytes commit nothing but still reserve 16 pages.
IgcVirtualPageCount IgcVirtualPages(std::size_t bytes) noexcept {
  std::size_t ps = pageSize();
  std::size_t commit = bytes / ps + (bytes % ps != 0);
  std::size_t span = commit * ps > Plat::kAllocationGranularity ? commit * ps : Plat::kAllocationGranularity;
  return {commit, span / ps + (span % ps != 0)};
}

void* IgcVirtualAlloc(std::size_t bytes) {
  IgcVirtualPageCount pages = IgcVirtualPages(bytes);
  int err = 0;
  void* p;
  // A block smaller than the granule is reserved whole and only its leading pages are committed;
  // otherwise one call does both.
  if (pages.reservePages > pages.commitPages) {
    p = Plat::reserveMemory(pages.reservePages * pageSize(), &err);
    if (p && pages.commitPages && !Plat::commitMemory(p, pages.commitPages * pageSize(), &err)) {
      // A separate variable, so that the release cannot overwrite the commit error that the
      // exception below reports.
      int ignored;
      Plat::releaseMemory(p, pages.reservePages * pageSize(), &ignored);
      p = nullptr;
    }
  } else {
    p = Plat::allocateMemory(pages.commitPages * pageSize(), &err);
  }
  if (!p) throw new IgcEx_VirtMemory_AllocFailure(Plat::captureErrno(err), __LINE__);
  count(committedBytes, bytesOf(pages.commitPages));
  // Only the uncommitted rest counts as reserved: for 2 of 16 pages of 4096 bytes, that is 57344
  // bytes, with 8192 committed.
  count(reservedBytes, bytesOf(pages.reservePages - pages.commitPages));
  return p;
}

// Unmaps the whole reservation; false, with the error captured, when that fails.
static bool unmapReservation(void* address, const IgcVirtualPageCount& pages) {
  int err = 0;
  if (Plat::releaseMemory(address, pages.reservePages * pageSize(), &err)) return true;
  Plat::captureErrno(err);
  return false;
}

bool IgcVirtualFree(void* address, std::size_t bytes) {
  if (!address) return false;
  IgcVirtualPageCount pages = IgcVirtualPages(bytes);
  // Unmapping gives back the committed pages and the reservation together.
  if (!unmapReservation(address, pages)) return false;
  count(committedBytes, -bytesOf(pages.commitPages));
  count(reservedBytes, -bytesOf(pages.reservePages - pages.commitPages));
  return true;
}

void* IgcVirtualReserve(std::size_t bytes) {
  IgcVirtualPageCount pages = IgcVirtualPages(bytes);
  int err = 0;
  void* p = Plat::reserveMemory(pages.reservePages * pageSize(), &err);
  if (!p) throw new IgcEx_VirtMemory_ReserveFailure(Plat::captureErrno(err), __LINE__);
  count(reservedBytes, bytesOf(pages.reservePages));
  return p;
}

bool IgcVirtualRelease(void* address, std::size_t bytes) { return IgcVirtualRelease(address, bytes, 0); }

// The caller states how many bytes are still committed, since nothing here records it per block.
// The unmapping does not depend on that number, but the split between the tallies does.
bool IgcVirtualRelease(void* address, std::size_t bytes, std::size_t committed) {
  if (!address) return false;
  IgcVirtualPageCount pages = IgcVirtualPages(bytes);
  if (!unmapReservation(address, pages)) return false;
  const std::size_t committedPages = committed ? IgcVirtualPages(committed).commitPages : 0;
  count(committedBytes, -bytesOf(committedPages));
  count(reservedBytes, -bytesOf(pages.reservePages - committedPages));
  return true;
}

// The pages must lie in a reservation and not be committed yet, as a second commit of the same
// pages would be counted twice.
void* IgcVirtualCommit(void* address, std::size_t bytes) {
  checkAddress(address);
  IgcVirtualPageCount pages = IgcVirtualPages(bytes);
  int err = 0;
  if (!Plat::commitMemory(address, pages.commitPages * pageSize(), &err))
    throw new IgcEx_VirtMemory_CommitFailure(Plat::captureErrno(err), __LINE__);
  count(reservedBytes, -bytesOf(pages.commitPages));
  count(committedBytes, bytesOf(pages.commitPages));
  return address;
}

bool IgcVirtualDecommit(void* address, std::size_t bytes) {
  checkAddress(address);
  IgcVirtualPageCount pages = IgcVirtualPages(bytes);
  int err = 0;
  if (!Plat::decommitMemory(address, pages.commitPages * pageSize(), &err)) {
    Plat::captureErrno(err);
    return false;
  }
  count(committedBytes, -bytesOf(pages.commitPages));
  count(reservedBytes, bytesOf(pages.commitPages));
  return true;
}

bool IgcVirtualDiscard(void* address, std::size_t bytes, bool lazily) {
  checkAddress(address);
  IgcVirtualPageCount pages = IgcVirtualPages(bytes);
  int err = 0;
  if (!Plat::discardMemory(address, pages.commitPages * pageSize(), lazily, &err)) {
    Plat::captureErrno(err);
    return false;
  }
  count(committedBytes, -bytesOf(pages.commitPages));
  count(reservedBytes, bytesOf(pages.commitPages));
  return true;
}

// Reverses the tally change made by IgcVirtualDiscard.
void* IgcVirtualRecommit(void* address, std::size_t bytes, bool lazily) {
  checkAddress(address);
  IgcVirtualPageCount pages = IgcVirtualPages(bytes);
  // Clears whole pages, so bytes beyond the requested size up to the page end become zero too.
  if (lazily)
    std::memset(address, 0, pages.commitPages * pageSize());
  else
    Plat::prefaultMemory(address, pages.commitPages * pageSize());  // a hint: faults do it otherwise
  count(reservedBytes, -bytesOf(pages.commitPages));
  count(committedBytes, bytesOf(pages.commitPages));
  return address;
}

std::int64_t IgcVirtualCommittedBytes() noexcept { return committedBytes.load(std::memory_order_relaxed); }

std::int64_t IgcVirtualReservedBytes() noexcept { return reservedBytes.load(std::memory_order_relaxed); }
