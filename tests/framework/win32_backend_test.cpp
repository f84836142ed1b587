// The Windows backend against a fake native layer: which native windows a
// template makes and where, the operator's input turned into the messages the
// program maps, the model's changes reaching the native controls (and only
// the changes), the step protocol on the native loop, and the questions.
#include "framework/win32/win32_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fake_native_layer.h"
#include "framework/filedialog.h"
#include "framework/shell.h"
#include "test_dialogs.h"

namespace cardlark::test {
namespace {

using ::testing::ElementsAre;

// The low four bits are zero because Windows keeps them for itself in system commands;
// OnSysCommand masks them off, and 0x0010 & 0xFFF0 is still 0x0010.
constexpr UINT kAboutItem = 0x0010;

// The form template's dialog with handlers that log what reaches them.
class LoggingForm : public CDialog {
 public:
  LoggingForm() : CDialog(kFormTemplate) {}
  std::vector<std::string> log;
  int rowsToAdd = 0;  // rows the Ask button adds

  CListCtrl m_list;
  CComboBox m_combo;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, kIdList, m_list);
    DDX_Control(pDX, kIdCombo, m_combo);
  }
  // The base call comes first because it binds m_list and m_combo through DoDataExchange. The
  // drives are added out of order on purpose of the CBS_SORT style: the entries end up as C:, E:,
  // F:, and the tests' indexes 0, 1 and 2 refer to that order.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    m_combo.AddString("F:");
    m_combo.AddString("C:");
    m_combo.AddString("E:");
    m_list.InsertColumn(0, "Name", LVCFMT_LEFT, 100);
    m_list.InsertColumn(1, "Size", LVCFMT_RIGHT, 60);
    // Gives the rows job0, job1 and job2 with sizes 0, 10 and 20, which the tests look up by row
    // and column.
    for (int i = 0; i < 3; ++i) {
      const std::string name = "job" + std::to_string(i);
      m_list.InsertItem(i, name.c_str());
      m_list.SetItemText(i, 1, std::to_string(10 * i).c_str());
    }
    CMenu* menu = GetSystemMenu(FALSE);
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, kAboutItem, "&About...");
    return TRUE;
  }
  // New rows go at the end and take their number from the current count, so with the three
  // starting rows the first one added is new3.
  void OnAsk() {
    log.push_back("ask");
    for (int i = 0; i < rowsToAdd; ++i) {
      const int n = m_list.GetItemCount();
      m_list.InsertItem(n, ("new" + std::to_string(n)).c_str());
      m_list.SetItemText(n, 1, "1");
    }
  }
  void OnHidden() { log.push_back("hidden"); }
  void OnDropDown() {
    log.push_back("drop-down");
    // The search keeps a second opening of the list from adding G: again.
    if (m_combo.FindStringExact(-1, "G:") == CB_ERR) m_combo.AddString("G:");
  }
  // Reads the selection back from the model, so the backend must have stored the picked index
  // before it sends the notification.
  void OnComboChange() {
    CString text;
    m_combo.GetLBText(m_combo.GetCurSel(), text);
    log.push_back("select " + std::string(text.GetString()));
  }
  void OnColumn(NMHDR* hdr, LRESULT*) {
    log.push_back("column " + std::to_string(reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem));
  }
  void OnDoubleClick(NMHDR*, LRESULT*) {
    // The row comes from the list's selection and not from the notification, so the logged number
    // is right only if the selection reached the model before the double click.
    log.push_back("double click on row " + std::to_string(m_list.GetNextItem(-1, LVNI_SELECTED)));
  }
  void OnSysCommand(UINT nID, LPARAM lParam) {
    // Only the comparison uses the masked value; the log and the base class get nID as it came.
    // The About item stops here, while other commands such as SC_CLOSE go on to the base class,
    // which carries them out.
    if ((nID & 0xFFF0u) == kAboutItem) {
      log.push_back("about");
    } else {
      log.push_back("syscommand " + std::to_string(nID));
      CDialog::OnSysCommand(nID, lParam);
    }
  }
  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(LoggingForm, CDialog)
  ON_BN_CLICKED(kIdAsk, OnAsk)
  ON_BN_CLICKED(kIdHidden, OnHidden)
  ON_CBN_SELCHANGE(kIdCombo, OnComboChange)
  ON_CBN_DROPDOWN(kIdCombo, OnDropDown)
  ON_NOTIFY(LVN_COLUMNCLICK, kIdList, OnColumn)
  ON_NOTIFY(NM_DBLCLK, kIdList, OnDoubleClick)
  ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()
// clang-format on

