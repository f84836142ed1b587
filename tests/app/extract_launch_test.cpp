// "OK" and "&All-in-One" in the main window on the headless backend: their
// three checks, the inputs they hand the Extracting dialog, and whole runs
// from the scan to the files on the destination for each kind of source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "cardlark_test/diskette_files.h"
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "extract/extract_dlg.h"
#include "framework/headless/headless.h"
#include "platform/blockdevice.h"
#include "platform/drivetable.h"
#include "platform/host.h"
#include "res/resource.h"

namespace cardlark {
namespace {

using cardlark_test::BackupFileLayout;
using cardlark_test::MakeJob;
using cardlark_test::ReadHostFile;
using cardlark_test::StrokeFileBytes;
using cardlark_test::TimeFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kNoRows[] = "Please select a drive that contains\nthe Backup Media.";
const char kNoSelection[] = "Please select file(s) to be processed.";
const char kSameDrives[] = "Source and Destination Drives\nmust be different.";

class ExtractLaunchTest : public ::testing::Test {
 protected:
  ExtractLaunchTest() : previous_(InstallBackend(&ui)) {
    (void)theApp;
    InstallCardlarkResources();
    DriveTable::Instance().Clear();
  }
  ~ExtractLaunchTest() override {
    InstallBackend(previous_);
    DriveTable::Instance().Clear();
  }

  std::string Folder(char letter) const { return root_ / std::string(1, letter); }
  void MapFolder(char letter) {
    std::filesystem::create_directories(Folder(letter));
    DriveInfo info;
    info.letter = letter;
    info.type = DRIVE_FIXED;
    info.rootDir = Folder(letter);
    DriveTable::Instance().AddDrive(info);
  }
  // C: holds a backup file of three jobs; D: is the destination.
  cardlark_test::BuiltBackupFile PutBackupFile() {
    layout_.jobs = {MakeJob(70), MakeJob(3), MakeJob(130)};
    auto built = cardlark_test::BuildBackupFile(layout_);
    root_.WriteFile("C/steno.bak", built.bytes);
    return built;
  }
  // The first scan reads C:, the destination list is set to `dest`, then
  // `script`, then Quit.
  DialogSnapshot RunWindow(CVoskCFDlg& dlg, const std::string& dest,
                           const std::function<void()>& script) {
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_DEST, dest);
    script();
    ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
    return *ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : ui.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  // Sends the All-in-One command, whose button never shows.
  void SendAllInOne() {
    ui.Do(IDD_VOSKCF_DIALOG, [](HWND hwnd) { SendMessageA(hwnd, WM_COMMAND, IDC_ALL_IN_ONE, 0); });
  }

  cardlark_test::ScopedTimeZone utc_{"UTC"};
  HeadlessBackend ui;
  cardlark_test::TempDir root_;
  BackupFileLayout layout_;

 private:
  Backend* previous_;
};

TEST_F(ExtractLaunchTest, TheThreeChecksComeInTheirOrder) {
  MapFolder('C');
  MapFolder('D');
  // No rows: the first message, whatever else holds.
  {
    CVoskCFDlg dlg;
    RunWindow(dlg, "C:", [&] {
      ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
      SendAllInOne();
    });
    EXPECT_THAT(Texts(), ElementsAre(kNoRows, kNoRows));
    EXPECT_EQ(ui.MessageBoxes()[0].Icon(), MB_ICONINFORMATION);
  }
  PutBackupFile();
  // Rows, none selected; then selected rows with the same drive on both sides.
  {
    CVoskCFDlg dlg;
    RunWindow(dlg, "C:", [&] {
      ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
      ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {1});
      ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
      SendAllInOne();
    });
    EXPECT_THAT(Texts(), ElementsAre(kNoRows, kNoRows, kNoSelection, kSameDrives, kSameDrives));
    EXPECT_EQ(ui.MessageBoxes().back().Icon(), MB_ICONINFORMATION);
    EXPECT_THAT(ui.OpenedDialogs(), ::testing::Not(::testing::Contains(IDD_EXTRACTING)));
  }
}

// With the output-folder option on, the destination list is greyed, and its
// entry is still compared with the source.
TEST_F(ExtractLaunchTest, TheGreyedDestinationIsStillComparedWithTheSource) {
  MapFolder('C');
  MapFolder('D');
  PutBackupFile();
  CVoskCFDlg dlg;
  const DialogSnapshot snap = RunWindow(dlg, "C:", [&] {
    ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
      dlg.m_bToFolder = true;
      dlg.m_strFolder = "D:\\jobs";
      dlg.ShowOptionState();
    });
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0});
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
  });
  EXPECT_THAT(Texts(), ElementsAre(kSameDrives));
  EXPECT_FALSE(snap.Control(IDC_COMBO_DEST)->enabled);
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/jobs"));
}

