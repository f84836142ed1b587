// The time zone, the program's own file, its rights and the errno values only
// some systems name, on a POSIX host.
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/host.h"

namespace cardlark::host {

TimeZone LocalTimeZone() {
  TimeZone tz;
  ::tzset();
  // `timezone` is the standard offset west of UTC in seconds: Windows' Bias.
  tz.biasMinutes = static_cast<std::int32_t>(::timezone / 60);
  tz.hasDaylight = ::daylight != 0;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  tz.inDaylight = tz.hasDaylight && local.tm_isdst > 0;
  return tz;
}

std::string ProgramPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

bool ProcessIsElevated() { return ::geteuid() == 0; }

int MediumGoneErrno() { return ENOMEDIUM; }

bool IsQuotaErrno(int err) { return err == EDQUOT; }

}  // namespace cardlark::host
