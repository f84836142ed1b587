// A read of a file or device that a signal interrupts is tried again, and the
// interruption leaves no trace: a later short count (the data ending early)
// is not taken for a failing medium.
//
// This program replaces pread with one that plays a chosen sequence of
// answers before passing calls on, so that EINTR arrives exactly where a
// test wants it; nothing else in the suite sees the replacement.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <vector>

#include "cardlark_test/temp_dir.h"
#include "platform/blockdevice.h"
#include "platform/drivetable.h"
#include "platform/win32.h"

namespace {

// What the next pread calls answer: a count of bytes taken from the real
// call (clamped to what it returns), kInterrupted, or kEnd (0 bytes).
constexpr long kInterrupted = -1;
constexpr long kEnd = -2;
std::deque<long> gScript;

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  using RealPread = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real = reinterpret_cast<RealPread>(::dlsym(RTLD_NEXT, "pread"));
  if (!gScript.empty()) {
    const long step = gScript.front();
    gScript.pop_front();
    if (step == kInterrupted) {
      errno = EINTR;
      return -1;
    }
    if (step == kEnd) return 0;
    count = std::min<size_t>(count, static_cast<size_t>(step));
  }
  return real(fd, buf, count, offset);
}

namespace cardlark {
namespace {

using cardlark_test::TempDir;

TEST(InterruptedReadTest, RetriedReadThatEndsEarlyLeavesErrnoAsItWas) {
  TempDir dir;
  const std::string image = dir.WriteFile("disk.img", std::vector<std::uint8_t>(4096, 0x5A));
  auto dev = OpenFileDevice(image);
  ASSERT_NE(dev, nullptr);
  std::vector<std::uint8_t> buf(2048);

  // 512 bytes, an interruption, then the data ends (the file shrank).
  gScript = {512, kInterrupted, kEnd};
  errno = 0;
  EXPECT_EQ(ReadChecked(*dev, 0, buf.data(), buf.size()), 512);
  EXPECT_EQ(errno, 0);

  // An interruption before anything was read is tried again, and the read
  // delivers everything.
  gScript = {kInterrupted, kInterrupted};
  errno = 0;
  EXPECT_EQ(ReadChecked(*dev, 0, buf.data(), buf.size()), 2048);
  EXPECT_EQ(buf[2047], 0x5A);
  EXPECT_TRUE(gScript.empty());
}

TEST(InterruptedReadTest, VolumeReadAfterAnInterruptionIsNoFailure) {
  TempDir dir;
  const std::string image = dir.WriteFile("card.img", std::vector<std::uint8_t>(8192, 0x11));
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', image}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  HANDLE h =
      CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> buf(1024);
  DWORD got = 0;
  gScript = {512, kInterrupted, kEnd};
  // The bytes there are delivered, and the call succeeds: nothing failed.
  EXPECT_TRUE(ReadFile(h, buf.data(), 1024, &got, nullptr));
  EXPECT_EQ(got, 512u);
  gScript.clear();
  EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
}  // namespace cardlark
