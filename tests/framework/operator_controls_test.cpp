// The scripted operator, the message-box record, the controls' messages and
// the folder browser on the headless backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/shell.h"
#include "test_dialogs.h"

namespace cardlark::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A form: the combo's selection change and the Ask button are logged; Ask
// puts a question; a column click is logged.
class FormDialog : public CDialog {
 public:
  // The dialog is only described here; the controls exist once DoModal creates the window, so rows
  // and entries are filled in OnInitDialog and not in the constructor.
  FormDialog() : CDialog(kFormTemplate) {}
  // Handlers append here in the order they run, so one comparison checks both what was called and
  // in which sequence.
  std::vector<std::string> log;
  CListCtrl m_lstJobs;
  CComboBox m_cmbSource;

 protected:
  // Ties the two members to the template's controls by id. OnInitDialog calls through m_cmbSource
  // and m_lstJobs right after the base call, so this binding has to be in place by then.
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, kIdList, m_lstJobs);
    DDX_Control(pDX, kIdCombo, m_cmbSource);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Added out of order and in mixed case so that sorting shows: the list ends up as a:, B:, C:,
    // D:. Index 0 is therefore "a:", not the "D:" added first. Setting the selection from code
    // logs nothing, as the first entry the test expects is the operator's own "selchange C:".
    for (const char* s : {"D:", "a:", "C:", "B:"}) m_cmbSource.AddString(s);
    m_cmbSource.SetCurSel(0);
    m_lstJobs.InsertColumn(0, "Job Name", LVCFMT_CENTER, 0);
    m_lstJobs.InsertColumn(1, "Size", LVCFMT_CENTER, 0);
    for (int i = 0; i < 4; ++i) {
      m_lstJobs.InsertItem(i, ("VOSK.00" + std::to_string(i)).c_str());
      m_lstJobs.SetItemText(i, 1, "1 KB");
    }
    return TRUE;
  }
  // Reads the text back through the current index, so the new selection must already be set in the
  // combo when the notification arrives.
  void OnSelchangeSource() {
    CString text;
    m_cmbSource.GetLBText(m_cmbSource.GetCurSel(), text);
    log.push_back("selchange " + text.str());
  }
  void OnAsk() {
    std::string rows;
    // Starting from -1 puts the search before row 0, and -1 comes back when no selected row is
    // left. The indices are joined without a separator, which stays readable because the form has
    // just rows 0 to 3: rows 1 and 3 give "13".
    for (int i = m_lstJobs.GetNextItem(-1, LVNI_SELECTED); i != -1;
         i = m_lstJobs.GetNextItem(i, LVNI_SELECTED)) {
      rows += std::to_string(i);
    }
    log.push_back("ask " + rows + " of " + std::to_string(m_lstJobs.GetSelectedCount()));
    // The uneven spaces and blank line are deliberate test data: the test compares the recorded
    // text character for character, so trimming or reflowing it would break that check.
    const int a =
        AfxMessageBox(" Destination folder doesn't exist.  \n\n     Do you want it created?  ",
                      MB_ICONQUESTION | MB_YESNO);
    log.push_back(a == IDYES ? "yes" : "no");
  }
  // The cast works because NMLISTVIEW begins with its NMHDR; iSubItem is the index of the clicked
  // column.
  void OnColumnClick(NMHDR* pNMHDR, LRESULT* pResult) {
    log.push_back("column " + std::to_string(reinterpret_cast<NMLISTVIEW*>(pNMHDR)->iSubItem));
    *pResult = 0;
  }
  // Mapped like the other buttons so that a click wrongly let through to the hidden control would
  // show up in the log.
  void OnHidden() { log.push_back("hidden clicked"); }
  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(FormDialog, CDialog)
  ON_CBN_SELCHANGE(kIdCombo, OnSelchangeSource)
  ON_BN_CLICKED(kIdAsk, OnAsk)
  ON_NOTIFY(LVN_COLUMNCLICK, kIdList, OnColumnClick)
  ON_BN_CLICKED(kIdHidden, OnHidden)
END_MESSAGE_MAP()
// clang-format on

