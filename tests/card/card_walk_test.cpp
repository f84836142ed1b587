// Walking the jobs of a located card backwards, newest first.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>

#include "card_test_util.h"
#include "cardlark_test/time.h"

namespace cardtest {
namespace {

using cardlark::testsupport::FailingSectorsDevice;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::StrokePacket;

constexpr std::uint32_t kT0 = 1106490330;  // 2005-01-23 14:25:30

CardJob Job(std::uint32_t time, std::uint32_t records) {
  CardJob j;
  j.time = time;
  j.packets.push_back(StrokePacket(MakeStrokeEntries(3)));
  j.minRecords = records;
  return j;
}

// The name the walk gives a job stamped t (the test's own formatting).
std::string NameOf(std::uint32_t t) {
  const std::time_t tt = t;
  std::tm tm{};
  EXPECT_TRUE(cardlark_test::UtcFields(tt, &tm)) << t;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

CardLayout SmallArea(std::uint32_t records) {
  CardLayout layout;
  layout.recordCount = records;
  return layout;
}

TEST_F(CardTest, NotFullAreaWalksNewestFirstAndEndsAtTheAreasFirstRecord) {
  CardImageBuilder image;            // 1024 records
  image.AddJob(Job(kT0, 3));         // records 0-2
  image.AddJob(Job(kT0 + 3600, 5));  // 3-7
  image.AddJob(Job(kT0 + 7200, 1));  // 8
  auto card = LocatedCard(image);
  const auto steps = Walk(*card);
  ASSERT_EQ(steps.size(), 4u);
  // The first call stands on the unwritten record at the write position.
  EXPECT_EQ(steps[0].name, "");
  EXPECT_EQ(steps[0].result, 0);
  EXPECT_EQ(steps[1].name, NameOf(kT0 + 7200));
  EXPECT_EQ(steps[2].name, NameOf(kT0 + 3600));
  EXPECT_EQ(steps[3].name, NameOf(kT0));
  EXPECT_EQ(steps[3].result, -4);  // the job at the area's first record is the oldest
  EXPECT_EQ(steps[1].cursorBefore, image.AbsoluteSector(8));
  EXPECT_EQ(steps[2].cursorBefore, image.AbsoluteSector(3));
  EXPECT_EQ(steps[3].cursorBefore, image.AbsoluteSector(0));
  // Lengths the walk leaves: back-links of the steps, a back-link of 0 counting 1.
  EXPECT_EQ(steps[1].lengthBefore, 1u);
  EXPECT_EQ(steps[2].lengthBefore, 4u);
  EXPECT_EQ(steps[3].lengthBefore, 2u);
  EXPECT_EQ(card->m_dwFirstJob, image.AbsoluteSector(8));
  EXPECT_EQ(card->m_tJobTime, kT0);
  card->CloseDevice();
}

TEST_F(CardTest, EmptyAreaWalkFindsNothingBeforeTheCursor) {
  CardImageBuilder image;
  auto card = LocatedCard(image);
  const auto steps = Walk(*card);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].result, -1);
  char name[256] = "";
  EXPECT_EQ(card->ScanJobBackward(name), -1);
  EXPECT_STREQ(name, "");
  card->CloseDevice();
}

TEST_F(CardTest, WrappedAreaWalkStopsAtTheJobWhoseStartWasOverwritten) {
  CardImageBuilder image(SmallArea(64));
  // 0-19, 20-39, 40-59, 60-63 + 0-15 (across the end), 16-35: the second job
  // has lost its start record to the newest.
  for (std::uint32_t i = 0; i < 5; ++i) image.AddJob(Job(kT0 + i * 3600, 20));
  auto card = LocatedCard(image);
  const auto steps = Walk(*card);
  EXPECT_EQ(WalkNames(steps),
            (std::vector<std::string>{NameOf(kT0 + 4 * 3600), NameOf(kT0 + 3 * 3600),
                                      NameOf(kT0 + 2 * 3600)}));
  EXPECT_EQ(steps.back().result, -4);
  EXPECT_EQ(steps.back().name, NameOf(kT0 + 2 * 3600));
  card->CloseDevice();
}

TEST_F(CardTest, WalkThatReturnsToTheFirstJobNamedEndsWithoutNamingItAgain) {
  CardImageBuilder image(SmallArea(64));
  // Five jobs of 16: the newest overwrites the oldest exactly, so the oldest
  // surviving job starts at the write position.
  for (std::uint32_t i = 0; i < 5; ++i) image.AddJob(Job(kT0 + i * 60, 16));
  auto card = LocatedCard(image);
  const auto steps = Walk(*card);
  EXPECT_EQ(WalkNames(steps), (std::vector<std::string>{NameOf(kT0 + 60), NameOf(kT0 + 240),
                                                        NameOf(kT0 + 180), NameOf(kT0 + 120)}));
  EXPECT_EQ(steps[0].lengthBefore, 0u);  // the job at the write position: no length yet
  EXPECT_EQ(steps.back().result, -6);
  EXPECT_EQ(steps.back().name, "");
  card->CloseDevice();
}

TEST_F(CardTest, AreaFilledExactlyOnceListsEveryJob) {
  CardImageBuilder image(SmallArea(64));
  for (std::uint32_t i = 0; i < 4; ++i) image.AddJob(Job(kT0 + i * 60, 16));
  ASSERT_EQ(image.WriteIndex(), 0u);
  auto card = LocatedCard(image);
  const auto steps = Walk(*card);
  // The oldest job sits at the write position (record 0); the one step from
  // record 0 to the last record reaches the three newer ones.
  EXPECT_EQ(WalkNames(steps), (std::vector<std::string>{NameOf(kT0), NameOf(kT0 + 180),
                                                        NameOf(kT0 + 120), NameOf(kT0 + 60)}));
  EXPECT_EQ(steps.back().result, -6);
  card->CloseDevice();
}

// A job's last record that is unwritten, foreign or unreadable: the walk
// steps over it to the record before, and lists the job as damaged.
TEST_F(CardTest, DamagedLastRecordOfAJobIsSteppedOver) {
  struct Case {
    const char* what;
    std::function<void(CardImageBuilder&)> damage;
    bool unreadable;
  };
  const Case cases[] = {
      {"valid bit cleared", [](CardImageBuilder& b) { b.ClearValidBit(8); }, false},
      {"foreign record", [](CardImageBuilder& b) { b.PutForeignRecord(8); }, false},
      {"unreadable record", nullptr, true},
  };
  for (const auto& c : cases) {
    CardImageBuilder image;
    // Record 8, the last of the middle job, is never probed by the location.
    image.AddJob(Job(kT0, 3));         // 0-2
    image.AddJob(Job(kT0 + 3600, 6));  // 3-8
    image.AddJob(Job(kT0 + 7200, 2));  // 9-10
    if (c.damage) c.damage(image);
    if (c.unreadable) {
      auto dev = std::make_shared<FailingSectorsDevice>(
          image.BuildDevice(), std::set<std::uint64_t>{image.AbsoluteSector(8)});
      DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, dev);
    } else {
      MapCard(image);
    }
    auto card = OpenCard();
    ASSERT_EQ(card->LocateBackup(), 0) << c.what;
    card->BeginJobWalk();
    std::vector<std::string> names;
    std::vector<bool> damaged;
    std::vector<DWORD> jobStarts;
    CardResult r = kCardSuccess;
    for (int step = 0; step < 10 && r == kCardSuccess; ++step) {
      CardWalkJob job{};
      r = card->TakeNextWalkJob(&job);
      if (r != kCardSuccess && r != kCardOldestJobReached) break;
      names.push_back(job.szName);
      damaged.push_back(job.bDamaged);
      jobStarts.push_back(job.dwJobStart - image.AbsoluteSector(0));
    }
    EXPECT_EQ(r, kCardOldestJobReached) << c.what;
    EXPECT_EQ(names,
              (std::vector<std::string>{NameOf(kT0 + 7200), NameOf(kT0 + 3600), NameOf(kT0)}))
        << c.what;
    EXPECT_EQ(damaged, (std::vector<bool>{false, true, false})) << c.what;
    EXPECT_EQ(jobStarts, (std::vector<DWORD>{9, 3, 0})) << c.what;
    card->CloseDevice();
  }
}

