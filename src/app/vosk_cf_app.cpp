#include "app/vosk_cf_app.h"

#include <cstdio>
#include <filesystem>

#include "app/vosk_cf_dlg.h"
#include "platform/drivetable.h"
#include "res/resource.h"

CVoskCFApp theApp;

CVoskCFApp::CVoskCFApp() { cardlark::InstallCardlarkResources(); }

CVoskCFApp::~CVoskCFApp() = default;

BOOL CVoskCFApp::InitInstance() {
  AfxEnableControlContainer();
  CVoskCFDlg dlg;
  dlg.m_strStartFolder = m_strStartFolder.c_str();
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

namespace cardlark {

namespace {

const char kUsage[] =
    "usage: cardlark [--drive L=PATH ...] [--no-auto-drives] [--output-folder DIR]";

// A program started from a launcher has nobody reading its standard error:
// the reason it stops is shown in a message box as well.
int RefuseCommandLine(const std::string& error, bool withUsage) {
  std::fprintf(stderr, "cardlark: %s\n", error.c_str());
  if (withUsage) std::fprintf(stderr, "%s\n", kUsage);
  std::string text = "Cardlark cannot start with this command line:\n\n" + error;
  if (withUsage) text += std::string("\n\n") + kUsage;
  AfxMessageBox(text.c_str(), MB_ICONERROR);
  return 2;
}

}  // namespace

int RunCardlarkProgram(const std::vector<std::string>& args) {
  DriveTableOptions options;
  std::vector<std::string> rest;
  std::string error;
  std::string folder;
  if (ParseDriveOptions(args, options, rest, &error)) {
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--output-folder" && i + 1 < rest.size()) {
        folder = rest[++i];
      } else if (rest[i].rfind("--output-folder=", 0) == 0) {
        folder = rest[i].substr(16);
      } else {
        unknown.push_back(rest[i]);
      }
    }
    if (!unknown.empty()) error = "unexpected argument: " + unknown.front();
  }
  if (!error.empty()) return RefuseCommandLine(error, true);
  if (!DriveTable::Instance().Configure(options, &error)) return RefuseCommandLine(error, false);
  theApp.m_strStartFolder.clear();
  if (!folder.empty()) {
    std::error_code ec;
    const auto absolute =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    std::string drivePath;
    if (!ec && std::filesystem::is_directory(absolute, ec)) {
      drivePath = DriveTable::Instance().DrivePathOf(absolute.string(), true);
    }
    if (drivePath.empty())
      return RefuseCommandLine("--output-folder " + folder + ": no such directory", true);
    // "Y:\" is a drive's root: the option holds it as "Y:".
    while (drivePath.back() == '\\') drivePath.pop_back();
    theApp.m_strStartFolder = drivePath;
  }
  return AfxRunApplication();
}

}  // namespace cardlark
