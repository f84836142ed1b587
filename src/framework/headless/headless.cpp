/*
 * Runs dialogs without a screen, with a queue of scripted steps in the operator's place and
 * prepared answers for message boxes and for file and folder choices. The builder methods append
 * steps; RunModalLoop delivers messages and timers and lets TryStep run the front step once its
 * trigger and dialog fit. Steps change the window data and send the messages that an operator's
 * action would cause, so the dialogs' own handlers do the work. A front step that does not fit
 * holds back those behind it. Problems are collected as texts in m_errors, and a dialog's contents
 * outlive it as a snapshot.
 */
#include "framework/headless/headless.h"

#include <algorithm>
#include <utility>

#include "framework/wnd.h"

namespace cardlark {
namespace {

std::string Describe(UINT dialog, int control) {
  return "control " + std::to_string(control) + " of dialog " + std::to_string(dialog);
}

// The control if the operator can reach it, else null with the reason.
WindowData* Reachable(HWND dialog, UINT dialogId, int id, std::string* error) {
  // The checks run in this order, so a control both hidden and disabled is reported as hidden. The
  // error text is written only when null is returned.
  WindowData* c = FindChild(dialog, id);
  if (!c) {
    *error = Describe(dialogId, id) + " does not exist";
    return nullptr;
  }
  if (!IsWindowVisible(c->handle)) {
    *error = Describe(dialogId, id) + " is hidden";
    return nullptr;
  }
  if (!c->enabled) {
    *error = Describe(dialogId, id) + " is disabled";
    return nullptr;
  }
  return c;
}

// Gives 0 for a window that is gone or has no template.
UINT TemplateOf(HWND dialog) {
  WindowData* w = FindWindowData(dialog);
  return w && w->dialogTemplate ? w->dialogTemplate->id : 0;
}

}  // namespace

// Row numbers come out ascending, whatever the order of selection.
std::vector<int> ControlSnapshot::SelectedRows() const {
  std::vector<int> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].state & LVIS_SELECTED) out.push_back(static_cast<int>(i));
  }
  return out;
}

// A row may hold fewer cells than the list has columns. A cell outside the data reads as empty, so
// it cannot be told from a blank one.
std::string ControlSnapshot::Cell(int row, int column) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || column < 0) return "";
  const auto& cells = rows[static_cast<std::size_t>(row)].cells;
  return static_cast<std::size_t>(column) < cells.size() ? cells[static_cast<std::size_t>(column)]
                                                         : "";
}

