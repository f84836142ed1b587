// Writing below a destination: no link is followed, nothing but a regular
// file is written, a dangling link is a taken name; and which output folders
// lie on the source.
#include "platform/destination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cardlark_test/temp_dir.h"
#include "platform/drivetable.h"
#include "platform/errors.h"
#include "platform/win32.h"

namespace cardlark {
namespace {

namespace fs = std::filesystem;
using cardlark_test::TempDir;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dest());
    fs::create_directories(elsewhere());
    DriveTableOptions opts;
    opts.autoDrives = false;
    opts.mappings = {{'F', root_.path()}};
    ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  }
  std::string dest() const { return root_ / "dest"; }
  std::string elsewhere() const { return root_ / "elsewhere"; }

  static HANDLE CreateForWriting(const std::string& path, DWORD disposition = CREATE_ALWAYS) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       disposition, 0, nullptr);
  }

  TempDir root_;
};

// Each kind of entry planted where an output file goes: the open is refused
// with the entry's path and kind, and what it leads to is untouched.
TEST_F(DestinationTest, PlantedEntryWhereAFileGoesIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    std::function<void(const std::string& at)> plant;
    const char* kind;
  };
  const std::string target = elsewhere() + "/victim";
  const Case cases[] = {
      {"link to a file", [&](const std::string& at) { fs::create_symlink(target, at); },
       "is a symbolic link"},
      {"link to a folder", [&](const std::string& at) { fs::create_symlink(elsewhere(), at); },
       "is a symbolic link"},
      {"dangling link",
       [&](const std::string& at) { fs::create_symlink(elsewhere() + "/created", at); },
       "is a symbolic link"},
      {"link to a device", [](const std::string& at) { fs::create_symlink("/dev/null", at); },
       "is a symbolic link"},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "is a FIFO (named pipe)"},
      {"folder", [](const std::string& at) { fs::create_directory(at); }, "is a folder"},
  };
  OutputFolderScope scope("F:\\dest");
  for (const DWORD disposition : {CREATE_ALWAYS, CREATE_NEW, OPEN_ALWAYS}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", disposition " + std::to_string(disposition));
      const std::string at = dest() + "/FILE.001";
      fs::remove_all(at);
      fs::remove(elsewhere() + "/created");
      WriteText(target, "keep me");
      c.plant(at);
      EXPECT_EQ(CreateForWriting("F:\\dest\\FILE.001", disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      EXPECT_EQ(LastFailureReason(), at + " " + c.kind + "; nothing was written to it");
      EXPECT_EQ(ReadText(target), "keep me");
      EXPECT_FALSE(fs::exists(elsewhere() + "/created"));
    }
  }
  fs::remove_all(dest() + "/FILE.001");
}

