// The framework's window model: every window (dialog or control) the program
// creates is a WindowData record that holds its whole state - text,
// visibility, enabled state, position from its template, and the contents of
// list, combo, button and progress controls. The framework changes this state
// and tells the backend (backend.h), which shows it (Qt) or lets tests and the
// command line read it (headless). Control messages (CB_*, LVM_*, PBM_*, BM_*)
// are answered here from the model, the same on every backend.
//
// The posted-message queue and the window timers are here too. Order rules:
// posted messages are delivered first in, first out; a timer is delivered only
// when no posted message waits (WM_TIMER is the lowest-priority message); of
// several due timers the earliest due goes first, then the one set first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/resources.h"
#include "framework/winuser.h"

class CWnd;
typedef int(BrowseCallback)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

namespace cardlark {

enum class WindowKind {
  kDialog,
  kButton,
  kStatic,
  kEdit,
  kComboBox,
  kListView,
  kProgress,
  kFolderBrowser,
  kOther,
};

struct ListColumn {
  std::string text;
  int fmt = LVCFMT_LEFT;
  int width = 0;  // pixels
};

struct ListRow {
  std::vector<std::string> cells;  // one per column; missing cells read as ""
  UINT state = 0;                  // LVIS_SELECTED, LVIS_FOCUSED
};

struct MenuItem {
  UINT flags = MF_STRING;  // MF_STRING or MF_SEPARATOR
  UINT_PTR id = 0;
  std::string text;
};

struct WindowData {
  HWND handle = nullptr;
  WindowKind kind = WindowKind::kOther;
  std::string className;
  int id = 0;  // control id; template id for dialogs
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string text;  // caption, control text; for a combo box its edit field
  bool visible = false;
  bool enabled = true;
  bool iconic = false;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units, from the template
  HWND parent = nullptr;
  std::vector<HWND> children;  // template order

  CWnd* object = nullptr;         // the object whose message map handles it (dialogs)
  std::vector<CWnd*> attached;    // other objects holding this handle (DDX_Control members)
  std::unique_ptr<CWnd> wrapper;  // the object GetDlgItem hands out when none is attached

  const DialogTemplate* dialogTemplate = nullptr;  // dialogs
  // Combo box.
  std::vector<std::string> items;
  int curSel = -1;
  // List view.
  std::vector<ListColumn> columns;
  std::vector<ListRow> rows;
  DWORD listExStyle = 0;
  // Progress bar.
  int rangeLow = 0, rangeHigh = 100, pos = 0, step = 10;
  // Button.
  int check = BST_UNCHECKED;
  // Dialog.
  HICON bigIcon = nullptr, smallIcon = nullptr;
  std::vector<MenuItem> systemMenu;  // items the program appended to the system menu
  bool modal = false;
  bool ended = false;
  HWND focus = nullptr;  // the control holding the keyboard focus, if the backend knows it
  INT_PTR result = 0;
  POINT iconPaintedAt{-1, -1};  // where the minimised window last drew its icon
  // Folder browser.
  BrowseCallback* browseCallback = nullptr;
  LPARAM browseData = 0;
  std::string statusText;

  // Messages delivered to the window, sent or posted, by number.
  std::map<UINT, long> messageCounts;
  // The entry of messageCounts counted last and its message (entries of a
  // map stay where they are; none is ever removed).
  long* lastCounted = nullptr;
  UINT lastCountedMessage = 0;
  void* view = nullptr;  // the backend's own data for the window

  bool IsPushButton() const;
  bool IsDefaultButton() const;
};

// The window of a handle; null when it does not exist (any more).
WindowData* FindWindowData(HWND h);
// A control of a dialog by id; null when absent.
WindowData* FindChild(HWND dialog, int id);
// Modal dialogs running, outermost first.
const std::vector<HWND>& ModalStack();
// The innermost running modal dialog, or null.
HWND ActiveModalWindow();
// The innermost running dialog made from template `templateId`, or null.
HWND FindModalDialog(UINT templateId);

// The backend tells which control of its dialog took the keyboard focus.
void SetFocusedControl(HWND control);

// Creates a dialog window and its controls from a template (all hidden until the
// dialog is shown; controls keep their template visibility for then).
HWND CreateDialogWindow(const DialogTemplate& t, HWND parent, CWnd* object);
// Creates a bare window (used for the folder browser).
HWND CreatePlainWindow(WindowKind kind, HWND parent, CWnd* object);
// Removes a window and its controls: purges their queued messages and timers,
// detaches the objects holding their handles and tells the backend.
void DestroyWindowData(HWND h);

// Delivers a message to a window now (SendMessage): through its object's
// message map, or the built-in control procedure. A framework exception (a file
// error) raised by the handler is reported here and ends that handler.
LRESULT DeliverMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam);

// The model changed; the backend updates its view.
void NotifyChanged(HWND h);

// ---- Queue and timers -------------------------------------------------------------

struct QueuedMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct TimerEntry {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT period = 0;        // milliseconds, at least USER_TIMER_MINIMUM
  std::uint64_t due = 0;  // backend clock
  std::uint64_t order = 0;
};

std::vector<QueuedMessage> PendingMessages();
std::vector<TimerEntry> PendingTimers();
bool HasPostedMessage();
// Delivers the oldest posted message. False when none waits. `out` (optional)
// receives the message delivered.
bool DispatchNextPosted(QueuedMessage* out);
// Earliest due time among the timers, if any.
std::optional<std::uint64_t> NextTimerDue();
// Delivers WM_TIMER for the timer due first at or before `now` and sets its next
// due time. False when none is due.
bool DispatchDueTimer(std::uint64_t now, QueuedMessage* out);

// Pixel size of a control's template rectangle with the backend's base units.
RECT DialogUnitsToPixels(HWND dialog, short x, short y, short cx, short cy);

}  // namespace cardlark
