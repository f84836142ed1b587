// The main window's Print List command on the headless backend: the Save As
// question, the file's lines, the three messages, and the lines one by one.
#include "app/print_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "cardlark_test/host_drive.h"
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "framework/headless/headless.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark {
namespace {

using cardlark_test::MakeJob;
using cardlark_test::ReadHostFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

BackupJob Job(DWORD tTime, DWORD cbSize) {
  BackupJob job{};
  job.tTime = tTime;
  job.cbSize = cbSize;
  return job;
}

TEST(PrintListLine, FormatsNumberDateStampAndStrokes) {
  const DWORD t = cardlark_test::Utc(2023, 7, 4, 13, 5, 9);  // 0x64A41905
  struct Case {
    const char* name;
    int n;
    BackupJob job;
    LONG bias;
    bool card;
    const char* line;
  };
  const Case cases[] = {
      {"first line", 0, Job(t, 8000), 0, false,
       "VOSK.000   07-04-2023  01:05:09 PM  (0x64A41905)  1000\n"},
      {"the 1001st line has four digits", 1000, Job(t, 16), 0, false,
       "VOSK.1000   07-04-2023  01:05:09 PM  (0x64A41905)  2\n"},
      {"7 bytes are 0 strokes", 1, Job(t, 7), 0, false,
       "VOSK.001   07-04-2023  01:05:09 PM  (0x64A41905)  0\n"},
      {"the bias is taken back off", 2, Job(t + 300 * 60, 8), 300, false,
       "VOSK.002   07-04-2023  06:05:09 PM  (0x64A41905)  1\n"},
      {"a bias east of UTC", 3, Job(t - 540 * 60, 8), -540, false,
       "VOSK.003   07-04-2023  04:05:09 AM  (0x64A41905)  1\n"},
      {"the stamp loses bit 31", 4, Job(0x00000010, 8), 1, false,
       "VOSK.004   01-01-1970  00:00:16 AM  (0x7FFFFFD4)  1\n"},
      {"noon", 5, Job(cardlark_test::Utc(2024, 2, 29, 12, 0, 0), 0), 0, false,
       "VOSK.005   02-29-2024  12:00:00 PM  (0x65E071C0)  0\n"},
      {"a card job: its own word, unconverted", 6, Job(t, 3 * 512), 300, true,
       "VOSK.006   07-04-2023  01:05:09 PM  (0x64A41905)  192\n"},
      {"a card job after 2038", 7, Job(0x80000005u, 512), 0, true,
       "VOSK.007   01-19-2038  03:14:13 AM  (0x80000005)  64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatPrintListLine(c.n, c.job, c.bias, c.card), c.line);
  }
}

class PrintListTest : public ::testing::Test {
 protected:
  PrintListTest() : previous_(InstallBackend(&ui)) {
    (void)theApp;
    InstallCardlarkResources();
    DriveTable::Instance().Clear();
    for (char letter : {'C', 'D'}) {
      std::filesystem::create_directories(root_ / std::string(1, letter));
      DriveInfo info;
      info.letter = letter;
      info.type = DRIVE_FIXED;
      info.rootDir = root_ / std::string(1, letter);
      DriveTable::Instance().AddDrive(info);
    }
    // On Windows the Save As answer is a host path, a path on the machine's
    // drive of the temporary folder (C: on a usual machine and under Wine),
    // which the folder drive above stood for: that drive is the machine's.
    cardlark_test::AddTempFolderDrive();
  }
  ~PrintListTest() override {
    InstallBackend(previous_);
    DriveTable::Instance().Clear();
  }

  void PutBackupFile(char letter, const std::vector<cardlark_test::StenoJob>& jobs) {
    cardlark_test::BackupFileLayout layout;
    layout.jobs = jobs;
    layout.dataSectors = static_cast<std::uint32_t>(jobs.size() + 8);
    // The slot table (4 bytes a slot) sits between the header and the data.
    const std::uint32_t slots = layout.dataSectors / layout.sectorsPerSlot + 1;
    layout.dataStart = 2 + slots * 4 / 512;
    root_.WriteFile(std::string(1, letter) + "/steno.bak",
                    cardlark_test::BuildBackupFile(layout).bytes);
  }

  // Runs the window: the print-list option on, a scan of `source` (none for
  // ""), the Print List command answered with `file`, then Quit.
  void RunPrintList(const std::string& source, std::optional<std::string> file) {
    CVoskCFDlg dlg;
    ui.Do(IDD_VOSKCF_DIALOG, [&dlg](HWND) {
      dlg.m_bPrintList = true;
      dlg.ShowOptionState();
    });
    if (!source.empty()) ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, source);
    ui.AnswerFile(std::move(file));
    ui.Click(IDD_VOSKCF_DIALOG, IDC_PRINT_LIST);
    ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
  }

  std::string Output() const {
    const auto bytes = ReadHostFile(file_);
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : ui.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  cardlark_test::ScopedTimeZone utc_{"UTC"};
  HeadlessBackend ui;
  cardlark_test::TempDir root_;
  std::string file_ = root_ / "list.txt";

 private:
  Backend* previous_;
};

TEST_F(PrintListTest, WritesOneLineFeedEndedLinePerJob) {
  PutBackupFile('D', {MakeJob(12, 1688475909 /* 13:05:09 UTC */), MakeJob(0, 1688475910)});
  RunPrintList("D:", root_ / "list");

  EXPECT_EQ(Output(),
            "VOSK.000   07-04-2023  01:05:09 PM  (0x64A41905)  12\n"
            "VOSK.001   07-04-2023  01:05:10 PM  (0x64A41906)  0\n");
  EXPECT_THAT(Texts(), ElementsAre("Print Completed"));
  const MessageBoxRecord& done = ui.MessageBoxes()[0];
  EXPECT_EQ(done.caption, "Done");
  EXPECT_EQ(done.type, static_cast<UINT>(MB_OK));
  EXPECT_EQ(done.ownerTemplate, IDD_VOSKCF_DIALOG);
  // The Save As dialog: "txt" added to a name without an extension.
  ASSERT_EQ(ui.FileDialogs().size(), 1u);
  const SaveFileRequest& request = ui.FileDialogs()[0].request;
  EXPECT_FALSE(request.openFile);
  EXPECT_EQ(request.defaultExtension, "txt");
  EXPECT_EQ(request.fileName, "");
  EXPECT_EQ(request.filter, "Text (*.txt)|*.txt||");
  EXPECT_TRUE(request.flags & OFN_OVERWRITEPROMPT);
}

TEST_F(PrintListTest, EmptyListStillWritesAnEmptyFile) {
  RunPrintList("", file_);
  EXPECT_TRUE(std::filesystem::exists(file_));
  EXPECT_EQ(std::filesystem::file_size(file_), 0u);
  EXPECT_THAT(Texts(), ElementsAre("Print Completed"));
}

TEST_F(PrintListTest, LinesCountFromZeroWithFourDigitsFromTheThousandth) {
  std::vector<cardlark_test::StenoJob> jobs;
  for (std::uint32_t i = 0; i < 1001; ++i) jobs.push_back(MakeJob(1, 1688475909 + i));
  PutBackupFile('D', jobs);
  RunPrintList("D:", file_);

  const std::string out = Output();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[0].substr(0, 11), "VOSK.000   ");
  EXPECT_EQ(lines[1].substr(0, 11), "VOSK.001   ");
  EXPECT_EQ(lines[999].substr(0, 11), "VOSK.999   ");
  EXPECT_EQ(lines[1000], "VOSK.1000   07-04-2023  01:21:49 PM  (0x64A41CED)  1");
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST_F(PrintListTest, StampIsTheWritersWordInEveryTimeZone) {
  // The scan converts with the bias and the print takes it off again: the
  // date follows the zone, the stamp is the word the writer stored.
  struct Case {
    const char* tz;
    const char* line;
  };
  int ran = 0;
  for (const Case& c : {Case{"EST5", "VOSK.000   07-04-2023  06:05:09 PM  (0x64A41905)  3\n"},
                        Case{"JST-9", "VOSK.000   07-04-2023  04:05:09 AM  (0x64A41905)  3\n"}}) {
    SCOPED_TRACE(c.tz);
    cardlark_test::ScopedTimeZone zone(c.tz);
    // On Windows each zone's case runs in a process started in that zone.
    if (!zone.InEffect()) continue;
    ++ran;
    std::filesystem::remove(file_);
    PutBackupFile('D', {MakeJob(3, 0x64A41905)});
    HeadlessBackend run;
    InstallBackend(&run);
    CVoskCFDlg dlg;
    run.Do(IDD_VOSKCF_DIALOG, [&dlg](HWND) {
      dlg.m_bPrintList = true;
      dlg.ShowOptionState();
    });
    run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
    run.AnswerFile(file_);
    run.Click(IDD_VOSKCF_DIALOG, IDC_PRINT_LIST);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(&ui);
    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    EXPECT_EQ(Output(), c.line);
  }
  if (ran == 0) GTEST_SKIP() << "the time zone is fixed as a Windows process starts";
}

TEST_F(PrintListTest, ExistingFileIsReplacedOnlyAfterYes) {
  PutBackupFile('D', {MakeJob(2, 1688475909)});
  const std::string old =
      "an older list that is longer than the new one\r\n" + std::string(200, 'x');
  root_.WriteText("list.txt", old);

  // No: Save As asks for another name; none is given, so the command ends.
  RunPrintList("D:", file_);
  // The file is named as the Save As dialog answered it.
  const std::string question = file_ + " already exists.\nDo you want to replace it?";
  ASSERT_THAT(Texts(), ElementsAre(question, "Process Aborted by User"));
  EXPECT_EQ(ui.MessageBoxes()[0].Buttons(), static_cast<UINT>(MB_YESNO));
  EXPECT_EQ(ui.MessageBoxes()[1].caption, "Abort");
  EXPECT_EQ(ui.MessageBoxes()[1].type, static_cast<UINT>(MB_OK));
  EXPECT_EQ(Output(), old);

  // Yes: the new content replaces the old completely.
  HeadlessBackend yes;
  InstallBackend(&yes);
  CVoskCFDlg dlg;
  yes.Do(IDD_VOSKCF_DIALOG, [&dlg](HWND) {
    dlg.m_bPrintList = true;
    dlg.ShowOptionState();
  });
  yes.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
  yes.AnswerFile(file_);
  yes.AnswerMessageBox(IDYES);
  yes.Click(IDD_VOSKCF_DIALOG, IDC_PRINT_LIST);
  yes.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  dlg.DoModal();
  InstallBackend(&ui);
  std::vector<std::string> texts;
  for (const auto& box : yes.MessageBoxes()) texts.push_back(box.text);
  EXPECT_THAT(texts, ElementsAre(question, "Print Completed"));
  EXPECT_EQ(Output(), "VOSK.000   07-04-2023  01:05:09 PM  (0x64A41905)  2\n");
}

TEST_F(PrintListTest, CancelledSaveAsAndUncreatableFileEndTheCommand) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    const char* text;
    const char* caption;
  };
  const Case cases[] = {
      {"Save As cancelled", std::nullopt, "Process Aborted by User", "Abort"},
      {"a folder that does not exist", root_ / "missing/list.txt", "Unable to create file",
       "File Error"},
      {"a drive that does not exist", std::string("Q:\\list.txt"), "Unable to create file",
       "File Error"},
  };
  PutBackupFile('D', {MakeJob(2)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessBackend run;
    InstallBackend(&run);
    CVoskCFDlg dlg;
    run.Do(IDD_VOSKCF_DIALOG, [&dlg](HWND) {
      dlg.m_bPrintList = true;
      dlg.ShowOptionState();
    });
    run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
    run.AnswerFile(c.answer);
    run.Click(IDD_VOSKCF_DIALOG, IDC_PRINT_LIST);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(&ui);
    ASSERT_EQ(run.MessageBoxes().size(), 1u);
    EXPECT_EQ(run.MessageBoxes()[0].text, c.text);
    EXPECT_EQ(run.MessageBoxes()[0].caption, c.caption);
    EXPECT_EQ(run.MessageBoxes()[0].type, static_cast<UINT>(MB_OK));
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "missing"));
}

