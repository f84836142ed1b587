// A source drive that only administrators may read directly (Windows: a card
// reader's volume opened by a normal user): the window asks whether to
// restart as administrator and, on Yes, asks the system to start it again
// with the same arguments on the same drive, then ends. The system's refusal
// and the process's elevation are the tests' own: the drive table's refusal
// hook stands for CreateFileW's answer, the elevation probe for the token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "cardlark_test/temp_dir.h"
#include "framework/headless/headless.h"
#include "platform/drivetable.h"
#include "platform/host.h"
#include "platform/sourceaccess.h"
#include "res/resource.h"

namespace cardlark {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kQuestion[] =
    "Reading drive V: directly needs administrator rights. Restart Cardlark as administrator?";
const char kUnreadable[] = "Unable to read drive V: (\\\\.\\V:): Permission denied";
constexpr std::uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION

class AdministratorRestartTest : public ::testing::Test {
 protected:
  AdministratorRestartTest()
      : previous_(InstallBackend(&ui)),
        probe_(ReplaceElevationProbe([this] { return elevated_; })) {
    (void)theApp;
    InstallCardlarkResources();
  }
  ~AdministratorRestartTest() override {
    InstallBackend(previous_);
    ReplaceElevationProbe(std::move(probe_));
    DriveTable::Instance().Clear();
  }

  // Folder drive C:, and V:, a card reader's drive whose volume \\.\V: the
  // system refuses with `error`; its files, when it has a folder, are the
  // card's (a backup card: the marker file).
  void MapDrives(std::uint32_t error = ERROR_ACCESS_DENIED, bool card = false,
                 std::string volumePath = "\\\\.\\V:") {
    DriveTable::Instance().Clear();
    std::filesystem::create_directories(root_ / "C");
    DriveInfo c;
    c.letter = 'C';
    c.type = DRIVE_FIXED;
    c.rootDir = root_ / "C";
    DriveTable::Instance().AddDrive(c);
    DriveInfo v;
    v.letter = 'V';
    v.type = DRIVE_REMOVABLE;
    v.volumePath = std::move(volumePath);
    v.volumeRefusal = host::Failure{error, EACCES, {}};
    if (card) {
      root_.WriteText("V/ABCBackup.BIN", "marker");
      v.rootDir = root_ / "V";
    }
    DriveTable::Instance().AddDrive(v);
  }

  // Runs the window, the operator choosing V: (in recovery mode when
  // `recovery`) and then pressing Quit.
  void ChooseV(CVoskCFDlg& dlg, bool recovery) {
    dlg.m_programArgs = {"--output-folder", "C:\\Recovered Jobs\\", "--missing-marker"};
    ui.Do(IDD_VOSKCF_DIALOG, [&dlg, recovery](HWND) {
      dlg.m_bRawDrive = recovery;
      if (recovery) dlg.m_bMissingMarker = false;
    });
    ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "V:");
    ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    result_ = dlg.DoModal();
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : ui.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  // Whether the window ended by itself, its Quit never pressed.
  bool EndedByItself() const { return ui.StepsLeft() == 1 && result_ == IDCANCEL; }

  HeadlessBackend ui;
  cardlark_test::TempDir root_;
  bool elevated_ = false;
  INT_PTR result_ = 0;

