// The headless backend: no windows, a virtual clock, and an operator who
// follows a script. Tests and the command-line front end run the program's
// very dialogs on it.
//
// Modal loop (one per DoModal), each turn doing the first that applies:
//   1. deliver the oldest posted message;
//   2. run the next script step if it waits for "no message queued" (WhenWaiting);
//   3. move the clock to the earliest timer and deliver its WM_TIMER;
//   4. run the next script step if it waits for "nothing pending" (the default);
//   5. nothing can happen and no step is due: record it in ScriptErrors() and
//      press the close box of the active dialog (a forgotten step never hangs).
// Time passes only in 3, so a scan with its pauses runs in milliseconds.
//
// Script steps run in order. Each names the dialog (template id) it acts on,
// and runs only while that dialog is the active (innermost) one:
//
//   HeadlessBackend ui;
//   InstallBackend(&ui);
//   ui.Select(102, 1002, "E:");                        // pick a list entry (CBN_SELCHANGE)
//   ui.Click(129, IDCANCEL).AfterDispatch(0x500, 3);   // Cancel right after the 3rd step
//   ui.Click(129, IDCANCEL).WhenWaiting();             // Cancel during a timer pause
//   ui.SelectRows(102, 1001, {0, 2}).Click(102, 3);    // select rows, press "OK"
//   ui.AnswerMessageBox(IDYES);                        // the next message box's answer
//   ui.Click(102, IDCANCEL);                           // "Quit"
//
// A step that cannot run (hidden or disabled control, missing entry or row) is
// skipped and recorded in ScriptErrors(). Message boxes take the queued
// answers in order, then the answerer function, then the default: IDOK for
// MB_OK, IDCANCEL for MB_OKCANCEL, IDNO for MB_YESNO. Every message box is
// recorded (text, caption, type = buttons | icon, answer, owner's template).
// Save As and folder dialogs take their queued answers (nothing: cancelled).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "framework/window.h"

namespace cardlark {

struct MessageBoxRecord {
  UINT ownerTemplate = 0;  // template id of the owning dialog, 0 when none
  std::string text;
  std::string caption;
  UINT type = 0;
  int answer = 0;
  UINT Icon() const { return type & MB_ICONMASK; }
  UINT Buttons() const { return type & MB_TYPEMASK; }
};

struct FileDialogRecord {
  SaveFileRequest request;
  std::optional<std::string> answer;
};

struct FolderBrowseRecord {
  std::string title;
  std::string initialSelection;          // where the browser opened
  std::vector<std::string> statusTexts;  // status line after each move
  std::optional<std::string> answer;
};

struct ControlSnapshot {
  int id = 0;
  WindowKind kind = WindowKind::kOther;
  std::string className;
  std::string text;
  bool visible = false;  // its own visibility flag
  bool enabled = true;
  DWORD style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  int check = 0;
  std::vector<std::string> items;
  int curSel = -1;
  std::vector<ListColumn> columns;
  std::vector<ListRow> rows;
  DWORD listExStyle = 0;
  int rangeLow = 0, rangeHigh = 0, pos = 0, step = 0;

