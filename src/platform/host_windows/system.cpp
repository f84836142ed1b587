// The time zone, the program's own file, its rights and the errno values
// only some systems name, on Windows.
#include <windows.h>

#include <cerrno>
#include <vector>

#include "platform/host.h"
#include "platform/host_windows/wide.h"

namespace cardlark::host {

TimeZone LocalTimeZone() {
  TIME_ZONE_INFORMATION tzi{};
  const DWORD id = ::GetTimeZoneInformation(&tzi);
  TimeZone tz;
  // The standard offset: Bias plus the standard part of it.
  tz.biasMinutes = static_cast<std::int32_t>(tzi.Bias + tzi.StandardBias);
  tz.hasDaylight =
      id != TIME_ZONE_ID_UNKNOWN && id != TIME_ZONE_ID_INVALID && tzi.DaylightDate.wMonth != 0;
  tz.inDaylight = id == TIME_ZONE_ID_DAYLIGHT;
  return tz;
}

std::string ProgramPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      ErrnoFromLastError();
      return {};
    }
    if (n < buf.size()) return Narrow(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) {
      errno = ENAMETOOLONG;
      return {};
    }
    buf.resize(buf.size() * 2);
  }
}

bool ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD returned = 0;
  const bool asked =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned) != 0;
  ::CloseHandle(token);
  // A token that cannot be asked is taken as not elevated: the operator is
  // then offered a restart, which the system refuses or grants itself.
  return asked && elevation.TokenIsElevated != 0;
}

// Windows reports a medium that is gone as a device that is not ready.
int MediumGoneErrno() { return ENODEV; }

// A used-up quota comes as ERROR_DISK_QUOTA_EXCEEDED, which is ENOSPC here.
bool IsQuotaErrno(int /*err*/) { return false; }

}  // namespace cardlark::host