class Win32BackendTest : public ::testing::Test {
 protected:
  // backend_ is built on native_, so native_ has to stay declared before it. The backend is
  // installed first and the templates and strings are added after that.
  Win32BackendTest() : backend_(native_) {
    previous_ = InstallBackend(&backend_);
    InstallTestResources();
  }
  // The former backend is put back while backend_ and native_ still exist, since members are
  // destroyed only after this body has run.
  ~Win32BackendTest() override { InstallBackend(previous_); }

  // The operator's next input in the dialog with this caption.
  void Then(const std::string& caption, std::function<void(NativeWindow)> act) {
    // The null last member sets no condition on when the input is played; the test that cancels
    // during a pause fills it with a predicate instead.
    native_.script.push_back({caption, std::move(act), nullptr});
  }
  // The false marks a click on the control itself, which the backend refuses for a hidden or
  // disabled button. Tests pass true for Enter and Escape, which ask for a command without a
  // click.
  void ClickIn(const std::string& caption, int id) {
    Then(caption, [this, id](NativeWindow d) { native_.events()->Command(d, id, false); });
  }

  FakeNativeLayer native_;
  win32::Win32Backend backend_;
  Backend* previous_ = nullptr;
};

// Turns horizontal dialog units into pixels, four units to one base width. Dividing by 4.0 keeps
// the fraction for rounding: 7 units at a base of 6 are 10.5, which becomes 11.
long Px(int du, int base) { return std::lround(du * base / 4.0); }
// The vertical counterpart has eight units to one base height: 11 units at a base of 13 are
// 17.875, which becomes 18.
long Py(int du, int base) { return std::lround(du * base / 8.0); }

// The dialog is run to its end first and examined afterwards, which works because the fake keeps
// its window records after the windows are destroyed.
TEST_F(Win32BackendTest, TemplateMakesAHiddenFrameAndOneControlPerItemAtItsPixelRect) {
  LoggingForm form;
  ClickIn("Form", IDCANCEL);
  EXPECT_EQ(form.DoModal(), IDCANCEL);

  ASSERT_FALSE(native_.created.empty());
  const FakeNativeLayer::Window& frame = native_.W(native_.created.front());
  ASSERT_TRUE(frame.isDialog);
  EXPECT_EQ(frame.frame.caption, "Form");
  EXPECT_EQ(frame.frame.widthDu, 320);
  EXPECT_EQ(frame.frame.heightDu, 231);
  EXPECT_EQ(frame.frame.fontName, "MS Sans Serif");
  EXPECT_EQ(frame.frame.pointSize, 8);
  EXPECT_EQ(frame.frame.style & WS_VISIBLE, 0u) << "the frame is shown after WM_INITDIALOG";
  // The form is constructed without a parent and no other dialog is running, so its frame has no
  // owner.
  EXPECT_EQ(frame.frame.owner, 0u);
  EXPECT_TRUE(frame.destroyed);

  const DialogTemplate* t = FindDialogTemplate(kFormTemplate);
  ASSERT_NE(t, nullptr);
  // One frame and five items make six windows. The loop below also relies on their order: the
  // frame comes first, then the controls in template order, so item i is created[1 + i].
  ASSERT_EQ(native_.created.size(), 1 + t->itemCount);
  for (std::size_t i = 0; i < t->itemCount; ++i) {
    const DialogItemTemplate& item = t->items[i];
    SCOPED_TRACE(item.className + std::string(" ") + std::to_string(item.id));
    const FakeNativeLayer::Window& c = native_.W(native_.created[1 + i]);
    EXPECT_EQ(c.parent, native_.created.front());
    EXPECT_EQ(c.placement.className, item.className);
    EXPECT_EQ(c.placement.id, item.id);
    const long left = Px(item.x, native_.baseX);
    const long top = Py(item.y, native_.baseY);
    EXPECT_EQ(c.placement.rect.left, left);
    EXPECT_EQ(c.placement.rect.top, top);
    // Position and size are rounded separately and then added. At a base of 6 the list has 11 +
    // 458 = 469 as its right edge, while rounding 7 + 305 = 312 units at once would give 468.
    EXPECT_EQ(c.placement.rect.right, left + Px(item.cx, native_.baseX));
    EXPECT_EQ(c.placement.rect.bottom, top + Py(item.cy, native_.baseY));
    EXPECT_NE(c.placement.style & WS_CHILD, 0u);
    // Visibility is compared item by item because the template holds both kinds: kIdHidden has no
    // WS_VISIBLE and must be created hidden.
    EXPECT_EQ((c.placement.style & WS_VISIBLE) != 0, (item.style & WS_VISIBLE) != 0);
  }
  // The framework keeps the combo box's entries in order: the system's list
  // must not sort them again, or the indexes would name other entries.
  const FakeNativeLayer::Window& combo =
      native_.W(native_.Control(native_.created.front(), kIdCombo));
  EXPECT_EQ(combo.placement.style & CBS_SORT, 0u);
  EXPECT_THAT(combo.items, ElementsAre("C:", "E:", "F:"));
}