const ControlSnapshot* DialogSnapshot::Control(int id) const {
  for (const ControlSnapshot& c : controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

ControlSnapshot* DialogSnapshot::Control(int id) {
  // as_const picks the const overload; without it this method would call itself without end.
  // Casting const away is sound because this object is not const here.
  return const_cast<ControlSnapshot*>(std::as_const(*this).Control(id));
}

namespace {

// With `moveContents` the controls' items and rows move into the snapshot
// instead of being copied: for a dialog whose windows are being destroyed,
// whose contents nothing reads again.
DialogSnapshot SnapshotOf(HWND dialog, bool moveContents) {
  DialogSnapshot s;
  WindowData* d = FindWindowData(dialog);
  // A window that is gone yields a snapshot with its default values and no controls.
  if (!d) return s;
  s.templateId = TemplateOf(dialog);
  s.caption = d->text;
  s.iconic = d->iconic;
  s.result = d->result;
  s.systemMenu = d->systemMenu;
  for (HWND h : d->children) {
    WindowData* w = FindWindowData(h);
    if (!w) continue;
    ControlSnapshot c;
    c.id = w->id;
    c.kind = w->kind;
    c.className = w->className;
    c.text = w->text;
    c.visible = w->visible;
    c.enabled = w->enabled;
    c.style = w->style;
    c.x = w->x;
    c.y = w->y;
    c.cx = w->cx;
    c.cy = w->cy;
    c.check = w->check;
    c.items = moveContents ? std::move(w->items) : w->items;
    c.curSel = w->curSel;
    c.columns = w->columns;
    c.rows = moveContents ? std::move(w->rows) : w->rows;
    c.listExStyle = w->listExStyle;
    c.rangeLow = w->rangeLow;
    c.rangeHigh = w->rangeHigh;
    c.pos = w->pos;
    c.step = w->step;
    s.controls.push_back(std::move(c));
  }
  return s;
}

}  // namespace

DialogSnapshot TakeSnapshot(HWND dialog) { return SnapshotOf(dialog, false); }

// Empties a live list and hands its rows to the caller without copying them. The control itself
// stays, with its columns.
std::vector<ListRow> TakeListRows(HWND dialog, int id) {
  WindowData* w = FindChild(dialog, id);
  if (w == nullptr) return {};
  std::vector<ListRow> rows = std::move(w->rows);
  // A moved-from vector has no guaranteed contents; clearing it makes the list certainly empty
  // before the change is announced.
  w->rows.clear();
  NotifyChanged(w->handle);
  return rows;
}

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

// Appends to the end of the queue; nothing runs yet. WhenWaiting, AfterDispatch and WhenOpened
// alter the step added last, so they must directly follow the call they belong to.
HeadlessBackend& HeadlessBackend::AddStep(UINT dialog, std::string what,
                                          std::function<std::string(HWND)> action) {
  Step s;
  s.dialog = dialog;
  s.what = std::move(what);
  s.action = std::move(action);
  m_steps.push_back(std::move(s));
  return *this;
}

HeadlessBackend& HeadlessBackend::Select(UINT dialog, int combo, const std::string& entry) {
  return AddStep(
      dialog, "select \"" + entry + "\" in " + Describe(dialog, combo),
      [=](HWND dlg) -> std::string {
        // The lambda holds copies of the arguments, as it runs long after Select has returned. The
        // control is looked up only then, in the state it has at that moment.
        std::string error;
        WindowData* c = Reachable(dlg, dialog, combo, &error);
        if (!c) return error;
        // The entry must match exactly; among equal entries the first is taken.
        auto it = std::find(c->items.begin(), c->items.end(), entry);
        if (it == c->items.end())
          return Describe(dialog, combo) + " has no entry \"" + entry + "\"";
        // Setting the selection by message does not notify the dialog, so the CBN_SELCHANGE an
        // operator's choice would cause is sent separately. It comes second, so that the handler
        // reads the new selection.
        SendMessageA(c->handle, CB_SETCURSEL, static_cast<WPARAM>(it - c->items.begin()), 0);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(combo), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(c->handle));
        return "";
      });
}

// Sends only the drop-down notification and selects nothing. A combo box whose handler fills the
// list on opening needs this step before a Select.
HeadlessBackend& HeadlessBackend::OpenList(UINT dialog, int combo) {
  return AddStep(dialog, "open the list of " + Describe(dialog, combo),
                 [=](HWND dlg) -> std::string {
                   std::string error;
                   WindowData* c = Reachable(dlg, dialog, combo, &error);
                   if (!c) return error;
                   SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(combo), CBN_DROPDOWN),
                                reinterpret_cast<LPARAM>(c->handle));
                   return "";
                 });
}

HeadlessBackend& HeadlessBackend::TypeText(UINT dialog, int control, const std::string& text) {
  return AddStep(dialog, "type into " + Describe(dialog, control), [=](HWND dlg) -> std::string {
    std::string error;
    WindowData* c = Reachable(dlg, dialog, control, &error);
    if (!c) return error;
    // Typed text no longer stands for a list entry, so the selection goes. The text that follows
    // replaces the old one whole.
    if (c->kind == WindowKind::kComboBox) c->curSel = -1;
    SetWindowTextA(c->handle, text.c_str());
    return "";
  });
}

HeadlessBackend& HeadlessBackend::SelectRows(UINT dialog, int list, const std::vector<int>& rows) {
  return AddStep(dialog, "select rows of " + Describe(dialog, list), [=](HWND dlg) -> std::string {
    std::string error;
    WindowData* c = Reachable(dlg, dialog, list, &error);
    if (!c) return error;
    // Every row is checked before anything changes, so a wrong number leaves the old selection as
    // it was.
    for (int r : rows) {
      if (r < 0 || static_cast<std::size_t>(r) >= c->rows.size()) {
        return Describe(dialog, list) + " has no row " + std::to_string(r);
      }
    }
    if ((c->style & LVS_SINGLESEL) && rows.size() > 1) {
      return Describe(dialog, list) + " takes one row only";
    }
    for (ListRow& row : c->rows) row.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
    for (int r : rows) c->rows[static_cast<std::size_t>(r)].state |= LVIS_SELECTED;
    // The focus goes to the row named last, not the highest: {4, 1} selects both and focuses row
    // 1. An empty list of rows just clears the selection.
    if (!rows.empty()) c->rows[static_cast<std::size_t>(rows.back())].state |= LVIS_FOCUSED;
    NotifyChanged(c->handle);
    return "";
  });
}

