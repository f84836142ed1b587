/*
 * Keeps a record for each window and carries messages to it, with the backend left to display,
 * tell the time and run the modal loop. Sent messages reach their window at once through
 * DeliverMessage; posted ones wait in a queue and timers in a list until a dispatch call takes one
 * out. A window with a CWnd object searches that object's message maps first and then falls back
 * to DefWindowProc, while one without goes straight to ControlProc. CDialog::DoModal ties this
 * together: it creates the records, initialises, runs the loop and destroys. All of it shares one
 * FrameworkState, which is used without locking.
 */
#include "framework/wnd.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/core/exception.h"
#include "framework/winapp.h"

namespace cardlark {

// Built-in procedures (controls.cpp).
LRESULT ControlProc(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam);
// DefWindowProc asks this first and uses the returned value only when *handled comes back true.
LRESULT CommonWindowProc(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
std::unique_ptr<CWnd> MakeControlWrapper(WindowKind kind);

namespace {

// Handles are numbered from kFirstHandle up in steps of 4 and never used again,
// so a window's record is found by its handle's number, not by a search.
constexpr std::uintptr_t kFirstHandle = 0x1004;
constexpr std::uintptr_t kHandleStep = 4;

// Queue and timer entries refer to windows by handle, so PurgeQueueAndTimers must drop them when a
// window goes.
struct FrameworkState {
  // Slot (handle - kFirstHandle) / kHandleStep; null once the window is gone.
  std::vector<std::unique_ptr<WindowData>> windows;
  // Starts one step low because NewHandle adds the step first; the first handle given out is
  // therefore 0x1004.
  std::uintptr_t nextHandle = kFirstHandle - kHandleStep;
  std::deque<QueuedMessage> queue;
  // Holds at most one entry per window and timer id, since SetTimer re-arms an existing one. The
  // entries are not sorted by due time.
  std::vector<TimerEntry> timers;
  // Rises with each new timer and settles which of two timers due at the same moment fires first.
  std::uint64_t timerOrder = 0;
  // Innermost dialog last; the back is the active one.
  std::vector<HWND> modalStack;
};

// Every message passes here several times: the state is reached through a
// pointer that is set once, not through a guarded static each time.
FrameworkState* g_state = nullptr;

// The static is built on the first call, and later calls to State() go through g_state without
// coming here.
[[gnu::noinline]] FrameworkState& MakeState() {
  static FrameworkState state;
  g_state = &state;
  return state;
}

inline FrameworkState& State() { return g_state != nullptr ? *g_state : MakeState(); }

// FindWindowData, inlined where every message passes.
inline WindowData* Lookup(HWND h) {
  const auto& windows = State().windows;
  const std::uintptr_t n = reinterpret_cast<std::uintptr_t>(h) - kFirstHandle;
  // A handle below the first wraps round to a slot far past the end.
  if (n % kHandleStep != 0) return nullptr;
  // For example, handle 0x100C gives n = 8 and slot 2. A null handle wraps to a huge slot and so
  // finds nothing, which lets callers pass one without checking.
  const std::size_t slot = n / kHandleStep;
  return slot < windows.size() ? windows[slot].get() : nullptr;
}

// The comparison is exact, including case; a class name not in the table becomes kOther.
WindowKind KindOf(const char* className) {
  struct Entry {
    const char* name;
    WindowKind kind;
  };
  static const Entry kKinds[] = {
      {"Button", WindowKind::kButton},
      {"Static", WindowKind::kStatic},
      {"Edit", WindowKind::kEdit},
      {"ComboBox", WindowKind::kComboBox},
      {"SysListView32", WindowKind::kListView},
      {"msctls_progress32", WindowKind::kProgress},
  };
  for (const Entry& e : kKinds) {
    if (std::strcmp(e.name, className) == 0) return e.kind;
  }
  return WindowKind::kOther;
}

HWND NewHandle() {
  FrameworkState& s = State();
  s.nextHandle += kHandleStep;
  return reinterpret_cast<HWND>(s.nextHandle);
}

// The returned reference stays good when later windows make the vector grow, because the vector
// moves only the pointers and not the records. CreateDialogWindow relies on this while it adds the
// children.
WindowData& AddWindow(HWND h) {
  auto data = std::make_unique<WindowData>();
  data->handle = h;
  WindowData& ref = *data;
  auto& windows = State().windows;
  const std::size_t slot = (reinterpret_cast<std::uintptr_t>(h) - kFirstHandle) / kHandleStep;
  if (slot >= windows.size()) windows.resize(slot + 1);
  windows[slot] = std::move(data);
  return ref;
}

void PurgeQueueAndTimers(HWND h) {
  FrameworkState& s = State();
  std::erase_if(s.queue, [h](const QueuedMessage& m) { return m.hwnd == h; });
  std::erase_if(s.timers, [h](const TimerEntry& t) { return t.hwnd == h; });
}

// Computes a * b / c rounded to nearest, halves away from zero, for a positive c. The product is
// taken in 64 bits so that it cannot overflow. 7 * 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11; with
// -7 it gives -11.
int MulDivRound(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

}  // namespace

// The type is a number in the low four bits, not a set of flags, so it is masked and compared
// whole. Radio buttons and group boxes share the kButton kind and are turned away here.
bool WindowData::IsPushButton() const {
  if (kind != WindowKind::kButton) return false;
  const DWORD type = style & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

bool WindowData::IsDefaultButton() const {
  return kind == WindowKind::kButton && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

WindowData* FindWindowData(HWND h) { return Lookup(h); }

// Looks at direct children only, in template order, so the first one wins when several share an
// id.
WindowData* FindChild(HWND dialog, int id) {
  WindowData* d = FindWindowData(dialog);
  if (!d) return nullptr;
  for (HWND c : d->children) {
    WindowData* w = FindWindowData(c);
    if (w && w->id == id) return w;
  }
  return nullptr;
}

const std::vector<HWND>& ModalStack() { return State().modalStack; }

HWND ActiveModalWindow() {
  const auto& stack = State().modalStack;
  return stack.empty() ? nullptr : stack.back();
}

// The focus is remembered in the parent's record, so each dialog keeps its own while another one
// is open above it.
void SetFocusedControl(HWND control) {
  WindowData* c = FindWindowData(control);
  if (!c) return;
  if (WindowData* d = FindWindowData(c->parent)) d->focus = control;
}

// Searches from the innermost dialog outwards, so the most recently opened one is found if the
// same template is open twice.
HWND FindModalDialog(UINT templateId) {
  const auto& stack = State().modalStack;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    WindowData* w = FindWindowData(*it);
    if (w && w->dialogTemplate && w->dialogTemplate->id == templateId) return *it;
  }
  return nullptr;
}

// Builds the records and links the object, but sends no message and shows nothing. The template is
// kept by pointer and must outlive the window. Positions and sizes stay in dialog units here;
// DialogUnitsToPixels converts them when needed.
HWND CreateDialogWindow(const DialogTemplate& t, HWND parent, CWnd* object) {
  const HWND h = NewHandle();
  WindowData& d = AddWindow(h);
  d.kind = WindowKind::kDialog;
  d.className = "#32770";
  d.id = static_cast<int>(t.id);
  d.style = t.style;
  d.exStyle = t.exStyle;
  d.text = t.caption ? t.caption : "";
  // Hidden whatever the template's style says: DoModal shows the dialog only after WM_INITDIALOG
  // has been handled.
  d.visible = false;
  d.x = t.x;
  d.y = t.y;
  d.cx = t.cx;
  d.cy = t.cy;
  d.parent = parent;
  d.object = object;
  d.dialogTemplate = &t;
  for (std::size_t i = 0; i < t.itemCount; ++i) {
    const DialogItemTemplate& it = t.items[i];
    const HWND ch = NewHandle();
    WindowData& c = AddWindow(ch);
    c.kind = KindOf(it.className);
    c.className = it.className;
    c.id = it.id;
    c.style = it.style;
    c.exStyle = it.exStyle;
    c.text = it.text ? it.text : "";
    // The style bits only give the starting state. ShowWindow and EnableWindow change these flags
    // afterwards and leave the style as it was.
    c.visible = (it.style & WS_VISIBLE) != 0;
    c.enabled = (it.style & WS_DISABLED) == 0;
    c.x = it.x;
    c.y = it.y;
    c.cx = it.cx;
    c.cy = it.cy;
    c.parent = h;
    d.children.push_back(ch);
  }
  if (object) object->m_hWnd = h;
  return h;
}

HWND CreatePlainWindow(WindowKind kind, HWND parent, CWnd* object) {
  const HWND h = NewHandle();
  WindowData& d = AddWindow(h);
  d.kind = kind;
  d.parent = parent;
  d.object = object;
  if (object) object->m_hWnd = h;
  return h;
}

// Removes the record, its children and everything that points to them. It sends no WM_DESTROY;
// DoModal does that beforehand, while the window can still be found. An unknown handle is ignored.
void DestroyWindowData(HWND h) {
  WindowData* d = FindWindowData(h);
  if (!d) return;
  for (HWND c : std::vector<HWND>(d->children)) DestroyWindowData(c);
  PurgeQueueAndTimers(h);
  if (d->object) d->object->m_hWnd = nullptr;
  // Clearing the handle also lets a control member be bound again: DDX_Control skips an object
  // that still has one, so a dialog object run a second time depends on this.
  for (CWnd* a : d->attached) a->m_hWnd = nullptr;
  d->attached.clear();
  auto& stack = State().modalStack;
  std::erase(stack, h);
  // The wrapper object is destroyed with the record; it must not detach itself
  // from a record being erased.
  if (d->wrapper) d->wrapper->m_hWnd = nullptr;
  // Taken out of its slot before it is destroyed, as an erased map entry was.
  auto& windows = State().windows;
  // The slot is already null when the record's members are destroyed at the end of the scope, so a
  // lookup made meanwhile finds no window.
  const std::unique_ptr<WindowData> gone =
      std::move(windows[(reinterpret_cast<std::uintptr_t>(h) - kFirstHandle) / kHandleStep]);
}

// The single way to a window's procedure, for sent, posted and timer messages alike. A message to
// a window that is gone yields 0.
LRESULT DeliverMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowData* w = Lookup(h);
  if (!w) return 0;
  // A window mostly gets the same message again (a step, a position): its
  // count is kept at hand rather than looked up each time.
  if (w->lastCounted == nullptr || w->lastCountedMessage != message) {
    w->lastCounted = &w->messageCounts[message];
    w->lastCountedMessage = message;
  }
  ++*w->lastCounted;
  if (!w->object) return ControlProc(*w, message, wParam, lParam);
  // The handler may destroy the window, so neither the record nor the object is touched after the
  // call.
  CWnd* object = w->object;
  try {
    return object->WindowProc(message, wParam, lParam);
  } catch (const CException& e) {
    // A framework exception ends the one message, not the loop: it is reported and the sender gets
    // 0. Exceptions of other types pass on to the caller.
    e.ReportError();
  } catch (const std::bad_alloc&) {
    AfxMessageBox("Out of memory.", MB_ICONEXCLAMATION);
  }
  return 0;
}

void NotifyChanged(HWND h) { CurrentBackend().WindowChanged(h); }

// Returns a copy, so the caller may dispatch messages while walking through it.
std::vector<QueuedMessage> PendingMessages() {
  return std::vector<QueuedMessage>(State().queue.begin(), State().queue.end());
}

std::vector<TimerEntry> PendingTimers() { return State().timers; }

bool HasPostedMessage() { return !State().queue.empty(); }

// The message leaves the queue before it is delivered, because its handler may post more, destroy
// windows or open a dialog whose loop dispatches from the same queue. The result tells whether a
// message was taken, not what the handler returned.
bool DispatchNextPosted(QueuedMessage* out) {
  auto& q = State().queue;
  if (q.empty()) return false;
  const QueuedMessage m = q.front();
  q.pop_front();
  if (out) *out = m;
  DeliverMessage(m.hwnd, m.message, m.wParam, m.lParam);
  return true;
}

std::optional<std::uint64_t> NextTimerDue() {
  const auto& timers = State().timers;
  if (timers.empty()) return std::nullopt;
  std::uint64_t due = timers.front().due;
  for (const TimerEntry& t : timers) due = std::min(due, t.due);
  return due;
}

// Fires at most one timer per call, the one due longest, and the older entry on a tie. With timers
// due at 90 and 95 and now = 100, the first call fires the one due at 90 and the next call the
// other.
bool DispatchDueTimer(std::uint64_t now, QueuedMessage* out) {
  auto& timers = State().timers;
  const TimerEntry* best = nullptr;
  for (const TimerEntry& t : timers) {
    if (t.due > now) continue;
    if (!best || t.due < best->due || (t.due == best->due && t.order < best->order)) best = &t;
  }
  if (!best) return false;
  TimerEntry& t = const_cast<TimerEntry&>(*best);
  // Counted from now and not from the old due time, so missed periods are not made up. A timer of
  // period 10 that was due at 100 and is served at 135 fires once and is next due at 145.
  t.due = now + t.period;
  // Copied out before delivery: the handler may call SetTimer or KillTimer, which can move or
  // remove the entry that t refers to.
  const QueuedMessage m{t.hwnd, WM_TIMER, t.id, 0};
  if (out) *out = m;
  DeliverMessage(m.hwnd, m.message, m.wParam, m.lParam);
  return true;
}

// A dialog unit is a quarter of the base width across and an eighth of the base height down. Size
// and position are rounded separately, so equal controls get equal sizes wherever they stand. With
// a base width of 6, x = 7 and cx = 50 give left = 11 and right = 11 + 75 = 86.
RECT DialogUnitsToPixels(HWND dialog, short x, short y, short cx, short cy) {
  const POINT base = CurrentBackend().DialogBaseUnits(dialog);
  RECT r;
  r.left = MulDivRound(x, base.x, 4);
  r.top = MulDivRound(y, base.y, 8);
  r.right = r.left + MulDivRound(cx, base.x, 4);
  r.bottom = r.top + MulDivRound(cy, base.y, 8);
  return r;
}

}  // namespace cardlark

using cardlark::FindWindowData;
using cardlark::WindowData;

// ---- Windows-named calls ------------------------------------------------------------

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return cardlark::DeliverMessage(hWnd, Msg, wParam, lParam);
}

// Only queues the message and tells the backend that there is work; the handler runs later, from
// DispatchNextPosted.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!cardlark::Lookup(hWnd)) return FALSE;
  cardlark::State().queue.push_back({hWnd, Msg, wParam, lParam});
  cardlark::CurrentBackend().QueueChanged();
  return TRUE;
}