TEST(Operator, PicksSelectsClicksAndAnswersInOrder) {
  BackendScope scope;
  // The steps are queued before the dialog exists and play while DoModal runs, in the order
  // written. The last one has to close the dialog, since DoModal returns when the dialog ends.
  scope.ui.Select(kFormTemplate, kIdCombo, "C:")
      .SelectRows(kFormTemplate, kIdList, {1, 3})
      .ClickColumn(kFormTemplate, kIdList, 1)
      .Click(kFormTemplate, kIdAsk)
      .Click(kFormTemplate, kIdAsk)
      .Click(kFormTemplate, IDCANCEL);
  scope.ui.AnswerMessageBox(IDYES);  // the second question takes the default, No
  FormDialog dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // Both Ask clicks report the same rows, so neither the column click nor the first message box
  // disturbs the selection.
  EXPECT_THAT(dlg.log,
              ElementsAre("selchange C:", "column 1", "ask 13 of 2", "yes", "ask 13 of 2", "no"));
  EXPECT_THAT(scope.ui.ScriptErrors(), IsEmpty());

  ASSERT_EQ(scope.ui.MessageBoxes().size(), 2u);
  const MessageBoxRecord& box = scope.ui.MessageBoxes()[0];
  EXPECT_EQ(box.text, " Destination folder doesn't exist.  \n\n     Do you want it created?  ");
  EXPECT_EQ(box.caption, "Cardlark");
  EXPECT_EQ(box.Icon(), MB_ICONQUESTION);
  EXPECT_EQ(box.Buttons(), MB_YESNO);
  EXPECT_EQ(box.answer, IDYES);
  EXPECT_EQ(scope.ui.MessageBoxes()[1].answer, IDNO);

  // The state as the dialog closed.
  auto snap = scope.ui.LastSnapshot(kFormTemplate);
  ASSERT_TRUE(snap.has_value());
  const ControlSnapshot* combo = snap->Control(kIdCombo);
  EXPECT_THAT(combo->items, ElementsAre("a:", "B:", "C:", "D:"));  // sorted, ignoring case
  // Index 2 is the place of "C:" in the sorted list; in the order of adding it would also be 2, so
  // the items check above is what proves the sorting.
  EXPECT_EQ(combo->curSel, 2);
  EXPECT_EQ(combo->text, "C:");
  const ControlSnapshot* list = snap->Control(kIdList);
  EXPECT_THAT(list->SelectedRows(), ElementsAre(1, 3));
  EXPECT_EQ(list->Cell(2, 0), "VOSK.002");
  EXPECT_EQ(list->Cell(2, 1), "1 KB");
  EXPECT_EQ(snap->result, IDCANCEL);
}

// A window about to close hands its list's rows over whole and keeps the rest
// of its state; a control that is not there (or is no list) gives no rows.
TEST(Operator, ListRowsTakenFromAClosingWindowMoveOutOfIt) {
  BackendScope scope;
  std::vector<ListRow> taken, fromCombo, fromNothing;
  DialogSnapshot after;
  // Row 2 is selected first so that the rows taken in the next step carry a selection state to
  // check.
  scope.ui.SelectRows(kFormTemplate, kIdList, {2})
      .Do(kFormTemplate,
          [&](HWND h) {
            taken = TakeListRows(h, kIdList);
            fromCombo = TakeListRows(h, kIdCombo);
            fromNothing = TakeListRows(h, 4242);
            // Taken after the rows were moved out, within the same step, so it shows what the
            // window still holds: columns and combo entries, but no rows.
            after = TakeSnapshot(h);
          })
      .Click(kFormTemplate, IDCANCEL);
  FormDialog dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_THAT(scope.ui.ScriptErrors(), IsEmpty());
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_THAT(taken[3].cells, ElementsAre("VOSK.003", "1 KB"));
  // Masked because the state word can hold other bits than the selection.
  EXPECT_EQ(taken[2].state & LVIS_SELECTED, static_cast<UINT>(LVIS_SELECTED));
  EXPECT_EQ(taken[1].state & LVIS_SELECTED, 0u);
  EXPECT_THAT(fromCombo, IsEmpty());
  EXPECT_THAT(fromNothing, IsEmpty());
  const ControlSnapshot* list = after.Control(kIdList);
  ASSERT_NE(list, nullptr);
  EXPECT_THAT(list->rows, IsEmpty());
  ASSERT_EQ(list->columns.size(), 2u);
  EXPECT_EQ(list->columns[1].text, "Size");
  EXPECT_THAT(after.Control(kIdCombo)->items, ElementsAre("a:", "B:", "C:", "D:"));
}

