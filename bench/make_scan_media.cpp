// Writes the benchmark media: a steno.bak of about SIZE MiB full of jobs, or a
// sparse raw volume of SIZE MiB with backup areas near its end.
//   make_scan_media file SIZE_MIB PATH
//   make_scan_media volume SIZE_MIB PATH
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cardlark_test/backup_builder.h"

using namespace cardlark_test;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string kind = argv[1];
  const std::uint64_t mib = std::strtoull(argv[2], nullptr, 10);
  const std::string path = argv[3];
  if (kind == "file") {
    BackupFileLayout layout;
    layout.sectorsPerSlot = 64;
    layout.dataStart = 32;
    layout.dataSectors = static_cast<std::uint32_t>(mib * 2048 - 32);
    std::uint64_t used = 0;
    while (used + 100 < layout.dataSectors) {
      layout.jobs.push_back(MakeJob(5000));  // 79 sectors
      used += 79;
    }
    const auto built = BuildBackupFile(layout);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(built.bytes.data(), 1, built.bytes.size(), f);
    std::fclose(f);
    std::printf("%zu jobs\n", layout.jobs.size());
    return 0;
  }
  // A sparse volume: areas in its last 64 MiB, the rest never written.
  const std::uint64_t sectors = mib * 2048;
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) return 1;
  const std::uint32_t tail = 64 * 2048;
  RawVolumeLayout layout;
  layout.sectors = tail;
  layout.fatBootSector = false;
  int jobs = 0;
  for (std::uint32_t h = 0; h + 4096 <= tail; h += 8192) {
    VolumeArea area;
    area.headerSector = h;
    area.areaSectors = 4000;
    for (int i = 0; i < 40; ++i) area.jobs.push_back(MakeJob(5000));
    jobs += 40;
    layout.areas.push_back(area);
  }
  const auto built = BuildRawVolume(layout);
  const off_t at = static_cast<off_t>((sectors - tail) * 512);
  if (::pwrite(fd, built.bytes.data(), built.bytes.size(), at) != static_cast<ssize_t>(built.bytes.size())) {
    return 1;
  }
  ::close(fd);
  std::printf("%d jobs\n", jobs);
  return 0;
}