// Setting a timer that already runs restarts it with the new period and keeps its place in the tie
// order. A request for 5 ms at time 1000 is raised to 10 and falls due at 1010. The callback
// argument is not used: a timer always arrives as WM_TIMER.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, void* /*lpTimerFunc*/) {
  if (!FindWindowData(hWnd)) return 0;
  auto& s = cardlark::State();
  const UINT period = std::max(uElapse, USER_TIMER_MINIMUM);
  const std::uint64_t due = cardlark::CurrentBackend().Now() + period;
  auto it = std::find_if(s.timers.begin(), s.timers.end(), [&](const cardlark::TimerEntry& t) {
    return t.hwnd == hWnd && t.id == nIDEvent;
  });
  if (it != s.timers.end()) {
    it->period = period;
    it->due = due;
  } else {
    s.timers.push_back({hWnd, nIDEvent, period, due, ++s.timerOrder});
  }
  cardlark::CurrentBackend().QueueChanged();
  return nIDEvent == 0 ? 1 : nIDEvent;
}

// DispatchDueTimer delivers directly and never queues WM_TIMER, so no tick of a killed timer is
// left waiting.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  auto& timers = cardlark::State().timers;
  const auto n = std::erase_if(
      timers, [&](const cardlark::TimerEntry& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (n == 0) return FALSE;
  cardlark::CurrentBackend().QueueChanged();
  return TRUE;
}

BOOL IsWindow(HWND hWnd) { return FindWindowData(hWnd) != nullptr; }

// The result is the earlier visibility, not success; FALSE can mean hidden before or no such
// window. SW_SHOW leaves a minimized window minimized, and only SW_RESTORE clears that state.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  WindowData* w = FindWindowData(hWnd);
  if (!w) return FALSE;
  const BOOL was = w->visible ? TRUE : FALSE;
  switch (nCmdShow) {
    case SW_HIDE:
      w->visible = false;
      break;
    case SW_MINIMIZE:
      w->visible = true;
      w->iconic = true;
      break;
    case SW_RESTORE:
      w->visible = true;
      w->iconic = false;
      break;
    default:
      w->visible = true;
      break;
  }
  cardlark::NotifyChanged(hWnd);
  return was;
}