// Each of the four impossible steps leaves one error, in script order, and the script carries on
// after it, so the closing click still ends the dialog. Row 4 is the first index past the form's
// rows 0 to 3. The empty log shows that no handler ran for any of them.
TEST(Operator, CannotReachHiddenControlsOrMissingEntries) {
  BackendScope scope;
  scope.ui.Click(kFormTemplate, kIdHidden)
      .Select(kFormTemplate, kIdCombo, "Z:")
      .SelectRows(kFormTemplate, kIdList, {4})
      .MenuCommand(kFormTemplate, 16)
      .Click(kFormTemplate, IDCANCEL);
  FormDialog dlg;
  dlg.DoModal();
  EXPECT_THAT(dlg.log, IsEmpty());
  ASSERT_EQ(scope.ui.ScriptErrors().size(), 4u);
  EXPECT_THAT(scope.ui.ScriptErrors()[0], ::testing::HasSubstr("is hidden"));
  EXPECT_THAT(scope.ui.ScriptErrors()[1], ::testing::HasSubstr("no entry \"Z:\""));
  EXPECT_THAT(scope.ui.ScriptErrors()[2], ::testing::HasSubstr("no row 4"));
  EXPECT_THAT(scope.ui.ScriptErrors()[3], ::testing::HasSubstr("no menu item 16"));
}

struct KeyCase {
  const char* name;
  // Queues the key or click on the backend; it is called before the dialog is created.
  std::function<void(HeadlessBackend&)> press;
  INT_PTR result;
};
class DialogKeys : public ::testing::TestWithParam<KeyCase> {};

// Uses a plain CDialog with no handlers of its own, so the result comes from the framework's
// default handling of OK and Cancel.
TEST_P(DialogKeys, EndTheDialogAsTheFrameworkDoes) {
  BackendScope scope;
  GetParam().press(scope.ui);
  CDialog dlg(kFormTemplate);
  EXPECT_EQ(dlg.DoModal(), GetParam().result);
  EXPECT_THAT(scope.ui.ScriptErrors(), IsEmpty());
}

