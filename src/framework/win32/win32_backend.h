// The Windows backend: real Windows controls for the operator. Each dialog is
// a system dialog frame with one control per template item, of the template's
// window class and styles, at its template rectangle converted from dialog
// units with the dialog font's base units; the framework's posted messages
// and timers run from the system's message loop, so they keep running while
// a message box or a moving window has the loop; message boxes, Save As and
// folder browsing are the system's own.
//
// This file speaks the framework's terms only. The system calls are behind
// NativeLayer (native_layer.h): native_windows.cpp on Windows, a fake in the
// tests on any system.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "framework/win32/native_layer.h"
#include "framework/window.h"

namespace cardlark::win32 {

class Win32Backend : public Backend, private NativeEvents {
 public:
  explicit Win32Backend(NativeLayer& native);
  ~Win32Backend() override;

  // The native window that shows a framework window (0: none).
  NativeWindow NativeOf(HWND hwnd) const;
  // Shows every pending change now.
  void SyncAll();

  // Backend.
  std::uint64_t Now() override;
  WorkSliceLimits WorkSlice() override { return kInteractiveWorkSlice; }
  void DialogCreated(HWND dialog) override;
  void DialogShown(HWND dialog) override;
  void DialogDestroyed(HWND dialog) override;
  void WindowChanged(HWND hwnd) override;
  void RunModalLoop(HWND dialog) override;
  void ModalLoopEnded(HWND dialog) override;
  void QueueChanged() override;
  POINT DialogBaseUnits(HWND dialog) override;
  int TextWidth(HWND control, const std::string& text) override;
  int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                 UINT type) override;
  std::optional<std::string> ChooseFile(SaveFileRequest& request) override;
  std::optional<std::string> BrowseForFolder(HWND browser, const std::string& title) override;
  bool OpenFolder(const std::string& hostFolder) override;
  bool CanRestartAsAdministrator() override { return true; }
  AdministratorRestart RestartAsAdministrator(HWND owner,
                                              const std::vector<std::string>& args) override;

 private:
  // What the native window shows now, as last sent to it: a change is sent
  // only where the model differs from it.
  struct Shown {
    bool fresh = true;  // nothing sent yet: everything is
    std::string text;
    bool visible = false;
    bool enabled = true;
    bool iconic = false;
    int check = 0;
    std::vector<std::string> items;
    int curSel = -1;
    std::vector<NativeColumn> columns;
    std::vector<ListRow> rows;
    DWORD listExStyle = 0;
    int rangeLow = 0, rangeHigh = 0, pos = 0;
    HICON bigIcon = nullptr, smallIcon = nullptr, picture = nullptr;
    std::vector<NativeMenuItem> menu;
  };
  struct View {
    NativeWindow native = 0;
    HWND dialog = nullptr;                      // the dialog it belongs to (itself for a dialog)
    NativeRect templateRect;                    // controls: pixels at the template size
    int templateWidth = 0, templateHeight = 0;  // dialogs: client pixels
    POINT baseUnits{0, 0};                      // dialogs
    Shown shown;
  };

  // NativeEvents.
  void Command(NativeWindow dialog, int id, bool fromKey) override;
  void ComboPicked(NativeWindow dialog, int id, int index) override;
  void ComboOpening(NativeWindow dialog, int id) override;
  void TextEdited(NativeWindow dialog, int id, const std::string& text) override;
  void ListRowChanged(NativeWindow dialog, int id, int row, bool selected, bool focused) override;
  void ListDoubleClicked(NativeWindow dialog, int id) override;
  void ListColumnClicked(NativeWindow dialog, int id, int column) override;
  void FocusTaken(NativeWindow dialog, int id) override;
  void SystemCommand(NativeWindow dialog, unsigned id) override;
  void Minimized(NativeWindow dialog, bool minimized) override;
  void Resized(NativeWindow dialog, int width, int height) override;
  void Wake() override;
  void Alarm() override;

  View* ViewOf(HWND hwnd);
  HWND DialogOf(NativeWindow dialog) const;
  // The framework control `id` of the dialog behind a native dialog.
  WindowData* ControlOf(NativeWindow dialog, int id) const;
  void CreateControl(HWND dialog, View& dialogView, HWND control);
  void Sync(HWND hwnd);
  void SyncDialog(WindowData& d, View& v);
  void SyncCombo(WindowData& c, View& v);
  void SyncList(WindowData& c, View& v);
  NativeIcon IconOf(HICON icon) const;
  // Shows what changed: windows that take input at once, bars and texts at
  // most every kSyncIntervalMs while work runs.
  void SyncDirty(bool all);
  // Delivers posted messages for up to a turn, or one due timer.
  void Pump();
  // Asks the native loop for the next turn: a wake-up while posted messages
  // or changes wait, an alarm for the next timer or held-back change.
  void ScheduleTurn();

  static constexpr std::uint64_t kSyncIntervalMs = 33;
  static constexpr std::uint64_t kPumpTurnMs = 8;

  NativeLayer& native_;
  std::map<HWND, View> views_;
  std::map<NativeWindow, HWND> dialogs_;
  std::set<HWND> dirty_;
  std::uint64_t lastSync_ = 0;
  std::uint64_t loopEndings_ = 0;
};

// Runs `body` with a Windows backend on `native` installed, then restores
// the backend that was in place.
int RunWithNativeLayer(NativeLayer& native, const std::vector<std::string>& args,
                       const std::function<int(const std::vector<std::string>& args)>& body);

}  // namespace cardlark::win32
