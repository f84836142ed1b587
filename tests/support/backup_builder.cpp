/*
 * Encodes steno jobs as bytes and places them in zero-filled images, either one backup file or a
 * raw volume with several backup areas. EncodeJob turns a job into whole sectors, WriteCircular
 * copies them into a data area, and the sector it returns is where the next job starts.
 * BuildBackupFile takes the last such sector as the EOF block and derives the slot table from it.
 */
#include "cardlark_test/backup_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cardlark_test {

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kMarker = 0xDBDBDBDBu;

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Writes `data` into the circular region [first, first + count) sectors of
// `image`, starting at region sector `at`. Returns the region sector after it.
std::uint32_t WriteCircular(std::vector<std::uint8_t>& image, std::uint32_t first,
                            std::uint32_t count, std::uint32_t at,
                            const std::vector<std::uint8_t>& data) {
  const std::uint32_t sectors = static_cast<std::uint32_t>(data.size() / kSector);
  if (sectors > count) throw std::invalid_argument("job larger than its data area");
  for (std::uint32_t s = 0; s < sectors; ++s) {
    // Wraps past the area's end: with 64 sectors and `at` 63, a two-sector job lands in region
    // sectors 63 and 0, and 1 is returned.
    const std::uint32_t dest = first + (at + s) % count;
    // The image may hold fewer sectors than the area claims, as with a partly held volume, so each
    // destination is checked before the copy.
    if ((static_cast<std::size_t>(dest) + 1) * kSector > image.size()) {
      throw std::invalid_argument("job written past the sectors held");
    }
    std::memcpy(image.data() + static_cast<std::size_t>(dest) * kSector,
                data.data() + static_cast<std::size_t>(s) * kSector, kSector);
  }
  return (at + sectors) % count;
}

void FillOldData(std::vector<std::uint8_t>& image, std::uint32_t sector) {
  std::uint8_t* p = image.data() + static_cast<std::size_t>(sector) * kSector;
  for (std::uint32_t i = 0; i < kSector; i += 4) PutLe32(p + i, 0x11110000u + sector);
}

}  // namespace

std::vector<StrokeRecord> MakeStrokes(std::size_t n, std::uint32_t firstTime) {
  std::vector<StrokeRecord> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Stroke words start at 1 because a zero word would end the job. With the default first time,
    // the second stroke gets time 0x00020007.
    out.push_back({static_cast<std::uint32_t>(i + 1),
                   firstTime + (static_cast<std::uint32_t>(i) << 16) + 7});
  }
  return out;
}

StenoJob MakeJob(std::size_t strokes, std::uint32_t localTime) {
  StenoJob job;
  job.localTime = localTime;
  job.strokes = MakeStrokes(strokes);
  return job;
}

std::vector<std::uint8_t> EncodeJob(const StenoJob& job) {
  // The start sector's 8 header bytes, the records, and room for one zero word
  // that ends the job when no sector boundary follows the last record.
  const std::size_t used = 8 + job.strokes.size() * 8;
  // 62 strokes use 504 bytes and leave zeros after them in the one sector; 63 fill its 512 bytes
  // exactly, with no ending zero; 64 need a second sector.
  const std::size_t sectors = (used + kSector - 1) / kSector;
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(sectors, 1) * kSector, 0);
  PutLe32(bytes.data(), job.firstWord.value_or(kMarker));
  PutLe32(bytes.data() + 4, job.localTime);
  for (std::size_t i = 0; i < job.strokes.size(); ++i) {
    PutLe32(bytes.data() + 8 + i * 8, job.strokes[i].stroke);
    PutLe32(bytes.data() + 12 + i * 8, job.strokes[i].time);
  }
  return bytes;
}