// One input with the log and the dialog result it should lead to. The callback gets the event
// sink, the fake layer and the native dialog, so a case can send several events in a row.
struct InputCase {
  const char* name;
  std::function<void(win32::NativeEvents&, FakeNativeLayer&, NativeWindow)> input;
  std::vector<std::string> log;  // what the program saw
  INT_PTR result;                // DoModal's result (Quit is clicked after the input)
};

class Win32InputTest : public Win32BackendTest, public ::testing::WithParamInterface<InputCase> {};

// The input is played first and the click on Quit second, so an input that leaves the form open
// ends in IDCANCEL. An empty expected log means that no logging handler of the form ran.
TEST_P(Win32InputTest, OperatorInputReachesTheProgramAsItsMessage) {
  const InputCase& c = GetParam();
  LoggingForm form;
  Then("Form", [&](NativeWindow d) { c.input(*native_.events(), native_, d); });
  ClickIn("Form", IDCANCEL);
  const INT_PTR result = form.DoModal();
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(form.log, c.log);
}

// The combo box holds C:, E: and F:, so picking index 1 gives E:, and index 3 is the first one out
// of range and must raise no notification. Enter yields IDOK although the form template has no
// control with that id.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Win32InputTest,
    ::testing::Values(
        InputCase{"ClickAsk",
                  [](auto& e, auto&, NativeWindow d) { e.Command(d, kIdAsk, false); },
                  {"ask"},
                  IDCANCEL},
        // Hidden in the model: no click can be meant for it.
        InputCase{"ClickHiddenButton",
                  [](auto& e, auto&, NativeWindow d) { e.Command(d, kIdHidden, false); },
                  {},
                  IDCANCEL},
        InputCase{"PickSecondDrive",
                  [](auto& e, auto&, NativeWindow d) { e.ComboPicked(d, kIdCombo, 1); },
                  {"select E:"},
                  IDCANCEL},
        InputCase{"PickPastTheEntries",
                  [](auto& e, auto&, NativeWindow d) { e.ComboPicked(d, kIdCombo, 3); },
                  {},
                  IDCANCEL},
        InputCase{"ClickSizeHeading",
                  [](auto& e, auto&, NativeWindow d) { e.ListColumnClicked(d, kIdList, 1); },
                  {"column 1"},
                  IDCANCEL},
        InputCase{"DoubleClickRow",
                  [](auto& e, auto&, NativeWindow d) {
                    // The selection must be sent before the double click, because the handler asks
                    // the model for the selected row and would log -1 without it.
                    e.ListRowChanged(d, kIdList, 2, true, true);
                    e.ListDoubleClicked(d, kIdList);
                  },
                  {"double click on row 2"},
                  IDCANCEL},
        InputCase{"SystemMenuItem",
                  [](auto& e, auto&, NativeWindow d) { e.SystemCommand(d, kAboutItem); },
                  {"about"},
                  IDCANCEL},
        InputCase{"CloseBox",
                  [](auto& e, auto&, NativeWindow d) { e.SystemCommand(d, SC_CLOSE); },
                  {"syscommand " + std::to_string(SC_CLOSE)},
                  IDCANCEL},
        InputCase{
            "Enter", [](auto& e, auto&, NativeWindow d) { e.Command(d, IDOK, true); }, {}, IDOK},
        // The program disabled Quit; Escape still asks for IDCANCEL, as the
        // dialog manager does, while a click on Quit is refused.
        InputCase{"EscapeWithQuitDisabled",
                  [](auto& e, auto&, NativeWindow d) {
                    ::EnableWindow(::GetDlgItem(cardlark::ActiveModalWindow(), IDCANCEL), FALSE);
                    // Sent as a click, this must have no effect on the disabled button; the same
                    // command sent as a key on the next line is the one that ends the dialog.
                    e.Command(d, IDCANCEL, false);
                    e.Command(d, IDCANCEL, true);
                  },
                  {},
                  IDCANCEL}),
    [](const ::testing::TestParamInfo<InputCase>& p) { return std::string(p.param.name); });

