// The main window as Qt shows it (offscreen): every control at its template
// geometry with the template's visibility, and "Quit" ends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "cardlark_test/temp_dir.h"
#include "framework/qt/qt_backend.h"
#include "platform/drivetable.h"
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
    if (s.id == IDC_COMBO_SOURCE || s.id == IDC_COMBO_DEST) {
      EXPECT_EQ(s.state.text, "C:");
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
  EXPECT_THAT(items, ::testing::ElementsAre("&About Cardlark..."));
  EXPECT_TRUE(chosen);
  EXPECT_THAT(shown, ::testing::ElementsAre(IDD_VOSKCF_DIALOG, IDD_ABOUTBOX));
  EXPECT_TRUE(aboutClosed);
  EXPECT_TRUE(quitClicked);
}

}  // namespace
}  // namespace cardlark
