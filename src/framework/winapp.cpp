#include "framework/winapp.h"

#include "framework/backend.h"
#include "framework/core/exception.h"

namespace {
CWinApp* g_app = nullptr;
}  // namespace

CWinApp::CWinApp(LPCSTR lpszAppName) {
  if (lpszAppName) {
    m_strAppName = lpszAppName;
    m_bNameGiven = true;
  }
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return FALSE; }

void CWinApp::OnHelp() {}

const char* CWinApp::GetAppName() const {
  if (!m_bNameGiven) {
    // Resources may be installed after the application object is constructed.
    const char* title = cardlark::FindString(AFX_IDS_APP_TITLE);
    m_strAppName = title ? title : "";
  }
  return m_strAppName.c_str();
}

CWinApp* AfxGetApp() { return g_app; }

const char* AfxGetAppName() {
  if (g_app) return g_app->GetAppName();
  const char* title = cardlark::FindString(AFX_IDS_APP_TITLE);
  return title ? title : "";
}

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT /*nIDHelp*/) {
  return cardlark::CurrentBackend().MessageBox(cardlark::ActiveModalWindow(),
                                               lpszText ? lpszText : "", AfxGetAppName(), nType);
}

namespace {

int ReportInMessageBox(const char* text, UINT nType) { return AfxMessageBox(text, nType); }

// The core's exceptions have no windows of their own: they report through the
// message box from the start of any program that has dialogs. This file is
// linked into every such program, since the message delivery that catches
// them calls AfxMessageBox.
[[maybe_unused]] const cardlark::ErrorReporter g_reporterBeforeDialogs =
    cardlark::InstallErrorReporter(&ReportInMessageBox);

}  // namespace

void AfxEnableControlContainer() {}

int AfxRunApplication() {
  CWinApp* app = AfxGetApp();
  if (app) app->InitInstance();
  return 0;
}
