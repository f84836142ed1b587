// The application object: runs the main window modally, then the program ends.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/winapp.h"

class CVoskCFApp : public CWinApp {
 public:
  // No name: the framework takes it from string 57344, "Cardlark". Installs
  // the program's resources.
  CVoskCFApp();
  ~CVoskCFApp() override;

  // Runs the main window modally and returns FALSE: no message loop follows.
  BOOL InitInstance() override;

  // The main window's folder for the Output Folder option from the start
  // (--output-folder); empty: the option starts off.
  std::string m_strStartFolder;
  // --advanced, --recovery, --missing-marker: the main window's modes at start.
  bool m_bAdvanced = false;
  bool m_bStartRawDrive = false;
  bool m_bStartMissingMarker = false;
  // --source: the drive ("E:") the source list opens on; empty: the first.
  std::string m_strStartSource;
  // The program's command-line arguments after its name, as it was started:
  // a restart with administrator rights is given them again.
  std::vector<std::string> m_args;
};

// The one application object.
extern CVoskCFApp theApp;

namespace cardlark {

// The windowed program's run after its toolkit took its own options: reads
// --drive L=PATH and --no-auto-drives into the drive table and
// --output-folder DIR (an existing directory, taken in drive form as the
// folder browser answers it), --source L: (a drive of the table, the first
// source), --advanced, --recovery and --missing-marker (the two scan modes
// exclude each other; either shows advanced mode, where it can be turned off
// again), then runs the application. Returns the exit status: 0, or 2 (with
// a message on standard error) for a malformed option, an unusable mapping,
// folder or drive, or any other argument.
int RunCardlarkProgram(const std::vector<std::string>& args);

// The arguments a restart with administrator rights is given: the program's
// own (`args`, after its name), with the source and the scan mode made what
// the window has now: "--source" and `source` ("E:"), then "--recovery" or
// "--missing-marker" while that mode is on. Those options given in `args`
// are left out; every other argument stays as it is, an option's value with
// it.
std::vector<std::string> AdministratorRestartArguments(const std::vector<std::string>& args,
                                                       const std::string& source, bool recovery,
                                                       bool missingMarker);

// What the windowed program answers before its toolkit starts (`args`
// without the program name): --help (the usage on `out`, 0), --version (0),
// and, with no display to show the window on (`haveDisplay` false), one line
// on `err` that names DISPLAY and WAYLAND_DISPLAY and cardlark-cli (2).
// Nothing (nullopt) when the window is to start.
std::optional<int> AnswerWithoutWindow(const std::vector<std::string>& args, bool haveDisplay,
                                       std::ostream& out, std::ostream& err);

// Whether the window can be shown: a display named in the environment, or a
// platform chosen for the toolkit (QT_QPA_PLATFORM, -platform).
bool WindowCanBeShown(const std::vector<std::string>& args);

}  // namespace cardlark