// The last argument turns the case's name into the test's suffix. GoogleTest accepts letters,
// digits and underscores there, and the names must be unique, so keep to that when adding cases.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeys,
    ::testing::Values(
        // No default push button: Enter is IDOK.
        KeyCase{"enter", [](HeadlessBackend& ui) { ui.PressEnter(kFormTemplate); }, IDOK},
        KeyCase{"escape", [](HeadlessBackend& ui) { ui.PressEscape(kFormTemplate); }, IDCANCEL},
        KeyCase{"close_box", [](HeadlessBackend& ui) { ui.CloseBox(kFormTemplate); }, IDCANCEL},
        KeyCase{"quit_button", [](HeadlessBackend& ui) { ui.Click(kFormTemplate, IDCANCEL); },
                IDCANCEL}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(MessageBoxes, DefaultAnswersAreOkCancelAndNo) {
  BackendScope scope;
  EXPECT_EQ(AfxMessageBox("a", MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(AfxMessageBox("b", MB_ICONQUESTION | MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(AfxMessageBox("c", MB_ICONQUESTION | MB_YESNO), IDNO);
  // Decides from the record of the box being shown: a Yes/No box now gets Yes where the default
  // was No.
  scope.ui.SetMessageBoxAnswerer(
      [](const MessageBoxRecord& r) { return r.Buttons() == MB_YESNO ? IDYES : IDOK; });
  EXPECT_EQ(AfxMessageBox("d", MB_ICONQUESTION | MB_YESNO), IDYES);
  // An answer that is not one of the box's buttons is refused.
  scope.ui.AnswerMessageBox(IDYES);
  // The queued Yes goes ahead of the answerer, which would have returned OK for this box. Since
  // OK/Cancel has no Yes button, the refusal logs one error and falls back to the default, Cancel.
  EXPECT_EQ(AfxMessageBox("e", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(scope.ui.ScriptErrors().size(), 1u);
}

TEST(MessageBoxes, AWindowsOwnBoxHasItsOwnCaptionAndNoIcon) {
  BackendScope scope;
  scope.ui
      .Do(kFormTemplate,
          [](HWND h) { CWnd::FromHandle(h)->MessageBox("Print Completed", "Done", MB_OK); })
      .Click(kFormTemplate, IDCANCEL);
  CDialog dlg(kFormTemplate);
  dlg.DoModal();
  ASSERT_EQ(scope.ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(scope.ui.MessageBoxes()[0].caption, "Done");
  // MB_OK is zero, so comparing the whole type also proves that no icon bits were added.
  EXPECT_EQ(scope.ui.MessageBoxes()[0].type, MB_OK);
  EXPECT_EQ(scope.ui.MessageBoxes()[0].ownerTemplate, kFormTemplate);
}

// Controls tested through a running form and their Windows messages.
class Controls : public ::testing::Test {
 protected:
  // Runs the body as a script step inside the modal loop, when the form's controls have live
  // window handles, then cancels the form. A plain CDialog is used, so the combo and list start
  // empty, unlike those of FormDialog. Script errors are checked after the dialog has closed.
  void Run(std::function<void(HWND)> body) {
    scope_.ui.Do(kFormTemplate, std::move(body), "test body").Click(kFormTemplate, IDCANCEL);
    CDialog dlg(kFormTemplate);
    dlg.DoModal();
    EXPECT_THAT(scope_.ui.ScriptErrors(), IsEmpty());
  }
  // GoogleTest builds a new fixture for each test, so scripts and recorded errors don't carry over
  // from one to the next.
  BackendScope scope_;
};

TEST_F(Controls, ComboBoxMessages) {
  Run([](HWND dlg) {
    HWND cb = GetDlgItem(dlg, kIdCombo);
    EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), CB_ERR);
    // The return value is the entry's sorted position. "E:" goes in at 0, then "A:" also lands at
    // 0 and pushes "E:" to 1, which is the index used below.
    EXPECT_EQ(SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("E:")), 0);
    EXPECT_EQ(SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("A:")), 0);
    EXPECT_EQ(SendMessageA(cb, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessageA(cb, CB_GETLBTEXTLEN, 1, 0), 2);
    // Two characters and the terminating null need three bytes; the message takes no buffer size,
    // so the caller must provide enough room. The returned length leaves out the null.
    char buf[4] = {};
    EXPECT_EQ(SendMessageA(cb, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(buf)), 2);
    EXPECT_STREQ(buf, "E:");
    EXPECT_EQ(SendMessageA(cb, CB_GETLBTEXTLEN, 2, 0), CB_ERR);
    // An index out of range does more than fail: it clears the selection, which is why the next
    // query gives CB_ERR and not the earlier 1.
    EXPECT_EQ(SendMessageA(cb, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), CB_ERR);
    SendMessageA(cb, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(cb, CB_GETCOUNT, 0, 0), 0);
  });
}

TEST_F(Controls, ProgressBarRangesPositionsAndSteps) {
  // Scripted directly and not through Run, because the progress bar belongs to the worker's
  // template and Run opens the form.
  scope_.ui
      .Do(
          kWorkerTemplate,
          [](HWND dlg) {
            auto* bar = static_cast<CProgressCtrl*>(CWnd::FromHandle(GetDlgItem(dlg, kIdProgress)));
            int lo = -1, hi = -1;
            bar->GetRange(lo, hi);
            EXPECT_EQ(lo, 0);
            EXPECT_EQ(hi, 100);
            bar->SetRange(0, -1);  // 16 bits: 0..65535
            bar->GetRange(lo, hi);
            EXPECT_EQ(hi, 65535);
            bar->SetRange32(0, 3000000);
            // SetPos returns the position before the change, here 0. The large values check that
            // the 32-bit range isn't cut to 16 bits.
            EXPECT_EQ(bar->SetPos(2500000), 0);
            EXPECT_EQ(bar->GetPos(), 2500000);
            bar->SetRange32(0, 10);
            EXPECT_EQ(bar->GetPos(), 10);  // clamped into the new range
            bar->SetPos(-5);
            EXPECT_EQ(bar->GetPos(), 0);
            // SetStep returns the step it replaces, so 10 is the default.
            EXPECT_EQ(bar->SetStep(4), 10);
            bar->StepIt();
            bar->StepIt();
            EXPECT_EQ(bar->GetPos(), 8);
            bar->StepIt();  // 12 wraps past the end: starts over
            // The overshoot is kept: 8 + 4 = 12 is 2 past the upper limit of 10, so the bar
            // restarts at 2 and not at 0.
            EXPECT_EQ(bar->GetPos(), 2);
          },
          "bar")
      .WhenWaiting()
      .Click(kWorkerTemplate, IDCANCEL)
      .WhenWaiting();
  WorkerDialog w({});
  w.DoModal();
  EXPECT_THAT(scope_.ui.ScriptErrors(), IsEmpty());
}

TEST_F(Controls, ListViewColumnsRowsWidthsAndSelection) {
  Run([](HWND dlg) {
    auto* list = static_cast<CListCtrl*>(CWnd::FromHandle(GetDlgItem(dlg, kIdList)));
    list->SetExtendedStyle(list->GetExtendedStyle() | LVS_EX_FULLROWSELECT);
    // Exact equality, so the list must start with no extended styles.
    EXPECT_EQ(list->GetExtendedStyle(), LVS_EX_FULLROWSELECT);
    EXPECT_EQ(list->InsertColumn(0, "Job Name", LVCFMT_CENTER, 0), 0);
    EXPECT_EQ(list->InsertColumn(1, "Date", LVCFMT_CENTER, 0), 1);
    EXPECT_EQ(list->InsertColumn(2, "Strokes", LVCFMT_CENTER, 0), 2);
    EXPECT_EQ(list->InsertItem(0, "VOSK.001"), 0);
    EXPECT_EQ(list->InsertItem(1, "VOSK.0002"), 1);
    EXPECT_EQ(list->InsertItem(9, "X"), 2);  // past the end: appended
    list->SetItemText(1, 2, "1000");
    // Widths: 6 pixels a character and 12 of padding, headless.
    list->SetColumnWidth(0, LVSCW_AUTOSIZE);
    // The longest cell counts: "VOSK.0002" has 9 characters, giving 66 pixels.
    EXPECT_EQ(list->GetColumnWidth(0), 9 * 6 + 12);
    list->SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
    // Measures the title "Job Name", 8 characters, and gives 60 even though the longest cell would
    // need 66.
    EXPECT_EQ(list->GetColumnWidth(0), 8 * 6 + 12);
    list->SetColumnWidth(1, LVSCW_AUTOSIZE_USEHEADER);
    EXPECT_EQ(list->GetColumnWidth(1), 4 * 6 + 12);
    // The last column fills the list: 305 dialog units = 458 pixels, less the
    // border and the other columns.
    list->SetColumnWidth(2, LVSCW_AUTOSIZE_USEHEADER);
    // 458 less 4 for the border, 60 for column 0 and 36 for column 1 leaves 358. The earlier
    // widths must be set first, as this one depends on them.
    EXPECT_EQ(list->GetColumnWidth(2), 458 - 4 - 60 - 36);
    // Replacing a column keeps the other cells.
    EXPECT_TRUE(list->DeleteColumn(1));
    EXPECT_EQ(list->GetColumnCount(), 2);
    // The "1000" set at column 2 has moved to index 1 with its column. Inserting a column at 1
    // then pushes it back to 2 and leaves an empty cell in the new place.
    EXPECT_EQ(list->GetItemText(1, 1), CString("1000"));
    EXPECT_EQ(list->InsertColumn(1, "Time File", LVCFMT_CENTER, 0), 1);
    EXPECT_EQ(list->GetItemText(1, 2), CString("1000"));
    EXPECT_EQ(list->GetItemText(1, 1), CString(""));
    // Selection.
    EXPECT_EQ(list->GetSelectedCount(), 0);
    EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), -1);
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(list->GetSelectedCount(), 2);
    EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), 0);
    // The search starts after the given row, so passing 0 skips row 0 itself and finds 2. With
    // LVNI_ALL the selection is ignored and the plain next row, 1, comes back.
    EXPECT_EQ(list->GetNextItem(0, LVNI_SELECTED), 2);
    EXPECT_EQ(list->GetNextItem(2, LVNI_SELECTED), -1);
    EXPECT_EQ(list->GetNextItem(0, LVNI_ALL), 1);
    EXPECT_TRUE(list->DeleteAllItems());
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetSelectedCount(), 0);
  });
}

