// Whole scans through the main window on the headless backend: which kind of
// source a drive is, the notices, the layouts and rows, the version labels and
// the header clicks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <set>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "cardlark_test/backup_builder.h"
#ifndef _WIN32
#include "cardlark_test/other_user.h"
#endif
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "fat_image_builder.h"
#include "framework/headless/headless.h"
#include "platform/blockdevice.h"
#include "platform/bytes.h"
#include "platform/drivetable.h"
#include "platform/fat.h"
#include "res/resource.h"
#include "scan/readstenobak.h"

namespace cardlark {
namespace {

using cardlark_test::BackupFileLayout;
using cardlark_test::MakeJob;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays whole scans by driving the real main window without a screen. A test maps drives in the
// shared DriveTable, queues steps such as Select, Click or Do on a HeadlessBackend, and then
// DoModal plays the first scan and those steps until Quit. Results are read afterwards from the
// message boxes, the last snapshot of the window and the dialog's own members. The installed
// backend and the DriveTable are global to the process, so the fixture puts both back after each
// test. Steps have to be queued before DoModal, since it returns only when the window has closed.
const char kNoMedia[] = "No files were found or there is no media in drive";
const char kRecoveryHint[] =
    "To search the whole volume sector by sector, turn on Recovery Mode (right-click the window, "
    "\"Advanced Options...\").";
// The notice for an empty source while recovery mode is off; with the mode on, kNoMedia stands
// alone.
const std::string kNoMediaWithHint = std::string(kNoMedia) + "\n\n" + kRecoveryHint;
const char kCanceled[] = "Reading of the Backup Files has been canceled.";

class ScanSourceTest : public ::testing::Test {
 protected:
  // Installs `ui` as the process-wide backend and keeps the one it replaces, so that the
  // destructor can put it back.
  ScanSourceTest() : previous_(InstallBackend(&ui)) {
    (void)theApp;
    InstallCardlarkResources();
  }
  // The body runs before the members are destroyed, so the global backend pointer stops naming
  // `ui`, and the table drops the drives under root_, while both still exist.
  ~ScanSourceTest() override {
    InstallBackend(previous_);
    DriveTable::Instance().Clear();
  }

  // Folder drives C: and D: (and more on demand), each its own folder.
  std::string Folder(char letter) { return root_ / std::string(1, letter); }
  // Starts from an empty table, so a drive added earlier is lost: tests that need a further drive
  // such as V: add it after this call. MapFolders("CD") makes C: stand for root_/C and D: for
  // root_/D. Files already in those folders stay.
  void MapFolders(const std::string& letters) {
    DriveTable::Instance().Clear();
    for (char letter : letters) {
      std::filesystem::create_directories(Folder(letter));
      DriveInfo info;
      info.letter = letter;
      info.type = DRIVE_FIXED;
      info.rootDir = Folder(letter);
      DriveTable::Instance().AddDrive(info);
    }
  }
  // Writes into the folder that MapFolders gives the letter: for 'D' the file is
  // root_/D/steno.bak, which the window names D:\steno.bak.
  void PutBackupFile(char letter, const BackupFileLayout& layout) {
    root_.WriteFile(std::string(1, letter) + "/steno.bak",
                    cardlark_test::BuildBackupFile(layout).bytes);
  }

  // Runs the window: the first scan, then `script`, then Quit.
  std::optional<DialogSnapshot> RunWindow(CVoskCFDlg& dlg) {
    // Quit is queued here, behind the steps the test has queued already. A step queued after
    // RunWindow would come too late, because DoModal has returned by then.
    ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    // A step that could not be played shows up here, so a test does not pass merely because its
    // click never happened.
    EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
    return ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  }

