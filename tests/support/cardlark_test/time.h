// Time helpers for tests: a time zone pinned for a scope, and UTC time stamps.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace cardlark_test {

// Sets TZ for the scope and restores it afterwards.
//
// On Windows the program reads the system's zone (GetTimeZoneInformation),
// which a process takes once as it starts (under Wine, from TZ in the
// environment it starts with): a scope cannot change it there. InEffect()
// says whether the zone asked for is the one the process runs in; a test of
// another zone than the run's (the tests run with TZ=UTC) skips itself with
// CARDLARK_SKIP_UNLESS_ZONE and is run again in a process started in that
// zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : asked_(tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
#ifdef _WIN32
    inEffect_ = had_ && old_ == asked_;
#else
    ::setenv("TZ", tz, 1);
    ::tzset();
#endif
  }
  ~ScopedTimeZone() {
#ifndef _WIN32
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
#endif
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  [[nodiscard]] bool InEffect() const { return inEffect_; }
  [[nodiscard]] const std::string& Asked() const { return asked_; }

 private:
  std::string asked_;
  bool had_ = false;
  bool inEffect_ = true;
  std::string old_;
};

// Seconds since 1970 of a UTC date and time.
inline std::uint32_t Utc(int year, int mon, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
#ifdef _WIN32
  return static_cast<std::uint32_t>(::_mkgmtime(&tm));
#else
  return static_cast<std::uint32_t>(::timegm(&tm));
#endif
}

// The UTC calendar fields of `t` into *tm, as the C library makes them (its
// thread-safe form has another name and argument order on Windows); false
// when the library cannot break `t` down.
inline bool UtcFields(std::time_t t, std::tm* tm) {
#ifdef _WIN32
  return ::gmtime_s(tm, &t) == 0;
#else
  return ::gmtime_r(&t, tm) != nullptr;
#endif
}

}  // namespace cardlark_test

// Ends the test as skipped when its zone cannot be set in this process (see
// ScopedTimeZone); only in a test's body or SetUp.
#define CARDLARK_SKIP_UNLESS_ZONE(zone)                                               \
  if (!(zone).InEffect())                                                             \
  GTEST_SKIP() << "the time zone is fixed as a Windows process starts; runs with TZ=" \
               << (zone).Asked()
