/*
 * Lets the user switch the scan modes, the output folder and the Print List button, and holds the
 * accepted values in public members. Those members are filled in before DoModal, copied to the
 * controls at the start, and changed by the click handlers as they happen. The folder text is the
 * exception: it is read back from the edit field on OK, which may first have to create the folder.
 * Browse feeds the same field through the shell's folder browser.
 */
#include "app/options_dlg.h"

#include "res/resource.h"

namespace {

const char kCreateFolderQuestion[] =
    " Destination folder doesn't exist.  \n\n     Do you want it created?  ";

}  // namespace

COptions::COptions(CWnd* pParent, bool bAdvanced)
    : CDialog(bAdvanced ? IDD_ADVANCED : IDD, pParent),
      m_bMissingMarker(false),
      m_bRawDrive(false),
      m_bToFolder(false),
      m_bPrintList(false) {}

COptions::~COptions() = default;

void COptions::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_BROWSE, m_btnBrowse);
  DDX_Control(pDX, IDC_EDIT_FOLDER, m_edtFolder);
}

// clang-format off
BEGIN_MESSAGE_MAP(COptions, CDialog)
  ON_BN_CLICKED(IDC_MISSING_MARKER, OnMissingMarker)
  ON_BN_CLICKED(IDC_RECOVERY_MODE, OnRecoveryMode)
  ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
  ON_BN_CLICKED(IDC_OUTPUT_FOLDER, OnOutputFolder)
  ON_BN_CLICKED(IDC_PRINT, OnPrint)
END_MESSAGE_MAP()
// clang-format on

int COptions::GetButtonCheck(int id) {
  CWnd* button = GetDlgItem(id);
  // A button the template lacks reads as unchecked, and SetButtonCheck passes over it, so the
  // handlers need no test of their own.
  return button ? static_cast<int>(button->SendMessage(BM_GETCHECK, 0, 0)) : BST_UNCHECKED;
}

void COptions::SetButtonCheck(int id, int check) {
  if (CWnd* button = GetDlgItem(id))
    button->SendMessage(BM_SETCHECK, static_cast<WPARAM>(check), 0);
}

void COptions::EnableFolderControls(bool enable) {
  m_edtFolder.EnableWindow(enable ? TRUE : FALSE);
  m_btnBrowse.EnableWindow(enable ? TRUE : FALSE);
}

BOOL COptions::OnInitDialog() {
  // Must come first: it runs DoDataExchange, which attaches the edit field and the Browse button
  // used below.
  CDialog::OnInitDialog();
  if (m_bMissingMarker) SetButtonCheck(IDC_MISSING_MARKER, BST_CHECKED);
  if (m_bRawDrive) SetButtonCheck(IDC_RECOVERY_MODE, BST_CHECKED);
  if (m_bToFolder) SetButtonCheck(IDC_OUTPUT_FOLDER, BST_CHECKED);
  if (m_bPrintList) SetButtonCheck(IDC_PRINT, BST_CHECKED);
  m_edtFolder.SetWindowText(m_strFolder);
  EnableFolderControls(m_bToFolder);
  return TRUE;
}

// The radio buttons are not automatic and form no group: each handler sets
// the check marks itself, so each button is an on/off switch, and missing-
// marker mode and recovery mode exclude each other.
void COptions::OnMissingMarker() {
  // The button is not automatic, so the state read here is the one from before the click, and the
  // handler turns it over itself.
  if (GetButtonCheck(IDC_MISSING_MARKER) != BST_UNCHECKED) {
    SetButtonCheck(IDC_MISSING_MARKER, BST_UNCHECKED);
    m_bMissingMarker = false;
  } else {
    SetButtonCheck(IDC_MISSING_MARKER, BST_CHECKED);
    m_bMissingMarker = true;
    // Turning this mode on clears the other in the member as well as on the button; clearing just
    // one would let the screen and the accepted values disagree.
    m_bRawDrive = false;
    SetButtonCheck(IDC_RECOVERY_MODE, BST_UNCHECKED);
  }
}

