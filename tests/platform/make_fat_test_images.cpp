// Builds the FAT images fat_test reads into the folder given, one thread per
// image. Without the tools it builds nothing and succeeds: the tests then skip.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fat_test_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // mcopy stores local time: keep it equal to UTC, before any thread starts.
  ::setenv("TZ", "UTC", 1);

  const auto& images = cardlark_test::FatTestImages();
  std::vector<std::string> errors(images.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < images.size(); ++i) {
    threads.emplace_back([&, i] {
      const cardlark_test::FatTestImage& image = images[i];
      const std::filesystem::path path = dir / image.file;
      std::error_code removed;
      std::filesystem::remove(path, removed);
      std::string missing;
      if (!cardlark_test::FatToolsAvailable(image.partitioned(), &missing)) {
        std::printf("%s not built: %s is not installed\n", image.file.c_str(), missing.c_str());
        return;
      }
      std::string error;
      const auto built = cardlark_test::BuildFatImage(image.options, &error);
      // Written under another name first, so that a failed run leaves no
      // image that looks whole.
      const std::string part = path.string() + ".part";
      if (!built) {
        errors[i] = image.file + ": " + error;
        return;
      }
      std::error_code renamed;
      if (!cardlark_test::WriteWholeFile(part, built->bytes)) {
        errors[i] = image.file + ": cannot write " + part;
      } else if (std::filesystem::rename(part, path, renamed); renamed) {
        errors[i] = image.file + ": " + renamed.message();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int status = 0;
  for (const std::string& e : errors) {
    if (e.empty()) continue;
    std::fprintf(stderr, "%s\n", e.c_str());
    status = 1;
  }
  return status;
}