TEST_F(ExtractLaunchTest, OkExtractsTheSelectedJobsAndShowsTheRowsAgainUnselected) {
  MapFolder('C');
  MapFolder('D');
  const auto built = PutBackupFile();
  CVoskCFDlg dlg;
  const DialogSnapshot snap = RunWindow(dlg, "D:", [&] {
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0, 2});
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
  });
  EXPECT_THAT(Texts(), ElementsAre("2 jobs written to D:\\"));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/FILE.001"), StrokeFileBytes(layout_.jobs[0].strokes));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/Text/FILE001.HMS"),
            TimeFileBytes(layout_.jobs[0].strokes));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/FILE.003"), StrokeFileBytes(layout_.jobs[2].strokes));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/Text/FILE003.HMS"),
            TimeFileBytes(layout_.jobs[2].strokes));
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.002"));
  EXPECT_EQ(ReadHostFile(Folder('C') + "/steno.bak"), built.bytes) << "the source is never written";
  const ControlSnapshot& list = *snap.Control(IDC_LIST_JOBS);
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.Cell(0, 0), "VOSK.001 (written)");
  EXPECT_EQ(list.Cell(1, 0), "VOSK.002");
  EXPECT_EQ(list.Cell(2, 0), "VOSK.003 (written)");
  EXPECT_THAT(list.SelectedRows(), IsEmpty());
}

// Enter runs "OK" on the selection only while the job list holds the focus;
// elsewhere it does nothing and the window stays open. A double click on a
// row extracts that row.
TEST_F(ExtractLaunchTest, EnterInTheJobListAndADoubleClickRunOk) {
  struct Case {
    const char* name;
    std::function<void(HeadlessBackend&)> act;
    std::vector<std::string> written;  // files expected on D:, the others absent
  };
  const std::vector<Case> cases = {
      {"Enter in the job list",
       [](HeadlessBackend& op) {
         op.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0, 2});
         op.Focus(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS);
         op.PressEnter(IDD_VOSKCF_DIALOG);
       },
       {"FILE.001", "FILE.003"}},
      {"Enter in the source list",
       [](HeadlessBackend& op) {
         op.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0});
         op.Focus(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE);
         op.PressEnter(IDD_VOSKCF_DIALOG);
       },
       {}},
      {"Enter with no control focused",
       [](HeadlessBackend& op) {
         op.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {1});
         op.PressEnter(IDD_VOSKCF_DIALOG);
       },
       {}},
      {"double click on the second row",
       [](HeadlessBackend& op) { op.DoubleClickRow(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, 1); },
       {"FILE.002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapFolder('C');
    MapFolder('D');
    PutBackupFile();
    HeadlessBackend run;
    Backend* outer = InstallBackend(&run);
    CVoskCFDlg dlg;
    run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_DEST, "D:");
    c.act(run);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "only Quit ends the window";
    InstallBackend(outer);
    EXPECT_THAT(run.ScriptErrors(), IsEmpty()) << "a step found the window closed";
    // Only a run shows its summary.
    EXPECT_EQ(run.MessageBoxes().size(), c.written.empty() ? 0u : 1u);
    for (const char* name : {"FILE.001", "FILE.002", "FILE.003"}) {
      const bool expected = std::find(c.written.begin(), c.written.end(), name) != c.written.end();
      EXPECT_EQ(std::filesystem::exists(Folder('D') + "/" + name), expected) << name;
    }
    std::filesystem::remove_all(Folder('D'));
  }
}