TEST_F(Controls, WindowTextVisibilityAndEnabling) {
  Run([](HWND dlg) {
    CWnd* self = CWnd::FromHandle(dlg);
    CWnd* hidden = self->GetDlgItem(kIdHidden);
    EXPECT_FALSE(hidden->IsWindowVisible());
    // ShowWindow returns whether the window was visible before the call, not whether it succeeded:
    // false when showing a hidden button, true when hiding it again.
    EXPECT_FALSE(hidden->ShowWindow(SW_SHOW));
    EXPECT_TRUE(hidden->IsWindowVisible());
    EXPECT_TRUE(hidden->ShowWindow(SW_HIDE));
    CWnd* combo = self->GetDlgItem(kIdCombo);
    // EnableWindow returns whether the window was disabled before the call, hence false the first
    // time and true when it is enabled again.
    EXPECT_FALSE(combo->EnableWindow(FALSE));
    EXPECT_FALSE(combo->IsWindowEnabled());
    EXPECT_TRUE(combo->EnableWindow(TRUE));
    CString caption;
    self->GetWindowText(caption);
    EXPECT_EQ(caption, "Form");
    self->SetWindowText("Cardlark - Steno Recovery");
    self->GetWindowText(caption);
    EXPECT_EQ(caption, "Cardlark - Steno Recovery");
    EXPECT_EQ(self->GetDlgItem(4242), nullptr);
    EXPECT_FALSE(self->IsIconic());
    // Goes through the system command, the route a title bar's minimize button takes, and not
    // through a direct call on the window.
    self->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(self->IsIconic());
  });
}

