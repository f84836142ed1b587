// Windows path syntax and name matching.
#include <gtest/gtest.h>

#include "platform/paths.h"

namespace cardlark {
namespace {

struct PathCase {
  const char* path;
  PathKind kind;
  char letter;
  int disk;
  std::vector<std::string> components;
};

class ParsePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ParsePathTest, TranslatesWindowsSyntax) {
  const PathCase& c = GetParam();
  const ParsedPath p = ParseWindowsPath(c.path);
  EXPECT_EQ(p.kind, c.kind) << c.path;
  EXPECT_EQ(p.letter, c.letter) << c.path;
  EXPECT_EQ(p.diskNumber, c.disk) << c.path;
  EXPECT_EQ(p.components, c.components) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePathTest,
    ::testing::Values(
        PathCase{"E:\\steno.bak", PathKind::kDriveFile, 'E', -1, {"steno.bak"}},
        PathCase{"e:\\200501\\x.qmstn", PathKind::kDriveFile, 'E', -1, {"200501", "x.qmstn"}},
        PathCase{"F:", PathKind::kDriveFile, 'F', -1, {}},
        PathCase{"F:\\", PathKind::kDriveFile, 'F', -1, {}},
        PathCase{"F:\\\\Text\\", PathKind::kDriveFile, 'F', -1, {"Text"}},
        PathCase{"\\\\.\\E:", PathKind::kVolume, 'E', -1, {}},
        PathCase{"\\\\.\\e:", PathKind::kVolume, 'E', -1, {}},
        PathCase{"\\\\.\\PHYSICALDRIVE1", PathKind::kDisk, 0, 1, {}},
        PathCase{"\\\\.\\PhysicalDrive12", PathKind::kDisk, 0, 12, {}},
        PathCase{"\\\\.\\PHYSICALDRIVE", PathKind::kInvalid, 0, -1, {}},
        PathCase{"\\\\.\\PHYSICALDRIVE1x", PathKind::kInvalid, 0, -1, {}},
        PathCase{"\\\\.\\E:\\x", PathKind::kInvalid, 0, -1, {}},
        PathCase{"\\\\server\\share", PathKind::kInvalid, 0, -1, {}},
        PathCase{"relative\\x", PathKind::kInvalid, 0, -1, {}},
        PathCase{"/tmp/out\\200501\\x.wav", PathKind::kHostFile, 0, -1, {"tmp", "out", "200501", "x.wav"}},
        PathCase{"", PathKind::kInvalid, 0, -1, {}}));

struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

class WildcardTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardTest, MatchesAsWindowsDoes) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardTest,
    ::testing::Values(MatchCase{"???Backup.BIN", "ABCBackup.BIN", true},
                      MatchCase{"???Backup.BIN", "abcbackup.bin", true},
                      MatchCase{"???Backup.BIN", "ABBackup.BIN", false},
                      MatchCase{"???Backup.BIN", "ABCDBackup.BIN", false},
                      MatchCase{"???Backup.BIN", "ABCBackup.BIN.old", false},
                      MatchCase{"FILE.1*", "FILE.101", true},
                      MatchCase{"FILE.1*", "file.1", true},
                      MatchCase{"FILE.1*", "FILE.201", false},
                      MatchCase{"FILE.10*", "FILE.101", true},
                      MatchCase{"FILE.11*", "FILE.101", false},
                      MatchCase{"*", "anything at all", true},
                      MatchCase{"*.*", "noext", true},
                      MatchCase{"steno.bak", "STENO.BAK", true},
                      MatchCase{"steno.bak", "steno.ba", false},
                      MatchCase{"a*b*c", "aXXbYYc", true},
                      MatchCase{"a*b*c", "aXXbYY", false}));

}  // namespace
}  // namespace cardlark
