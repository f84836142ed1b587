// The seam between the framework and what shows it. Two backends implement it:
// headless (framework/headless: virtual clock, scripted operator, records) and
// qt (framework/qt: real windows). The framework owns every window's state
// (window.h); a backend only shows it, runs the modal loop, keeps the clock and
// puts the operator's questions (message boxes, Save As, folder browsing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/winuser.h"

namespace cardlark {

struct SaveFileRequest {
  HWND owner = nullptr;
  bool openFile = false;  // false: Save As
  std::string defaultExtension;
  std::string fileName;  // initial name
  std::string filter;    // "Text (*.txt)|*.txt||"
  DWORD flags = 0;       // OFN_OVERWRITEPROMPT ...
  // Out: set by a backend whose own dialog already asked before replacing a file.
  bool overwriteAsked = false;
};

// How much one posted step of a worker dialog (the Reading and Extracting
// dialogs) may do before it posts the next: a step ends after `units` units of
// work (0: no count) or once `microseconds` have passed on the machine's
// monotonic clock since it began (0: no time); with both 0, after one unit.
struct WorkSliceLimits {
  std::uint32_t units = 1;
  std::uint64_t microseconds = 0;
};

// A window backend's steps: about 8 ms of work each, so that input and Cancel
// are taken between two steps well within 50 ms.
inline constexpr WorkSliceLimits kInteractiveWorkSlice{0, 8000};

// What became of a request to start the program again with administrator
// rights.
enum class AdministratorRestart {
  kNotAvailable,  // this backend cannot (only the Windows window can)
  kStarted,       // the program runs again with them: this one may end
  kDeclined,      // the operator said No to the system's own question
  kFailed,        // the system could not start it
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Milliseconds on the backend's clock (virtual for headless).
  virtual std::uint64_t Now() = 0;

  // What one step of a worker dialog may do (see WorkSliceLimits).
  virtual WorkSliceLimits WorkSlice() { return {}; }

  // A dialog and its controls were created (before WM_INITDIALOG).
  virtual void DialogCreated(HWND dialog) = 0;
  // WM_INITDIALOG is done: show the dialog.
  virtual void DialogShown(HWND dialog) = 0;
  // The dialog is about to be destroyed (after WM_DESTROY).
  virtual void DialogDestroyed(HWND dialog) = 0;
  // A window's state changed (text, visibility, items ...).
  virtual void WindowChanged(HWND hwnd) = 0;

  // Runs the modal loop of `dialog`: delivers posted messages and timers (and,
  // for the operator, input) until EndDialog marks it ended.
  virtual void RunModalLoop(HWND dialog) = 0;
  // EndDialog was called on `dialog`.
  virtual void ModalLoopEnded(HWND dialog) = 0;
  // A message was posted or a timer set or killed.
  virtual void QueueChanged() = 0;

  // Dialog base units (average character width, height) of a dialog's font in
  // pixels; dialog units convert as x * base.x / 4 and y * base.y / 8.
  virtual POINT DialogBaseUnits(HWND dialog) = 0;
  // Pixel width of a text in a control (list view column sizing).
  virtual int TextWidth(HWND control, const std::string& text) = 0;

  // A modal message box; returns IDOK, IDCANCEL, IDYES, IDNO or IDOPENFOLDER.
  virtual int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                         UINT type) = 0;
  // A file name chosen in a Save As (or Open) dialog, or nothing when cancelled.
  virtual std::optional<std::string> ChooseFile(SaveFileRequest& request) = 0;
  // Runs the folder browser `browser` (a kFolderBrowser window): the backend
  // calls BrowserInitialized() once, BrowserSelectionChanged() for each folder
  // the operator moves to, and returns the folder chosen, or nothing.
  virtual std::optional<std::string> BrowseForFolder(HWND browser, const std::string& title) = 0;
  // Shows a folder of the machine (a host path) in the desktop's file
  // manager; false when none could be asked to.
  virtual bool OpenFolder(const std::string& hostFolder) = 0;

  // Whether this backend can start the program again with administrator
  // rights, the system asking the operator's consent (the Windows window
  // alone; never the command line, and not Linux, whose disk service asks
  // for a device by itself).
  virtual bool CanRestartAsAdministrator() { return false; }
  // Starts the program again with administrator rights and `args` after its
  // name, owned by `owner`; this run goes on as it was.
  [[nodiscard]] virtual AdministratorRestart RestartAsAdministrator(
      HWND /*owner*/, const std::vector<std::string>& /*args*/) {
    return AdministratorRestart::kNotAvailable;
  }
};

// One step's work as the backend's limits allow it:
//   WorkSlice slice;
//   do { DoOneUnit(); } while (StillInTheSameState() && slice.TakeAnother());
class WorkSlice {
 public:
  WorkSlice();  // begins now, under the current backend's limits
  // Counts the unit just done; true while the step has room for another.
  bool TakeAnother();

 private:
  // Reading the clock costs as much as a small unit (one 512-byte card
  // record): while units are quick it is read again only after as many units
  // as should take a quarter of the time left, and at most this many on, so
  // that units turning slow overrun the limit by a few of them at most.
  static constexpr std::uint32_t kMostUnitsBetweenLooks = 16;

  WorkSliceLimits limits_;
  std::uint64_t started_ = 0;
  std::uint32_t done_ = 0;
  std::uint32_t nextLook_ = 0;  // done_ at which the clock is read again
};

// The backend in use. When none was installed, a headless backend with an empty
// operator script is created on first use.
Backend& CurrentBackend();
// Installs a backend (not owned; null restores the default). Returns the previous one.
Backend* InstallBackend(Backend* backend);

// Called by backends while a folder browser runs: they invoke the program's
// callback with BFFM_INITIALIZED and BFFM_SELCHANGED.
void BrowserInitialized(HWND browser);
void BrowserSelectionChanged(HWND browser, const std::string& path);

}  // namespace cardlark