// Folder browsing: the callback opens the browser at a folder and shows the
// selection as status.
struct BrowseState {
  std::string folder;
  // Appended to on each selection change and not cleared by Browse, so paths add up when the same
  // state is used twice.
  std::vector<std::string> seen;
};

int BrowseCallbackProc(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData) {
  auto* state = reinterpret_cast<BrowseState*>(lpData);
  if (uMsg == BFFM_INITIALIZED) {
    // TRUE says that the last argument is a path string; FALSE would make it an item id list.
    SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(state->folder.c_str()));
  } else if (uMsg == BFFM_SELCHANGED) {
    char path[MAX_PATH];
    // An item need not be a file system folder; without a path there is nothing to record, and the
    // buffer must not be read.
    if (SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path)) {
      state->seen.push_back(path);
      SendMessageA(hwnd, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
    }
  }
  return 0;
}

// Returns the chosen path, or nullopt when the browser is cancelled or the choice has no file
// system path.
std::optional<std::string> Browse(BrowseState& state) {
  IMalloc* malloc = nullptr;
  EXPECT_EQ(SHGetMalloc(&malloc), S_OK);
  char name[MAX_PATH] = {};
  BROWSEINFOA bi{};
  bi.pszDisplayName = name;
  bi.lpszTitle = "Choose Output Directory";
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  bi.lpfn = BrowseCallbackProc;
  bi.lParam = reinterpret_cast<LPARAM>(&state);
  std::optional<std::string> out;
  LPITEMIDLIST pidl = SHBrowseForFolderA(&bi);
  char path[MAX_PATH];
  if (pidl && SHGetPathFromIDListA(pidl, path)) out = path;
  // The caller owns the returned id list and must give it back to the shell's allocator. After a
  // cancel it is null, which IMalloc::Free accepts, so no branch is needed. The allocator itself
  // is released last.
  malloc->Free(pidl);
  malloc->Release();
  return out;
}

TEST(FolderBrowser, OpensAtTheGivenFolderShowsStatusAndReturnsTheChoice) {
  BackendScope scope;
  // The first argument is the final choice, nullopt for Cancel; the list holds folders the
  // operator visits on the way.
  scope.ui.AnswerFolder("/srv/out/2024", {"/srv/out"});
  scope.ui.AnswerFolder(std::nullopt, {"/tmp"});
  BrowseState state{"E:\\", {}};
  EXPECT_EQ(Browse(state), "/srv/out/2024");
  EXPECT_EQ(Browse(state), std::nullopt);
  ASSERT_EQ(scope.ui.FolderBrowses().size(), 2u);
  const FolderBrowseRecord& r = scope.ui.FolderBrowses()[0];
  EXPECT_EQ(r.title, "Choose Output Directory");
  EXPECT_EQ(r.initialSelection, "E:\\");
  EXPECT_THAT(r.statusTexts, ElementsAre("/srv/out", "/srv/out/2024"));
  // The first browse reports the visited folder and then the choice; the cancelled one adds just
  // "/tmp". The opening folder "E:\\" is absent, so setting it from the callback reported no
  // selection change.
  EXPECT_THAT(state.seen, ElementsAre("/srv/out", "/srv/out/2024", "/tmp"));
}

}  // namespace
}  // namespace cardlark::test
