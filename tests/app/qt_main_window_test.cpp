// The main window as Qt shows it (offscreen): every control at its template
// geometry with the template's visibility, and "Quit" ends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "cardlark_test/temp_dir.h"
#include "framework/qt/qt_backend.h"
#include "platform/drivetable.h"
#include "qt_watchdog.h"
#include "res/resource.h"

namespace cardlark {
namespace {

TEST(QtMainWindow, OpensWithTheTemplateGeometryAndQuitEndsIt) {
  cardlark_test::TempDir dir;
  InstallCardlarkResources();
  DriveTable::Instance().Clear();
  for (char letter : {'C', 'E'}) {
    DriveInfo info;
    info.letter = letter;
    info.type = letter == 'C' ? DRIVE_FIXED : DRIVE_REMOVABLE;
    info.rootDir = dir.path();
    DriveTable::Instance().AddDrive(info);
  }

  struct Seen {
    int id;
    RECT expected;
    qt::WidgetState state;
    bool found;
  };
  std::vector<Seen> seen;
  int width = 0, height = 0;
  RECT dialogRect{};
  INT_PTR result = 0;
  bool quitClicked = false;

  char arg0[] = "qt_test";
  char* argv[] = {arg0, nullptr};
  qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    cardlark_test::QtWatchdog watchdog("OpensWithTheTemplateGeometryAndQuitEndsIt");
    qt::SetDialogShownHook([&](HWND dlg) {
      // After the first scan's tick, look at the window, then press Quit.
      qt::RunAfter(50, [&, dlg] {
        WindowData* d = FindWindowData(dlg);
        ASSERT_NE(d, nullptr);
        dialogRect = DialogUnitsToPixels(dlg, 0, 0, d->cx, d->cy);
        qt::GetDialogSize(dlg, &width, &height);
        for (HWND h : d->children) {
          WindowData* c = FindWindowData(h);
          if (c->id == IDC_STATIC) continue;
          Seen s{c->id, DialogUnitsToPixels(dlg, c->x, c->y, c->cx, c->cy), {}, false};
          s.found = qt::GetWidgetState(dlg, c->id, &s.state);
          seen.push_back(s);
        }
        if (const char* out = std::getenv("CARDLARK_SCREENSHOT")) qt::GrabDialog(dlg, out);
        quitClicked = qt::ClickWidget(dlg, IDCANCEL);
      });
    });
    CVoskCFDlg dlg;
    result = dlg.DoModal();
    qt::SetDialogShownHook(nullptr);
    return 0;
  });
  DriveTable::Instance().Clear();

  EXPECT_TRUE(quitClicked);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(width, dialogRect.right - dialogRect.left);
  EXPECT_EQ(height, dialogRect.bottom - dialogRect.top);
  ASSERT_EQ(seen.size(), 11u);  // the controls with ids
  for (const Seen& s : seen) {
    ASSERT_TRUE(s.found) << s.id;
    EXPECT_EQ(s.state.geometry.left, s.expected.left) << s.id;
    EXPECT_EQ(s.state.geometry.top, s.expected.top) << s.id;
    EXPECT_EQ(s.state.geometry.right, s.expected.right) << s.id;
    if (s.id != IDC_COMBO_SOURCE &&
        s.id != IDC_COMBO_DEST) {  // a combo's height is its edit field's
      EXPECT_EQ(s.state.geometry.bottom, s.expected.bottom) << s.id;
    }
    const bool hidden = s.id == IDC_ALL_IN_ONE || s.id == IDC_WRITER_VERSION ||
                        s.id == IDC_CARD_VERSION || s.id == IDC_OUTPUT_FOLDER_TEXT ||
                        s.id == IDC_PRINT_LIST;
    EXPECT_EQ(s.state.visible, !hidden) << s.id;
    EXPECT_FALSE(s.state.isDefault) << s.id;  // the main window has no default button
    // The source list starts on its first entry, the destination list on
    // the first that is not the source.
    if (s.id == IDC_COMBO_SOURCE) {
      EXPECT_EQ(s.state.text, "C:");
    }
    if (s.id == IDC_COMBO_DEST) {
      EXPECT_EQ(s.state.text, "E:");
    }
    if (s.id == IDCANCEL) {
      EXPECT_EQ(s.state.text, "Quit");
    }
  }
}

}  // namespace
}  // namespace cardlark

