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
