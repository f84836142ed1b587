// Writes the benchmark media, dense (every sector written) and full of jobs,
// from the fixture builders the tests use:
//   make_scan_media file SIZE_MIB PATH     a wrapped steno.bak of SIZE MiB
//   make_scan_media volume SIZE_MIB PATH   a raw volume of SIZE MiB: in every
//                                          64 MiB, a backup area of 40 jobs and
//                                          leftover data around it
//   make_scan_media stray SIZE_MIB PATH    a raw volume of SIZE MiB of stray
//                                          jobs back to back, of mixed sizes
//   make_scan_media empty SIZE_MIB PATH    a raw volume of SIZE MiB of leftover
//                                          data and no job
//   make_scan_media card SIZE_MIB PATH     a backup card image of SIZE MiB with
//                                          1,000 jobs
//   make_scan_media cardjob SIZE_MIB PATH  a backup card image holding one job
//                                          of SIZE MiB of records (strokes and audio)
//   make_scan_media fat SIZE_MIB PATH      a FAT32 volume holding a steno.bak of
//                                          SIZE MiB (mkfs.fat and mtools)
//   make_scan_media jobs COUNT PATH        a steno.bak of COUNT jobs of 60 stroke
//                                          records each (the extraction's scaling)
// A card's own file system, which holds the writer's marker file, is a small
// FAT16 partition after the record area.
// Prints the number of jobs written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "fat_image_builder.h"

using namespace cardlark_test;

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kChunkSectors = 64 * 2048;  // raw volumes are written 64 MiB at a time

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Leftover data of an earlier use of the medium: words that are neither zero
// nor the job marker.
void FillLeftover(std::uint8_t* sector, std::uint32_t n) {
  for (std::uint32_t i = 0; i < kSector; i += 4) PutLe32(sector + i, 0x11110000u + (n & 0xFFFFu));
}

bool WriteAt(int fd, const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAt(fd, bytes, 0);
  return ::close(fd) == 0 && ok;
}

// A job of `strokes` stroke records (at most 65,535: the time's high half
// rises by one per stroke and must not wrap).
StenoJob JobOf(std::size_t strokes, std::uint32_t n) { return MakeJob(strokes, 0x60000000u + n); }

BuiltBackupFile BuildDenseBackupFile(std::uint64_t mib) {
  BackupFileLayout layout;
  layout.sectorsPerSlot = 64;
  const std::uint32_t sectors = static_cast<std::uint32_t>(mib * 2048);
  // The slot table (4 bytes a slot from byte 512) lies before the data area.
  const std::uint32_t slots = sectors / layout.sectorsPerSlot + 1;
  layout.dataStart = (512 + slots * 4 + kSector - 1) / kSector;
  layout.dataStart = (layout.dataStart + 31) / 32 * 32;
  layout.dataSectors = sectors - layout.dataStart;
  // Wrapped: the oldest job starts in the middle of the data area and the
  // newest ends shortly before it.
  layout.firstJobSector = layout.dataSectors / 2;
  std::uint64_t used = 0;
  std::uint32_t n = 0;
  while (used + 100 < layout.dataSectors) {
    layout.jobs.push_back(JobOf(5000, n++));  // 79 sectors
    used += 79;
  }
  return BuildBackupFile(layout);
}

// COUNT jobs of 60 records, one sector each, oldest first from the data
// area's start.
int MakeSmallJobs(std::uint64_t count, const std::string& path) {
  BackupFileLayout layout;
  layout.sectorsPerSlot = 64;
  const std::uint32_t sectors = static_cast<std::uint32_t>(count + 256);
  const std::uint32_t slots = sectors / layout.sectorsPerSlot + 1;
  layout.dataStart = (512 + slots * 4 + kSector - 1) / kSector;
  layout.dataStart = (layout.dataStart + 31) / 32 * 32;
  layout.dataSectors = sectors;
  for (std::uint32_t n = 0; n < count; ++n) layout.jobs.push_back(JobOf(60, n));
  const BuiltBackupFile built = BuildBackupFile(layout);
  if (!WriteFile(path, built.bytes)) return -1;
  return static_cast<int>(built.jobOffsets.size());
}

int MakeBackupFile(std::uint64_t mib, const std::string& path) {
  const BuiltBackupFile built = BuildDenseBackupFile(mib);
  if (!WriteFile(path, built.bytes)) return -1;
  return static_cast<int>(built.jobOffsets.size());
}

