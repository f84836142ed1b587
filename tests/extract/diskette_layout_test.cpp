// The diskette layout's codes and the destination arithmetic.
#include "extract/diskette_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cardlark {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct StrokeCase {
  DWORD stroke;
  std::array<BYTE, 4> code;
};

// The 24 bits split into four groups of six, each stored with the top two bits set. For 0x02A95554
// the groups are 0x2A, 0x25, 0x15 and 0x15, which gives EA E5 D5 D5.
TEST(StrokeCode, TakesBitsTwoToTwentyFiveSixToAByteHighestFirst) {
  const StrokeCase cases[] = {
      {0x00000004, {0xC0, 0xC0, 0xC0, 0xC1}},
      {0x03FFFFFC, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x00000000, {0xC0, 0xC0, 0xC0, 0xC0}},
      // Bits 0, 1 and 26 to 31 never change the code.
      {0xFC000003, {0xC0, 0xC0, 0xC0, 0xC0}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x00100000, {0xC1, 0xC0, 0xC0, 0xC0}},
      {0x00004000, {0xC0, 0xC1, 0xC0, 0xC0}},
      {0x00000100, {0xC0, 0xC0, 0xC1, 0xC0}},
      {0x02A95554, {0xEA, 0xE5, 0xD5, 0xD5}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(StrokeCode(c.stroke), ElementsAreArray(c.code)) << std::hex << c.stroke;
  }
}

struct TimeCase {
  DWORD hundredths;
  WORD code;
};

// Hours sit from bit 11 up, minutes from bit 5, and two-second units in the low five bits.
// 12:34:56.78 gives 12, 34 and 28, so 0x6000 + 0x0440 + 0x1C = 0x645C. Only five bits remain for
// the hours, hence the wrap at 32.
TEST(TimeCode, PacksHoursMinutesAndTwoSecondUnits) {
  const TimeCase cases[] = {
      {4529678, 0x645C},  // 12:34:56.78
      {0, 0x0000},
      {199, 0x0000},                             // under two seconds
      {200, 0x0001},                             // two seconds
      {5999, 0x001D},                            // 59.99 s: 29 units
      {6000, 0x0020},                            // one minute
      {359999, 0x0000 | (59 << 5) | 29},         // 0:59:59.99
      {360000, 0x0800},                          // one hour
      {31u * 360000, 31u << 11},                 // 31 hours still fit
      {11520000, 0x0000},                        // 32 hours wrap to 0
      {11520000 + 360000 + 6000 + 400, 0x0822},  // 33:01:04 wraps to 1:01:04
      {0xFFFFFFFFu,
       static_cast<WORD>((((0xFFFFFFFFu / 360000) << 11) | (((0xFFFFFFFFu % 360000) / 6000) << 5) |
                          ((0xFFFFFFFFu % 6000) / 200)) &
                         0xFFFF)},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeCode(c.hundredths), c.code) << c.hundredths;
}

TEST(TimeCode, StoredLowByteFirstGivesTheBytesOfTheLayout) {
  const WORD code = TimeCode(4529678);
  EXPECT_EQ(code & 0xFF, 0x5C);
  EXPECT_EQ(code >> 8, 0x64);
}

// The result is s - s / 4 with integer division: 7 loses 1 and gives 6, while 3 loses nothing.
// Working out s * 3 / 4 instead would give 5 for 7, and would overflow 32 bits for large sizes.
TEST(RequiredSpace, IsSixBytesForEveryEightTruncatingTheQuarter) {
  const std::pair<DWORD, DWORD> cases[] = {
      {0, 0}, {7, 6}, {8, 6}, {3, 3}, {16384, 12288}, {0xFFFFFFFFu, 0xFFFFFFFFu - 0x3FFFFFFFu}};
  for (const auto& [s, r] : cases) EXPECT_EQ(RequiredSpace(s), r) << s;
}

TEST(SaturatedBytes, HoldsAtTheLargest32BitCountInsteadOfWrapping) {
  struct Case {
    DWORD clusters, sectorsPerCluster, bytesPerSector, bytes;
  };
  // The row of three largest values has a product beyond 64 bits, so a plain 64-bit multiplication
  // would itself wrap before any clamping. A zero factor must still give 0.
  const Case cases[] = {
      {16, 8, 512, 65536},
      {0, 8, 512, 0},
      {1048575, 8, 512, 4294963200u},  // just under 4 GiB
      {1048576, 8, 512, 0xFFFFFFFFu},  // exactly 4 GiB: the low 32 bits would be 0
      {3145728, 8, 512, 0xFFFFFFFFu},  // 12 GiB: the low bits would be 0 again
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {123, 0, 512, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatedBytes(c.clusters, c.sectorsPerCluster, c.bytesPerSector), c.bytes)
        << c.clusters << " x " << c.sectorsPerCluster << " x " << c.bytesPerSector;
  }
}

TEST(SaturatedSum, HoldsAtTheLargest32BitCount) {
  EXPECT_EQ(SaturatedSum(1, 2), 3u);
  // This sum reaches the limit exactly, without clamping; the next two would both wrap to 0.
  EXPECT_EQ(SaturatedSum(0xFFFFFFFEu, 1), 0xFFFFFFFFu);
  EXPECT_EQ(SaturatedSum(0xFFFFFFFEu, 2), 0xFFFFFFFFu);
  EXPECT_EQ(SaturatedSum(0x80000000u, 0x80000000u), 0xFFFFFFFFu);
}

// The callback returns true for a number already taken. The limit is inclusive, so a limit of 3
// allows four candidates, 0 to 3.
TEST(FindFreeSetNumber, TakesTheSmallestFreeNumberAndStopsWhenNoneIsLeft) {
  std::vector<DWORD> asked;
  // 99 is a marker outside the expected results, so an untouched output can be told from a written
  // one.
  DWORD n = 99;
  EXPECT_TRUE(FindFreeSetNumber(
      [&](DWORD k) {
        asked.push_back(k);
        return k == 0 || k == 1 || k == 10;
      },
      100, &n));
  EXPECT_EQ(n, 2u);
  // The list of calls pins the ascending order and the stop at the first free number: 10 is taken
  // as well, but is not asked about.
  EXPECT_THAT(asked, ElementsAre(0u, 1u, 2u));

  asked.clear();
  n = 99;
  EXPECT_FALSE(FindFreeSetNumber(
      [&](DWORD k) {
        asked.push_back(k);
        return true;
      },
      3, &n));
  EXPECT_THAT(asked, ElementsAre(0u, 1u, 2u, 3u));
  EXPECT_EQ(n, 99u) << "nothing is taken when no number is free";

  // Here 0, 1 and 2 are taken and the limit itself is free, which catches a loop that ends one
  // number early.
  EXPECT_TRUE(FindFreeSetNumber([](DWORD k) { return k < 3; }, 3, &n));
  EXPECT_EQ(n, 3u) << "the last number is still offered";
}

}  // namespace
}  // namespace cardlark