  std::vector<int> SelectedRows() const;
  std::string Cell(int row, int column) const;
};

struct DialogSnapshot {
  UINT templateId = 0;
  std::string caption;
  bool iconic = false;
  INT_PTR result = 0;
  std::vector<MenuItem> systemMenu;
  std::vector<ControlSnapshot> controls;         // template order
  const ControlSnapshot* Control(int id) const;  // null when absent
  ControlSnapshot* Control(int id);
};

// The whole state of a dialog and its controls now.
DialogSnapshot TakeSnapshot(HWND dialog);

// The rows of the list control `id` of `dialog`, moved out of it (the list is
// left empty; none when there is no such control): for a window about to
// close whose rows nothing reads again. Copied, a list of thousands of jobs
// cost a listing a few milliseconds, most of them faulting in fresh memory.
std::vector<ListRow> TakeListRows(HWND dialog, int id);

class HeadlessBackend : public Backend {
 public:
  enum class Trigger { kIdle, kWaiting, kAfterDispatch, kOpened };

  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- Script steps ----------------------------------------------------------
  // Picks the entry with exactly this text in a combo box and notifies CBN_SELCHANGE.
  HeadlessBackend& Select(UINT dialog, int combo, const std::string& entry);
  // Opens a combo box's drop-down list (CBN_DROPDOWN), as a click on its arrow.
  HeadlessBackend& OpenList(UINT dialog, int combo);
  // Types into an edit field or a combo box's edit field (no list entry selected).
  HeadlessBackend& TypeText(UINT dialog, int control, const std::string& text);
  // Selects exactly these rows of a list (the last one gets the focus).
  HeadlessBackend& SelectRows(UINT dialog, int list, const std::vector<int>& rows);
  // Clicks a button (BN_CLICKED).
  HeadlessBackend& Click(UINT dialog, int button);
  // Clicks a column heading (LVN_COLUMNCLICK).
  HeadlessBackend& ClickColumn(UINT dialog, int list, int column);
  // Gives a control the keyboard focus (as a click or Tab would).
  HeadlessBackend& Focus(UINT dialog, int control);
  // Double-clicks a row of a list: the row alone is selected, then NM_DBLCLK.
  HeadlessBackend& DoubleClickRow(UINT dialog, int list, int row);
  HeadlessBackend& PressEscape(UINT dialog);  // IDCANCEL
  HeadlessBackend& PressEnter(UINT dialog);   // default button, or IDOK
  HeadlessBackend& CloseBox(UINT dialog);     // WM_SYSCOMMAND SC_CLOSE
  // Chooses an item the program added to the system (and context) menu.
  HeadlessBackend& MenuCommand(UINT dialog, UINT id);
  HeadlessBackend& Minimize(UINT dialog);
  // Any other action on the dialog (reading state, for instance).
  HeadlessBackend& Do(UINT dialog, std::function<void(HWND)> action, std::string what = "custom");

  // When the step added last runs (default: nothing pending at all).
  HeadlessBackend& WhenWaiting();  // no message queued; timers may be running
  // Right after the n-th delivery (from the queue or a timer, counted from the
  // dialog's opening) of `message` to the dialog.
  HeadlessBackend& AfterDispatch(UINT message, long n);
  HeadlessBackend& WhenOpened();  // right after OnInitDialog

  // ---- Answers ----------------------------------------------------------------
  HeadlessBackend& AnswerMessageBox(int answer);
  HeadlessBackend& AnswerFile(std::optional<std::string> path);
  // Moves through `visit` (each a selection change), then chooses `path`
  // (nothing: cancels after the moves).
  HeadlessBackend& AnswerFolder(std::optional<std::string> path,
                                std::vector<std::string> visit = {});
  // Answers message boxes once the queued answers are used up.
  void SetMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> answerer);
  // Called with each message box as it is recorded (the CLI prints it).
  void SetMessageBoxObserver(std::function<void(const MessageBoxRecord&)> observer);
  // A dialog left waiting with nothing to do is closed with its close box and
  // recorded in ScriptErrors(); `quietly` closes it without the record (the
  // command line's operator, who closes what is left once done).
  void SetCloseIdleQuietly(bool quietly) { m_closeQuietly = quietly; }
  // Asked between two deliveries: once it answers true, every modal dialog
  // that runs is cancelled as the operator's "Cancel" would (IDCANCEL, once
  // per dialog), between two of its steps (the command line's SIGINT).
  void SetStopRequest(std::function<bool()> stopRequested) {
    m_stopRequested = std::move(stopRequested);
  }
  // Called whenever a window's state changes (the CLI's status line and
  // progress bar follow the running dialog's controls this way).
  void SetChangeObserver(std::function<void(HWND)> observer) { m_changes = std::move(observer); }
  const std::function<void(HWND)>& ChangeObserver() const { return m_changes; }
  // How much one step of a worker dialog does: one unit unless set (tests
  // stay step by step; the command line sets the windows' time slice).
  void SetWorkSlice(WorkSliceLimits limits) { m_workSlice = limits; }
  // Lets the program start itself again with administrator rights (the
  // Windows window's restart), each request answered `outcome`. Without it,
  // as on the command line, it cannot.
  void OfferAdministratorRestart(AdministratorRestart outcome) { m_restartOutcome = outcome; }

