// A native layer with no system behind it, for the Windows backend's tests on
// any system: it records the windows and controls the backend makes and what
// each shows, runs a modal loop from the backend's wake-ups and alarms on a
// clock of its own, and plays the operator's input from a script.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/win32/native_layer.h"

namespace cardlark::test {

using win32::NativeWindow;

class FakeNativeLayer : public win32::NativeLayer {
 public:
  struct Window {
    NativeWindow parent = 0;  // a control's dialog; a dialog's owner
    bool isDialog = false;
    win32::DialogFrame frame;           // dialogs
    win32::ControlPlacement placement;  // controls, as created
    win32::NativeRect rect;             // controls, now
    std::string text;
    bool visible = false;
    bool enabled = true;
    bool checked = false;
    bool minimized = false;
    bool destroyed = false;
    std::vector<std::string> items;
    int curSel = -1;
    std::vector<win32::NativeColumn> columns;
    std::uint32_t listExStyle = 0;
    std::vector<std::vector<std::string>> cells;  // rows of cells
    std::vector<std::pair<bool, bool>> rowState;  // selected, focused
    int low = 0, high = 0, pos = 0;
    unsigned bigIcon = 0, smallIcon = 0;  // resource ids
    std::vector<win32::NativeMenuItem> menu;
    int defaultButton = 0;
  };

  // The operator's input: runs once the loop of a dialog with this caption
  // has nothing posted to deliver (timers may still be set) and `ready`
  // (when given) answers true.
  struct Input {
    std::string caption;
    std::function<void(NativeWindow dialog)> act;
    std::function<bool()> ready;
  };

  int baseX = 7, baseY = 15;  // the dialog font's base units
  std::uint64_t now = 1000;
  std::map<NativeWindow, Window> windows;
  std::vector<NativeWindow> created;  // in creation order
  std::vector<Input> script;
  std::vector<std::string> calls;         // "SetText 12 Working" ...: what the backend sent
  int messageBoxAnswer = 1;               // IDOK
  std::vector<std::string> messageBoxes;  // "owner|caption|text|type"
  std::vector<std::vector<std::string>> messageBoxLabels;  // the buttons' texts, per box
  std::vector<std::string> foldersOpened;
  bool openFolderWorks = true;
  std::vector<std::pair<NativeWindow, std::vector<std::string>>> startsAsAdministrator;
  win32::ElevatedStart startAnswer = win32::ElevatedStart::kStarted;
  std::optional<std::string> fileAnswer;
  win32::FileQuestion lastFileQuestion;
  std::vector<std::string> folderMoves;  // the folder browser's moves, in order
  std::string folderStart, folderStatus;

  win32::NativeEvents* events() const { return events_; }
  Window& W(NativeWindow w) { return windows.at(w); }
  // The control `id` of a native dialog, 0 when there is none.
  NativeWindow Control(NativeWindow dialog, int id) const;
  // The last dialog created with this caption that is not destroyed (0: none).
  NativeWindow Dialog(const std::string& caption) const;
  std::size_t CountCalls(const std::string& prefix) const;

  // NativeLayer.
  void SetEvents(win32::NativeEvents* events) override { events_ = events; }
  std::uint64_t NowMs() override { return now; }
  NativeWindow CreateDialogFrame(const win32::DialogFrame& frame) override;
  void DialogBaseUnits(NativeWindow, int* x, int* y) override {
    *x = baseX;
    *y = baseY;
  }
  NativeWindow CreateControl(NativeWindow dialog, const win32::ControlPlacement& c) override;
  void MoveControl(NativeWindow control, const win32::NativeRect& rect) override;
  void SetDefaultButton(NativeWindow dialog, int id) override { W(dialog).defaultButton = id; }
  void ShowDialog(NativeWindow dialog) override;
  void DestroyDialog(NativeWindow dialog) override;
  void SetText(NativeWindow w, const std::string& text) override;
  void SetEnabled(NativeWindow w, bool enabled) override;
  void SetVisible(NativeWindow w, bool visible) override;
  void SetMinimized(NativeWindow dialog, bool minimized) override;
  void SetChecked(NativeWindow w, bool checked) override;
  void SetComboItems(NativeWindow combo, const std::vector<std::string>& items) override;
  void SetComboSelection(NativeWindow combo, int index, const std::string& text) override;
  void SetListColumns(NativeWindow list, const std::vector<win32::NativeColumn>& columns) override;
  void SetListExtendedStyle(NativeWindow list, std::uint32_t exStyle) override;
  void SetListRowCount(NativeWindow list, int rows) override;
  void SetListCell(NativeWindow list, int row, int column, const std::string& text) override;
  void SetListRowState(NativeWindow list, int row, bool selected, bool focused) override;
  void SetProgress(NativeWindow bar, int low, int high, int pos) override;
  void SetIcon(NativeWindow w, const win32::NativeIcon& icon, bool big) override;
  void SetSystemMenu(NativeWindow dialog, const std::vector<win32::NativeMenuItem>& items) override;
  void PaintNow() override { calls.push_back("PaintNow"); }
  int TextWidth(NativeWindow, const std::string& text) override {
    return static_cast<int>(text.size()) * 5;
  }
  void RunModalLoop(NativeWindow dialog, const std::function<bool()>& ended) override;
  void RequestWake() override { wakeRequested_ = true; }
  void SetAlarm(std::uint64_t delayMs) override { alarm_ = delayMs; }
  void CancelAlarm() override { alarm_.reset(); }
  int ShowMessageBox(NativeWindow owner, const std::string& text, const std::string& caption,
                     std::uint32_t type, const std::vector<std::string>& labels) override;
  bool OpenFolder(const std::string& folder) override {
    foldersOpened.push_back(folder);
    return openFolderWorks;
  }
  // Each restart asked for (its owner and arguments), answered `startAnswer`.
  win32::ElevatedStart StartAsAdministrator(NativeWindow owner,
                                            const std::vector<std::string>& args) override {
    startsAsAdministrator.emplace_back(owner, args);
    return startAnswer;
  }
  std::optional<std::string> ChooseFile(const win32::FileQuestion& question) override;
  std::optional<std::string> BrowseForFolder(NativeWindow owner, const std::string& title,
                                             const win32::FolderBrowserHooks& hooks) override;

 private:
  win32::NativeEvents* events_ = nullptr;
  NativeWindow next_ = 0x100;
  bool wakeRequested_ = false;
  std::optional<std::uint64_t> alarm_;
};

}  // namespace cardlark::test
