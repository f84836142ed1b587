/*
 * Supplies two dialog templates and two dialogs that drive the framework's modal loops in tests.
 * WorkerDialog starts from a 50 ms timer whose handler posts WM_TESTSTEP; a step then posts the
 * next one, sets the timer again, or posts the message that ends the dialog, so the plan advances
 * through the queue and not through nested calls. HostForm runs such a worker inside its own timer
 * handler. InstallTestResources has to run before either dialog opens, since both name their
 * template by number.
 */
#include "test_dialogs.h"

#include <algorithm>

namespace cardlark::test {
namespace {

const DialogItemTemplate kWorkerItems[] = {
    {IDCANCEL, "Button", "Cancel", 103, 62, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {kIdProgress, "msctls_progress32", "", 7, 33, 244, 21, PBS_SMOOTH, 0},
    {kIdStatus, "Static", "", 7, 15, 244, 11, SS_CENTER, 0},
};
const DialogTemplate kWorker = {kWorkerTemplate, "Working", WS_POPUP | WS_CAPTION, 0, 0, 0, 258, 90,
                                "MS Sans Serif", 8,         kWorkerItems,          3};

const DialogItemTemplate kFormItems[] = {
    {IDCANCEL, "Button", "Quit", 134, 184, 50, 14, WS_VISIBLE | WS_TABSTOP, 0},
    {kIdList, "SysListView32", "", 7, 44, 305, 114, WS_VISIBLE | WS_BORDER | LVS_REPORT, 0},
    {kIdCombo, "ComboBox", "", 72, 22, 42, 78, WS_VISIBLE | CBS_DROPDOWN | CBS_SORT, 0},
    {kIdAsk, "Button", "Ask", 65, 184, 50, 14, WS_VISIBLE | WS_TABSTOP, 0},
    {kIdHidden, "Button", "Hidden", 251, 210, 50, 14, WS_TABSTOP, 0},
};
const DialogTemplate kForm = {kFormTemplate, "Form", WS_POPUP | WS_CAPTION, 0, 0,          0,
                              320,           231,    "MS Sans Serif",       8, kFormItems, 5};

}  // namespace

void InstallTestResources() {
  AddDialogTemplate(kWorker);
  AddDialogTemplate(kForm);
  AddString(AFX_IDS_APP_TITLE, "Cardlark");
}

int OutstandingSteps(HWND hwnd) {
  const auto msgs = PendingMessages();
  const auto timers = PendingTimers();
  // Adds the queued step, close and command messages for this window to its running timers. A
  // worker waiting out a pause gives 0 + 1 = 1, and one with its next step posted gives 1 + 0 = 1.
  return static_cast<int>(std::count_if(msgs.begin(), msgs.end(),
                                        [hwnd](const QueuedMessage& m) {
                                          return m.hwnd == hwnd &&
                                                 (m.message == WM_TESTSTEP ||
                                                  m.message == WM_CLOSE || m.message == WM_COMMAND);
                                        }) +
                          std::count_if(timers.begin(), timers.end(),
                                        [hwnd](const TimerEntry& t) { return t.hwnd == hwnd; }));
}

// clang-format off
BEGIN_MESSAGE_MAP(WorkerDialog, CDialog)
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_TESTSTEP, OnTestStep)
END_MESSAGE_MAP()
// clang-format on

void WorkerDialog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, kIdProgress, m_progress);
  DDX_Control(pDX, kIdStatus, m_status);
}

BOOL WorkerDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetTimer(1, 50, nullptr);
  return TRUE;
}

LRESULT WorkerDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // What is still outstanding while a delivery starts (the one being
  // delivered is already out of the queue).
  maxPending = std::max(maxPending, OutstandingSteps(m_hWnd));
  return CDialog::WindowProc(message, wParam, lParam);
}

void WorkerDialog::OnTimer(UINT_PTR nIDEvent) {
  log.push_back("timer @" + std::to_string(CurrentBackend().Now()));
  // A window timer repeats until it is killed, so without this the 50 ms or pause timer would go
  // on posting extra steps.
  KillTimer(1);
  PostMessage(WM_TESTSTEP, 0, 0);
  CDialog::OnTimer(nIDEvent);
}

void WorkerDialog::OnDestroy() {
  log.push_back("destroy");
  CDialog::OnDestroy();
}

LRESULT WorkerDialog::OnTestStep(WPARAM, LPARAM) {
  // The counter goes up before the step does its work, so during step 0 stepsRun is already 1,
  // while n keeps the zero-based index into the plan.
  const int n = stepsRun++;
  log.push_back("step " + std::to_string(n) + " @" + std::to_string(CurrentBackend().Now()));
  m_progress.SetRange32(0, static_cast<int>(m_plan.size()));
  m_progress.SetPos(n + 1);
  if (onStep) onStep(*this, n);
  // A step delivered past the end of the plan is logged and counted but chooses no ending, which
  // keeps the index below in range.
  if (static_cast<std::size_t>(n) >= m_plan.size()) return 0;
  const StepPlan& p = m_plan[static_cast<std::size_t>(n)];
  switch (p.ending) {
    case Ending::kContinue:
      PostMessage(WM_TESTSTEP, 0, 0);
      break;
    case Ending::kPause:
      SetTimer(1, p.pauseMs, nullptr);
      break;
    case Ending::kFinish:
      // The ending is posted and not carried out here, so this handler returns before the dialog
      // closes, and OutstandingSteps counts the command meanwhile.
      PostMessage(WM_COMMAND, IDOK, 0);
      break;
    case Ending::kFail:
      AfxMessageBox("Unable to open file: X:\\steno.bak", MB_ICONERROR);
      PostMessage(WM_CLOSE, 0, 0);
      break;
  }
  return 0;
}

// clang-format off
BEGIN_MESSAGE_MAP(HostForm, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()
// clang-format on

BOOL HostForm::OnInitDialog() {
  CDialog::OnInitDialog();
  SetTimer(1, 10, nullptr);
  return TRUE;
}

void HostForm::OnTimer(UINT_PTR) {
  // Killed before DoModal, because the worker's modal loop runs inside this handler and a 10 ms
  // timer still alive could start a second worker from there.
  KillTimer(1);
  WorkerDialog inner({{Ending::kContinue}, {Ending::kFinish}}, this);
  inner.onStep = m_onStep;
  innerResult = inner.DoModal();
  EndDialog(IDOK);
}

}  // namespace cardlark::test
