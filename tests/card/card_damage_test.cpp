// A damaged card tells the truth: one zeroed or unreadable record anywhere in
// the area never hides the card, never makes a row that extracts to nothing
// or under another job's name, and the job it belongs to is marked damaged;
// a medium pulled out is told from a bad sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "card_test_util.h"
#include "platform/blockdevice.h"
#include "platform/bytes.h"

namespace cardtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using cardlark::ReadLe32;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::StrokePacket;

constexpr std::uint32_t kT0 = 1106490330;  // 2005-01-23 14:25:30

std::string NameOf(std::uint32_t t) {
  const cardlark::card::CardDateTime d = cardlark::card::BreakDownCardTime(t);
  char name[32];
  std::snprintf(name, sizeof name, "%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d", d.year, d.month, d.day,
                d.hour, d.minute, d.second);
  return name;
}

// The steno file's entries as the export writes them (first word reversed).
Bytes AsStenoEntries(Bytes entries) {
  for (std::size_t i = 0; i + 8 <= entries.size(); i += 8) {
    std::reverse(entries.begin() + static_cast<long>(i),
                 entries.begin() + static_cast<long>(i) + 4);
  }
  return entries;
}

// A card of `records` records holding jobs of 3, 4 and 5 records in turn
// (6, 8 and 10 stroke packets of 30 entries), `written` records written in all.
struct DamageCard {
  CardImageBuilder image;
  std::map<std::uint32_t, Bytes> strokes;  // by job time
  std::vector<std::uint64_t> firstWrite;   // per job: records written before it
  DamageCard(std::uint32_t records, std::uint32_t written)
      : image([records] {
          CardLayout layout;
          layout.recordCount = records;
          return layout;
        }()) {
    const int packets[] = {6, 8, 10};
    for (std::uint32_t j = 0; image.RecordsWritten() + 5 <= written; ++j) {
      CardJob job;
      job.time = kT0 + j * 600;
      Bytes all;
      for (int p = 0; p < packets[j % 3]; ++p) {
        const Bytes entries = MakeStrokeEntries(30, static_cast<std::uint8_t>(j * 16 + p));
        job.packets.push_back(StrokePacket(entries));
        all.insert(all.end(), entries.begin(), entries.end());
      }
      strokes[job.time] = all;
      firstWrite.push_back(image.RecordsWritten());
      image.AddJob(job);
    }
  }
  // The jobs whose start record has not been overwritten, by time.
  std::set<std::uint32_t> ReachableJobs() const {
    std::set<std::uint32_t> times;
    const std::uint64_t n = image.Layout().recordCount;
    for (std::size_t j = 0; j < image.Jobs().size(); ++j) {
      if (firstWrite[j] + n >= image.RecordsWritten()) times.insert(image.Jobs()[j].time);
    }
    return times;
  }
  // The time of the reachable job that last wrote record `index`, or 0.
  std::uint32_t OwnerOf(std::uint32_t index) const {
    const std::set<std::uint32_t> reachable = ReachableJobs();
    std::uint32_t owner = 0;
    for (const PlacedJob& job : image.Jobs()) {
      const std::uint32_t n = image.Layout().recordCount;
      const std::uint32_t offset = (index + n - job.startIndex) % n;
      if (offset < job.recordCount && reachable.count(job.time)) owner = job.time;
    }
    return owner;
  }
};

struct Row {
  std::string name;
  DWORD start;
  DWORD time;
  bool damaged;
};

// The rows as the scan lists them.
std::vector<Row> ListRows(CReadQuarnoBackupSDCard& card) {
  std::vector<Row> rows;
  card.BeginJobWalk();
  for (int step = 0; step < 1000; ++step) {
    CardWalkJob job{};
    const CardResult r = card.TakeNextWalkJob(&job);
    if (r != kCardSuccess && r != kCardOldestJobReached) break;
    rows.push_back({job.szName, job.dwJobStart, job.tJobTime, job.bDamaged});
    if (r == kCardOldestJobReached) break;
  }
  return rows;
}