// Returns TRUE when the window was disabled before the call, not when the call succeeded.
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  WindowData* w = FindWindowData(hWnd);
  if (!w) return FALSE;
  const BOOL wasDisabled = w->enabled ? FALSE : TRUE;
  w->enabled = bEnable != FALSE;
  cardlark::NotifyChanged(hWnd);
  return wasDisabled;
}

BOOL IsWindowVisible(HWND hWnd) {
  // Visible when it and every window it sits in are visible.
  for (WindowData* w = FindWindowData(hWnd); w; w = FindWindowData(w->parent)) {
    if (!w->visible) return FALSE;
  }
  // The loop also ends without a verdict when the handle is unknown, so existence is checked here.
  return FindWindowData(hWnd) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  WindowData* w = FindWindowData(hWnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) {
  WindowData* w = FindWindowData(hWnd);
  return w && w->iconic ? TRUE : FALSE;
}

// Goes through WM_SETTEXT and does not write the record itself, so a window's own handler can see
// the change. Null text is sent as an empty string.
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  if (!FindWindowData(hWnd)) return FALSE;
  return static_cast<BOOL>(
      SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")));
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  return static_cast<int>(SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                       reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthA(HWND hWnd) {
  return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  WindowData* w = cardlark::FindChild(hDlg, nIDDlgItem);
  return w ? w->handle : nullptr;
}

// Only the innermost modal dialog can have the focus. The remembered control is looked up again in
// case it has been destroyed since.
HWND GetFocus() {
  WindowData* d = FindWindowData(cardlark::ActiveModalWindow());
  return d && FindWindowData(d->focus) ? d->focus : nullptr;
}

int GetDlgCtrlID(HWND hWnd) {
  WindowData* w = FindWindowData(hWnd);
  return w ? w->id : 0;
}

int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    default:
      return 0;
  }
}

// The "Error" caption is for direct callers; CWnd::MessageBox puts in the application name before
// it gets here.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  return cardlark::CurrentBackend().MessageBox(hWnd, lpText ? lpText : "",
                                               lpCaption ? lpCaption : "Error", uType);
}

