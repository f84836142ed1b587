// The byte layouts of the card reader: its CRC-32, the steno and WAV headers and
// the breakdown of job time stamps into names.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "card/cardformat.h"
#include "card/readquarnobackupsdcard.h"
#include "card_image_builder.h"
#include "cardlark_test/time.h"

namespace {

using namespace cardlark::card;
using cardlark::ReadLe32;

struct CrcCase {
  std::string text;
  std::uint32_t crc;
};

// These values belong to the variant that starts from all ones and leaves out the final inversion,
// so empty input gives back the start value 0xFFFFFFFF. BuildCrcTable is called before the first
// CalcCrc32.
TEST(CardCrc, CheckValuesOfTheJamcrcVariant) {
  const CrcCase cases[] = {
      {"123456789", 0x340BC6D9u},
      {"abc", 0xCADBBE3Du},
      {"", 0xFFFFFFFFu},
  };
  CReadQuarnoBackupSDCard card;
  card.BuildCrcTable();
  for (const auto& c : cases) {
    EXPECT_EQ(card.CalcCrc32(c.text.data(), static_cast<DWORD>(c.text.size())), c.crc) << c.text;
  }
}

TEST(CardCrc, TableDrivenCrcAgreesWithBitwiseReferenceOnEveryLength) {
  CReadQuarnoBackupSDCard card;
  card.BuildCrcTable();
  const auto data = cardlark::testsupport::MakePattern(1500, 9);
  // Steps of 37 up to 1480 give 41 lengths, empty input among them. As 37 is odd, the lengths run
  // through each remainder modulo 4 and 8.
  for (std::size_t len = 0; len <= data.size(); len += 37) {
    EXPECT_EQ(card.CalcCrc32(data.data(), static_cast<DWORD>(len)),
              cardlark::testsupport::ReferenceJamCrc(data.data(), len))
        << len;
  }
  // The common CRC-32 is the complement: its check value is 0xCBF43926.
  EXPECT_EQ(~card.CalcCrc32("123456789", 9), 0xCBF43926u);
}

TEST(StenoHeader, EveryFieldInPlaceAndEveryOtherByteZero) {
  std::uint8_t h[kStenoHeaderSize];
  // The 0xEE fill makes a byte that BuildStenoHeader leaves unwritten differ from the zero
  // expected there.
  std::memset(h, 0xEE, sizeof h);
  BuildStenoHeader(h, 1000);

  std::vector<std::uint8_t> expected(640, 0);
  // Overlays bytes on the zeroed image without a bounds check, so offset plus length must stay
  // within 640.
  auto put = [&](std::size_t off, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<long>(off));
  };
  auto text = [](const char* s) {
    return std::vector<std::uint8_t>(s, s + std::strlen(s) + 1);  // with its zero
  };
  put(0, text("QMCAT32"));
  put(20, {1, 0, 0, 0});
  put(288, {1});
  put(290, text("STKPWHRAO*EUFRPBLGTSDZ#(!"));
  put(322, text("12K3W4R50*EU6R7B8G9SDZ#(!"));
  put(354, {0x07, 0x05});
  put(356, {10});
  put(512, {0x0A, 0x00, 0x00, 0x0A});
  // The count passed in is stored low byte first: 1000 is 0x3E8, hence E8 03 00 00.
  put(516, {0xE8, 0x03, 0x00, 0x00});  // 1000
  put(520, {1});
  EXPECT_EQ(std::vector<std::uint8_t>(h, h + 640), expected);
}

// The two strings match position by position: S, T, P, H, A, O, F, P, L, T become 1, 2, 3, 4, 5,
// 0, 6, 7, 8, 9, and the other keys keep their character. A character added to or dropped from one
// string alone would shift this pairing.
TEST(StenoHeader, NumberStringPutsDigitsOnTheNumberBarKeys) {
  const std::string letters = "STKPWHRAO*EUFRPBLGTSDZ#(!";
  const std::string numbers = "12K3W4R50*EU6R7B8G9SDZ#(!";
  ASSERT_EQ(letters.size(), 25u);
  ASSERT_EQ(numbers.size(), 25u);
  std::uint8_t h[kStenoHeaderSize];
  BuildStenoHeader(h, 0);
  // Building a string from the pointer stops at the first zero byte, so this also checks the
  // terminator after the 25 characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 290)), letters);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 322)), numbers);
  EXPECT_EQ(ReadLe32(h + 516), 0u);
}

