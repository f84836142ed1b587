#include "scan/volume_sectors.h"

#include <cstring>

#include "scan/backupheader.h"

namespace cardlark {

namespace {

void SeekVolumeSector(HANDLE drive, ULONGLONG sector) {
  LONG high = static_cast<LONG>(sector >> 23);
  SetFilePointer(drive, static_cast<LONG>(static_cast<DWORD>(sector << 9)), &high, FILE_BEGIN);
}

}  // namespace

VolumeRead ReadVolumeSectors(HANDLE drive, ULONGLONG first, BYTE* buf, DWORD len) {
  VolumeRead out;
  SeekVolumeSector(drive, first);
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
    SeekVolumeSector(drive, first + done / kSectorBytes);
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