namespace cardlark {
namespace {

TEST(QtMainWindow, TheAboutBoxOpensOverItWithItsDefaultButton) {
  InstallCardlarkResources();
  DriveTable::Instance().Clear();
  qt::WidgetState version, ok;
  bool versionFound = false, okFound = false, okClicked = false, quitClicked = false;
  std::vector<UINT> shown;
  char arg0[] = "qt_test";
  char* argv[] = {arg0, nullptr};
  qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    cardlark_test::QtWatchdog watchdog("TheAboutBoxOpensOverItWithItsDefaultButton");
    qt::SetDialogShownHook([&](HWND dlg) {
      const UINT id = FindWindowData(dlg)->dialogTemplate->id;
      shown.push_back(id);
      if (id == IDD_VOSKCF_DIALOG) {
        // The About item of the system (and context) menu.
        qt::RunAfter(30, [dlg] { SendMessageA(dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0); });
      } else if (id == IDD_ABOUTBOX) {
        versionFound = qt::GetWidgetState(dlg, IDC_VERSION, &version);
        okFound = qt::GetWidgetState(dlg, IDOK, &ok);
        if (const char* out = std::getenv("CARDLARK_SCREENSHOT_ABOUT")) qt::GrabDialog(dlg, out);
        okClicked = qt::ClickWidget(dlg, IDOK);
        // Back in the main window once the About box has gone.
        qt::RunAfter(30, [&] {
          if (HWND main = FindModalDialog(IDD_VOSKCF_DIALOG))
            quitClicked = qt::ClickWidget(main, IDCANCEL);
        });
      }
    });
    CVoskCFDlg dlg;
    dlg.DoModal();
    qt::SetDialogShownHook(nullptr);
    return 0;
  });
  EXPECT_THAT(shown, ::testing::ElementsAre(IDD_VOSKCF_DIALOG, IDD_ABOUTBOX));
  ASSERT_TRUE(versionFound);
  EXPECT_EQ(version.text, "Cardlark Version:  3.000");
  ASSERT_TRUE(okFound);
  EXPECT_TRUE(ok.isDefault);
  EXPECT_TRUE(okClicked);
  EXPECT_TRUE(quitClicked);
}

}  // namespace
}  // namespace cardlark

namespace cardlark {
namespace {

TEST(QtMainWindow, ItsContextMenuOffersTheAboutBox) {
  InstallCardlarkResources();
  DriveTable::Instance().Clear();
  std::vector<std::string> items;
  bool chosen = false, aboutClosed = false, quitClicked = false;
  std::vector<UINT> shown;
  char arg0[] = "qt_test";
  char* argv[] = {arg0, nullptr};
  qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    cardlark_test::QtWatchdog watchdog("ItsContextMenuOffersTheAboutBox");
    qt::SetDialogShownHook([&](HWND dlg) {
      const UINT id = FindWindowData(dlg)->dialogTemplate->id;
      shown.push_back(id);
      if (id == IDD_VOSKCF_DIALOG) {
        qt::RunAfter(30, [&, dlg] {
          // The menu runs modally: choose from it once it is open.
          qt::RunAfter(30, [&] {
            items = qt::OpenMenuItems();
            chosen = qt::ChooseOpenMenuItem("&About Cardlark...");
          });
          qt::OpenContextMenu(dlg);
        });
      } else if (id == IDD_ABOUTBOX) {
        aboutClosed = qt::ClickWidget(dlg, IDOK);
        qt::RunAfter(30, [&] {
          if (HWND main = FindModalDialog(IDD_VOSKCF_DIALOG)) {
            quitClicked = qt::ClickWidget(main, IDCANCEL);
          }
        });
      }
    });
    CVoskCFDlg dlg;
    dlg.DoModal();
    qt::SetDialogShownHook(nullptr);
    return 0;
  });
  EXPECT_THAT(items, ::testing::ElementsAre("&About Cardlark...", "Advanced Options..."));
  EXPECT_TRUE(chosen);
  EXPECT_THAT(shown, ::testing::ElementsAre(IDD_VOSKCF_DIALOG, IDD_ABOUTBOX));
  EXPECT_TRUE(aboutClosed);
  EXPECT_TRUE(quitClicked);
}

}  // namespace
}  // namespace cardlark

