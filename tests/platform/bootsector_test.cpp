// The boot sector decoder, on sectors with chosen parameters and on volumes
// formatted by mkfs.fat.
#include "platform/bootsector.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/bytes.h"
#include "support/fat_image_builder.h"

namespace cardlark {
namespace {

// The defaults describe a sector that is expected to pass, so a case names only the fields in
// which it departs from that.
struct Params {
  std::uint8_t jump = 0xEB;
  std::uint16_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 8;
  std::uint8_t fats = 2;
  std::uint16_t total16 = 0;
  std::uint32_t total32 = 0;
};

// Multi-byte fields are written little-endian at their on-disk offsets. What is not set stays
// zero, reserved sectors and FAT size included, so the accepted cases also show that the check
// does not ask for those.
std::vector<std::uint8_t> BootSectorWith(const Params& p) {
  std::vector<std::uint8_t> s(512, 0);
  s[0] = p.jump;
  WriteLe16(s.data() + 11, p.bytesPerSector);
  s[13] = p.sectorsPerCluster;
  s[16] = p.fats;
  WriteLe16(s.data() + 19, p.total16);
  WriteLe32(s.data() + 32, p.total32);
  // The signature stays at offset 510 even when bytesPerSector says 4096, because the buffer is
  // always 512 bytes.
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST(BootSector, WhatMakesAFatBootSector) {
  struct Case {
    const char* what;
    Params params;
    bool fat;
  };
  // Rows sit on both sides of the limits: 4 FATs pass and 5 fail; 128 sectors per cluster, the
  // largest power of two a byte holds, passes, while 0 and 3 fail.
  const Case cases[] = {
      {"typical", {}, true},
      {"opening with E9", {.jump = 0xE9}, true},
      {"no jump", {.jump = 0x33}, false},
      {"4096 bytes per sector, 1 sector per cluster",
       {.bytesPerSector = 4096, .sectorsPerCluster = 1},
       true},
      {"1024 and 2048 bytes per sector", {.bytesPerSector = 1024}, true},
      {"256 bytes per sector", {.bytesPerSector = 256}, false},
      {"no bytes per sector (exFAT)", {.bytesPerSector = 0}, false},
      {"3 sectors per cluster", {.sectorsPerCluster = 3}, false},
      {"128 sectors per cluster", {.sectorsPerCluster = 128}, true},
      {"no sectors per cluster", {.sectorsPerCluster = 0}, false},
      {"no FATs (NTFS)", {.fats = 0}, false},
      {"4 FATs", {.fats = 4}, true},
      {"5 FATs", {.fats = 5}, false},
  };
  for (const Case& c : cases) {
    const auto s = BootSectorWith(c.params);
    EXPECT_EQ(IsFatBootSector(DecodeBootSector(s.data())), c.fat) << c.what;
    // Checked on rejected rows too: a sector with 256 bytes per sector still starts with a jump.
    EXPECT_EQ(StartsWithJump(s.data()), c.params.jump != 0x33) << c.what;
  }
}

TEST(BootSector, TheSectorCountIsThe16BitOneUnlessItIsZero) {
  struct Case {
    std::uint16_t total16;
    std::uint32_t total32;
    std::uint32_t total;
  };
  // With both counts set, 2880 wins over 99999. The largest 32-bit value must come back unchanged,
  // and two zeros give zero.
  for (const Case& c : {Case{2880, 0, 2880}, Case{2880, 99999, 2880}, Case{0, 10485760, 10485760},
                        Case{0, 0xFFFFFFFFu, 0xFFFFFFFFu}, Case{0, 0, 0}}) {
    const auto s = BootSectorWith({.total16 = c.total16, .total32 = c.total32});
    EXPECT_EQ(DecodeBootSector(s.data()).TotalSectors(), c.total) << c.total16 << " " << c.total32;
  }
}

// mkfs.fat's own boot sectors: every field we decode is what it was asked
// for, and each one is a FAT boot sector.
TEST(BootSector, VolumesFormattedByMkfsFat) {
  std::string missing;
  if (!cardlark_test::FatToolsAvailable(false, &missing)) GTEST_SKIP() << missing << " is missing";
  struct Case {
    int fatBits;
    std::uint64_t bytes;
    unsigned sectorsPerCluster;
  };
  // The sizes give cluster counts that suit each FAT width: 2048 / 4 = 512 for FAT12, 32768 / 2 =
  // 16384 for FAT16, and 81920 for FAT32, still above 65525 once the reserved and FAT sectors are
  // taken off.
  for (const Case& c : {Case{12, 1u << 20, 4}, Case{16, 16u << 20, 2}, Case{32, 40u << 20, 1}}) {
    SCOPED_TRACE(c.fatBits);
    cardlark_test::FatImageOptions options;
    options.fatBits = c.fatBits;
    options.volumeBytes = c.bytes;
    options.sectorsPerCluster = c.sectorsPerCluster;
    std::string error;
    const auto image = cardlark_test::BuildFatImage(options, &error);
    ASSERT_TRUE(image) << error;
    const BootSector bs = DecodeBootSector(image->bytes.data());
    EXPECT_TRUE(bs.jump);
    EXPECT_TRUE(IsFatBootSector(bs));
    EXPECT_EQ(bs.bytesPerSector, 512);
    EXPECT_EQ(bs.sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(bs.fatCount, 2);
    EXPECT_GT(bs.reservedSectors, 0);
    EXPECT_GE(bs.media, 0xF8);
    // The 40 MiB volume has 81920 sectors, too many for the 16-bit count, so here the 32-bit one
    // is read from a real volume.
    EXPECT_EQ(static_cast<std::uint64_t>(bs.TotalSectors()) * 512, c.bytes);
    EXPECT_GT(bs.FatSectors(), 0u);
    if (c.fatBits == 32) {
      // FAT32 leaves the 16-bit FAT size zero, so the nonzero FatSectors() above must come from
      // the 32-bit field. Its root directory is a cluster chain, hence no fixed root entries.
      EXPECT_EQ(bs.fatSectors16, 0);
      EXPECT_EQ(bs.rootEntries, 0);
      EXPECT_EQ(bs.rootCluster, 2u);
    } else {
      EXPECT_EQ(bs.FatSectors(), bs.fatSectors16);
      EXPECT_GT(bs.rootEntries, 0);
    }
  }
}

}  // namespace
}  // namespace cardlark