// Plays three inputs in separate turns of the loop: the first changes the model, the second checks
// what arrived and changes more, the third checks that and then that a further sync is silent.
TEST_F(Win32BackendTest, ModelChangesReachTheNativeControlsAndOnlyTheChangesAreSent) {
  LoggingForm form;
  form.rowsToAdd = 1;
  std::size_t cellsBefore = 0;
  Then("Form", [&](NativeWindow d) {
    // Taken after the first showing, so the six cells of the three starting rows are left out of
    // the difference checked in the next turn.
    cellsBefore = native_.CountCalls("SetListCell");
    // The operator selects a row: the model learns it and the screen is
    // not told again what it already shows.
    native_.events()->ListRowChanged(d, kIdList, 1, true, true);
    // Runs OnAsk, which adds one row with rowsToAdd at 1: row 3, named new3, with size 1.
    native_.events()->Command(d, kIdAsk, false);
  });
  // Played in a later turn, by which time the backend has passed the new row on to the native
  // list.
  Then("Form", [&](NativeWindow d) {
    const FakeNativeLayer::Window& list = native_.W(native_.Control(d, kIdList));
    ASSERT_EQ(list.cells.size(), 4u);
    EXPECT_THAT(list.cells[0], ElementsAre("job0", "0"));
    EXPECT_THAT(list.cells[2], ElementsAre("job2", "20"));
    EXPECT_THAT(list.cells[3], ElementsAre("new3", "1"));
    ASSERT_EQ(list.columns.size(), 2u);
    EXPECT_EQ(list.columns[1].text, "Size");
    EXPECT_EQ(list.columns[1].format, LVCFMT_RIGHT);
    EXPECT_EQ(list.columns[1].width, 60);
    // One new row of two cells: two cells sent, not the whole list again.
    EXPECT_EQ(native_.CountCalls("SetListCell") - cellsBefore, 2u);
    EXPECT_EQ(native_.CountCalls("SetListRowState"), 0u);
    // The row selected through the native event is known to the model, although no row state was
    // sent to the screen.
    EXPECT_EQ(form.m_list.GetNextItem(-1, LVNI_SELECTED), 1);
    // The program changes state: it is shown.
    form.m_list.SetItemState(-1, 0, LVIS_SELECTED);
    // Index -1 in the call before this one means every row, so it clears row 1; this call then
    // selects the added row 3. The two must stay in this order, or the new selection would be
    // cleared as well.
    form.m_list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    form.m_combo.SetCurSel(2);
    ::SetWindowTextA(::GetDlgItem(form.m_hWnd, kIdAsk), "Asked");
    ::EnableWindow(::GetDlgItem(form.m_hWnd, kIdAsk), FALSE);
    ::ShowWindow(::GetDlgItem(form.m_hWnd, kIdHidden), SW_SHOW);
  });
  Then("Form", [&](NativeWindow d) {
    const FakeNativeLayer::Window& list = native_.W(native_.Control(d, kIdList));
    // Row 1 was selected by the operator and row 3 by the program, so both changes had to be sent
    // for the native list to agree with the model.
    EXPECT_FALSE(list.rowState[1].first);
    EXPECT_TRUE(list.rowState[3].first);
    const FakeNativeLayer::Window& combo = native_.W(native_.Control(d, kIdCombo));
    // Index 2 is F: in the sorted order C:, E:, F:, and the text of the box has to follow the
    // selection.
    EXPECT_EQ(combo.curSel, 2);
    EXPECT_EQ(combo.text, "F:");
    const FakeNativeLayer::Window& ask = native_.W(native_.Control(d, kIdAsk));
    EXPECT_EQ(ask.text, "Asked");
    EXPECT_FALSE(ask.enabled);
    EXPECT_TRUE(native_.W(native_.Control(d, kIdHidden)).visible);
    EXPECT_EQ(native_.W(d).menu.size(), 2u);
    EXPECT_TRUE(native_.W(d).menu[0].separator);
    EXPECT_EQ(native_.W(d).menu[1].text, "&About...");
    // The changes made in the previous turn have been sent by now, so the number of recorded calls
    // should stay the same over an explicit sync.
    const std::size_t sent = native_.calls.size();
    // Nothing changed: nothing is sent.
    backend_.SyncAll();
    EXPECT_EQ(native_.calls.size(), sent);
    native_.events()->Command(d, IDCANCEL, true);
  });
  EXPECT_EQ(form.DoModal(), IDCANCEL);
  // SetCurSel from the program raises no selection notification, so no "select F:" appears beside
  // the click on Ask.
  EXPECT_EQ(form.log, std::vector<std::string>{"ask"});
}

// The program fills a drop-down list as it opens: the system's list opens
// when the notification returns, so it must show the new entries by then,
// not at the next turn of the loop.
TEST_F(Win32BackendTest, ADropDownListShowsWhatTheProgramAddedAsItOpened) {
  LoggingForm form;
  Then("Form", [&](NativeWindow d) {
    // The check follows in the same callback without a return to the loop, so the entries can be
    // there only if ComboOpening itself passed them on. G: sorts after F: and comes last.
    native_.events()->ComboOpening(d, kIdCombo);
    EXPECT_THAT(native_.W(native_.Control(d, kIdCombo)).items, ElementsAre("C:", "E:", "F:", "G:"));
    native_.events()->Command(d, IDCANCEL, true);
  });
  EXPECT_EQ(form.DoModal(), IDCANCEL);
  EXPECT_EQ(form.log, std::vector<std::string>{"drop-down"});
}

