// The partition table decoder and the choice of a disk's volume, on sectors
// built from a list of entries and on tables written by sfdisk.
#include "platform/partitiontable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cardlark_test/temp_dir.h"
#include "platform/bytes.h"

namespace cardlark {
namespace {

using cardlark_test::TempDir;

// One row of a partition table as a test states it. Starts and lengths count 512-byte sectors, so
// first 2048 means byte 1,048,576. The tests hand lists of these to TableSector and compare what
// comes back from the decoder with the same numbers.
struct Entry {
  std::uint8_t status;
  std::uint8_t type;
  std::uint32_t first;
  std::uint32_t count;
};

// Sector 0 of a disk holding these entries, boot code of zeros.
std::vector<std::uint8_t> TableSector(const std::vector<Entry>& entries) {
  // Starting from zeros matters twice: slots that the list leaves out read as unused entries, and
  // byte 0 holds no jump that could help the sector pass for a FAT boot sector.
  std::vector<std::uint8_t> s(512, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The table starts at byte 446 with 16 bytes per entry, so entry 1 lies at 462 and entry 3
    // ends at 510, right where the signature begins. The list must therefore hold four entries at
    // most; a fifth would run over the signature and past the end of the sector.
    std::uint8_t* e = s.data() + 446 + 16 * i;
    e[0] = entries[i].status;
    // Bytes 1 to 3 and 5 to 7 of an entry hold the cylinder, head and sector form of its bounds.
    // They stay zero here, so these tests rest on the 32-bit sector numbers alone.
    e[4] = entries[i].type;
    WriteLe32(e + 8, entries[i].first);
    WriteLe32(e + 12, entries[i].count);
  }
  // The order of the two bytes counts: the cases below expect a sector with AA before 55 to hold
  // no table.
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The choice takes the disk's size in bytes while entries count sectors. The boundary cases depend
// on this value: sector 131,071 is the last one inside, and 131,072 * 512 is exactly kDisk, the
// first start outside.
constexpr std::uint64_t kDisk = 64ull << 20;  // 131,072 sectors

TEST(PartitionTable, EntriesAreDecodedInOrder) {
  // The second count has four different bytes and its top bit set, so a wrong byte order or a
  // signed conversion would change the value. 0x80 and 0x00 are the bootable and plain status.
  const auto s = TableSector({{0x80, 0x0C, 2048, 4096}, {0x00, 0x83, 8192, 0x89ABCDEF}});
  const auto table = DecodePartitionTable(s.data());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->entries[0].status, 0x80);
  EXPECT_EQ(table->entries[0].type, 0x0C);
  EXPECT_EQ(table->entries[0].firstSector, 2048u);
  EXPECT_EQ(table->entries[0].sectorCount, 4096u);
  EXPECT_EQ(table->entries[1].type, 0x83);
  EXPECT_EQ(table->entries[1].sectorCount, 0x89ABCDEFu);
  // Slots 2 and 3 were not given. The decoder still returns them, as zeros, so an index into the
  // result is the slot's number on the disk.
  EXPECT_EQ(table->entries[2].firstSector, 0u);
  EXPECT_EQ(table->entries[3].type, 0u);
}

// Each case starts from a sector that decodes and changes a few bytes. The last two show that
// neither a jump nor FAT parameters alone hide the table; it takes both together.
TEST(PartitionTable, SectorWithoutSignatureOrWithAFatBootSectorHoldsNone) {
  struct Case {
    const char* what;
    // Pairs of an offset in the sector and the byte put there. Offsets 11 and 12 hold bytes per
    // sector in little-endian order, so 0x02 at 12 over a zero at 11 gives 512.
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // changed from a valid table
    bool table;
  };
  const Case cases[] = {
      {"a valid table", {}, true},
      {"no 55 AA", {{511, 0x00}}, false},
      {"55 AA swapped", {{510, 0xAA}, {511, 0x55}}, false},
      // A FAT volume formatted without a table: jump, 512 bytes per sector,
      // 8 sectors per cluster, 2 FATs.
      {"a FAT boot sector", {{0, 0xEB}, {12, 0x02}, {13, 8}, {16, 2}}, false},
      {"a FAT boot sector opening with E9", {{0, 0xE9}, {12, 0x02}, {13, 8}, {16, 2}}, false},
      // A jump before boot code that has no FAT parameters (a boot loader's
      // MBR) still leaves the table in place.
      {"a jump without FAT parameters", {{0, 0xEB}, {1, 0x63}, {2, 0x90}}, true},
      {"FAT parameters without the jump", {{12, 0x02}, {13, 8}, {16, 2}}, true},
  };
  for (const Case& c : cases) {
    // The sector is built anew for each case, so changes from one case never reach the next.
    auto s = TableSector({{0x00, 0x0C, 2048, 4096}});
    for (const auto& [at, value] : c.bytes) s[at] = value;
    EXPECT_EQ(DecodePartitionTable(s.data()).has_value(), c.table) << c.what;
  }
}

// A proper entry has status 0x00 or 0x80, a type that is neither 0 nor extended, a length and
// start above zero, and a start inside the disk. Among proper entries a FAT type beats any other,
// then the lower slot wins. With none proper, the same preference for FAT picks among the used
// ones, and the result says it is not proper.
TEST(PartitionTable, ChoiceTakesProperEntriesFirstThenAnyUsedOne) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    // In bytes; 0 stands for an unknown size, which turns off the check of the start against the
    // end of the disk.
    std::uint64_t diskBytes;
    int index;  // -1: none chosen
    bool proper;
  };
  const Case cases[] = {
      {"0x83 alone", {{0, 0x83, 2048, 4096}}, kDisk, 0, true},
      {"FAT after another type", {{0, 0x83, 2048, 100}, {0, 0x0C, 4096, 4096}}, kDisk, 1, true},
      {"first FAT type wins", {{0, 0x0E, 2048, 100}, {0, 0x04, 4096, 100}}, kDisk, 0, true},
      {"FAT12 (0x01) is FAT", {{0, 0x83, 2048, 100}, {0, 0x01, 4096, 100}}, kDisk, 1, true},
      {"bootable status", {{0x80, 0x0B, 2048, 100}}, kDisk, 0, true},
      {"unused entries skipped",
       {{0, 0x0C, 0, 500}, {0, 0x0B, 3000, 0}, {0, 0x06, 8192, 100}},
       kDisk,
       2,
       true},
      {"a FAT entry with a bad status gives way to a proper one",
       {{0x12, 0x0C, 2048, 100}, {0, 0x83, 4096, 100}},
       kDisk,
       1,
       true},
      {"extended partitions are no volume",
       {{0, 0x05, 2048, 100}, {0, 0x0F, 4096, 100}, {0, 0x85, 6000, 10}, {0, 0x83, 8192, 100}},
       kDisk,
       3,
       true},
      {"type 0 gives way", {{0, 0x00, 2048, 100}, {0, 0x83, 4096, 100}}, kDisk, 1, true},
      {"a start past the disk gives way",
       {{0, 0x0C, 131072, 100}, {0, 0x83, 4096, 100}},
       kDisk,
       1,
       true},
      {"the last sector of the disk is inside it", {{0, 0x0C, 131071, 1}}, kDisk, 0, true},
      {"a start past a disk of unknown size counts", {{0, 0x0C, 131072, 100}}, 0, 0, true},
      // Nothing proper: the best used entry is still chosen, marked so.
      {"only a bad status", {{0x7F, 0x0C, 2048, 100}}, kDisk, 0, false},
      {"only an extended partition", {{0, 0x05, 2048, 100}}, kDisk, 0, false},
      {"only type 0", {{0, 0x00, 2048, 100}}, kDisk, 0, false},
      {"improper FAT before improper other",
       {{0x01, 0x83, 2048, 100}, {0x01, 0x0C, 4096, 100}},
       kDisk,
       1,
       false},
      {"no entry used", {{0, 0x0C, 0, 0}}, kDisk, -1, false},
  };
  for (const Case& c : cases) {
    const auto s = TableSector(c.entries);
    const auto table = DecodePartitionTable(s.data());
    ASSERT_TRUE(table) << c.what;
    const auto chosen = ChooseVolumePartition(*table, c.diskBytes);
    // With nothing chosen there is no result to look into, so the case ends here. This also keeps
    // -1 from being cast to a huge index below.
    if (c.index < 0) {
      EXPECT_FALSE(chosen) << c.what;
      continue;
    }
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->index, c.index) << c.what;
    EXPECT_EQ(chosen->proper, c.proper) << c.what;
    // The expected bounds come from the case's own entry, so a choice that reports the right slot
    // but another slot's sectors fails.
    const Entry& e = c.entries[static_cast<std::size_t>(c.index)];
    EXPECT_EQ(chosen->firstSector, e.first) << c.what;
    EXPECT_EQ(chosen->sectorCount, e.count) << c.what;
  }
}