// ---- CMenu ------------------------------------------------------------------------

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem) {
  WindowData* w = FindWindowData(m_hOwner);
  if (!w) return FALSE;
  cardlark::MenuItem item;
  // Only the difference between separator and text item is kept. A separator is stored with id 0
  // and no text, even if the caller passed some.
  item.flags = (nFlags & MF_SEPARATOR) ? MF_SEPARATOR : MF_STRING;
  item.id = (nFlags & MF_SEPARATOR) ? 0 : nIDNewItem;
  item.text = (nFlags & MF_SEPARATOR) || !lpszNewItem ? "" : lpszNewItem;
  w->systemMenu.push_back(item);
  cardlark::NotifyChanged(m_hOwner);
  return TRUE;
}

// An owner that is gone gives -1, which keeps it apart from an empty menu's 0.
int CMenu::GetMenuItemCount() const {
  WindowData* w = FindWindowData(m_hOwner);
  return w ? static_cast<int>(w->systemMenu.size()) : -1;
}

// ---- CWnd ---------------------------------------------------------------------------

CWnd::~CWnd() {
  // The object may be the window's main object or one bound by DDX_Control, so both links are cut.
  // The window itself stays; without a main object its messages go to ControlProc.
  WindowData* w = FindWindowData(m_hWnd);
  if (!w) return;
  if (w->object == this) w->object = nullptr;
  std::erase(w->attached, this);
}

