// The Extracting dialog's raw-volume path (first run, continuation, the time
// test) and its backup-card path (export into month folders, a card that does
// not open or holds no backup, a destination that fills up).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "card_image_builder.h"
#include "extract/extract_dlg.h"
#include "extract_fixture.h"
#include "platform/blockdevice.h"
#include "platform/bytes.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark_test {
namespace {

using cardlark::testsupport::CardImageBuilder;
using cardlark::testsupport::CardJob;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr DWORD kNoContinuation = 0xFFFFFFFFu;
constexpr DWORD kT1 = 1688475909;

// Records laid at byte 0 of `sector` (a continuation has no job-start header).
void PutRecords(std::vector<std::uint8_t>& image, std::uint32_t sector,
                const std::vector<StrokeRecord>& records) {
  std::uint8_t* p = image.data() + static_cast<std::size_t>(sector) * 512;
  for (const auto& r : records) {
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<std::uint8_t>(r.stroke >> (8 * i));
      p[4 + i] = static_cast<std::uint8_t>(r.time >> (8 * i));
    }
    p += 8;
  }
}

std::vector<StrokeRecord> Slice(const std::vector<StrokeRecord>& r, std::size_t from,
                                std::size_t n) {
  return std::vector<StrokeRecord>(r.begin() + static_cast<long>(from),
                                   r.begin() + static_cast<long>(from + n));
}

BackupJob VolumeJobRecord(int number, DWORD start, DWORD end, DWORD spanStart, DWORD spanEnd,
                          DWORD cbSize) {
  BackupJob job{};
  cardlark::FormatVoskJobName(job.szName, number);
  job.tTime = kT1;
  job.cbSize = cbSize;
  job.bTimeFile = 1;
  job.dwStartSector = start;
  job.dwEndSector = end;
  job.dwSpanStart = spanStart;
  job.dwSpanEnd = spanEnd;
  return job;
}

class RawVolumeExtract : public ExtractTest {
 protected:
  void SetUp() override {
    MapFolder('C');
    MapFolder('D');
  }
  void MapVolume(std::vector<std::uint8_t> bytes) {
    cardlark::DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE,
                                                   cardlark::MakeMemoryDevice(std::move(bytes)));
  }
  static std::function<void(CExtractDlg&)> VolumeInputs(bool allInOne = false) {
    return [allInOne](CExtractDlg& dlg) {
      dlg.m_strSource = "\\\\.\\E:";
      dlg.m_bRawDrive = 1;
      dlg.m_strDestDrive = "D:";
      dlg.m_bAllInOne = allInOne;
    };
  }
};

// The third record's time falls below the second one's but not below the
// first one's: the job goes on. The fourth falls below the first: it ends.
TEST_F(RawVolumeExtract, TheTimeTestComparesEveryRecordWithTheFirst) {
  RawVolumeLayout layout;
  StenoJob job;
  job.strokes = {
      {1, 0x00050007}, {2, 0x00090007}, {3, 0x00060007}, {4, 0x00040007}, {5, 0x000A0000}};
  layout.strayJobs = {{100, job}};
  MapVolume(BuildRawVolume(layout).bytes);
  RunExtract({VolumeJobRecord(1, 100, 100, kNoContinuation, 0, 40)}, {0}, VolumeInputs());
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(Slice(job.strokes, 0, 3)));
  EXPECT_EQ(Read('D', "Text/FILE001.HMS"), TimeFileBytes(Slice(job.strokes, 0, 3)));
  EXPECT_EQ(ModifiedTime(Folder('D') + "/FILE.001"), kT1);
}

TEST_F(RawVolumeExtract, AJobWithoutContinuationEndsAfterItsFirstRun) {
  RawVolumeLayout layout;
  layout.strayJobs = {{100, MakeJob(200)}};
  MapVolume(BuildRawVolume(layout).bytes);
  // Sectors 100 and 101: 63 records after the job's header, then 64.
  RunExtract({VolumeJobRecord(1, 100, 101, kNoContinuation, 0, 200 * 8)}, {0}, VolumeInputs());
  const auto strokes = MakeStrokes(200);
  EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(Slice(strokes, 0, 127)));
  EXPECT_EQ(Read('D', "Text/FILE001.HMS"), TimeFileBytes(Slice(strokes, 0, 127)));
  const auto snap = ui.LastSnapshot(IDD_EXTRACTING);
  EXPECT_EQ(snap->Control(IDC_PROGRESS)->pos, 127 * 8);
  EXPECT_EQ(snap->Control(IDC_PROGRESS)->rangeHigh, 200 * 8);
}