TEST_F(Win32BackendTest, MinimisingIsTheModelsAndTheProgramCanRestore) {
  LoggingForm form;
  Then("Form", [&](NativeWindow d) {
    // The event reports something the system has already done, so it updates the model alone;
    // IsIconic reads that model.
    native_.events()->Minimized(d, true);
    EXPECT_TRUE(form.IsIconic());
    EXPECT_EQ(native_.CountCalls("SetMinimized"), 0u) << "the system did it already";
    // The restore is a change by the program, so unlike the minimising it must reach the native
    // window, which the next turn looks at.
    form.ShowWindow(SW_RESTORE);
  });
  Then("Form", [&](NativeWindow d) {
    // Exactly one call in the whole run: the restore. A count of 2 would mean the operator's
    // minimising had been sent back too.
    EXPECT_EQ(native_.CountCalls("SetMinimized"), 1u);
    EXPECT_FALSE(native_.W(d).minimized);
    native_.events()->Command(d, IDCANCEL, true);
  });
  EXPECT_EQ(form.DoModal(), IDCANCEL);
}

TEST_F(Win32BackendTest, TypedTextIsTheProgramsAndIsNotSentBack) {
  LoggingForm form;
  Then("Form", [&](NativeWindow d) {
    // G: is not among the entries, as this test never opens the list, so the typed text leaves the
    // box without a selection but with its text kept.
    native_.events()->TextEdited(d, kIdCombo, "G:");
    EXPECT_EQ(form.m_combo.GetCurSel(), CB_ERR);
    CString text;
    form.m_combo.GetWindowText(text);
    EXPECT_STREQ(text.GetString(), "G:");
    native_.events()->Command(d, IDCANCEL, true);
  });
  EXPECT_EQ(form.DoModal(), IDCANCEL);
  EXPECT_EQ(native_.CountCalls("SetComboSelection"), 1u) << "only the first showing";
}

// The log should read timer, step 0, step 1, timer, step 2, step 3, destroy. The second timer
// entry at index 3 is the pause that step 1 asked for.
TEST_F(Win32BackendTest, StepsRunInOrderOnTheNativeLoopWithTheirPauses) {
  WorkerDialog worker(
      {{Ending::kContinue}, {Ending::kPause, 200}, {Ending::kContinue}, {Ending::kFinish}});
  // The callback runs inside the step before its ending is acted on, so each status text is set
  // before the next step is posted or the pause starts.
  worker.onStep = [](WorkerDialog& w, int n) {
    w.m_status.SetWindowText(("step " + std::to_string(n)).c_str());
  };
  EXPECT_EQ(worker.DoModal(), IDOK);
  ASSERT_EQ(worker.log.size(), 7u);  // timer, 4 steps with one timer between, destroy
  EXPECT_EQ(worker.stepsRun, 4);
  EXPECT_EQ(worker.log.back(), "destroy");
  // The first step waits for the 50 ms timer, the third for the 200 ms pause.
  auto at = [&](std::size_t i) {
    // Takes the number after the @ sign, as in "step 2 @1250". The final "destroy" has none, so
    // std::stoull would throw if its index were passed.
    return std::stoull(worker.log[i].substr(worker.log[i].find('@') + 1));
  };
  // The fake clock is taken to start at 1000. The bounds are lower limits, so time spent in the
  // loop beyond the timers does not fail the test.
  EXPECT_GE(at(0), 1000u + 50u);
  // Index 2 is step 1, which asked for the pause, and index 4 is step 2, the first step after it.
  EXPECT_GE(at(4) - at(2), 200u);
  EXPECT_EQ(worker.log[3].rfind("timer", 0), 0u);
  const NativeWindow d = native_.created.front();
  // Each step sets the position to its index plus one and the range to the size of the plan, so
  // after step 3 both are 4.
  EXPECT_EQ(native_.W(native_.Control(d, kIdProgress)).pos, 4);
  EXPECT_EQ(native_.W(native_.Control(d, kIdProgress)).high, 4);
  EXPECT_EQ(native_.W(native_.Control(d, kIdStatus)).text, "step 3");
}

