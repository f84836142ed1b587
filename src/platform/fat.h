// A read-only FAT12/FAT16/FAT32 reader over a volume.
//
// Serves a card image or an unmounted device as a drive: it lists directories
// and opens files of the volume's FAT file system without mounting it. Nothing
// is ever written. A damaged file system never crashes or hangs the reader: a
// lookup that meets damage finds nothing, and a file read that meets it ends
// early. Every read stays inside the volume device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/blockdevice.h"
#include "platform/volumefs.h"

namespace cardlark {

enum class FatType { kFat12, kFat16, kFat32 };

// The volume's layout as its boot sector describes it, after validation.
struct FatGeometry {
  FatType type = FatType::kFat32;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerCluster = 0;
  std::uint64_t fatOffset = 0;       // byte offset of the FAT in use
  std::uint64_t fatBytes = 0;        // length of one FAT
  std::uint64_t rootDirOffset = 0;   // FAT12/16: byte offset of the fixed root directory
  std::uint32_t rootDirEntries = 0;  // FAT12/16: its entry count
  std::uint32_t rootCluster = 0;     // FAT32: first cluster of the root directory
  std::uint64_t dataOffset = 0;      // byte offset of cluster 2
  std::uint32_t clusterCount = 0;    // data clusters: valid numbers are 2 .. clusterCount + 1
};

// Decodes and validates the boot sector at the start of the volume.
// Returns false when the volume is too short to hold one or its BPB values are
// zero, absurd or contradict each other (no FAT we can read), with errno 0;
// and false with errno set when the boot sector could not be read.
bool ReadFatGeometry(BlockDevice& volume, FatGeometry& out);

class FatFileSystem final : public VolumeFileSystem {
 public:
  // Returns null when the volume holds no FAT file system it can read: with
  // errno 0 when its boot sector was read and is none, else with the reason
  // the boot sector could not be read.
  static std::unique_ptr<FatFileSystem> Open(std::shared_ptr<BlockDevice> volume);

  const FatGeometry& Geometry() const;

  bool ListDirectory(const std::vector<std::string>& dir, std::vector<VolumeEntry>& out) override;
  std::shared_ptr<BlockDevice> OpenFile(const std::vector<std::string>& path) override;
  int ReadError() const override;
  // How many times a directory's entries were decoded: a directory read again
  // with the same bytes is not decoded again.
  std::uint64_t DirectoriesDecoded() const;

  ~FatFileSystem() override;
  FatFileSystem(const FatFileSystem&) = delete;
  FatFileSystem& operator=(const FatFileSystem&) = delete;

 private:
  struct Impl;
  explicit FatFileSystem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The volume file system probe for FAT: null when the volume holds no FAT file
// system it can read (errno as FatFileSystem::Open leaves it).
std::unique_ptr<VolumeFileSystem> OpenFatVolume(std::shared_ptr<BlockDevice> volume);

}  // namespace cardlark
