// Writes the card image CardImageTest reads to the path given. Without the FAT
// tools it writes nothing and succeeds: the tests then skip.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fat_image_builder.h"
#include "test_card_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
    return 2;
  }
  const std::filesystem::path path = argv[1];
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::string missing;
  if (!cardlark_test::FatToolsAvailable(false, &missing)) {
    std::printf("no card image: %s is not installed\n", missing.c_str());
    return 0;
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  // Written under another name first, so that a failed run leaves no image
  // that looks whole.
  const std::string part = path.string() + ".part";
  std::string error;
  if (!cardlark_test::WriteTestCardImage(part, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::filesystem::rename(part, path, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
