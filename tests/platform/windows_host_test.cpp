// The Windows host under Wine: the program's own Windows calls over the
// system's, on the machine's real drive letters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cardlark_test/temp_dir.h"
#include "platform/destination.h"
#include "platform/drivetable.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/sourceaccess.h"
#include "platform/win32.h"

namespace cardlark {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives each test the machine's drive table and an empty temporary folder. The tests act through
// the program's own file calls and then look at the handle, the last error or the file itself.
class WindowsHostTest : public ::testing::Test {
 protected:
  // The table is one shared instance, so it is configured again before every test. If that fails,
  // the fatal check keeps the test body from running.
  void SetUp() override {
    // The machine's drives, as the programs have them.
    ASSERT_TRUE(DriveTable::Instance().Configure(DriveTableOptions{}, nullptr));
  }

  // Opens for reading and writing with share mode 0, so the handle should be closed before the
  // same file is opened again.
  static HANDLE Create(const std::string& path, DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0,
                       nullptr);
  }
  static HANDLE OpenForReading(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }

  // The test framework makes a new fixture object for each test, so no test sees files left by
  // another.
  cardlark_test::TempDir dir_;
};

TEST_F(WindowsHostTest, SystemDriveIsTheSystemsOwnLetter) {
  const DriveInfo* c = DriveTable::Instance().Find('C');
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(c->rootDir, "C:/");
  // Bit 0 stands for A:, so C: is bit 2, the value 4.
  EXPECT_TRUE(GetLogicalDrives() & (1u << 2));
  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
  // Q: stands for a letter that is not in use; the test needs a machine without that drive.
  EXPECT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                &totalClusters));
  EXPECT_GT(totalClusters, 0u);
  // The real figures differ between machines, so just their relation is checked.
  EXPECT_LE(freeClusters, totalClusters);
}

TEST_F(WindowsHostTest, FolderOnADriveKeepsItsOwnDrivePath) {
  // A folder of C: is named on C:, in either separator; no letter is made up.
  std::string expected = dir_.path();
  // The temporary path may come with either separator, so it is brought to the backslash form that
  // the drive path is expected to have.
  for (char& c : expected) c = c == '/' ? '\\' : c;
  ASSERT_EQ(expected.substr(0, 3), "C:\\");
  // Counted before the lookups and compared after them: a folder on no known drive might need a
  // letter added, and this one must not.
  const std::size_t drives = DriveTable::Instance().Drives().size();
  EXPECT_EQ(DriveTable::Instance().DrivePathOf(dir_.path(), true), expected);
  std::string slashed = dir_.path();
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  EXPECT_EQ(DriveTable::Instance().DrivePathOf(slashed, true), expected);
  EXPECT_EQ(DriveTable::Instance().DrivePathOf("C:\\", true), "C:\\");
  EXPECT_EQ(DriveTable::Instance().Drives().size(), drives);
  // And back: the drive path shows as the folder itself.
  EXPECT_EQ(ShowHostPaths("wrote " + expected + "\\JOB.txt"), "wrote " + expected + "\\JOB.txt");
}

