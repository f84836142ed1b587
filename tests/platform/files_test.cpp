// Files and directories on folder drives, the checked read, time zone and
// version information.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cardlark_test/other_user.h"
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "platform/blockdevice.h"
#include "platform/drivetable.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/sourceaccess.h"
#include "platform/win32.h"

namespace cardlark {
namespace {

using cardlark_test::TempDir;

class FolderDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriveTableOptions opts;
    opts.autoDrives = false;
    opts.mappings = {{'F', dir_.path()}};
    ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  }
  TempDir dir_;
};

std::vector<std::string> FindAll(const char* pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST_F(FolderDriveTest, SourcesThatAreNotFilesAreRefusedBeforeTheyAreOpened) {
  const std::string fifo = dir_ / "steno.bak";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ::alarm(60);  // an open that blocks ends the test here instead of hanging it
  const char* const kFifo = "a FIFO (named pipe) is not a file, a folder or a block device";
  ClearSourceFailure();
  EXPECT_EQ(CreateFileA("F:\\steno.bak", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(LastSourceFailure());
  EXPECT_EQ(LastSourceFailure()->hostPath, fifo);
  EXPECT_EQ(LastSourceFailure()->reason, kFifo);

  // As an image or a device.
  ClearSourceFailure();
  errno = 0;
  EXPECT_EQ(OpenFileDevice(fifo), nullptr);
  EXPECT_EQ(errno, ENODEV);
  ASSERT_TRUE(LastSourceFailure());
  EXPECT_EQ(LastSourceFailure()->reason, kFifo);

  // A character device is no source either; written to, it is what was asked.
  ClearSourceFailure();
  EXPECT_EQ(
      CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
      INVALID_HANDLE_VALUE);
  ASSERT_TRUE(LastSourceFailure());
  EXPECT_EQ(LastSourceFailure()->reason,
            "a character device is not a file, a folder or a block device");
  HANDLE out = CreateFileA("/dev/null", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  ::alarm(0);

  // A missing file is no failure to report.
  ClearSourceFailure();
  EXPECT_EQ(CreateFileA("F:\\missing.bak", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_FALSE(LastSourceFailure());
}

TEST(SourceFailureTest, VolumeThatOpensIsNoFailureWhenOnlyItsDiskCannotBeRead) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  const std::string volume = dir.WriteFile("volume.img", std::vector<std::uint8_t>(64 * 512, 0));
  const std::string disk = dir.WriteFile("disk.img", std::vector<std::uint8_t>(128 * 512, 0));
  std::filesystem::permissions(disk, std::filesystem::perms::none);
  const auto seen = cardlark_test::RunWithoutReadRights(disk, [&] {
    DriveTable::Instance().Clear();
    DriveInfo d;
    d.letter = 'D';
    d.type = DRIVE_REMOVABLE;
    d.volumePath = volume;
    d.diskPath = disk;
    DriveTable::Instance().AddDrive(d);
    std::string out;
    // The volume opens: the disk behind it, probed for its size, is not noted.
    ClearSourceFailure();
    HANDLE h =
        CreateFileA("\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    out += h != INVALID_HANDLE_VALUE ? "volume opened;" : "volume failed;";
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    out += LastSourceFailure() ? "noted " + LastSourceFailure()->hostPath + ";" : "nothing noted;";
    // The disk itself does not open, and that is noted.
    ClearSourceFailure();
    h = CreateFileA("\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    0, nullptr);
    out += h != INVALID_HANDLE_VALUE ? "disk opened;" : "disk failed;";
    if (LastSourceFailure())
      out += LastSourceFailure()->hostPath + ": " + LastSourceFailure()->reason;
    DriveTable::Instance().Clear();
    return out;
  });
  std::filesystem::permissions(disk, std::filesystem::perms::owner_all);
  if (!seen) GTEST_SKIP() << "cannot drop the rights to read " << disk;
  EXPECT_EQ(*seen, "volume opened;nothing noted;disk failed;" + disk + ": Permission denied");
}

TEST_F(FolderDriveTest, FindsEntriesCaseInsensitivelyWithWildcards) {
  dir_.WriteText("ABCBackup.BIN", "x");
  dir_.WriteText("Steno.Bak", "0123456789");
  dir_.WriteText("FILE.101", "");
  dir_.WriteText("file.102", "");
  dir_.WriteText("FILE.201", "");
  std::filesystem::create_directories(dir_ / "Text");

  EXPECT_EQ(FindAll("F:\\???Backup.BIN"), std::vector<std::string>{"ABCBackup.BIN"});
  EXPECT_EQ(FindAll("F:\\FILE.1*"), (std::vector<std::string>{"FILE.101", "file.102"}));
  EXPECT_EQ(FindAll("F:\\*").size(), 6u);
  EXPECT_TRUE(FindAll("F:\\FILE.3*").empty());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("F:\\steno.bak", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(fd.cFileName, "Steno.Bak");
  EXPECT_EQ(fd.nFileSizeLow, 10u);
  EXPECT_EQ(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(h);
  h = FindFirstFileA("F:\\TEXT", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(h);

  // A name that ends in a separator names no entry, as on Windows: not the
  // drive's root, not an existing folder.
  for (const char* pattern : {"F:\\", "F:\\Text\\", "F:\\Text/"}) {
    EXPECT_EQ(FindFirstFileA(pattern, &fd), INVALID_HANDLE_VALUE) << pattern;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }

  // Searches in a missing folder or on a missing drive find nothing.
  EXPECT_EQ(FindFirstFileA("F:\\nowhere\\*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFileA("Q:\\*", &fd), INVALID_HANDLE_VALUE);
}

TEST_F(FolderDriveTest, WritesReadsAndStampsFiles) {
  ASSERT_TRUE(CreateDirectoryA("F:\\200501", nullptr));
  EXPECT_FALSE(CreateDirectoryA("F:\\200501", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA("F:\\a\\b", nullptr)) << "one level only";
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  HANDLE h = CreateFileA("F:\\200501\\job.qmstn", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, CREATE_ALWAYS, FILE_FLAG_RANDOM_ACCESS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(WriteFile(h, "HELLO", 5, &n, nullptr));
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 8u);
  const FILETIME stamp = FileTimeFromUnix(1104537600);  // 2005-01-01
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &stamp));
  ASSERT_TRUE(CloseHandle(h));

  EXPECT_EQ(cardlark_test::ReadHostFile(dir_ / "200501/job.qmstn"),
            std::vector<std::uint8_t>({'H', 'E', 'L', 'L', 'O', ' ', 'w', 'o', 'r', 'l', 'd'}));
  WIN32_FILE_ATTRIBUTE_DATA info{};
  ASSERT_TRUE(GetFileAttributesExA("f:\\200501\\JOB.QMSTN", GetFileExInfoStandard, &info));
  EXPECT_EQ(UnixFromFileTime(info.ftLastWriteTime), 1104537600);
  EXPECT_EQ(info.nFileSizeLow, 11u);

  // An existing file is reached through any spelling and CREATE_ALWAYS
  // replaces it rather than making a second one.
  h = CreateFileA("F:\\200501\\Job.QMSTN", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "200501"),
                          std::filesystem::directory_iterator{}),
            1);
  EXPECT_TRUE(cardlark_test::ReadHostFile(dir_ / "200501/job.qmstn").empty());
}

// Creates (or replaces) a file through the Windows calls; false when it fails.
bool CreateEmpty(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  return CloseHandle(h) != FALSE;
}

// A path is taken as spelled when every entry on it is, and otherwise each
// component is matched in any case, wherever the difference lies.
TEST_F(FolderDriveTest, PathsResolveWhicheverComponentDiffersInCase) {
  std::filesystem::create_directories(dir_ / "Jobs/Text");
  dir_.WriteText("Jobs/Text/FILE101.HMS", "times");
  dir_.WriteText("Jobs/plain", "");
  struct Case {
    const char* path;
    const char* hostFile;  // below the drive; nullptr: the open fails
    DWORD error;
  };
  const Case opened[] = {
      {"F:\\Jobs\\Text\\FILE101.HMS", "Jobs/Text/FILE101.HMS", 0},
      {"F:\\JOBS\\Text\\FILE101.HMS", "Jobs/Text/FILE101.HMS", 0},
      {"F:\\Jobs\\text\\FILE101.HMS", "Jobs/Text/FILE101.HMS", 0},
      {"F:\\jobs\\TEXT\\file101.hms", "Jobs/Text/FILE101.HMS", 0},
      {"F:\\Jobs\\Text\\FILE102.HMS", nullptr, ERROR_FILE_NOT_FOUND},
      {"F:\\Jobs\\Texts\\FILE101.HMS", nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : opened) {
    SCOPED_TRACE(c.path);
    HANDLE h =
        CreateFileA(c.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c.hostFile == nullptr) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[8] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "times");
    CloseHandle(h);
  }
  // A new file goes into the folder of that name in whatever case it is asked
  // for, and takes the case its own name is given in.
  const Case created[] = {
      {"F:\\Jobs\\Text\\FILE201.HMS", "Jobs/Text/FILE201.HMS", 0},
      {"F:\\jobs\\TEXT\\file202.hms", "Jobs/Text/file202.hms", 0},
      {"F:\\Jobs\\Texts\\FILE203.HMS", nullptr, ERROR_PATH_NOT_FOUND},
      {"F:\\Jobs\\plain\\FILE204.HMS", nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : created) {
    SCOPED_TRACE(c.path);
    const bool made = CreateEmpty(c.path);
    if (c.hostFile == nullptr) {
      EXPECT_FALSE(made);
      EXPECT_EQ(GetLastError(), c.error);
      continue;
    }
    EXPECT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / c.hostFile));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "Jobs/Text"),
                          std::filesystem::directory_iterator{}),
            3);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "Jobs"),
                          std::filesystem::directory_iterator{}),
            2);
}

TEST_F(FolderDriveTest, ReadOnlyFileHandlesNeverWrite) {
  const std::string path = dir_.WriteText("steno.bak", "original");
  HANDLE h = CreateFileA("F:\\steno.bak", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  char buf[64] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 8u);
  EXPECT_STREQ(buf, "original");
  CloseHandle(h);
  EXPECT_EQ(CreateFileA("F:\\missing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FolderDriveTest, DotDotNeverLeavesTheDrive) {
  TempDir outside;
  HANDLE h = CreateFileA("F:\\..\\..\\..\\escape.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "escape.txt"));
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(dir_.path()).parent_path() / "escape.txt"));
}

// The folder's modification time set one minute later, as another program's
// change would leave it after a clock tick (two changes within one tick of a
// coarse file system clock look alike).
void MarkFolderChanged(const std::string& hostDir) {
  struct stat st {};
  ASSERT_EQ(::stat(hostDir.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 60;
  ASSERT_EQ(::utimensat(AT_FDCWD, hostDir.c_str(), times, 0), 0);
}

TEST_F(FolderDriveTest, CreatingManyFilesListsTheirFoldersOnceEach) {
  ASSERT_TRUE(CreateDirectoryA("F:\\Text", nullptr));
  const std::uint64_t before = host::FoldersListed();
  for (int job = 1; job <= 60; ++job) {
    const std::string n = std::to_string(100 + job);
    ASSERT_TRUE(CreateEmpty("F:\\FILE." + n)) << n;
    ASSERT_TRUE(CreateEmpty("F:\\Text\\FILE" + n + ".HMS")) << n;
  }
  // The drive's root and its Text folder, each listed once.
  EXPECT_LE(host::FoldersListed() - before, 2u);

  // Names the run created are still found in any spelling: a second run's
  // CREATE_ALWAYS replaces them instead of making look-alikes.
  ASSERT_TRUE(CreateEmpty("F:\\file.101"));
  ASSERT_TRUE(CreateEmpty("F:\\TEXT\\file160.hms"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator{}),
            61);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "Text"),
                          std::filesystem::directory_iterator{}),
            60);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "file.101"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Text/file160.hms"));
}

TEST_F(FolderDriveTest, KeptListingsFollowChangesMadeBehindTheProgramsBack) {
  ASSERT_TRUE(CreateEmpty("F:\\FILE.101"));  // the root's listing is now kept

  // Another program adds a name: found in another spelling.
  dir_.WriteText("Steno.Bak", "0123456789");
  MarkFolderChanged(dir_.path());
  HANDLE h = CreateFileA("F:\\STENO.BAK", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[16] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 10u);
  CloseHandle(h);

  // Another program renames one: the old spelling is no longer taken, and a
  // new file of that name gets the spelling asked for.
  std::filesystem::rename(dir_ / "FILE.101", dir_ / "elsewhere");
  MarkFolderChanged(dir_.path());
  ASSERT_TRUE(CreateEmpty("F:\\file.101"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "file.101"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "FILE.101"));

  // A name removed behind the program's back is not found in any spelling.
  std::filesystem::remove(dir_ / "Steno.Bak");
  MarkFolderChanged(dir_.path());
  EXPECT_EQ(CreateFileA("F:\\steno.bak", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FolderDriveTest, ReportsFreeSpaceOfTheFolder) {
  DWORD spc = 0, bps = 0, freeC = 0, totalC = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("F:\\", &spc, &bps, &freeC, &totalC));
  EXPECT_EQ(bps, 512u);
  EXPECT_GE(spc, 1u);
  EXPECT_GT(totalC, 0u);
  EXPECT_LE(freeC, totalC);
  EXPECT_FALSE(GetDiskFreeSpaceA("Q:\\", &spc, &bps, &freeC, &totalC));
}

class CountingFailDevice : public BlockDevice {
 public:
  std::int64_t ReadAt(std::uint64_t, void*, std::size_t len) override {
    ++calls;
    return static_cast<std::int64_t>(len);
  }
  std::uint64_t Size() const override { return 1000; }
  int calls = 0;
};

TEST(CheckedReadTest, RejectsBadRequestsBeforeTheDevice) {
  CountingFailDevice dev;
  char buf[16];
  struct Case {
    std::uint64_t off;
    void* buf;
    std::size_t len;
    std::int64_t result;
    int err;
  };
  const Case cases[] = {
      {0, nullptr, 16, -1, EFAULT},      // no buffer
      {1001, buf, 1, -1, EINVAL},        // past the end
      {~0ull - 4, buf, 16, -1, EINVAL},  // offset + length overflows
      {1000, buf, 16, 0, 0},             // at the very end: nothing
      {0, buf, 0, 0, 0},                 // nothing asked
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(ReadChecked(dev, c.off, c.buf, c.len), c.result) << c.off;
    EXPECT_EQ(errno, c.err) << c.off;
  }
  EXPECT_EQ(dev.calls, 0);
  EXPECT_EQ(ReadChecked(dev, 990, buf, 16), 10) << "clamped to the end";
  EXPECT_EQ(dev.calls, 1);
}

TEST(CheckedReadTest, RegionsStayInsideTheirBase) {
  std::vector<std::uint8_t> bytes(100);
  for (int i = 0; i < 100; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  auto base = MakeMemoryDevice(bytes);
  auto region = MakeRegionDevice(base, 90, 50);
  EXPECT_EQ(region->Size(), 10u) << "clamped to the base's end";
  std::uint8_t out[20] = {};
  EXPECT_EQ(ReadChecked(*region, 5, out, 20), 5);
  EXPECT_EQ(out[0], 95);
  EXPECT_EQ(out[4], 99);
}

TEST(TimeZoneTest, BiasIsTheStandardOffsetInMinutes) {
  struct Case {
    const char* tz;
    LONG bias;
  };
  for (const Case& c :
       {Case{"UTC", 0}, Case{"EST5EDT", 300}, Case{"CET-1CEST", -60}, Case{"IST-5:30", -330}}) {
    cardlark_test::ScopedTimeZone zone(c.tz);
    TIME_ZONE_INFORMATION tzi;
    EXPECT_NE(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_INVALID);
    EXPECT_EQ(tzi.Bias, c.bias) << c.tz;
  }
}

TEST(VersionInfoTest, OwnProgramCarriesTheBuildsProductVersion) {
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size + 1);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &len));
  EXPECT_EQ(info->dwProductVersionMS, 0x00030000u);
  EXPECT_EQ(info->dwProductVersionLS, 0x00000000u);

  TempDir dir;
  const std::string plain = dir.WriteText("plain.bin", "no version here");
  EXPECT_EQ(GetFileVersionInfoSizeA(plain.c_str(), &handle), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA((dir / "missing").c_str(), &handle), 0u);
}

TEST(FileTimeTest, ConvertsBothWays) {
  for (std::int64_t t : {0LL, 1LL, 1104537600LL, 2147483648LL, -1LL}) {
    EXPECT_EQ(UnixFromFileTime(FileTimeFromUnix(t)), t);
  }
  const FILETIME epoch = FileTimeFromUnix(0);
  EXPECT_EQ((static_cast<std::uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime,
            116444736000000000ull);
}

// A file dated from 2038-01-19 on, or far beyond what a FILETIME holds, is
// listed with its own time or the last one a FILETIME holds: never a time in
// 1901 and never an overflow. tmpfs keeps such times as set.
TEST(FileTimeTest, FarFutureFileTimesAreListedSaturated) {
  const std::filesystem::path shm = "/dev/shm";
  std::error_code ec;
  if (!std::filesystem::is_directory(shm, ec) || ::access(shm.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm (tmpfs)";
  }
  const std::string path = (shm / ("cardlark-time-" + std::to_string(::getpid()))).string();
  struct Case {
    std::int64_t mtime;
    std::int64_t listed;  // what the listing's FILETIME says
  };
  const std::int64_t latest = (INT64_MAX - 116444736000000000LL) / 10000000LL;
  for (const Case& c : {Case{2147483648LL, 2147483648LL}, Case{4102444800LL, 4102444800LL},
                        Case{std::int64_t{1} << 40, latest}, Case{std::int64_t{1} << 60, latest}}) {
    SCOPED_TRACE(c.mtime);
    { std::ofstream(path) << "x"; }
    struct timespec times[2] = {{static_cast<time_t>(c.mtime), 0},
                                {static_cast<time_t>(c.mtime), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (st.st_mtime != c.mtime) {
      std::filesystem::remove(path, ec);
      GTEST_SKIP() << "the file system keeps " << st.st_mtime << " for " << c.mtime;
    }
    WIN32_FIND_DATAA found{};
    HANDLE h = FindFirstFileA(path.c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_EQ(UnixFromFileTime(found.ftLastWriteTime), c.listed);
    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info));
    EXPECT_EQ(UnixFromFileTime(info.ftLastWriteTime), c.listed);
  }
  std::filesystem::remove(path, ec);
}

// Times a file system may hold far beyond what a FILETIME can (a 64-bit
// time_t of a damaged inode) saturate, and stay ordered, instead of
// overflowing the conversion.
TEST(FileTimeTest, FarTimesSaturateAtTheEndsOfTheRange) {
  auto ticks = [](std::int64_t t) {
    const FILETIME ft = FileTimeFromUnix(t);
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  const std::int64_t latest = (INT64_MAX - 116444736000000000LL) / 10000000LL;
  EXPECT_EQ(UnixFromFileTime(FileTimeFromUnix(latest)), latest);
  for (std::int64_t t : {latest + 1, std::int64_t{1} << 40, INT64_MAX / 2, INT64_MAX}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ticks(t), static_cast<std::uint64_t>(INT64_MAX));
    EXPECT_GE(UnixFromFileTime(FileTimeFromUnix(t)), latest);
  }
  const std::int64_t earliest = -11644473600LL;  // 1601-01-01
  EXPECT_EQ(ticks(earliest), 0u);
  for (std::int64_t t : {earliest - 1, -(std::int64_t{1} << 40), INT64_MIN}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ticks(t), 0u);
  }
  // 2038-01-19 03:14:08 and after are ordinary times.
  EXPECT_EQ(UnixFromFileTime(FileTimeFromUnix(2147483648LL)), 2147483648LL);
  EXPECT_EQ(UnixFromFileTime(FileTimeFromUnix(4102444800LL)), 4102444800LL);  // 2100
}

}  // namespace
}  // namespace cardlark