// After a header click the rows are sorted, and OK writes the jobs of the
// rows selected then: the strokes column ascending puts the 3-stroke job on
// the first row, and that is the job written.
TEST_F(ExtractLaunchTest, OkAfterASortWritesTheJobsOfTheRowsSelected) {
  MapFolder('C');
  MapFolder('D');
  PutBackupFile();  // 70, 3 and 130 strokes
  CVoskCFDlg dlg;
  const DialogSnapshot snap = RunWindow(dlg, "D:", [&] {
    ui.ClickColumn(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, 4);  // strokes, ascending
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0, 2});
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
  });
  EXPECT_THAT(Texts(), ElementsAre("2 jobs written to D:\\"));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/FILE.001"), StrokeFileBytes(layout_.jobs[1].strokes));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/FILE.003"), StrokeFileBytes(layout_.jobs[2].strokes));
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.002"));
  const ControlSnapshot& list = *snap.Control(IDC_LIST_JOBS);
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.Cell(0, 0), "VOSK.002 (written)");
  EXPECT_EQ(list.Cell(2, 0), "VOSK.003 (written)");
}

// The source is the only drive: the window offers the user's folder for
// recovered jobs, and OK asks before making it. No leaves nothing made and
// nothing written; Yes makes it and the jobs go there.
TEST_F(ExtractLaunchTest, TheOfferedFolderIsMadeOnlyWhenTheOperatorSaysYes) {
  const char kQuestion[] =
      "The jobs go to your folder for recovered jobs, which does not exist yet:\n";
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    DriveTable::Instance().Clear();
    MapFolder('C');
    PutBackupFile();
    cardlark_test::TempDir home;
    const std::string folder = home / "Cardlark";
    HeadlessBackend run;
    Backend* outer = InstallBackend(&run);
    CVoskCFDlg dlg;
    dlg.m_strRecoveredJobsFolder = folder.c_str();
    run.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0, 2});
    run.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
    run.AnswerMessageBox(answer);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(outer);
    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    ASSERT_FALSE(run.MessageBoxes().empty());
    const MessageBoxRecord& asked = run.MessageBoxes()[0];
    EXPECT_EQ(ShowHostPaths(asked.text),
              kQuestion + host::ShownPath(folder) + "\n\nDo you want it created?");
    EXPECT_EQ(asked.type, MB_ICONQUESTION | MB_YESNO);
    if (answer == IDNO) {
      EXPECT_EQ(run.MessageBoxes().size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing made";
      EXPECT_THAT(run.OpenedDialogs(), ::testing::Not(::testing::Contains(IDD_EXTRACTING)));
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 0);
    } else {
      ASSERT_EQ(run.MessageBoxes().size(), 2u);
      EXPECT_EQ(ShowHostPaths(run.MessageBoxes()[1].text),
                "2 jobs written to " + host::ShownPath(folder));
      EXPECT_EQ(ReadHostFile(folder + "/FILE.001"), StrokeFileBytes(layout_.jobs[0].strokes));
      EXPECT_EQ(ReadHostFile(folder + "/FILE.003"), StrokeFileBytes(layout_.jobs[2].strokes));
    }
    std::filesystem::remove_all(root_ / "C");
  }
}

// An offered folder that is there already is used without a question.
TEST_F(ExtractLaunchTest, AnOfferedFolderThatIsThereIsUsedWithoutAQuestion) {
  MapFolder('C');
  PutBackupFile();
  cardlark_test::TempDir home;
  const std::string folder = home / "Cardlark";
  std::filesystem::create_directories(folder);
  CVoskCFDlg dlg;
  dlg.m_strRecoveredJobsFolder = folder.c_str();
  ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {1});
  ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  dlg.DoModal();
  EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
  ASSERT_EQ(ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(ShowHostPaths(ui.MessageBoxes()[0].text),
            "1 job written to " + host::ShownPath(folder));
  EXPECT_EQ(ReadHostFile(folder + "/FILE.002"), StrokeFileBytes(layout_.jobs[1].strokes));
}

TEST_F(ExtractLaunchTest, AllInOneWritesOnePairForTheSelection) {
  MapFolder('C');
  MapFolder('D');
  PutBackupFile();
  CVoskCFDlg dlg;
  RunWindow(dlg, "D:", [&] {
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {1, 2});
    SendAllInOne();
  });
  auto strokes = layout_.jobs[1].strokes;
  strokes.insert(strokes.end(), layout_.jobs[2].strokes.begin(), layout_.jobs[2].strokes.end());
  EXPECT_EQ(ReadHostFile(Folder('D') + "/FILE.001"), StrokeFileBytes(strokes));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/Text/FILE001.HMS"), TimeFileBytes(strokes));
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.002"));
}

