#pragma once
// Thin wrappers over the virtual-memory calls that keep the process-wide
// counters of committed and of reserved-but-uncommitted bytes.

#include <cstddef>
#include <cstdint>

#include "Igc/IgcException.h"

// Pages a request of the given size commits and reserves: commit =
// ceil(bytes / page size) (0 for 0 bytes), reserve = ceil(max(commit pages *
// page size, 65536) / page size).
struct IgcVirtualPageCount {
  std::size_t commitPages;
  std::size_t reservePages;
};
IgcVirtualPageCount IgcVirtualPages(std::size_t bytes) noexcept;

// Reserves the reserve pages and commits the commit pages at their start;
// raises IgcEx_VirtMemory_AllocFailure.
void* IgcVirtualAlloc(std::size_t bytes);
// Gives back a block of IgcVirtualAlloc (same byte count); whether the release succeeded.
bool IgcVirtualFree(void* address, std::size_t bytes);
// Reserves without committing; raises IgcEx_VirtMemory_ReserveFailure.
void* IgcVirtualReserve(std::size_t bytes);
// Decommits and releases a reservation of IgcVirtualReserve; whether the release succeeded.
bool IgcVirtualRelease(void* address, std::size_t bytes);
// The same for a reservation of which committedBytes are still committed.
bool IgcVirtualRelease(void* address, std::size_t bytes, std::size_t committedBytes);
// Commits pages inside a reservation; raises IgcEx_VirtMemory_CommitFailure,
// and IgcEx_LogicError for a null address.
void* IgcVirtualCommit(void* address, std::size_t bytes);
// Decommits pages inside a reservation; false when the system refused.
// Raises IgcEx_LogicError for a null address.
bool IgcVirtualDecommit(void* address, std::size_t bytes);
// A decommit that leaves the pages mapped and accessible, their storage
// given back at once or lazily (Plat::discardMemory): counted as
// decommitted; false when the system refused.
bool IgcVirtualDiscard(void* address, std::size_t bytes, bool lazily);
// Commits pages that a discard (lazily or not, as given) left accessible:
// counted as committed, and reading as zero as freshly committed pages do
// (pages given back lazily are cleared; pages given back at once read as
// zero already and are made resident in one call).
void* IgcVirtualRecommit(void* address, std::size_t bytes, bool lazily);

// Bytes committed through these wrappers, and bytes reserved but not committed.
std::int64_t IgcVirtualCommittedBytes() noexcept;
std::int64_t IgcVirtualReservedBytes() noexcept;

// A failed virtual-memory call: "System error %d: %s at line %d" with the
// system error code, its text and the source line of the raise. Raised with
// the static location.
class IgcEx_VirtMemory : public IgcEx_Alloc {
 public:
  const char* description() const override { return text_; }
  int code() const noexcept { return code_; }
  int line() const noexcept { return line_; }

 protected:
  IgcEx_VirtMemory(int code, int line) noexcept;

 private:
  int code_;
  int line_;
  char text_[200];
};

class IgcEx_VirtMemory_AllocFailure : public IgcEx_VirtMemory {
 public:
  IgcEx_VirtMemory_AllocFailure(int code, int line) noexcept : IgcEx_VirtMemory(code, line) {}
};

class IgcEx_VirtMemory_ReserveFailure : public IgcEx_VirtMemory {
 public:
  IgcEx_VirtMemory_ReserveFailure(int code, int line) noexcept : IgcEx_VirtMemory(code, line) {}
};

class IgcEx_VirtMemory_CommitFailure : public IgcEx_VirtMemory {
 public:
  IgcEx_VirtMemory_CommitFailure(int code, int line) noexcept : IgcEx_VirtMemory(code, line) {}
};
