/*
 * Runs a file dialog in terms of two backend calls, ChooseFile and MessageBox. DoModal completes
 * the name, asks about replacing an existing file and stores the path, from which the name and
 * extension are later cut.
 */
#include "framework/filedialog.h"

#include "framework/backend.h"
#include "platform/paths.h"

namespace {

// The position of the name's last part (after the last / or \).
std::size_t NameStart(const std::string& path) {
  // For "C:\out.d\list" this is 13 - 4 = 9, so the folder's dot is not taken for an extension.
  return path.size() - cardlark::LastPathPart(path).size();
}

bool Exists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return ::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != FALSE;
}

}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName,
                         DWORD dwFlags, LPCSTR lpszFilter, CWnd* pParentWnd)
    : m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(lpszDefExt),
      m_strFileName(lpszFileName),
      m_dwFlags(dwFlags),
      m_strFilter(lpszFilter),
      m_pParentWnd(pParentWnd) {}

INT_PTR CFileDialog::DoModal() {
  cardlark::Backend& backend = cardlark::CurrentBackend();
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : cardlark::ActiveModalWindow();
  for (;;) {
    cardlark::SaveFileRequest request;
    request.owner = owner;
    request.openFile = m_bOpenFileDialog != FALSE;
    request.defaultExtension = m_strDefExt.str();
    request.fileName = m_strFileName.str();
    request.filter = m_strFilter.str();
    request.flags = m_dwFlags;
    auto chosen = backend.ChooseFile(request);
    if (!chosen || chosen->empty()) return IDCANCEL;
    std::string path = *chosen;
    // "list" gains the extension; "list." already has a dot and stays as it is.
    if (!m_strDefExt.IsEmpty() && path.find('.', NameStart(path)) == std::string::npos) {
      path += "." + m_strDefExt.str();
    }
    // Tested after the extension is added, so the question concerns the file really returned.
    // ChooseFile can set overwriteAsked in the request to prevent a second question.
    if (!m_bOpenFileDialog && (m_dwFlags & OFN_OVERWRITEPROMPT) && !request.overwriteAsked &&
        Exists(path)) {
      const std::string question = path + " already exists.\nDo you want to replace it?";
      if (backend.MessageBox(owner, question, "Save As", MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
        continue;
      }
    }
    m_strPath = path;
    return IDOK;
  }
}

CString CFileDialog::GetFileName() const {
  return m_strPath.Mid(static_cast<int>(NameStart(m_strPath.str())));
}

CString CFileDialog::GetFileExt() const {
  const CString name = GetFileName();
  // The last dot counts: "a.tar.gz" gives "gz", and "list." gives an empty text.
  const int dot = name.ReverseFind('.');
  return dot < 0 ? CString() : name.Mid(dot + 1);
}