struct WavCase {
  std::uint32_t audio;
  std::uint32_t riff;
  std::uint32_t samples;
};

// Samples count whole 65-byte blocks of 320 samples: 651 / 65 is 10, giving 3200, while 64 bytes
// give 0. The RIFF size is the audio size plus 52, the 60-byte header less its first 8 bytes.
TEST(WavHeader, SizesFollowTheAudioByteCount) {
  const WavCase cases[] = {
      {650, 702, 3200}, {64, 116, 0},  // less than one GSM block
      {0, 52, 0},       {65, 117, 320},
      {651, 703, 3200},  // odd count: no pad byte, RIFF size stays n + 52
  };
  for (const auto& c : cases) {
    std::uint8_t h[kWavHeaderSize];
    BuildWavHeader(h, c.audio);
    EXPECT_EQ(ReadLe32(h + 4), c.riff) << c.audio;
    EXPECT_EQ(ReadLe32(h + 48), c.samples) << c.audio;
    EXPECT_EQ(ReadLe32(h + 56), c.audio) << c.audio;
  }
}

TEST(WavHeader, FixedFieldsDescribeMonoGsm610At8000Hz) {
  std::uint8_t h[kWavHeaderSize];
  BuildWavHeader(h, 0);
  // Multi-byte fields are little-endian: 0x1F40 is 8000 samples a second, 0x0659 is 1625 bytes a
  // second (8000 / 320 * 65), and 0x0140 is 320 samples per block. With no audio, the fact and
  // data values stay zero.
  const std::uint8_t expected[60] = {
      'R', 'I', 'F', 'F', 52, 0,    0, 0,   'W',  'A',  'V',  'E', 'f', 'm',  't',
      ' ', 20,  0,   0,   0,  0x31, 0, 1,   0,    0x40, 0x1F, 0,   0,   0x59, 0x06,
      0,   0,   65,  0,   0,  0,    2, 0,   0x40, 0x01, 'f',  'a', 'c', 't',  4,
      0,   0,   0,   0,   0,  0,    0, 'd', 'a',  't',  'a',  0,   0,   0,    0};
  EXPECT_EQ(std::memcmp(h, expected, 60), 0);
}

struct TimeCase {
  std::uint32_t t;
  int y, mo, d, h, mi, s;
};

// From 0x80000000 on, a stamp held as a signed 32-bit number would turn negative and land before
// 1970. The stamp from 2000 covers the leap day of a century year divisible by 400.
TEST(CardTime, BreaksDownAsUtcIncludingStampsPast2038) {
  const TimeCase cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {1106490330, 2005, 1, 23, 14, 25, 30},
      {951782400, 2000, 2, 29, 0, 0, 0},
      {0x7FFFFFFFu, 2038, 1, 19, 3, 14, 7},
      {0x80000000u, 2038, 1, 19, 3, 14, 8},
      {0xFFFFFFFFu, 2106, 2, 7, 6, 28, 15},
  };
  for (const auto& c : cases) {
    const CardDateTime dt = BreakDownCardTime(c.t);
    EXPECT_EQ(dt.year, c.y) << c.t;
    EXPECT_EQ(dt.month, c.mo) << c.t;
    EXPECT_EQ(dt.day, c.d) << c.t;
    EXPECT_EQ(dt.hour, c.h) << c.t;
    EXPECT_EQ(dt.minute, c.mi) << c.t;
    EXPECT_EQ(dt.second, c.s) << c.t;
  }
}

TEST(CardTime, AgreesWithTheCLibraryAcrossTheWholeRange) {
  // The counter has 64 bits because a 32-bit one could never exceed the limit and the loop would
  // not end. Each step is 90 days plus 29 minutes 37 seconds, so the time of day shifts along with
  // the date.
  for (std::uint64_t t = 0; t <= 0xFFFFFFFFull; t += 7777777ull) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_TRUE(cardlark_test::UtcFields(tt, &tm)) << t;
    const CardDateTime dt = BreakDownCardTime(static_cast<std::uint32_t>(t));
    ASSERT_EQ(dt.year, tm.tm_year + 1900) << t;
    ASSERT_EQ(dt.month, tm.tm_mon + 1) << t;
    ASSERT_EQ(dt.day, tm.tm_mday) << t;
    ASSERT_EQ(dt.hour * 3600 + dt.minute * 60 + dt.second,
              tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec)
        << t;
  }
}

}  // namespace