HeadlessBackend& HeadlessBackend::Click(UINT dialog, int button) {
  return AddStep(dialog, "click " + Describe(dialog, button), [=](HWND dlg) -> std::string {
    std::string error;
    WindowData* c = Reachable(dlg, dialog, button, &error);
    if (!c) return error;
    // SendMessageA returns when the handler does. If the handler opens another modal dialog, that
    // dialog's loop runs the following steps before this one ends.
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(c->handle));
    return "";
  });
}

HeadlessBackend& HeadlessBackend::ClickColumn(UINT dialog, int list, int column) {
  return AddStep(dialog, "click column " + std::to_string(column) + " of " + Describe(dialog, list),
                 [=](HWND dlg) -> std::string {
                   std::string error;
                   WindowData* c = Reachable(dlg, dialog, list, &error);
                   if (!c) return error;
                   if (column < 0 || static_cast<std::size_t>(column) >= c->columns.size()) {
                     return Describe(dialog, list) + " has no column " + std::to_string(column);
                   }
                   NMLISTVIEW nm{};
                   nm.hdr.hwndFrom = c->handle;
                   nm.hdr.idFrom = static_cast<UINT_PTR>(list);
                   nm.hdr.code = LVN_COLUMNCLICK;
                   // A click on a column heading belongs to no row, hence -1; the column travels
                   // in iSubItem.
                   nm.iItem = -1;
                   nm.iSubItem = column;
                   SendMessageA(dlg, WM_NOTIFY, static_cast<WPARAM>(list),
                                reinterpret_cast<LPARAM>(&nm));
                   return "";
                 });
}

HeadlessBackend& HeadlessBackend::Focus(UINT dialog, int control) {
  return AddStep(dialog, "focus " + Describe(dialog, control), [=](HWND dlg) -> std::string {
    std::string error;
    WindowData* c = Reachable(dlg, dialog, control, &error);
    if (!c) return error;
    SetFocusedControl(c->handle);
    return "";
  });
}

HeadlessBackend& HeadlessBackend::DoubleClickRow(UINT dialog, int list, int row) {
  return AddStep(
      dialog, "double-click row " + std::to_string(row) + " of " + Describe(dialog, list),
      [=](HWND dlg) -> std::string {
        std::string error;
        WindowData* c = Reachable(dlg, dialog, list, &error);
        if (!c) return error;
        if (row < 0 || static_cast<std::size_t>(row) >= c->rows.size()) {
          return Describe(dialog, list) + " has no row " + std::to_string(row);
        }
        // The double click first leaves this row as the only one selected and focused, as the
        // first of the two clicks would.
        for (ListRow& r : c->rows) r.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
        c->rows[static_cast<std::size_t>(row)].state |= LVIS_SELECTED | LVIS_FOCUSED;
        SetFocusedControl(c->handle);
        NotifyChanged(c->handle);
        // The notification is a bare NMHDR without a row number, so a handler has to take the row
        // from the selection set above.
        NMHDR nm{c->handle, static_cast<UINT_PTR>(list), NM_DBLCLK};
        SendMessageA(dlg, WM_NOTIFY, static_cast<WPARAM>(list), reinterpret_cast<LPARAM>(&nm));
        return "";
      });
}

HeadlessBackend& HeadlessBackend::PressEscape(UINT dialog) {
  return AddStep(dialog, "press Escape in dialog " + std::to_string(dialog),
                 [](HWND dlg) -> std::string {
                   // The button is not required: Escape sends IDCANCEL even where the dialog has
                   // none, and the handle is then null.
                   HWND cancel = GetDlgItem(dlg, IDCANCEL);
                   SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                reinterpret_cast<LPARAM>(cancel));
                   return "";
                 });
}