// The first run fills sectors 100 and 101 exactly; sector 102 holds strokes of
// no use. The step after the last record of sector 101 moves to the
// continuation, which is read from its first byte up to dwSpanEnd.
TEST_F(RawVolumeExtract, AFirstRunEndingAtItsEndSectorMovesToTheContinuation) {
  RawVolumeLayout layout;
  StenoJob first = MakeJob(127);
  layout.strayJobs = {{100, first}};
  BuiltRawVolume built = BuildRawVolume(layout);
  PutRecords(built.bytes, 102, MakeStrokes(64, 0x00F00000));  // past the end sector
  const auto continuation = MakeStrokes(150, 0x00800000);
  PutRecords(built.bytes, 300, continuation);
  MapVolume(built.bytes);

  std::vector<int> states;
  const auto readState = [&](HWND hwnd) {
    states.push_back(static_cast<CExtractDlg*>(CWnd::FromHandle(hwnd))->m_nState);
  };
  // Steps 0 to 4, 1000 and 1100 take seven messages; 1101 then copies sector 100
  // (8th) and sector 101 (9th); the 10th finds the run's end.
  RunExtract({VolumeJobRecord(1, 100, 101, 300, 301, 127 * 8)}, {0}, VolumeInputs(), [&] {
    ui.Do(IDD_EXTRACTING, readState).AfterDispatch(WM_EXTRACTSTEP, 9);
    ui.Do(IDD_EXTRACTING, readState).AfterDispatch(WM_EXTRACTSTEP, 10);
  });
  EXPECT_THAT(states, ElementsAre(1101, 1102));
  std::vector<StrokeRecord> expected = first.strokes;
  const auto rest = Slice(continuation, 0, 128);  // sectors 300 and 301
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(expected));
  EXPECT_EQ(Read('D', "Text/FILE001.HMS"), TimeFileBytes(expected));
}

TEST_F(RawVolumeExtract, AllInOneWritesEveryJobIntoOnePair) {
  RawVolumeLayout layout;
  layout.strayJobs = {{100, MakeJob(10)}, {200, MakeJob(20)}};
  MapVolume(BuildRawVolume(layout).bytes);
  RunExtract({VolumeJobRecord(1, 100, 100, kNoContinuation, 0, 80),
              VolumeJobRecord(2, 200, 200, kNoContinuation, 0, 160)},
             {0, 1}, VolumeInputs(true));
  std::vector<StrokeRecord> expected = MakeStrokes(10);
  const auto second = MakeStrokes(20);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(expected));
  EXPECT_EQ(Read('D', "Text/FILE001.HMS"), TimeFileBytes(expected));
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.002"));
}

// A job's reading covers its own sectors, not a buffer load: sixty small jobs
// on a 2 MiB volume read no more than their sectors and what opening the
// volume reads (a buffer load per job read the volume thirty times over).
TEST_F(RawVolumeExtract, ManySmallJobsReadOnlyTheirOwnSectors) {
  RawVolumeLayout layout;
  layout.sectors = 4096;
  std::vector<BackupJob> jobs;
  std::vector<int> rows;
  std::uint64_t jobSectors = 0;
  for (int i = 0; i < 60; ++i) {
    const DWORD start = 64 + 64 * static_cast<DWORD>(i);
    layout.strayJobs.push_back({start, MakeJob(100)});
    jobs.push_back(VolumeJobRecord(i + 1, start, start + 2, kNoContinuation, 0, 800));
    rows.push_back(i);
    jobSectors += 3;
  }
  auto volume = std::make_shared<cardlark::FaultyDevice>(
      cardlark::MakeMemoryDevice(BuildRawVolume(layout).bytes), cardlark::MediumFaults{});
  cardlark::DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, volume);
  RunExtract(jobs, rows, VolumeInputs());
  EXPECT_THAT(Texts(), IsEmpty());
  for (const char* name : {"FILE.001", "FILE.030", "FILE.060"}) {
    EXPECT_EQ(Read('D', name), StrokeFileBytes(MakeStrokes(100))) << name;
  }
  // Opening the volume reads its first sector, the Extracting dialog's probe 1 KiB.
  constexpr std::uint64_t kOpeningBytes = 512 + 1024;
  EXPECT_LE(volume->BytesDelivered(), kOpeningBytes + jobSectors * 512);
  EXPECT_GE(volume->BytesDelivered(), jobSectors * 512);
}

