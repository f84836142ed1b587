// Damaged media and full destinations through the operating-system layer: the
// faulty device's faults, ReadFile's answer to them on a volume, and a
// destination folder that runs out of room.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cardlark_test/temp_dir.h"
#include "platform/blockdevice.h"
#include "platform/destinationspace.h"
#include "platform/drivetable.h"
#include "platform/win32.h"

namespace cardlark {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 16 sectors, byte i of sector s holding s + 1 (so zeros are never data).
Bytes SectorBytes() {
  // Sixteen sectors of 512 bytes make 8192 bytes. Integer division gives the sector: bytes 0 to
  // 511 hold 1, byte 2560, the first of sector 5, holds 6, and the last sector holds 16, so a
  // sector read from the wrong place shows in its value.
  Bytes b(16 * 512);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i / 512 + 1);
  return b;
}

// Table-driven: each row is one read on a device of its own, so what one row reads cannot use up
// another row's pull limit.
TEST(FaultyDeviceTest, FaultsShowAsShortCountsOrFailedReads) {
  struct Case {
    const char* what;
    MediumFaults faults;
    std::uint64_t off;
    std::size_t len;
    // The number of bytes delivered, which may be less than len, or -1 when the read fails.
    std::int64_t result;
    int err;  // errno after the read; 0: not looked at
  };
  // shortReads picks the answer to a read that runs into a bad sector: the bytes before it, or
  // failure of the whole read.
  auto bad = [](std::set<std::uint64_t> sectors, bool shortReads) {
    MediumFaults f;
    f.badSectors = std::move(sectors);
    f.shortReads = shortReads;
    return f;
  };
  // The limit counts bytes delivered, not an offset: with 1000, a 4096-byte read from the start
  // returns 1000.
  auto pulled = [](std::uint64_t after, int err) {
    MediumFaults f;
    f.pullAfterBytes = after;
    f.pulledErrno = err;
    return f;
  };
  // Sector 5 covers bytes 2560 to 3071. A 2048-byte read from 2048 therefore has 512 good bytes
  // ahead of it, while a read of 5 * 512 bytes from 0 stops exactly at its edge and succeeds.
  const Case cases[] = {
      {"clean read", bad({5}, true), 0, 2048, 2048, 0},
      {"bad sector inside: the bytes before it", bad({5}, true), 2048, 2048, 512, EIO},
      {"bad sector inside, whole read fails", bad({5}, false), 2048, 2048, -1, EIO},
      {"read starting on the bad sector", bad({5}, true), 5 * 512, 512, -1, EIO},
      {"read ending just before it", bad({5}, true), 0, 5 * 512, 5 * 512, 0},
      {"read after it", bad({5}, true), 6 * 512, 512, 512, 0},
      {"pulled part way through a read", pulled(1000, cardlark::MediumGoneErrno()), 0, 4096, 1000,
       cardlark::MediumGoneErrno()},
      {"pulled before the read", pulled(0, ENODEV), 512, 512, -1, ENODEV},
  };
  for (const Case& c : cases) {
    FaultyDevice dev(MakeMemoryDevice(SectorBytes()), c.faults);
    Bytes buf(c.len);
    // Cleared so that a value left by an earlier row cannot satisfy the errno check.
    errno = 0;
    EXPECT_EQ(ReadChecked(dev, c.off, buf.data(), buf.size()), c.result) << c.what;
    if (c.err != 0) {
      EXPECT_EQ(errno, c.err) << c.what;
    }
    const Bytes all = SectorBytes();
    // Compares only the delivered bytes; a result of -1 must not reach the iterator arithmetic.
    if (c.result > 0) {
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.result, all.begin() + c.off)) << c.what;
    }
  }
}

TEST(FaultyDeviceTest, PulledMediumFailsEveryReadFromThenOn) {
  FaultyDevice dev(MakeMemoryDevice(SectorBytes()), MediumFaults{});
  Bytes buf(512);
  EXPECT_EQ(ReadChecked(dev, 0, buf.data(), 512), 512);
  dev.Pull();
  // Sector 0 was read successfully before the pull, so its failure now shows that earlier success
  // does not matter.
  for (std::uint64_t s : {0u, 1u, 15u}) {
    errno = 0;
    EXPECT_EQ(ReadChecked(dev, s * 512, buf.data(), 512), -1);
    EXPECT_EQ(errno, cardlark::MediumGoneErrno());
  }
  EXPECT_EQ(dev.FailedReads(), 3u);
  // Only the first read counts; the three failed ones add nothing.
  EXPECT_EQ(dev.BytesDelivered(), 512u);
}

TEST(FaultyDeviceTest, MemoryDeviceReadsZerosPastTheBytesItHolds) {
  auto dev = MakeMemoryDevice(Bytes(700, 0xAB), 4096);
  ASSERT_EQ(dev->Size(), 4096u);
  // The non-zero fill proves that the zeros checked below were written by the read.
  Bytes buf(1024, 0x11);
  ASSERT_EQ(ReadChecked(*dev, 512, buf.data(), buf.size()), 1024);
  // The read starts at 512 and the device holds 700 bytes, so 700 - 512 = 188 bytes are data and
  // the other 836 are zeros.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 188), Bytes(188, 0xAB));
  EXPECT_EQ(Bytes(buf.begin() + 188, buf.end()), Bytes(1024 - 188, 0));
}

