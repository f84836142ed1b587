// Writing below the destination the operator chose, without harming what is
// already there.
//
// The operator picks a destination (a drive, or an output folder); the folder
// itself may be reached through symbolic links. Below it, nothing is followed:
// while an OutputFolderScope names it, every file that CreateFileA opens for
// writing or creates there, and every folder that CreateDirectoryA makes there,
// is reached from the folder one component at a time, no folder on the way
// and not the last component followed through a link (on Windows, a reparse
// point). Outside every scope a path is opened as it is named (the file
// the operator chose in Save As, say).
// A symbolic link (dangling or not), a device, a FIFO or a socket where an
// output file or folder goes is refused before anything is written: the call
// fails with ERROR_ACCESS_DENIED and LastFailureReason() answers
// "PATH is a symbolic link; nothing was written to it" (or its kin).
#pragma once

#include <string>

#include "platform/host.h"

namespace cardlark {

class OutputFolderScope {
 public:
  // `windowsPath` is the destination as the program names it ("F:",
  // "Y:\recovered", "/srv/out"). A path that names no folder on this machine
  // gives a scope without effect.
  explicit OutputFolderScope(const std::string& windowsPath);
  ~OutputFolderScope();
  OutputFolderScope(const OutputFolderScope&) = delete;
  OutputFolderScope& operator=(const OutputFolderScope&) = delete;

 private:
  std::string hostDir_;  // empty: the scope has no effect
};

// Words for an existing entry of this kind that cannot take an output file
// (or a folder, with `wantFolder`): "is a symbolic link", "is a device", ...;
// nullptr when it can.
const char* RefusedOutputKind(host::EntryKind kind, bool wantFolder);

// Used inside src/platform by the write side of the file calls.
//
// Opens `hostPath` (as the drive table resolved it) as `mode` asks through
// the closest scope holding it, or as it is named outside every scope.
// Returns the host's descriptor, or kNoDescriptor with the failure recorded
// for GetLastError and LastFailureReason.
host::Descriptor OpenOutputFile(const std::string& hostPath, const host::OutputMode& mode);
// Makes the folder `hostPath` the same way: 0, or -1 with the failure
// recorded (ERROR_ALREADY_EXISTS for any entry of that name, a dangling link
// included).
int MakeOutputFolder(const std::string& hostPath);

// Whether the folder `windowsPath` (a drive, "Y:\out", "/srv/out") lies on the
// source drive `sourceLetter`: on the same drive, on the same image file, or
// on a file system of the device being read (the source's volume, its whole
// disk, or any partition of that disk). `hostPath` receives the folder's path
// on this machine (or the path as given when it has none).
bool FolderIsOnSource(char sourceLetter, const std::string& windowsPath, std::string* hostPath);

}  // namespace cardlark
