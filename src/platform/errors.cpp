/*
 * Keeps, per thread, the outcome of the last platform call in three parts: a Windows code, an
 * errno and a refusal text. Each setter settles all three together, so no errno or refusal from an
 * earlier call outlives a newer outcome. LastFailureReason speaks from the most specific part set:
 * refusal, then errno, then the code.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>

#include "platform/host.h"

namespace {
thread_local DWORD gLastError = 0;
thread_local int gLastErrno = 0;
thread_local std::string gRefusal;
}  // namespace

namespace cardlark {

void Succeed() {
  gLastError = ERROR_SUCCESS;
  gLastErrno = 0;
  gRefusal.clear();
}

void Fail(DWORD windowsError) {
  gLastError = windowsError;
  gLastErrno = 0;
  gRefusal.clear();
}

// An empty reason counts as no refusal: LastFailureReason then words the failure from
// windowsError.
void FailRefused(DWORD windowsError, const std::string& reason) {
  gLastError = windowsError;
  gLastErrno = 0;
  gRefusal = reason;
}

DWORD WindowsErrorFromErrno(int err) {
  // Not every C library names these: asked of the host, not as cases.
  if (err != 0 && err == host::MediumGoneErrno()) return ERROR_NOT_READY;
  if (host::IsQuotaErrno(err)) return ERROR_DISK_FULL;
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENODEV:
    case ENXIO:
      return ERROR_NOT_READY;
    case EIO:
      return ERROR_IO_DEVICE;
    // Shares its code with EIO, so FailWithErrno treats both as having no closer match.
    default:
      return ERROR_IO_DEVICE;
  }
}

// A refusal outranks errno, which is then dropped; a windowsError of 0 means none was given, so
// each branch supplies its own.
void FailWith(const host::Failure& failure) {
  if (!failure.refusal.empty()) {
    FailRefused(failure.windowsError != 0 ? failure.windowsError : ERROR_ACCESS_DENIED,
                failure.refusal);
  } else if (failure.err != 0) {
    // Set directly because Fail would zero the errno that LastFailureReason needs for its words.
    gLastError =
        failure.windowsError != 0 ? failure.windowsError : WindowsErrorFromErrno(failure.err);
    gLastErrno = failure.err;
    gRefusal.clear();
  } else {
    Fail(failure.windowsError != 0 ? failure.windowsError : ERROR_IO_DEVICE);
  }
}

void FailWithErrno(int err, DWORD fallback) {
  DWORD code = WindowsErrorFromErrno(err);
  // ENOENT with fallback ERROR_PATH_NOT_FOUND yields the fallback, while EACCES keeps
  // ERROR_ACCESS_DENIED. Either way errno keeps err, so the message still names the system's
  // reason.
  if (fallback != 0 && (code == ERROR_IO_DEVICE || code == ERROR_FILE_NOT_FOUND)) code = fallback;
  gLastError = code;
  gLastErrno = err;
  gRefusal.clear();
}

std::string LastFailureReason() {
  if (!gRefusal.empty()) return gRefusal;
  if (gLastErrno != 0) return std::strerror(gLastErrno);
  switch (gLastError) {
    case ERROR_SUCCESS:
      return "No error was reported";
    case ERROR_FILE_NOT_FOUND:
      return std::strerror(ENOENT);
    case ERROR_PATH_NOT_FOUND:
      return std::strerror(ENOTDIR);
    case ERROR_ACCESS_DENIED:
      return std::strerror(EACCES);
    case ERROR_WRITE_PROTECT:
      return std::strerror(EROFS);
    case ERROR_DISK_FULL:
      return std::strerror(ENOSPC);
    case ERROR_INVALID_HANDLE:
      return std::strerror(EBADF);
    case ERROR_NOT_READY:
      return std::strerror(ENODEV);
    case ERROR_INVALID_NAME:
      return std::strerror(ENAMETOOLONG);
    default:
      return std::strerror(EIO);
  }
}

}  // namespace cardlark

DWORD GetLastError() { return gLastError; }
// Drops errno and refusal too, so saving and restoring only the code loses the more specific
// words.
void SetLastError(DWORD dwErrCode) {
  gLastError = dwErrCode;
  gLastErrno = 0;
  gRefusal.clear();
}
int PlatformLastErrno() { return gLastErrno; }