BuiltBackupFile BuildBackupFile(const BackupFileLayout& layout) {
  BuiltBackupFile built;
  const std::uint32_t dataStart = layout.withHeader ? layout.dataStart : 0;
  const std::uint32_t total = dataStart + layout.dataSectors;
  built.bytes.assign(static_cast<std::size_t>(total) * kSector, 0);
  std::vector<bool> written(layout.dataSectors, false);

  std::uint32_t at = layout.firstJobSector % layout.dataSectors;
  std::uint32_t used = 0;
  for (const StenoJob& job : layout.jobs) {
    const auto data = EncodeJob(job);
    built.jobOffsets.push_back((dataStart + at) * kSector);
    const std::uint32_t n = static_cast<std::uint32_t>(data.size() / kSector);
    // Uses the same wrap as WriteCircular and runs before `at` moves on, so that the old-data fill
    // below leaves job sectors alone.
    for (std::uint32_t s = 0; s < n; ++s) written[(at + s) % layout.dataSectors] = true;
    at = WriteCircular(built.bytes, dataStart, layout.dataSectors, at, data);
    used += n;
  }
  // Equality is refused too: with 64 of 64 sectors used, `at` is back on the oldest job's first
  // sector. Overlapping jobs may already have overwritten each other here, but the throw discards
  // the image.
  if (used >= layout.dataSectors) throw std::invalid_argument("jobs leave no room for the EOF block");
  const std::uint32_t eofSector = at;
  built.eofOffset = (dataStart + eofSector) * kSector;
  if (layout.oldDataFill) {
    for (std::uint32_t s = 0; s < layout.dataSectors; ++s) {
      if (!written[s] && s != eofSector) FillOldData(built.bytes, dataStart + s);
    }
  }
  // The sector is still zero here, so leaving out the EOF block means filling it, whatever
  // oldDataFill says. eofOffset still points at it.
  if (!layout.writeEofBlock) FillOldData(built.bytes, dataStart + eofSector);

  if (layout.withHeader) {
    std::uint8_t* h = built.bytes.data();
    std::memcpy(h, "Vosk", 4);
    PutLe32(h + 4, layout.formatVersion);
    PutLe32(h + 8, layout.sectorsPerSlot);
    PutLe32(h + 12, layout.dataStart);
    PutLe32(h + 16, total);
    const std::uint32_t slots =
        layout.slotCount ? layout.slotCount
                       : (layout.dataSectors + layout.sectorsPerSlot - 1) / layout.sectorsPerSlot;
    PutLe32(h + 20, slots);
    PutLe32(h + 32, layout.writerVersion);
    std::vector<std::uint32_t> entries;
    if (layout.slotEntries) {
      entries = *layout.slotEntries;
    } else {
      const bool wrapped = layout.firstJobSector + used > layout.dataSectors || layout.oldDataFill;
      const std::uint32_t eofSlot = eofSector / layout.sectorsPerSlot;
      entries.assign(slots, 0);
      // With 4 sectors per slot and the EOF block in data sector 9, slots 0 to 2 become 1, slot 3
      // stays 0, and slots from 4 on become 1 only if `wrapped`.
      for (std::uint32_t i = 0; i < slots; ++i) {
        if (i <= eofSlot) {
          entries[i] = 1;
        } else if (i > eofSlot + 1 && wrapped) {
          entries[i] = 1;
        }
      }
    }
    // The table starts at sector 1 and must end before the data area, or it would overwrite job
    // sectors; a dataStart of 2 leaves room for 128 entries.
    if (512 + entries.size() * 4 > static_cast<std::size_t>(layout.dataStart) * kSector) {
      throw std::invalid_argument("slot table overlaps the data area");
    }
    for (std::size_t i = 0; i < entries.size(); ++i) PutLe32(h + 512 + i * 4, entries[i]);
  }
  return built;
}

BuiltRawVolume BuildRawVolume(const RawVolumeLayout& layout) {
  BuiltRawVolume built;
  if (layout.heldSectors > layout.sectors) {
    throw std::invalid_argument("more sectors held than the volume has");
  }
  const std::uint32_t held = layout.heldSectors != 0 ? layout.heldSectors : layout.sectors;
  built.bytes.assign(static_cast<std::size_t>(held) * kSector, 0);
  built.size = static_cast<std::uint64_t>(layout.sectors) * kSector;
  if (layout.fatBootSector) {
    std::uint8_t* b = built.bytes.data();
    b[0] = 0xEB;
    b[1] = 0x58;
    b[2] = 0x90;
    b[11] = 0x00;  // 512 bytes per sector
    b[12] = 0x02;
    b[13] = 8;
    b[16] = 2;
    // FAT keeps a sector count below 65,536 in the 16-bit field at 19 and a larger one in the
    // 32-bit field at 32; the other field stays zero.
    if (layout.sectors < 0x10000) {
      b[19] = static_cast<std::uint8_t>(layout.sectors);
      b[20] = static_cast<std::uint8_t>(layout.sectors >> 8);
    } else {
      PutLe32(b + 32, layout.sectors);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
  }
  for (const VolumeArea& area : layout.areas) {
    if (area.headerSector >= held) throw std::invalid_argument("area header past the sectors held");
    std::uint8_t* h = built.bytes.data() + static_cast<std::size_t>(area.headerSector) * kSector;
    std::memcpy(h, "Vosk", 4);
    PutLe32(h + 4, area.formatVersion);
    PutLe32(h + 8, 1);
    PutLe32(h + 12, area.dataStart);
    PutLe32(h + 16, area.areaSectors);
    PutLe32(h + 32, area.writerVersion);
    // The data area runs up to and including sector header + areaSectors.
    const std::uint32_t first = area.headerSector + area.dataStart;
    // The end is inclusive, hence the added one: a header at sector 100 with dataStart 2 and
    // areaSectors 64 has 63 data sectors, 102 to 164.
    const std::uint32_t count = area.areaSectors - area.dataStart + 1;
    std::uint32_t at = area.firstJobSector;
    for (const StenoJob& job : area.jobs) {
      built.jobSectors.push_back(first + at % count);
      at = WriteCircular(built.bytes, first, count, at, EncodeJob(job));
    }
  }
  // Stray jobs go in last, so they overwrite area sectors they meet. They do not wrap: what runs
  // past the held sectors is cut off, where an area job would throw.
  for (const auto& [sector, job] : layout.strayJobs) {
    built.jobSectors.push_back(sector);
    const auto data = EncodeJob(job);
    if (static_cast<std::size_t>(sector) * kSector >= built.bytes.size()) {
      throw std::invalid_argument("stray job past the sectors held");
    }
    std::memcpy(built.bytes.data() + static_cast<std::size_t>(sector) * kSector, data.data(),
                std::min<std::size_t>(data.size(),
                                      built.bytes.size() - static_cast<std::size_t>(sector) * kSector));
  }
  return built;
}

}  // namespace cardlark_test