// Prefers the main object, then the first bound control object, and makes a wrapper only when
// there is neither. The record owns the wrapper and hands out the same one each time, so the
// pointer is good only while the window exists. A wrapper does not become the main object and
// receives no messages.
CWnd* CWnd::FromHandle(HWND hWnd) {
  WindowData* w = FindWindowData(hWnd);
  if (!w) return nullptr;
  if (w->object) return w->object;
  if (!w->attached.empty()) return w->attached.front();
  if (!w->wrapper) {
    w->wrapper = cardlark::MakeControlWrapper(w->kind);
    w->wrapper->m_hWnd = hWnd;
  }
  return w->wrapper.get();
}

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

CWnd* CWnd::GetFocus() {
  HWND h = ::GetFocus();
  return h ? FromHandle(h) : nullptr;
}

CWnd* CWnd::GetParent() const {
  WindowData* w = FindWindowData(m_hWnd);
  return w ? FromHandle(w->parent) : nullptr;
}

void CWnd::SetWindowText(LPCSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }

void CWnd::GetWindowText(CString& rString) const {
  WindowData* w = FindWindowData(m_hWnd);
  if (!w) {
    rString.Empty();
    return;
  }
  const int n = GetWindowTextLength();
  // One byte more than the text for the terminator: for "abc" n is 3 and the buffer 4. The string
  // is then built from the count actually copied.
  std::string buf(static_cast<std::size_t>(n) + 1, '\0');
  const int got = ::GetWindowTextA(m_hWnd, buf.data(), n + 1);
  rString = CString(buf.data(), got);
}