 private:
  Backend* previous_;
  std::function<bool()> probe_;
};

TEST_F(AdministratorRestartTest, TheQuestionIsAskedOnceAndYesRestartsOnTheSameDriveAndMode) {
  MapDrives();
  ui.OfferAdministratorRestart(AdministratorRestart::kStarted);
  ui.AnswerMessageBox(IDYES);
  CVoskCFDlg dlg;
  ChooseV(dlg, /*recovery=*/true);
  ASSERT_THAT(Texts(), ElementsAre(kQuestion));
  const MessageBoxRecord& box = ui.MessageBoxes()[0];
  EXPECT_EQ(box.caption, "Cardlark");
  EXPECT_EQ(box.Buttons(), static_cast<UINT>(MB_YESNO));
  EXPECT_EQ(box.Icon(), static_cast<UINT>(MB_ICONQUESTION));
  EXPECT_EQ(box.answer, IDYES);
  // The program's own arguments, its mode now recovery (the Options dialog
  // may have changed it since the start), and the drive chosen.
  EXPECT_THAT(ui.AdministratorRestarts(),
              ElementsAre(ElementsAre("--output-folder", "C:\\Recovered Jobs\\", "--source",
                                      "V:", "--recovery")));
  EXPECT_TRUE(EndedByItself()) << "the restarted program reads the drive; this one ends";
}

// Every answer but a restart that happened leaves the usual notice after the
// question; the question comes once per choice of the drive.
TEST_F(AdministratorRestartTest, NoOrARestartThatDidNotHappenShowsTheUsualNotice) {
  struct Case {
    const char* what;
    int answer;
    AdministratorRestart outcome;
    std::size_t restartsAsked;
  };
  const Case cases[] = {
      {"No", IDNO, AdministratorRestart::kStarted, 0},
      {"Yes, then No to the system's own question", IDYES, AdministratorRestart::kDeclined, 1},
      {"Yes, and the system could not start it", IDYES, AdministratorRestart::kFailed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessBackend run;
    Backend* outer = InstallBackend(&run);
    MapDrives();
    run.OfferAdministratorRestart(c.outcome);
    run.AnswerMessageBox(c.answer);
    CVoskCFDlg dlg;
    run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "V:");
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(outer);
    std::vector<std::string> texts;
    for (const auto& box : run.MessageBoxes()) texts.push_back(box.text);
    EXPECT_THAT(texts, ElementsAre(kQuestion, kUnreadable));
    EXPECT_EQ(run.AdministratorRestarts().size(), c.restartsAsked);
    EXPECT_EQ(run.StepsLeft(), 0u) << "the window stays until Quit";
    EXPECT_TRUE(dlg.m_bSourceUnreadable);
    EXPECT_TRUE(dlg.m_bSourceNeedsAdministrator);
  }
}

// A drive whose file system the system does not know is read through its
// volume by the program's own FAT reader, recovery mode or not: choosing it
// asks, choosing it again asks again, and a drive it can read asks nothing.
TEST_F(AdministratorRestartTest, EachChoiceOfTheDriveAsksAgain) {
  MapDrives();
  ui.OfferAdministratorRestart(AdministratorRestart::kStarted);
  ui.AnswerMessageBox(IDNO);
  ui.AnswerMessageBox(IDNO);
  CVoskCFDlg dlg;
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "V:");
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "C:");
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "V:");
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  dlg.DoModal();
  const std::string nothingOnC =
      "No files were found or there is no media in drive\n\nTo search the whole volume sector by "
      "sector, turn on Recovery Mode (right-click the window, \"Advanced Options...\").";
  EXPECT_THAT(Texts(), ElementsAre(kQuestion, kUnreadable, nothingOnC, kQuestion, kUnreadable));
  EXPECT_THAT(ui.AdministratorRestarts(), IsEmpty());
}

// A backup card is read through the drive's volume even with recovery mode
// off: its jobs lie outside the file system. The question comes alone, with
// no "No Files were found" before it.
TEST_F(AdministratorRestartTest, ABackupCardAsksTooAndRestartsWithoutRecoveryMode) {
  MapDrives(ERROR_ACCESS_DENIED, /*card=*/true);
  ui.OfferAdministratorRestart(AdministratorRestart::kStarted);
  ui.AnswerMessageBox(IDYES);
  CVoskCFDlg dlg;
  ChooseV(dlg, /*recovery=*/false);
  EXPECT_THAT(Texts(), ElementsAre(kQuestion));
  EXPECT_THAT(
      ui.AdministratorRestarts(),
      ElementsAre(ElementsAre("--output-folder", "C:\\Recovered Jobs\\", "--source", "V:")));
  EXPECT_TRUE(EndedByItself());
}

