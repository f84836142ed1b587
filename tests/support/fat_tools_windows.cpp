// The FAT tools on Windows: mkfs.fat, mtools and sfdisk are Linux programs,
// so a Windows test that needs one skips, saying why; the Windows tests read
// the images the Linux build made instead.
#include "fat_image_builder.h"

namespace cardlark_test {

namespace {
const char kNoLinuxTools[] = "mkfs.fat (a Linux tool: FAT images are made by the Linux build)";
}  // namespace

bool FatToolsAvailable(bool /*partitions*/, std::string* missing) {
  if (missing) *missing = kNoLinuxTools;
  return false;
}

std::optional<FatImage> BuildFatImage(const FatImageOptions& /*options*/, std::string* error) {
  if (error) *error = std::string(kNoLinuxTools) + " is not available";
  return std::nullopt;
}

}  // namespace cardlark_test