// Tables written by sfdisk, which we did not write: the decoder reads what
// sfdisk wrote, and the choice follows the rules.
TEST(PartitionTable, TablesWrittenBySfdisk) {
  // The shell's own lookup exits with 0 when the tool is found. Without it the test counts as
  // skipped, not failed.
  if (std::system("command -v sfdisk >/dev/null 2>&1") != 0) GTEST_SKIP() << "sfdisk is missing";
  struct Case {
    const char* what;
    const char* script;
    int index;
    std::uint8_t status;
    std::uint8_t type;
    std::uint32_t first;
    std::uint32_t count;
  };
  // Types in the scripts are hexadecimal, so type=c is 0x0C. In the last case the logical
  // partition is recorded inside the extended one, not in sector 0. The table there holds the
  // extended entry in slot 0 and the Linux one in slot 1, which is why index 1 is expected and the
  // FAT is not chosen.
  const Case cases[] = {
      {"one FAT32 partition", "start=2048, size=20480, type=c\n", 0, 0x00, 0x0C, 2048, 20480},
      {"Linux, then a bootable FAT16",
       "start=2048, size=4096, type=83\nstart=8192, size=16384, type=6, bootable\n", 1, 0x80, 0x06,
       8192, 16384},
      {"FAT12 after Linux", "start=2048, size=4096, type=83\nstart=8192, size=2048, type=1\n", 1,
       0x00, 0x01, 8192, 2048},
      {"an extended partition first, its logical FAT inside it; the primary after it",
       "start=2048, size=40960, type=5\nstart=4096, size=8192, type=c\n"
       "start=45056, size=4096, type=83\n",
       1, 0x00, 0x83, 45056, 4096},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string disk = dir / "disk.img";
    const std::string script = dir.WriteFile(
        "table", std::vector<std::uint8_t>(c.script, c.script + std::strlen(c.script)));
    {
      // resize_file needs a file that exists, so an empty one is made and closed first. The added
      // length reads as zeros, so any table found later is the one sfdisk wrote.
      std::ofstream(disk, std::ios::binary).close();
      std::filesystem::resize_file(disk, kDisk);
    }
    // The target is a plain file, so sfdisk is told not to check for use or notify the kernel. The
    // dos label asks for the table format the decoder reads. Both paths are quoted for the shell.
    const std::string command = "sfdisk --no-reread --no-tell-kernel --quiet --label dos '" + disk +
                                "' < '" + script + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << c.what;
    std::ifstream in(disk, std::ios::binary);
    // The buffer starts as zeros, so a read that fails leaves no signature and the test stops at
    // the decoder's result.
    std::vector<std::uint8_t> s(512);
    in.read(reinterpret_cast<char*>(s.data()), 512);
    const auto table = DecodePartitionTable(s.data());
    ASSERT_TRUE(table) << c.what;
    const auto chosen = ChooseVolumePartition(*table, kDisk);
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->index, c.index) << c.what;
    EXPECT_TRUE(chosen->proper) << c.what;
    // Status and type are checked on the decoded entry, start and length on the choice, so both
    // results are held against what the script asked for.
    const PartitionEntry& e = table->entries[static_cast<std::size_t>(c.index)];
    EXPECT_EQ(e.status, c.status) << c.what;
    EXPECT_EQ(e.type, c.type) << c.what;
    EXPECT_EQ(chosen->firstSector, c.first) << c.what;
    EXPECT_EQ(chosen->sectorCount, c.count) << c.what;
  }
}

}  // namespace
}  // namespace cardlark