TEST_F(AdministratorRestartTest, NobodyIsAskedWhereARestartWouldNotHelpOrCannotBeHad) {
  struct Case {
    const char* what;
    bool elevated;
    AdministratorRestart offered;
    std::uint32_t error;
    std::string volumePath;
    std::string notice;
  };
  const std::string image = root_ / "card.img";
  const Case cases[] = {
      {"already an administrator", true, AdministratorRestart::kStarted, ERROR_ACCESS_DENIED,
       "\\\\.\\V:", kUnreadable},
      {"a program that cannot restart itself", false, AdministratorRestart::kNotAvailable,
       ERROR_ACCESS_DENIED, "\\\\.\\V:", kUnreadable},
      {"a volume another program holds", false, AdministratorRestart::kStarted, kSharingViolation,
       "\\\\.\\V:", kUnreadable},
      {"an image file", false, AdministratorRestart::kStarted, ERROR_ACCESS_DENIED, image,
       // The image is named as the machine spells its paths.
       "Unable to read drive V: (" + host::ShownPath(image) + "): Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessBackend run;
    Backend* outer = InstallBackend(&run);
    elevated_ = c.elevated;
    MapDrives(c.error, false, c.volumePath);
    run.OfferAdministratorRestart(c.offered);
    CVoskCFDlg dlg;
    run.Do(IDD_VOSKCF_DIALOG, [&](HWND) { dlg.m_bRawDrive = true; });
    run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "V:");
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(outer);
    ASSERT_EQ(run.MessageBoxes().size(), 1u);
    EXPECT_EQ(run.MessageBoxes()[0].text, c.notice);
    EXPECT_EQ(run.MessageBoxes()[0].Icon(), static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_THAT(run.AdministratorRestarts(), IsEmpty());
  }
}

// The drive the list merely starts on is no choice of the operator's: its
// first scan reports without asking. The drive named by --source is one,
// and so is the drive a restart opens on.
TEST_F(AdministratorRestartTest, TheFirstScanAsksOnlyForTheDriveTheCommandLineChose) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "--source V:" : "the first drive listed");
    HeadlessBackend run;
    Backend* outer = InstallBackend(&run);
    MapDrives();
    if (!named) {
      // V: alone: the list starts on it.
      DriveInfo v = *DriveTable::Instance().Find('V');
      DriveTable::Instance().Clear();
      DriveTable::Instance().AddDrive(v);
    }
    run.OfferAdministratorRestart(AdministratorRestart::kStarted);
    run.AnswerMessageBox(IDYES);
    CVoskCFDlg dlg;
    dlg.m_bStartRawDrive = true;
    if (named) dlg.m_strStartSource = "V:";
    dlg.m_programArgs = {"--recovery", "--source", "V:"};
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(outer);
    std::vector<std::string> texts;
    for (const auto& box : run.MessageBoxes()) texts.push_back(box.text);
    if (named) {
      EXPECT_THAT(texts, ElementsAre(kQuestion));
      EXPECT_THAT(run.AdministratorRestarts(),
                  ElementsAre(ElementsAre("--source", "V:", "--recovery")));
    } else {
      EXPECT_THAT(texts, ElementsAre(kUnreadable));
      EXPECT_THAT(run.AdministratorRestarts(), IsEmpty());
    }
  }
}

TEST(AdministratorRestartArgumentsTest, TheProgramsOwnArgumentsWithTheSourceAndModeOfNow) {
  struct Case {
    std::vector<std::string> args;
    bool recovery;
    bool missingMarker;
    std::vector<std::string> restart;
  };
  const Case cases[] = {
      {{}, false, false, {"--source", "E:"}},
      {{}, true, false, {"--source", "E:", "--recovery"}},
      {{}, false, true, {"--source", "E:", "--missing-marker"}},
      // The mode the window has now replaces the one it started with.
      {{"--recovery", "--advanced"}, false, false, {"--advanced", "--source", "E:"}},
      {{"--missing-marker"}, true, false, {"--source", "E:", "--recovery"}},
      // A source given before is replaced, in either spelling.
      {{"--source", "D:", "--source=F:"}, false, false, {"--source", "E:"}},
      // Values stay with their options, whatever they look like.
      {{"--drive", "E=C:\\My Cards\\card.img", "--output-folder", "--recovery", "--no-auto-drives"},
       false,
       false,
       {"--drive", "E=C:\\My Cards\\card.img", "--output-folder", "--recovery", "--no-auto-drives",
        "--source", "E:"}},
      {{"--drive=F=C:\\x.img", "--output-folder=C:\\out\\"},
       true,
       false,
       {"--drive=F=C:\\x.img", "--output-folder=C:\\out\\", "--source", "E:", "--recovery"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdministratorRestartArguments(c.args, "E:", c.recovery, c.missingMarker), c.restart)
        << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace cardlark