// A folder below the destination that is a link (the month folder, "Text")
// is not entered, whether the file would be created or replaced.
TEST_F(DestinationTest, LinkedFolderBelowTheDestinationIsNotEntered) {
  WriteText(elsewhere() + "/x.qmstn", "keep me");
  fs::create_symlink(elsewhere(), dest() + "/202503");
  OutputFolderScope scope("F:\\dest");
  for (const char* name : {"x.qmstn", "new.qmstn"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateForWriting(std::string("F:\\dest\\202503\\") + name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(LastFailureReason(),
              dest() + "/202503 is a symbolic link; nothing was written to it");
  }
  EXPECT_EQ(ReadText(elsewhere() + "/x.qmstn"), "keep me");
  EXPECT_FALSE(fs::exists(elsewhere() + "/new.qmstn"));
  // A folder made there is refused the same way.
  EXPECT_FALSE(CreateDirectoryA("F:\\dest\\202503\\Text", nullptr));
  EXPECT_FALSE(fs::exists(elsewhere() + "/Text"));
}

// The destination the operator chose may itself be a link; below it, real
// folders and files are written as usual, and a folder is made where no
// entry has the name.
TEST_F(DestinationTest, DestinationReachedThroughALinkIsWrittenBelow) {
  fs::create_symlink(dest(), root_ / "chosen");
  OutputFolderScope scope("F:\\chosen");
  ASSERT_TRUE(CreateDirectoryA("F:\\chosen\\202503", nullptr));
  HANDLE h = CreateForWriting("F:\\chosen\\202503\\a.qmstn");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "strokes", 7, &written, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadText(dest() + "/202503/a.qmstn"), "strokes");
  // An existing regular file is what CREATE_NEW refuses and CREATE_ALWAYS replaces.
  EXPECT_EQ(CreateForWriting("F:\\chosen\\202503\\a.qmstn", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  h = CreateForWriting("F:\\chosen\\202503\\a.qmstn");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadText(dest() + "/202503/a.qmstn"), "");
}

// A dangling link is a name in use: folder creation fails on it without
// creating its target, and a directory search lists it.
TEST_F(DestinationTest, DanglingLinkIsATakenName) {
  fs::create_symlink(elsewhere() + "/made", dest() + "/Text");
  fs::create_symlink(elsewhere() + "/gone", dest() + "/FILE.001");
  OutputFolderScope scope("F:\\dest");
  EXPECT_FALSE(CreateDirectoryA("F:\\dest\\Text", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(fs::exists(elsewhere() + "/made"));
  WIN32_FIND_DATAA found{};
  HANDLE h = FindFirstFileA("F:\\dest\\FILE.0*", &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(found.cFileName, "FILE.001");
  FindClose(h);
}

// Outside every destination a path is written as named: the scope ends
// with its object.
TEST_F(DestinationTest, ScopeEndsWithItsObject) {
  WriteText(elsewhere() + "/victim", "old");
  fs::create_symlink(elsewhere() + "/victim", dest() + "/list.txt");
  {
    OutputFolderScope scope("F:\\dest");
    EXPECT_EQ(CreateForWriting("F:\\dest\\list.txt"), INVALID_HANDLE_VALUE);
  }
  HANDLE h = CreateForWriting("F:\\dest\\list.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(ReadText(elsewhere() + "/victim"), "");
}

class FolderOnSourceTest : public ::testing::Test {
 protected:
  void WriteImage(const std::string& path) {
    std::ofstream(path, std::ios::binary) << std::string(1 << 20, '\0');
  }
  TempDir root_;
};

TEST_F(FolderOnSourceTest, ImageFileDriveAndItsOtherLettersAreTheSource) {
  const std::string image = root_ / "card.img";
  const std::string copy = root_ / "copy.img";
  WriteImage(image);
  WriteImage(copy);
  fs::create_directories(root_ / "out");
  fs::create_symlink(image, root_ / "alias.img");
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', image}, {'G', root_ / "alias.img"}, {'H', copy}, {'F', root_.path()}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  struct Case {
    const char* folder;
    bool onSource;
  };
  const Case cases[] = {
      {"E:", true},  {"e:\\out", true},  {"G:", true},  {"G:\\x", true},
      {"H:", false}, {"F:\\out", false}, {"F:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(FolderIsOnSource('E', c.folder, nullptr), c.onSource);
  }
  std::string host;
  EXPECT_FALSE(FolderIsOnSource('E', "F:\\out", &host));
  EXPECT_EQ(host, root_ / "out");
}

// A file system mounted from the source image (a loop device) is on the
// source; the machine must allow loop devices and mounts (root).
TEST_F(FolderOnSourceTest, FileSystemMountedFromTheSourceImageIsOnIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  const std::string image = root_ / "card.img";
  const std::string mountPoint = root_ / "mnt";
  fs::create_directories(mountPoint);
  const std::string make = "mkfs.fat -C " + image + " 2048 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no mkfs.fat";
  const std::string mount = "mount -o loop " + image + " " + mountPoint + " >/dev/null 2>&1";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "the machine does not allow a loop mount";
  fs::create_directories(root_ / "other");
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', image}, {'F', root_.path()}};
  const bool configured = DriveTable::Instance().Configure(opts, nullptr);
  std::string host;
  const bool mounted = configured && FolderIsOnSource('E', mountPoint, &host);
  const bool other = configured && FolderIsOnSource('E', root_ / "other", nullptr);
  std::system(("umount " + mountPoint).c_str());
  ASSERT_TRUE(configured);
  EXPECT_TRUE(mounted);
  EXPECT_EQ(host, mountPoint);
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace cardlark
