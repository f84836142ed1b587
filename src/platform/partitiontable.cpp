/*
 * Decodes the four entries of an MBR sector and ranks them to pick the one holding the volume.
 * Decoding only rejects whole sectors; single entries are judged later, when choosing.
 */
#include "platform/partitiontable.h"

#include "platform/bootsector.h"
#include "platform/bytes.h"
#include "platform/sectors.h"

namespace cardlark {

namespace {

bool IsUsed(const PartitionEntry& e) { return e.firstSector != 0 && e.sectorCount != 0; }

bool IsProper(const PartitionEntry& e, std::uint64_t diskBytes) {
  return IsUsed(e) && (e.status == 0x00 || e.status == 0x80) && e.type != 0 &&
         !IsExtendedPartitionType(e.type) &&
         (diskBytes == 0 || SectorToByte(e.firstSector) < diskBytes);
}

}  // namespace

std::optional<PartitionTable> DecodePartitionTable(const std::uint8_t* sector) {
  if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
  if (IsFatBootSector(DecodeBootSector(sector))) return std::nullopt;
  PartitionTable table;
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const std::uint8_t* e = sector + kPartitionTableOffset + i * kPartitionEntryBytes;
    // Entry 1 starts at 446 + 16 = 462, so its first sector is read from byte 470 and its count
    // from 474.
    table.entries[i] = PartitionEntry{e[0], e[4], ReadLe32(e + 8), ReadLe32(e + 12)};
  }
  return table;
}

bool IsFatPartitionType(std::uint8_t t) {
  return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E;
}

bool IsExtendedPartitionType(std::uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

std::optional<ChosenPartition> ChooseVolumePartition(const PartitionTable& table,
                                                     std::uint64_t diskBytes) {
  // Best first: proper FAT, proper, used FAT, used.
  int best = -1;
  // One above the worst rank, 3, so the first used entry is taken whatever its rank.
  int bestRank = 4;
  for (int i = 0; i < static_cast<int>(table.entries.size()); ++i) {
    const PartitionEntry& e = table.entries[static_cast<std::size_t>(i)];
    if (!IsUsed(e)) continue;
    // Being proper outweighs the type: a proper entry of type 0x07 ranks 0 + 1 = 1 and beats a FAT
    // entry with an odd status at 2 + 0 = 2.
    const int rank = (IsProper(e, diskBytes) ? 0 : 2) + (IsFatPartitionType(e.type) ? 0 : 1);
    // Strictly less, so on a tie the earlier entry stays.
    if (rank < bestRank) {
      best = i;
      bestRank = rank;
    }
  }
  if (best < 0) return std::nullopt;
  const PartitionEntry& e = table.entries[static_cast<std::size_t>(best)];
  return ChosenPartition{best, e.firstSector, e.sectorCount, bestRank < 2};
}

}  // namespace cardlark