  // Folder drive C: and drive V:, a disk in memory read through `faults`;
  // the window runs on `run` and scans V: as a source change does (with
  // recovery mode when rawDrive), then closes.
  void ScanFaultyDriveV(HeadlessBackend& run, CVoskCFDlg& dlg,
                        const std::vector<std::uint8_t>& bytes, const MediumFaults& faults,
                        bool rawDrive) {
    // Has to come before AddDrive, because it clears the table. C: is an empty folder, so the
    // window's first scan has a source that raises no notice of its own.
    MapFolders("C");
    DriveInfo v;
    v.letter = 'V';
    v.type = DRIVE_REMOVABLE;
    // The faults sit in a wrapper around the memory disk; the bytes themselves stay undamaged, and
    // one image can serve many cases.
    v.memoryDisk = std::make_shared<FaultyDevice>(MakeMemoryDevice(bytes), faults);
    DriveTable::Instance().AddDrive(v);
    // A backend of its own per call keeps the message boxes and snapshots of one case apart from
    // those of the next. The caller owns `run` and reads the results from it after the return.
    Backend* outer = InstallBackend(&run);
    // Runs inside the open window, after the first scan. The recovery flag must be set before
    // ScanSource, which otherwise would read V: in the wrong mode.
    run.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
      dlg.m_bRawDrive = rawDrive;
      dlg.m_cmbSource.SetCurSel(dlg.m_cmbSource.FindStringExact(-1, "V:"));
      dlg.ScanSource(true);
    });
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    // `run` is a local of the caller's loop and dies at the end of the pass, so it must not stay
    // installed.
    InstallBackend(outer);
  }

  // Looks at `ui` only. Tests that run the window on a backend of their own collect the texts from
  // that one.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : ui.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  // One cell per row from top to bottom, so the result also shows the sort order; a list without
  // rows gives an empty vector.
  static std::vector<std::string> Column(const ControlSnapshot& list, int column) {
    std::vector<std::string> cells;
    for (std::size_t r = 0; r < list.rows.size(); ++r)
      cells.push_back(list.Cell(static_cast<int>(r), column));
    return cells;
  }
  static std::vector<std::string> Headings(const ControlSnapshot& list) {
    std::vector<std::string> headings;
    for (const auto& c : list.columns) headings.push_back(c.text);
    return headings;
  }

  // Pins the time zone, as the Date column shows local time: 1688475909 reads 01:05:09 PM only in
  // UTC.
  cardlark_test::ScopedTimeZone utc_{"UTC"};
  HeadlessBackend ui;
  cardlark_test::TempDir root_;

 private:
  // Declared after `ui` on purpose: members are initialised in the order of declaration, and the
  // initialiser of this one hands out the address of `ui`.
  Backend* previous_;
};

// Both folders are empty, so a first scan that reported would add a second notice. Exactly one
// text therefore shows that C: was passed over in silence and that D: was not.
TEST_F(ScanSourceTest, FirstScanIsSilentAndASourceChangeReports) {
  MapFolders("CD");
  CVoskCFDlg dlg;
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
  auto snap = RunWindow(dlg);
  EXPECT_THAT(Texts(), ElementsAre(kNoMediaWithHint));
  EXPECT_EQ(ui.MessageBoxes()[0].caption, "Cardlark");
  EXPECT_EQ(ui.MessageBoxes()[0].Icon(), MB_ICONINFORMATION);
  EXPECT_THAT(snap->Control(IDC_LIST_JOBS)->rows, IsEmpty());
}

// The hint to the sector by sector search comes only while recovery mode is
// off: with it on, the search is what found nothing.
TEST_F(ScanSourceTest, NothingFoundHintsAtRecoveryModeOnlyWhileItIsOff) {
  for (const bool recovery : {false, true}) {
    SCOPED_TRACE(recovery ? "recovery on" : "recovery off");
    MapFolders("CD");
    HeadlessBackend run;
    InstallBackend(&run);
    CVoskCFDlg dlg;
    // Queued ahead of the Select, so the flag is already set when the choice of D: starts the
    // scan.
    run.Do(IDD_VOSKCF_DIALOG, [&](HWND) { dlg.m_bRawDrive = recovery; });
    run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    // Put back before the assertions: a failing ASSERT leaves the test at once, and `run` would
    // then be destroyed while still installed.
    InstallBackend(&ui);
    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    ASSERT_EQ(run.MessageBoxes().size(), 1u);
    EXPECT_EQ(run.MessageBoxes()[0].text, recovery ? std::string(kNoMedia) : kNoMediaWithHint);
  }
}

