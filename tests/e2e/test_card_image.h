// The card image CardImageTest reads, as an operator images a card: an MBR, a
// FAT32 file system made by mkfs.fat and filled by mcopy (ABCBackup.BIN and
// steno.bak), and the writer's record area outside it with three jobs.
// make_test_card_image writes it once per test run (a CTest setup fixture).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cardlark_test {

constexpr std::uint32_t kTestCardPartitionStart = 1088;  // sector

// The steno.bak inside the card's FAT volume.
std::vector<std::uint8_t> TestCardStenoBak();

// Writes the image to path; false with the reason in *error (Linux only).
bool WriteTestCardImage(const std::string& path, std::string* error);

}  // namespace cardlark_test