// The folder chosen in the Options dialog takes the files; the greyed
// destination list is still compared with the source.
TEST_F(ExtractLaunchTest, TheOutputFolderOptionTakesTheFiles) {
  MapFolder('C');
  MapFolder('D');
  PutBackupFile();
  CVoskCFDlg dlg;
  RunWindow(dlg, "D:", [&] {
    ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
    ui.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
    ui.TypeText(IDD_OPTIONS, IDC_EDIT_FOLDER, "D:\\jobs");
    ui.AnswerMessageBox(IDYES);  // create it
    ui.Click(IDD_OPTIONS, IDOK);
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {1});
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
  });
  EXPECT_EQ(ReadHostFile(Folder('D') + "/jobs/FILE.002"), StrokeFileBytes(layout_.jobs[1].strokes));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/jobs/Text/FILE002.HMS"),
            TimeFileBytes(layout_.jobs[1].strokes));
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.002"));
}

// Recovery mode: the volume of E: is read sector by sector.
TEST_F(ExtractLaunchTest, RecoveryModeExtractsFromTheRawVolume) {
  MapFolder('C');
  MapFolder('D');
  cardlark_test::RawVolumeLayout volume;
  cardlark_test::VolumeArea area;
  area.headerSector = 100;
  area.jobs = {MakeJob(20), MakeJob(90)};
  volume.areas = {area};
  DriveTable::Instance().MapMemoryDisk(
      'E', DRIVE_REMOVABLE, MakeMemoryDevice(cardlark_test::BuildRawVolume(volume).bytes));
  CVoskCFDlg dlg;
  RunWindow(dlg, "D:", [&] {
    ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) { dlg.m_bRawDrive = true; });
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "E:");
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {1});
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
  });
  EXPECT_THAT(Texts(), ElementsAre("1 job written to D:\\"));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/FILE.002"), StrokeFileBytes(area.jobs[1].strokes));
  EXPECT_EQ(ReadHostFile(Folder('D') + "/Text/FILE002.HMS"), TimeFileBytes(area.jobs[1].strokes));
}

// ---- Backup card --------------------------------------------------------------------------

#ifndef _WIN32
bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }
bool RunSox(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// The data chunk of a RIFF/WAVE file; empty when there is none.
std::vector<std::uint8_t> DataChunk(const std::vector<std::uint8_t>& wav) {
  std::size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const std::uint32_t size = wav[pos + 4] | (wav[pos + 5] << 8) | (wav[pos + 6] << 16) |
                               (static_cast<std::uint32_t>(wav[pos + 7]) << 24);
    if (std::memcmp(wav.data() + pos, "data", 4) == 0 && pos + 8 + size <= wav.size()) {
      return std::vector<std::uint8_t>(wav.begin() + static_cast<long>(pos + 8),
                                       wav.begin() + static_cast<long>(pos + 8 + size));
    }
    pos += 8 + size + (size & 1);
  }
  return {};
}
#endif  // _WIN32

class CardLaunchTest : public ExtractLaunchTest {
 protected:
  // E: is a card: its files in a folder, the card itself behind its volume.
  void MapCard(const testsupport::CardImageBuilder& image) {
    MapFolder('E');
    root_.WriteText("E/ABCBackup.BIN", "backup marker");
    DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, image.BuildDevice());
    DriveInfo info = *DriveTable::Instance().Find('E');
    info.rootDir = Folder('E');
    DriveTable::Instance().AddDrive(info);
  }
};