TEST_F(RawVolumeExtract, CancelReleasesTheVolumeAndKeepsWholeBufferLoads) {
  RawVolumeLayout layout;
  layout.sectors = 8192;
  StenoJob job;
  job.strokes = MakeStrokes(30000, 0x00010000);
  for (auto& r : job.strokes) r.time = 0x00010000;  // one time for all: no early end
  layout.strayJobs = {{100, job}};
  MapVolume(BuildRawVolume(layout).bytes);
  bool released = false;
  RunExtract(
      {VolumeJobRecord(1, 100, 8000, kNoContinuation, 0, 30000 * 8)}, {0}, VolumeInputs(),
      [&] { ui.Click(IDD_EXTRACTING, IDCANCEL).AfterDispatch(WM_EXTRACTSTEP, 300); },
      [&](CExtractDlg& dlg) {
        released = dlg.m_hDrive == INVALID_HANDLE_VALUE && !dlg.m_pReadBuf && !dlg.m_pStrokeBuf &&
                   !dlg.m_pTimeBuf && !dlg.m_fileStrokes.IsOpen() && !dlg.m_fileTimes.IsOpen();
      });
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_TRUE(released);
  const auto strokes = Read('D', "FILE.001");
  ASSERT_FALSE(strokes.empty());
  EXPECT_EQ(strokes.size() % 16384, 0u);
  const auto full = StrokeFileBytes(job.strokes, false);
  EXPECT_LT(strokes.size(), full.size());
  EXPECT_TRUE(std::equal(strokes.begin(), strokes.end(), full.begin()));
}

// A bad sector at the volume's start (its boot sector) is a damaged medium,
// not a missing one: the job further on is still written.
TEST_F(RawVolumeExtract, AnUnreadableFirstSectorDoesNotHideTheVolume) {
  RawVolumeLayout layout;
  layout.strayJobs = {{100, MakeJob(20)}};
  cardlark::MediumFaults faults;
  faults.badSectors = {0};
  for (const bool shortReads : {true, false}) {
    SCOPED_TRACE(shortReads ? "short read" : "failed read");
    faults.shortReads = shortReads;
    cardlark::DriveTable::Instance().MapMemoryDisk(
        'E', DRIVE_REMOVABLE,
        std::make_shared<cardlark::FaultyDevice>(
            cardlark::MakeMemoryDevice(BuildRawVolume(layout).bytes), faults));
    RunExtract({VolumeJobRecord(1, 100, 100, kNoContinuation, 0, 20 * 8)}, {0}, VolumeInputs());
    EXPECT_THAT(Texts(), IsEmpty());
    EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(MakeStrokes(20)));
    std::filesystem::remove(Folder('D') + "/FILE.001");
    std::filesystem::remove(Folder('D') + "/Text/FILE001.HMS");
  }
}

TEST_F(RawVolumeExtract, AnEmptyVolumeCannotBeOpened) {
  MapVolume({});
  RunExtract({VolumeJobRecord(1, 100, 100, kNoContinuation, 0, 80)}, {0}, VolumeInputs());
  EXPECT_THAT(Texts(), ElementsAre("Unable to open Drive: \\\\.\\E:"));
}

// ---- Backup card ----------------------------------------------------------------------------

