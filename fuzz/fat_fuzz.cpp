// Opens an arbitrary byte image as a FAT volume, walks every directory it can
// reach and reads every file, whole and at scattered offsets. Any crash, hang,
// sanitizer report or read outside the image is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/blockdevice.h"
#include "platform/fat.h"

namespace {

constexpr int kMaxDepth = 6;           // a damaged tree may loop through its directories
constexpr int kMaxFilesPerImage = 64;  // these two keep one input's run short
constexpr int kMaxListingsPerImage = 64;

struct Walker {
  cardlark::VolumeFileSystem& fs;
  int files = 0;
  int listings = 0;

  void ReadFile(const std::vector<std::string>& path) {
    auto file = fs.OpenFile(path);
    if (!file) return;
    std::vector<std::uint8_t> buf(4096);
    std::uint64_t off = 0;
    for (;;) {
      const std::int64_t n = cardlark::ReadChecked(*file, off, buf.data(), buf.size());
      if (n <= 0) break;
      off += static_cast<std::uint64_t>(n);
    }
    // Offsets that straddle clusters and the end.
    const std::uint64_t size = file->Size();
    for (std::uint64_t probe : {size / 3, size / 2 + 1, size - (size > 0 ? 1 : 0), size}) {
      cardlark::ReadChecked(*file, probe, buf.data(), buf.size());
    }
  }

  void Walk(std::vector<std::string>& dir) {
    if (++listings > kMaxListingsPerImage) return;
    std::vector<cardlark::VolumeEntry> entries;
    if (!fs.ListDirectory(dir, entries)) return;
    for (const cardlark::VolumeEntry& e : entries) {
      if (files >= kMaxFilesPerImage) return;
      for (const std::string* name : {&e.name, &e.shortName}) {
        dir.push_back(*name);
        if (e.attributes & 0x10) {
          if (static_cast<int>(dir.size()) <= kMaxDepth && name == &e.name) Walk(dir);
        } else {
          ++files;
          ReadFile(dir);
        }
        dir.pop_back();
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto fs = cardlark::OpenFatVolume(
      cardlark::MakeMemoryDevice(std::vector<std::uint8_t>(data, data + size)));
  if (!fs) return 0;
  Walker walker{*fs};
  std::vector<std::string> root;
  walker.Walk(root);
  return 0;
}