TEST_F(ScanSourceTest, BackupFileJobsFillTheFiveColumnLayout) {
  MapFolders("CD");
  BackupFileLayout layout;
  // Version words hold the major number in the high byte and the minor in the low byte, both shown
  // in hex: 0x0102 gives 1.02 and 0x0A05 gives A.05.
  layout.writerVersion = 0x0102;
  layout.formatVersion = 0x0A05;
  // The second job covers the lower limits. Its 0 strokes are listed as 1, and its time, 100
  // seconds after the start of 1970, is listed under the year 2000 with the time of day kept:
  // 00:01:40 AM.
  layout.jobs = {MakeJob(1000, 1688475909 /* 2023-07-04 13:05:09 */), MakeJob(0, 100)};
  PutBackupFile('D', layout);
  CVoskCFDlg dlg;
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
  auto snap = RunWindow(dlg);
  EXPECT_THAT(Texts(), IsEmpty());
  const ControlSnapshot& list = *snap->Control(IDC_LIST_JOBS);
  // Other tests address cells by these positions: 0 is the name, 2 the dictionary flag and 4 the
  // strokes.
  EXPECT_THAT(Headings(list),
              ElementsAre("Job Name", "Date", "Job Dictionary", "Time File", "Strokes"));
  EXPECT_THAT(Column(list, 0), ElementsAre("VOSK.001", "VOSK.002"));
  EXPECT_THAT(Column(list, 1), ElementsAre("07-04-2023  01:05:09 PM", "01-01-2000  00:01:40 AM"));
  EXPECT_THAT(Column(list, 2), ElementsAre("N", "N"));
  EXPECT_THAT(Column(list, 3), ElementsAre("Y", "Y"));
  EXPECT_THAT(Column(list, 4), ElementsAre("1000", "1"));
  EXPECT_EQ(snap->Control(IDC_WRITER_VERSION)->text, "Vosk Version: 1.02");
  EXPECT_EQ(snap->Control(IDC_CARD_VERSION)->text, "CF Version: A.05");
  EXPECT_TRUE(snap->Control(IDC_WRITER_VERSION)->visible);
  EXPECT_TRUE(snap->Control(IDC_CARD_VERSION)->visible);
  EXPECT_EQ(dlg.m_strSource, "D:\\steno.bak");
  // For a backup file the source size is the size of the whole file, header included.
  EXPECT_EQ(dlg.m_cbSource, std::filesystem::file_size(Folder('D') + "/steno.bak"));
  EXPECT_TRUE(dlg.m_header.HasVoskMagic());
}

TEST_F(ScanSourceTest, EmptyBackupReportsAndStillShowsTheLabels) {
  MapFolders("CD");
  BackupFileLayout layout;
  layout.writerVersion = 0;
  layout.formatVersion = 0;
  PutBackupFile('D', layout);
  CVoskCFDlg dlg;
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
  auto snap = RunWindow(dlg);
  // The file was found but holds no jobs, so the notice names it instead of speaking of missing
  // media. The hint follows because recovery mode is off.
  EXPECT_THAT(Texts(), ElementsAre(std::string("No Files were found in D:\\steno.bak.\n\n") +
                                   kRecoveryHint));
  EXPECT_THAT(snap->Control(IDC_LIST_JOBS)->rows, IsEmpty());
  EXPECT_EQ(snap->Control(IDC_WRITER_VERSION)->text, "Vosk Version: Unknown");
  EXPECT_EQ(snap->Control(IDC_CARD_VERSION)->text, "CF Version: Old Beta Format");
  EXPECT_TRUE(snap->Control(IDC_WRITER_VERSION)->visible);
}

