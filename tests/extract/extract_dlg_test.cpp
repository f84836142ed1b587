// The Extracting dialog on the headless backend: the diskette layout from a
// backup file and from a raw volume, the destination checks with their
// prompts, the set and file numbers, the time stamps, Cancel and failures.
#include "extract/extract_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cardlark_test/links.h"
#include "extract_fixture.h"
#include "framework/window.h"
#include "platform/blockdevice.h"
#include "platform/drivetable.h"
#include "platform/host.h"
#include "res/resource.h"

namespace cardlark_test {
namespace {

using cardlark::ControlSnapshot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr DWORD kT1 = 1688475909;  // 2023-07-04 13:05:09 UTC
constexpr DWORD kT2 = 1700000000;

std::vector<StrokeRecord> Concat(const std::vector<StrokeRecord>& a,
                                 const std::vector<StrokeRecord>& b) {
  std::vector<StrokeRecord> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

class BackupFileExtract : public ExtractTest {
 protected:
  void SetUp() override {
    MapFolder('C');
    MapFolder('D');
    layout_.jobs = {MakeJob(70, 0), MakeJob(3, 0), MakeJob(130, 0)};
    layout_.jobs[1].strokes = MakeStrokes(3, 0x00500000);
    built_ = PutBackupFile(layout_);
    for (std::size_t i = 0; i < layout_.jobs.size(); ++i) {
      jobs_.push_back(FileJobRecord(static_cast<int>(i + 1), built_.jobOffsets[i],
                                    layout_.jobs[i].strokes.size(), i == 0 ? kT1 : kT2));
    }
  }
  std::function<void(CExtractDlg&)> FileInputs(bool allInOne = false) {
    return [this, allInOne](CExtractDlg& dlg) {
      dlg.m_strSource = "C:\\steno.bak";
      dlg.m_cbSource = static_cast<DWORD>(built_.bytes.size());
      dlg.m_dwDataStart = layout_.withHeader ? layout_.dataStart : 0;
      dlg.m_strDestDrive = "D:";
      dlg.m_bAllInOne = allInOne;
    };
  }

  BackupFileLayout layout_;
  BuiltBackupFile built_;
  std::vector<BackupJob> jobs_;
};

TEST_F(BackupFileExtract, OkWritesOnePairPerJobNumberedByListItem) {
  EXPECT_EQ(RunExtract(jobs_, {0, 2}, FileInputs()), IDCANCEL);
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(layout_.jobs[0].strokes));
  EXPECT_EQ(Read('D', "Text/FILE001.HMS"), TimeFileBytes(layout_.jobs[0].strokes));
  EXPECT_EQ(Read('D', "FILE.003"), StrokeFileBytes(layout_.jobs[2].strokes));
  EXPECT_EQ(Read('D', "Text/FILE003.HMS"), TimeFileBytes(layout_.jobs[2].strokes));
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.002"));
  // Each pair carries its own job's time.
  EXPECT_EQ(ModifiedTime(Folder('D') + "/FILE.001"), kT1);
  EXPECT_EQ(ModifiedTime(Folder('D') + "/Text/FILE001.HMS"), kT1);
  EXPECT_EQ(ModifiedTime(Folder('D') + "/FILE.003"), kT2);
  EXPECT_EQ(ReadHostFile(Folder('C') + "/steno.bak"), built_.bytes)
      << "the source is never written";

  const auto snap = ui.LastSnapshot(IDD_EXTRACTING);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->caption, "Extracting File(s)");
  EXPECT_EQ(snap->Control(IDC_TEXT_STATUS)->text, "Job 2 of 2: VOSK.003 - 1 of 1 MB");
  EXPECT_TRUE(snap->Control(IDC_TEXT_STATUS)->visible);
  EXPECT_TRUE(snap->Control(IDC_TEXT_FILES)->visible);
  const ControlSnapshot* files = snap->Control(IDC_PROGRESS_FILES);
  EXPECT_EQ(files->rangeHigh, 2);
  EXPECT_EQ(files->pos, 2);
  const ControlSnapshot* job = snap->Control(IDC_PROGRESS);
  EXPECT_EQ(job->rangeHigh, 130 * 8);
  EXPECT_EQ(job->pos, 130 * 8);
}

// The status line names the job, its place in the run and its bytes from the
// job's start on, and once the run has a second behind it the time left; it
// changes no more often than the job's bar moves.
TEST_F(BackupFileExtract, StatusLineFollowsEachJobWithItsTimeLeft) {
  std::vector<std::string> texts;
  int barMoves = 0;
  ui.SetChangeObserver([&](HWND h) {
    const cardlark::WindowData* w = cardlark::FindWindowData(h);
    if (w == nullptr) return;
    if (w->id == IDC_TEXT_STATUS && (texts.empty() || texts.back() != w->text))
      texts.push_back(w->text);
    if (w->id == IDC_PROGRESS) ++barMoves;
  });
  // A virtual clock that moves 400 ms each time it is read.
  std::uint64_t now = 0;
  RunExtract(jobs_, {0, 2}, [&](CExtractDlg& dlg) {
    FileInputs()(dlg);
    dlg.m_clock = [&now] { return now += 400000; };
  });
  ui.SetChangeObserver(nullptr);
  ASSERT_GE(texts.size(), 3u);
  const auto first = std::find_if(texts.begin(), texts.end(),
                                  [](const std::string& t) { return t.rfind("Job ", 0) == 0; });
  ASSERT_NE(first, texts.end());
  EXPECT_EQ(*first, "Job 1 of 2: VOSK.001 - 0 of 1 MB") << "the first job's start";
  const auto jobTwo = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Job 2 of 2: VOSK.003 - 0 of 1 MB", 0) == 0;
  });
  ASSERT_NE(jobTwo, texts.end()) << "the second job's start";
  EXPECT_TRUE(std::any_of(texts.begin(), jobTwo, [](const std::string& t) {
    return t.rfind("Job 1 of 2: VOSK.001 - 1 of 1 MB", 0) == 0;
  })) << "the first job's bytes while it is written";
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find(", about ") != std::string::npos && t.size() > 5 &&
           t.compare(t.size() - 7, 7, " s left") == 0;
  })) << "the time left once the run has a second behind it";
  for (const std::string& t : texts) EXPECT_EQ(t.find("Processing File"), std::string::npos) << t;
  EXPECT_LE(static_cast<int>(texts.size()), barMoves) << "no more often than the bar";
}