class CardExtract : public ExtractTest {
 protected:
  void SetUp() override { MapFolder('D'); }
  std::function<void(CExtractDlg&)> CardInputs() {
    return [](CExtractDlg& dlg) {
      dlg.m_bCardSource = 1;
      dlg.m_strDestDrive = "D:";
      dlg.m_card.m_nSourceDrive = 'E' - 'A';
      dlg.m_card.m_nDestDrive = 'D' - 'A';
    };
  }
  static BackupJob CardJobRecord(const CardImageBuilder& image, std::size_t i) {
    BackupJob job{};
    job.dwStartSector = image.AbsoluteSector(image.Jobs()[i].startIndex);
    job.cbSize = image.Jobs()[i].recordCount * 512;
    job.tTime = image.Jobs()[i].time;
    std::snprintf(job.szName, sizeof job.szName, "job%zu", i);
    return job;
  }
};

TEST_F(CardExtract, SelectedJobsGoToTheirMonthFolders) {
  CardImageBuilder image;
  for (std::uint32_t i = 0; i < 3; ++i) {
    CardJob job;
    job.time = 1104589530 + i * 3600;  // 2005-01-01 14:25:30, then hourly
    job.packets = {
        cardlark::testsupport::StrokePacket(cardlark::testsupport::MakeStrokeEntries(40 + i))};
    job.minRecords = 2;
    image.AddJob(job);
  }
  cardlark::DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, image.BuildDevice());
  std::uint64_t paused = 0;
  EXPECT_EQ(
      RunExtract({CardJobRecord(image, 2), CardJobRecord(image, 1), CardJobRecord(image, 0)},
                 {0, 2}, CardInputs(),
                 [&] { ui.Do(IDD_EXTRACTING, [&](HWND) { paused = ui.Now(); }).WhenWaiting(); }),
      IDOK);
  EXPECT_THAT(Texts(), IsEmpty()) << "no destination checks on a card";
  EXPECT_GT(paused, 0u);
  EXPECT_TRUE(std::filesystem::exists(Folder('D') + "/200501/20050101-162530.qmstn"));
  EXPECT_TRUE(std::filesystem::exists(Folder('D') + "/200501/20050101-142530.qmstn"));
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/200501/20050101-152530.qmstn"));
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/Text"));
  const auto snap = ui.LastSnapshot(IDD_EXTRACTING);
  EXPECT_EQ(snap->Control(IDC_TEXT_STATUS)->text.rfind("Job 2 of 2: job0 - ", 0), 0u)
      << snap->Control(IDC_TEXT_STATUS)->text;
  EXPECT_EQ(snap->Control(IDC_PROGRESS_FILES)->pos, 2);
}

// A bad record inside a job ends that job's export there and marks the job
// damaged; the jobs around it are written, and the run counts the sectors it
// read as zeros, which the main window then reports.
TEST_F(CardExtract, UnreadableRecordsAreCountedAndTheJobsAroundThemWritten) {
  CardImageBuilder image;
  for (std::uint32_t i = 0; i < 3; ++i) {
    CardJob job;
    job.time = 1104589530 + i * 3600;  // 2005-01-01 14:25:30, then hourly
    job.packets = {
        cardlark::testsupport::StrokePacket(cardlark::testsupport::MakeStrokeEntries(400))};
    image.AddJob(job);
  }
  const std::uint32_t middle = image.Jobs()[1].startIndex + image.Jobs()[1].recordCount / 2;
  ASSERT_LT(middle + 1, image.Jobs()[2].startIndex);
  struct Case {
    std::set<std::uint64_t> bad;
    DWORD unreadable;
  };
  for (const Case& c :
       {Case{{}, 0}, Case{{image.AbsoluteSector(middle)}, 1},
        Case{{image.AbsoluteSector(middle), image.AbsoluteSector(middle + 1)}, 2}}) {
    SCOPED_TRACE(c.bad.size());
    cardlark::MediumFaults faults;
    faults.badSectors = c.bad;
    cardlark::DriveTable::Instance().MapMemoryDisk(
        'E', DRIVE_REMOVABLE,
        std::make_shared<cardlark::FaultyDevice>(image.BuildDevice(), faults));
    DWORD unreadable = 0;
    std::vector<int> damaged;
    RunExtract({CardJobRecord(image, 2), CardJobRecord(image, 1), CardJobRecord(image, 0)},
               {0, 1, 2}, CardInputs(), {}, [&](CExtractDlg& dlg) {
                 unreadable = dlg.UnreadableSectors();
                 for (const BackupJob* j = dlg.m_pJobList; j != nullptr; j = j->pNext)
                   damaged.push_back(j->bDamaged);
               });
    EXPECT_THAT(Texts(), IsEmpty());
    EXPECT_EQ(unreadable, c.unreadable);
    // The middle job, cut at its unreadable record, is marked in the catalogue.
    EXPECT_EQ(damaged, (std::vector<int>{0, c.bad.empty() ? 0 : 1, 0}));
    for (const char* stem : {"20050101-142530", "20050101-152530", "20050101-162530"}) {
      EXPECT_TRUE(std::filesystem::exists(Folder('D') + "/200501/" + stem + ".qmstn")) << stem;
    }
    std::filesystem::remove_all(Folder('D') + "/200501");
  }
}