int CWnd::GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
  return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd, bEnable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

void CWnd::GetClientRect(RECT* lpRect) const {
  WindowData* w = FindWindowData(m_hWnd);
  if (!w || !lpRect) return;
  // The base units belong to the dialog, so a control is measured through its parent. The
  // rectangle starts at 0, 0, and is left untouched if the window is gone.
  HWND dialog = w->kind == cardlark::WindowKind::kDialog ? m_hWnd : w->parent;
  const RECT r = cardlark::DialogUnitsToPixels(dialog, 0, 0, w->cx, w->cy);
  *lpRect = r;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer) {
  return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

// Reverting drops the added items and returns null, as there is then no menu to edit. Otherwise
// the returned menu is a member of this object and must not be deleted or outlive it.
CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
  WindowData* w = FindWindowData(m_hWnd);
  if (!w) return nullptr;
  if (bRevert) {
    w->systemMenu.clear();
    cardlark::NotifyChanged(m_hWnd);
    return nullptr;
  }
  m_sysMenu.m_hOwner = m_hWnd;
  return &m_sysMenu;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  return ::MessageBoxA(m_hWnd, lpszText, lpszCaption ? lpszCaption : AfxGetAppName(), nType);
}

// Runs the class's DoDataExchange in the direction given by the flag: FALSE fills the controls,
// TRUE reads them back.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void CWnd::DoDataExchange(CDataExchange* /*pDX*/) {}

// The root of every map chain: its null base ends the walk in OnWndMsg, and the entry with a null
// handler ends the list.
const MessageMap* CWnd::GetThisMessageMap() {
  static const MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
  static const MessageMap map = {nullptr, entries};
  return &map;
}

const MessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

// Searches from the most derived class to the base and stops at the first match, so a derived
// entry hides a base entry for the same message. Commands and notifications must also match code
// and id: wParam 2 is code 0 (BN_CLICKED) from id 2 (IDCANCEL). Without a match *pResult is left
// alone and WindowProc goes on to the default.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  UINT code = 0;
  UINT id = 0;
  if (message == WM_COMMAND) {
    code = HIWORD(wParam);
    id = LOWORD(wParam);
  } else if (message == WM_NOTIFY) {
    const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (!hdr) return FALSE;
    code = hdr->code;
    id = static_cast<UINT>(hdr->idFrom);
  }
  for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const MessageMapEntry* e = map->entries; e->handler; ++e) {
      if (e->message != message) continue;
      if ((message == WM_COMMAND || message == WM_NOTIFY) && (e->code != code || e->id != id)) {
        continue;
      }
      *pResult = e->handler(this, wParam, lParam);
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) {
    result = DefWindowProc(message, wParam, lParam);
  }
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  WindowData* w = FindWindowData(m_hWnd);
  if (!w) return 0;
  bool handled = false;
  const LRESULT r = cardlark::CommonWindowProc(*w, message, wParam, lParam, &handled);
  if (handled) return r;
  switch (message) {
    case WM_CLOSE:
      // A dialog closes as Cancel.
      if (w->kind == cardlark::WindowKind::kDialog) {
        // Sent as a command and not ended here, so that a dialog's own OnCancel decides whether it
        // closes. The close command of the system menu takes the same path by way of WM_CLOSE.
        return SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      }
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command, so 0xF063 still counts as SC_CLOSE.
      switch (static_cast<UINT>(wParam) & 0xFFF0u) {
        case SC_CLOSE:
          return SendMessage(WM_CLOSE, 0, 0);
        case SC_MINIMIZE:
          ShowWindow(SW_MINIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(w->bigIcon);
    default:
      return 0;
  }
}

// These defaults call DefWindowProc directly. Going through WindowProc would find the same map
// entry again and recurse without end.
void CWnd::OnTimer(UINT_PTR nIDEvent) { DefWindowProc(WM_TIMER, nIDEvent, 0); }
void CWnd::OnDestroy() { DefWindowProc(WM_DESTROY, 0, 0); }
void CWnd::OnClose() { DefWindowProc(WM_CLOSE, 0, 0); }
void CWnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }
void CWnd::OnSysCommand(UINT nID, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nID, lParam); }
HCURSOR CWnd::OnQueryDragIcon() {
  return reinterpret_cast<HCURSOR>(DefWindowProc(WM_QUERYDRAGICON, 0, 0));
}

