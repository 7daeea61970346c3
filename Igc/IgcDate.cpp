/*
 * Holds a moment as milliseconds since 1970-01-01 UTC and converts it to and from file time, which
 * counts 100 ns units from 1601. A calendar time is range-checked, turned into days, then into
 * file time and finally into milliseconds. Local calendar time also goes by way of file time, with
 * the zone left to the platform layer.
 */
#include "Igc/IgcDate.h"

#include "Igc/IgcException.h"
#include "Platform/PlatError.h"

namespace {

// 2000 is a leap year, 1900 is not.
bool isLeap(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month) noexcept {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March, so a leap day comes last and January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives (-1 - 399) / 400 = -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The file time of a UTC system time, or false for a time out of range.
bool systemTimeToFileTime(const IgcSystemTime& t, std::int64_t* out) noexcept {
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > daysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59 || t.millisecond < 0 || t.millisecond > 999)
    return false;
  std::int64_t days = daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
  std::int64_t ms = ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millisecond;
  *out = ms * 10000 + IgcDate::kFileTimeEpoch;
  return true;
}

}  // namespace

IgcDate::IgcDate() : ms_((static_cast<std::int64_t>(Plat::systemTime100ns()) - kFileTimeEpoch) / 10000) {}

IgcDate::IgcDate(const IgcSystemTime& utc) : ms_(0) {
  std::int64_t fileTime = 0;
  if (!systemTimeToFileTime(utc, &fileTime))
    throw new IgcEx_System(IgcSysErrno(Plat::kErrorInvalidParameter), IgcNewWhere("IgcDate", __LINE__));
  ms_ = (fileTime - kFileTimeEpoch) / 10000;
}

IgcFileTime IgcDate::toFileTime() const noexcept {
  // Unsigned: a date beyond the file-time range wraps instead of overflowing.
  return IgcFileTime{static_cast<std::uint64_t>(ms_) * 10000u + static_cast<std::uint64_t>(kFileTimeEpoch)};
}

// When the conversion is not possible, the result is all zeros except tm_isdst, whose -1 means
// unknown.
std::tm IgcDate::toLocalTm() const noexcept {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::tm out{};
  out.tm_isdst = -1;
  // Dates before 1601 have no file time.
  if (ms_ < -kFileTimeEpoch / 10000) return out;
  Plat::CalendarTime local{};
  if (!Plat::toLocalTime(toFileTime().time100ns, &local)) return out;
  out.tm_sec = local.second;
  out.tm_min = local.minute;
  out.tm_hour = local.hour;
  out.tm_mday = local.day;
  out.tm_mon = local.month - 1;
  out.tm_year = local.year - 1900;
  out.tm_wday = local.dayOfWeek;
  out.tm_yday = kDaysBefore[local.month - 1] + local.day + (local.month > 2 && isLeap(local.year) ? 1 : 0);
  return out;
}
