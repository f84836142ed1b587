// Windows and dialogs: CWnd, CDialog, message maps, the system menu, data
// exchange, and the Windows-named window calls (SendMessageA, PostMessageA,
// SetTimer, ...).
//
// A dialog class declares DECLARE_MESSAGE_MAP() and lists its entries in order
// in its source file; the first entry that matches a message handles it, the
// class's own entries before its base class's:
//
//   BEGIN_MESSAGE_MAP(CReadStenoBak, CDialog)
//     ON_WM_TIMER()
//     ON_MESSAGE(WM_SCANSTEP, OnScanStep)
//   END_MESSAGE_MAP()
//
// Entries and the handler each expects (handlers are named bare, as above):
//   ON_WM_TIMER()           void OnTimer(UINT_PTR nIDEvent)
//   ON_WM_DESTROY()         void OnDestroy()
//   ON_WM_CLOSE()           void OnClose()
//   ON_WM_PAINT()           void OnPaint()
//   ON_WM_SYSCOMMAND()      void OnSysCommand(UINT nID, LPARAM lParam)
//   ON_WM_QUERYDRAGICON()   HCURSOR OnQueryDragIcon()
//   ON_MESSAGE(msg, fn)     LRESULT fn(WPARAM wParam, LPARAM lParam)   (private messages)
//   ON_COMMAND(id, fn)      void fn()   (WM_COMMAND from a menu or BN_CLICKED)
//   ON_BN_CLICKED(id, fn)   void fn()
//   ON_CBN_SELCHANGE(id, fn) void fn()
//   ON_CBN_DROPDOWN(id, fn)  void fn()   (before a drop-down list opens)
//   ON_NOTIFY(code, id, fn) void fn(NMHDR* pNMHDR, LRESULT* pResult)   (LVN_COLUMNCLICK)
// A handler calls its base class's handler (CDialog::OnTimer(nIDEvent), ...)
// for the default processing. CDialog maps IDOK to OnOK (EndDialog(IDOK)) and
// IDCANCEL to OnCancel (EndDialog(IDCANCEL)); WM_CLOSE (the close box, or
// PostMessage(WM_CLOSE)) becomes IDCANCEL; Escape is IDCANCEL; Enter is the
// default push button's id, or IDOK when the dialog has none.
//
// Modal loop: DoModal creates the dialog from its template, sends
// WM_INITDIALOG (OnInitDialog, whose base calls DoDataExchange), shows it and
// delivers messages until EndDialog; then it sends WM_DESTROY, discards every
// message still posted to the dialog and its timers, and returns the result.
// A handler may run another dialog's DoModal (or a message box): that loop
// delivers every window's messages until the inner dialog ends.
//
// A worker dialog's step protocol on this framework:
//   constexpr UINT WM_SCANSTEP = WM_USER + 0x100;       // 0x500
//   OnInitDialog: ... SetTimer(1, 50, nullptr);
//   OnTimer:      KillTimer(1); PostMessage(WM_SCANSTEP, 0, 0); CDialog::OnTimer(id);
//   OnScanStep:   one step, then exactly one of PostMessage(WM_SCANSTEP),
//                 SetTimer(1, ms, nullptr), PostMessage(WM_COMMAND, IDOK) or
//                 AfxMessageBox(...) + PostMessage(WM_CLOSE); return 0.
// Cancel (button 2, Escape, close box) ends the dialog between two steps; the
// step still posted is discarded with the window.
//
// File errors: CFile operations raise a CFileException (cfile.h). The message
// delivery catches it, shows its message box and ends the handler there (a
// step then ends without its continuation), as the framework does for its own
// file errors. The program itself throws nothing.
#pragma once

#include <memory>

#include "framework/core/cstring.h"
#include "framework/window.h"
#include "framework/winuser.h"

class CWnd;
class CMenu;
class CDataExchange;

struct HDC__;
using HDC = HDC__*;

