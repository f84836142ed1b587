// The backup fixture builders lay jobs out as a writer does.
#include <gtest/gtest.h>

#include "cardlark_test/backup_builder.h"
#include "platform/bytes.h"

namespace cardlark_test {
namespace {

using cardlark::ReadLe32;

TEST(BackupBuilderTest, PacksStrokesAcrossSectorsAndEndsWithAnEofBlock) {
  BackupFileLayout layout;
  layout.jobs = {MakeJob(100), MakeJob(3)};
  const BuiltBackupFile f = BuildBackupFile(layout);
  ASSERT_EQ(f.bytes.size(), (2u + 64u) * 512u);
  ASSERT_EQ(f.jobOffsets, (std::vector<std::uint32_t>{1024, 2048}));
  const std::uint8_t* job = f.bytes.data() + 1024;
  EXPECT_EQ(ReadLe32(job), 0xDBDBDBDBu);
  EXPECT_EQ(ReadLe32(job + 4), 0x60000000u);
  EXPECT_EQ(ReadLe32(job + 8), 1u);                // first stroke
  EXPECT_EQ(ReadLe32(job + 8 + 63 * 8), 64u);      // the 64th opens the second sector
  EXPECT_EQ(ReadLe32(job + 8 + 99 * 8), 100u);
  EXPECT_EQ(ReadLe32(job + 8 + 100 * 8), 0u);      // the job ends at a zero word
  EXPECT_EQ(f.eofOffset, 2560u);
  // Header and slot table: the slots up to the EOF block's (slot 0 here) are
  // written, the next one is not.
  EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.begin() + 4), "Vosk");
  EXPECT_EQ(ReadLe32(f.bytes.data() + 20), 16u);
  EXPECT_NE(ReadLe32(f.bytes.data() + 512), 0u);
  EXPECT_EQ(ReadLe32(f.bytes.data() + 516), 0u);
}

TEST(BackupBuilderTest, WrapsJobsAroundTheDataArea) {
  BackupFileLayout layout;
  layout.withHeader = false;
  layout.dataSectors = 8;
  layout.firstJobSector = 6;
  layout.jobs = {MakeJob(200)};  // 4 sectors: 6, 7, then 0, 1
  const BuiltBackupFile f = BuildBackupFile(layout);
  EXPECT_EQ(f.jobOffsets[0], 6u * 512);
  EXPECT_EQ(ReadLe32(f.bytes.data() + 0), 128u);  // stroke 128 opens sector 0
  EXPECT_EQ(f.eofOffset, 2u * 512);
}

TEST(BackupBuilderTest, PlacesAreasAndStrayJobsOnAVolume) {
  RawVolumeLayout layout;
  layout.sectors = 1000;
  VolumeArea area;
  area.headerSector = 100;
  area.jobs = {MakeJob(10)};
  layout.areas = {area};
  layout.strayJobs = {{20, MakeJob(5)}};
  const BuiltRawVolume v = BuildRawVolume(layout);
  EXPECT_EQ(v.jobSectors, (std::vector<std::uint32_t>{102, 20}));
  EXPECT_EQ(v.bytes[0], 0xEB);
  EXPECT_EQ(cardlark::ReadLe16(v.bytes.data() + 19), 1000u);
  EXPECT_EQ(std::string(v.bytes.begin() + 100 * 512, v.bytes.begin() + 100 * 512 + 4), "Vosk");
  EXPECT_EQ(ReadLe32(v.bytes.data() + 102 * 512), 0xDBDBDBDBu);
  EXPECT_EQ(ReadLe32(v.bytes.data() + 20 * 512), 0xDBDBDBDBu);
}

}  // namespace
}  // namespace cardlark_test