TEST_F(BackupFileExtract, TheFinishedRunHoldsItsBarsForOneSecond) {
  std::uint64_t before = 0;
  RunExtract(jobs_, {1}, FileInputs(),
             [&] { ui.Do(IDD_EXTRACTING, [&](HWND) { before = ui.Now(); }).WhenWaiting(); });
  // The only wait of the run: the pause after the last job.
  EXPECT_GE(ui.Now() - before, 1000u);
  EXPECT_EQ(Read('D', "FILE.002"), StrokeFileBytes(layout_.jobs[1].strokes));
}

TEST_F(BackupFileExtract, ATimeOfZeroLeavesTheFilesDate) {
  jobs_[1].tTime = 0;
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  RunExtract(jobs_, {1}, FileInputs());
  EXPECT_GE(ModifiedTime(Folder('D') + "/FILE.002"), now - 5);
  EXPECT_GE(ModifiedTime(Folder('D') + "/Text/FILE002.HMS"), now - 5);
}

// A stamp is an unsigned 32-bit count: from 2038-01-19 03:14:08 on (bit 31
// set) it dates the files after 2038, not in 1901.
TEST_F(BackupFileExtract, StampsFrom2038OnDateTheFilesAfter2038) {
  for (const DWORD stamp : {0x7FFFFFFFu, 0x80000000u, 0xC0000000u}) {
    SCOPED_TRACE(stamp);
    std::filesystem::remove_all(Folder('D'));
    MapFolder('D');
    jobs_[1].tTime = stamp;
    RunExtract(jobs_, {1}, FileInputs());
    EXPECT_EQ(ModifiedTime(Folder('D') + "/FILE.002"), std::int64_t{stamp});
    EXPECT_EQ(ModifiedTime(Folder('D') + "/Text/FILE002.HMS"), std::int64_t{stamp});
  }
}

TEST_F(BackupFileExtract, ItemNinetyNineIsFileZeroOneHundred) {
  std::vector<BackupJob> many(100, jobs_[1]);
  RunExtract(many, {99}, FileInputs());
  EXPECT_EQ(Read('D', "FILE.0100"), StrokeFileBytes(layout_.jobs[1].strokes));
  EXPECT_EQ(Read('D', "Text/FILE0100.HMS"), TimeFileBytes(layout_.jobs[1].strokes));
}

TEST_F(BackupFileExtract, AllInOneWritesOnePairDatedByTheFirstJobWithATime) {
  struct Case {
    DWORD first, second;
    DWORD expected;
  };
  for (const Case c : {Case{0, kT2, kT2}, Case{kT1, kT2, kT1}}) {
    std::filesystem::remove_all(Folder('D'));
    MapFolder('D');
    jobs_[0].tTime = c.first;
    jobs_[2].tTime = c.second;
    RunExtract(jobs_, {0, 2}, FileInputs(true));
    const auto strokes = Concat(layout_.jobs[0].strokes, layout_.jobs[2].strokes);
    EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(strokes));
    EXPECT_EQ(Read('D', "Text/FILE001.HMS"), TimeFileBytes(strokes));
    EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.003"));
    EXPECT_EQ(ModifiedTime(Folder('D') + "/FILE.001"), c.expected);
    EXPECT_EQ(ModifiedTime(Folder('D') + "/Text/FILE001.HMS"), c.expected);
  }
}

struct SetCase {
  std::vector<std::string> present;
  std::string written;
};

TEST_F(BackupFileExtract, TheSetNumberIsTheFirstNoEntryBeginsWith) {
  const SetCase cases[] = {
      {{}, "FILE.002"},
      {{"FILE.0"}, "FILE.102"},
      {{"FILE.001"}, "FILE.102"},
      {{"FILE.0", "FILE.101"}, "FILE.202"},
      // FILE.101 takes set 1 and set 10 as well.
      {{"FILE.0", "FILE.2", "FILE.3", "FILE.4", "FILE.5", "FILE.6", "FILE.7", "FILE.8", "FILE.9",
        "FILE.101"},
       "FILE.1102"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Folder('D'));
    MapFolder('D');
    for (const auto& name : c.present) root_.WriteText("D/" + name, "x");
    RunExtract(jobs_, {1}, FileInputs());
    EXPECT_EQ(Read('D', c.written), StrokeFileBytes(layout_.jobs[1].strokes)) << c.written;
  }
}

TEST_F(BackupFileExtract, EmptyDestinationGetsItsTextFolderFromTheMediaCheck) {
  RunExtract(jobs_, {1}, FileInputs());
  EXPECT_TRUE(std::filesystem::is_directory(Folder('D') + "/Text"));
  EXPECT_THAT(Texts(), IsEmpty());
}