HeadlessBackend& HeadlessBackend::PressEnter(UINT dialog) {
  return AddStep(dialog, "press Enter in dialog " + std::to_string(dialog),
                 [](HWND dlg) -> std::string {
                   // IDOK with a null handle is sent unless a visible, enabled default button is
                   // found; the first such button supplies its own id.
                   int id = IDOK;
                   HWND from = nullptr;
                   WindowData* d = FindWindowData(dlg);
                   for (HWND h : d->children) {
                     WindowData* c = FindWindowData(h);
                     if (c && c->IsDefaultButton() && c->visible && c->enabled) {
                       id = c->id;
                       from = h;
                       break;
                     }
                   }
                   SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                                reinterpret_cast<LPARAM>(from));
                   return "";
                 });
}

HeadlessBackend& HeadlessBackend::CloseBox(UINT dialog) {
  return AddStep(dialog, "close dialog " + std::to_string(dialog), [](HWND dlg) -> std::string {
    SendMessageA(dlg, WM_SYSCOMMAND, SC_CLOSE, 0);
    return "";
  });
}

HeadlessBackend& HeadlessBackend::MenuCommand(UINT dialog, UINT id) {
  return AddStep(
      dialog, "menu command " + std::to_string(id) + " of dialog " + std::to_string(dialog),
      [=](HWND dlg) -> std::string {
        WindowData* d = FindWindowData(dlg);
        // MF_STRING is zero and cannot be tested as a bit, so the flags are compared whole. An
        // item with other flags, such as a separator or a greyed one, is refused.
        const bool present =
            std::any_of(d->systemMenu.begin(), d->systemMenu.end(),
                        [id](const MenuItem& m) { return m.flags == MF_STRING && m.id == id; });
        if (!present) {
          return "dialog " + std::to_string(dialog) + " has no menu item " + std::to_string(id);
        }
        SendMessageA(dlg, WM_SYSCOMMAND, id, 0);
        return "";
      });
}

HeadlessBackend& HeadlessBackend::Minimize(UINT dialog) {
  return AddStep(dialog, "minimise dialog " + std::to_string(dialog), [](HWND dlg) -> std::string {
    SendMessageA(dlg, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return "";
  });
}

HeadlessBackend& HeadlessBackend::Do(UINT dialog, std::function<void(HWND)> action,
                                     std::string what) {
  // The action returns nothing, so a step of this kind adds no error of its own.
  return AddStep(dialog, std::move(what), [action = std::move(action)](HWND dlg) -> std::string {
    action(dlg);
    return "";
  });
}

HeadlessBackend& HeadlessBackend::WhenWaiting() {
  if (!m_steps.empty()) m_steps.back().trigger = Trigger::kWaiting;
  return *this;
}

// Here n is the dialog's total for that message since its creation, compared for equality. With n
// = 3 the step runs straight after the third delivery; if it reaches the front only after the
// fourth, the count has gone past it.
HeadlessBackend& HeadlessBackend::AfterDispatch(UINT message, long n) {
  if (!m_steps.empty()) {
    m_steps.back().trigger = Trigger::kAfterDispatch;
    m_steps.back().message = message;
    m_steps.back().count = n;
  }
  return *this;
}

HeadlessBackend& HeadlessBackend::WhenOpened() {
  if (!m_steps.empty()) m_steps.back().trigger = Trigger::kOpened;
  return *this;
}

// Each queued answer serves one box, in the order given, and goes before the answerer function.
HeadlessBackend& HeadlessBackend::AnswerMessageBox(int answer) {
  m_boxAnswers.push_back(answer);
  return *this;
}

HeadlessBackend& HeadlessBackend::AnswerFile(std::optional<std::string> path) {
  m_fileAnswers.push_back(std::move(path));
  return *this;
}

// The folders in visit are those the operator passes through before settling on path; an empty
// path means that the browser is cancelled.
HeadlessBackend& HeadlessBackend::AnswerFolder(std::optional<std::string> path,
                                               std::vector<std::string> visit) {
  m_folderAnswers.push_back({std::move(path), std::move(visit)});
  return *this;
}

void HeadlessBackend::SetMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> answerer) {
  m_answerer = std::move(answerer);
}

