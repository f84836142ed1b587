// The layer's record of why the last call failed: a Windows error code for the
// program (GetLastError) and the system's errno for the operator's message.
#pragma once

#include <string>

#include "platform/host.h"
#include "platform/win32.h"

namespace cardlark {

void Succeed();                 // clears both
void Fail(DWORD windowsError);  // our own failure: errno part 0
// A failure the system reported: maps errno to a Windows code (or takes
// `fallback` when given and errno has no closer match).
void FailWithErrno(int err, DWORD fallback = 0);
DWORD WindowsErrorFromErrno(int err);
// A failure a host call described (host.h): its refusal, its Windows code
// and errno, as given.
void FailWith(const host::Failure& failure);
// A refusal of the layer's own with its words for the operator (an output
// that would go through a symbolic link): LastFailureReason answers `reason`.
void FailRefused(DWORD windowsError, const std::string& reason);

// The system's words for the last failure of this layer ("No space left on
// device"): a refusal's own words, errno's text when the system reported it,
// else a text for the Windows code of the layer's own failure.
std::string LastFailureReason();

}  // namespace cardlark
