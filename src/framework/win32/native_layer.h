// The bridge between the Windows window backend (win32_backend.cpp, in the
// framework's own terms) and the file that makes the real Windows calls
// (native_windows.cpp, the only one that includes <windows.h>).
//
// Only standard types cross it: the framework's HWND, WM_* and friends are
// never seen next to the system's, and the system's never next to the
// framework's. A window on this side is a NativeWindow number (the system's
// window handle as an integer; 0 is none). Style bits, message box kinds and
// answers, and common-dialog flags travel as the plain numbers they are on
// Windows, since the framework gives them Windows' values.
//
// The backend drives a NativeLayer; the layer reports the operator's input
// back through NativeEvents. Tests put a fake layer in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cardlark::win32 {

using NativeWindow = std::uintptr_t;

struct NativeRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const NativeRect&) const = default;
};

// A dialog's frame as its template gives it (no controls: they follow one by
// one with CreateControl). Created hidden, owned by `owner` when there is one;
// a frame with a sizing border cannot be made smaller than its first size.
struct DialogFrame {
  NativeWindow owner = 0;
  std::string caption;
  std::uint32_t style = 0;  // the template's, without WS_VISIBLE
  std::uint32_t exStyle = 0;
  int widthDu = 0, heightDu = 0;  // client size in dialog units
  std::string fontName;
  int pointSize = 8;
};

// One control of a dialog: the template's window class, id, text and
// styles, at a pixel rectangle of the dialog's client area.
struct ControlPlacement {
  std::string className;
  int id = 0;
  std::string text;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  NativeRect rect;
};

struct NativeColumn {
  std::string text;
  int format = 0;  // LVCFMT_*
  int width = 0;   // pixels
  bool operator==(const NativeColumn&) const = default;
};

// An icon as the program's resources hold it: its resource id (the
// executable's own icon resource of that id is preferred when it has one)
// and PNG images of several sizes.
struct IconPicture {
  int size = 0;
  const unsigned char* png = nullptr;
  std::size_t length = 0;
};
struct NativeIcon {
  unsigned resourceId = 0;
  std::vector<IconPicture> pictures;
};

struct NativeMenuItem {
  bool separator = false;
  unsigned id = 0;
  std::string text;
  bool operator==(const NativeMenuItem&) const = default;
};

// A Save As (or Open) question.
struct FileQuestion {
  NativeWindow owner = 0;
  bool open = false;
  std::string title;
  std::string defaultExtension;
  std::string fileName;
  std::string filter;       // "Text (*.txt)|*.txt||"
  std::uint32_t flags = 0;  // OFN_*
};

// What the folder browser asks of the program while it runs: the folder to
// start in (asked once, as it opens) and the status line for the folder the
// operator moved to.
struct FolderBrowserHooks {
  std::function<std::string()> opened;
  std::function<std::string(const std::string& path)> moved;
};

// What became of starting the program again with administrator rights.
enum class ElevatedStart {
  kStarted,   // it runs
  kDeclined,  // the operator said No to the system's question (ERROR_CANCELLED)
  kFailed,    // anything else kept it from starting
};

// The operator's input, as the layer reports it. Controls are named by their
// dialog and their template id.
class NativeEvents {
 public:
  virtual ~NativeEvents() = default;
  // A button was pressed (by the mouse, its mnemonic or the space bar), or
  // (`fromKey`) Enter or Escape asked the dialog for command `id` (the
  // default button, IDOK or IDCANCEL).
  virtual void Command(NativeWindow dialog, int id, bool fromKey) = 0;
  // The operator picked entry `index` of a combo box's list.
  virtual void ComboPicked(NativeWindow dialog, int id, int index) = 0;
  // A combo box's list is about to open.
  virtual void ComboOpening(NativeWindow dialog, int id) = 0;
  // The operator changed the text of an edit field or a combo box's field.
  virtual void TextEdited(NativeWindow dialog, int id, const std::string& text) = 0;
  // A list row's selection or focus changed (row -1: every row).
  virtual void ListRowChanged(NativeWindow dialog, int id, int row, bool selected,
                              bool focused) = 0;
  virtual void ListDoubleClicked(NativeWindow dialog, int id) = 0;
  virtual void ListColumnClicked(NativeWindow dialog, int id, int column) = 0;
  // A control took the keyboard focus.
  virtual void FocusTaken(NativeWindow dialog, int id) = 0;
  // The close box or an item of the system menu the program added (or
  // Alt+F4): the SC_* or item id.
  virtual void SystemCommand(NativeWindow dialog, unsigned id) = 0;
  // The window was minimised or shown again.
  virtual void Minimized(NativeWindow dialog, bool minimized) = 0;
  // The client area's new size in pixels.
  virtual void Resized(NativeWindow dialog, int width, int height) = 0;
  // RequestWake was answered: the framework's posted messages may run.
  virtual void Wake() = 0;
  // The alarm set with SetAlarm rang.
  virtual void Alarm() = 0;
};

class NativeLayer {
 public:
  virtual ~NativeLayer() = default;

  virtual void SetEvents(NativeEvents* events) = 0;
  // Milliseconds on a monotonic clock.
  virtual std::uint64_t NowMs() = 0;