namespace cardlark {
namespace {

// The Options dialog in a real window: only "Output Folder", its edit field
// and Browse show; the switch turns over once per click; OK asks about a
// folder that does not exist and takes one that does, and the main window
// then greys its destination list and shows the folder.
TEST(QtMainWindow, OptionsDialogTakesAnOutputFolder) {
  cardlark_test::TempDir dir;
  std::filesystem::create_directories(dir / "out");
  InstallCardlarkResources();
  DriveTable::Instance().Clear();
  DriveInfo info;
  info.letter = 'C';
  info.type = DRIVE_FIXED;
  info.rootDir = dir.path();
  DriveTable::Instance().AddDrive(info);

  std::map<int, qt::WidgetState> opened;
  qt::WidgetState editAfterClick, editAfterBrowse, folderLine, destList;
  bool browserOpen = false;
  std::string browserTitle, browserDir;
  int checkAfterClick = -1;
  qt::MessageBoxView question;
  bool asked = false, quitClicked = false;
  std::string caption;
  char arg0[] = "qt_test";
  char* argv[] = {arg0, nullptr};
  qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    cardlark_test::QtWatchdog watchdog("OptionsDialogTakesAnOutputFolder");
    qt::SetDialogShownHook([&](HWND dlg) {
      const UINT id = FindWindowData(dlg)->dialogTemplate->id;
      if (id == IDD_VOSKCF_DIALOG) {
        qt::RunAfter(50, [dlg] { qt::ClickWidget(dlg, IDC_OPTION); });
      } else if (id == IDD_OPTIONS) {
        qt::RunAfter(30, [&, dlg] {
          for (int c : {IDOK, IDCANCEL, IDC_MISSING_MARKER, IDC_RECOVERY_MODE, IDC_OUTPUT_FOLDER,
                        IDC_BROWSE, IDC_EDIT_FOLDER, IDC_PRINT}) {
            qt::GetWidgetState(dlg, c, &opened[c]);
          }
          qt::ClickWidget(dlg, IDC_OUTPUT_FOLDER);
          qt::RunAfter(30, [&, dlg] {
            checkAfterClick = FindWindowData(::GetDlgItem(dlg, IDC_OUTPUT_FOLDER))->check;
            qt::GetWidgetState(dlg, IDC_EDIT_FOLDER, &editAfterClick);
            // The offered drive root names no folder: the question comes up.
            qt::RunAfter(30, [&, dlg] {
              asked = qt::GetOpenMessageBox(&question);
              qt::PressMessageBoxButton(IDNO);
              // Browse to the folder: the browser gives its host path, the
              // edit field shows it as a path of drive C:.
              qt::RunAfter(30, [&, dlg] {
                qt::RunAfter(30, [&, dlg] {
                  browserOpen = qt::GetOpenFileDialog(&browserTitle, &browserDir);
                  qt::ChooseInOpenFileDialog(dir / "out");
                  // The field shows the folder once the window's pending
                  // updates have run, which the second turn waits for.
                  qt::RunAfter(30, [&, dlg] {
                    qt::RunAfter(0, [&, dlg] {
                      qt::GetWidgetState(dlg, IDC_EDIT_FOLDER, &editAfterBrowse);
                      qt::ClickWidget(dlg, IDOK);
                    });
                  });
                });
                qt::ClickWidget(dlg, IDC_BROWSE);
              });
            });
            qt::ClickWidget(dlg, IDOK);
          });
        });
        // Back in the main window once Options has closed (its steps take
        // their time on a loaded machine).
        auto back = std::make_shared<std::function<void(int)>>();
        *back = [&, weak = std::weak_ptr(back)](int waited) {
          if (FindModalDialog(IDD_OPTIONS) && waited < 20000) {
            qt::RunAfter(50, [self = weak.lock(), waited] { (*self)(waited + 50); });
            return;
          }
          // One more turn: the window's pending updates run first.
          qt::RunAfter(0, [&] {
            HWND main = FindModalDialog(IDD_VOSKCF_DIALOG);
            if (!main) return;
            qt::GetWidgetState(main, IDC_OUTPUT_FOLDER_TEXT, &folderLine);
            qt::GetWidgetState(main, IDC_COMBO_DEST, &destList);
            caption = FindWindowData(main)->text;
            quitClicked = qt::ClickWidget(main, IDCANCEL);
          });
        };
        qt::RunAfter(600, [back] { (*back)(600); });
      }
    });
    CVoskCFDlg dlg;
    dlg.DoModal();
    qt::SetDialogShownHook(nullptr);
    return 0;
  });
  DriveTable::Instance().Clear();