TEST_F(CardTest, BackLinkOutsideTheAreaOrBackToTheCursorEndsTheWalk) {
  constexpr std::uint32_t kRecords = 1024;
  struct Case {
    const char* what;
    std::uint32_t backLink;
  };
  // Record 8 is the last record of the middle job, the record the walk steps
  // to from the newest job's start (9).
  const Case cases[] = {
      {"record count - 1: the step lands on the cursor it began from", kRecords - 1},
      {"record count: the step lands on the record itself", kRecords},
      {"far outside the area", 0x00FFFFFF},
  };
  for (const auto& c : cases) {
    CardImageBuilder image;            // 1024 records
    image.AddJob(Job(kT0, 3));         // 0-2
    image.AddJob(Job(kT0 + 3600, 6));  // 3-8
    image.AddJob(Job(kT0 + 7200, 2));  // 9-10
    image.SetBackLink(8, c.backLink);
    auto card = LocatedCard(image);
    const auto steps = Walk(*card, 50);
    ASSERT_EQ(steps.size(), 2u) << c.what;
    // The newest job is named and is the last reachable one.
    EXPECT_EQ(steps[1].name, NameOf(kT0 + 7200)) << c.what;
    EXPECT_EQ(steps[1].result, -4) << c.what;
    EXPECT_EQ(card->m_dwCursor, image.AbsoluteSector(9)) << c.what;
    // The export's step back over the same record goes nowhere either.
    card->m_dwCursor = image.AbsoluteSector(9);
    EXPECT_EQ(card->EndJobExport(), -1) << c.what;
    EXPECT_EQ(card->m_dwCursor, image.AbsoluteSector(9)) << c.what;
    card->CloseDevice();
  }
}