TEST_F(BackupFileExtract, AJobEndingAtItsFirstRecordGivesOneByteFiles) {
  jobs_[1].dwSpanStart = built_.eofOffset;  // a zero record
  RunExtract(jobs_, {1}, FileInputs());
  EXPECT_EQ(Read('D', "FILE.002"), std::vector<std::uint8_t>{0x1A});
  EXPECT_EQ(Read('D', "Text/FILE002.HMS"), std::vector<std::uint8_t>{0x1A});
}

// A job that runs over the end of the file goes on at the data area's start
// (the file's start without a header), and is not cut at its recorded size.
TEST_F(ExtractTest, BackupFileJobWrapsToTheDataAreaAndIsNotCutAtItsSize) {
  MapFolder('C');
  MapFolder('D');
  for (bool withHeader : {true, false}) {
    std::filesystem::remove_all(Folder('D'));
    MapFolder('D');
    BackupFileLayout layout;
    layout.withHeader = withHeader;
    layout.dataSectors = 64;
    layout.firstJobSector = 62;
    layout.jobs = {MakeJob(200, 0)};  // 5 sectors from the third-last one
    const BuiltBackupFile built = PutBackupFile(layout);
    BackupJob job = FileJobRecord(1, built.jobOffsets[0], 200, kT1);
    job.cbSize = 16;  // the bar's range only
    RunExtract({job}, {0}, [&](CExtractDlg& dlg) {
      dlg.m_strSource = "C:\\steno.bak";
      dlg.m_cbSource = static_cast<DWORD>(built.bytes.size());
      dlg.m_dwDataStart = withHeader ? layout.dataStart : 0;
      dlg.m_strDestDrive = "D:";
    });
    EXPECT_THAT(Texts(), IsEmpty());
    EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(layout.jobs[0].strokes)) << withHeader;
    EXPECT_EQ(Read('D', "Text/FILE001.HMS"), TimeFileBytes(layout.jobs[0].strokes)) << withHeader;
  }
}

// A job found without its marker, in a file with no ending record anywhere,
// would be read round and round: it stops after one whole turn.
TEST_F(ExtractTest, AJobThatNeverEndsStopsAfterOneTurnOfTheDataArea) {
  MapFolder('C');
  MapFolder('D');
  BackupFileLayout layout;
  layout.withHeader = false;
  layout.dataSectors = 16;
  layout.oldDataFill = true;
  layout.writeEofBlock = false;
  layout.jobs = {MakeJob(10, 0)};
  layout.jobs[0].firstWord = 0x12345678u;
  for (std::size_t i = 10; i < 63; ++i)
    layout.jobs[0].strokes.push_back({0x00ABCDEFu, 0x00200000u});
  const BuiltBackupFile built = PutBackupFile(layout);
  RunExtract({FileJobRecord(1, built.jobOffsets[0], 63, kT1)}, {0}, [&](CExtractDlg& dlg) {
    dlg.m_strSource = "C:\\steno.bak";
    dlg.m_cbSource = static_cast<DWORD>(built.bytes.size());
    dlg.m_strDestDrive = "D:";
  });
  for (const auto& box : ui.MessageBoxes()) {
    EXPECT_NE(box.ownerTemplate, IDD_EXTRACTING) << box.text;  // the window's own scan may complain
  }
  const auto strokes = Read('D', "FILE.001");
  EXPECT_EQ(strokes.size(), 16u * 512 / 8 * 4 + 1);
  const auto first = StrokeFileBytes(layout.jobs[0].strokes, false);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), strokes.begin()));
}

TEST_F(BackupFileExtract, AFileThatRunsOutEndsTheRunAndKeepsFinishedJobs) {
  // The recorded size is larger than the file: the job at its end reaches it.
  jobs_[2].dwSpanStart = static_cast<DWORD>(built_.bytes.size()) - 8;
  root_.WriteFile("C/steno.bak",
                  std::vector<std::uint8_t>(built_.bytes.begin(), built_.bytes.end()));
  std::vector<std::uint8_t> cut(built_.bytes.begin(), built_.bytes.end());
  // No end record before the file's end: the last record of the file is a stroke.
  cut[cut.size() - 8] = 0x55;
  root_.WriteFile("C/steno.bak", cut);
  bool released = false;
  RunExtract(
      jobs_, {0, 2},
      [&](CExtractDlg& dlg) {
        FileInputs()(dlg);
        dlg.m_cbSource = static_cast<DWORD>(cut.size()) + 4096;
      },
      {},
      [&](CExtractDlg& dlg) {
        released = !dlg.m_fileSource.IsOpen() && !dlg.m_pReadBuf && !dlg.m_pStrokeBuf;
      });
  EXPECT_THAT(Texts(), ElementsAre("Ran Over the End of the File: C:\\steno.bak"));
  EXPECT_EQ(ui.MessageBoxes()[0].Icon(), MB_ICONERROR);
  EXPECT_TRUE(released);
  EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(layout_.jobs[0].strokes));
  EXPECT_TRUE(std::filesystem::exists(Folder('D') + "/FILE.003")) << "nothing written is removed";
}

