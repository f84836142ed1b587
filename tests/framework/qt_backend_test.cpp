// The step protocol on the Qt backend (offscreen): posted messages and timers
// on Qt's loop, a worker dialog nested in another's handler, and Cancel
// between two steps.
#include "framework/qt/qt_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QWidget>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "test_dialogs.h"

namespace cardlark::test {
namespace {

// A form whose timer runs a worker, as the main window's first scan does.
class QtHost : public CDialog {
 public:
  explicit QtHost(std::function<void(WorkerDialog&, int)> onStep)
      : CDialog(kFormTemplate), m_onStep(std::move(onStep)) {}
  INT_PTR innerResult = 0;
  int innerSteps = 0;
  std::vector<std::string> innerLog;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(1, 1, nullptr);
    return TRUE;
  }
  void OnTimer(UINT_PTR) {
    KillTimer(1);
    WorkerDialog inner({{Ending::kContinue},
                        {Ending::kPause, 100},
                        {Ending::kContinue},
                        {Ending::kContinue},
                        {Ending::kFinish}},
                       this);
    inner.onStep = m_onStep;
    innerResult = inner.DoModal();
    innerSteps = inner.stepsRun;
    innerLog = inner.log;
    EndDialog(IDOK);
  }
  std::function<void(WorkerDialog&, int)> m_onStep;
  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(QtHost, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()
// clang-format on

int RunQt(const std::function<void()>& body) {
  char arg0[] = "framework_qt_test";
  char* argv[] = {arg0, nullptr};
  return qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    InstallTestResources();
    body();
    return 0;
  });
}

TEST(QtBackend, RunsAWorkersStepsInsideAnotherDialogsHandler) {
  QtHost host(nullptr);
  INT_PTR result = 0;
  RunQt([&] { result = host.DoModal(); });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(host.innerResult, IDOK);
  EXPECT_EQ(host.innerSteps, 5);
  // The pause held the third step back by at least its 100 ms.
  ASSERT_GE(host.innerLog.size(), 6u);
  auto at = [&](std::size_t i) {
    const std::string& s = host.innerLog[i];
    return std::stoull(s.substr(s.find('@') + 1));
  };
  EXPECT_GE(at(3) - at(2), 100u);
  EXPECT_THAT(PendingMessages(), ::testing::IsEmpty());
  EXPECT_THAT(PendingTimers(), ::testing::IsEmpty());
}

TEST(QtBackend, CancelBetweenTwoStepsDropsThePendingStep) {
  // The operator presses the worker's Cancel button during the second step.
  QtHost host([](WorkerDialog& w, int n) {
    if (n == 1) {
      EXPECT_TRUE(qt::ClickWidget(w.m_hWnd, IDCANCEL));
    }
  });
  RunQt([&] { host.DoModal(); });
  EXPECT_EQ(host.innerResult, IDCANCEL);
  EXPECT_EQ(host.innerSteps, 2);
  EXPECT_THAT(PendingMessages(), ::testing::IsEmpty());
  EXPECT_THAT(PendingTimers(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace cardlark::test

namespace cardlark::test {
namespace {

// A form whose rows, column clicks, entries and questions are logged.
class QtForm : public CDialog {
 public:
  QtForm() : CDialog(kFormTemplate) {}
  std::vector<std::string> log;
  CListCtrl m_list;
  CComboBox m_combo;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, kIdList, m_list);
    DDX_Control(pDX, kIdCombo, m_combo);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    m_list.InsertColumn(0, "Job Name", LVCFMT_CENTER, 80);
    m_list.InsertColumn(1, "Size", LVCFMT_CENTER, 60);
    for (int i = 0; i < 4; ++i) m_list.InsertItem(i, ("VOSK.00" + std::to_string(i)).c_str());
    m_combo.AddString("E:");
    m_combo.AddString("C:");
    m_combo.SetCurSel(0);
    return TRUE;
  }
  void OnAsk() {
    std::string rows;
    for (int i = m_list.GetNextItem(-1, LVNI_SELECTED); i != -1;
         i = m_list.GetNextItem(i, LVNI_SELECTED)) {
      rows += std::to_string(i);
    }
    log.push_back("rows " + rows);
    const int a = AfxMessageBox("Replace it?", MB_ICONQUESTION | MB_YESNO);
    log.push_back(a == IDYES ? "yes" : "no");
  }
  void OnColumn(NMHDR* pNMHDR, LRESULT* pResult) {
    log.push_back("column " + std::to_string(reinterpret_cast<NMLISTVIEW*>(pNMHDR)->iSubItem));
    *pResult = 0;
  }
  void OnPick() {
    CString text;
    m_combo.GetLBText(m_combo.GetCurSel(), text);
    log.push_back("picked " + text.str());
  }
  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(QtForm, CDialog)
  ON_BN_CLICKED(kIdAsk, OnAsk)
  ON_NOTIFY(LVN_COLUMNCLICK, kIdList, OnColumn)
  ON_CBN_SELCHANGE(kIdCombo, OnPick)
END_MESSAGE_MAP()
// clang-format on

TEST(QtBackend, TheOperatorsRowsColumnsEntriesAndAnswersReachTheDialog) {
  QtForm form;
  qt::MessageBoxView box;
  bool boxSeen = false;
  RunQt([&] {
    qt::SetDialogShownHook([&](HWND dlg) {
      qt::RunAfter(20, [&, dlg] {
        EXPECT_TRUE(qt::PickWidgetEntry(dlg, kIdCombo, 0));  // sorted: "C:" first
        EXPECT_TRUE(qt::SelectWidgetRows(dlg, kIdList, {1, 3}));
        EXPECT_TRUE(qt::ClickWidgetHeader(dlg, kIdList, 1));
        // The question is modal: answer it from the event loop it runs.
        qt::RunAfter(50, [&] {
          boxSeen = qt::GetOpenMessageBox(&box);
          EXPECT_TRUE(qt::PressMessageBoxButton(IDYES));
          qt::RunAfter(20, [&, dlg] { EXPECT_TRUE(qt::ClickWidget(dlg, IDCANCEL)); });
        });
        EXPECT_TRUE(qt::ClickWidget(dlg, kIdAsk));
      });
    });
    form.DoModal();
    qt::SetDialogShownHook(nullptr);
  });
  EXPECT_THAT(form.log, ::testing::ElementsAre("picked C:", "column 1", "rows 13", "yes"));
  ASSERT_TRUE(boxSeen);
  EXPECT_EQ(box.caption, "Cardlark");
  EXPECT_EQ(box.text, "Replace it?");
  EXPECT_EQ(box.icon, MB_ICONQUESTION);
  EXPECT_EQ(box.buttons, MB_YESNO);
}

// Rows the program selects, in runs and alone among hundreds, show selected
// in the widget and nothing else does; the operator's selection then reaches
// the program's rows.
TEST(QtBackend, ListSelectionsOfManyRowsShowAsTheProgramSetsThem) {
  QtForm form;
  std::vector<int> shown, taken;
  RunQt([&] {
    qt::SetDialogShownHook([&](HWND dlg) {
      for (int i = 4; i < 400; ++i)
        form.m_list.InsertItem(i, ("VOSK." + std::to_string(i)).c_str());
      for (int i = 0; i < 400; ++i) {
        const bool pick = (i >= 10 && i < 200) || i == 250 || i == 399 || i == 0;
        form.m_list.SetItemState(i, pick ? LVIS_SELECTED : 0, LVIS_SELECTED);
      }
      qt::RunAfter(100, [&, dlg] {
        EXPECT_TRUE(qt::GetWidgetSelectedRows(dlg, kIdList, &shown));
        EXPECT_TRUE(qt::SelectWidgetRows(dlg, kIdList, {3, 398}));
        for (int i = form.m_list.GetNextItem(-1, LVNI_SELECTED); i != -1;
             i = form.m_list.GetNextItem(i, LVNI_SELECTED)) {
          taken.push_back(i);
        }
        EXPECT_TRUE(qt::ClickWidget(dlg, IDCANCEL));
      });
    });
    form.DoModal();
    qt::SetDialogShownHook(nullptr);
  });
  std::vector<int> expected = {0};
  for (int i = 10; i < 200; ++i) expected.push_back(i);
  expected.push_back(250);
  expected.push_back(399);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(taken, (std::vector<int>{3, 398}));
}

// Texts are measured in the widget's font (a column sized to its rows measures
// every row): a width asked again is the font's width still, and after the
// font changes the texts are measured in the new one.
TEST(QtBackend, TextWidthsAreThoseOfTheWidgetsFontAfterItChanges) {
  QtForm form;
  const std::vector<std::string> texts = {"VOSK.001", "12-31-2000  11:01:02 PM", "W", "", "iiii",
                                          "WWWW"};
  std::vector<std::string> mismatches;
  std::vector<int> wideWidths;
  RunQt([&] {
    qt::SetDialogShownHook([&](HWND dlg) {
      const HWND list = form.m_list.m_hWnd;
      QWidget* widget = qt::WidgetOfWindow(list);
      ASSERT_NE(widget, nullptr);
      auto measure = [&](const char* when) {
        const QFontMetrics metrics(widget->font());
        for (int pass = 0; pass < 2; ++pass) {
          for (const std::string& text : texts) {
            const int width = CurrentBackend().TextWidth(list, text);
            if (width != metrics.horizontalAdvance(QString::fromStdString(text)))
              mismatches.push_back(std::string(when) + ": " + text);
          }
        }
        wideWidths.push_back(CurrentBackend().TextWidth(list, "WWWW"));
      };
      measure("first");
      QFont larger = widget->font();
      larger.setPointSizeF(larger.pointSizeF() * 3);
      widget->setFont(larger);
      measure("after a larger font");
      qt::RunAfter(10, [dlg] { EXPECT_TRUE(qt::ClickWidget(dlg, IDCANCEL)); });
    });
    form.DoModal();
    qt::SetDialogShownHook(nullptr);
  });
  EXPECT_THAT(mismatches, ::testing::IsEmpty());
  ASSERT_EQ(wideWidths.size(), 2u);
  EXPECT_GT(wideWidths[1], wideWidths[0]);
}

}  // namespace
}  // namespace cardlark::test