// Linux only: sox (a Linux tool) makes the GSM audio and decodes the
// exported files at run time.
#ifndef _WIN32
TEST_F(CardLaunchTest, OkExportsTheSelectedCardJobsWithTheirAudio) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  const std::string tone = root_ / "tone.wav";
  const std::string gsm = root_ / "gsm.wav";
  ASSERT_TRUE(RunSox("sox -n -r 8000 -c 1 '" + tone + "' synth 1 sine 440"));
  ASSERT_TRUE(RunSox("sox '" + tone + "' -e gsm-full-rate '" + gsm + "'"));
  const auto audio = DataChunk(ReadHostFile(gsm));
  ASSERT_GE(audio.size(), 65u * 20);

  testsupport::CardImageBuilder image;
  for (std::uint32_t i = 0; i < 3; ++i) {
    testsupport::CardJob job;
    job.time = 1104589530 + i * 86400 * 31;  // 2005-01-01 14:25:30, then a month later each
    job.packets = {testsupport::StrokePacket(testsupport::MakeStrokeEntries(40 + i)),
                   testsupport::AudioPacket(audio)};
    image.AddJob(job);
  }
  MapCard(image);
  MapFolder('D');
  CVoskCFDlg dlg;
  const DialogSnapshot snap = RunWindow(dlg, "D:", [&] {
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "E:");
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0, 2});  // newest first
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
  });
  EXPECT_THAT(Texts(), ElementsAre("2 jobs written to D:\\"));
  EXPECT_EQ(ui.LastSnapshot(IDD_EXTRACTING)->result, IDOK);
  const ControlSnapshot& list = *snap.Control(IDC_LIST_JOBS);
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.Cell(0, 0), "20050304-142530 (written)");
  EXPECT_EQ(list.Cell(1, 0), "20050201-142530");
  EXPECT_THAT(list.SelectedRows(), IsEmpty());

  for (const char* name : {"200503/20050304-142530", "200501/20050101-142530"}) {
    const std::string base = Folder('D') + "/" + name;
    EXPECT_TRUE(std::filesystem::exists(base + ".qmstn")) << name;
    const std::string raw = root_ / "got.raw";
    ASSERT_TRUE(RunSox("sox '" + base + ".wav' -t raw -e signed -b 16 '" + raw + "'")) << name;
    const std::string refRaw = root_ / "ref.raw";
    ASSERT_TRUE(RunSox("sox '" + gsm + "' -t raw -e signed -b 16 '" + refRaw + "'"));
    EXPECT_EQ(ReadHostFile(raw), ReadHostFile(refRaw)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/200502"))
      << "the middle job was not selected";
}
#endif  // _WIN32

// An output folder on the card's own drive passes the comparison of the two
// lists' texts, but not the check of where the folder lies.
TEST_F(CardLaunchTest, OutputFolderOnTheSourceDriveIsRefused) {
  testsupport::CardImageBuilder image;
  testsupport::CardJob job;
  job.time = 1104589530;
  job.packets = {testsupport::StrokePacket(testsupport::MakeStrokeEntries(4))};
  image.AddJob(job);
  MapCard(image);
  MapFolder('D');
  std::filesystem::create_directories(Folder('E') + "/out");
  // (All-in-One is greyed while the source is a card: OK is the way here.)
  CVoskCFDlg dlg;
  RunWindow(dlg, "D:", [&] {
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "E:");
    ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
      dlg.m_bToFolder = true;
      dlg.m_strFolder = "E:\\out";
      dlg.ShowOptionState();
    });
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0});
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
  });
  EXPECT_THAT(Texts(), ElementsAre(std::string(kSameDrives) + "\n" + Folder('E') + "/out"));
  EXPECT_THAT(ui.OpenedDialogs(), ::testing::Not(::testing::Contains(IDD_EXTRACTING)));
  EXPECT_TRUE(std::filesystem::is_empty(Folder('E') + "/out"));
}

// All-in-One writes the diskette layout, which a card's jobs do not take: in
// advanced mode the button shows, greyed while the source is a card and
// usable again once a backup file is scanned; a command sent all the same
// writes nothing.
TEST_F(CardLaunchTest, AllInOneIsGreyedWhileTheSourceIsACard) {
  testsupport::CardImageBuilder image;
  testsupport::CardJob job;
  job.time = 1104589530;
  job.packets = {testsupport::StrokePacket(testsupport::MakeStrokeEntries(4))};
  image.AddJob(job);
  MapCard(image);
  MapFolder('C');
  MapFolder('D');
  PutBackupFile();
  CVoskCFDlg dlg;
  dlg.m_bAdvanced = true;
  DialogSnapshot onCard;
  RunWindow(dlg, "D:", [&] {
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "E:");
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0});
    ui.Do(IDD_VOSKCF_DIALOG, [&](HWND h) { onCard = TakeSnapshot(h); });
    SendAllInOne();
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "C:");
  });
  const DialogSnapshot onBackup = *ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_THAT(ui.OpenedDialogs(), ::testing::Not(::testing::Contains(IDD_EXTRACTING)));
  EXPECT_TRUE(onCard.Control(IDC_ALL_IN_ONE)->visible);
  EXPECT_FALSE(onCard.Control(IDC_ALL_IN_ONE)->enabled);
  EXPECT_TRUE(onBackup.Control(IDC_ALL_IN_ONE)->visible);
  EXPECT_TRUE(onBackup.Control(IDC_ALL_IN_ONE)->enabled);
  EXPECT_TRUE(std::filesystem::is_empty(Folder('D')));
}

