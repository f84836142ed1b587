// Sources that could not be opened, remembered for the operator.
//
// Every read-only open of a source (a file or folder of a drive, an image, a
// device) that fails for a reason other than "not found" is noted here: the
// host path of what could not be opened and the system's reason. The main
// window clears the note before a scan and tells the operator afterwards, so
// that an unreadable card is not reported as an empty one.
#pragma once

#include <optional>
#include <string>

#include "platform/host.h"

namespace cardlark {

struct SourceFailure {
  std::string hostPath;  // the file, folder, image or device on this machine
  std::string reason;    // the system's words ("Permission denied")
};

void ClearSourceFailure();
// The last failure noted since ClearSourceFailure; nullopt when none.
std::optional<SourceFailure> LastSourceFailure();
// Puts back a note taken with LastSourceFailure (around an open that only
// probes, whose failure is none of the source's).
void RestoreSourceFailure(const std::optional<SourceFailure>& failure);

// Used inside src/platform: notes a failed open of hostPath with errno `err`.
// A missing file or folder (ENOENT, ENOTDIR) is no failure to note.
void NoteSourceFailure(const std::string& hostPath, int err);
// The same with the layer's own reason (a source of a kind it refuses).
void NoteSourceFailure(const std::string& hostPath, const std::string& reason);

// Why an entry of this kind is refused as a source, or nullptr when it is a
// regular file, a folder or a block device, the kinds a source may be.
const char* RefusedSourceKind(host::EntryKind kind);

}  // namespace cardlark
