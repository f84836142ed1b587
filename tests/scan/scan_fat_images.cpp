/*
 * Builds backup files in memory, places each in a FAT volume as steno.bak, and hands out the
 * volume's bytes by image name. Outside Windows, a lookup goes through a table of volume recipes
 * built once, and the volume is generated anew on each request. On Windows, the same names are
 * read as files from a folder fixed at compile time, so a recipe's name must match its file there.
 */
#include "scan_fat_images.h"

#include <algorithm>
#include <cstring>

#include "cardlark_test/temp_dir.h"
#include "scan/backupheader.h"

namespace scantest {

cardlark_test::BuiltBackupFile UnreadableSectorBackupFile() {
  cardlark_test::BackupFileLayout layout;
  layout.jobs = {cardlark_test::MakeJob(70), cardlark_test::MakeJob(5)};
  return cardlark_test::BuildBackupFile(layout);
}

std::vector<std::uint8_t> HugeSlotCountBackupFile() {
  std::vector<std::uint8_t> bytes(8u << 20, 0x11);
  BackupHeader header;
  std::memcpy(header.bytes.data(), "Vosk", 4);
  header.set_formatVersion(0x0105);
  header.set_sectorsPerSlot(4);
  header.set_dataStart(2);
  // Sectors 2 + 16382 = 16384, and at 512 bytes each that is exactly the 8 MiB buffer, so the slot
  // count alone claims more than the file holds.
  header.set_areaSectors(16382);
  header.set_slotCount(0xFFFFFFFFu);
  // Clears the 0x11 fill from the first 512 bytes before the header goes in; the reverse order
  // would wipe the header.
  std::fill(bytes.begin(), bytes.begin() + 512, 0);
  std::memcpy(bytes.data(), header.bytes.data(), header.bytes.size());
  return bytes;
}

#ifndef _WIN32
const std::vector<ScanFatImage>& ScanFatImages() {
  static const std::vector<ScanFatImage> images = [] {
    std::vector<ScanFatImage> all(2);
    all[0].file = "huge_slot_count.img";
    all[0].options.fatBits = 16;
    all[0].options.volumeBytes = 12u << 20;
    all[0].options.jobs = {cardlark_test::FatJob::PutFile("steno.bak", HugeSlotCountBackupFile())};
    all[1].file = "unreadable_sector.img";
    all[1].options.fatBits = 12;
    all[1].options.volumeBytes = 2u << 20;
    all[1].options.jobs = {
        cardlark_test::FatJob::PutFile("steno.bak", UnreadableSectorBackupFile().bytes)};
    return all;
  }();
  return images;
}
#endif

std::optional<std::vector<std::uint8_t>> ScanFatImageBytes(const std::string& file,
                                                           std::string* error, bool* missingTools) {
  *missingTools = false;
#ifdef _WIN32
#ifdef CARDLARK_SCAN_FAT_IMAGES_DIR
  const std::string path = std::string(CARDLARK_SCAN_FAT_IMAGES_DIR) + "/" + file;
  std::vector<std::uint8_t> bytes = cardlark_test::ReadHostFile(path);
  // An empty file counts as a failed read too.
  if (bytes.empty()) {
    *error = "cannot read " + path + " (made by the Linux build's make_scan_fat_images)";
    return std::nullopt;
  }
  return bytes;
#else
  *error = file + ": no folder of FAT images made by a Linux build";
  return std::nullopt;
#endif
#else
  for (const ScanFatImage& image : ScanFatImages()) {
    if (image.file != file) continue;
    std::string missing;
    // Checked only once the name has matched, so an unknown name leaves *missingTools false.
    if (!cardlark_test::FatToolsAvailable(false, &missing)) {
      *missingTools = true;
      *error = missing + " is missing";
      return std::nullopt;
    }
    auto built = cardlark_test::BuildFatImage(image.options, error);
    if (!built) return std::nullopt;
    return std::move(built->bytes);
  }
  *error = "no image " + file;
  return std::nullopt;
#endif
}

}  // namespace scantest