// Exports a row as the extraction does; its damaged mark is raised when the
// export finds the job cut.
CardResult ExportRow(CReadQuarnoBackupSDCard& card, Row& row) {
  const CardResult begun = card.BeginListedJobExport(row.start, row.time, row.damaged);
  if (begun != kCardSuccess) return begun;
  CardResult r = kCardSuccess;
  for (int i = 0; i < 100000 && r == kCardSuccess; ++i) r = card.ExportNextRecord();
  if (r == kCardMediumGone) {
    static_cast<void>(card.FinishJobExport());
    return r;
  }
  if (card.FinishJobExport() == kCardJobDamaged) row.damaged = true;
  return kCardSuccess;
}

class CardDamageTest : public CardTest {
 protected:
  Bytes Steno(const std::string& name) const {
    return cardlark_test::ReadHostFile(OutPath(name.substr(0, 6) + "/" + name + ".qmstn"));
  }
  void ClearOutput() const {
    for (const auto& entry : fs::directory_iterator(out_.path())) fs::remove_all(entry.path());
  }
};

// One record zeroed or unreadable, at every position of a small wrapped card
// and of one not yet filled: the card is located, every reachable job is
// listed once under its own name and extracts to its own steno file; the job
// the record belongs to is marked damaged and keeps a true beginning of its
// strokes; every other job is whole and unmarked.
TEST_F(CardDamageTest, OneDamagedRecordAtEveryPosition) {
  MapOutputDrive();
  struct Card {
    const char* what;
    std::uint32_t records;
    std::uint32_t written;
  };
  for (const Card& c : {Card{"wrapped", 32, 52}, Card{"not yet filled", 48, 36}}) {
    const DamageCard built(c.records, c.written);
    const std::set<std::uint32_t> reachable = built.ReachableJobs();
    ASSERT_GE(reachable.size(), 5u) << c.what;
    for (const bool unreadable : {false, true}) {
      for (std::uint32_t index = 0; index < c.records; ++index) {
        SCOPED_TRACE(std::string(c.what) +
                     (unreadable ? ", unreadable record " : ", zeroed record ") +
                     std::to_string(index));
        CardImageBuilder image = built.image;
        const std::uint32_t sector = image.AbsoluteSector(index);
        if (unreadable) {
          DriveTable::Instance().MapMemoryDisk(
              'E', DRIVE_REMOVABLE,
              std::make_shared<cardlark::testsupport::FailingSectorsDevice>(
                  image.BuildDevice(), std::set<std::uint64_t>{sector}));
        } else {
          image.PutSector(sector, std::vector<std::uint8_t>(512, 0));
          MapCard(image);
        }
        auto card = OpenCard();
        ASSERT_EQ(card->LocateBackup(), kCardSuccess) << "one bad record never hides the card";
        std::vector<Row> rows = ListRows(*card);
        card->CloseDevice();

        // The extraction opens the card afresh, as the Extracting dialog does.
        card->OpenDevice();
        ASSERT_EQ(card->LocateBackup(), kCardSuccess);
        ClearOutput();
        std::set<std::string> names;
        for (Row& row : rows) {
          EXPECT_TRUE(names.insert(row.name).second) << "listed twice: " << row.name;
          EXPECT_EQ(row.name, NameOf(row.time));
          ASSERT_EQ(ExportRow(*card, row), kCardSuccess) << row.name;
        }
        card->CloseDevice();

        const std::uint32_t owner = built.OwnerOf(index);
        std::set<std::uint32_t> listed;
        for (const Row& row : rows) {
          listed.insert(row.time);
          const Bytes steno = Steno(row.name);
          ASSERT_GE(steno.size(), 640u) << row.name << " extracts to its own steno file";
          const Bytes expected = AsStenoEntries(built.strokes.at(row.time));
          const Bytes held(steno.begin() + 640, steno.end());
          EXPECT_EQ(ReadLe32(steno.data() + 516), held.size() / 8) << row.name;
          if (row.time == owner) {
            EXPECT_TRUE(row.damaged) << row.name << " holds the damaged record";
            ASSERT_LE(held.size(), expected.size()) << row.name;
            EXPECT_TRUE(std::equal(held.begin(), held.end(), expected.begin()))
                << row.name << " keeps a true beginning";
          } else {
            EXPECT_FALSE(row.damaged) << row.name;
            EXPECT_EQ(held, expected) << row.name << " is whole";
          }
        }
        EXPECT_EQ(listed, reachable) << "every reachable job is listed";
      }
    }
  }
}