TEST_F(BackupFileExtract, CancelInTheMiddleKeepsWholeBufferLoadsWithoutTheClosingByte) {
  BackupFileLayout layout;
  layout.dataSectors = 400;
  layout.jobs = {MakeJob(20000, 0)};
  const BuiltBackupFile built = PutBackupFile(layout);
  const BackupJob job = FileJobRecord(1, built.jobOffsets[0], 20000, kT1);
  bool released = false;
  // 64 records a step: after 200 steps 12,800 records are taken.
  RunExtract(
      {job}, {0},
      [&](CExtractDlg& dlg) {
        dlg.m_strSource = "C:\\steno.bak";
        dlg.m_cbSource = static_cast<DWORD>(built.bytes.size());
        dlg.m_dwDataStart = layout.dataStart;
        dlg.m_strDestDrive = "D:";
      },
      [&] { ui.Click(IDD_EXTRACTING, IDCANCEL).AfterDispatch(WM_EXTRACTSTEP, 200); },
      [&](CExtractDlg& dlg) {
        released =
            !dlg.m_fileSource.IsOpen() && !dlg.m_pReadBuf && !dlg.m_pStrokeBuf && !dlg.m_pTimeBuf;
      });
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_TRUE(released);
  const auto strokes = Read('D', "FILE.001");
  const auto times = Read('D', "Text/FILE001.HMS");
  ASSERT_FALSE(strokes.empty());
  EXPECT_EQ(strokes.size() % 16384, 0u);
  EXPECT_EQ(times.size() % 16384, 0u);
  const auto full = StrokeFileBytes(layout.jobs[0].strokes, false);
  EXPECT_TRUE(std::equal(strokes.begin(), strokes.end(), full.begin()));
  EXPECT_LT(strokes.size(), full.size());
  const auto fullTimes = TimeFileBytes(layout.jobs[0].strokes, false);
  EXPECT_TRUE(std::equal(times.begin(), times.end(), fullTimes.begin()));
  EXPECT_EQ(ReadHostFile(Folder('C') + "/steno.bak"), built.bytes);
}

// ---- Steps of several units ---------------------------------------------------------------

// A step copies blocks for as long as its slice allows: the same files, dates
// and bars as with one block per step, in fewer steps.
TEST_F(BackupFileExtract, StepsOfSeveralBlocksWriteTheSameFilesInFewerSteps) {
  BackupFileLayout layout;
  layout.dataSectors = 400;
  layout.jobs = {MakeJob(9000, 0), MakeJob(5, 0), MakeJob(3000, 0)};
  const BuiltBackupFile built = PutBackupFile(layout);
  std::vector<BackupJob> jobs;
  for (std::size_t i = 0; i < layout.jobs.size(); ++i) {
    jobs.push_back(FileJobRecord(static_cast<int>(i + 1), built.jobOffsets[i],
                                 layout.jobs[i].strokes.size(), kT1));
  }
  struct Slice {
    cardlark::WorkSliceLimits limits;
    long steps = 0;
  };
  std::vector<Slice> slices = {{{1, 0}}, {{5, 0}}, {{0, 3600000000ull}}};
  for (bool allInOne : {false, true}) {
    for (Slice& slice : slices) {
      SCOPED_TRACE(std::to_string(slice.limits.units) + " units, all in one " +
                   std::to_string(allInOne));
      std::filesystem::remove_all(Folder('D'));
      std::filesystem::create_directories(Folder('D'));
      ui.SetWorkSlice(slice.limits);
      EXPECT_EQ(RunExtract(jobs, {0, 1, 2},
                           [&](CExtractDlg& dlg) {
                             dlg.m_strSource = "C:\\steno.bak";
                             dlg.m_cbSource = static_cast<DWORD>(built.bytes.size());
                             dlg.m_dwDataStart = layout.dataStart;
                             dlg.m_strDestDrive = "D:";
                             dlg.m_bAllInOne = allInOne;
                           }),
                IDCANCEL);
      slice.steps = ui.DispatchCount(IDD_EXTRACTING, WM_EXTRACTSTEP);
      EXPECT_THAT(Texts(), IsEmpty());
      if (allInOne) {
        const auto all =
            Concat(Concat(layout.jobs[0].strokes, layout.jobs[1].strokes), layout.jobs[2].strokes);
        EXPECT_EQ(Read('D', "FILE.001"), StrokeFileBytes(all));
        EXPECT_EQ(Read('D', "Text/FILE001.HMS"), TimeFileBytes(all));
      } else {
        for (int i = 0; i < 3; ++i) {
          const std::string n = "00" + std::to_string(i + 1);
          EXPECT_EQ(Read('D', "FILE." + n), StrokeFileBytes(layout.jobs[i].strokes));
          EXPECT_EQ(Read('D', "Text/FILE" + n + ".HMS"), TimeFileBytes(layout.jobs[i].strokes));
          EXPECT_EQ(ModifiedTime(Folder('D') + "/FILE." + n), kT1);
        }
      }
      const auto snap = ui.LastSnapshot(IDD_EXTRACTING);
      ASSERT_TRUE(snap);
      EXPECT_EQ(snap->Control(IDC_PROGRESS_FILES)->pos, 3);
      EXPECT_EQ(snap->Control(IDC_PROGRESS)->pos, snap->Control(IDC_PROGRESS)->rangeHigh);
    }
    EXPECT_LT(slices[1].steps, slices[0].steps);
    EXPECT_LT(slices[2].steps, slices[1].steps);
  }
}

