// The native layer on Windows: dialog frames from in-memory templates,
// controls with CreateWindowExW, the message loop, and the controls' state.
// This file sees <windows.h> and the bridge (std types only), never the
// framework's own window names.
#include <windows.h>
// After <windows.h>:
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "framework/win32/native_layer.h"
#include "framework/win32/native_questions.h"
#include "platform/commandline.h"
#include "platform/host_windows/wide.h"

namespace cardlark::win32 {

using host::Narrow;
using host::Widen;

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kWakeTimer = 1;
constexpr UINT_PTR kAlarmTimer = 2;
constexpr wchar_t kSinkClass[] = L"CardlarkMessageSink";

HWND H(NativeWindow w) { return reinterpret_cast<HWND>(w); }
NativeWindow N(HWND h) { return reinterpret_cast<NativeWindow>(h); }

// Appends a UTF-16 string with its terminating zero to a dialog template.
void PutString(std::vector<WORD>& out, const std::wstring& s) {
  for (wchar_t ch : s) out.push_back(static_cast<WORD>(ch));
  out.push_back(0);
}

void PutDword(std::vector<WORD>& out, DWORD v) {
  out.push_back(LOWORD(v));
  out.push_back(HIWORD(v));
}

class SystemLayer;
SystemLayer* g_layer = nullptr;

// The message box being named: its buttons' ids in their order and the
// names they are to get.
struct ButtonNames {
  std::vector<int> ids;
  std::vector<std::wstring> names;
};
const ButtonNames* g_buttonNames = nullptr;

// Names the buttons of the message box being activated, once.
LRESULT CALLBACK NameButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && g_buttonNames) {
    HWND box = reinterpret_cast<HWND>(wParam);
    for (std::size_t i = 0; i < g_buttonNames->ids.size() && i < g_buttonNames->names.size(); ++i)
      SetDlgItemTextW(box, g_buttonNames->ids[i], g_buttonNames->names[i].c_str());
    g_buttonNames = nullptr;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The buttons of a message box kind, in their order.
std::vector<int> ButtonIds(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    default:
      return {IDOK};
  }
}

class SystemLayer : public NativeLayer {
 public:
  SystemLayer() {
    g_layer = this;
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS |
                                              ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    // The folder browser is a shell object.
    comReady_ =
        SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    QueryPerformanceFrequency(&frequency_);
    WNDCLASSW wc{};
    wc.lpfnWndProc = SinkProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kSinkClass;
    RegisterClassW(&wc);
    sink_ = CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  }

  ~SystemLayer() override {
    if (sink_) DestroyWindow(sink_);
    for (auto& [key, icon] : icons_) DestroyIcon(icon);
    if (comReady_) CoUninitialize();
    g_layer = nullptr;
  }

  void SetEvents(NativeEvents* events) override { events_ = events; }