// An unreadable run as long as the walk steps over and more: the job named
// before it stays listed, and nothing is listed twice.
TEST_F(CardDamageTest, AnUnreadableRunPastTheStepOverEndsTheWalkAfterTheJobNamed) {
  const DamageCard built(64, 40);
  const auto& jobs = built.image.Jobs();
  ASSERT_GE(jobs.size(), 4u);
  // The whole of the second-newest job and the record before it.
  std::set<std::uint64_t> bad;
  const PlacedJob& victim = jobs[jobs.size() - 2];
  for (std::uint32_t k = 1; k <= victim.recordCount + 1; ++k)
    bad.insert(built.image.AbsoluteSector(victim.startIndex + victim.recordCount - k));
  ASSERT_GT(bad.size(), CReadQuarnoBackupSDCard::kStepOverRecords);
  DriveTable::Instance().MapMemoryDisk(
      'E', DRIVE_REMOVABLE,
      std::make_shared<cardlark::testsupport::FailingSectorsDevice>(built.image.BuildDevice(),
                                                                    bad));
  auto card = OpenCard();
  ASSERT_EQ(card->LocateBackup(), kCardSuccess);
  const std::vector<Row> rows = ListRows(*card);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].time, jobs.back().time);
  EXPECT_FALSE(rows[0].damaged);
  card->CloseDevice();
}

// Probes and generation samples that cannot be read: the location reads a
// neighbour instead and finds the same write position.
TEST_F(CardDamageTest, UnreadableProbesAndSamplesTakeANeighbour) {
  struct Case {
    const char* what;
    std::uint32_t records;
    std::uint32_t written;
  };
  for (const Case& c : {Case{"wrapped", 64, 120}, Case{"not yet filled", 64, 40}}) {
    SCOPED_TRACE(c.what);
    const DamageCard built(c.records, c.written);
    MapCard(built.image);
    auto clean = OpenCard();
    ASSERT_EQ(clean->LocateBackup(), kCardSuccess);
    const DWORD writePos = clean->m_dwWritePos;
    clean->CloseDevice();
    ASSERT_EQ(writePos, built.image.AbsoluteSector(built.image.WriteIndex()));
    // The probes' neighbours, not the write position, stand in for them.
    ASSERT_GT(std::max(built.image.WriteIndex(), (c.records - 1) / 2) -
                  std::min(built.image.WriteIndex(), (c.records - 1) / 2),
              CReadQuarnoBackupSDCard::kProbeNeighbours);
    // Both generation samples (first and last record), and the binary
    // search's first probes with a record either side of them.
    const std::uint32_t mid = (c.records - 1) / 2;
    const std::set<std::uint64_t> bad = {
        built.image.AbsoluteSector(0), built.image.AbsoluteSector(c.records - 1),
        built.image.AbsoluteSector(mid - 1), built.image.AbsoluteSector(mid),
        built.image.AbsoluteSector(mid + 1)};
    DriveTable::Instance().MapMemoryDisk(
        'E', DRIVE_REMOVABLE,
        std::make_shared<cardlark::testsupport::FailingSectorsDevice>(built.image.BuildDevice(),
                                                                      bad));
    auto card = OpenCard();
    ASSERT_EQ(card->LocateBackup(), kCardSuccess);
    EXPECT_EQ(card->m_dwWritePos, writePos);
    card->CloseDevice();
  }
}

