// The MBR partition table in a disk's sector 0, decoded from the sector's
// bytes, and the choice of the partition that holds the disk's volume. The
// one decoder of this structure: the drive table places a disk's volume with
// it, and the card reader measures the card's partition with it.
//
// Rules:
// - Sector 0 holds a partition table when it ends with 0x55 0xAA and is not a
//   FAT boot sector (bootsector.h): a FAT volume formatted without a table
//   ends the same way.
// - Four entries of 16 bytes from offset 446: status at 0, type at 4, first
//   sector at 8, sector count at 12.
// - An entry is used when its first sector and its count are both nonzero.
// - A used entry is proper when, besides, its status is 0x00 or 0x80, its
//   type is not 0, it is no extended partition (0x05, 0x0F, 0x85: a container
//   of further tables, not a volume) and it starts inside the disk (when the
//   disk's size is known).
// - FAT types: 0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E.
// - The chosen partition is the first proper FAT entry, else the first proper
//   entry, else the first used FAT entry, else the first used entry.
//
// Why these rules: the drive table used to skip every entry that is not
// proper and the card reader used to take any used entry. A recovery tool
// must not stop finding what it found, so the choice keeps both: proper
// entries come first, which places every volume the drive table placed, and
// an entry that is used but not proper is still chosen when the table offers
// nothing better, so the card reader still measures a card whose entry has an
// odd status byte, type 0 or an extended type. The drive table takes only a
// proper choice (otherwise the whole disk is the volume, as before). The card
// reader now counts type 0x01 as FAT and prefers a proper entry to one that
// is not; its own header rule (sector 0 never opens with a jump) stays with
// the card's header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace cardlark {

constexpr std::size_t kPartitionTableOffset = 446;
constexpr std::size_t kPartitionEntryBytes = 16;

struct PartitionEntry {
  std::uint8_t status = 0;
  std::uint8_t type = 0;
  std::uint32_t firstSector = 0;
  std::uint32_t sectorCount = 0;
};

struct PartitionTable {
  std::array<PartitionEntry, 4> entries{};
};

struct ChosenPartition {
  int index = -1;  // 0-3
  std::uint32_t firstSector = 0;
  std::uint32_t sectorCount = 0;
  bool proper = false;  // a proper entry by the rules above
};

// Decodes the table of a 512-byte sector 0; nullopt when the sector holds
// none (no 0x55 0xAA, or a FAT boot sector).
std::optional<PartitionTable> DecodePartitionTable(const std::uint8_t* sector);

bool IsFatPartitionType(std::uint8_t type);
bool IsExtendedPartitionType(std::uint8_t type);

// The partition holding the disk's volume by the rules above; nullopt when no
// entry is used. diskBytes is the disk's size, 0 when not known.
std::optional<ChosenPartition> ChooseVolumePartition(const PartitionTable& table,
                                                     std::uint64_t diskBytes);

}  // namespace cardlark
