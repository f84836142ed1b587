// Writes the scan tests' FAT images into the folder given, for the Windows
// tests, which cannot run the FAT tools (Linux programs) themselves.
#include <cstdio>
#include <filesystem>
#include <string>

#include "scan_fat_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int status = 0;
  for (const scantest::ScanFatImage& image : scantest::ScanFatImages()) {
    const std::filesystem::path path = dir / image.file;
    std::filesystem::remove(path, ec);
    std::string error;
    const auto built = cardlark_test::BuildFatImage(image.options, &error);
    // Written under another name first, so that a failed run leaves no image
    // that looks whole.
    const std::string part = path.string() + ".part";
    if (!built) {
      std::fprintf(stderr, "%s: %s\n", image.file.c_str(), error.c_str());
      status = 1;
    } else if (!cardlark_test::WriteWholeFile(part, built->bytes)) {
      std::fprintf(stderr, "%s: cannot write %s\n", image.file.c_str(), part.c_str());
      status = 1;
    } else if (std::filesystem::rename(part, path, ec); ec) {
      std::fprintf(stderr, "%s: %s\n", image.file.c_str(), ec.message().c_str());
      status = 1;
    }
  }
  return status;
}
