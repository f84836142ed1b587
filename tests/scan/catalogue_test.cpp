// The job catalogue: time stamps, names, list texts, the list itself and the
// backup area header.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "card/cardformat.h"
#include "cardlark_test/time.h"
#include "platform/bytes.h"
#include "scan/backupheader.h"
#include "scan/backupjob.h"
#include "scan/sourcekind.h"

namespace cardlark {
namespace {

using cardlark_test::ScopedTimeZone;
using cardlark_test::Utc;

TEST(JobTimeTest, AppliesTheBiasToTheWritersLocalTime) {
  ScopedTimeZone tz("EST5");
  CARDLARK_SKIP_UNLESS_ZONE(tz);
  // 2023-07-04 13:05:09 local on a writer five hours west of UTC.
  EXPECT_EQ(JobTimeFromLocalWord(Utc(2023, 7, 4, 13, 5, 9), 300), Utc(2023, 7, 4, 18, 5, 9));
}

TEST(JobTimeTest, MomentsBefore2000MoveTo2000ReadAsLocalTime) {
  ScopedTimeZone tz("EST5");
  CARDLARK_SKIP_UNLESS_ZONE(tz);
  // 1999-03-15 08:30:00 UTC after the bias: same month, day and time in 2000,
  // read as local time, so five hours later in UTC.
  const DWORD stored = Utc(1999, 3, 15, 8, 30, 0) - 300 * 60;
  EXPECT_EQ(JobTimeFromLocalWord(stored, 300), Utc(2000, 3, 15, 13, 30, 0));
}

TEST(JobTimeTest, TheLastSecondOf1999MovesAndTheFirstOf2000Stays) {
  ScopedTimeZone tz("EST5");
  CARDLARK_SKIP_UNLESS_ZONE(tz);
  EXPECT_EQ(JobTimeFromLocalWord(Utc(1999, 12, 31, 23, 59, 59), 0), Utc(2001, 1, 1, 4, 59, 59));
  EXPECT_EQ(JobTimeFromLocalWord(Utc(2000, 1, 1, 0, 0, 0), 0), Utc(2000, 1, 1, 0, 0, 0));
  EXPECT_EQ(JobTimeFromLocalWord(Utc(2000, 1, 1, 0, 0, 0), -1), Utc(2001, 1, 1, 4, 59, 0));
}

TEST(JobTimeTest, BiasComesBeforeTheThirtyOneBitMask) {
  ScopedTimeZone tz("UTC");
  CARDLARK_SKIP_UNLESS_ZONE(tz);
  // Bit 31 of the stored word is dropped.
  const DWORD later = Utc(2021, 1, 2, 3, 4, 5);
  EXPECT_EQ(JobTimeFromLocalWord(0x80000000u | later, 0), later);
  // 0x7FFFFFF0 plus one minute carries into bit 31: the mask leaves 44
  // seconds after 1970, which the pre-2000 rule moves to 2000.
  EXPECT_EQ(JobTimeFromLocalWord(0x7FFFFFF0u, 1), Utc(2000, 1, 1, 0, 0, 44));
  // A negative bias wraps in 32 bits the same way.
  EXPECT_EQ(JobTimeFromLocalWord(later, -60), later - 3600);
}

TEST(JobNameTest, NumbersPrintWithAtLeastThreeDigits) {
  struct Case {
    int number;
    const char* name;
  };
  for (const Case& c : {Case{1, "VOSK.001"}, Case{42, "VOSK.042"}, Case{999, "VOSK.999"},
                        Case{1000, "VOSK.1000"}, Case{123456, "VOSK.123456"}, Case{0, "VOSK.000"},
                        Case{2147483647, "VOSK.2147483647"}, Case{-7, "VOSK.-07"}}) {
    char name[20];
    FormatVoskJobName(name, c.number);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(ListTextTest, DateTextUsesTheTwelveHourClock) {
  struct Case {
    DWORD t;
    const char* text;
  };
  for (const Case& c : {Case{Utc(2023, 7, 4, 13, 5, 9), "07-04-2023  01:05:09 PM"},
                        Case{Utc(2023, 7, 4, 12, 0, 0), "07-04-2023  12:00:00 PM"},
                        Case{Utc(2023, 7, 4, 0, 0, 0), "07-04-2023  00:00:00 AM"},
                        Case{Utc(2023, 7, 4, 11, 59, 59), "07-04-2023  11:59:59 AM"},
                        Case{Utc(2000, 12, 31, 23, 1, 2), "12-31-2000  11:01:02 PM"}}) {
    EXPECT_EQ(FormatJobDateText(c.t).str(), c.text);
  }
}

// The text as the standard library's calendar makes it from the signed 32-bit
// stamp (before 1970 too, which some C libraries' gmtime refuses).
std::string DateTextByTheLibrary(DWORD t) {
  using namespace std::chrono;
  const sys_seconds at{seconds{static_cast<std::int32_t>(t)}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  int h = static_cast<int>(time.hours().count());
  const char* suffix = h > 11 ? "PM" : "AM";
  if (h > 12) h -= 12;
  char text[64];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d  %02d:%02d:%02d %s",
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(date.year()), h, static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), suffix);
  return text;
}

TEST(ListTextTest, DateTextAgreesWithTheLibraryOverTheWholeStampRange) {
  // Stamps with the top bit set are before 1970 (back to December 1901).
  for (const DWORD t : {0u, 1u, 86399u, 86400u, 951782400u /* 2000-02-29 */, 0x7FFFFFFFu,
                        0x80000000u, 0xFFFFFFFFu, 0xFFFEAE80u /* 1969-12-31 00:00 */}) {
    EXPECT_EQ(FormatJobDateText(t).str(), DateTextByTheLibrary(t)) << t;
  }
  // A stride prime to a day's and a year's seconds visits the hours,
  // minutes, seconds, days and months across both centuries.
  int mismatches = 0;
  for (std::uint64_t t = 0; t <= 0xFFFFFFFFu && mismatches < 5; t += 104729) {
    const auto stamp = static_cast<DWORD>(t);
    const std::string expected = DateTextByTheLibrary(stamp);
    const std::string got = FormatJobDateText(stamp).str();
    if (got != expected) {
      ++mismatches;
      ADD_FAILURE() << stamp << ": " << got << " instead of " << expected;
    }
  }
}

TEST(ListTextTest, CardDateTextGivesTheCardStampsFields) {
  // A card's stamp is unsigned: its top bit is after 2038, not before 1970.
  int mismatches = 0;
  for (std::uint64_t t = 0; t <= 0xFFFFFFFFu && mismatches < 5; t += 104729) {
    const auto stamp = static_cast<DWORD>(t);
    const card::CardDateTime d = card::BreakDownCardTime(stamp);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%02d-%02d-%04d  %02d:%02d:%02d %s", d.month, d.day,
                  d.year, d.hour > 12 ? d.hour - 12 : d.hour, d.minute, d.second,
                  d.hour > 11 ? "PM" : "AM");
    const std::string got = FormatCardJobDateText(stamp).str();
    if (got != expected) {
      ++mismatches;
      ADD_FAILURE() << stamp << ": " << got << " instead of " << expected;
    }
  }
  EXPECT_EQ(FormatCardJobDateText(0xFFFFFFFFu).str(), "02-07-2106  06:28:15 AM");
}

TEST(ListTextTest, CardSizeAndStrokeTexts) {
  struct Case {
    DWORD bytes;
    const char* size;
    const char* strokes;
  };
  for (const Case& c : {Case{0, "1 KB", "1"}, Case{7, "1 KB", "1"}, Case{500, "1 KB", "62"},
                        Case{8000, "7 KB", "1000"}, Case{1023999, "999 KB", "127999"},
                        Case{1024000, "1 MB", "128000"}, Case{5119999, "4 MB", "639999"},
                        Case{0xFFFFFFFFu, "4194 MB", "536870911"}}) {
    EXPECT_EQ(FormatCardSizeText(c.bytes).str(), c.size) << c.bytes;
    EXPECT_EQ(FormatStrokeCountText(c.bytes).str(), c.strokes) << c.bytes;
  }
}

TEST(JobListTest, AppendsAtTheTailAndFreesEverything) {
  BackupJob* head = nullptr;
  BackupJob* tail = nullptr;
  for (int i = 1; i <= 3; ++i) {
    BackupJob* job = NewBackupJob();
    EXPECT_EQ(job->pNext, nullptr);
    EXPECT_EQ(job->cbSize, 0u);
    FormatVoskJobName(job->szName, i);
    AppendBackupJob(head, tail, job);
  }
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->szName, "VOSK.001");
  EXPECT_STREQ(head->pNext->szName, "VOSK.002");
  EXPECT_STREQ(head->pNext->pNext->szName, "VOSK.003");
  EXPECT_EQ(head->pNext->pNext, tail);
  EXPECT_EQ(tail->pNext, nullptr);
  FreeBackupJobs(head);  // LeakSanitizer checks that every record went
  EXPECT_EQ(head, nullptr);
}

TEST(BackupHeaderTest, DecodesLittleEndianFields) {
  std::uint8_t sector[512] = {'V', 'o', 's', 'k'};
  WriteLe32(sector + 4, 0x0A05);
  WriteLe32(sector + 8, 16);
  WriteLe32(sector + 12, 3);
  WriteLe32(sector + 16, 100000);
  WriteLe32(sector + 20, 300);
  WriteLe32(sector + 32, 0x0102);
  sector[40] = 0xEE;  // beyond the 36 bytes
  const BackupHeader h = BackupHeader::FromBytes(sector);
  EXPECT_TRUE(h.HasVoskMagic());
  EXPECT_EQ(h.formatVersion(), 0x0A05u);
  EXPECT_EQ(h.sectorsPerSlot(), 16u);
  EXPECT_EQ(h.dataStart(), 3u);
  EXPECT_EQ(h.areaSectors(), 100000u);
  EXPECT_EQ(h.slotCount(), 300u);
  EXPECT_EQ(h.writerVersion(), 0x0102u);
  EXPECT_EQ(h.bytes.size(), 36u);

  BackupHeader other = h;
  other.bytes[3] = 'K';
  EXPECT_FALSE(other.HasVoskMagic()) << "the magic is compared byte by byte";
  other.set_dataStart(9);
  EXPECT_EQ(ReadLe32(other.bytes.data() + 12), 9u);
}

TEST(BackupHeaderTest, RecognisesTheEofBlock) {
  std::uint8_t sector[512] = {};
  EXPECT_TRUE(IsZeroSector(sector));
  sector[511] = 1;
  EXPECT_FALSE(IsZeroSector(sector));
  WriteLe32(sector, kJobMarker);
  EXPECT_EQ(SectorWord(sector, 0), 0xDBDBDBDBu);
}

// The worker dialogs' two flags name one kind: the card flag wins over the raw
// volume flag (a card scanned while recovery mode was on), neither is a file.
TEST(SourceKindTest, TheCardFlagIsReadFirst) {
  struct Case {
    bool cardSource;
    bool rawDrive;
    SourceKind kind;
  };
  const Case cases[] = {
      {false, false, SourceKind::BackupFile},
      {false, true, SourceKind::RawVolume},
      {true, false, SourceKind::Card},
      {true, true, SourceKind::Card},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SourceKindOf(c.cardSource, c.rawDrive), c.kind)
        << "card " << c.cardSource << ", raw " << c.rawDrive;
  }
}

}  // namespace
}  // namespace cardlark