TEST_F(Win32BackendTest, CancelDuringAPauseEndsTheDialogAndDropsWhatWasPending) {
  WorkerDialog worker(
      {{Ending::kContinue}, {Ending::kPause, 1000}, {Ending::kContinue}, {Ending::kFinish}});
  // The predicate holds the click back until step 1 has run. That step starts the 1000 ms pause,
  // so the cancel arrives while the timer is pending and steps 2 and 3 have not started.
  native_.script.push_back(
      {"Working", [this](NativeWindow d) { native_.events()->Command(d, IDCANCEL, false); },
       [&worker] { return worker.stepsRun == 2; }});
  EXPECT_EQ(worker.DoModal(), IDCANCEL);
  EXPECT_EQ(worker.stepsRun, 2);
  // Timer 1 was still running when Cancel was clicked, so it has to go with the window; a leftover
  // entry would name a window that no longer exists.
  EXPECT_TRUE(PendingTimers().empty());
  EXPECT_TRUE(PendingMessages().empty());
}

TEST_F(Win32BackendTest, ANestedDialogIsOwnedByItsParentAndEndsBeforeIt) {
  HostForm host;
  EXPECT_EQ(host.DoModal(), IDOK);
  // The worker's own result is checked apart from the host's, since the host ends with IDOK
  // whatever the worker returned.
  EXPECT_EQ(host.innerResult, IDOK);
  const NativeWindow form = native_.created.front();
  NativeWindow worker = 0;
  // The controls of both dialogs are in the same list, so the worker is picked out by being a
  // dialog with the caption of its template.
  for (NativeWindow w : native_.created) {
    if (native_.W(w).isDialog && native_.W(w).frame.caption == "Working") worker = w;
  }
  ASSERT_NE(worker, 0u);
  EXPECT_EQ(native_.W(worker).frame.owner, form);
  EXPECT_THAT(
      std::vector<std::string>(native_.calls.begin(), native_.calls.end()),
      ::testing::IsSupersetOf({"Show Form", "Show Working", "Destroy Working", "Destroy Form"}));
  // Gives the position of the first matching call. A missing call would get calls.size(), which
  // could still pass as the larger side of a comparison, so the superset check above confirms that
  // all four are present.
  auto index = [&](const std::string& call) {
    return std::find(native_.calls.begin(), native_.calls.end(), call) - native_.calls.begin();
  };
  EXPECT_LT(index("Show Form"), index("Show Working"));
  EXPECT_LT(index("Destroy Working"), index("Destroy Form"));
}

// Pixels added to the template's width and height; negative values make the window smaller.
struct ResizeCase {
  int grow, growDown;
};

class Win32ResizeTest : public Win32BackendTest,
                        public ::testing::WithParamInterface<ResizeCase> {};

// A grown window: the list takes the growth, the buttons below it move down
// with the bottom edge, the combo box above stays where it was. A window
// made smaller than its template keeps the template layout.
TEST_P(Win32ResizeTest, ListTakesTheGrowthAndTheControlsBelowItMove) {
  const ResizeCase c = GetParam();
  LoggingForm form;
  Then("Form", [&](NativeWindow d) {
    // Starts from the template's 320 by 231 units in pixels, so a growth of 0 is exactly the size
    // the controls were laid out for.
    const int width = static_cast<int>(Px(320, native_.baseX)) + c.grow;
    const int height = static_cast<int>(Py(231, native_.baseY)) + c.growDown;
    native_.events()->Resized(d, width, height);
    // Shrinking counts as no growth: for -20 and -10 both offsets are 0, and the controls are
    // expected at their template places.
    const int dx = std::max(0, c.grow), dy = std::max(0, c.growDown);
    // In the fake, placement.rect stays as it was at creation while rect follows later moves.
    // Reading rect straight after Resized requires the new layout to be applied within that event.
    const auto& list = native_.W(native_.Control(d, kIdList));
    EXPECT_EQ(list.rect.right, list.placement.rect.right + dx);
    EXPECT_EQ(list.rect.bottom, list.placement.rect.bottom + dy);
    EXPECT_EQ(list.rect.top, list.placement.rect.top);
    // The list ends at 44 + 114 = 158 units and these buttons start at 184 or 210, so they follow
    // the bottom edge. The hidden one moves too, so that it is in place if the program shows it.
    // Their left edges ignore any extra width.
    for (int below : {IDCANCEL, kIdAsk, kIdHidden}) {
      const auto& b = native_.W(native_.Control(d, below));
      EXPECT_EQ(b.rect.top, b.placement.rect.top + dy) << below;
      EXPECT_EQ(b.rect.left, b.placement.rect.left) << below;
    }
    const auto& combo = native_.W(native_.Control(d, kIdCombo));
    // The box starts at 22 units, above the list's 44, although its template height of 78 reaches
    // down to 100, because a combo box's height includes its dropped list.
    EXPECT_EQ(combo.rect, combo.placement.rect);
    native_.events()->Command(d, IDCANCEL, true);
  });
  EXPECT_EQ(form.DoModal(), IDCANCEL);
}