  // ---- Windows ----------------------------------------------------------------
  virtual NativeWindow CreateDialogFrame(const DialogFrame& frame) = 0;
  // The dialog's base units in pixels (its font's average character width
  // and height): what one horizontal dialog unit times 4 and one vertical
  // dialog unit times 8 are.
  virtual void DialogBaseUnits(NativeWindow dialog, int* x, int* y) = 0;
  virtual NativeWindow CreateControl(NativeWindow dialog, const ControlPlacement& control) = 0;
  virtual void MoveControl(NativeWindow control, const NativeRect& rect) = 0;
  // Makes `id` the button that Enter presses (0: none, Enter gives IDOK).
  virtual void SetDefaultButton(NativeWindow dialog, int id) = 0;
  // Shows the dialog over its owner (centred on it, or on the screen) and
  // gives it the keyboard.
  virtual void ShowDialog(NativeWindow dialog) = 0;
  virtual void DestroyDialog(NativeWindow dialog) = 0;

  // ---- State ------------------------------------------------------------------
  virtual void SetText(NativeWindow window, const std::string& text) = 0;
  virtual void SetEnabled(NativeWindow window, bool enabled) = 0;
  virtual void SetVisible(NativeWindow window, bool visible) = 0;
  virtual void SetMinimized(NativeWindow dialog, bool minimized) = 0;
  virtual void SetChecked(NativeWindow button, bool checked) = 0;
  virtual void SetComboItems(NativeWindow combo, const std::vector<std::string>& items) = 0;
  // The entry shown selected (-1: none) and the text of its field.
  virtual void SetComboSelection(NativeWindow combo, int index, const std::string& text) = 0;
  virtual void SetListColumns(NativeWindow list, const std::vector<NativeColumn>& columns) = 0;
  virtual void SetListExtendedStyle(NativeWindow list, std::uint32_t exStyle) = 0;  // LVS_EX_*
  virtual void SetListRowCount(NativeWindow list, int rows) = 0;
  virtual void SetListCell(NativeWindow list, int row, int column, const std::string& text) = 0;
  virtual void SetListRowState(NativeWindow list, int row, bool selected, bool focused) = 0;
  virtual void SetProgress(NativeWindow bar, int low, int high, int pos) = 0;
  // A dialog's title-bar icon (big or small), or an icon static's picture.
  virtual void SetIcon(NativeWindow window, const NativeIcon& icon, bool big) = 0;
  // The items the program appended to the dialog's system menu.
  virtual void SetSystemMenu(NativeWindow dialog, const std::vector<NativeMenuItem>& items) = 0;
  // Paints every changed window now (the loop is busy with posted work).
  virtual void PaintNow() = 0;
  // Pixel width of a text in a control's font.
  virtual int TextWidth(NativeWindow control, const std::string& text) = 0;

  // ---- The loop ---------------------------------------------------------------
  // Runs the system's message loop for `dialog` until `ended` answers true;
  // the dialog's owner takes no input meanwhile.
  virtual void RunModalLoop(NativeWindow dialog, const std::function<bool()>& ended) = 0;
  // Asks for one Wake() soon, after input already waiting; several requests
  // before it is answered give one Wake().
  virtual void RequestWake() = 0;
  // Alarm() after `delayMs`; replaces the alarm set before. CancelAlarm
  // removes it.
  virtual void SetAlarm(std::uint64_t delayMs) = 0;
  virtual void CancelAlarm() = 0;

  // ---- The operator's questions -----------------------------------------------
  // A modal message box; returns the button pressed (IDOK, IDCANCEL, IDYES,
  // IDNO). `labels`, when given, are the texts of its buttons in their order
  // (the system's own otherwise).
  virtual int ShowMessageBox(NativeWindow owner, const std::string& text,
                             const std::string& caption, std::uint32_t type,
                             const std::vector<std::string>& labels) = 0;
  // Shows a folder of the machine in the system's file manager; false when
  // it could not be asked to.
  virtual bool OpenFolder(const std::string& folder) = 0;
  // Starts the running program's own file again with administrator rights
  // (the shell's "runas" verb: the system asks the operator's consent, its
  // question owned by `owner`), with `args` after its name and this run's
  // working folder.
  [[nodiscard]] virtual ElevatedStart StartAsAdministrator(
      NativeWindow owner, const std::vector<std::string>& args) = 0;
  virtual std::optional<std::string> ChooseFile(const FileQuestion& question) = 0;
  virtual std::optional<std::string> BrowseForFolder(NativeWindow owner, const std::string& title,
                                                     const FolderBrowserHooks& hooks) = 0;
};

}  // namespace cardlark::win32

namespace cardlark::win32 {

// ---- The system's side (native_windows.cpp, Windows only) ----------------------------

// The layer over the system's windows, for the one running program.
std::unique_ptr<NativeLayer> MakeSystemLayer();
// The program's arguments after its name, in UTF-8.
std::vector<std::string> SystemCommandLine();
// A window program has no console of its own: standard output and error go
// to the console it was started from, when there is one and they lead
// nowhere else.
void UseParentConsole();

}  // namespace cardlark::win32
