// The FAT images of the scan tests that read a backup file inside a volume.
// mkfs.fat and mtools make them, Linux tools: the Linux tests build them as
// they run; the Windows tests read the ones the Linux build's
// make_scan_fat_images wrote (CARDLARK_SCAN_FAT_IMAGES_DIR).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cardlark_test/backup_builder.h"
#include "fat_image_builder.h"

namespace scantest {

// The backup file of the image with an unreadable sector: two jobs.
cardlark_test::BuiltBackupFile UnreadableSectorBackupFile();
// The backup file of the image whose header claims 0xFFFFFFFF slots: 8 MiB,
// every slot word non-zero.
std::vector<std::uint8_t> HugeSlotCountBackupFile();

struct ScanFatImage {
  std::string file;  // its name in the images' folder
  cardlark_test::FatImageOptions options;
};
#ifndef _WIN32
// Every image, by file name: "huge_slot_count.img", "unreadable_sector.img"
// (made with the FAT tools: Linux only).
const std::vector<ScanFatImage>& ScanFatImages();
#endif

// The bytes of the image named `file`; empty with a reason in *error when it
// cannot be had. *missingTools is set when the FAT tools are not installed
// (Linux), where a test has nothing to run on.
std::optional<std::vector<std::uint8_t>> ScanFatImageBytes(const std::string& file,
                                                           std::string* error, bool* missingTools);

}  // namespace scantest