// Covers growth both ways, growth in height alone, and a window smaller than the template.
INSTANTIATE_TEST_SUITE_P(Sizes, Win32ResizeTest,
                         ::testing::Values(ResizeCase{40, 30}, ResizeCase{0, 100},
                                           ResizeCase{-20, -10}));

TEST_F(Win32BackendTest, MessageBoxIsOwnedByTheRunningDialogAndAnswers) {
  WorkerDialog worker({{Ending::kFail}});
  native_.messageBoxAnswer = IDOK;
  // The failing step shows its box and, once that is answered, posts WM_CLOSE, so the dialog ends
  // with IDCANCEL although the box itself was answered with IDOK.
  EXPECT_EQ(worker.DoModal(), IDCANCEL);
  ASSERT_EQ(native_.messageBoxes.size(), 1u);
  // The fake records a box as owner, title, text and flags joined by bars. The owner is the
  // worker's frame, and the title comes from the application title string.
  EXPECT_EQ(native_.messageBoxes[0], std::to_string(native_.created.front()) +
                                         "|Cardlark|Unable to open file: X:\\steno.bak|" +
                                         std::to_string(MB_ICONERROR));
  // The box came while the step's changes were waiting: they were shown first.
  const auto box = std::find(native_.calls.begin(), native_.calls.end(), "PaintNow");
  EXPECT_NE(box, native_.calls.end());
}

// The program's own box kind after a run that wrote files: the system's
// OK/Cancel box with its buttons named "Open Folder" and "OK" (the second the
// default), whose first button answers IDOPENFOLDER and anything else IDOK.
TEST_F(Win32BackendTest, AnOpenFolderBoxIsTheSystemsBoxWithItsButtonsRenamed) {
  struct Case {
    int pressed;
    int answer;
  };
  // The system still returns its own ids for the renamed buttons, so IDOK, the first button, must
  // become IDOPENFOLDER, and IDCANCEL, the button now named OK, must become IDOK.
  for (const Case& c : {Case{IDOK, IDOPENFOLDER}, Case{IDCANCEL, IDOK}}) {
    native_.messageBoxAnswer = c.pressed;
    EXPECT_EQ(AfxMessageBox("4 jobs written.", MB_ICONINFORMATION | MB_OPENFOLDEROK), c.answer);
  }
  ASSERT_EQ(native_.messageBoxes.size(), 2u);
  // The owner is 0 because no dialog is running. The program's own MB_OPENFOLDEROK bit must be
  // replaced by system flags before the call.
  EXPECT_EQ(native_.messageBoxes[0],
            "0|Cardlark|4 jobs written.|" +
                std::to_string(MB_ICONINFORMATION | MB_OKCANCEL | 0x100u /* second default */));
  EXPECT_THAT(native_.messageBoxLabels[0], ElementsAre("Open Folder", "OK"));
  // Other kinds are the system's own, named by the system.
  native_.messageBoxAnswer = IDNO;
  // For an ordinary kind both the flags and the answer pass through unchanged, and the empty label
  // list leaves the buttons alone.
  EXPECT_EQ(AfxMessageBox("Replace?", MB_ICONQUESTION | MB_YESNO), IDNO);
  EXPECT_TRUE(native_.messageBoxLabels.back().empty());
  EXPECT_EQ(native_.messageBoxes.back(),
            "0|Cardlark|Replace?|" + std::to_string(MB_ICONQUESTION | MB_YESNO));
}

TEST_F(Win32BackendTest, OpenFolderAsksTheSystemAndTellsWhetherItCould) {
  for (bool works : {true, false}) {
    native_.openFolderWorks = works;
    EXPECT_EQ(backend_.OpenFolder("C:\\Jobs\\Out"), works);
  }
  // Two entries, because the system is asked in the failing case as well; only the returned value
  // differs.
  EXPECT_THAT(native_.foldersOpened, ElementsAre("C:\\Jobs\\Out", "C:\\Jobs\\Out"));
}

