/*
 * Turns the command line into the start values of the main dialog and runs it. Platform entry
 * points first let AnswerWithoutWindow deal with help, version and a missing display, then have
 * their backend call RunCardlarkProgram. That sets up the drive table, checks the options against
 * it, stores the results in the global theApp and starts the framework, whose InitInstance copies
 * them into the dialog. A separate function builds the arguments for restarting with the current
 * source and mode.
 */
#include "app/vosk_cf_app.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/about_dlg.h"
#include "app/vosk_cf_dlg.h"
#include "platform/drivetable.h"
#include "platform/userfolders.h"
#include "res/resource.h"

CVoskCFApp theApp;

// theApp is a global, so the resources are installed during static initialisation, before main
// asks for any dialog or string.
CVoskCFApp::CVoskCFApp() { cardlark::InstallCardlarkResources(); }

CVoskCFApp::~CVoskCFApp() = default;

BOOL CVoskCFApp::InitInstance() {
  AfxEnableControlContainer();
  CVoskCFDlg dlg;
  dlg.m_strStartFolder = m_strStartFolder.c_str();
  dlg.m_strRecoveredJobsFolder = cardlark::RecoveredJobsFolder().c_str();
  dlg.m_bAdvanced = m_bAdvanced;
  dlg.m_bStartRawDrive = m_bStartRawDrive;
  dlg.m_bStartMissingMarker = m_bStartMissingMarker;
  dlg.m_strStartSource = m_strStartSource.c_str();
  dlg.m_programArgs = m_args;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // The dialog is a local of this function, so the pointer must not outlive it.
  m_pMainWnd = nullptr;
  // FALSE tells the framework not to enter a message loop: the modal dialog was the whole program.
  return FALSE;
}

namespace cardlark {

namespace {

const char kUsage[] =
    "usage: cardlark [--drive L=PATH ...] [--no-auto-drives] [--output-folder DIR]\n"
    "                [--source L:] [--advanced] [--recovery | --missing-marker]";

const char kHelp[] =
    "Recovers the jobs of a stenotype writer's memory card, backup file or damaged volume.\n"
    "\n"
    "  --drive L=PATH     drive letter L stands for PATH (a folder, device or image)\n"
    "  --no-auto-drives   leave the machine's own drives out of the drive lists\n"
    "  --output-folder DIR  write the jobs below DIR (the Output Folder option)\n"
    "  --source L:        start with drive L: as the source and read it\n"
    "  --advanced         show every switch of the Options dialog and All-in-One\n"
    "  --recovery         start in recovery mode: search the volume sector by sector\n"
    "  --missing-marker   start in missing-marker mode\n"
    "  --help, --version  print this text or the version and exit\n"
    "\n"
    "Without a display, cardlark-cli does the same from the command line.\n";

// A variable that is set but empty counts as not set.
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// A program started from a launcher has nobody reading its standard error:
// the reason it stops is shown in a message box as well.
int RefuseCommandLine(const std::string& error, bool withUsage) {
  std::fprintf(stderr, "cardlark: %s\n", error.c_str());
  if (withUsage) std::fprintf(stderr, "%s\n", kUsage);
  std::string text = "Cardlark cannot start with this command line:\n\n" + error;
  if (withUsage) text += std::string("\n\n") + kUsage;
  // A message box needs a running backend, which is why refusals happen inside RunCardlarkProgram
  // and not in AnswerWithoutWindow.
  AfxMessageBox(text.c_str(), MB_ICONERROR);
  return 2;
}

}  // namespace

bool WindowCanBeShown(const std::vector<std::string>& args) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
  for (const std::string& a : args) {
    if (a == "-platform" || a == "--platform" || a.rfind("-platform=", 0) == 0) return true;
  }
  return false;
}

std::optional<int> AnswerWithoutWindow(const std::vector<std::string>& args, bool haveDisplay,
                                       std::ostream& out, std::ostream& err) {
  // Help has its own pass ahead of the version, so it wins in whatever order the two are given.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      out << kUsage << "\n\n" << kHelp;
      return 0;
    }
  }
  for (const std::string& a : args) {
    if (a == "--version") {
      DWORD ms = 0, ls = 0;
      GetVersionInfo(&ms, &ls);
      out << "cardlark " << (ms >> 16) << "." << (ms & 0xFFFFu) << "." << (ls >> 16) << "."
          << (ls & 0xFFFFu) << "\n";
      return 0;
    }
  }
  if (!haveDisplay) {
    err << "cardlark: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
           "set); cardlark-cli lists and extracts jobs without one\n";
    return 2;
  }
  return std::nullopt;
}