void COptions::OnRecoveryMode() {
  if (GetButtonCheck(IDC_RECOVERY_MODE) != BST_UNCHECKED) {
    SetButtonCheck(IDC_RECOVERY_MODE, BST_UNCHECKED);
    m_bRawDrive = false;
  } else {
    SetButtonCheck(IDC_RECOVERY_MODE, BST_CHECKED);
    m_bRawDrive = true;
    m_bMissingMarker = false;
    SetButtonCheck(IDC_MISSING_MARKER, BST_UNCHECKED);
  }
}

void COptions::OnOutputFolder() {
  // Unchecked before the click means on after it; the one value then drives the button, the member
  // and the folder controls.
  const bool on = GetButtonCheck(IDC_OUTPUT_FOLDER) == BST_UNCHECKED;
  SetButtonCheck(IDC_OUTPUT_FOLDER, on ? BST_CHECKED : BST_UNCHECKED);
  m_bToFolder = on;
  EnableFolderControls(on);
}

void COptions::OnPrint() {
  if (GetButtonCheck(IDC_PRINT) == BST_CHECKED) {
    m_bPrintList = false;
    SetButtonCheck(IDC_PRINT, BST_UNCHECKED);
  } else {
    m_bPrintList = true;
    SetButtonCheck(IDC_PRINT, BST_CHECKED);
  }
}

void COptions::OnBrowse() {
  IMalloc* pMalloc = nullptr;
  if (SHGetMalloc(&pMalloc) != S_OK || pMalloc == nullptr) return;

  char szDisplayName[MAX_PATH] = {};
  BROWSEINFOA bi{};
  bi.hwndOwner = m_hWnd;
  bi.pidlRoot = nullptr;
  bi.pszDisplayName = szDisplayName;
  bi.lpszTitle = "Choose Output Directory";
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  bi.lpfn = BrowseCallbackProc;
  // Hands the dialog to BrowseCallbackProc, which gets it back as lpData. It stays valid because
  // the browser is modal and returns before this method does.
  bi.lParam = reinterpret_cast<LPARAM>(this);

  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&bi);
  char szPath[MAX_PATH] = {};
  // A cancelled browser gives a null pidl, and an item without a file system path fails the
  // conversion; both leave the folder as it was.
  if (pidl != nullptr && SHGetPathFromIDListA(pidl, szPath) && szPath[0] != '\0') {
    m_strFolder = szPath;
    m_edtFolder.SetWindowText(m_strFolder);
  }
  // The shell allocated the pidl and the caller has to release it with the shell's allocator. Free
  // accepts null, so the cancelled case needs no branch.
  pMalloc->Free(pidl);
  pMalloc->Release();
}

int BrowseCallbackProc(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData) {
  const auto* dlg = reinterpret_cast<const COptions*>(lpData);
  if (uMsg == BFFM_INITIALIZED) {
    // TRUE says that the last argument is a path string; FALSE would make the browser read it as a
    // pidl.
    SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE,
                 reinterpret_cast<LPARAM>(dlg->m_strFolder.GetString()));
  } else if (uMsg == BFFM_SELCHANGED) {
    char szPath[MAX_PATH] = {};
    SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), szPath);
    SendMessageA(hwnd, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(szPath));
  }
  return 0;
}

void COptions::OnOK() {
  // With the output folder off the text is kept without checking that it exists, so it can be
  // offered again later.
  if (GetButtonCheck(IDC_OUTPUT_FOLDER) != BST_CHECKED) {
    m_edtFolder.GetWindowText(m_strFolder);
    CDialog::OnOK();
    return;
  }
  CString text;
  m_edtFolder.GetWindowText(text);
  // Any entry counts, a file as well as a folder.
  WIN32_FIND_DATAA found{};
  HANDLE hFind = FindFirstFileA(text, &found);
  if (hFind != INVALID_HANDLE_VALUE) {
    FindClose(hFind);
    m_strFolder = text;
    CDialog::OnOK();
    return;
  }
  // Answering No returns without calling CDialog::OnOK, so the dialog stays open with the text
  // still in the field. A failed creation below ends the same way.
  if (AfxMessageBox(kCreateFolderQuestion, MB_ICONQUESTION | MB_YESNO) != IDYES) return;
  if (CreateDirectoryA(text, nullptr)) {
    m_strFolder = text;
    CDialog::OnOK();
    return;
  }
  CString error;
  error.Format(" Unable to Create Folder - \n %s ", text.GetString());
  AfxMessageBox(error, MB_ICONERROR);
}
