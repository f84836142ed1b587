// An extraction from the real main window (Qt, offscreen): the operator
// selects two jobs of a backup file and clicks "OK"; the Extracting dialog
// shows, writes the diskette layout and closes; the summary box names the
// folder, and a mouse click on its "Open Folder" hands that folder to the
// opener (a stub here, the desktop's file manager in the program).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "cardlark_test/backup_builder.h"
#include "cardlark_test/diskette_files.h"
#include "cardlark_test/temp_dir.h"
#include "framework/qt/qt_backend.h"
#include "platform/drivetable.h"
#include "qt_watchdog.h"
#include "res/resource.h"

namespace cardlark {
namespace {

using cardlark_test::ReadHostFile;

// Runs `then` once `ready` holds, looking every 50 ms for up to 20 s.
void WhenReady(std::function<bool()> ready, std::function<void()> then, int triesLeft = 400) {
  if (ready() || triesLeft == 0) {
    then();
    return;
  }
  qt::RunAfter(50, [=] { WhenReady(ready, then, triesLeft - 1); });
}

TEST(QtExtract, OkInTheMainWindowWritesTheSelectedJobs) {
  cardlark_test::TempDir dir;
  InstallCardlarkResources();
  DriveTable::Instance().Clear();
  for (char letter : {'C', 'D'}) {
    std::filesystem::create_directories(dir / std::string(1, letter));
    DriveInfo info;
    info.letter = letter;
    info.type = DRIVE_FIXED;
    info.rootDir = dir / std::string(1, letter);
    DriveTable::Instance().AddDrive(info);
  }
  cardlark_test::BackupFileLayout layout;
  layout.jobs = {cardlark_test::MakeJob(70), cardlark_test::MakeJob(3),
                 cardlark_test::MakeJob(130)};
  dir.WriteFile("C/steno.bak", cardlark_test::BuildBackupFile(layout).bytes);
  const std::string out = dir / "D";

  bool extractingShown = false, rowsSelected = false, okClicked = false, quitClicked = false;
  bool boxGrabbed = false, windowGrabbed = false;
  std::vector<std::string> rowsAfter;
  const char* env = std::getenv("CARDLARK_SCREENSHOTS_DIR");
  const std::string shots = env && *env ? env : CARDLARK_SCREENSHOTS_DEFAULT_DIR;
  std::filesystem::create_directories(shots);
  qt::MessageBoxView summary;
  std::vector<std::string> opened;
  qt::SetFolderOpener([&opened](const std::string& folder) {
    opened.push_back(folder);
    return true;
  });
  char arg0[] = "qt_test";
  char* argv[] = {arg0, nullptr};
  qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    cardlark_test::QtWatchdog watchdog("the extraction's steps");
    CVoskCFDlg dlg;
    qt::SetDialogShownHook([&](HWND shown) {
      const WindowData* data = FindWindowData(shown);
      if (data && static_cast<UINT>(data->id) == IDD_EXTRACTING) extractingShown = true;
      if (shown != dlg.m_hWnd) return;
      HWND main = shown;
      // The first scan fills the list; then the operator picks the destination,
      // selects two rows and clicks "OK".
      WhenReady(
          [&] { return dlg.m_pJobList != nullptr && dlg.m_lstJobs.GetItemCount() == 3; },
          [&, main] {
            qt::PickWidgetEntry(main, IDC_COMBO_DEST, 1);
            rowsSelected = qt::SelectWidgetRows(main, IDC_LIST_JOBS, {0, 2});
            WhenReady(
                [&] {
                  return std::filesystem::exists(out + "/Text/FILE003.HMS") &&
                         std::filesystem::file_size(out + "/Text/FILE003.HMS") == 130 * 2 + 1;
                },
                [&, main] {
                  // The finished display holds for a second before the
                  // dialog closes; then the summary box shows.
                  WhenReady(
                      [&] { return qt::GetOpenMessageBox(&summary); },
                      [&, main] {
                        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        QPushButton* open = nullptr;
                        for (QAbstractButton* b :
                             box ? box->buttons() : QList<QAbstractButton*>()) {
                          if (b->text() == "Open Folder") open = qobject_cast<QPushButton*>(b);
                        }
                        boxGrabbed = box != nullptr &&
                                     box->grab().save(
                                         QString::fromStdString(shots + "/run-summary.png"), "PNG");
                        if (open != nullptr) QTest::mouseClick(open, Qt::LeftButton);
                        qt::RunAfter(100, [&, main] {
                          for (int i = 0; i < dlg.m_lstJobs.GetItemCount(); ++i)
                            rowsAfter.push_back(dlg.m_lstJobs.GetItemText(i, 0).str());
                          windowGrabbed = qt::GrabDialog(main, shots + "/main-after-run.png");
                          quitClicked = qt::ClickWidget(main, IDCANCEL);
                        });
                      });
                });
            okClicked = qt::ClickWidget(main, IDC_READ_SELECTED);
          });
    });
    dlg.DoModal();
    qt::SetDialogShownHook(nullptr);
    return 0;
  });
  qt::SetFolderOpener(nullptr);
  DriveTable::Instance().Clear();

  EXPECT_EQ(summary.text, "2 jobs written to " + out + "/");
  EXPECT_EQ(summary.buttons, MB_OPENFOLDEROK);
  ASSERT_EQ(opened.size(), 1u) << "Open Folder calls the opener once";
  EXPECT_TRUE(std::filesystem::equivalent(opened[0], out));
  // The rows written keep their mark after the run.
  EXPECT_THAT(rowsAfter,
              ::testing::ElementsAre("VOSK.001 (written)", "VOSK.002", "VOSK.003 (written)"));
  EXPECT_TRUE(boxGrabbed);
  EXPECT_TRUE(windowGrabbed);
  EXPECT_TRUE(rowsSelected);
  EXPECT_TRUE(okClicked);
  EXPECT_TRUE(extractingShown);
  EXPECT_TRUE(quitClicked);
  EXPECT_EQ(ReadHostFile(out + "/FILE.001"),
            cardlark_test::StrokeFileBytes(layout.jobs[0].strokes));
  EXPECT_EQ(ReadHostFile(out + "/Text/FILE001.HMS"),
            cardlark_test::TimeFileBytes(layout.jobs[0].strokes));
  EXPECT_EQ(ReadHostFile(out + "/FILE.003"),
            cardlark_test::StrokeFileBytes(layout.jobs[2].strokes));
  EXPECT_FALSE(std::filesystem::exists(out + "/FILE.002"));
}

}  // namespace
}  // namespace cardlark