TEST_F(CardTest, FailedLocationIsReturnedByTheWalkAndTheExport) {
  CardImageBuilder image;
  image.AddJob(Job(kT0, 3));
  image.TamperHeaderByte(60, 0x77);
  MapCard(image);
  auto card = OpenCard();
  EXPECT_EQ(card->LocateBackup(), 2);
  char name[256] = "";
  card->m_dwCursor = image.AbsoluteSector(0);
  EXPECT_EQ(card->ScanJobBackward(name), 2);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(card->BeginJobExport(), 2);
  EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
  card->CloseDevice();
  // A closed reader refuses to walk until it is located again.
  EXPECT_EQ(card->ScanJobBackward(name), 2);
}

TEST_F(CardTest, ManyJobsAcrossSeveralWrapsAreAllListed) {
  CardImageBuilder image(SmallArea(500));
  std::vector<PlacedJob> jobs;
  for (std::uint32_t i = 0; i < 137; ++i)
    jobs.push_back(image.AddJob(Job(kT0 + i * 60, 1 + i % 7)));
  auto card = LocatedCard(image);
  const auto steps = Walk(*card);
  const auto names = WalkNames(steps);
  // Every job whose records all survive is listed, newest first.
  std::vector<std::string> expected;
  const std::uint64_t written = image.RecordsWritten();
  std::uint64_t end = written;
  for (std::size_t i = jobs.size(); i-- > 0;) {
    const std::uint64_t start = end - jobs[i].recordCount;
    if (written - start > 500) break;
    expected.push_back(NameOf(jobs[i].time));
    end = start;
  }
  if (written - end == 500) {
    // The oldest surviving job starts at the write position: it is named first
    // and the walk ends when it comes back to it.
    expected.insert(expected.begin(), expected.back());
    expected.pop_back();
    EXPECT_EQ(steps.back().result, -6);
  } else {
    EXPECT_EQ(steps.back().result, -4);
  }
  EXPECT_EQ(names, expected);
  EXPECT_GT(names.size(), 100u);
  card->CloseDevice();
}