void HeadlessBackend::SetMessageBoxObserver(std::function<void(const MessageBoxRecord&)> observer) {
  m_observer = std::move(observer);
}

// Snapshots are stored when a dialog is destroyed, so one still open is not found here unless an
// earlier dialog of the same template has closed. The latest one closed wins.
std::optional<DialogSnapshot> HeadlessBackend::LastSnapshot(UINT templateId) const {
  auto it = m_snapshots.find(templateId);
  if (it == m_snapshots.end()) return std::nullopt;
  return it->second;
}

long HeadlessBackend::DispatchCount(UINT templateId, UINT message) const {
  HWND dlg = FindModalDialog(templateId);
  auto it = m_dispatches.find(dlg);
  const std::map<UINT, long>* counts = nullptr;
  // An open dialog's running counts come first; otherwise those of the last closed dialog of the
  // template are used. Counts cover what AfterDelivery saw, not messages that steps send directly.
  if (dlg != nullptr && it != m_dispatches.end()) {
    counts = &it->second;
  } else if (auto closed = m_closedDispatches.find(templateId);
             closed != m_closedDispatches.end()) {
    counts = &closed->second;
  }
  if (counts == nullptr) return 0;
  auto jt = counts->find(message);
  return jt == counts->end() ? 0 : jt->second;
}

void HeadlessBackend::DialogCreated(HWND dialog) {
  // A handle may have served an earlier window, so its counts start again. Clearing frees the
  // entry that m_lastDispatchCount may point to, which is why the pointer is dropped too.
  m_dispatches[dialog].clear();
  m_lastDispatchCount = nullptr;
}

void HeadlessBackend::DialogShown(HWND dialog) {
  m_opened.push_back(TemplateOf(dialog));
  // TryStep is called once, so one showing starts at most one step from here.
  if (!m_steps.empty() && m_steps.front().trigger == Trigger::kOpened) {
    TryStep(Trigger::kOpened, dialog, 0);
  }
}

void HeadlessBackend::DialogDestroyed(HWND dialog) {
  // The dialog's windows are destroyed next: its list rows move into the
  // snapshot rather than being copied (a long job list would be copied whole).
  m_snapshots[TemplateOf(dialog)] = SnapshotOf(dialog, true);
  // The counts move from the window handle to the template id, where DispatchCount finds them once
  // the handle is gone.
  if (auto it = m_dispatches.find(dialog); it != m_dispatches.end()) {
    m_closedDispatches[TemplateOf(dialog)] = std::move(it->second);
    m_dispatches.erase(it);
  }
  m_lastDispatchCount = nullptr;
  m_closeAttempts.erase(dialog);
}

// Runs the front step if its trigger suits the phase and its dialog is the active one. True means
// that a step was used up, even if it failed; callers then look for messages again.
bool HeadlessBackend::TryStep(Trigger phase, HWND dispatchedTo, UINT dispatchedMessage) {
  if (m_steps.empty()) return false;
  Step& s = m_steps.front();
  // A step waiting for something else is passed over at once (the checks
  // below refuse it too).
  if (phase == Trigger::kAfterDispatch &&
      (s.trigger != Trigger::kAfterDispatch || dispatchedMessage != s.message)) {
    return false;
  }
  const HWND active = ActiveModalWindow();
  if (!active || TemplateOf(active) != s.dialog) return false;
  switch (phase) {
    case Trigger::kIdle:
      // The idle phase also takes waiting steps, since an idle loop is certainly waiting.
      if (s.trigger != Trigger::kIdle && s.trigger != Trigger::kWaiting) return false;
      break;
    case Trigger::kWaiting:
      if (s.trigger != Trigger::kWaiting) return false;
      break;
    case Trigger::kAfterDispatch:
      if (s.trigger != Trigger::kAfterDispatch || dispatchedTo != active ||
          dispatchedMessage != s.message || m_dispatches[active][s.message] != s.count) {
        return false;
      }
      break;
    case Trigger::kOpened:
      if (s.trigger != Trigger::kOpened || dispatchedTo != active) return false;
      break;
  }
  // The step leaves the queue before its action runs. The action may open a dialog whose own loop
  // calls TryStep; with the step still in front it would be met again there, and s could refer to
  // a removed element.
  Step step = std::move(s);
  m_steps.pop_front();
  const std::string error = step.action(active);
  if (!error.empty()) m_errors.push_back(step.what + ": " + error);
  return true;
}