// Three jobs of `entries` strokes each (stroke packets of 30 entries), an
// hour apart from 2005-01-01 14:25:30 + shift; the strokes of each, in order.
std::vector<std::vector<std::uint8_t>> AddStrokeJobs(CardImageBuilder& image, std::uint32_t entries,
                                                     std::uint32_t shift = 0) {
  std::vector<std::vector<std::uint8_t>> strokes;
  for (std::uint32_t i = 0; i < 3; ++i) {
    CardJob job;
    job.time = 1104589530 + shift + i * 3600;
    const auto all =
        cardlark::testsupport::MakeStrokeEntries(entries, static_cast<std::uint8_t>(i + shift));
    for (std::size_t at = 0; at < all.size(); at += 240) {
      job.packets.push_back(cardlark::testsupport::StrokePacket(std::vector<std::uint8_t>(
          all.begin() + static_cast<long>(at),
          all.begin() + static_cast<long>(std::min(at + 240, all.size())))));
    }
    image.AddJob(job);
    strokes.push_back(all);
  }
  return strokes;
}

// The entries of a steno file as the export writes them (first word reversed).
std::vector<std::uint8_t> AsStenoEntries(std::vector<std::uint8_t> entries) {
  for (std::size_t i = 0; i + 8 <= entries.size(); i += 8)
    std::reverse(entries.begin() + static_cast<long>(i),
                 entries.begin() + static_cast<long>(i) + 4);
  return entries;
}

// Another card behind the same letter between the scan and the extraction:
// a job whose start record no longer says it starts that job is not
// written, with a message naming it, and the run goes on; a job the other
// card holds at the same place with the same time is written.
TEST_F(CardExtract, ACardChangedSinceTheScanWritesNoJobUnderAnotherName) {
  CardImageBuilder scanned;
  AddStrokeJobs(scanned, 90);
  // Every job at another time.
  CardImageBuilder changed;
  AddStrokeJobs(changed, 90, 7);
  // The scanned card with its middle job's start record now reading
  // another time word (a sector that reads differently).
  CardImageBuilder flaky = scanned;
  const std::uint32_t middle = flaky.AbsoluteSector(flaky.Jobs()[1].startIndex);
  auto start = flaky.Sector(middle);
  start[12] ^= 0x01;
  flaky.PutSector(middle, std::vector<std::uint8_t>(start.begin(), start.end()));
  struct Case {
    const char* what;
    const CardImageBuilder* card;
    std::vector<std::string> notWritten;  // the names the messages give, in run order
  };
  for (const Case& c : {Case{"another card", &changed, {"job2", "job1", "job0"}},
                        Case{"one start record reads differently", &flaky, {"job1"}},
                        Case{"the same card", &scanned, {}}}) {
    SCOPED_TRACE(c.what);
    cardlark::DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, c.card->BuildDevice());
    const std::size_t before = ui.MessageBoxes().size();
    EXPECT_EQ(RunExtract(
                  {CardJobRecord(scanned, 2), CardJobRecord(scanned, 1), CardJobRecord(scanned, 0)},
                  {0, 1, 2}, CardInputs()),
              IDOK);
    std::vector<std::string> expected;
    for (const std::string& name : c.notWritten) {
      expected.push_back("The card in drive E: has changed since it was read: job " + name +
                         " was not written. Read the card again.");
    }
    std::vector<std::string> texts;
    for (std::size_t i = before; i < ui.MessageBoxes().size(); ++i) {
      texts.push_back(ui.MessageBoxes()[i].text);
      EXPECT_EQ(ui.MessageBoxes()[i].Icon(), MB_ICONEXCLAMATION);
    }
    EXPECT_EQ(texts, expected);
    // The files present are those of the jobs written, under their own names;
    // none of the other card's jobs (stamped 7 seconds later) has one.
    std::set<std::string> files;
    if (std::filesystem::exists(Folder('D') + "/200501")) {
      for (const auto& entry : std::filesystem::directory_iterator(Folder('D') + "/200501"))
        files.insert(entry.path().filename().string());
    }
    std::set<std::string> want;
    const char* stems[3] = {"20050101-142530", "20050101-152530", "20050101-162530"};
    for (int j = 0; j < 3; ++j) {
      const std::string name = "job" + std::to_string(j);
      if (std::find(c.notWritten.begin(), c.notWritten.end(), name) == c.notWritten.end())
        want.insert(std::string(stems[j]) + ".qmstn");
    }
    EXPECT_EQ(files, want);
    std::filesystem::remove_all(Folder('D') + "/200501");
  }
}