// The walk taken one job per call, as the Reading dialog takes it: each job
// keeps the cursor its step began at and the length found before the call that
// named it; the walk ends at the first call that takes no job or takes the oldest.
TEST_F(CardTest, WalkTakesOneJobPerCallUntilItEnds) {
  struct Case {
    const char* what;
    std::uint32_t records;  // of the area
    std::function<void(CardImageBuilder&)> fill;
    std::vector<std::uint32_t> starts;       // record indexes the jobs' steps began at
    std::vector<std::uint32_t> sizeRecords;  // their sizes in records
    int endResult;                           // of the call that ended the walk
  };
  const Case cases[] = {
      {"not full: the first call steps past the unwritten record to the newest",
       1024,
       [](CardImageBuilder& b) {
         b.AddJob(Job(kT0, 3));
         b.AddJob(Job(kT0 + 3600, 5));
         b.AddJob(Job(kT0 + 7200, 1));
       },
       {9, 3, 0},
       {1, 4, 2},
       kCardOldestJobReached},
      {"full: the write position's job comes first, with no length yet",
       12,
       [](CardImageBuilder& b) { b.AddFillerJobs(12, 3, kT0); },
       {0, 9, 6, 3},
       {0, 2, 2, 2},
       kCardBackAtFirstJob},
      {"a back-link around the area's end: the cursor rises a second time",
       64,
       [](CardImageBuilder& b) {
         b.AddFillerJobs(96, 4, kT0);
         b.SetBackLink(47, 55);
       },
       {32, 28, 24, 20, 16, 12, 8, 4, 0, 60, 56, 52, 48},
       {0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
       kCardWalkWentRound},
      {"an unwritten last record of a job is stepped over",
       1024,
       [](CardImageBuilder& b) {
         b.AddJob(Job(kT0, 3));
         b.AddJob(Job(kT0 + 3600, 6));
         b.AddJob(Job(kT0 + 7200, 2));
         b.ClearValidBit(8);
       },
       {11, 3, 0},
       {1, 5, 2},
       kCardOldestJobReached},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CardImageBuilder image(SmallArea(c.records));
    c.fill(image);
    auto card = LocatedCard(image);
    card->BeginJobWalk();
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> sizes;
    std::set<std::string> names;
    int r = kCardSuccess;
    for (int step = 0; step < 10000; ++step) {
      CardWalkJob job{};
      r = card->TakeNextWalkJob(&job);
      if (r != kCardSuccess && r != kCardOldestJobReached) break;
      starts.push_back(job.dwStartRecord - image.AbsoluteSector(0));
      sizes.push_back(job.cbSize / 512);
      EXPECT_EQ(job.szName, NameOf(job.tJobTime));
      EXPECT_TRUE(names.insert(job.szName).second) << "named twice: " << job.szName;
      if (r == kCardOldestJobReached) break;
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(sizes, c.sizeRecords);
    EXPECT_EQ(r, c.endResult);
    card->CloseDevice();
  }
}

}  // namespace
}  // namespace cardtest

namespace cardtest {
namespace {

// Cards damaged at random: back-links, phases, valid bits, generations and
// foreign records. Location, a walk with the scan's guard against going round
// twice, and the export of every job named must all end, without a crash.
TEST_F(CardTest, RandomlyDamagedCardsNeverCrashOrHang) {
  std::uint32_t x = 12345;
  auto next = [&x](std::uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  MapOutputDrive();
  int located = 0;
  std::size_t exported = 0;
  for (int seed = 0; seed < 40; ++seed) {
    CardLayout layout;
    layout.recordCount = 64 + next(200);
    CardImageBuilder image(layout);
    const std::uint32_t jobs = 1 + next(60);
    for (std::uint32_t i = 0; i < jobs; ++i) {
      CardJob job;
      job.time = kT0 + next(100000000);
      job.packets.push_back(StrokePacket(MakeStrokeEntries(1 + next(100))));
      if (next(3) == 0)
        job.packets.push_back(
            cardlark::testsupport::AudioPacket(cardlark::testsupport::MakePattern(next(2000), 1)));
      if (next(5) == 0) job.terminated = false;
      image.AddJob(job);
    }
    for (std::uint32_t d = next(12); d > 0; --d) {
      const std::uint32_t r = next(layout.recordCount);
      switch (next(5)) {
        case 0:
          image.SetBackLink(r, next(3) == 0 ? next(0x1000000) : next(layout.recordCount * 2));
          break;
        case 1:
          image.SetRecordPhase(r, next(2) != 0);
          break;
        case 2:
          image.ClearValidBit(r);
          break;
        case 3:
          image.SetRecordGeneration(r, static_cast<std::uint8_t>(next(256)));
          break;
        default:
          image.PutForeignRecord(r);
          break;
      }
    }
    MapCard(image);
    auto card = OpenCard();
    if (card->LocateBackup() != 0) {
      card->CloseDevice();
      continue;
    }
    // The scan's walk, with its guard against going round the area again.
    std::vector<DWORD> starts;
    card->BeginJobWalk();
    for (int step = 0;; ++step) {
      ASSERT_LT(step, 100000) << "seed " << seed;
      CardWalkJob job{};
      const int r = card->TakeNextWalkJob(&job);
      if (r != kCardSuccess && r != kCardOldestJobReached) break;
      starts.push_back(job.dwStartRecord);
      if (r == kCardOldestJobReached) break;
    }
    card->CloseDevice();
    card->OpenDevice();
    ASSERT_EQ(card->LocateBackup(), 0);
    ++located;
    exported += starts.size();
    for (DWORD start : starts) {
      int records = 0;
      ExportJob(*card, start, &records, 100000);
      EXPECT_LE(records, static_cast<int>(layout.recordCount) + 1) << "seed " << seed;
    }
    card->CloseDevice();
  }
  // Most damage leaves the area locatable, so the walk and export really ran.
  EXPECT_GE(located, 20);
  EXPECT_GE(exported, 100u);
}

}  // namespace
}  // namespace cardtest
