// The Options dialog: missing-marker mode, recovery mode, the output folder
// and the Print List button. By default (template 132) only "Output Folder"
// with its edit field and "&Browse" are visible; the other three switches
// exist all the same and keep the values they came in with unless a click
// reaches them. In advanced mode (template 133) all four are shown.
#pragma once

#include "framework/afx.h"

class COptions : public CDialog {
 public:
  enum { IDD = 132, IDD_ADVANCED = 133 };

  explicit COptions(CWnd* pParent = nullptr, bool bAdvanced = false);
  ~COptions() override;

  // Inputs before DoModal; the accepted values after IDOK.
  bool m_bMissingMarker;  // missing-marker mode
  bool m_bRawDrive;       // recovery mode
  bool m_bToFolder;       // output under m_strFolder
  bool m_bPrintList;      // the main window shows "Print List"
  CString m_strFolder;    // the folder offered; after IDOK the folder accepted
  CButton m_btnBrowse;    // 1018, "&Browse"
  CEdit m_edtFolder;      // 1022, the folder text

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

  void OnMissingMarker();
  void OnRecoveryMode();
  void OnBrowse();
  void OnOutputFolder();
  void OnPrint();

  DECLARE_MESSAGE_MAP()

 private:
  // BM_GETCHECK / BM_SETCHECK on one of the dialog's buttons.
  int GetButtonCheck(int id);
  void SetButtonCheck(int id, int check);
  // The edit field and Browse are usable only while the output folder is on.
  void EnableFolderControls(bool enable);
};

// The folder browser's callback: opens the browser at the dialog's
// m_strFolder and shows the path of each folder moved to in its status line.
// lpData is the COptions object. Always returns 0.
int BrowseCallbackProc(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);