// Cancel is still taken between two steps: the files keep whole buffer loads,
// and a step of several blocks has taken more of them by then.
TEST_F(BackupFileExtract, CancelBetweenStepsOfSeveralBlocksKeepsWholeBufferLoads) {
  BackupFileLayout layout;
  layout.dataSectors = 400;
  layout.jobs = {MakeJob(20000, 0)};
  const BuiltBackupFile built = PutBackupFile(layout);
  const BackupJob job = FileJobRecord(1, built.jobOffsets[0], 20000, kT1);
  const auto full = StrokeFileBytes(layout.jobs[0].strokes, false);
  std::size_t written[2] = {};
  for (int run = 0; run < 2; ++run) {
    std::filesystem::remove_all(Folder('D'));
    std::filesystem::create_directories(Folder('D'));
    ui.SetWorkSlice({run == 0 ? 1u : 4u, 0});
    RunExtract(
        {job}, {0},
        [&](CExtractDlg& dlg) {
          dlg.m_strSource = "C:\\steno.bak";
          dlg.m_cbSource = static_cast<DWORD>(built.bytes.size());
          dlg.m_dwDataStart = layout.dataStart;
          dlg.m_strDestDrive = "D:";
        },
        [&] { ui.Click(IDD_EXTRACTING, IDCANCEL).AfterDispatch(WM_EXTRACTSTEP, 60); });
    EXPECT_THAT(Texts(), IsEmpty());
    const auto strokes = Read('D', "FILE.001");
    EXPECT_EQ(strokes.size() % 16384, 0u);
    EXPECT_TRUE(std::equal(strokes.begin(), strokes.end(), full.begin()));
    EXPECT_LT(strokes.size(), full.size());
    written[run] = strokes.size();
  }
  EXPECT_GT(written[1], written[0]);
}