// Binds a member object to its control once; later exchanges in either direction return early
// because the handle is set. The object joins the attached list and not the main object's place,
// so the control's messages still go to ControlProc.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  if (!pDX || !pDX->m_pDlgWnd || rControl.m_hWnd) return;
  WindowData* c = cardlark::FindChild(pDX->m_pDlgWnd->m_hWnd, nIDC);
  if (!c) return;
  rControl.m_hWnd = c->handle;
  c->attached.push_back(&rControl);
}

// ---- CDialog ---------------------------------------------------------------------

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

// clang-format off
BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()
// clang-format on

INT_PTR CDialog::DoModal() {
  // An unknown template returns -1 before anything has been created.
  const DialogTemplate* t = cardlark::FindDialogTemplate(m_nIDTemplate);
  if (!t) return -1;
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : cardlark::ActiveModalWindow();
  const HWND h = cardlark::CreateDialogWindow(*t, parent, this);
  cardlark::Backend& backend = cardlark::CurrentBackend();
  WindowData* w = FindWindowData(h);
  w->modal = true;
  // On the stack before WM_INITDIALOG, so that a dialog opened during initialisation without a
  // parent gets this one as its parent.
  cardlark::State().modalStack.push_back(h);
  backend.DialogCreated(h);
  SendMessage(WM_INITDIALOG, 0, 0);
  // Looked up again because the handler may have removed the window. If it called EndDialog, the
  // dialog is neither shown nor run and goes straight to the clean-up.
  w = FindWindowData(h);
  if (w && !w->ended) {
    w->visible = true;
    backend.DialogShown(h);
    backend.RunModalLoop(h);
  }
  w = FindWindowData(h);
  // Read before the record is destroyed; IDABORT stands in if the record has already gone.
  const INT_PTR result = w ? w->result : IDABORT;
  // WM_DESTROY and the backend's notice both come before DestroyWindowData, while handlers can
  // still reach the window and its controls.
  SendMessage(WM_DESTROY, 0, 0);
  std::erase(cardlark::State().modalStack, h);
  backend.DialogDestroyed(h);
  cardlark::DestroyWindowData(h);
  m_hWnd = nullptr;
  return result;
}

// Only marks the dialog as ended and tells the backend; DoModal destroys the window once the loop
// returns. A second call replaces the result but does not notify again.
void CDialog::EndDialog(int nResult) {
  WindowData* w = FindWindowData(m_hWnd);
  if (!w) return;
  w->result = nResult;
  if (w->modal && !w->ended) {
    w->ended = true;
    cardlark::CurrentBackend().ModalLoopEnded(m_hWnd);
  }
}

// Binds and fills the controls, so an override should call this before it uses its control
// members.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

// The fields are read back before the dialog ends, while the controls still exist.
void CDialog::OnOK() {
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::HandleInitDialog(WPARAM /*wParam*/, LPARAM /*lParam*/) { return OnInitDialog(); }

// ---- CPaintDC ----------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* pWnd)
    : m_pWnd(pWnd), m_hDC(reinterpret_cast<HDC>(pWnd ? pWnd->m_hWnd : nullptr)) {}

// Draws nothing itself: it records where the icon was placed. A null icon or a missing window
// gives FALSE and leaves the last position as it was.
BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
  WindowData* w = FindWindowData(m_pWnd ? m_pWnd->m_hWnd : nullptr);
  if (!w || !hIcon) return FALSE;
  w->iconPaintedAt = POINT{x, y};
  return TRUE;
}
