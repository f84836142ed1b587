#include "platform/sourceaccess.h"

#include <cerrno>
#include <cstring>

namespace cardlark {
namespace {
thread_local std::optional<SourceFailure> gSourceFailure;
}  // namespace

void ClearSourceFailure() { gSourceFailure.reset(); }

std::optional<SourceFailure> LastSourceFailure() { return gSourceFailure; }

void RestoreSourceFailure(const std::optional<SourceFailure>& failure) { gSourceFailure = failure; }

void NoteSourceFailure(const std::string& hostPath, int err) {
  if (err == ENOENT || err == ENOTDIR || err == 0) return;
  NoteSourceFailure(hostPath, std::string(std::strerror(err)));
}

void NoteSourceFailure(const std::string& hostPath, const std::string& reason) {
  gSourceFailure = SourceFailure{host::ShownPath(hostPath), reason};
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
      break;
  }
  return "not a file, a folder or a block device";
}

}  // namespace cardlark