// Jobs that lie one after another are taken from the load that holds them:
// the file is read about once, not a buffer load per job.
TEST_F(BackupFileExtract, ManySmallJobsReadTheFileAboutOnce) {
  BackupFileLayout layout;
  layout.dataSectors = 700;
  layout.sectorsPerSlot = 64;
  layout.dataStart = 4;
  for (int i = 0; i < 600; ++i) layout.jobs.push_back(MakeJob(60, 0));
  const BuiltBackupFile built = PutBackupFile(layout);
  std::vector<BackupJob> jobs;
  std::vector<int> rows;
  for (int i = 0; i < 600; ++i) {
    jobs.push_back(FileJobRecord(i + 1, built.jobOffsets[i], 60, kT1));
    if (i % 7 != 3) rows.push_back(i);  // a few left out
  }
  // A first run reads what any run reads once per process (the time zone,
  // the program's resources); the second is measured.
  const auto inputs = [&](CExtractDlg& dlg) {
    dlg.m_strSource = "C:\\steno.bak";
    dlg.m_cbSource = static_cast<DWORD>(built.bytes.size());
    dlg.m_dwDataStart = layout.dataStart;
    dlg.m_strDestDrive = "D:";
  };
  RunExtract(jobs, {0}, inputs);
  std::filesystem::remove_all(Folder('D'));
  std::filesystem::create_directories(Folder('D'));
  const std::uint64_t before = BytesReadSoFar();
  EXPECT_EQ(RunExtract(jobs, rows, inputs), IDCANCEL);
  const std::uint64_t read = BytesReadSoFar() - before;
  EXPECT_THAT(Texts(), IsEmpty());
  for (int i : {0, 1, 2, 4, 597, 599}) {
    char name[32];
    std::snprintf(name, sizeof name, "FILE.0%02d", i + 1);
    EXPECT_EQ(Read('D', name), StrokeFileBytes(layout.jobs[i].strokes)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.004"));
  // The main window's scan reads the file about twice (its first window and
  // the data area), the extraction once more; a load per job would be 500
  // loads of up to 1 MiB.
  ASSERT_GT(read, 0u) << "the system counts no reads here";
  EXPECT_LT(read, built.bytes.size() * 4) << read << " bytes read";
}

// ---- Messages and prompts ----------------------------------------------------------------

TEST_F(BackupFileExtract, MediaPromptRetriesOnOkAndClosesOnCancel) {
  struct Case {
    bool toFolder;
    std::string dest, folder, text;
  };
  const Case cases[] = {
      {false, "Q:", "", "Please insert media into Drive Q:\n or Check Write Protect."},
      {true, "D:", "E:\\out", "Please insert media into Drive E:\n or Check Write Protect."},
  };
  for (const auto& c : cases) {
    ui.AnswerMessageBox(IDOK).AnswerMessageBox(IDCANCEL);
    const std::size_t before = ui.MessageBoxes().size();
    EXPECT_EQ(RunExtract(jobs_, {1},
                         [&](CExtractDlg& dlg) {
                           FileInputs()(dlg);
                           dlg.m_strDestDrive = c.dest.c_str();
                           dlg.m_bToFolder = c.toFolder;
                           dlg.m_strFolder = c.folder.c_str();
                         }),
              IDCANCEL);
    ASSERT_EQ(ui.MessageBoxes().size(), before + 2) << "OK runs the check again";
    for (std::size_t i = before; i < before + 2; ++i) {
      EXPECT_EQ(ui.MessageBoxes()[i].text, c.text);
      EXPECT_EQ(ui.MessageBoxes()[i].type, MB_ICONQUESTION | MB_OKCANCEL);
    }
  }
}

TEST_F(BackupFileExtract, OkAfterTheMediaIsInsertedGoesOn) {
  const std::string later = root_ / "later";
  ui.SetMessageBoxAnswerer([&](const cardlark::MessageBoxRecord&) {
    MapFolder('E', later);  // the operator inserts the medium
    return IDOK;
  });
  RunExtract(jobs_, {1}, [&](CExtractDlg& dlg) {
    FileInputs()(dlg);
    dlg.m_strDestDrive = "E:";
  });
  EXPECT_THAT(Texts(), ElementsAre("Please insert media into Drive E:\n or Check Write Protect."));
  EXPECT_EQ(ReadHostFile(later + "/FILE.002"), StrokeFileBytes(layout_.jobs[1].strokes));
}

TEST_F(BackupFileExtract, TextAsAFilePromptsForAnotherDisk) {
  root_.WriteText("D/Text", "not a folder");
  ui.AnswerMessageBox(IDOK).AnswerMessageBox(IDCANCEL);
  RunExtract(jobs_, {1}, FileInputs());
  EXPECT_THAT(Texts(), ElementsAre("Please use a different disk in drive D:",
                                   "Please use a different disk in drive D:"));
  EXPECT_EQ(ui.MessageBoxes()[0].type, MB_ICONQUESTION | MB_OKCANCEL);
}

// Each kind of link planted where a diskette-layout file or folder goes: the
// run stops naming it, and nothing is written through it.
TEST_F(BackupFileExtract, PlantedLinksAreNeverWrittenThrough) {
  namespace fs = std::filesystem;
  const std::string outside = root_ / "outside";
  const std::string victim = outside + "/victim";
  struct Case {
    const char* what;
    const char* at;  // below D's folder
    std::string target;
    const char* failedFile;  // the file the message names
    bool folder;             // the target is a folder (Windows links record it)
  };
  const Case cases[] = {
      {"time file to a file", "Text/FILE102.HMS", victim, "D:\\Text\\FILE102.HMS", false},
      {"time file dangling", "Text/FILE102.HMS", outside + "/made", "D:\\Text\\FILE102.HMS", false},
#ifdef _WIN32
      {"time file to a device", "Text/FILE102.HMS", "\\\\.\\NUL", "D:\\Text\\FILE102.HMS", false},
#else
      {"time file to a device", "Text/FILE102.HMS", "/dev/null", "D:\\Text\\FILE102.HMS", false},
#endif
      {"Text to a folder", "Text", outside, "D:\\Text\\FILE102.HMS", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Folder('D'));
    fs::remove_all(outside);
    MapFolder('D');
    fs::create_directories(outside);
    root_.WriteText("outside/victim", "keep");
    // Set 0 is taken, so that the run writes set 1.
    root_.WriteText("D/FILE.001", "x");
    if (std::string(c.at) != "Text") fs::create_directories(Folder('D') + "/Text");
    CARDLARK_MAKE_SYMLINK(c.target, Folder('D') + "/" + c.at, c.folder);
    const std::size_t before = ui.MessageBoxes().size();
    RunExtract(jobs_, {1}, FileInputs());
    ASSERT_EQ(ui.MessageBoxes().size(), before + 1);
    const std::string link = Folder('D') + "/" + c.at;
    EXPECT_EQ(ui.MessageBoxes().back().text, std::string("Unable to create File: ") + c.failedFile +
                                                 "\n" + cardlark::host::ShownPath(link) +
                                                 " is a symbolic link; nothing was written to it");
    EXPECT_EQ(ReadHostFile(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(outside + "/made"));
    EXPECT_FALSE(fs::exists(outside + "/FILE102.HMS"));
  }
}

// A dangling link named like a set's stroke file takes that set.
TEST_F(BackupFileExtract, DanglingLinkTakesItsSetNumber) {
  namespace fs = std::filesystem;
  fs::create_directories(Folder('D') + "/Text");
  CARDLARK_MAKE_SYMLINK(root_ / "nowhere", Folder('D') + "/FILE.002", false);
  RunExtract(jobs_, {1}, FileInputs());
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_EQ(Read('D', "FILE.102"), StrokeFileBytes(layout_.jobs[1].strokes));
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

// A time file of the free set's name, left by something else, is kept as it
// is: the run stops naming it instead of emptying it.
TEST_F(BackupFileExtract, ExistingTimeFileIsNeverReplaced) {
  namespace fs = std::filesystem;
  fs::create_directories(Folder('D') + "/Text");
  root_.WriteText("D/Text/FILE002.HMS", "keep");
  RunExtract(jobs_, {1}, FileInputs());
  ASSERT_EQ(ui.MessageBoxes().size(), 1u);
  EXPECT_THAT(ui.MessageBoxes().back().text,
              ::testing::StartsWith("Unable to create File: D:\\Text\\FILE002.HMS\n"));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/Text/FILE002.HMS"),
            (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(BackupFileExtract, SourceAndOutputFailuresAreReported) {
  struct Case {
    std::function<void(CExtractDlg&)> change;
    std::function<void()> prepare;
    std::string text;
  };
  const Case cases[] = {
      {[](CExtractDlg& dlg) { dlg.m_strSource = "C:\\missing.bak"; }, [] {},
       "Unable to open file: C:\\missing.bak"},
      {[](CExtractDlg& dlg) {
         dlg.m_bRawDrive = 1;
         dlg.m_strSource = "\\\\.\\Q:";
       },
       [] {}, "Unable to open Drive: \\\\.\\Q:"},
      {[](CExtractDlg&) {},
       [this] { std::filesystem::create_directories(Folder('D') + "/Text/FILE002.HMS"); },
       // The folder in the way is named as the machine spells its paths.
       "Unable to create File: D:\\Text\\FILE002.HMS\n" +
           cardlark::host::ShownPath(Folder('D') + "/Text/FILE002.HMS") +
           " is a folder; nothing was written to it"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Folder('D'));
    MapFolder('D');
    c.prepare();
    const std::size_t before = ui.MessageBoxes().size();
    bool released = false;
    EXPECT_EQ(RunExtract(
                  jobs_, {1},
                  [&](CExtractDlg& dlg) {
                    FileInputs()(dlg);
                    c.change(dlg);
                  },
                  {},
                  [&](CExtractDlg& dlg) {
                    released = !dlg.m_fileSource.IsOpen() && dlg.m_hDrive == INVALID_HANDLE_VALUE &&
                               !dlg.m_pReadBuf;
                  }),
              IDCANCEL);
    ASSERT_EQ(ui.MessageBoxes().size(), before + 1);
    EXPECT_EQ(ui.MessageBoxes().back().text, c.text);
    EXPECT_EQ(ui.MessageBoxes().back().type, MB_ICONERROR);
    EXPECT_EQ(ui.MessageBoxes().back().ownerTemplate, IDD_EXTRACTING);
    EXPECT_TRUE(released) << c.text;
  }
}

// A destination whose free-space query fails counts as 0 free of 0: the
// operator is told, and only an empty selection passes.
TEST_F(BackupFileExtract, AFailedSpaceQueryCountsAsNoSpace) {
  const std::string out = root_ / "out";
  std::filesystem::create_directories(out);
  // The folder as a path without a drive letter, whose first character '/'
  // makes "/:\" of its drive root: no drive root. On Windows such a path is
  // taken on the current drive, here the one holding the test's folder.
#ifdef _WIN32
  struct CurrentFolder {
    std::filesystem::path before = std::filesystem::current_path();
    explicit CurrentFolder(const std::string& dir) { std::filesystem::current_path(dir); }
    ~CurrentFolder() { std::filesystem::current_path(before); }
  } current(out);
  std::string typed = out.substr(2);  // after "C:"
  std::replace(typed.begin(), typed.end(), '\\', '/');
#else
  const std::string typed = out;
#endif
  std::vector<BackupJob> jobs = jobs_;
  jobs[1].cbSize = 7;
  RunExtract(jobs, {1}, [&](CExtractDlg& dlg) {
    FileInputs()(dlg);
    dlg.m_bToFolder = 1;
    dlg.m_strFolder = typed.c_str();
  });
  EXPECT_THAT(Texts(),
              ElementsAre("This will require multiple disks.\nPlease select fewer items\n\n"
                          "Required Space: 6\n\nMax Disk Space: 0"));
  EXPECT_EQ(ui.MessageBoxes()[0].Icon(), MB_ICONERROR);

  jobs[1].cbSize = 0;
  RunExtract(jobs, {1}, [&](CExtractDlg& dlg) {
    FileInputs()(dlg);
    dlg.m_bToFolder = 1;
    dlg.m_strFolder = typed.c_str();
  });
  EXPECT_EQ(Texts().size(), 1u) << "S = 0 passes on any volume";
  EXPECT_EQ(ReadHostFile(out + "/FILE.002"), StrokeFileBytes(layout_.jobs[1].strokes));
}

// ---- Destinations on a tmpfs -------------------------------------------------------------
// Linux only: a tmpfs mount of a chosen size is Linux's; Windows has no small
// volume a test can make without administrator rights (a destination that
// fills up on every host: ExtractFaultTest).
#ifndef _WIN32

class TmpfsExtract : public BackupFileExtract {
 protected:
  // Mounts a tmpfs of `size` as drive D:; false (and the test skips) when not allowed.
  bool MountDestination(const std::string& size) {
    tmpfs_.emplace(root_ / "tmpfs", size);
    if (!tmpfs_->ok()) return false;
    MapFolder('D', root_ / "tmpfs");
    return true;
  }
  DWORD FreeBytes() {
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    EXPECT_TRUE(GetDiskFreeSpaceA("D:\\", &spc, &bps, &freeClusters, &total));
    return freeClusters * spc * bps;
  }
  std::optional<ScopedTmpfs> tmpfs_;
};

// A selection size whose needed space is exactly `required`.
DWORD SizeNeeding(DWORD required) {
  for (DWORD s = required; s <= required + required / 2 + 8; ++s) {
    if (s - s / 4 == required) return s;
  }
  ADD_FAILURE() << "no size needs " << required;
  return 0;
}

TEST_F(TmpfsExtract, SpaceEqualToTheFreeBytesPassesAndOneMoreByteAsks) {
  if (!MountDestination("64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::filesystem::create_directories(root_ / "tmpfs/Text");
  root_.WriteFile("tmpfs/old.bin", std::vector<std::uint8_t>(8192, 1));  // free below total
  const DWORD free = FreeBytes();
  ASSERT_GT(free, 0u);
  for (DWORD required : {free, free + 1}) {
    std::vector<BackupJob> jobs = jobs_;
    jobs[1].cbSize = SizeNeeding(required);
    const std::size_t before = ui.MessageBoxes().size();
    int state = -1;
    // Steps 0, 1 and 2 run; then the run is cancelled before anything is written.
    RunExtract(
        jobs, {1}, FileInputs(),
        [&] { ui.Click(IDD_EXTRACTING, IDCANCEL).AfterDispatch(WM_EXTRACTSTEP, 3); },
        [&](CExtractDlg& dlg) { state = dlg.m_nState; });
    if (required == free) {
      EXPECT_EQ(ui.MessageBoxes().size(), before);
      EXPECT_EQ(state, 3);
    } else {
      ASSERT_EQ(ui.MessageBoxes().size(), before + 1);
      EXPECT_EQ(ui.MessageBoxes().back().text,
                "Inefficient Space on Disk.\nPlease insert different media.\n\nRequired Space: " +
                    std::to_string(required) + "\n\nAvailable Disk Space: " + std::to_string(free));
      EXPECT_EQ(ui.MessageBoxes().back().type, MB_ICONQUESTION | MB_OKCANCEL);
      EXPECT_EQ(state, 2) << "Cancel closes at once";
    }
  }
}

TEST_F(TmpfsExtract, OkOnTheSpacePromptRunsEveryCheckAgainAndCancelCloses) {
  if (!MountDestination("64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string old = root_ / "tmpfs/old.bin";
  root_.WriteFile("tmpfs/old.bin", std::vector<std::uint8_t>(8192, 1));
  std::vector<BackupJob> jobs = jobs_;
  jobs[1].cbSize = SizeNeeding(FreeBytes() + 1);

  EXPECT_EQ(RunExtract(jobs, {1}, FileInputs()), IDCANCEL);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_THAT(Texts()[0], ::testing::StartsWith("Inefficient Space on Disk."));
  EXPECT_FALSE(std::filesystem::exists(root_ / "tmpfs/FILE.002")) << "Cancel closes";

  // The operator makes room and answers OK: every check runs again, and passes.
  ui.SetMessageBoxAnswerer([&](const cardlark::MessageBoxRecord&) {
    std::filesystem::remove(old);
    return IDOK;
  });
  RunExtract(jobs, {1}, FileInputs());
  EXPECT_EQ(Texts().size(), 2u);
  EXPECT_EQ(ReadHostFile(root_ / "tmpfs/FILE.002"), StrokeFileBytes(layout_.jobs[1].strokes));
}

TEST_F(TmpfsExtract, MoreThanTheWholeVolumeIsAnError) {
  if (!MountDestination("64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::vector<BackupJob> jobs = jobs_;
  jobs[1].cbSize = SizeNeeding(65536 + 1);
  RunExtract(jobs, {1}, FileInputs());
  EXPECT_THAT(Texts(),
              ElementsAre("This will require multiple disks.\nPlease select fewer items\n\n"
                          "Required Space: 65537\n\nMax Disk Space: 65536"));
}

// 8 GiB: the low 32 bits of the byte counts would be 0 and refuse any selection.
TEST_F(TmpfsExtract, LargeVolumesAreMeasuredAtTheLargest32BitCount) {
  if (!MountDestination("8g")) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::vector<BackupJob> jobs = jobs_;
  jobs[0].cbSize = 0xFFFFFFF0u;
  jobs[2].cbSize = 0x10000000u;  // the sum passes 2^32 as well
  DWORD diskFree = 0, diskTotal = 0;
  int state = -1;
  RunExtract(
      jobs, {0, 2}, FileInputs(),
      [&] { ui.Click(IDD_EXTRACTING, IDCANCEL).AfterDispatch(WM_EXTRACTSTEP, 3); },
      [&](CExtractDlg& dlg) {
        diskFree = dlg.m_cbDiskFree;
        diskTotal = dlg.m_cbDiskTotal;
        state = dlg.m_nState;
      });
  EXPECT_EQ(diskTotal, 0xFFFFFFFFu);
  EXPECT_EQ(diskFree, 0xFFFFFFFFu);
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_EQ(state, 3);
}

TEST_F(TmpfsExtract, ADestinationThatFillsUpEndsTheRunWithTheSystemsReason) {
  if (!MountDestination("64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  BackupFileLayout layout;
  layout.dataSectors = 400;
  layout.jobs = {MakeJob(20000, 0)};
  const BuiltBackupFile built = PutBackupFile(layout);
  BackupJob job = FileJobRecord(1, built.jobOffsets[0], 20000, kT1);
  job.cbSize = 8;  // passes the space check; the job is longer than its size
  bool released = false;
  RunExtract(
      {job}, {0},
      [&](CExtractDlg& dlg) {
        dlg.m_strSource = "C:\\steno.bak";
        dlg.m_cbSource = static_cast<DWORD>(built.bytes.size());
        dlg.m_dwDataStart = layout.dataStart;
        dlg.m_strDestDrive = "D:";
      },
      {},
      [&](CExtractDlg& dlg) {
        released = !dlg.m_fileSource.IsOpen() && !dlg.m_pReadBuf && !dlg.m_fileStrokes.IsOpen() &&
                   !dlg.m_fileTimes.IsOpen();
      });
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_THAT(Texts()[0], ::testing::MatchesRegex(
                              "Unable to write File: D:\\\\(FILE\\.001|Text\\\\FILE001\\.HMS)\n"
                              "No space left on device"));
  EXPECT_EQ(ui.MessageBoxes()[0].Icon(), MB_ICONERROR);
  EXPECT_TRUE(released);
  const auto strokes = ReadHostFile(root_ / "tmpfs/FILE.001");
  EXPECT_FALSE(strokes.empty()) << "what was written stays";
  EXPECT_EQ(strokes.size() % 16384, 0u);
  const auto full = StrokeFileBytes(layout.jobs[0].strokes, false);
  EXPECT_TRUE(std::equal(strokes.begin(), strokes.end(), full.begin()));
  EXPECT_EQ(ReadHostFile(Folder('C') + "/steno.bak"), built.bytes);
}

TEST_F(TmpfsExtract, AWriteProtectedDestinationAsksForTheTextFolder) {
  if (!MountDestination("64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  root_.WriteText("tmpfs/old.txt", "x");
  ASSERT_TRUE(tmpfs_->RemountReadOnly());
  ui.AnswerMessageBox(IDOK).AnswerMessageBox(IDCANCEL);
  std::vector<BackupJob> jobs = jobs_;
  jobs[1].cbSize = 0;
  RunExtract(jobs, {1}, FileInputs());
  EXPECT_THAT(Texts(), ElementsAre("Unable to Create Directory on D:\nCheck Write Protect",
                                   "Unable to Create Directory on D:\nCheck Write Protect"));
}

#endif  // _WIN32

}  // namespace
}  // namespace cardlark_test
