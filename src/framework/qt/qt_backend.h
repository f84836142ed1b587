// The Qt backend: real windows for the operator. Each dialog is a QDialog
// built from its template (controls at their template positions, converted
// from dialog units with the template font's base units; visible, hidden,
// enabled and default as the template says); posted messages and timers run
// on Qt's event loop; message boxes, Save As and folder browsing are Qt's
// modal dialogs. The system-menu items the program adds are offered in the
// window's context menu.
//
// This header includes no Qt header: the windowed program's main calls
// RunWithQt and never sees Qt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/winuser.h"

class QWidget;

namespace cardlark::qt {

// Creates the Qt application from the command line (Qt takes its own options
// such as -platform), installs the Qt backend, runs `body` with the remaining
// arguments (without the program name) and returns its result.
int RunWithQt(int argc, char** argv,
              const std::function<int(const std::vector<std::string>& args)>& body);

// ---- For tests and screenshots --------------------------------------------------

// Called (from the event loop) each time a dialog has been shown.
void SetDialogShownHook(std::function<void(HWND dialog)> hook);
// Runs `fn` from the event loop after `ms` milliseconds.
void RunAfter(int ms, std::function<void()> fn);

struct WidgetState {
  RECT geometry{};  // pixels, relative to the dialog's client area
  bool visible = false;
  bool enabled = false;
  bool isDefault = false;
  std::string text;
};
// The widget that shows a window (a dialog or a control); null when none does.
// Tests drive it with Qt's own input events.
QWidget* WidgetOfWindow(HWND hwnd);

// The widget of a dialog's control as Qt shows it; false when there is none.
bool GetWidgetState(HWND dialog, int id, WidgetState* state);
// The dialog's own size in pixels.
bool GetDialogSize(HWND dialog, int* width, int* height);
// Clicks a control's widget as the operator would.
bool ClickWidget(HWND dialog, int id);
// Selects rows of a list widget as the operator's clicks would.
bool SelectWidgetRows(HWND dialog, int id, const std::vector<int>& rows);
// The rows a list widget shows selected, in order; false when there is no list.
bool GetWidgetSelectedRows(HWND dialog, int id, std::vector<int>* rows);
// Clicks a list widget's column heading.
bool ClickWidgetHeader(HWND dialog, int id, int column);
// Picks an entry of a combo box widget as the operator would.
bool PickWidgetEntry(HWND dialog, int id, int index);

// Opens the dialog's context menu (as a right click would; it runs modally)
// and lists the items it offers.
bool OpenContextMenu(HWND dialog);
// The texts of the items of the popup menu now open (empty when none is).
std::vector<std::string> OpenMenuItems();
// Chooses the item with this text in the popup menu now open.
bool ChooseOpenMenuItem(const std::string& text);

struct MessageBoxView {
  std::string caption;
  std::string text;
  UINT icon = 0;     // MB_ICON* the box shows
  UINT buttons = 0;  // MB_OK, MB_OKCANCEL, MB_YESNO or MB_OPENFOLDEROK
};
// What "Open Folder" calls with the folder's host path, in place of the
// desktop's file manager (a test's stub); an empty function restores it.
void SetFolderOpener(std::function<bool(const std::string&)> opener);

// The message box now open, if any.
bool GetOpenMessageBox(MessageBoxView* view);
// Presses a button (IDOK, IDCANCEL, IDYES, IDNO, IDOPENFOLDER) of the message box now open.
bool PressMessageBoxButton(int id);

// The Save As or folder dialog now open: its title and the folder it shows.
bool GetOpenFileDialog(std::string* title, std::string* directory);
// Chooses a host path in the Save As or folder dialog now open, as the
// operator's typing and accepting would.
bool ChooseInOpenFileDialog(const std::string& path);

// Saves the dialog as it is drawn to a PNG file.
bool GrabDialog(HWND dialog, const std::string& pngPath);

}  // namespace cardlark::qt