// The Windows window can start the program again as administrator: the
// system is asked with the arguments as given (it quotes them itself), and
// what it answers comes back in the framework's terms.
TEST_F(Win32BackendTest, ARestartAsAdministratorAsksTheSystemWithTheArgumentsAsGiven) {
  EXPECT_TRUE(ShellCanRunAsAdministrator());
  // One argument has a space and a trailing backslash, which quoting would alter, so a comparison
  // with the original list shows whether anything was quoted too early.
  const std::vector<std::string> args = {"--drive", "E=C:\\My Cards\\", "--source", "E:"};
  struct Case {
    win32::ElevatedStart system;
    AdministratorRestart answer;
  };
  for (const Case& c : {Case{win32::ElevatedStart::kStarted, AdministratorRestart::kStarted},
                        Case{win32::ElevatedStart::kDeclined, AdministratorRestart::kDeclined},
                        Case{win32::ElevatedStart::kFailed, AdministratorRestart::kFailed}}) {
    native_.startAnswer = c.system;
    EXPECT_EQ(ShellRunAsAdministrator(nullptr, args), c.answer);
  }
  ASSERT_EQ(native_.startsAsAdministrator.size(), 3u);
  // All three attempts are recorded, the declined and the failed one included, each with the same
  // untouched arguments.
  for (const auto& [owner, given] : native_.startsAsAdministrator) {
    EXPECT_EQ(owner, 0u) << "no window is open";
    EXPECT_EQ(given, args);
  }
}

TEST_F(Win32BackendTest, SaveAsTakesTheRequestAndTellsWhetherItAskedBeforeReplacing) {
  struct Case {
    DWORD flags;
    std::optional<std::string> answer;
    bool asked;
  };
  // The question about replacing counts as asked only if the flag was set and a file was chosen:
  // the second case lacks the flag, and the third is cancelled and returns no name.
  for (const Case& c : {Case{OFN_OVERWRITEPROMPT, "C:\\out\\list.txt", true},
                        Case{OFN_HIDEREADONLY, "C:\\out\\list.txt", false},
                        Case{OFN_OVERWRITEPROMPT, std::nullopt, false}}) {
    native_.fileAnswer = c.answer;
    // A new request for each case keeps overwriteAsked from carrying over from the case before.
    SaveFileRequest request;
    request.defaultExtension = "txt";
    request.fileName = "list.txt";
    request.filter = "Text (*.txt)|*.txt||";
    request.flags = c.flags;
    EXPECT_EQ(backend_.ChooseFile(request), c.answer);
    EXPECT_EQ(request.overwriteAsked, c.asked);
    // The filter reaches the native layer still in its form with bars, and the name and flags
    // arrive unchanged too.
    EXPECT_EQ(native_.lastFileQuestion.filter, "Text (*.txt)|*.txt||");
    EXPECT_EQ(native_.lastFileQuestion.fileName, "list.txt");
    EXPECT_EQ(native_.lastFileQuestion.flags, c.flags);
    EXPECT_FALSE(native_.lastFileQuestion.open);
  }
}

// Browse callback that gets its starting folder through lpData, which is the lParam of
// BROWSEINFOA. It must not select the folder before BFFM_INITIALIZED, as the dialog is not ready
// until then.
int StartIn(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData) {
  auto* start = reinterpret_cast<const char*>(lpData);
  if (uMsg == BFFM_INITIALIZED) {
    // TRUE says that the last argument is a path string; FALSE would make the dialog read it as an
    // item id list.
    SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(start));
  } else if (uMsg == BFFM_SELCHANGED) {
    char path[MAX_PATH];
    // For BFFM_SELCHANGED the lParam is the item id list of the newly selected folder, so it has
    // to be turned into a path before it can be shown.
    SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path);
    const std::string status = std::string("Free space on ") + path;
    // SendMessageA returns only after the message is handled, so the local string lives long
    // enough.
    SendMessageA(hwnd, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(status.c_str()));
  }
  return 0;
}

TEST_F(Win32BackendTest, FolderBrowserStartsWhereTheProgramSaysAndShowsItsStatus) {
  static const char kStart[] = "C:\\Jobs";
  // The folders the operator moves through in the fake browser. The last one is the folder chosen,
  // and each move should reach the callback as a selection change.
  native_.folderMoves = {"C:\\Jobs\\2025", "D:\\Out"};
  // The shell expects room for MAX_PATH characters behind pszDisplayName, whatever the length of
  // the name.
  char display[MAX_PATH] = "";
  BROWSEINFOA bi{};
  bi.lpszTitle = "Choose a folder";
  bi.pszDisplayName = display;
  bi.lpfn = StartIn;
  bi.lParam = reinterpret_cast<LPARAM>(kStart);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&bi);
  ASSERT_NE(chosen, nullptr);
  char path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListA(chosen, path));
  EXPECT_STREQ(path, "D:\\Out");
  EXPECT_EQ(native_.folderStart, "C:\\Jobs");
  // The status belongs to the second move, so the callback ran again after C:\Jobs\2025 and its
  // newer text replaced the older one.
  EXPECT_EQ(native_.folderStatus, "Free space on D:\\Out");
  IMalloc* malloc = nullptr;
  ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
  // The caller owns the returned item id list and has to free it with the shell's allocator, after
  // the path has been read from it.
  malloc->Free(chosen);
}

}  // namespace
}  // namespace cardlark::test