TEST_F(WindowsHostTest, WritesReadsAndSeeksAFileAtAnyOffset) {
  const std::string path = dir_ / "data.bin";
  HANDLE h = Create(path, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  // 70,000 bytes reach past 64 KiB, so positions beyond 16 bits are used. The second term shifts
  // the pattern as it goes: without it the bytes would repeat every 256, and a read that is off by
  // a whole sector would still compare equal.
  Bytes data(70000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr));
  EXPECT_EQ(done, data.size());
  // The writing handle shares with nobody, so it has to go before the file is opened again.
  ASSERT_TRUE(CloseHandle(h));

  h = OpenForReading(path);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The third read crosses 65,536. The fourth asks for 100 bytes with 70,000 - 69,990 = 10 left
  // and gets 10. The last starts right at the end.
  const struct {
    LONG offset;
    DWORD length;
    DWORD expected;
  } cases[] = {
      {0, 512, 512}, {1, 1000, 1000}, {65535, 4097, 4097}, {69990, 100, 10}, {70000, 10, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(SetFilePointer(h, c.offset, nullptr, FILE_BEGIN), static_cast<DWORD>(c.offset));
    Bytes got(c.length);
    DWORD read = 0;
    // Reading at the end of the file succeeds with a count of 0, so the end shows in the count and
    // not in the result.
    ASSERT_TRUE(ReadFile(h, got.data(), c.length, &read, nullptr)) << c.offset;
    ASSERT_EQ(read, c.expected) << c.offset;
    EXPECT_EQ(0, std::memcmp(got.data(), data.data() + c.offset, read)) << c.offset;
  }
  // Moving to the end returns the new position, which is the file's size.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 70000u);
  // A source opened for reading never writes.
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(h, data.data(), 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

TEST_F(WindowsHostTest, CreationDispositionsKeepWhatIsThere) {
  const std::string path = dir_.WriteText("kept.txt", "first");
  // CREATE_NEW never replaces.
  EXPECT_EQ(Create(path, CREATE_NEW), INVALID_HANDLE_VALUE);
  // The last error is read straight after the call it belongs to, before another call can replace
  // it.
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(cardlark_test::ReadHostFile(path), Bytes({'f', 'i', 'r', 's', 't'}));
  // CREATE_ALWAYS empties, OPEN_EXISTING on a missing file fails.
  HANDLE h = Create(path, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The old text was five bytes, so an empty result shows that opening alone cut the file, without
  // any write.
  EXPECT_TRUE(cardlark_test::ReadHostFile(path).empty());
  EXPECT_EQ(OpenForReading(dir_ / "missing.txt"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WindowsHostTest, FolderIsRefusedAsASourceAndNotedWithItsReason) {
  std::filesystem::create_directory(dir_ / "folder");
  // Clears what an earlier open may have noted, so that the note found below can come only from
  // this one.
  ClearSourceFailure();
  EXPECT_EQ(OpenForReading(dir_ / "folder"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const std::optional<SourceFailure> noted = LastSourceFailure();
  ASSERT_TRUE(noted.has_value());
  // The caller sees the general code for denied access, while the note keeps the more exact
  // reason, that the path is a folder.
  EXPECT_EQ(noted->reason, std::strerror(EISDIR));
}

TEST_F(WindowsHostTest, FoldersAreMadeOnceAndListedWithWildcards) {
  const std::string folder = dir_ / "Out";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  for (const char* name : {"JOB.001", "job.002", "other.txt"})
    dir_.WriteText(std::string("Out/") + name, "x");
  WIN32_FIND_DATAA found{};
  const std::string pattern = folder + "\\JOB.*";
  HANDLE find = FindFirstFileA(pattern.c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // The first match arrives with the search handle itself, so the list starts with it and the loop
  // adds the rest.
  std::vector<std::string> names = {found.cFileName};
  while (FindNextFileA(find, &found)) names.push_back(found.cFileName);
  // The loop ends on any failure; this code tells the normal end from an error. It is read before
  // FindClose, which could change it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);
  // The pattern ignores case and leaves out other.txt. The order is part of the check too.
  EXPECT_EQ(names, (std::vector<std::string>{"JOB.001", "job.002"}));
}

TEST_F(WindowsHostTest, NamesBeyondAsciiRoundTripAsUtf8) {
  // The literal is split after \xB6 because a hexadecimal escape takes in every hex digit that
  // follows, and the b of the name is one.
  const std::string name =
      "J\xC3\xB6"
      "b \xE2\x80\x93 caf\xC3\xA9.txt";  // "Jöb – café.txt"
  const std::string path = dir_ / name;
  HANDLE h = Create(path, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  std::vector<std::string> names;
  ASSERT_TRUE(host::ListFolder(dir_.path(), names));
  // Comparing the whole list shows that the name came back byte for byte and that the listing adds
  // no entries for the folder itself or its parent.
  EXPECT_EQ(names, std::vector<std::string>{name});
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
}

TEST_F(WindowsHostTest, OutputBelowADestinationNeverGoesThroughAFile) {
  // A file where the output expects a folder is refused, nothing made below.
  const std::string text = "a file, not a folder";
  dir_.WriteText("Text", text);
  // The scope lasts until the end of the test, so both attempts below are made while this folder
  // is the destination.
  OutputFolderScope scope(dir_.path());
  const std::string inside = dir_ / "Text/FILE001.HMS";
  EXPECT_EQ(Create(inside, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  // Which error it is stays open here; what counts is that one is set and that the file in the way
  // keeps its contents.
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(cardlark_test::ReadHostFile(dir_ / "Text"), Bytes(text.begin(), text.end()));
  // A folder where the output file goes is refused with its words.
  std::filesystem::create_directory(dir_ / "taken");
  EXPECT_EQ(Create(dir_ / "taken", CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Just the fixed words are looked for, as the message may also name the path, which changes with
  // each run.
  EXPECT_NE(LastFailureReason().find("is a folder; nothing was written to it"), std::string::npos)
      << LastFailureReason();
}

TEST_F(WindowsHostTest, FileTimesAreSetThroughAWritableHandle) {
  const std::string path = dir_ / "stamped.txt";
  HANDLE h = Create(path, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A whole second survives the trip. FILETIME counts 100 ns units from 1601, which is
  // 11,644,473,600 seconds before 1970, so this becomes 13,331,310,330 seconds times 10,000,000.
  const FILETIME when = FileTimeFromUnix(1686836730);  // 2023-06-15 13:45:30 UTC
  // The two null arguments leave the creation and access times alone; the third sets the last
  // write.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
  // Closed before the time is read back by path, so that the check sees what was stored and not
  // the state of an open handle.
  CloseHandle(h);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(UnixFromFileTime(data.ftLastWriteTime), 1686836730);
}

TEST_F(WindowsHostTest, TimeZoneAndProgramPathComeFromTheSystem) {
  // The tests run with TZ=UTC, which Wine passes on as the system's zone.
  TIME_ZONE_INFORMATION tzi{};
  EXPECT_NE(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_INVALID);
  // The bias is the number of minutes to add to local time to get UTC, so it is 0 here.
  EXPECT_EQ(tzi.Bias, 0);
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // The call returns the length, 0 on failure, and the string below is built from that count.
  ASSERT_GT(n, 0u);
  // The folder depends on where the tests were built, so just the end of the path is compared.
  EXPECT_TRUE(std::string(self, n).ends_with("platform_windows_test.exe")) << self;
}

}  // namespace
}  // namespace cardlark