struct MessageMapEntry {
  UINT message;  // WM_COMMAND, WM_NOTIFY or the message itself; 0 ends the table
  UINT code;     // notification code (WM_COMMAND, WM_NOTIFY)
  UINT id;       // control or command id (WM_COMMAND, WM_NOTIFY)
  LRESULT (*handler)(CWnd* self, WPARAM wParam, LPARAM lParam);
};

struct MessageMap {
  const MessageMap* (*base)();
  const MessageMapEntry* entries;
};

// clang-format off
#define DECLARE_MESSAGE_MAP()                                                      \
 protected:                                                                        \
  static const MessageMap* GetThisMessageMap();                                    \
  const MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                     \
  const MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const MessageMap* theClass::GetThisMessageMap() {                                \
    using ThisClass [[maybe_unused]] = theClass;                                   \
    using TheBaseClass = baseClass;                                                \
    static const MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                          \
      {0, 0, 0, nullptr}};                                                         \
    static const MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};     \
    return &map;                                                                   \
  }

// A handler thunk: casts the window to the map's class and calls the handler.
#define CARDLARK_MSG_THUNK(body)                                                   \
  [](CWnd* self_, [[maybe_unused]] WPARAM wParam_,                                 \
     [[maybe_unused]] LPARAM lParam_) -> LRESULT body

#define ON_WM_TIMER()                                                              \
  {WM_TIMER, 0, 0, CARDLARK_MSG_THUNK({                                            \
    static_cast<ThisClass*>(self_)->OnTimer(static_cast<UINT_PTR>(wParam_));       \
    return 0; })},
#define ON_WM_DESTROY()                                                            \
  {WM_DESTROY, 0, 0, CARDLARK_MSG_THUNK({                                          \
    static_cast<ThisClass*>(self_)->OnDestroy();                                   \
    return 0; })},
#define ON_WM_CLOSE()                                                              \
  {WM_CLOSE, 0, 0, CARDLARK_MSG_THUNK({                                            \
    static_cast<ThisClass*>(self_)->OnClose();                                     \
    return 0; })},
#define ON_WM_PAINT()                                                              \
  {WM_PAINT, 0, 0, CARDLARK_MSG_THUNK({                                            \
    static_cast<ThisClass*>(self_)->OnPaint();                                     \
    return 0; })},
#define ON_WM_SYSCOMMAND()                                                         \
  {WM_SYSCOMMAND, 0, 0, CARDLARK_MSG_THUNK({                                       \
    static_cast<ThisClass*>(self_)->OnSysCommand(static_cast<UINT>(wParam_),       \
                                                 lParam_);                         \
    return 0; })},
#define ON_WM_QUERYDRAGICON()                                                      \
  {WM_QUERYDRAGICON, 0, 0, CARDLARK_MSG_THUNK({                                    \
    return reinterpret_cast<LRESULT>(                                              \
        static_cast<ThisClass*>(self_)->OnQueryDragIcon()); })},
#define ON_MESSAGE(message, memberFxn)                                             \
  {message, 0, 0, CARDLARK_MSG_THUNK({                                             \
    return (static_cast<ThisClass*>(self_)->*(&ThisClass::memberFxn))(wParam_,     \
                                                                      lParam_); })},
#define ON_CONTROL_CODE_(code, id, memberFxn)                                      \
  {WM_COMMAND, code, static_cast<UINT>(id), CARDLARK_MSG_THUNK({                   \
    (static_cast<ThisClass*>(self_)->*(&ThisClass::memberFxn))();                  \
    return 0; })},
#define ON_COMMAND(id, memberFxn) ON_CONTROL_CODE_(BN_CLICKED, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL_CODE_(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL_CODE_(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL_CODE_(CBN_DROPDOWN, id, memberFxn)
#define ON_NOTIFY(code, id, memberFxn)                                             \
  {WM_NOTIFY, code, static_cast<UINT>(id), CARDLARK_MSG_THUNK({                    \
    LRESULT result_ = 0;                                                           \
    (static_cast<ThisClass*>(self_)->*(&ThisClass::memberFxn))(                    \
        reinterpret_cast<NMHDR*>(lParam_), &result_);                              \
    return result_; })},
