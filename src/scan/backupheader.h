// The backup area format of "steno.bak" files and backup areas on a volume:
// its 36-byte header, job-start sectors, stroke records and the EOF block.
#pragma once

#include <array>
#include <cstdint>

#include "platform/bytes.h"
#include "platform/win32.h"

namespace cardlark {

constexpr DWORD kSectorBytes = 512;
constexpr DWORD kJobMarker = 0xDBDBDBDBu;
constexpr DWORD kStrokeRecordBytes = 8;
constexpr std::size_t kBackupHeaderBytes = 36;

}  // namespace cardlark

// The first 36 bytes of an area's header sector, little-endian on the medium.
// Kept as its raw bytes (the main window keeps and compares exactly these) with
// decoded accessors.
struct BackupHeader {
  std::array<std::uint8_t, cardlark::kBackupHeaderBytes> bytes{};

  bool HasVoskMagic() const;     // bytes 0..3 are "Vosk"
  DWORD formatVersion() const;   // offset 4; 0: old beta format
  DWORD sectorsPerSlot() const;  // offset 8
  DWORD dataStart() const;       // offset 12, sectors from the header
  DWORD areaSectors() const;     // offset 16
  DWORD slotCount() const;       // offset 20
  DWORD writerVersion() const;   // offset 32
  void set_formatVersion(DWORD v);
  void set_sectorsPerSlot(DWORD v);
  void set_dataStart(DWORD v);
  void set_areaSectors(DWORD v);
  void set_slotCount(DWORD v);
  void set_writerVersion(DWORD v);

  // Copies the first 36 bytes of a sector.
  static BackupHeader FromBytes(const std::uint8_t* sector);
  void Clear() { bytes.fill(0); }
};

namespace cardlark {

// The 32-bit word at a byte offset of a sector (stroke words, time words).
// Inline: the scans call it for every 8-byte stroke record, and a call out of
// line costs more than the load itself.
inline DWORD SectorWord(const std::uint8_t* sector, std::size_t offset) {
  return ReadLe32(sector + offset);
}
// 512 zero bytes: the EOF block.
bool IsZeroSector(const std::uint8_t* sector);

}  // namespace cardlark
