// The calendar: known dates, and every day of several centuries checked
// against the C library's own gmtime and timegm.
#include "platform/calendar.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace cardlark {
namespace {

TEST(Calendar, KnownDates) {
  struct Case {
    std::int64_t year;
    int month, day;
    std::int64_t days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},     {1969, 12, 31, -1},   {1980, 1, 1, 3652},    {2000, 2, 29, 11016},
      {2000, 3, 1, 11017}, {2005, 1, 23, 12806}, {2038, 1, 19, 24855},  {2100, 3, 1, 47541},
      {2106, 2, 7, 49710}, {1900, 3, 1, -25508}, {1601, 1, 1, -134774},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
    const CivilDate d = CivilFromDays(c.days);
    EXPECT_EQ(d.year, c.year) << c.days;
    EXPECT_EQ(d.month, c.month) << c.days;
    EXPECT_EQ(d.day, c.day) << c.days;
  }
}

TEST(Calendar, EveryDayAgreesWithTheCLibrary) {
  // From 1901 to 2200, a day at a time.
  for (std::int64_t days = -25202; days <= 84006; ++days) {
    const std::time_t t = static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    ASSERT_NE(::gmtime_r(&t, &tm), nullptr);
    const CivilDate d = CivilFromDays(days);
    ASSERT_EQ(d.year, tm.tm_year + 1900) << days;
    ASSERT_EQ(d.month, tm.tm_mon + 1) << days;
    ASSERT_EQ(d.day, tm.tm_mday) << days;
    ASSERT_EQ(DaysFromCivil(d.year, d.month, d.day), days);
    ASSERT_EQ(static_cast<std::int64_t>(::timegm(&tm)) / 86400, days);
  }
}

TEST(Calendar, UtcFieldsAgreeWithTheCLibrary) {
  // Seconds either side of 1970 and of the 32-bit ends, and hours across
  // leap days and years, with every field gmtime fills.
  std::vector<std::int64_t> times = {
      0,         -1,     1,         86399,     86400,
      -86400,    -86401, INT32_MAX, INT32_MIN, 951782400 /* 2000-02-29 */,
      4107542399 /* 2100-02-28 23:59:59 */};
  for (std::int64_t t = -2208988800LL; t < 4102444800LL; t += 3599 * 7 + 13) times.push_back(t);
  for (const std::int64_t seconds : times) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm expected{};
    ASSERT_NE(::gmtime_r(&t, &expected), nullptr);
    std::tm got{};
    ASSERT_TRUE(BreakDownUtcSeconds(seconds, got)) << seconds;
    EXPECT_EQ(got.tm_year, expected.tm_year) << seconds;
    EXPECT_EQ(got.tm_mon, expected.tm_mon) << seconds;
    EXPECT_EQ(got.tm_mday, expected.tm_mday) << seconds;
    EXPECT_EQ(got.tm_hour, expected.tm_hour) << seconds;
    EXPECT_EQ(got.tm_min, expected.tm_min) << seconds;
    EXPECT_EQ(got.tm_sec, expected.tm_sec) << seconds;
    EXPECT_EQ(got.tm_wday, expected.tm_wday) << seconds;
    EXPECT_EQ(got.tm_yday, expected.tm_yday) << seconds;
    EXPECT_EQ(got.tm_isdst, 0) << seconds;
  }
}

}  // namespace
}  // namespace cardlark
