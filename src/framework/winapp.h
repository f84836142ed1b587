// The application object and the message boxes that carry its title.
#pragma once

#include <string>

#include "framework/wnd.h"

class CWinApp {
 public:
  // With no name, the application's name is the string table's entry
  // AFX_IDS_APP_TITLE (57344), looked up when first asked for.
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Runs the application; FALSE ends the program without a message loop.
  virtual BOOL InitInstance();
  // The standard ID_HELP command: the program has no help file, so it does nothing.
  void OnHelp();

  const char* GetAppName() const;

  CWnd* m_pMainWnd = nullptr;

 private:
  mutable std::string m_strAppName;
  bool m_bNameGiven = false;
};

// The application object (the last one constructed), or null.
CWinApp* AfxGetApp();
// The application's title: its name, or the string table's AFX_IDS_APP_TITLE
// when there is no application object. Never null.
const char* AfxGetAppName();

// A message box owned by the active dialog with the application's title as its
// caption. Buttons MB_OK / MB_OKCANCEL / MB_YESNO with an MB_ICON* value.
// Returns IDOK, IDCANCEL, IDYES or IDNO.
int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// No dialog of the program hosts an ActiveX control: nothing to enable.
void AfxEnableControlContainer();

// Runs the application object's InitInstance (the program's whole run for a
// dialog program). Returns the exit status: 0.
int AfxRunApplication();
