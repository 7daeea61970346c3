#pragma once
// Dates as UTC milliseconds since 1970-01-01 00:00, with the conversions from
// and to system times (broken-down UTC) and file times (100 ns since 1601).

#include <cstdint>
#include <ctime>

#include "Platform/PlatSystem.h"

// A broken-down time: year, month (1-12), day of the week, day, hour, minute,
// second, millisecond.
using IgcSystemTime = Plat::CalendarTime;

// 100 ns units since 1601-01-01 00:00 UTC.
struct IgcFileTime {
  std::uint64_t time100ns = 0;
};

class IgcDate {
 public:
  // 100 ns units from 1601 to 1970.
  static constexpr std::int64_t kFileTimeEpoch = 116444736000000000ll;

  // The current UTC time.
  IgcDate();
  // A UTC system time; a time the conversion refuses (a field out of range, a
  // year before 1601 or after 30827) raises IgcEx_System (location IgcDate).
  explicit IgcDate(const IgcSystemTime& utc);
  // (file time - kFileTimeEpoch) / 10000.
  explicit IgcDate(const IgcFileTime& fileTime) noexcept
      : ms_((static_cast<std::int64_t>(fileTime.time100ns) - kFileTimeEpoch) / 10000) {}

  static IgcDate fromMilliseconds(std::int64_t ms) noexcept { return IgcDate(ms, 0); }
  std::int64_t milliseconds() const noexcept { return ms_; }

  // milliseconds * 10000 + kFileTimeEpoch.
  IgcFileTime toFileTime() const noexcept;
  // The local time as the nine fields of a struct tm (the others 0): tm_yday
  // counts from 1 for the first of January, unlike C's, so the result is not
  // for strftime or mktime; tm_isdst is -1. All fields 0 but tm_isdst (-1)
  // when the date cannot be converted.
  std::tm toLocalTm() const noexcept;

  friend bool operator==(IgcDate a, IgcDate b) noexcept { return a.ms_ == b.ms_; }
  friend bool operator<(IgcDate a, IgcDate b) noexcept { return a.ms_ < b.ms_; }

 private:
  IgcDate(std::int64_t ms, int) noexcept : ms_(ms) {}

  std::int64_t ms_;
};
