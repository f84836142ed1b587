/*
 * Decodes and encodes the header fields in place, in the raw 36 bytes, so a value set is at once
 * seen by the getters and by a comparison of the bytes. Bytes 24 to 31 have no accessor and stay
 * as they were copied.
 */
#include "scan/backupheader.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

using cardlark::ReadLe32;
using cardlark::WriteLe32;

// Compares exactly four bytes, with no terminator expected; a cleared header fails.
bool BackupHeader::HasVoskMagic() const { return std::memcmp(bytes.data(), "Vosk", 4) == 0; }
DWORD BackupHeader::formatVersion() const { return ReadLe32(bytes.data() + 4); }
DWORD BackupHeader::sectorsPerSlot() const { return ReadLe32(bytes.data() + 8); }
DWORD BackupHeader::dataStart() const { return ReadLe32(bytes.data() + 12); }
DWORD BackupHeader::areaSectors() const { return ReadLe32(bytes.data() + 16); }
DWORD BackupHeader::slotCount() const { return ReadLe32(bytes.data() + 20); }
DWORD BackupHeader::writerVersion() const { return ReadLe32(bytes.data() + 32); }
void BackupHeader::set_formatVersion(DWORD v) { WriteLe32(bytes.data() + 4, v); }
void BackupHeader::set_sectorsPerSlot(DWORD v) { WriteLe32(bytes.data() + 8, v); }
void BackupHeader::set_dataStart(DWORD v) { WriteLe32(bytes.data() + 12, v); }
void BackupHeader::set_areaSectors(DWORD v) { WriteLe32(bytes.data() + 16, v); }
void BackupHeader::set_slotCount(DWORD v) { WriteLe32(bytes.data() + 20, v); }
void BackupHeader::set_writerVersion(DWORD v) { WriteLe32(bytes.data() + 32, v); }

// The source must have at least 36 readable bytes. Nothing is validated here, so the caller checks
// HasVoskMagic itself.
BackupHeader BackupHeader::FromBytes(const std::uint8_t* sector) {
  BackupHeader h;
  std::copy(sector, sector + cardlark::kBackupHeaderBytes, h.bytes.begin());
  return h;
}

namespace cardlark {

// Needs a full 512 readable bytes; the test stops at the first nonzero one.
bool IsZeroSector(const std::uint8_t* sector) {
  return std::all_of(sector, sector + kSectorBytes, [](std::uint8_t b) { return b == 0; });
}

}  // namespace cardlark