TEST_F(ScanSourceTest, FileWithoutHeaderLeavesNoHeaderBehind) {
  MapFolders("CD");
  BackupFileLayout layout;
  // The jobs then start without a header before them. The scan must still find the job, and the
  // dialog's header must read as zeros, which gives the same labels as version 0.
  layout.withHeader = false;
  layout.jobs = {MakeJob(5)};
  PutBackupFile('D', layout);
  CVoskCFDlg dlg;
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
  auto snap = RunWindow(dlg);
  EXPECT_EQ(snap->Control(IDC_LIST_JOBS)->rows.size(), 1u);
  EXPECT_FALSE(dlg.m_header.HasVoskMagic());
  EXPECT_EQ(dlg.m_header.writerVersion(), 0u);
  EXPECT_EQ(snap->Control(IDC_WRITER_VERSION)->text, "Vosk Version: Unknown");
  EXPECT_EQ(snap->Control(IDC_CARD_VERSION)->text, "CF Version: Old Beta Format");
}

TEST_F(ScanSourceTest, DriveWithCardMarkerAndBackupFileIsACard) {
  MapFolders("CD");
  BackupFileLayout layout;
  layout.jobs = {MakeJob(5)};
  PutBackupFile('D', layout);
  // Any three characters before Backup.BIN mark a card, and the marker wins over the steno.bak
  // beside it: the job in that file is not listed.
  root_.WriteText("D/ABCBackup.BIN", "marker");
  CVoskCFDlg dlg;
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
  auto snap = RunWindow(dlg);
  // A folder has no raw card to read: the card scan finds nothing.
  EXPECT_THAT(Texts(), ElementsAre("No Files were found in D:\\???Backup.BIN.\n"));
  EXPECT_TRUE(dlg.m_bCardSource);
  // The source name keeps the search pattern, not the name of the marker that matched it.
  EXPECT_EQ(dlg.m_strSource, "D:\\???Backup.BIN");
  // The six bytes of the text "marker": the size is that of the marker file, not of steno.bak.
  EXPECT_EQ(dlg.m_cbSource, 6u);
  EXPECT_THAT(Headings(*snap->Control(IDC_LIST_JOBS)), ElementsAre("Job Name", "Size"));
  EXPECT_EQ(snap->Control(IDC_WRITER_VERSION)->text, "Orlaquin Backup Card");
  EXPECT_EQ(snap->Control(IDC_CARD_VERSION)->text, " ");
}

TEST_F(ScanSourceTest, CancelDuringThePauseShowsTheCancelNoticeAndNoList) {
  MapFolders("CD");
  BackupFileLayout layout;
  layout.jobs = {MakeJob(5), MakeJob(6)};
  // C: is the drive of the first scan, the one that keeps quiet when it finds nothing.
  PutBackupFile('C', layout);  // the first scan reads C: and is cancelled
  CVoskCFDlg dlg;
  // The click waits until the reading dialog itself is waiting, so the cancel arrives in the
  // middle of the scan.
  ui.Click(IDD_READING, IDCANCEL).WhenWaiting();
  auto snap = RunWindow(dlg);
  EXPECT_THAT(Texts(), ElementsAre(kCanceled)) << "even the first scan reports a cancel";
  // The file holds two jobs, yet a cancelled scan leaves no list at all, not a partial one.
  EXPECT_EQ(dlg.m_pJobList, nullptr);
  EXPECT_THAT(snap->Control(IDC_LIST_JOBS)->rows, IsEmpty());
  EXPECT_FALSE(snap->Control(IDC_WRITER_VERSION)->visible);
}

