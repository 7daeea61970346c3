#pragma once
// The machine: processor count, memory status, clocks and local time.

#include <cstdint>

namespace Plat {

// Processors the process may run on (its affinity mask), at least 1; the test
// override when one is set.
int cpuCount() noexcept;
// Test hook: cpuCount() returns n from now on; 0 goes back to the system's count.
void setCpuCountOverride(int n) noexcept;

// Memory, in bytes. Physical memory is limited by the process's memory
// control group (cgroup v2 memory.max, or v1 memory.limit_in_bytes, the
// smallest along the group's ancestors); available memory by what the group
// has left.
struct MemoryStatus {
  int memoryLoad;  // percent of physical memory in use
  std::uint64_t totalPhys;
  std::uint64_t availPhys;
  std::uint64_t totalPageFile;  // physical memory plus swap
  std::uint64_t availPageFile;
  std::uint64_t totalVirtual;  // the process's address space
  std::uint64_t availVirtual;
};

MemoryStatus memoryStatus() noexcept;
// The same, reading /proc and /sys under the given folder instead of "/"
// (tests build a small tree of those files).
MemoryStatus memoryStatusUnder(const char* root) noexcept;

// A monotonic counter and its ticks per second.
std::int64_t queryCounter() noexcept;
std::int64_t counterFrequency() noexcept;

// The system time in 100 ns units since 1601-01-01 UTC.
std::uint64_t systemTime100ns() noexcept;
// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpoch1601To1970 = 116444736000000000ull;

// A broken-down time.
struct CalendarTime {
  int year;
  int month;      // 1..12
  int dayOfWeek;  // 0 = Sunday
  int day;        // 1..31
  int hour;
  int minute;
  int second;
  int millisecond;
};

// Converts a system time (100 ns since 1601, UTC) to the local time zone:
// the broken-down local time and, when localTime is not null, the same
// instant in local 100 ns units. False when the time cannot be converted.
bool toLocalTime(std::uint64_t systemTime, CalendarTime* out, std::int64_t* localTime = nullptr) noexcept;

}  // namespace Plat
