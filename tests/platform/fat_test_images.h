// The FAT images fat_test reads. make_fat_test_images builds them once per
// test run (a CTest setup fixture) with mkfs.fat, mtools and sfdisk, into the
// folder the tests read them from; both take the jobs from here, so that the
// tests know every file's content without building anything themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fat_image_builder.h"

namespace cardlark_test {

// The modification time the volumes' Dated.txt keeps: 2023-06-15 13:45:30.
constexpr std::int64_t kFatTestDatedMtime = 1686836730;

struct FatTestImage {
  std::string file;  // its name in the images folder
  FatImageOptions options;
  bool partitioned() const { return options.partitionOffset != 0; }
};

// Bytes that depend on the seed alone.
std::vector<std::uint8_t> PatternBytes(const std::string& seed, std::size_t n);

// Every image, the ones with a partition table (which need sfdisk) included.
const std::vector<FatTestImage>& FatTestImages();

// The image of that file name; every name the tests use is in the list.
const FatTestImage& FatTestImageNamed(const std::string& file);

}  // namespace cardlark_test