// After every run the window says what it wrote and where, in one box: the
// count and folder, the jobs selected but not written (Cancel), and the jobs
// written under new names. "Open Folder" shows that folder; the rows of the
// jobs written keep their mark until the next scan.
class RunSummaryTest : public CardLaunchTest {
 protected:
  // The boxes of the run: their texts as the operator reads them.
  std::vector<std::string> ShownTexts(const HeadlessBackend& run) const {
    std::vector<std::string> texts;
    for (const auto& box : run.MessageBoxes()) texts.push_back(ShowHostPaths(box.text));
    return texts;
  }
};

TEST_F(RunSummaryTest, TheBoxSaysWhatWasWrittenWhereAndOpensTheFolder) {
  struct Case {
    const char* name;
    std::vector<int> rows;
    int cancelAfterSteps;  // 0: the run finishes
    int answer;            // IDOK or IDOPENFOLDER
    std::string text;      // with D: as "<D>"
    UINT buttons;
    std::vector<std::string> rowNames;
    // A time file left on D: by something else, which the run must not
    // replace (empty: none), and the start of the error box it brings.
    std::string timeFileThere = "";
    std::string failure = "";
  };
  const std::vector<Case> cases = {
      {"finished run, Open Folder",
       {0, 2},
       0,
       IDOPENFOLDER,
       "2 jobs written to <D>/",
       MB_OPENFOLDEROK,
       {"VOSK.001 (written)", "VOSK.002", "VOSK.003 (written)"}},
      {"finished run of one job, OK",
       {1},
       0,
       IDOK,
       "1 job written to <D>/",
       MB_OPENFOLDEROK,
       {"VOSK.001", "VOSK.002 (written)", "VOSK.003"}},
      {"cancelled after the first job",
       {0, 2},
       10,
       IDOPENFOLDER,
       "1 job written to <D>/\n\nThese jobs were not written:\nVOSK.003",
       MB_OPENFOLDEROK,
       {"VOSK.001 (written)", "VOSK.002", "VOSK.003"}},
      {"cancelled before the first job",
       {0, 2},
       2,
       IDOK,
       "0 jobs written to <D>/\n\nThese jobs were not written:\nVOSK.001\nVOSK.003",
       MB_OK,
       {"VOSK.001", "VOSK.002", "VOSK.003"}},
      {"an error at the second job",
       {0, 2},
       0,
       IDOPENFOLDER,
       "1 job written to <D>/\n\nThese jobs were not written:\nVOSK.003",
       MB_OPENFOLDEROK,
       {"VOSK.001 (written)", "VOSK.002", "VOSK.003"},
       "Text/FILE003.HMS",
       "Unable to create File: <D>/Text/FILE003.HMS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapFolder('C');
    MapFolder('D');
    PutBackupFile();
    if (!c.timeFileThere.empty()) root_.WriteText("D/" + c.timeFileThere, "keep");
    HeadlessBackend run;
    Backend* outer = InstallBackend(&run);
    CVoskCFDlg dlg;
    run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_DEST, "D:");
    run.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, c.rows);
    run.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
    if (c.cancelAfterSteps > 0)
      run.Click(IDD_EXTRACTING, IDCANCEL).AfterDispatch(WM_EXTRACTSTEP, c.cancelAfterSteps);
    if (!c.failure.empty()) run.AnswerMessageBox(IDOK);
    run.AnswerMessageBox(c.answer);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(outer);
    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    // <D> and the path after it, to the end of its line, as the machine
    // spells its paths.
    auto withD = [this](std::string text) {
      const std::size_t at = text.find("<D>");
      if (at == std::string::npos) return text;
      const std::size_t end = std::min(text.find('\n', at), text.size());
      return text.substr(0, at) + host::ShownPath(Folder('D') + text.substr(at + 3, end - at - 3)) +
             text.substr(end);
    };
    const std::string expected = withD(c.text);
    // The error's own box first, then the summary: one box for the run.
    if (c.failure.empty()) {
      EXPECT_THAT(ShownTexts(run), ElementsAre(expected));
    } else {
      EXPECT_THAT(ShownTexts(run), ElementsAre(::testing::StartsWith(withD(c.failure)), expected));
    }
    ASSERT_FALSE(run.MessageBoxes().empty());
    EXPECT_EQ(run.MessageBoxes().back().Buttons(), c.buttons);
    if (c.answer == IDOPENFOLDER) {
      ASSERT_EQ(run.OpenedFolders().size(), 1u);
      // Without the trailing separator the drive's root folder ends with,
      // which the C runtime's stat refuses on Windows.
      std::string opened = run.OpenedFolders()[0];
      while (opened.size() > 1 && (opened.back() == '/' || opened.back() == '\\'))
        opened.pop_back();
      EXPECT_TRUE(std::filesystem::equivalent(opened, Folder('D'))) << run.OpenedFolders()[0];
    } else {
      EXPECT_THAT(run.OpenedFolders(), IsEmpty());
    }
    const DialogSnapshot window = *run.LastSnapshot(IDD_VOSKCF_DIALOG);
    const ControlSnapshot& list = *window.Control(IDC_LIST_JOBS);
    ASSERT_EQ(list.rows.size(), c.rowNames.size());
    for (std::size_t i = 0; i < c.rowNames.size(); ++i)
      EXPECT_EQ(list.Cell(static_cast<int>(i), 0), c.rowNames[i]) << i;
    std::filesystem::remove_all(root_ / "C");
    std::filesystem::remove_all(Folder('D'));
  }
}