// A header click sorts by its column (a second click turns the direction),
// and the records themselves follow: row i stays the i-th record.
TEST_F(ScanSourceTest, HeaderClicksSortTheRowsAndTheRecords) {
  MapFolders("C");
  BackupFileLayout layout;
  // Names follow the order in the file, so VOSK.001 has 30 strokes, VOSK.002 has 10 and VOSK.003
  // has 20.
  layout.jobs = {MakeJob(30), MakeJob(10), MakeJob(20)};
  PutBackupFile('C', layout);
  CVoskCFDlg dlg;
  std::vector<std::pair<int, bool>> states;
  // Only queued here and run later inside DoModal, so everything it captures by reference has to
  // live until RunWindow returns.
  auto record = [&](HWND) { states.emplace_back(dlg.m_nSortColumn, dlg.m_bSortAscending); };
  // Gives the list a selection first; without it the check for an empty selection at the end would
  // prove nothing.
  ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {1});
  ui.ClickColumn(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, 4).Do(IDD_VOSKCF_DIALOG, record);
  ui.ClickColumn(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, 4).Do(IDD_VOSKCF_DIALOG, record);
  ui.ClickColumn(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, 2).Do(IDD_VOSKCF_DIALOG, record);
  std::vector<std::string> records;
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
    // Walks the linked records rather than the rows, since code that takes row i for record i
    // relies on both having been reordered.
    for (const BackupJob* job = dlg.m_pJobList; job != nullptr; job = job->pNext) {
      records.push_back(job->szName);
    }
  });
  auto snap = RunWindow(dlg);
  // A new column starts ascending and the same column again turns over. The strokes go 10, 20, 30
  // and then 30, 20, 10; the click on column 2 compares equal flags and must leave that order
  // alone.
  EXPECT_THAT(states, ElementsAre(std::pair{4, true}, std::pair{4, false}, std::pair{2, true}));
  const ControlSnapshot& list = *snap->Control(IDC_LIST_JOBS);
  // Strokes descending, then column 2, whose flags are all equal: kept.
  EXPECT_THAT(Column(list, 4), ElementsAre("30", "20", "10"));
  EXPECT_THAT(Column(list, 0), ElementsAre("VOSK.001", "VOSK.003", "VOSK.002"));
  EXPECT_THAT(records, ElementsAre("VOSK.001", "VOSK.003", "VOSK.002"));
  EXPECT_THAT(list.SelectedRows(), IsEmpty()) << "rebuilding the rows clears the selection";
}

TEST_F(ScanSourceTest, MissingMarkerModeRenamesColumnTwoAndBlanksUnflaggedJobs) {
  MapFolders("C");
  BackupFileLayout layout;
  layout.jobs = {MakeJob(3)};
  PutBackupFile('C', layout);
  CVoskCFDlg dlg;
  // The first scan has already filled the list with the mode off, so the new heading and cells
  // appear only through the second scan.
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
    dlg.m_bMissingMarker = true;
    dlg.ScanSource(true);
  });
  auto snap = RunWindow(dlg);
  const ControlSnapshot& list = *snap->Control(IDC_LIST_JOBS);
  EXPECT_EQ(list.columns[2].text, "Missing Marker");
  // A job without the flag gets a single space here, where the normal layout shows "N".
  EXPECT_THAT(Column(list, 2), ElementsAre(" "));
}

TEST_F(ScanSourceTest, RecoveryScanAfterACardShowsJobColumns) {
  MapFolders("C");
  // Makes the first scan switch to the card layout with its two columns, which the later scan has
  // to replace by the five job columns.
  root_.WriteText("C/XYZBackup.BIN", "marker");
  cardlark_test::RawVolumeLayout volume;
  volume.sectors = 128;
  // Places a job of 7 strokes at sector 40, outside any file, where only a sector by sector search
  // comes across it.
  volume.strayJobs = {{40, MakeJob(7)}};
  DriveInfo v;
  v.letter = 'V';
  v.type = DRIVE_REMOVABLE;
  v.volumePath = v.diskPath =
      root_.WriteFile("volume.img", cardlark_test::BuildRawVolume(volume).bytes);
  DriveTable::Instance().AddDrive(v);
  CVoskCFDlg dlg;
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
    // The first scan took C: as a card; now read drive V: as a raw volume.
    dlg.m_bRawDrive = true;
    dlg.m_cmbSource.SetCurSel(dlg.m_cmbSource.FindStringExact(-1, "V:"));
    dlg.ScanSource(true);
  });
  auto snap = RunWindow(dlg);
  const ControlSnapshot& list = *snap->Control(IDC_LIST_JOBS);
  EXPECT_THAT(Headings(list),
              ElementsAre("Job Name", "Date", "Job Dictionary", "Time File", "Strokes"));
  EXPECT_THAT(Column(list, 0), ElementsAre("VOSK.001"));
  EXPECT_THAT(Column(list, 4), ElementsAre("7"));
  // A raw volume has no backup file behind it, so the size is 0 and the source is named by its
  // device path.
  EXPECT_EQ(dlg.m_cbSource, 0u);
  EXPECT_EQ(dlg.m_strSource, "\\\\.\\V:");
}