// ReadFile on a volume whose sector 5 cannot be read, or that is pulled out.
class VolumeReadTest : public ::testing::Test {
 protected:
  // Starts from an empty drive table, so a test may call it again with other faults. It overwrites
  // h_, so a handle still open must be closed first.
  void Map(MediumFaults faults) {
    DriveTable::Instance().Clear();
    DriveInfo d;
    d.letter = 'V';
    d.type = DRIVE_REMOVABLE;
    d.memoryDisk =
        std::make_shared<FaultyDevice>(MakeMemoryDevice(SectorBytes()), std::move(faults));
    DriveTable::Instance().AddDrive(d);
    h_ =
        CreateFileA("\\\\.\\V:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
  }
  // Closes the handle if the test left one open, then empties the drive table shared through
  // Instance(), so that drive V does not reach later tests.
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    DriveTable::Instance().Clear();
  }
  void Seek(std::uint32_t sector) {
    SetFilePointer(h_, static_cast<LONG>(sector * 512), nullptr, FILE_BEGIN);
  }
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(VolumeReadTest, MediumErrorFailsWithTheBytesBeforeIt) {
  for (const bool shortReads : {true, false}) {
    MediumFaults f;
    f.badSectors = {5};
    f.shortReads = shortReads;
    Map(f);
    Bytes buf(4096);
    // A value no outcome here gives, so a ReadFile that leaves the count alone is noticed.
    DWORD got = 99;
    Seek(2);
    EXPECT_FALSE(ReadFile(h_, buf.data(), 4096, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    // Reading from sector 2, sectors 3 and 4 also come before bad sector 5: 3 * 512 = 1536 bytes.
    // Without short reads nothing is delivered and the position stays at 1024.
    EXPECT_EQ(got, shortReads ? 3u * 512 : 0u);
    // The position moved past what was delivered.
    EXPECT_EQ(SetFilePointer(h_, 0, nullptr, FILE_CURRENT), (2u * 512) + got);
    // The sector after it reads again.
    Seek(6);
    EXPECT_TRUE(ReadFile(h_, buf.data(), 512, &got, nullptr));
    EXPECT_EQ(got, 512u);
    CloseHandle(h_);
    // Keeps TearDown from closing the same handle twice.
    h_ = INVALID_HANDLE_VALUE;
  }
}

TEST_F(VolumeReadTest, EndOfTheVolumeIsNoError) {
  Map(MediumFaults{});
  Bytes buf(4096);
  DWORD got = 0;
  // Two of the 16 sectors remain, so the 4096-byte request gets 1024 bytes and still succeeds; the
  // next read, at the very end, succeeds with 0.
  Seek(14);
  EXPECT_TRUE(ReadFile(h_, buf.data(), 4096, &got, nullptr));
  EXPECT_EQ(got, 1024u);
  EXPECT_TRUE(ReadFile(h_, buf.data(), 4096, &got, nullptr));
  EXPECT_EQ(got, 0u);
}

TEST_F(VolumeReadTest, PulledMediumIsNotReady) {
  MediumFaults f;
  // Three whole sectors, after which both the rest of the first read and the whole second read
  // fail.
  f.pullAfterBytes = 1536;
  Map(f);
  Bytes buf(4096);
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(h_, buf.data(), 4096, &got, nullptr));
  EXPECT_EQ(got, 1536u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_FALSE(ReadFile(h_, buf.data(), 512, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

TEST(DestinationSpaceTest, FullDestinationWritesWhatFitsAndFails) {
  // The machine's drives, as the programs have them: on Windows a folder's
  // path is a drive path.
  ASSERT_TRUE(DriveTable::Instance().Configure(DriveTableOptions{}, nullptr));
  cardlark_test::TempDir dir;
  cardlark_test::TempDir elsewhere;
  // The limit is on the folder, not on a file; the second folder has none and serves as the
  // control.
  LimitDestinationSpace(dir.path(), 1000);
  const Bytes data(600, 0x5A);
  auto create = [](const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                       nullptr);
  };
  HANDLE a = create(dir / "a.bin");
  HANDLE b = create(dir / "b.bin");
  HANDLE c = create(elsewhere / "c.bin");
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(a, data.data(), 600, &written, nullptr));
  EXPECT_EQ(written, 600u);
  // The two files share the folder's room: 400 bytes are left.
  EXPECT_FALSE(WriteFile(b, data.data(), 600, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(written, 400u);
  // The room is used up, 600 + 400 = 1000, so even one byte fails.
  EXPECT_FALSE(WriteFile(a, data.data(), 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
  // A folder without a limit is not affected.
  EXPECT_TRUE(WriteFile(c, data.data(), 600, &written, nullptr));
  for (HANDLE h : {a, b, c}) CloseHandle(h);
  ClearDestinationSpaceLimits();
  // What was written stays.
  EXPECT_EQ(std::filesystem::file_size(dir / "a.bin"), 600u);
  EXPECT_EQ(std::filesystem::file_size(dir / "b.bin"), 400u);
  // The folder already holds 1000 bytes, so this 600-byte write succeeds only because the limit
  // was cleared.
  HANDLE d = create(dir / "d.bin");
  EXPECT_TRUE(WriteFile(d, data.data(), 600, &written, nullptr));
  CloseHandle(d);
}

}  // namespace
}  // namespace cardlark