  // ---- Records ----------------------------------------------------------------
  const std::vector<MessageBoxRecord>& MessageBoxes() const { return m_boxes; }
  const std::vector<FileDialogRecord>& FileDialogs() const { return m_files; }
  const std::vector<FolderBrowseRecord>& FolderBrowses() const { return m_folders; }
  // The host folders the program asked the desktop to show, in order.
  const std::vector<std::string>& OpenedFolders() const { return m_openedFolders; }
  // The arguments of each restart with administrator rights asked for, in order.
  const std::vector<std::vector<std::string>>& AdministratorRestarts() const { return m_restarts; }
  const std::vector<UINT>& OpenedDialogs() const { return m_opened; }
  const std::vector<std::string>& ScriptErrors() const { return m_errors; }
  std::size_t StepsLeft() const { return m_steps.size(); }
  // The state of the last dialog of that template as it was when it closed.
  std::optional<DialogSnapshot> LastSnapshot(UINT templateId) const;
  // Deliveries from the queue or timers to the running dialog of that template,
  // or to the last one of it once that has closed.
  long DispatchCount(UINT templateId, UINT message) const;

  // ---- Backend -------------------------------------------------------------------
  std::uint64_t Now() override { return m_clock; }
  WorkSliceLimits WorkSlice() override { return m_workSlice; }
  void DialogCreated(HWND dialog) override;
  void DialogShown(HWND dialog) override;
  void DialogDestroyed(HWND dialog) override;
  void WindowChanged(HWND hwnd) override {
    if (m_changes) m_changes(hwnd);
  }
  void RunModalLoop(HWND dialog) override;
  void ModalLoopEnded(HWND) override {}
  void QueueChanged() override {}
  POINT DialogBaseUnits(HWND) override { return POINT{6, 13}; }
  int TextWidth(HWND, const std::string& text) override {
    return 6 * static_cast<int>(text.size());
  }
  int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                 UINT type) override;
  std::optional<std::string> ChooseFile(SaveFileRequest& request) override;
  std::optional<std::string> BrowseForFolder(HWND browser, const std::string& title) override;
  // Recorded only: a headless run opens nothing on the desktop.
  bool OpenFolder(const std::string& hostFolder) override;
  // As offered (OfferAdministratorRestart); each request is recorded.
  bool CanRestartAsAdministrator() override {
    return m_restartOutcome != AdministratorRestart::kNotAvailable;
  }
  AdministratorRestart RestartAsAdministrator(HWND owner,
                                              const std::vector<std::string>& args) override;

 private:
  struct Step {
    UINT dialog = 0;
    Trigger trigger = Trigger::kIdle;
    UINT message = 0;
    long count = 0;
    std::string what;
    // Returns an error text, empty on success.
    std::function<std::string(HWND dialog)> action;
  };
  struct FolderAnswer {
    std::optional<std::string> path;
    std::vector<std::string> visit;
  };

  HeadlessBackend& AddStep(UINT dialog, std::string what, std::function<std::string(HWND)> action);
  bool TryStep(Trigger phase, HWND dispatchedTo, UINT dispatchedMessage);
  void AfterDelivery(const QueuedMessage& m);
  void HandleStuck(HWND dialog);

  std::uint64_t m_clock = 0;
  WorkSliceLimits m_workSlice;
  std::deque<Step> m_steps;
  std::deque<int> m_boxAnswers;
  std::deque<std::optional<std::string>> m_fileAnswers;
  std::deque<FolderAnswer> m_folderAnswers;
  std::function<int(const MessageBoxRecord&)> m_answerer;
  std::function<void(const MessageBoxRecord&)> m_observer;
  std::function<void(HWND)> m_changes;
  std::vector<MessageBoxRecord> m_boxes;
  std::vector<std::string> m_openedFolders;
  AdministratorRestart m_restartOutcome = AdministratorRestart::kNotAvailable;
  std::vector<std::vector<std::string>> m_restarts;
  std::vector<FileDialogRecord> m_files;
  std::vector<FolderBrowseRecord> m_folders;
  std::vector<UINT> m_opened;
  std::vector<std::string> m_errors;
  std::map<UINT, DialogSnapshot> m_snapshots;
  std::map<HWND, std::map<UINT, long>> m_dispatches;
  std::map<UINT, std::map<UINT, long>> m_closedDispatches;  // by template
  // The entry of m_dispatches counted last, with its window and message; null
  // whenever entries may have gone (a dialog created or destroyed).
  long* m_lastDispatchCount = nullptr;
  HWND m_lastDispatchWindow = nullptr;
  UINT m_lastDispatchMessage = 0;
  std::map<HWND, int> m_closeAttempts;
  bool m_closeQuietly = false;
  std::function<bool()> m_stopRequested;
  std::set<HWND> m_cancelledForStop;
  // Presses "Cancel" in the active dialog once, when a stop was requested.
  void CancelForStop(HWND dialog);
};

}  // namespace cardlark
