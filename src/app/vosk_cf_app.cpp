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

int RunCardlarkProgram(const std::vector<std::string>& args) {
  DriveTableOptions options;
  std::vector<std::string> rest;
  std::string error;
  if (!ParseDriveOptions(args, options, rest, &error) || !rest.empty()) {
    if (error.empty()) error = "unexpected argument: " + rest.front();
    std::fprintf(stderr, "cardlark: %s\nusage: cardlark [--drive L=PATH ...] [--no-auto-drives]\n",
                 error.c_str());
    return 2;
  }
  if (!DriveTable::Instance().Configure(options, &error)) {
    std::fprintf(stderr, "cardlark: %s\n", error.c_str());
    return 2;
  }
  return AfxRunApplication();
}

}  // namespace cardlark
