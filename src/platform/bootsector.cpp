/*
 * Copies the boot sector's fields out at fixed offsets without judging them, then tests the
 * decoded copy for plausible FAT values.
 */
#include "platform/bootsector.h"

#include "platform/bytes.h"

namespace cardlark {

bool StartsWithJump(const std::uint8_t* sector) { return sector[0] == 0xEB || sector[0] == 0xE9; }

BootSector DecodeBootSector(const std::uint8_t* s) {
  BootSector bs;
  bs.jump = StartsWithJump(s);
  // Several fields sit at odd offsets (11, 17, 19), which the bytewise readers handle without
  // alignment trouble.
  bs.bytesPerSector = ReadLe16(s + 11);
  bs.sectorsPerCluster = s[13];
  bs.reservedSectors = ReadLe16(s + 14);
  bs.fatCount = s[16];
  bs.rootEntries = ReadLe16(s + 17);
  bs.totalSectors16 = ReadLe16(s + 19);
  bs.media = s[21];
  bs.fatSectors16 = ReadLe16(s + 22);
  bs.totalSectors32 = ReadLe32(s + 32);
  bs.fatSectors32 = ReadLe32(s + 36);
  bs.extFlags = ReadLe16(s + 40);
  bs.rootCluster = ReadLe32(s + 44);
  return bs;
}

bool IsFatBootSector(const BootSector& bs) {
  const unsigned bps = bs.bytesPerSector;
  const unsigned spc = bs.sectorsPerCluster;
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, 6 & 5 is 4. Zero would pass
  // that test, hence the separate check.
  const bool pow2 = spc != 0 && (spc & (spc - 1)) == 0;
  return bs.jump && (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) && pow2 &&
         bs.fatCount >= 1 && bs.fatCount <= 4;
}

}  // namespace cardlark