  ASSERT_EQ(opened.size(), 8u);
  for (const auto& [id, state] : opened) {
    const bool hidden = id == IDC_MISSING_MARKER || id == IDC_RECOVERY_MODE || id == IDC_PRINT;
    EXPECT_EQ(state.visible, !hidden) << id;
  }
  EXPECT_TRUE(opened[IDOK].isDefault);
  // The program offers "C:\"; the operator reads the folder it stands for.
  EXPECT_EQ(opened[IDC_EDIT_FOLDER].text, dir.path() + "/");
  EXPECT_FALSE(opened[IDC_EDIT_FOLDER].enabled);
  EXPECT_FALSE(opened[IDC_BROWSE].enabled);
  EXPECT_EQ(checkAfterClick, BST_CHECKED);
  EXPECT_TRUE(editAfterClick.enabled);
  ASSERT_TRUE(asked);
  EXPECT_EQ(question.text,
            " Destination folder doesn't exist.  \n\n     Do you want it created?  ");
  EXPECT_EQ(question.buttons, static_cast<UINT>(MB_YESNO));
  ASSERT_TRUE(browserOpen);
  EXPECT_EQ(browserTitle, "Choose Output Directory");
  EXPECT_EQ(std::filesystem::canonical(browserDir), std::filesystem::canonical(dir.path()))
      << "opens at the offered C:\\";
  EXPECT_EQ(editAfterBrowse.text, dir / "out");
  EXPECT_TRUE(folderLine.visible);
  EXPECT_EQ(folderLine.text, dir / "out");
  EXPECT_FALSE(destList.enabled);
  EXPECT_EQ(caption, "Cardlark");
  EXPECT_TRUE(quitClicked);
}

}  // namespace
}  // namespace cardlark

namespace cardlark {
namespace {

// Print List in a real window: the Save As dialog takes a name, the file is
// written and "Print Completed" comes up with its own caption.
TEST(QtMainWindow, PrintListWritesTheFileNamedInSaveAs) {
  cardlark_test::TempDir dir;
  InstallCardlarkResources();
  DriveTable::Instance().Clear();
  DriveInfo info;
  info.letter = 'C';
  info.type = DRIVE_FIXED;
  info.rootDir = dir.path();
  DriveTable::Instance().AddDrive(info);

  std::string saveAsTitle;
  qt::MessageBoxView done;
  bool saveAsOpen = false, doneShown = false, quitClicked = false;
  char arg0[] = "qt_test";
  char* argv[] = {arg0, nullptr};
  qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    cardlark_test::QtWatchdog watchdog("PrintListWritesTheFileNamedInSaveAs");
    CVoskCFDlg dlg;
    qt::SetDialogShownHook([&](HWND main) {
      qt::RunAfter(50, [&, main] {
        dlg.m_bPrintList = true;
        dlg.ShowOptionState();
        qt::RunAfter(30, [&, main] {
          qt::RunAfter(30, [&, main] {
            saveAsOpen = qt::GetOpenFileDialog(&saveAsTitle, nullptr);
            qt::ChooseInOpenFileDialog(dir / "jobs");
            qt::RunAfter(30, [&, main] {
              doneShown = qt::GetOpenMessageBox(&done);
              qt::PressMessageBoxButton(IDOK);
              qt::RunAfter(30, [&, main] { quitClicked = qt::ClickWidget(main, IDCANCEL); });
            });
          });
          qt::ClickWidget(main, IDC_PRINT_LIST);
        });
      });
    });
    dlg.DoModal();
    qt::SetDialogShownHook(nullptr);
    return 0;
  });
  DriveTable::Instance().Clear();

  ASSERT_TRUE(saveAsOpen);
  EXPECT_EQ(saveAsTitle, "Save As");
  ASSERT_TRUE(doneShown);
  EXPECT_EQ(done.text, "Print Completed");
  EXPECT_EQ(done.caption, "Done");
  EXPECT_EQ(done.icon, 0u);
  // The default extension is added; the empty list leaves the file empty.
  EXPECT_TRUE(std::filesystem::exists(dir / "jobs.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir / "jobs.txt"), 0u);
  EXPECT_TRUE(quitClicked);
}

}  // namespace
}  // namespace cardlark
