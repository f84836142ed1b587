// The boot sector of a FAT volume: its opening jump and its BIOS parameter
// block, decoded from the sector's bytes. The one decoder of this structure;
// the drive table, the FAT reader and the raw volume scan all ask it.
//
// Rules:
// - A volume boot sector opens with an x86 jump: byte 0 is 0xEB or 0xE9
//   (FAT, exFAT and NTFS alike). A partition table's sector 0 opens with boot
//   code instead.
// - A FAT boot sector is one that opens with the jump, gives 512, 1024, 2048
//   or 4096 bytes per sector, a power of two sectors per cluster and 1 to 4
//   FATs. This is what tells a FAT volume without a partition table from a
//   disk with one, since both end with 0x55 0xAA.
// - The volume's sector count is the 16-bit count at offset 19, or the 32-bit
//   one at offset 32 when that is 0.
// - Whether the fields describe a FAT layout that can be read (FATs large
//   enough, clusters in range) is the FAT reader's own check of these fields.
#pragma once

#include <cstdint>

namespace cardlark {

constexpr std::uint32_t kBootSectorBytes = 512;

struct BootSector {
  bool jump = false;                   // byte 0 is 0xEB or 0xE9
  std::uint16_t bytesPerSector = 0;    // offset 11
  std::uint8_t sectorsPerCluster = 0;  // 13
  std::uint16_t reservedSectors = 0;   // 14
  std::uint8_t fatCount = 0;           // 16
  std::uint16_t rootEntries = 0;       // 17
  std::uint16_t totalSectors16 = 0;    // 19
  std::uint8_t media = 0;              // 21
  std::uint16_t fatSectors16 = 0;      // 22
  std::uint32_t totalSectors32 = 0;    // 32
  // FAT32's extension of the block.
  std::uint32_t fatSectors32 = 0;  // 36
  std::uint16_t extFlags = 0;      // 40: bit 7 mirroring off, bits 0-3 the live FAT
  std::uint32_t rootCluster = 0;   // 44

  // The volume's sector count: the 16-bit count, or the 32-bit one when 0.
  std::uint32_t TotalSectors() const {
    return totalSectors16 != 0 ? totalSectors16 : totalSectors32;
  }
  // Sectors of one FAT: the 16-bit count, or FAT32's 32-bit one when 0.
  std::uint32_t FatSectors() const { return fatSectors16 != 0 ? fatSectors16 : fatSectors32; }
};

// Decodes the fields of the first 512 bytes of a volume. Never fails: whether
// they make sense is for IsFatBootSector and the FAT reader to say.
BootSector DecodeBootSector(const std::uint8_t* sector);

// Byte 0 of the sector is an x86 jump, as a volume boot sector opens.
bool StartsWithJump(const std::uint8_t* sector);

// The sector is a FAT boot sector by the rules above.
bool IsFatBootSector(const BootSector& bs);

}  // namespace cardlark
