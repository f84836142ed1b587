/*
 * Shows the program's title and version in a small dialog and reads product versions out of files'
 * version resources. The dialog asks for the text of the running program's own file; the path goes
 * to the general reader, and the two version words it yields are formatted. Text functions start
 * from zero words, so a failed read still gives a printable version.
 */
#include "app/about_dlg.h"

#include <cstring>
#include <vector>

#include "res/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD) {}
CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_VERSION, m_stcVersion);
}

// clang-format off
BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()
// clang-format on

BOOL CAboutDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches m_stcVersion; setting its text has to wait
  // until then.
  CDialog::OnInitDialog();
  CString name;
  name.LoadString(AFX_IDS_APP_TITLE);
  CString version;
  GetProductVersionText(version);
  CString text;
  text.Format("%s Version:  %s", name.GetString(), version.GetString());
  m_stcVersion.SetWindowText(text);
  return TRUE;
}

namespace cardlark {

CString FormatProductVersion(DWORD ms, DWORD ls) {
  CString text;
  text.Format("%lu.%lu%lu%lu", static_cast<unsigned long>(ms >> 16),
              static_cast<unsigned long>(ms & 0xFFFFu), static_cast<unsigned long>(ls >> 16),
              static_cast<unsigned long>(ls & 0xFFFFu));
  return text;
}

bool GetVersionInfoOf(const char* path, DWORD* pMS, DWORD* pLS) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(static_cast<std::size_t>(size) + 1);
  LPVOID fixed = nullptr;
  UINT len = 0;
  if (!GetFileVersionInfoA(path, 0, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\", &fixed, &len) || !fixed ||
      len < sizeof(VS_FIXEDFILEINFO)) {
    // Leaves before either output is touched, so the callers' initial values survive a failure.
    return false;
  }
  VS_FIXEDFILEINFO info;
  std::memcpy(&info, fixed, sizeof info);
  if (pMS) *pMS = info.dwProductVersionMS;
  if (pLS) *pLS = info.dwProductVersionLS;
  return true;
}

CString ProductVersionTextOf(const char* path) {
  DWORD high = 0;
  DWORD low = 0;
  // The result can be ignored: on failure both words are still 0 and format as 0.000.
  GetVersionInfoOf(path, &high, &low);
  return FormatProductVersion(high, low);
}

}  // namespace cardlark

bool GetVersionInfo(DWORD* pMS, DWORD* pLS) {
  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0) return false;
  return cardlark::GetVersionInfoOf(path, pMS, pLS);
}

void GetProductVersionText(CString& strVersion) {
  DWORD high = 0;
  DWORD low = 0;
  GetVersionInfo(&high, &low);
  strVersion = cardlark::FormatProductVersion(high, low);
}