// Linux only: /dev/full, a device every write to fails for want of space.
#ifndef _WIN32
TEST_F(PrintListTest, FailedWriteNamesTheFileAndEndsWithoutCompletion) {
  // A name that leads to a device on which every write fails for want of space.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string full = root_ / "full.txt";
  std::filesystem::create_symlink("/dev/full", full);
  PutBackupFile('D', {MakeJob(2)});
  ui.AnswerMessageBox(IDYES);  // it exists: replace it
  RunPrintList("D:", full);
  EXPECT_THAT(Texts(), ElementsAre(full + " already exists.\nDo you want to replace it?",
                                   "Disk full while writing " + full + "."));
  EXPECT_EQ(ui.MessageBoxes()[1].Icon(), static_cast<UINT>(MB_ICONEXCLAMATION));
}
#endif  // _WIN32

TEST_F(PrintListTest, CardJobIsDatedByTheWordItsNameComesFrom) {
  using testsupport::CardImageBuilder;
  using testsupport::CardJob;
  CardImageBuilder card;
  for (const std::uint32_t time : {cardlark_test::Utc(2023, 7, 4, 13, 5, 9), 0x80000005u}) {
    CardJob job;
    job.time = time;
    job.packets = {testsupport::StrokePacket(testsupport::MakeStrokeEntries(4))};
    job.minRecords = 2;
    card.AddJob(job);
  }
  // Drive X: holds the marker file in its folder and the card as its disk.
  root_.WriteText("X/ABCBackup.BIN", "marker");
  DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, card.BuildDevice());
  DriveInfo x = *DriveTable::Instance().Find('X');
  x.rootDir = root_ / "X";
  DriveTable::Instance().AddDrive(x);
  {
    // A zone with a bias: card jobs take no conversion, in the list or here.
    cardlark_test::ScopedTimeZone zone("EST5");
    CARDLARK_SKIP_UNLESS_ZONE(zone);
    RunPrintList("X:", file_);
  }
  EXPECT_THAT(Texts(), ElementsAre("Print Completed"));
  // Newest first, each named and dated by its own time word. A two-record job
  // is one record long to the walk (512 bytes, printed as 512 >> 3).
  EXPECT_EQ(Output(),
            "VOSK.000   01-19-2038  03:14:13 AM  (0x80000005)  64\n"
            "VOSK.001   07-04-2023  01:05:09 PM  (0x64A41905)  64\n");
}

}  // namespace
}  // namespace cardlark
