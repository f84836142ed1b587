// Version information of the program's own executable, which is answered from
// the compiled-in constant, against a copy of the executable, which is found
// by reading the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "cardlark_test/temp_dir.h"
#include "platform/win32.h"

namespace cardlark {
namespace {

std::vector<std::uint8_t> VersionBlock(const std::string& path) {
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<std::uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return {};
  return block;
}

TEST(VersionInfo, TheProgramsOwnFileAnswersAsACopyOfItDoes) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  cardlark_test::TempDir dir;
  const std::string copy = dir / "copy";
  const std::string link = dir / "link";
  std::filesystem::copy_file(self, copy);
  std::filesystem::create_symlink(self, link);

  const std::vector<std::uint8_t> fromCopy = VersionBlock(copy);
  ASSERT_EQ(fromCopy.size(), 68u) << "the copy carries the block in its bytes";
  for (const std::string& own : {std::string(self), std::string("/proc/self/exe"), link}) {
    SCOPED_TRACE(own);
    EXPECT_EQ(VersionBlock(own), fromCopy);
  }
  LPVOID fixed = nullptr;
  UINT len = 0;
  const std::vector<std::uint8_t> own = VersionBlock(self);
  ASSERT_TRUE(VerQueryValueA(own.data(), "\\", &fixed, &len));
  ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO info;
  std::memcpy(&info, fixed, sizeof info);
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info.dwFileVersionMS, info.dwProductVersionMS);
  EXPECT_NE(info.dwProductVersionMS, 0u);
  // A buffer too small for the block is refused for the program as for any file.
  std::vector<std::uint8_t> small(16);
  EXPECT_FALSE(GetFileVersionInfoA(self, 0, static_cast<DWORD>(small.size()), small.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
}  // namespace cardlark