  std::uint64_t NowMs() override {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) * 1000u /
           static_cast<std::uint64_t>(frequency_.QuadPart);
  }

  // ---- Windows ----------------------------------------------------------------

  NativeWindow CreateDialogFrame(const DialogFrame& frame) override {
    // A template with the frame alone: the dialog manager gives the window
    // its font, its frame and its client size in dialog units; the
    // controls follow with CreateControl.
    std::vector<WORD> t;
    const DWORD style = (frame.style & ~WS_VISIBLE) | DS_SETFONT;
    PutDword(t, style);
    PutDword(t, frame.exStyle);
    t.push_back(0);  // no items
    t.push_back(0);  // x
    t.push_back(0);  // y
    t.push_back(static_cast<WORD>(frame.widthDu));
    t.push_back(static_cast<WORD>(frame.heightDu));
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    PutString(t, Widen(frame.caption));
    t.push_back(static_cast<WORD>(frame.pointSize));
    PutString(t, Widen(frame.fontName.empty() ? "MS Shell Dlg" : frame.fontName));
    HWND h = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                        reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), H(frame.owner),
                                        DialogProc, 0);
    if (!h) return 0;
    RECT r;
    GetWindowRect(h, &r);
    dialogs_[h] =
        DialogRecord{(style & WS_THICKFRAME) != 0, r.right - r.left, r.bottom - r.top, false};
    return N(h);
  }

  void DialogBaseUnits(NativeWindow dialog, int* x, int* y) override {
    if (dialog) {
      RECT r{0, 0, 4, 8};
      MapDialogRect(H(dialog), &r);
      *x = r.right;
      *y = r.bottom;
      return;
    }
    const LONG units = GetDialogBaseUnits();
    *x = LOWORD(units);
    *y = HIWORD(units);
  }

  NativeWindow CreateControl(NativeWindow dialog, const ControlPlacement& c) override {
    DWORD style = c.style | WS_CHILD;
    DWORD exStyle = c.exStyle;
    // As the dialog manager does for a template's controls: a bordered
    // control gets the sunken edge of the system's look.
    if ((style & WS_BORDER) && c.className != "Button" && c.className != "Static") {
      style &= ~WS_BORDER;
      exStyle |= WS_EX_CLIENTEDGE;
    }
    const ScopedQuiet quiet(this);
    HWND h = CreateWindowExW(
        exStyle, Widen(c.className).c_str(), Widen(c.text).c_str(), style, c.rect.left, c.rect.top,
        c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, H(dialog),
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), GetModuleHandleW(nullptr), nullptr);
    if (!h) return 0;
    SendMessageW(h, WM_SETFONT, SendMessageW(H(dialog), WM_GETFONT, 0, 0), FALSE);
    // Each control below the ones before it: the template's order is the
    // stacking order and the tab order, as in a dialog made from a template.
    SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return N(h);
  }

  void MoveControl(NativeWindow control, const NativeRect& r) override {
    SetWindowPos(H(control), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void SetDefaultButton(NativeWindow dialog, int id) override {
    SendMessageW(H(dialog), DM_SETDEFID, static_cast<WPARAM>(id), 0);
  }

  void ShowDialog(NativeWindow dialog) override {
    HWND h = H(dialog);
    RECT r;
    GetWindowRect(h, &r);
    RECT area;
    HWND owner = GetWindow(h, GW_OWNER);
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
      GetWindowRect(owner, &area);
    } else {
      MONITORINFO mi{sizeof(mi), {}, {}, 0};
      GetMonitorInfoW(MonitorFromWindow(owner ? owner : h, MONITOR_DEFAULTTOPRIMARY), &mi);
      area = mi.rcWork;
    }
    const int w = r.right - r.left, hgt = r.bottom - r.top;
    const int x = area.left + ((area.right - area.left) - w) / 2;
    const int y = area.top + ((area.bottom - area.top) - hgt) / 2;
    SetWindowPos(h, nullptr, std::max(x, 0), std::max(y, 0), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(h, SW_SHOW);
    SetForegroundWindow(h);
    // The keyboard goes to the default button, or else to the first control
    // that takes it.
    HWND first = nullptr;
    const LRESULT def = SendMessageW(h, DM_GETDEFID, 0, 0);
    if (HIWORD(def) == DC_HASDEFID) first = GetDlgItem(h, LOWORD(def));
    if (!first || !IsWindowEnabled(first) || !IsWindowVisible(first))
      first = GetNextDlgTabItem(h, nullptr, FALSE);
    if (first) SendMessageW(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
  }

  void DestroyDialog(NativeWindow dialog) override {
    HWND h = H(dialog);
    dialogs_.erase(h);
    if (focus_ && (focus_ == h || IsChild(h, focus_))) focus_ = nullptr;
    DestroyWindow(h);
  }

  // ---- State ------------------------------------------------------------------

  void SetText(NativeWindow w, const std::string& text) override {
    const ScopedQuiet quiet(this);
    SetWindowTextW(H(w), Widen(text).c_str());
  }

  void SetEnabled(NativeWindow w, bool enabled) override { EnableWindow(H(w), enabled); }

  void SetVisible(NativeWindow w, bool visible) override {
    ShowWindow(H(w), visible ? SW_SHOWNA : SW_HIDE);
  }

  void SetMinimized(NativeWindow dialog, bool minimized) override {
    ShowWindow(H(dialog), minimized ? SW_MINIMIZE : SW_RESTORE);
  }

  void SetChecked(NativeWindow w, bool checked) override {
    SendMessageW(H(w), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }

  void SetComboItems(NativeWindow combo, const std::vector<std::string>& items) override {
    const ScopedQuiet quiet(this);
    HWND h = H(combo);
    SendMessageW(h, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
      const std::wstring w = Widen(item);
      SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
    }
  }

  void SetComboSelection(NativeWindow combo, int index, const std::string& text) override {
    const ScopedQuiet quiet(this);
    HWND h = H(combo);
    SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (index < 0 && (GetWindowLongW(h, GWL_STYLE) & 0x3) != CBS_DROPDOWNLIST)
      SetWindowTextW(h, Widen(text).c_str());
  }

  void SetListColumns(NativeWindow list, const std::vector<NativeColumn>& columns) override {
    const ScopedQuiet quiet(this);
    HWND h = H(list);
    while (SendMessageW(h, LVM_DELETECOLUMN, 0, 0)) {
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::wstring text = Widen(columns[i].text);
      LVCOLUMNW col{};
      col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
      col.fmt = columns[i].format;
      col.cx = columns[i].width;
      col.pszText = text.data();
      col.iSubItem = static_cast<int>(i);
      SendMessageW(h, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
    }
  }

  void SetListExtendedStyle(NativeWindow list, std::uint32_t exStyle) override {
    SendMessageW(H(list), LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(exStyle));
  }

  void SetListRowCount(NativeWindow list, int rows) override {
    const ScopedQuiet quiet(this);
    HWND h = H(list);
    int have = static_cast<int>(SendMessageW(h, LVM_GETITEMCOUNT, 0, 0));
    while (have > rows) SendMessageW(h, LVM_DELETEITEM, static_cast<WPARAM>(--have), 0);
    wchar_t empty[] = L"";
    for (; have < rows; ++have) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = have;
      item.pszText = empty;
      SendMessageW(h, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
  }

  void SetListCell(NativeWindow list, int row, int column, const std::string& text) override {
    const ScopedQuiet quiet(this);
    std::wstring w = Widen(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = w.data();
    SendMessageW(H(list), LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
  }

  void SetListRowState(NativeWindow list, int row, bool selected, bool focused) override {
    const ScopedQuiet quiet(this);
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = (selected ? LVIS_SELECTED : 0u) | (focused ? LVIS_FOCUSED : 0u);
    SendMessageW(H(list), LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&item));
  }

  void SetProgress(NativeWindow bar, int low, int high, int pos) override {
    SendMessageW(H(bar), PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
    SendMessageW(H(bar), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
  }

  void SetIcon(NativeWindow w, const NativeIcon& icon, bool big) override {
    HWND h = H(w);
    wchar_t cls[32] = L"";
    GetClassNameW(h, cls, 32);
    const bool isStatic = lstrcmpiW(cls, L"Static") == 0;
    const int size = GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON);
    HICON picture = Picture(icon, size);
    if (!picture) return;
    if (isStatic) {
      SendMessageW(h, STM_SETICON, reinterpret_cast<WPARAM>(picture), 0);
    } else {
      SendMessageW(h, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(picture));
    }
  }

  void SetSystemMenu(NativeWindow dialog, const std::vector<NativeMenuItem>& items) override {
    HWND h = H(dialog);
    GetSystemMenu(h, TRUE);  // back to the system's own items
    HMENU menu = GetSystemMenu(h, FALSE);
    if (!menu) return;
    auto it = dialogs_.find(h);
    if (it != dialogs_.end()) it->second.programMenu = !items.empty();
    for (const NativeMenuItem& item : items) {
      if (item.separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      } else {
        AppendMenuW(menu, MF_STRING, item.id, Widen(item.text).c_str());
      }
    }
  }

  void PaintNow() override {
    for (const auto& [h, record] : dialogs_)
      RedrawWindow(h, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  }

  int TextWidth(NativeWindow control, const std::string& text) override {
    HWND h = H(control);
    HDC dc = GetDC(h);
    if (!dc) return 0;
    HFONT font = h ? reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)) : nullptr;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    const std::wstring w = Widen(text);
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(h, dc);
    return size.cx;
  }

  // ---- The loop ---------------------------------------------------------------

  void RunModalLoop(NativeWindow dialog, const std::function<bool()>& ended) override {
    HWND h = H(dialog);
    HWND owner = GetWindow(h, GW_OWNER);
    // The owner takes no input while its dialog runs, as under DialogBox.
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner) EnableWindow(owner, FALSE);
    MSG msg;
    while (!ended()) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the loops outside this one
        break;
      }
      HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
      bool handled = false;
      if (root && dialogs_.count(root)) {
        keyCommand_ =
            msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE);
        handled = IsDialogMessageW(root, &msg);
        keyCommand_ = false;
      }
      if (!handled) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      ReportFocus();
    }
    // Given back before the dialog goes, so that the owner is activated.
    if (disableOwner) EnableWindow(owner, TRUE);
  }

  void RequestWake() override {
    if (wakePending_) return;
    wakePending_ = true;
    // A posted message comes before the operator's input: with input
    // waiting, the wake-up comes by timer, which comes after it.
    if (HIWORD(GetQueueStatus(QS_INPUT)) != 0) {
      SetTimer(sink_, kWakeTimer, USER_TIMER_MINIMUM, nullptr);
    } else {
      PostMessageW(sink_, kWakeMessage, 0, 0);
    }
  }

  void SetAlarm(std::uint64_t delayMs) override {
    const UINT ms =
        static_cast<UINT>(std::clamp<std::uint64_t>(delayMs, USER_TIMER_MINIMUM, 0x7FFFFFFFu));
    SetTimer(sink_, kAlarmTimer, ms, nullptr);
  }

  void CancelAlarm() override { KillTimer(sink_, kAlarmTimer); }

  // ---- The operator's questions -----------------------------------------------

  int ShowMessageBox(NativeWindow owner, const std::string& text, const std::string& caption,
                     std::uint32_t type, const std::vector<std::string>& labels) override {
    UINT flags = type;
    if (!owner) flags |= MB_TASKMODAL | MB_SETFOREGROUND;
    // Buttons of the program's own names: the box is renamed as it is
    // activated, before it shows (a hook on this thread alone).
    ButtonNames names{ButtonIds(flags), {}};
    for (const std::string& label : labels) names.names.push_back(Widen(label));
    g_buttonNames = &names;
    HHOOK hook = labels.empty()
                     ? nullptr
                     : SetWindowsHookExW(WH_CBT, NameButtons, nullptr, GetCurrentThreadId());
    const int pressed = MessageBoxW(H(owner), Widen(text).c_str(), Widen(caption).c_str(), flags);
    if (hook) UnhookWindowsHookEx(hook);
    g_buttonNames = nullptr;
    return pressed;
  }

  bool OpenFolder(const std::string& folder) override {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Widen(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
  }

  ElevatedStart StartAsAdministrator(NativeWindow owner,
                                     const std::vector<std::string>& args) override {
    std::vector<wchar_t> program(MAX_PATH);
    for (;;) {
      const DWORD n =
          GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
      if (n == 0) return ElevatedStart::kFailed;
      if (n < program.size()) break;
      if (program.size() >= 32768) return ElevatedStart::kFailed;
      program.resize(program.size() * 2);
    }
    // Relative paths among the arguments (an image, an output folder) name
    // the same files when the new run starts where this one did.
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(need, L'\0');
    const DWORD got = need != 0 ? GetCurrentDirectoryW(need, folder.data()) : 0;
    folder.resize(got < need ? got : 0);
    const std::wstring parameters = Widen(WindowsCommandLine(args));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Synchronous (the window ends after it), and no box of the system's own
    // on failure: the program says what could not be read.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = H(owner);
    info.lpVerb = L"runas";
    info.lpFile = program.data();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return ElevatedStart::kStarted;
    return GetLastError() == ERROR_CANCELLED ? ElevatedStart::kDeclined : ElevatedStart::kFailed;
  }

  std::optional<std::string> ChooseFile(const FileQuestion& question) override {
    return AskForFile(question);
  }

  std::optional<std::string> BrowseForFolder(NativeWindow owner, const std::string& title,
                                             const FolderBrowserHooks& hooks) override {
    return AskForFolder(owner, title, hooks);
  }

 private:
  struct DialogRecord {
    bool sizable = false;
    int minWidth = 0, minHeight = 0;  // the window's first size
    bool minimized = false;
    bool programMenu = false;  // the program added items to the system menu
  };

  // Changes the layer makes itself are not the operator's input.
  struct ScopedQuiet {
    explicit ScopedQuiet(SystemLayer* l) : layer(l) { ++layer->quiet_; }
    ~ScopedQuiet() { --layer->quiet_; }
    ScopedQuiet(const ScopedQuiet&) = delete;
    ScopedQuiet& operator=(const ScopedQuiet&) = delete;
    SystemLayer* layer;
  };

  // The icon's picture at `size` pixels: the program's own icon resource of
  // that id when the executable has one, else the nearest PNG image.
  HICON Picture(const NativeIcon& icon, int size) {
    const auto key = std::make_pair(icon.resourceId, size);
    if (auto it = icons_.find(key); it != icons_.end()) return it->second;
    HICON h = nullptr;
    if (icon.resourceId) {
      h = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                        MAKEINTRESOURCEW(icon.resourceId), IMAGE_ICON, size, size,
                                        LR_DEFAULTCOLOR));
    }
    if (!h) {
      const IconPicture* best = nullptr;
      for (const IconPicture& p : icon.pictures) {
        const bool fits = p.size >= size;
        if (!best || (fits && (best->size < size || p.size < best->size)) ||
            (!fits && best->size < size && p.size > best->size)) {
          best = &p;
        }
      }
      if (best && best->png) {
        h = CreateIconFromResourceEx(const_cast<PBYTE>(best->png), static_cast<DWORD>(best->length),
                                     TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
      }
    }
    if (h) icons_[key] = h;
    return h;
  }

  void ReportFocus() {
    HWND f = GetFocus();
    if (f == focus_) return;
    focus_ = f;
    // The control of one of our dialogs that holds it (a combo box's field
    // is a window inside the combo box).
    for (HWND c = f; c; c = GetParent(c)) {
      HWND parent = GetParent(c);
      if (parent && dialogs_.count(parent)) {
        if (events_) events_->FocusTaken(N(parent), GetDlgCtrlID(c));
        return;
      }
    }
  }

  void OnCommand(HWND dialog, WPARAM wParam, LPARAM lParam) {
    if (!events_ || quiet_) return;
    const int id = static_cast<short>(LOWORD(wParam));
    const WORD code = HIWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    if (!control) {
      // From the keyboard: Enter with no default button, an accelerator.
      keyCommand_ = false;
      events_->Command(N(dialog), id, true);
      return;
    }
    wchar_t cls[32] = L"";
    GetClassNameW(control, cls, 32);
    if (lstrcmpiW(cls, L"Button") == 0) {
      // Only the first command after Enter or Escape is theirs: a dialog
      // its handler opens takes clicks of its own.
      const bool fromKey = keyCommand_;
      keyCommand_ = false;
      if (code == BN_CLICKED) events_->Command(N(dialog), id, fromKey);
    } else if (lstrcmpiW(cls, L"ComboBox") == 0) {
      switch (code) {
        case CBN_SELCHANGE:
          events_->ComboPicked(N(dialog), id,
                               static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0)));
          break;
        case CBN_DROPDOWN:
          events_->ComboOpening(N(dialog), id);
          break;
        case CBN_EDITCHANGE:
          events_->TextEdited(N(dialog), id, TextOf(control));
          break;
        default:
          break;
      }
    } else if (lstrcmpiW(cls, L"Edit") == 0) {
      if (code == EN_CHANGE) events_->TextEdited(N(dialog), id, TextOf(control));
    }
  }

  void OnNotify(HWND dialog, const NMHDR* hdr) {
    if (!events_ || quiet_ || !hdr) return;
    const int id = static_cast<int>(hdr->idFrom);
    switch (hdr->code) {
      case LVN_ITEMCHANGED: {
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(hdr);
        const UINT mask = LVIS_SELECTED | LVIS_FOCUSED;
        if ((nm->uChanged & LVIF_STATE) && ((nm->uOldState ^ nm->uNewState) & mask)) {
          events_->ListRowChanged(N(dialog), id, nm->iItem, (nm->uNewState & LVIS_SELECTED) != 0,
                                  (nm->uNewState & LVIS_FOCUSED) != 0);
        }
        break;
      }
      case LVN_COLUMNCLICK:
        events_->ListColumnClicked(N(dialog), id,
                                   reinterpret_cast<const NMLISTVIEW*>(hdr)->iSubItem);
        break;
      case NM_DBLCLK: {
        wchar_t cls[32] = L"";
        GetClassNameW(hdr->hwndFrom, cls, 32);
        if (lstrcmpiW(cls, WC_LISTVIEWW) == 0) events_->ListDoubleClicked(N(dialog), id);
        break;
      }
      default:
        break;
    }
  }

  // A right-click inside a window whose system menu holds the program's own
  // items (the main window's "Advanced Options..." and "About Cardlark...")
  // opens that menu where the mouse is, as on the title bar, so that the
  // program's hints can say "right-click the window" on every system. The
  // menu key and Shift+F10 (lParam -1) open it at the window's corner.
  BOOL ShowSystemMenuInClientArea(HWND h, LPARAM lParam) {
    auto it = dialogs_.find(h);
    if (it == dialogs_.end() || !it->second.programMenu) return FALSE;
    POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (lParam == -1) {
      at = {0, 0};
      ClientToScreen(h, &at);
    } else if (SendMessageW(h, WM_NCHITTEST, 0, lParam) != HTCLIENT) {
      return FALSE;  // the title bar and the frame keep the system's own handling
    }
    HMENU menu = GetSystemMenu(h, FALSE);
    if (!menu) return FALSE;
    const UINT command = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, h, nullptr));
    if (command != 0) PostMessageW(h, WM_SYSCOMMAND, command, 0);
    SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
    return TRUE;
  }

  static std::string TextOf(HWND h) {
    const int n = GetWindowTextLengthW(h);
    std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = GetWindowTextW(h, w.data(), n + 1);
    w.resize(static_cast<std::size_t>(std::max(got, 0)));
    return Narrow(w);
  }

  static INT_PTR CALLBACK DialogProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    SystemLayer* self = g_layer;
    if (!self) return FALSE;
    switch (message) {
      case WM_INITDIALOG:
        return FALSE;  // the keyboard is given when the dialog is shown
      case WM_COMMAND:
        self->OnCommand(h, wParam, lParam);
        return TRUE;
      case WM_NOTIFY:
        self->OnNotify(h, reinterpret_cast<const NMHDR*>(lParam));
        return FALSE;
      case WM_SYSCOMMAND: {
        // The close box and the items the program added go to the program;
        // moving, sizing, minimising and the rest are the system's.
        const UINT command = static_cast<UINT>(wParam) & 0xFFF0u;
        if (command != SC_CLOSE && command >= 0xF000u) return FALSE;
        if (self->events_) self->events_->SystemCommand(N(h), static_cast<unsigned>(wParam));
        SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      case WM_CLOSE:
        if (self->events_) self->events_->SystemCommand(N(h), SC_CLOSE);
        return TRUE;
      case WM_CONTEXTMENU:
        return self->ShowSystemMenuInClientArea(h, lParam);
      case WM_SIZE:
        if (self->events_) {
          const bool minimized = wParam == SIZE_MINIMIZED;
          auto it = self->dialogs_.find(h);
          if (it != self->dialogs_.end() && it->second.minimized != minimized) {
            it->second.minimized = minimized;
            self->events_->Minimized(N(h), minimized);
          }
          if (!minimized) self->events_->Resized(N(h), LOWORD(lParam), HIWORD(lParam));
        }
        return FALSE;
      case WM_GETMINMAXINFO: {
        auto it = self->dialogs_.find(h);
        if (it == self->dialogs_.end() || !it->second.sizable) return FALSE;
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = it->second.minWidth;
        info->ptMinTrackSize.y = it->second.minHeight;
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  static LRESULT CALLBACK SinkProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    SystemLayer* self = g_layer;
    if (self && (message == kWakeMessage || (message == WM_TIMER && wParam == kWakeTimer))) {
      KillTimer(h, kWakeTimer);
      if (!self->wakePending_) return 0;
      self->wakePending_ = false;
      if (self->events_) self->events_->Wake();
      return 0;
    }
    if (self && message == WM_TIMER && wParam == kAlarmTimer) {
      KillTimer(h, kAlarmTimer);
      if (self->events_) self->events_->Alarm();
      return 0;
    }
    return DefWindowProcW(h, message, wParam, lParam);
  }

  NativeEvents* events_ = nullptr;
  HWND sink_ = nullptr;
  LARGE_INTEGER frequency_{};
  bool comReady_ = false;
  bool wakePending_ = false;
  bool keyCommand_ = false;
  int quiet_ = 0;
  HWND focus_ = nullptr;
  std::map<HWND, DialogRecord> dialogs_;
  std::map<std::pair<unsigned, int>, HICON> icons_;
};

}  // namespace

std::unique_ptr<NativeLayer> MakeSystemLayer() { return std::make_unique<SystemLayer>(); }

std::vector<std::string> SystemCommandLine() {
  std::vector<std::string> out;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return out;
  for (int i = 1; i < argc; ++i) out.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

void UseParentConsole() {
  auto leadsNowhere = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  const bool out = leadsNowhere(STD_OUTPUT_HANDLE);
  const bool err = leadsNowhere(STD_ERROR_HANDLE);
  if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (out) (void)std::freopen("CONOUT$", "w", stdout);
  if (err) (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace cardlark::win32
