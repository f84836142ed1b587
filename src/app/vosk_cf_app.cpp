#include "app/vosk_cf_app.h"

#include <cstdio>

#include "app/vosk_cf_dlg.h"
#include "platform/drivetable.h"
#include "res/resource.h"

CVoskCFApp theApp;

CVoskCFApp::CVoskCFApp() { cardlark::InstallCardlarkResources(); }

CVoskCFApp::~CVoskCFApp() = default;

BOOL CVoskCFApp::InitInstance() {
  AfxEnableControlContainer();
  CVoskCFDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

namespace cardlark {

namespace {

const char kUsage[] = "usage: cardlark [--drive L=PATH ...] [--no-auto-drives]";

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
  if (!ParseDriveOptions(args, options, rest, &error) || !rest.empty()) {
    if (error.empty()) error = "unexpected argument: " + rest.front();
    return RefuseCommandLine(error, true);
  }
  if (!DriveTable::Instance().Configure(options, &error)) return RefuseCommandLine(error, false);
  return AfxRunApplication();
}

}  // namespace cardlark
