#include "scan/volume_sectors.h"

#include <cstring>

#include "platform/sectors.h"
#include "scan/backupheader.h"

namespace cardlark {

VolumeRead ReadVolumeSectors(HANDLE drive, ULONGLONG first, BYTE* buf, DWORD len) {
  VolumeRead out;
  SeekToSector(drive, first);
  DWORD got = 0;
  if (ReadFile(drive, buf, len, &got, nullptr)) {
    out.bytes = got;
    return out;
  }
  // A medium that is gone gives nothing more; the bytes before it stand.
  if (GetLastError() == ERROR_NOT_READY) {
    out.bytes = got;
    out.gone = true;
    return out;
  }
  // A medium error: the sectors before it keep their bytes, and from the
  // failed one on each sector is read on its own, so that one bad sector costs
  // 512 bytes of zeros and not the rest of the volume.
  DWORD done = got - got % kSectorBytes;
  bool anyRead = done != 0;
  for (; len - done >= kSectorBytes; done += kSectorBytes) {
    SeekToSector(drive, first + done / kSectorBytes);
    DWORD n = 0;
    if (ReadFile(drive, buf + done, kSectorBytes, &n, nullptr)) {
      if (n < kSectorBytes) break;  // the end of the volume
      anyRead = true;
      continue;
    }
    if (GetLastError() == ERROR_NOT_READY) {
      out.gone = true;
      break;
    }
    std::memset(buf + done, 0, kSectorBytes);
    out.unreadable.push_back(first + done / kSectorBytes);
  }
  out.bytes = anyRead ? done : 0;
  return out;
}

}  // namespace cardlark
