// The About box (template 100) and the program's version text.
#pragma once

#include "framework/afx.h"

class CAboutDlg : public CDialog {
 public:
  enum { IDD = 100 };
  CAboutDlg();
  ~CAboutDlg() override;

  CStatic m_stcVersion;  // 1009, the version line

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  DECLARE_MESSAGE_MAP()
};

// The product version as "%lu.%lu%lu%lu" (3.0.0.0 reads 3.000, 3.10.0.0
// 3.1000); 0.000 when the program's version cannot be read.
void GetProductVersionText(CString& strVersion);

// The product version of the program's own file. Returns true and writes each
// word whose pointer is not null when the fixed version block was read;
// returns false and writes nothing otherwise.
bool GetVersionInfo(DWORD* pdwProductVersionMS, DWORD* pdwProductVersionLS);

namespace cardlark {

// GetVersionInfo of any file (the program's own path in GetVersionInfo).
bool GetVersionInfoOf(const char* path, DWORD* pdwProductVersionMS, DWORD* pdwProductVersionLS);
// The version text of a file's product version: 0.000 when it has none.
CString ProductVersionTextOf(const char* path);
// The version text of two product version words.
CString FormatProductVersion(DWORD dwProductVersionMS, DWORD dwProductVersionLS);

}  // namespace cardlark
