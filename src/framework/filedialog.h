// CFileDialog: the Save As (or Open) dialog. The backend asks the operator for
// a name (Qt: a file dialog; headless: the script's answer); then a name
// without an extension gets the default one, and with OFN_OVERWRITEPROMPT an
// existing file is only taken after "Yes" to "<path> already exists.\nDo you
// want to replace it?" (caption "Save As"); "No" asks for a name again.
#pragma once

#include "framework/wnd.h"

class CFileDialog {
 public:
  // lpszFilter as "Text (*.txt)|*.txt||".
  CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
              DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
              CWnd* pParentWnd = nullptr);
  virtual ~CFileDialog() = default;

  // IDOK with a name chosen, IDCANCEL otherwise.
  virtual INT_PTR DoModal();
  CString GetPathName() const { return m_strPath; }
  CString GetFileName() const;
  CString GetFileExt() const;

 private:
  BOOL m_bOpenFileDialog;
  CString m_strDefExt;
  CString m_strFileName;
  DWORD m_dwFlags;
  CString m_strFilter;
  CWnd* m_pParentWnd;
  CString m_strPath;
};