// The card pulled out at several points of an extraction: the run ends with
// "Unable to read Drive: ..." and the system's reason; every steno file
// written holds a true beginning of its job's strokes with a header that
// counts them, and a job after the loss gets no file.
TEST_F(CardExtract, ACardPulledOutEndsTheRunWithTheJobsDoneSoFar) {
  CardImageBuilder image;
  const auto strokes = AddStrokeJobs(image, 300);
  const char* stems[3] = {"20050101-142530", "20050101-152530", "20050101-162530"};
  std::uint64_t total = 0;
  for (const auto& job : image.Jobs()) total += job.recordCount * 512ull;
  for (const std::uint64_t after : {std::uint64_t{0}, std::uint64_t{1024}, std::uint64_t{4096},
                                    total / 3, total / 2, total, UINT64_MAX}) {
    SCOPED_TRACE(after);
    cardlark::MediumFaults faults;
    faults.pullAfterBytes = after;
    cardlark::DriveTable::Instance().MapMemoryDisk(
        'E', DRIVE_REMOVABLE,
        std::make_shared<cardlark::FaultyDevice>(image.BuildDevice(), faults));
    const std::size_t before = ui.MessageBoxes().size();
    const INT_PTR result =
        RunExtract({CardJobRecord(image, 2), CardJobRecord(image, 1), CardJobRecord(image, 0)},
                   {0, 1, 2}, CardInputs());
    const bool pulled = after != UINT64_MAX;
    std::vector<std::string> texts = Texts();
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
    if (pulled) {
      EXPECT_EQ(result, IDCANCEL);
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_THAT(texts[0], ::testing::StartsWith(R"(Unable to read Drive: \\.\)"));
      EXPECT_THAT(texts[0], ::testing::EndsWith(std::string("\n") +
                                                std::strerror(cardlark::MediumGoneErrno())));
      EXPECT_EQ(ui.MessageBoxes()[before].Icon(), MB_ICONERROR);
    } else {
      EXPECT_EQ(result, IDOK);
      EXPECT_THAT(texts, IsEmpty());
    }
    // Newest first: once one job lacks its whole strokes, none after it has a file.
    bool cut = false;
    for (int j = 2; j >= 0; --j) {
      const std::string path = Folder('D') + "/200501/" + stems[j] + ".qmstn";
      if (!std::filesystem::exists(path)) {
        cut = true;
        continue;
      }
      EXPECT_FALSE(cut) << stems[j] << " has a file after the loss";
      const std::vector<std::uint8_t> steno = ReadHostFile(path);
      ASSERT_GE(steno.size(), 640u);
      const std::vector<std::uint8_t> held(steno.begin() + 640, steno.end());
      const std::vector<std::uint8_t> expected =
          AsStenoEntries(strokes[static_cast<std::size_t>(j)]);
      ASSERT_LE(held.size(), expected.size()) << stems[j];
      EXPECT_TRUE(std::equal(held.begin(), held.end(), expected.begin())) << stems[j];
      EXPECT_EQ(cardlark::ReadLe32(steno.data() + 516), held.size() / 8) << stems[j];
      if (held.size() < expected.size()) cut = true;
      if (!pulled) {
        EXPECT_EQ(held.size(), expected.size()) << stems[j];
      }
    }
    std::filesystem::remove_all(Folder('D') + "/200501");
  }
}

