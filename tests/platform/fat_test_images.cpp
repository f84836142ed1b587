#include "fat_test_images.h"

#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>

namespace cardlark_test {

namespace {

// The common set of files, for a volume of clusters of cb bytes.
std::vector<FatJob> VolumeJobs(std::uint32_t cb) {
  auto put = [](const std::string& path, std::size_t n) {
    return FatJob::PutFile(path, PatternBytes(path, n));
  };
  return {
      put("ABCBackup.BIN", 3 * cb + 100),
      put("steno.bak", 9 * cb + 7),
      put("README.TXT", 500),
      put("Mixed Case Long Name.Data", 2 * cb - 1),
      FatJob::MakeDirectory("Jobs"),
      put("Jobs/Deep File Name.txt", cb + 1),
      FatJob::MakeDirectory("Jobs/Sub"),
      put("Jobs/Sub/x.bin", 33),
      put("OneCluster.bin", cb),
      put("empty.txt", 0),
      FatJob::PutFileWithTime("Dated.txt", PatternBytes("Dated.txt", 10), kFatTestDatedMtime),
      // Write, delete, write: the last file fills the hole first, then goes on
      // after the spacer.
      put("frag1.bin", 3 * cb),
      put("spacer.bin", 2 * cb),
      FatJob::Delete("frag1.bin"),
      put("Fragmented.bin", 8 * cb + 300),
  };
}

FatTestImage TypeVolume(const char* file, int fatBits, std::uint64_t volumeBytes,
                        unsigned sectorsPerCluster) {
  FatTestImage image;
  image.file = file;
  FatImageOptions& o = image.options;
  o.fatBits = fatBits;
  o.volumeBytes = volumeBytes;
  o.sectorsPerCluster = sectorsPerCluster;
  o.freeClusterHint = false;  // FAT32: let write, delete, write fragment a file
  o.jobs = VolumeJobs(512 * sectorsPerCluster);
  return image;
}

// A card-like disk: an MBR whose one partition, 1 MiB in, holds a FAT32
// volume with the marker file and a backup file.
FatTestImage PartitionedDisk() {
  FatTestImage image;
  image.file = "partitioned.img";
  FatImageOptions& o = image.options;
  o.fatBits = 32;
  o.volumeBytes = 34u << 20;
  o.sectorsPerCluster = 1;
  o.partitionOffset = 1u << 20;
  o.diskBytes = 40u << 20;
  o.jobs = {FatJob::PutFile("ABCBackup.BIN", PatternBytes("card marker", 512)),
            FatJob::PutFile("steno.bak", PatternBytes("card steno", 150000))};
  return image;
}

FatTestImage NonAsciiName() {
  FatTestImage image;
  image.file = "nonascii.img";
  const std::string name = "Caf\u00e9 \u00dcn\u00efcode \u20ac.txt";
  image.options.fatBits = 12;
  image.options.volumeBytes = 1u << 20;
  image.options.jobs = {FatJob::PutFile(name, PatternBytes(name, 1000))};
  return image;
}

}  // namespace

std::vector<std::uint8_t> PatternBytes(const std::string& seed, std::size_t n) {
  std::mt19937 gen(static_cast<std::uint32_t>(std::hash<std::string>{}(seed)));
  std::vector<std::uint8_t> b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

const std::vector<FatTestImage>& FatTestImages() {
  static const std::vector<FatTestImage> images = {
      TypeVolume("fat12.img", 12, 4u << 20, 4),
      TypeVolume("fat16.img", 16, 16u << 20, 4),
      TypeVolume("fat32.img", 32, 34u << 20, 1),
      PartitionedDisk(),
      NonAsciiName(),
  };
  return images;
}

const FatTestImage& FatTestImageNamed(const std::string& file) {
  for (const FatTestImage& image : FatTestImages()) {
    if (image.file == file) return image;
  }
  throw std::invalid_argument("no FAT test image " + file);
}

}  // namespace cardlark_test
