// Windows path syntax and name matching.
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace cardlark {
namespace {

// One path and the whole result expected from parsing it. Fields that do not apply have fixed
// values: letter 0 where no drive is named, disk -1 where no disk number is, and an empty
// component list.
struct PathCase {
  const char* path;
  PathKind kind;
  char letter;
  int disk;
  std::vector<std::string> components;
};

class ParsePathTest : public ::testing::TestWithParam<PathCase> {};

// All four fields are compared for every path, refused ones included, so a parse that fails
// halfway must not leave a letter or a number behind.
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
        PathCase{"/tmp/out\\200501\\x.wav",
                 PathKind::kHostFile,
                 0,
                 -1,
                 {"tmp", "out", "200501", "x.wav"}},
        PathCase{"", PathKind::kInvalid, 0, -1, {}}));

// A pattern, a name, and whether the whole name must match it.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

class WildcardTest : public ::testing::TestWithParam<MatchCase> {};

// A question mark stands for exactly one character: three of them before Backup.BIN accept ABC but
// neither AB nor ABCD. The pattern has to reach the end of the name, so a further .old is refused.
TEST_P(WildcardTest, MatchesAsWindowsDoes) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// A star may stand for nothing, as in FILE.1* against file.1. The pattern *.* also takes a name
// without a dot, a Windows rule that plain matching would not give. In a*b*c the last part must
// still be found after the second star, so aXXbYY fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardTest,
    ::testing::Values(MatchCase{"???Backup.BIN", "ABCBackup.BIN", true},
                      MatchCase{"???Backup.BIN", "abcbackup.bin", true},
                      MatchCase{"???Backup.BIN", "ABBackup.BIN", false},
                      MatchCase{"???Backup.BIN", "ABCDBackup.BIN", false},
                      MatchCase{"???Backup.BIN", "ABCBackup.BIN.old", false},
                      MatchCase{"FILE.1*", "FILE.101", true}, MatchCase{"FILE.1*", "file.1", true},
                      MatchCase{"FILE.1*", "FILE.201", false},
                      MatchCase{"FILE.10*", "FILE.101", true},
                      MatchCase{"FILE.11*", "FILE.101", false},
                      MatchCase{"*", "anything at all", true}, MatchCase{"*.*", "noext", true},
                      MatchCase{"steno.bak", "STENO.BAK", true},
                      MatchCase{"steno.bak", "steno.ba", false},
                      MatchCase{"a*b*c", "aXXbYYc", true}, MatchCase{"a*b*c", "aXXbYY", false}));

struct OrderCase {
  const char* a;
  const char* b;
  // -1, 0 or 1 for a before, equal to or after b.
  int sign;  // of CompareNoCase(a, b)
};

class CompareNoCaseTest : public ::testing::TestWithParam<OrderCase> {};

// One comparison serves file listings, sorted combo boxes and CString: ASCII
// letters fold, and bytes beyond ASCII sort after every ASCII character.
TEST_P(CompareNoCaseTest, OrdersNamesAsTheListingsDo) {
  const OrderCase& c = GetParam();
  const int r = CompareNoCase(c.a, c.b);
  // Only the sign is promised, so the result is reduced to -1, 0 or 1: a difference of -7 gives 0
  // - 1 = -1.
  EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  // Equality and order must agree, or a name could sort as equal to another and yet not be found
  // by it.
  EXPECT_EQ(NamesMatch(c.a, c.b), c.sign == 0);
}

// The first byte of the accented name is 0xC3, 195 unsigned; compared as a signed char it would be
// -61 and sort before z. The underscore is 95, between A (65) and a (97), so _x before ax holds
// only when letters fold to lower case.
INSTANTIATE_TEST_SUITE_P(Cases, CompareNoCaseTest,
                         ::testing::Values(OrderCase{"JOB.TXT", "job.txt", 0},
                                           OrderCase{"a", "B", -1}, OrderCase{"Zeta", "alpha", 1},
                                           OrderCase{"job", "job1", -1}, OrderCase{"", "", 0},
                                           OrderCase{"\xC3\xA9t\xC3\xA9", "zoo", 1},
                                           OrderCase{"_x", "ax", -1}));

// The two differ on a backslash: LastPathPart splits there, while BaseName keeps it, since a host
// file name may contain one.
TEST(PathPartsTest, LastPartFollowsEitherSeparatorAndBaseNameOnlySlash) {
  EXPECT_EQ(LastPathPart("E:\\Jobs\\JOB.txt"), "JOB.txt");
  EXPECT_EQ(LastPathPart("/home/op/out/JOB.txt"), "JOB.txt");
  EXPECT_EQ(LastPathPart("E:\\Jobs/sub\\x"), "x");
  EXPECT_EQ(LastPathPart("plain"), "plain");
  // A path that ends in a separator has an empty last part; the folder before it is not given
  // instead.
  EXPECT_EQ(LastPathPart("E:\\"), "");
  EXPECT_EQ(BaseName("/dev/sdb1"), "sdb1");
  EXPECT_EQ(BaseName("/tmp/odd\\name"), "odd\\name");
}

}  // namespace
}  // namespace cardlark
