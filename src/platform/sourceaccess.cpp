/*
 * Keeps the latest source failure in one slot per thread, which clearing, reading and restoring
 * also work on. The errno and refused-kind overloads end in the one that takes a reason, and that
 * one overwrites the slot. A failed system open is noted first and then marked if administrator
 * rights would help, judged by the path's form, the Windows code and a replaceable probe shared by
 * all threads.
 */
#include "platform/sourceaccess.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/paths.h"
#include "platform/win32.h"

namespace cardlark {
namespace {
thread_local std::optional<SourceFailure> gSourceFailure;

std::function<bool()>& ElevationProbe() {
  static std::function<bool()> probe;
  return probe;
}
}  // namespace

void ClearSourceFailure() { gSourceFailure.reset(); }

std::optional<SourceFailure> LastSourceFailure() { return gSourceFailure; }

void RestoreSourceFailure(const std::optional<SourceFailure>& failure) { gSourceFailure = failure; }

void NoteSourceFailure(const std::string& hostPath, int err) {
  if (err == ENOENT || err == ENOTDIR || err == 0) return;
  NoteSourceFailure(hostPath, std::string(std::strerror(err)));
}

// Replaces the whole note, so needsAdministrator falls back to false and no mark survives from an
// earlier failure.
void NoteSourceFailure(const std::string& hostPath, const std::string& reason) {
  gSourceFailure = SourceFailure{host::ShownPath(hostPath), reason};
}

void NoteSourceFailure(const std::string& hostPath, int err, const char* refusedKind) {
  // A refused kind is noted whatever `err` holds, even 0 or ENOENT, which the errno overload would
  // drop.
  if (refusedKind != nullptr) {
    NoteSourceFailure(hostPath, std::string(refusedKind));
  } else {
    NoteSourceFailure(hostPath, err);
  }
}

void NoteSourceOpenFailure(const std::string& hostPath, const host::Failure& failure) {
  // The same errors the errno overload drops: past this check it is sure to fill gSourceFailure,
  // which is dereferenced below.
  if (failure.err == ENOENT || failure.err == ENOTDIR || failure.err == 0) return;
  NoteSourceFailure(hostPath, failure.err);
  const std::function<bool()>& probe = ElevationProbe();
  gSourceFailure->needsAdministrator =
      AdministratorRightsWouldHelp(hostPath, failure.windowsError,
                                   probe ? probe : std::function<bool()>(host::ProcessIsElevated));
}

bool AdministratorRightsWouldHelp(const std::string& hostPath, std::uint32_t windowsError,
                                  const std::function<bool()>& elevated) {
  const PathKind kind = ParseWindowsPath(hostPath).kind;
  if (kind != PathKind::kVolume && kind != PathKind::kDisk) return false;
  if (windowsError != ERROR_ACCESS_DENIED) return false;
  return !elevated();
}

std::function<bool()> ReplaceElevationProbe(std::function<bool()> probe) {
  return std::exchange(ElevationProbe(), std::move(probe));
}

const char* RefusedSourceKind(host::EntryKind kind) {
  using host::EntryKind;
  switch (kind) {
    case EntryKind::kFile:
    case EntryKind::kFolder:
    case EntryKind::kBlockDevice:
      return nullptr;
    // Opening any of these could block (a FIFO waits for a writer) or reads
    // something that is no medium.
    case EntryKind::kFifo:
      return "a FIFO (named pipe) is not a file, a folder or a block device";
    case EntryKind::kSocket:
      return "a socket is not a file, a folder or a block device";
    case EntryKind::kCharDevice:
      return "a character device is not a file, a folder or a block device";
    case EntryKind::kLink:
    case EntryKind::kOther:
      // Shares the general wording after the switch, which also catches a value outside the
      // enumerators.
      break;
  }
  return "not a file, a folder or a block device";
}

}  // namespace cardlark