int RunCardlarkProgram(const std::vector<std::string>& args) {
  DriveTableOptions options;
  std::vector<std::string> rest;
  std::string error;
  std::string folder;
  std::string source;
  bool advanced = false, recovery = false, missingMarker = false;
  if (ParseDriveOptions(args, options, rest, &error)) {
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--advanced") {
        advanced = true;
      } else if (rest[i] == "--recovery") {
        recovery = true;
      } else if (rest[i] == "--missing-marker") {
        missingMarker = true;
      } else if (rest[i] == "--output-folder" && i + 1 < rest.size()) {
        // The next argument is taken as the value whatever it looks like. When the option comes
        // last there is none, and it ends up among the unknown arguments.
        folder = rest[++i];
      } else if (rest[i].rfind("--output-folder=", 0) == 0) {
        // 16 is the length of "--output-folder=", as 9 is that of "--source=" below.
        folder = rest[i].substr(16);
      } else if (rest[i] == "--source" && i + 1 < rest.size()) {
        source = rest[++i];
      } else if (rest[i].rfind("--source=", 0) == 0) {
        source = rest[i].substr(9);
      } else {
        unknown.push_back(rest[i]);
      }
    }
    if (!unknown.empty()) error = "unexpected argument: " + unknown.front();
    if (error.empty() && recovery && missingMarker)
      error = "--recovery and --missing-marker exclude each other";
  }
  if (!error.empty()) return RefuseCommandLine(error, true);
  // Has to precede the checks of source and folder, which both look things up in the configured
  // table.
  if (!DriveTable::Instance().Configure(options, &error)) return RefuseCommandLine(error, false);
  theApp.m_strStartSource.clear();
  if (!source.empty()) {
    // Accepts exactly a letter and a colon, so "e:" passes and becomes "E:", while "E" and "E:\"
    // are refused. The cast is needed because isalpha is undefined for negative char values.
    if (source.size() != 2 || source[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(source[0]))) {
      return RefuseCommandLine("--source takes a drive such as E:, not " + source, true);
    }
    source[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(source[0])));
    if (DriveTable::Instance().Find(source[0]) == nullptr)
      return RefuseCommandLine("there is no drive " + source + " (--source)", false);
    theApp.m_strStartSource = source;
  }
  theApp.m_args = args;
  theApp.m_strStartFolder.clear();
  // Either mode brings the advanced display with it, since the plain Options dialog does not show
  // the switch that would turn the mode off again.
  theApp.m_bAdvanced = advanced || recovery || missingMarker;
  theApp.m_bStartRawDrive = recovery;
  theApp.m_bStartMissingMarker = missingMarker;
  if (!folder.empty()) {
    std::error_code ec;
    const auto absolute =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    std::string drivePath;
    if (!ec && std::filesystem::is_directory(absolute, ec)) {
      // An empty drivePath covers two cases, a folder that is not a directory and one for which
      // the table gives no drive path; both are refused with the same message.
      drivePath = DriveTable::Instance().DrivePathOf(absolute.string(), true);
    }
    if (drivePath.empty())
      return RefuseCommandLine("--output-folder " + folder + ": no such directory", true);
    // "Y:\" is a drive's root: the option holds it as "Y:".
    while (drivePath.back() == '\\') drivePath.pop_back();
    theApp.m_strStartFolder = drivePath;
  }
  // The start values must all be in theApp by now, because InitInstance reads them during this
  // call.
  return AfxRunApplication();
}

// Copies the arguments without their old source and modes, then appends the current ones. From
// "--source E: --drive F=/x --recovery" with source G: and missing-marker mode comes "--drive F=/x
// --source G: --missing-marker".
std::vector<std::string> AdministratorRestartArguments(const std::vector<std::string>& args,
                                                       const std::string& source, bool recovery,
                                                       bool missingMarker) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool last = i + 1 == args.size();
    if (a == "--recovery" || a == "--missing-marker" || a.rfind("--source=", 0) == 0) continue;
    if (a == "--source" && !last) {
      // Skips the old drive along with its option; left behind, it would be refused as an
      // unexpected argument.
      ++i;
      continue;
    }
    out.push_back(a);
    // An option's value is never read as an option of its own: a folder
    // may be called "--recovery".
    if ((a == "--drive" || a == "--output-folder") && !last) out.push_back(args[++i]);
  }
  out.push_back("--source");
  out.push_back(source);
  // The two modes exclude each other; recovery mode is what reads the drive
  // directly.
  if (recovery) {
    out.push_back("--recovery");
  } else if (missingMarker) {
    out.push_back("--missing-marker");
  }
  return out;
}

}  // namespace cardlark