// clang-format on

// The system menu of a window: the program appends its own items; every item
// is offered in the window's context menu as well (Linux window managers show
// no system menu of the program's). Choosing one sends WM_SYSCOMMAND with its id.
class CMenu {
 public:
  // MF_STRING with an id and text, or MF_SEPARATOR. Returns TRUE.
  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr);
  int GetMenuItemCount() const;

 private:
  friend class CWnd;
  HWND m_hOwner = nullptr;
};

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds a control member to the dialog's control `nIDC` (once).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object for a handle: the dialog object, an attached member, or a
  // wrapper of the control's class owned by the window. Null for a bad handle.
  static CWnd* FromHandle(HWND hWnd);

  CWnd* GetDlgItem(int nID) const;
  int GetDlgCtrlID() const;
  CWnd* GetParent() const;
  // The control of the running dialog that holds the keyboard focus; null
  // when none does (or the backend does not say).
  static CWnd* GetFocus();

  void SetWindowText(LPCSTR lpszString);
  void GetWindowText(CString& rString) const;
  int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const;
  int GetWindowTextLength() const;
  // SW_SHOW, SW_HIDE, SW_MINIMIZE, SW_RESTORE; returns whether it was visible.
  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  // Returns whether the window was disabled before.
  BOOL EnableWindow(BOOL bEnable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsIconic() const;
  void GetClientRect(RECT* lpRect) const;

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Period in milliseconds (at least USER_TIMER_MINIMUM); the same id replaces
  // the running timer. Returns the id, 0 on failure.
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer);
  BOOL KillTimer(UINT_PTR nIDEvent);

  CMenu* GetSystemMenu(BOOL bRevert);
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  // A message box owned by this window with its own caption.
  int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);

  // DoDataExchange in the given direction.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange* pDX);

  // Delivery of one message: the message map, else DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual const MessageMap* GetMessageMap() const;
  static const MessageMap* GetThisMessageMap();

  // Default processing, called by the handlers of derived classes.
  void OnTimer(UINT_PTR nIDEvent);
  void OnDestroy();
  void OnClose();
  void OnPaint();
  void OnSysCommand(UINT nID, LPARAM lParam);
  HCURSOR OnQueryDragIcon();

 private:
  friend class CDialog;
  friend void DDX_Control(CDataExchange*, int, CWnd&);
  CMenu m_sysMenu;
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Runs the dialog modally; returns the EndDialog result, -1 when the template
  // does not exist.
  virtual INT_PTR DoModal();
  // Ends the modal loop after the current message; the dialog is destroyed when
  // DoModal returns. The last call's result counts.
  void EndDialog(int nResult);
  // Base: DoDataExchange (UpdateData(FALSE)). Returns TRUE.
  virtual BOOL OnInitDialog();

  UINT GetTemplateId() const { return m_nIDTemplate; }

 protected:
  virtual void OnOK();      // UpdateData(TRUE), EndDialog(IDOK)
  virtual void OnCancel();  // EndDialog(IDCANCEL)
  LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

  DECLARE_MESSAGE_MAP()
};

// A paint context for OnPaint; drawing goes to the backend's view of the window.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  HDC GetSafeHdc() const { return m_hDC; }
  // Draws an icon at a client position (recorded for the minimised window).
  BOOL DrawIcon(int x, int y, HICON hIcon);

 private:
  CWnd* m_pWnd;
  HDC m_hDC;
};

// ---- Windows-named window calls ------------------------------------------------------
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, void* lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);
BOOL IsWindow(HWND hWnd);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsWindowEnabled(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
int GetWindowTextLengthA(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
HWND GetFocus();
int GetDlgCtrlID(HWND hWnd);
int GetSystemMetrics(int nIndex);
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
