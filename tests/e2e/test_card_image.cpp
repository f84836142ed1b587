/*
 * Builds the fixture disk image in two passes over one file. The first writes the partition table
 * and the record area with three stroke jobs; the second makes a FAT32 volume in memory and copies
 * its bytes to the partition's start. The passes cannot swap, because the second opens a file that
 * must already exist.
 */
#include "test_card_image.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "fat_image_builder.h"

namespace cardlark_test {

namespace {
constexpr std::uint32_t kDiskSectors = 16065 * 6;
}

std::vector<std::uint8_t> TestCardStenoBak() {
  BackupFileLayout backup;
  backup.jobs = {MakeJob(9)};
  return BuildBackupFile(backup).bytes;
}

// Linux only: the FAT volume is made by mkfs.fat and mtools (the Windows
// tests read the image the Linux build's make_test_card_image wrote).
#ifndef _WIN32
bool WriteTestCardImage(const std::string& path, std::string* error) {
  using cardlark::testsupport::CardImageBuilder;
  using cardlark::testsupport::CardJob;
  using cardlark::testsupport::CardLayout;
  CardLayout layout;
  layout.diskSectors = kDiskSectors;
  // Start and record count add up to the partition's first sector, 64 + 1024 = 1088, so check all
  // three when changing one.
  layout.areaStart = 64;
  layout.recordCount = 1024;
  layout.partitions = {{0x0C, kTestCardPartitionStart, kDiskSectors - kTestCardPartitionStart}};
  CardImageBuilder card(layout);
  for (std::uint32_t i = 0; i < 3; ++i) {
    CardJob job;
    job.time = 1104589530 + i * 3600;  // 2005-01-01 14:25:30 UTC, then hourly
    job.packets = {
        cardlark::testsupport::StrokePacket(cardlark::testsupport::MakeStrokeEntries(40 + i))};
    job.minRecords = 2 + i;
    card.AddJob(job);
  }
  if (!card.WriteImageFile(path, error)) return false;

  FatImageOptions fat;
  fat.fatBits = 32;
  // The volume fills the partition to the disk's end: 96390 - 1088 = 95302 sectors, or 48,794,624
  // bytes.
  fat.volumeBytes = static_cast<std::uint64_t>(kDiskSectors - kTestCardPartitionStart) * 512;
  fat.jobs = {FatJob::PutFile("ABCBackup.BIN", std::string("backup marker")),
              FatJob::PutFile("steno.bak", TestCardStenoBak())};
  const auto volume = BuildFatImage(fat, error);
  if (!volume) return false;
  // Opened without O_CREAT or O_TRUNC, so the partition table and records from the first pass
  // stay.
  const int fd = ::open(path.c_str(), O_WRONLY);
  // A short write counts as a failure too.
  const bool written = fd >= 0 && ::pwrite(fd, volume->bytes.data(), volume->bytes.size(),
                                           static_cast<off_t>(kTestCardPartitionStart) * 512) ==
                                      static_cast<ssize_t>(volume->bytes.size());
  if (fd >= 0) ::close(fd);
  if (!written && error) *error = "cannot write the volume into " + path;
  return written;
}
#endif  // _WIN32

}  // namespace cardlark_test