int MakeFatVolume(std::uint64_t mib, const std::string& path) {
  BuiltBackupFile built = BuildDenseBackupFile(mib);
  const int jobs = static_cast<int>(built.jobOffsets.size());
  FatImageOptions fat;
  fat.fatBits = 32;
  // Enough clusters of 4 KiB for mkfs.fat to make it FAT32.
  fat.volumeBytes = std::max<std::uint64_t>(mib + mib / 2 + 40, 272) << 20;
  fat.sectorsPerCluster = 8;
  fat.jobs = {FatJob::PutFile("steno.bak", std::move(built.bytes))};
  std::string error;
  const auto volume = BuildFatImage(fat, &error);
  if (!volume) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  return WriteFile(path, volume->bytes) ? jobs : -1;
}

// Raw volumes: each 64 MiB chunk is built on its own, its sectors counted from
// the chunk's start, and every sector no job or header took filled with
// leftover data.
template <typename Layout>
int MakeRawVolume(std::uint64_t mib, const std::string& path, Layout chunkLayout) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return -1;
  int jobs = 0;
  const std::uint64_t chunks = (mib + 63) / 64;
  for (std::uint64_t c = 0; c < chunks; ++c) {
    const std::uint32_t sectors = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kChunkSectors, mib * 2048 - c * kChunkSectors));
    RawVolumeLayout layout;
    layout.sectors = sectors;
    layout.fatBootSector = false;
    std::vector<bool> taken(sectors, false);
    chunkLayout(c, layout, taken);
    for (const auto& area : layout.areas) jobs += static_cast<int>(area.jobs.size());
    jobs += static_cast<int>(layout.strayJobs.size());
    auto built = BuildRawVolume(layout);
    for (std::uint32_t s = 0; s < sectors; ++s) {
      if (!taken[s]) FillLeftover(built.bytes.data() + std::size_t{s} * kSector, s);
    }
    if (!WriteAt(fd, built.bytes, c * kChunkSectors * std::uint64_t{kSector})) {
      ::close(fd);
      return -1;
    }
  }
  return ::close(fd) == 0 ? jobs : -1;
}

void Take(std::vector<bool>& taken, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t s = first; s < first + count && s < taken.size(); ++s) taken[s] = true;
}

std::uint32_t SectorsOf(const StenoJob& job) {
  return static_cast<std::uint32_t>(EncodeJob(job).size() / kSector);
}

int MakeVolume(std::uint64_t mib, const std::string& path) {
  return MakeRawVolume(
      mib, path, [](std::uint64_t c, RawVolumeLayout& layout, std::vector<bool>& taken) {
        if (layout.sectors < 70000) return;
        // An area of 40 jobs of 60,000 strokes (938 sectors each) from sector 8192
        // of the chunk on; the area's unused sectors are zero, as a writer leaves them.
        VolumeArea area;
        area.headerSector = 8192;
        area.dataStart = 32;
        area.areaSectors = 40 * 938 + 2000;
        for (std::uint32_t i = 0; i < 40; ++i) {
          area.jobs.push_back(JobOf(60000, static_cast<std::uint32_t>(c * 40 + i)));
        }
        Take(taken, area.headerSector, area.areaSectors + 1);
        layout.areas.push_back(area);
      });
}

int MakeStray(std::uint64_t mib, const std::string& path) {
  return MakeRawVolume(mib, path,
                       [](std::uint64_t c, RawVolumeLayout& layout, std::vector<bool>& taken) {
                         // Jobs from 1 to 160 sectors, back to back: some end inside a window,
                         // some exactly at its end, some run across it.
                         std::uint32_t at = c == 0 ? 1 : 0;
                         for (std::uint32_t i = 0;; ++i) {
                           const std::size_t strokes = 1 + (i * 2654435761u) % 10200;
                           StenoJob job = JobOf(strokes, i);
                           const std::uint32_t n = SectorsOf(job);
                           // The last sector of the chunk stays leftover data: the next chunk's
                           // first job starts after it.
                           if (at + n + 1 > layout.sectors) break;
                           Take(taken, at, n);
                           layout.strayJobs.emplace_back(at, std::move(job));
                           at += n;
                         }
                       });
}

int MakeEmpty(std::uint64_t mib, const std::string& path) {
  return MakeRawVolume(mib, path, [](std::uint64_t, RawVolumeLayout&, std::vector<bool>&) {});
}

using cardlark::testsupport::CardImageBuilder;
using cardlark::testsupport::CardJob;
using cardlark::testsupport::CardLayout;
using cardlark::testsupport::MakePattern;
using cardlark::testsupport::MakeStrokeEntries;

