// Civil dates and day counts since 1970-01-01 (proleptic Gregorian), in
// 64-bit arithmetic: the one calendar of the program, used for FAT time
// stamps and for the card's job time stamps.
#pragma once

#include <cstdint>
#include <ctime>

namespace cardlark {

struct CivilDate {
  std::int64_t year;  // full year, e.g. 2005
  int month;          // 1-12
  int day;            // 1-31
};

// Days from 1970-01-01 to the given date; negative before it.
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date `days` days after 1970-01-01 (before it when negative).
constexpr CivilDate CivilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The UTC calendar fields of a time in seconds since 1970, as gmtime fills
// them (tm_isdst 0). False when the year does not fit the fields.
inline bool BreakDownUtcSeconds(std::int64_t seconds, std::tm& out) {
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t rest = seconds - days * 86400;
  const CivilDate date = CivilFromDays(days);
  if (date.year - 1900 > INT32_MAX || date.year - 1900 < INT32_MIN) return false;
  out = std::tm{};
  out.tm_year = static_cast<int>(date.year - 1900);
  out.tm_mon = date.month - 1;
  out.tm_mday = date.day;
  out.tm_hour = static_cast<int>(rest / 3600);
  out.tm_min = static_cast<int>(rest / 60 % 60);
  out.tm_sec = static_cast<int>(rest % 60);
  // 1970-01-01 was a Thursday.
  out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);
  out.tm_yday = static_cast<int>(days - DaysFromCivil(date.year, 1, 1));
  return true;
}

}  // namespace cardlark
