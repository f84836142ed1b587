// Sources that could not be opened, remembered for the operator.
//
// Every read-only open of a source (a file or folder of a drive, an image, a
// device) that fails for a reason other than "not found" is noted here: the
// host path of what could not be opened and the system's reason. The main
// window clears the note before a scan and tells the operator afterwards, so
// that an unreadable card is not reported as an empty one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/host.h"

namespace cardlark {

struct SourceFailure {
  std::string hostPath;  // the file, folder, image or device on this machine
  std::string reason;    // the system's words ("Permission denied")
  // The system refused a raw volume or disk (\\.\E:, \\.\PHYSICALDRIVEn) to
  // this process because it runs without administrator rights: started
  // with them, the program could read it. Only Windows says so.
  bool needsAdministrator = false;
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
// The layer's words for a refused kind of source where there are some, else
// errno `err`: what a failed open of a source file notes.
void NoteSourceFailure(const std::string& hostPath, int err, const char* refusedKind);

// Used by the host parts for a source the system refused to open, with the
// system's reasons: errno for the words, the Windows code for the decision
// (0 where the system gives none). Noted as NoteSourceFailure notes it,
// marked as needing administrator rights where
// AdministratorRightsWouldHelp says so of the elevation probe's answer.
void NoteSourceOpenFailure(const std::string& hostPath, const host::Failure& failure);

// Whether starting the program with administrator rights would let an open
// of hostPath through that the system failed with `windowsError`: only for
// a raw volume or disk (\\.\E:, \\.\PHYSICALDRIVEn), never for an image
// file, a folder or a file, which the operator's own rights govern; only
// when the system denied access (ERROR_ACCESS_DENIED: a sharing violation
// or a missing medium is no question of rights); and only while this
// process runs without them. `elevated` is asked last, when the rest holds.
bool AdministratorRightsWouldHelp(const std::string& hostPath, std::uint32_t windowsError,
                                  const std::function<bool()>& elevated);

// Whether this process runs with administrator rights, as NoteSourceOpenFailure
// asks it: host::ProcessIsElevated, unless a test put its own answer in its
// place. Returns the probe that was in place; an empty one restores the host's.
std::function<bool()> ReplaceElevationProbe(std::function<bool()> probe);

// Why an entry of this kind is refused as a source, or nullptr when it is a
// regular file, a folder or a block device, the kinds a source may be.
const char* RefusedSourceKind(host::EntryKind kind);

}  // namespace cardlark