// The card's partition runs from after the record area to the end of the
// disk, as the card reader requires; the file system in it is formatted to
// its first 32 MiB only, which is all the marker file needs.
constexpr std::uint32_t kCardVolumeSectors = 65536;

void PlaceCardPartition(CardLayout& layout) {
  const std::uint32_t start = (layout.areaStart + layout.recordCount + 63) / 64 * 64;
  layout.diskSectors =
      std::max(layout.diskSectors, (start + kCardVolumeSectors + 16064) / 16065 * 16065);
  layout.partitions = {{0x06, start, layout.diskSectors - start}};
}

int WriteCard(const CardImageBuilder& image, const std::string& path) {
  std::string error;
  if (!image.WriteImageFile(path, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  FatImageOptions fat;
  fat.fatBits = 16;
  fat.volumeBytes = std::uint64_t{kCardVolumeSectors} * 512;
  fat.label = "STENOCARD";
  fat.jobs = {FatJob::PutFile("ABCBackup.BIN", std::string("Backup card of writer ABC\r\n"))};
  const auto volume = BuildFatImage(fat, &error);
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (!volume || fd < 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return -1;
  }
  const bool written =
      WriteAt(fd, volume->bytes, std::uint64_t{image.Layout().partitions[0].firstSector} * 512);
  if (::close(fd) != 0 || !written) return -1;
  return static_cast<int>(image.Jobs().size());
}

// 1,000 jobs of 10 to 60 records in a 1,000,000-record area, as
// bench/card_listing_bench.cpp lays them out.
int MakeCard(std::uint64_t mib, const std::string& path) {
  CardLayout layout;
  layout.diskSectors = static_cast<std::uint32_t>(mib * 2048 / 16065 * 16065);
  layout.areaStart = 2048;
  layout.recordCount = 1000000;
  PlaceCardPartition(layout);
  CardImageBuilder image(layout);
  for (std::uint32_t i = 0; i < 1000; ++i) {
    CardJob job;
    job.time = 1106490330 + i * 600;
    job.packets.push_back(
        cardlark::testsupport::StrokePacket(MakeStrokeEntries(10, static_cast<std::uint8_t>(i))));
    job.minRecords = 1 + (i * 37) % 50;
    image.AddJob(job);
  }
  return WriteCard(image, path);
}

// One job of SIZE MiB of records: audio packets of 100 GSM blocks between
// stroke packets of 50 entries, as a writer records them, then .qmapr data.
int MakeCardJob(std::uint64_t mib, const std::string& path) {
  const std::uint32_t records = static_cast<std::uint32_t>(mib * 2048);
  CardLayout layout;
  layout.recordCount = records + 64;
  layout.areaStart = 64;
  PlaceCardPartition(layout);
  CardImageBuilder image(layout);
  CardJob job;
  job.time = 1106490330;
  const auto audio = MakePattern(6500, 1);
  const auto strokes = MakeStrokeEntries(50);
  std::uint64_t size = 0;
  const std::uint64_t room = std::uint64_t{records} * 496 - 1;
  while (size + 6503 + 403 <= room) {
    job.packets.push_back(cardlark::testsupport::AudioPacket(audio));
    job.packets.push_back(cardlark::testsupport::StrokePacket(strokes));
    size += 6503 + 403;
  }
  job.packets.push_back(cardlark::testsupport::AprPacket(MakePattern(room - size - 3, 3)));
  job.minRecords = records;
  image.AddJob(job);
  return WriteCard(image, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: make_scan_media file|volume|stray|empty|card|cardjob|fat SIZE_MIB PATH\n"
                 "       make_scan_media jobs COUNT PATH\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::uint64_t mib = std::strtoull(argv[2], nullptr, 10);
  const std::string path = argv[3];
  int jobs = -1;
  if (kind == "file") jobs = MakeBackupFile(mib, path);
  if (kind == "volume") jobs = MakeVolume(mib, path);
  if (kind == "stray") jobs = MakeStray(mib, path);
  if (kind == "empty") jobs = MakeEmpty(mib, path);
  if (kind == "card") jobs = MakeCard(mib, path);
  if (kind == "cardjob") jobs = MakeCardJob(mib, path);
  if (kind == "fat") jobs = MakeFatVolume(mib, path);
  if (kind == "jobs") jobs = MakeSmallJobs(mib, path);
  if (jobs < 0) {
    std::fprintf(stderr, "make_scan_media: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%d jobs\n", jobs);
  return 0;
}