// Cancel, however given (the button, Escape, the close box), ends the job in
// progress with its files' headers counting what the files hold.
TEST_F(CardExtract, CancelInTheMiddleOfAJobLeavesHeadersThatCountWhatTheFilesHold) {
  CardImageBuilder image;
  CardJob job;
  job.time = 1104589530;
  job.packets = {cardlark::testsupport::StrokePacket(cardlark::testsupport::MakeStrokeEntries(30)),
                 cardlark::testsupport::AudioPacket(cardlark::testsupport::MakePattern(60000, 1)),
                 cardlark::testsupport::AudioPacket(cardlark::testsupport::MakePattern(60000, 2))};
  image.AddJob(job);
  cardlark::DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, image.BuildDevice());
  const std::string stem = Folder('D') + "/200501/20050101-142530";
  const std::function<void(cardlark::HeadlessBackend&)> ways[] = {
      [](cardlark::HeadlessBackend& run) {
        run.Click(IDD_EXTRACTING, IDCANCEL).AfterDispatch(WM_EXTRACTSTEP, 200);
      },
      [](cardlark::HeadlessBackend& run) {
        run.PressEscape(IDD_EXTRACTING).AfterDispatch(WM_EXTRACTSTEP, 200);
      },
      [](cardlark::HeadlessBackend& run) {
        run.CloseBox(IDD_EXTRACTING).AfterDispatch(WM_EXTRACTSTEP, 200);
      },
  };
  int way = 0;
  for (const auto& cancel : ways) {
    SCOPED_TRACE(way++);
    std::filesystem::remove_all(Folder('D') + "/200501");
    bool released = false;
    EXPECT_EQ(RunExtract(
                  {CardJobRecord(image, 0)}, {0}, CardInputs(), [&] { cancel(ui); },
                  [&](CExtractDlg& dlg) {
                    released = dlg.m_card.m_hDevice == INVALID_HANDLE_VALUE &&
                               !dlg.m_card.m_pRecordBuf &&
                               dlg.m_card.m_hWavFile == INVALID_HANDLE_VALUE;
                  }),
              IDCANCEL);
    EXPECT_THAT(Texts(), IsEmpty());
    EXPECT_TRUE(released);
    const auto steno = ReadHostFile(stem + ".qmstn");
    ASSERT_EQ(steno.size(), 640u + 240u);
    EXPECT_EQ(cardlark::ReadLe32(steno.data() + 516), 30u);
    const auto wav = ReadHostFile(stem + ".wav");
    // The first audio packet reached the file; the job was stopped before its end.
    ASSERT_GE(wav.size(), 60u + 60000u);
    EXPECT_LT(wav.size(), 60u + 120000u);
    EXPECT_EQ(cardlark::ReadLe32(wav.data() + 56), wav.size() - 60);
    EXPECT_EQ(cardlark::ReadLe32(wav.data() + 4), wav.size() - 8);
  }
}

TEST_F(CardExtract, ACardThatDoesNotOpenIsReported) {
  MapFolder('E');  // a folder: no card behind it
  EXPECT_EQ(RunExtract({BackupJob{}}, {0}, CardInputs()), IDCANCEL);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_THAT(Texts()[0], ::testing::StartsWith("Unable to open Drive: \\\\.\\E:\n"));
  EXPECT_EQ(ui.MessageBoxes()[0].Icon(), MB_ICONERROR);
}

TEST_F(CardExtract, ACardWithoutABackupIsReported) {
  cardlark::DriveTable::Instance().MapMemoryDisk(
      'E', DRIVE_REMOVABLE, cardlark::MakeMemoryDevice(std::vector<std::uint8_t>(1 << 20, 0)));
  EXPECT_EQ(RunExtract({BackupJob{}}, {0}, CardInputs()), IDCANCEL);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_THAT(Texts()[0], ::testing::StartsWith("Unable to locate the Backup on Drive: \\\\.\\"));
}