// A medium that is gone while the location reads: it is told as such, not
// as a card without a backup.
TEST_F(CardDamageTest, AMediumGoneDuringTheLocationIsToldApart) {
  const DamageCard built(64, 100);
  for (const std::uint64_t after : {0ull, 512ull, 4096ull}) {
    SCOPED_TRACE(after);
    cardlark::MediumFaults faults;
    faults.pullAfterBytes = after;
    DriveTable::Instance().MapMemoryDisk(
        'E', DRIVE_REMOVABLE,
        std::make_shared<cardlark::FaultyDevice>(built.image.BuildDevice(), faults));
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), kCardMediumGone);
    EXPECT_TRUE(card->MediumGone());
    EXPECT_EQ(card->MediumGoneReason(), std::strerror(cardlark::MediumGoneErrno()));
    EXPECT_EQ(card->m_nUnreadableSectors, 0u);
    card->CloseDevice();
  }
}

// A whole read-ahead window that cannot be read is a medium gone, even when
// the system calls each sector a bad one.
TEST_F(CardDamageTest, AWholeUnreadableWindowIsAMediumGone) {
  MapOutputDrive();
  const DamageCard built(64, 40);
  std::set<std::uint64_t> bad;
  // Everything after the newest job's start record.
  const PlacedJob& newest = built.image.Jobs().back();
  for (std::uint32_t s = built.image.AbsoluteSector(newest.startIndex + 1);
       s < built.image.Layout().diskSectors; ++s)
    bad.insert(s);
  DriveTable::Instance().MapMemoryDisk(
      'E', DRIVE_REMOVABLE,
      std::make_shared<cardlark::testsupport::FailingSectorsDevice>(built.image.BuildDevice(),
                                                                    bad));
  auto card = OpenCard();
  // The location reads only records before the newest job's second record.
  card->m_dwAreaStart = built.image.Layout().areaStart;
  card->m_dwRecordCount = built.image.Layout().recordCount;
  card->m_nLastError = kCardSuccess;
  Row row{NameOf(newest.time), built.image.AbsoluteSector(newest.startIndex), newest.time, false};
  EXPECT_EQ(ExportRow(*card, row), kCardMediumGone);
  EXPECT_TRUE(card->MediumGone());
  card->CloseDevice();
}

// A short read-ahead window (it ends at a 128 KiB boundary of the device)
// whose few sectors all fail is bad sectors, not a medium gone: the job is
// cut there and marked, and the export goes on.
TEST_F(CardDamageTest, AShortWindowOfBadSectorsIsNoMediumGone) {
  MapOutputDrive();
  const DamageCard built(256, 250);
  // A job whose records after its start are the last ones before a boundary.
  const PlacedJob* job = nullptr;
  for (const PlacedJob& j : built.image.Jobs()) {
    const std::uint32_t end = built.image.AbsoluteSector(j.startIndex + j.recordCount);
    if (j.startIndex + j.recordCount < 256 && end % CReadQuarnoBackupSDCard::kAheadSectors == 0)
      job = &j;
  }
  ASSERT_NE(job, nullptr);
  std::set<std::uint64_t> bad;
  for (std::uint32_t k = 1; k < job->recordCount; ++k)
    bad.insert(built.image.AbsoluteSector(job->startIndex + k));
  ASSERT_LT(bad.size(), CReadQuarnoBackupSDCard::kGoneWindowSectors);
  DriveTable::Instance().MapMemoryDisk(
      'E', DRIVE_REMOVABLE,
      std::make_shared<cardlark::testsupport::FailingSectorsDevice>(built.image.BuildDevice(),
                                                                    bad));
  auto card = OpenCard();
  ASSERT_EQ(card->LocateBackup(), kCardSuccess);
  Row row{NameOf(job->time), built.image.AbsoluteSector(job->startIndex), job->time, false};
  EXPECT_EQ(ExportRow(*card, row), kCardSuccess);
  EXPECT_FALSE(card->MediumGone());
  EXPECT_TRUE(row.damaged);
  EXPECT_EQ(card->m_nUnreadableSectors, bad.size());
  card->CloseDevice();
}

}  // namespace
}  // namespace cardtest