void HeadlessBackend::AfterDelivery(const QueuedMessage& m) {
  // The handler may have destroyed its own window; then there is nothing left to count for.
  if (!FindWindowData(m.hwnd)) return;
  // Runs of the same message to the same window (the steps of a worker
  // dialog) count without a search.
  if (m_lastDispatchCount == nullptr || m_lastDispatchWindow != m.hwnd ||
      m_lastDispatchMessage != m.message) {
    // The pointer stays good only while this entry exists, so DialogCreated and DialogDestroyed
    // reset it.
    m_lastDispatchCount = &m_dispatches[m.hwnd][m.message];
    m_lastDispatchWindow = m.hwnd;
    m_lastDispatchMessage = m.message;
  }
  // Counted before the step is tried, so AfterDispatch with n = 1 matches the very first delivery.
  ++*m_lastDispatchCount;
  TryStep(Trigger::kAfterDispatch, m.hwnd, m.message);
}

void HeadlessBackend::HandleStuck(HWND dialog) {
  // The dialog in the way may be another than the one whose loop is running; the active one is
  // dealt with first.
  HWND active = ActiveModalWindow();
  if (!active) active = dialog;
  // Counted for each window: the first and second time the dialog gets a close command, which its
  // handler may ignore, and from the third on it is ended directly.
  const int attempts = ++m_closeAttempts[active];
  std::string what = "dialog " + std::to_string(TemplateOf(active)) + " waits with nothing to do";
  if (!m_steps.empty()) what += " (next step: " + m_steps.front().what + ")";
  if (attempts <= 2) {
    // m_closeQuietly silences only the ordinary closing; a dialog that has to be ended by force is
    // still reported.
    if (!m_closeQuietly) m_errors.push_back(what + "; closing it");
    SendMessageA(active, WM_SYSCOMMAND, SC_CLOSE, 0);
    return;
  }
  // It would not close: end it as a close box that worked would.
  m_errors.push_back(what + "; ending it");
  if (auto* dlg = dynamic_cast<CDialog*>(CWnd::FromHandle(active))) {
    dlg->EndDialog(IDCANCEL);
  } else if (WindowData* w = FindWindowData(active)) {
    // Without a CDialog object the loop's own end condition is set by hand, so that RunModalLoop
    // returns.
    w->ended = true;
    w->result = IDCANCEL;
  }
}

