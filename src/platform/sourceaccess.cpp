#include "platform/sourceaccess.h"

#include <sys/stat.h>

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
  gSourceFailure = SourceFailure{hostPath, reason};
}

const char* RefusedSourceKind(unsigned int mode) {
  if (S_ISREG(mode) || S_ISDIR(mode) || S_ISBLK(mode)) return nullptr;
  // Opening any of these could block (a FIFO waits for a writer) or reads
  // something that is no medium.
  if (S_ISFIFO(mode)) return "a FIFO (named pipe) is not a file, a folder or a block device";
  if (S_ISSOCK(mode)) return "a socket is not a file, a folder or a block device";
  if (S_ISCHR(mode)) return "a character device is not a file, a folder or a block device";
  return "not a file, a folder or a block device";
}

}  // namespace cardlark
