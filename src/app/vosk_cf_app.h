// The application object: runs the main window modally, then the program ends.
#pragma once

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
};

// The one application object.
extern CVoskCFApp theApp;

namespace cardlark {

// The windowed program's run after its toolkit took its own options: reads
// --drive L=PATH and --no-auto-drives into the drive table and
// --output-folder DIR (an existing directory, taken in drive form as the
// folder browser answers it), then runs the application. Returns the exit
// status: 0, or 2 (with a message on standard error) for a malformed option,
// an unusable mapping or folder, or any other argument.
int RunCardlarkProgram(const std::vector<std::string>& args);

}  // namespace cardlark