void HeadlessBackend::CancelForStop(HWND dialog) {
  HWND active = ActiveModalWindow();
  if (!active) active = dialog;
  // Each window is cancelled once. The stop request is seen on every pass of the loop, and a
  // dialog that stays open would otherwise be sent Cancel over and over and never get to its
  // messages.
  if (!m_cancelledForStop.insert(active).second) return;
  const HWND button = ::GetDlgItem(active, IDCANCEL);
  SendMessageA(active, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

// Each pass does one thing, in a fixed order: posted messages, steps that wait for an empty queue,
// timers, idle steps, and last the way out of a standstill. Starting afresh after each lets newly
// posted messages go first.
void HeadlessBackend::RunModalLoop(HWND dialog) {
  for (;;) {
    // Looked up on every pass, since any handler or step may have destroyed the window.
    WindowData* w = FindWindowData(dialog);
    if (!w || w->ended) return;
    if (m_stopRequested && m_stopRequested()) {
      CancelForStop(dialog);
      w = FindWindowData(dialog);
      if (!w || w->ended) return;
    }
    QueuedMessage m;
    if (DispatchNextPosted(&m)) {
      AfterDelivery(m);
      continue;
    }
    if (TryStep(Trigger::kWaiting, nullptr, 0)) continue;
    if (auto due = NextTimerDue()) {
      // Time is simulated: the clock jumps to the next timer instead of waiting, and max keeps it
      // from running backwards. At 1000, a timer due at 1500 moves it to 1500, while one due at
      // 800 leaves it at 1000.
      m_clock = std::max(m_clock, *due);
      if (DispatchDueTimer(m_clock, &m)) AfterDelivery(m);
      continue;
    }
    // Reached only when no timer is pending. In a dialog whose timer keeps repeating, a step needs
    // one of the other triggers.
    if (TryStep(Trigger::kIdle, nullptr, 0)) continue;
    HandleStuck(dialog);
  }
}

int HeadlessBackend::MessageBox(HWND owner, const std::string& text, const std::string& caption,
                                UINT type) {
  MessageBoxRecord r;
  r.ownerTemplate = TemplateOf(owner);
  r.text = text;
  r.caption = caption;
  r.type = type;
  const UINT buttons = type & MB_TYPEMASK;
  auto allowed = [buttons](int a) {
    switch (buttons) {
      case MB_OKCANCEL:
        return a == IDOK || a == IDCANCEL;
      case MB_YESNO:
        return a == IDYES || a == IDNO;
      case MB_OPENFOLDEROK:
        return a == IDOPENFOLDER || a == IDOK;
      default:
        return a == IDOK;
    }
  };
  // With nothing scripted the box gets the declining answer where it has one, otherwise IDOK.
  int answer = buttons == MB_OKCANCEL ? IDCANCEL : buttons == MB_YESNO ? IDNO : IDOK;
  if (!m_boxAnswers.empty()) {
    answer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
  } else if (m_answerer) {
    answer = m_answerer(r);
  }
  // An answer without a matching button would send the caller down a path no operator could take,
  // so it is reported and replaced by the default.
  if (!allowed(answer)) {
    m_errors.push_back("answer " + std::to_string(answer) +
                       " is not a button of the message box \"" + text + "\"");
    answer = buttons == MB_OKCANCEL ? IDCANCEL : buttons == MB_YESNO ? IDNO : IDOK;
  }
  r.answer = answer;
  // Recorded before the observer runs, so an observer that looks at the records finds this box
  // among them.
  m_boxes.push_back(r);
  if (m_observer) m_observer(r);
  return answer;
}

std::optional<std::string> HeadlessBackend::ChooseFile(SaveFileRequest& request) {
  FileDialogRecord r;
  r.request = request;
  // With no answer left the result is empty, which CFileDialog::DoModal treats as Cancel. Its loop
  // after a "No" to replacing a file therefore ends once the queue has run out.
  if (!m_fileAnswers.empty()) {
    r.answer = m_fileAnswers.front();
    m_fileAnswers.pop_front();
  }
  m_files.push_back(r);
  return r.answer;
}

bool HeadlessBackend::OpenFolder(const std::string& hostFolder) {
  m_openedFolders.push_back(hostFolder);
  return true;
}

AdministratorRestart HeadlessBackend::RestartAsAdministrator(HWND /*owner*/,
                                                             const std::vector<std::string>& args) {
  // An unavailable restart is not recorded, as no attempt took place.
  if (m_restartOutcome == AdministratorRestart::kNotAvailable) return m_restartOutcome;
  m_restarts.push_back(args);
  return m_restartOutcome;
}

std::optional<std::string> HeadlessBackend::BrowseForFolder(HWND browser,
                                                            const std::string& title) {
  FolderBrowseRecord r;
  r.title = title;
  FolderAnswer answer;
  if (!m_folderAnswers.empty()) {
    answer = m_folderAnswers.front();
    m_folderAnswers.pop_front();
  }
  // The browser's set-up handler runs first, because it may choose the starting folder that is
  // read next.
  BrowserInitialized(browser);
  if (WindowData* w = FindWindowData(browser)) r.initialSelection = w->text;
  // The chosen folder is the last one moved to: visiting A and B and taking C gives three
  // selection changes. When cancelled, only the visited folders count.
  std::vector<std::string> moves = answer.visit;
  if (answer.path) moves.push_back(*answer.path);
  for (const std::string& p : moves) {
    BrowserSelectionChanged(browser, p);
    // Read after each change, so each text is the one the handler left for that folder.
    if (WindowData* w = FindWindowData(browser)) r.statusTexts.push_back(w->statusText);
  }
  r.answer = answer.path;
  m_folders.push_back(r);
  return answer.path;
}

}  // namespace cardlark