// A card job whose files are there already goes under a new name: the
// summary names it, with the month folder the jobs went to, in one box; a
// new scan clears the rows' marks.
TEST_F(RunSummaryTest, JobsUnderNewNamesAreInTheSameBoxAndTheMarksGoWithTheNextScan) {
  testsupport::CardImageBuilder image;
  for (std::uint32_t i = 0; i < 2; ++i) {
    testsupport::CardJob job;
    job.time = 1104589530 + i * 3600;  // 2005-01-01 14:25:30 and 15:25:30
    job.packets = {testsupport::StrokePacket(testsupport::MakeStrokeEntries(4 + i))};
    image.AddJob(job);
  }
  MapCard(image);
  MapFolder('D');
  CVoskCFDlg dlg;
  DialogSnapshot afterRun;
  RunWindow(dlg, "D:", [&] {
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "E:");
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {1});  // newest first: 14:25:30
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
    ui.SelectRows(IDD_VOSKCF_DIALOG, IDC_LIST_JOBS, {0, 1});
    ui.Click(IDD_VOSKCF_DIALOG, IDC_READ_SELECTED);
    ui.Do(IDD_VOSKCF_DIALOG, [&](HWND h) { afterRun = TakeSnapshot(h); });
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "E:");
  });
  const std::string month = Folder('D') + "/200501";
  const std::string shownMonth = host::ShownPath(month);
  EXPECT_THAT(ShownTexts(ui),
              ElementsAre("1 job written to " + shownMonth,
                          "2 jobs written to " + shownMonth +
                              "\n\nThese jobs were written under new names, as files of their "
                              "own names exist:\n20050101-142530 as 20050101-142530-2",
                          ::testing::_));
  EXPECT_TRUE(std::filesystem::exists(month + "/20050101-142530-2.qmstn"));
  const ControlSnapshot& marked = *afterRun.Control(IDC_LIST_JOBS);
  ASSERT_EQ(marked.rows.size(), 2u);
  EXPECT_EQ(marked.Cell(0, 0), "20050101-152530 (written)");
  EXPECT_EQ(marked.Cell(1, 0), "20050101-142530 (written)");
  const DialogSnapshot window = *ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  const ControlSnapshot& rescanned = *window.Control(IDC_LIST_JOBS);
  ASSERT_EQ(rescanned.rows.size(), 2u);
  EXPECT_EQ(rescanned.Cell(0, 0), "20050101-152530");
  EXPECT_EQ(rescanned.Cell(1, 0), "20050101-142530");
}

}  // namespace
}  // namespace cardlark
