// Writes the seed corpora of the engine's fuzz targets from the fixture
// builders' media: card disks, backup files and raw volumes stated as lists of
// jobs, each behind the 8-byte preamble of fuzz_media.h.
//   make_engine_seeds DIR   writes DIR/card, DIR/backup_file, DIR/raw_volume
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace cardlark::testsupport;
using namespace cardlark_test;

// The defaults ask for an undamaged medium. A bad sector or a pull counts only when its bit is set
// in options, so zeros in the other two members are plain fillers. Callers initialise it by
// position, which ties them to this member order.
struct Preamble {
  std::uint8_t options = 0;
  std::uint16_t badSector = 0;
  std::uint32_t pullAfterUnits = 0;
};

// A card disk is cut after its last byte that is not zero (the targets read
// the rest as zeros); a file or volume keeps its size.
void WriteSeed(const fs::path& dir, const std::string& name, const Preamble& p, Bytes medium,
               bool cut = false) {
  while (cut && !medium.empty() && medium.back() == 0) medium.pop_back();
  // Shifting fixes the little-endian order whatever the host's own is: bad sector 23 becomes 23, 0
  // and a pull after 80 units 80, 0, 0, 0. The list must stay eight bytes long, or the targets
  // would take the medium from the wrong offset.
  Bytes out = {p.options,
               static_cast<std::uint8_t>(p.badSector),
               static_cast<std::uint8_t>(p.badSector >> 8),
               static_cast<std::uint8_t>(p.pullAfterUnits),
               static_cast<std::uint8_t>(p.pullAfterUnits >> 8),
               static_cast<std::uint8_t>(p.pullAfterUnits >> 16),
               static_cast<std::uint8_t>(p.pullAfterUnits >> 24),
               0};
  out.insert(out.end(), medium.begin(), medium.end());
  // Binary mode keeps a byte of value 10 from growing into two on Windows, which would shift
  // everything behind it.
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// Renders sector 0 up to the end of the record area and no further. With areaStart 1 and 48
// records that is 49 sectors or 25,088 bytes, not the disk's full 16,065 sectors.
Bytes CardBytes(const CardImageBuilder& image) {
  Bytes bytes;
  const std::uint32_t sectors = image.Layout().areaStart + image.Layout().recordCount;
  for (std::uint32_t s = 0; s < sectors; ++s) {
    const std::array<std::uint8_t, 512> sector = image.Sector(s);
    bytes.insert(bytes.end(), sector.begin(), sector.end());
  }
  return bytes;
}

// Puts audio and APR packets between two stroke packets, so a reader has to get past them to find
// the rest of the job's strokes. The seed varies the packets' contents from job to job.
CardJob MixedJob(std::uint32_t time, std::uint8_t seed) {
  return CardJob{time,
                 {StrokePacket(MakeStrokeEntries(40, seed)), AudioPacket(MakePattern(330, seed)),
                  AprPacket(MakePattern(20, seed)), StrokePacket(MakeStrokeEntries(70, seed))},
                 true,
                 {},
                 0};
}

void WriteCardSeeds(const fs::path& dir) {
  constexpr std::uint32_t kT0 = 1106490330;  // 2005-01-23 14:25:30
  CardLayout small;
  // Has to agree with the preambles below: their option bits 3-4 are zero, which asks for (0 + 1)
  // x 16,065 sectors.
  small.diskSectors = 16065;
  small.areaStart = 1;
  small.recordCount = 48;
  const Preamble mend{1, 0, 0};
  {
    CardImageBuilder image(small);
    image.AddJob(MixedJob(kT0, 1));
    image.AddJob(CardJob{kT0 + 60, {StrokePacket(MakeStrokeEntries(5))}, true, {}, 0});
    image.AddJob(MixedJob(kT0 + 3600, 2));
    WriteSeed(dir, "three-jobs", mend, CardBytes(image), true);
    // Options 3 is bit 0 (mend) plus bit 1 (bad sector). Sector 3 holds the third record, since
    // the area begins at sector 1.
    WriteSeed(dir, "three-jobs-bad-record", Preamble{3, 3, 0}, CardBytes(image), true);
    // Options 5 is bit 0 plus bit 2: the medium is pulled out after 8 units, or 4,096 bytes.
    WriteSeed(dir, "three-jobs-pulled", Preamble{5, 0, 8}, CardBytes(image), true);
  }
  {
    CardImageBuilder image(small);
    image.AddFillerJobs(100, 5, kT0);  // wrapped twice: the phase has flipped
    image.AddJob(MixedJob(kT0 + 7200, 3));
    WriteSeed(dir, "wrapped", mend, CardBytes(image), true);
  }
  {
    CardImageBuilder image(small);
    image.AddFillerJobs(48, 4, kT0);  // exactly full
    WriteSeed(dir, "full", mend, CardBytes(image), true);
  }
  {
    CardImageBuilder image(small);
    CardJob open = MixedJob(kT0, 4);
    open.terminated = false;
    image.AddJob(open);
    image.AddJob(CardJob{kT0 + 5, {StrokePacket(MakeStrokeEntries(3))}, true, {}, 6});
    WriteSeed(dir, "unterminated-and-padded", mend, CardBytes(image), true);
  }
  {
    CardImageBuilder image(small);
    WriteSeed(dir, "empty-area", mend, CardBytes(image), true);
  }
}

void WriteBackupFileSeeds(const fs::path& dir) {
  {
    BackupFileLayout layout;
    layout.jobs = {MakeJob(70), MakeJob(5), MakeJob(130)};
    WriteSeed(dir, "header", Preamble{}, BuildBackupFile(layout).bytes);
    // The extraction's targets write these jobs into one pair of files.
    WriteSeed(dir, "header-all-in-one", Preamble{0x20, 0, 0}, BuildBackupFile(layout).bytes);
  }
  {
    BackupFileLayout layout;
    layout.withHeader = false;
    layout.dataSectors = 24;
    layout.jobs = {MakeJob(20), MakeJob(3)};
    layout.firstJobSector = 10;
    WriteSeed(dir, "no-header", Preamble{}, BuildBackupFile(layout).bytes);
  }
  {
    BackupFileLayout layout;
    layout.dataSectors = 32;
    layout.jobs = {MakeJob(60), MakeJob(100)};
    layout.firstJobSector = 20;  // the newest job wraps around the data area
    layout.oldDataFill = true;
    WriteSeed(dir, "wrapped-old-data", Preamble{}, BuildBackupFile(layout).bytes);
  }
  {
    BackupFileLayout layout;
    StenoJob unmarked = MakeJob(9);
    // Replaces the job's usual first word. The seed therefore sets option bit 0, which means
    // missing-marker mode here and not mending as on a card.
    unmarked.firstWord = 0x12345678;
    layout.jobs = {MakeJob(4), unmarked};
    WriteSeed(dir, "missing-marker", Preamble{1, 0, 0}, BuildBackupFile(layout).bytes);
  }
}

void WriteRawVolumeSeeds(const fs::path& dir) {
  RawVolumeLayout layout;
  layout.sectors = 160;
  VolumeArea area;
  area.headerSector = 20;
  area.areaSectors = 40;
  area.jobs = {MakeJob(70), MakeJob(5)};
  VolumeArea wrapping;
  wrapping.headerSector = 70;
  wrapping.areaSectors = 16;
  wrapping.firstJobSector = 10;
  wrapping.jobs = {MakeJob(200)};
  layout.areas = {area, wrapping};
  // Both sectors lie outside the two areas, which cover roughly sectors 20 to 60 and 70 to 86, so
  // following the area headers does not lead to these jobs.
  layout.strayJobs = {{5, MakeJob(3)}, {120, MakeJob(90)}};
  const Bytes bytes = BuildRawVolume(layout).bytes;
  WriteSeed(dir, "areas-and-strays", Preamble{}, bytes);
  // Sector 23 is three past the first area's header, so the fault falls inside that area.
  WriteSeed(dir, "bad-sector", Preamble{2, 23, 0}, bytes);
  WriteSeed(dir, "pulled", Preamble{4, 0, 80}, bytes);
  WriteSeed(dir, "missing-marker", Preamble{1, 0, 0}, bytes);
  WriteSeed(dir, "all-in-one-bad-sector", Preamble{0x22, 23, 0}, bytes);
  RawVolumeLayout bare = layout;
  bare.fatBootSector = false;
  WriteSeed(dir, "no-boot-sector", Preamble{}, BuildRawVolume(bare).bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_engine_seeds DIR\n");
    return 2;
  }
  const fs::path root = argv[1];
  // The folders must exist before any seed is written, because an output stream does not create
  // them. Existing ones are accepted, so the tool can run again over the same DIR.
  for (const char* sub : {"card", "backup_file", "raw_volume"}) fs::create_directories(root / sub);
  WriteCardSeeds(root / "card");
  WriteBackupFileSeeds(root / "backup_file");
  WriteRawVolumeSeeds(root / "raw_volume");
  return 0;
}
