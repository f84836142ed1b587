// Reading a raw volume's sectors past the ones that fail: shared by the
// Reading dialog's raw-volume scan and the extraction of its jobs, so that a
// bad sector costs both the same 512 bytes of zeros and no more.
#pragma once

#include <vector>

#include "framework/afx.h"

namespace cardlark {

struct VolumeRead {
  DWORD bytes = 0;                    // bytes in the buffer, zeros for unreadable sectors included
  std::vector<ULONGLONG> unreadable;  // sectors that failed to read and stand as zeros
  bool gone = false;                  // the medium went away (ERROR_NOT_READY) during the read
};

// Reads `len` bytes of the volume open as `drive` from sector `first` on into
// `buf`. Returns the bytes read: short at the end of the volume or where the
// medium went away (`gone`), 0 when not one sector of them could be read (a
// medium that fails everywhere from here on ends here rather than be read as
// zeros to its end). A sector that fails in between comes back as 512 zero
// bytes and is listed in `unreadable`, which also lists the failed sectors
// of a read that returns 0.
VolumeRead ReadVolumeSectors(HANDLE drive, ULONGLONG first, BYTE* buf, DWORD len);

}  // namespace cardlark
