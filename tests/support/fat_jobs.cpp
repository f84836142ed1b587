// The steps of a FAT image's making, on every host: a test states its
// image's jobs also where the Linux tools that carry them out are missing
// (on Windows BuildFatImage says so and the test skips).
#include "fat_image_builder.h"

namespace cardlark_test {

FatJob FatJob::MakeDirectory(std::string path) {
  return FatJob{FatJobKind::kMakeDirectory, std::move(path), {}, 0};
}
FatJob FatJob::PutFile(std::string path, std::vector<std::uint8_t> bytes) {
  return FatJob{FatJobKind::kPutFile, std::move(path), std::move(bytes), 0};
}
FatJob FatJob::PutFile(std::string path, const std::string& text) {
  return FatJob{FatJobKind::kPutFile, std::move(path),
                std::vector<std::uint8_t>(text.begin(), text.end()), 0};
}
FatJob FatJob::PutFileWithTime(std::string path, std::vector<std::uint8_t> bytes,
                               std::int64_t mtime) {
  return FatJob{FatJobKind::kPutFile, std::move(path), std::move(bytes), mtime};
}
FatJob FatJob::Delete(std::string path) {
  return FatJob{FatJobKind::kDelete, std::move(path), {}, 0};
}

}  // namespace cardlark_test