// Linux only: a tmpfs mount (see ScopedTmpfs).
#ifndef _WIN32
TEST_F(CardExtract, ADestinationThatFillsUpEndsTheExportWithTheSystemsReason) {
  ScopedTmpfs tmpfs(root_ / "tmpfs", "64k");
  if (!tmpfs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  MapFolder('D', root_ / "tmpfs");
  CardImageBuilder image;
  CardJob job;
  job.time = 1104589530;
  job.packets = {cardlark::testsupport::AudioPacket(cardlark::testsupport::MakePattern(60000, 1)),
                 cardlark::testsupport::AudioPacket(cardlark::testsupport::MakePattern(60000, 2))};
  image.AddJob(job);
  cardlark::DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, image.BuildDevice());
  EXPECT_EQ(RunExtract({CardJobRecord(image, 0)}, {0}, CardInputs()), IDCANCEL);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0],
            "Unable to write File: D:\\200501\\20050101-142530.wav\nNo space left on device");
  EXPECT_TRUE(std::filesystem::exists(root_ / "tmpfs/200501/20050101-142530.qmstn"))
      << "nothing is removed";
}
#endif  // _WIN32

// A step of several records moves the job's bar once, to where the step ended:
// the bar and status line end where they end with one record per step, and
// every position shown is one that a record-per-step run shows too.
TEST_F(CardExtract, StepsOfSeveralRecordsMoveTheBarOncePerStep) {
  CardImageBuilder image;
  AddStrokeJobs(image, 2000);
  cardlark::DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, image.BuildDevice());
  struct Run {
    std::uint32_t units;
    std::vector<int> positions;  // the job bar's positions as it changed
    int finalPos = -1;
    std::string finalStatus;
    long steps = 0;
  };
  Run runs[2];
  runs[0].units = 1;
  runs[1].units = 7;
  for (Run& run : runs) {
    SCOPED_TRACE(run.units);
    std::filesystem::remove_all(Folder('D') + "/200501");
    ui.SetWorkSlice({run.units, 0});
    ui.SetChangeObserver([&](HWND h) {
      const cardlark::WindowData* w = cardlark::FindWindowData(h);
      if (w == nullptr || w->id != IDC_PROGRESS) return;
      const int pos = static_cast<int>(::SendMessageA(h, PBM_GETPOS, 0, 0));
      if (run.positions.empty() || run.positions.back() != pos) run.positions.push_back(pos);
    });
    EXPECT_EQ(RunExtract({CardJobRecord(image, 1)}, {0}, CardInputs()), IDOK);
    ui.SetChangeObserver(nullptr);
    EXPECT_THAT(Texts(), IsEmpty());
    run.steps = ui.DispatchCount(IDD_EXTRACTING, WM_EXTRACTSTEP);
    const auto snap = ui.LastSnapshot(IDD_EXTRACTING);
    ASSERT_TRUE(snap);
    run.finalPos = snap->Control(IDC_PROGRESS)->pos;
    run.finalStatus = snap->Control(IDC_TEXT_STATUS)->text;
  }
  const Run& single = runs[0];
  const Run& several = runs[1];
  const int records = static_cast<int>(image.Jobs()[1].recordCount);
  ASSERT_GT(records, 20);
  // One record per step: the bar moves at every record, to the last one passed on.
  EXPECT_GE(static_cast<int>(single.positions.size()), records - 2);
  EXPECT_EQ(several.finalPos, single.finalPos);
  EXPECT_GE(several.finalPos, (records - 2) * 512);
  EXPECT_EQ(several.finalStatus, single.finalStatus);
  EXPECT_THAT(several.finalStatus, ::testing::StartsWith("Job 1 of 1: job1 - 1 of 1 MB"));
  EXPECT_LT(several.steps, single.steps);
  // Several records per step: at most one move per step, each to a place the
  // single-record run passed through, always forward.
  EXPECT_LE(several.positions.size(), static_cast<std::size_t>(several.steps));
  EXPECT_LT(several.positions.size() * 4, single.positions.size());
  for (std::size_t i = 0; i < several.positions.size(); ++i) {
    EXPECT_NE(std::find(single.positions.begin(), single.positions.end(), several.positions[i]),
              single.positions.end())
        << several.positions[i];
    if (i > 0) {
      EXPECT_GT(several.positions[i], several.positions[i - 1]);
    }
  }
}

}  // namespace
}  // namespace cardlark_test