TEST_F(ScanSourceTest, UnreadableSectorsAreReportedOnceAfterTheScan) {
  cardlark_test::RawVolumeLayout volume;
  volume.sectors = 128;
  // The jobs lie at sectors 40 and 100, so the bad sectors used below, 60 and then 0 and 1, touch
  // neither and both rows must survive.
  volume.strayJobs = {{40, MakeJob(7)}, {100, MakeJob(3)}};
  const auto bytes = cardlark_test::BuildRawVolume(volume).bytes;
  struct Case {
    const char* what;
    MediumFaults faults;
    std::vector<std::string> rows;
    std::vector<std::string> texts;
    DWORD unreadable;
  };
  auto bad = [](std::set<std::uint64_t> sectors) {
    MediumFaults f;
    f.badSectors = std::move(sectors);
    return f;
  };
  MediumFaults gone;
  // The medium is gone before the first byte is read. That must count as no medium, not as a drive
  // full of unreadable sectors, so the expected count is 0. The notice lacks the hint because
  // recovery mode is on.
  gone.pullAfterBytes = 0;
  const Case cases[] = {
      {"undamaged: nothing more is said", {}, {"VOSK.001", "VOSK.002"}, {}, 0},
      {"one bad sector between the jobs",
       bad({60}),
       {"VOSK.001", "VOSK.002"},
       {"1 unreadable sector(s) on drive V: were read as zeros.\nJobs lying on them may be "
        "incomplete."},
       1},
      // The window's first read fails too, which shows a medium, not none.
      {"the first two sectors",
       bad({0, 1}),
       {"VOSK.001", "VOSK.002"},
       {"2 unreadable sector(s) on drive V: were read as zeros.\nJobs lying on them may be "
        "incomplete."},
       2},
      {"no medium at all", gone, {}, {kNoMedia}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessBackend run;
    CVoskCFDlg dlg;
    ScanFaultyDriveV(run, dlg, bytes, c.faults, /*rawDrive=*/true);
    std::vector<std::string> texts;
    for (const auto& box : run.MessageBoxes()) {
      texts.push_back(box.text);
      EXPECT_EQ(box.Icon(), MB_ICONINFORMATION);
    }
    // Compares the full list, so a notice given twice fails as well, and so does any notice for
    // the undamaged disk.
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(Column(*run.LastSnapshot(IDD_VOSKCF_DIALOG)->Control(IDC_LIST_JOBS), 0), c.rows);
    EXPECT_EQ(dlg.m_nUnreadableSectors, c.unreadable);
  }
}

// A card image whose file system's own records do not read (its boot
// sector, its FAT, its root folder) is an unreadable drive, named with the
// system's reason, and never a drive without media or files.
// Linux only: the image is made by mkfs.fat and mtools at run time.
#ifndef _WIN32
TEST_F(ScanSourceTest, UnreadableFileSystemRecordsAreReportedAsAnUnreadableDrive) {
  std::string missing;
  // FatToolsAvailable names the tool it did not find, and the skip message passes that on.
  if (!cardlark_test::FatToolsAvailable(false, &missing)) GTEST_SKIP() << missing << " is missing";
  BackupFileLayout layout;
  layout.jobs = {MakeJob(5), MakeJob(9)};
  const auto backup = cardlark_test::BuildBackupFile(layout).bytes;
  const std::string unreadable =
      "Unable to read drive V: (disk image in memory): Input/output error";
  const std::string openFailed = "Unable to open file: V:\\steno.bak";
  for (const int fatBits : {16, 32}) {
    SCOPED_TRACE(fatBits);
    cardlark_test::FatImageOptions options;
    options.fatBits = fatBits;
    // The FAT type follows from the number of clusters, and FAT32 needs at least 65525. 40 MiB has
    // 81920 sectors of 512 bytes and can hold that many clusters; 16 MiB has 32768 and cannot.
    options.volumeBytes = fatBits == 32 ? 40u << 20 : 16u << 20;
    options.jobs = {cardlark_test::FatJob::PutFile("steno.bak", backup)};
    std::string error;
    const auto image = cardlark_test::BuildFatImage(options, &error);
    ASSERT_TRUE(image) << error;
    // Read from the undamaged image, so the cases can aim at the right sectors. Data clusters are
    // numbered from 2: a FAT32 root in cluster 2 starts exactly at dataOffset, one in cluster 3 a
    // cluster later.
    FatGeometry geo;
    ASSERT_TRUE(ReadFatGeometry(*MakeMemoryDevice(image->bytes), geo));
    // The root folder: FAT16's fixed area, or FAT32's first cluster.
    const std::uint64_t rootOffset =
        fatBits == 32 ? geo.dataOffset + std::uint64_t{geo.rootCluster - 2} * geo.bytesPerCluster
                      : geo.rootDirOffset;
    struct Case {
      const char* what;
      std::set<std::uint64_t> badSectors;
      std::vector<std::string> texts;
      std::vector<std::string> rows;
    };
    // Bad sectors are given by number, so byte offsets are divided by 512. One bad sector at the
    // start of a structure is enough to make the drive unreadable.
    const Case cases[] = {
        {"every sector reads", {}, {}, {"VOSK.001", "VOSK.002"}},
        {"the boot sector", {0}, {unreadable}, {}},
        {"the root folder", {rootOffset / 512}, {unreadable}, {}},
        // The folder still names the file, but where its data lies is lost.
        {"the FAT", {geo.fatOffset / 512}, {openFailed, kCanceled, unreadable}, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      MediumFaults faults;
      faults.badSectors = c.badSectors;
      HeadlessBackend run;
      CVoskCFDlg dlg;
      // Recovery mode stays off, so the scan goes through the file system, whose records are what
      // the faults hit.
      ScanFaultyDriveV(run, dlg, image->bytes, faults, /*rawDrive=*/false);
      std::vector<std::string> texts;
      for (const auto& box : run.MessageBoxes()) texts.push_back(box.text);
      EXPECT_EQ(texts, c.texts);
      EXPECT_EQ(Column(*run.LastSnapshot(IDD_VOSKCF_DIALOG)->Control(IDC_LIST_JOBS), 0), c.rows);
      // The flag must be set in each damaged case and stay clear for the image that reads in full.
      EXPECT_EQ(dlg.m_bSourceUnreadable, !c.badSectors.empty());
    }
  }
}
#endif  // _WIN32

// Linux only: FIFOs (mkfifo) are files in a folder there; Windows' named
// pipes are not. And a file locked by its mode bits from a process that has
// dropped its rights to another user is a POSIX way of refusing a read.
#ifndef _WIN32
TEST_F(ScanSourceTest, BackupFileThatIsAFifoIsRefusedWithoutBlocking) {
  MapFolders("CD");
  const std::string fifo = Folder('D') + "/steno.bak";
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. The scan therefore has to notice the kind of file without waiting on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ::alarm(60);  // an open that blocks ends the test here instead of hanging it
  CVoskCFDlg dlg;
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
  RunWindow(dlg);
  ::alarm(0);
  // Three notices in this order: the file does not open, the reading ends as cancelled, and then
  // the drive is reported with the reason.
  EXPECT_THAT(Texts(), ElementsAre("Unable to open file: D:\\steno.bak", kCanceled,
                                   "Unable to read drive D: (" + fifo +
                                       "): a FIFO (named pipe) is not a file, a folder or a "
                                       "block device"));
  EXPECT_EQ(ui.MessageBoxes().back().Icon(), MB_ICONINFORMATION);
  EXPECT_TRUE(dlg.m_bSourceUnreadable);
}

TEST_F(ScanSourceTest, SourceWithoutReadPermissionIsReportedWithTheSystemsReason) {
  // The scan runs as another user, who must be able to pass through this folder. Otherwise the
  // refusal would come from here and not from the path each case locks.
  std::filesystem::permissions(
      root_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
  BackupFileLayout layout;
  layout.jobs = {MakeJob(5)};
  const auto backup = cardlark_test::BuildBackupFile(layout).bytes;
  struct Case {
    const char* what;
    std::string drivePath;   // what drive D: stands for
    std::string lockedPath;  // made unreadable (mode 000)
    std::vector<std::string> texts;
  };
  const std::string image = root_.WriteFile("card.img", backup);
  root_.WriteFile("open/steno.bak", backup);
  std::filesystem::create_directories(root_ / "locked");
  const Case cases[] = {
      {"an image file",
       image,
       image,
       {"Unable to read drive D: (" + image + "): Permission denied"}},
      {"a folder",
       root_ / "locked",
       root_ / "locked",
       {"Unable to read drive D: (" + (root_ / "locked") + "): Permission denied"}},
      {"the backup file in a folder",
       root_ / "open",
       root_ / "open/steno.bak",
       {"Unable to open file: D:\\steno.bak", kCanceled,
        "Unable to read drive D: (" + (root_ / "open/steno.bak") + "): Permission denied"}},
  };
  for (const Case& c : cases) {
    // Mode bits do not stop a process running as root, which is why the scan below also has to
    // give up its rights.
    std::filesystem::permissions(c.lockedPath, std::filesystem::perms::none);
    // The body hands back its findings as one string: each notice ended by \x1e, then "unreadable"
    // or "read". The separator keeps the borders between notices visible in the comparison.
    const auto texts = cardlark_test::RunWithoutReadRights(c.lockedPath, [&] {
      DriveTableOptions opts;
      opts.autoDrives = false;
      opts.mappings = {{'C', root_.path()}, {'D', c.drivePath}};
      std::string error;
      // A failed setup returns its error in place of the notices, so the comparison below fails
      // and shows it.
      if (!DriveTable::Instance().Configure(opts, &error)) return "configure: " + error;
      CVoskCFDlg dlg;
      ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
      RunWindow(dlg);
      std::string all;
      for (const auto& text : Texts()) all += text + "\x1e";
      return all + (dlg.m_bSourceUnreadable ? "unreadable" : "read");
    });
    // Comes before the skip, which leaves the test at once: a folder left at mode 000 could keep
    // the temporary folder from being removed.
    std::filesystem::permissions(c.lockedPath, std::filesystem::perms::owner_all);
    if (!texts) GTEST_SKIP() << "cannot drop the rights to read " << c.lockedPath;
    std::string expected;
    for (const auto& text : c.texts) expected += text + "\x1e";
    EXPECT_EQ(*texts, expected + "unreadable") << c.what;
  }
}
#endif  // _WIN32

TEST(VersionLabelTest, TextsFromTheHeaderWords) {
  struct Case {
    DWORD writer;
    DWORD format;
    const char* writerText;
    const char* cardText;
  };
  // The last case shows two limits. Only the low 16 bits are printed, so 0x10000 gives 0.00, yet
  // the old beta text needs the whole value to be 0. The low byte is padded to two digits: 0xFF0F
  // gives FF.0F.
  for (const Case& c : {Case{0x0102, 0x0A05, "Vosk Version: 1.02", "CF Version: A.05"},
                        Case{0, 0, "Vosk Version: Unknown", "CF Version: Old Beta Format"},
                        Case{0xFF0F, 0x10000, "Vosk Version: FF.0F", "CF Version: 0.00"}}) {
    BackupHeader h;
    h.set_writerVersion(c.writer);
    h.set_formatVersion(c.format);
    EXPECT_EQ(WriterVersionText(h).str(), c.writerText);
    EXPECT_EQ(CardVersionText(h).str(), c.cardText);
  }
}

}  // namespace
}  // namespace cardlark
