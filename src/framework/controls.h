// The controls the dialogs use. Each class is a thin handle over a control of
// a dialog (bound with DDX_Control or reached with GetDlgItem); every call
// sends the control its Windows message, so code may use either the member
// calls or SendMessage with CB_*, LVM_*, PBM_* and BM_* messages.
//
// CListCtrl is a report view. Rows keep one text per column; inserting a
// column inserts an empty cell in every row, deleting one removes its cells.
// Column widths are pixels; LVSCW_AUTOSIZE sizes a column to its widest cell,
// LVSCW_AUTOSIZE_USEHEADER to its heading (the last column also fills the
// rest of the list's width), text widths being the backend's (the headless
// backend: 6 pixels a character, so widths are the same on every machine).
// Selection: several rows at once unless LVS_SINGLESEL; the operator selects
// rows (headless script or Qt), the program reads them with GetNextItem
// (LVNI_SELECTED) and GetSelectedCount.
//
// CComboBox with CBS_SORT inserts each string at its place in case-insensitive
// order; its window text is its edit field, which CB_SETCURSEL fills.
//
// CProgressCtrl: SetRange takes a 16-bit range (0..65535), SetRange32 the full
// int range; SetPos clamps to the range; StepIt wraps past the upper end.
#pragma once

#include "framework/wnd.h"

class CButton : public CWnd {
 public:
  int GetCheck() const;  // BST_CHECKED / BST_UNCHECKED
  void SetCheck(int nCheck);
};

class CStatic : public CWnd {};

class CEdit : public CWnd {};

class CComboBox : public CWnd {
 public:
  int AddString(LPCSTR lpszString);  // the index, CB_ERR on failure
  void ResetContent();
  int SetCurSel(int nSelect);  // CB_ERR when out of range (-1 clears)
  int GetCurSel() const;       // CB_ERR when nothing is selected
  int GetCount() const;
  int GetLBTextLen(int nIndex) const;                  // CB_ERR for a bad index
  int GetLBText(int nIndex, LPSTR lpszText) const;     // length copied, CB_ERR
  void GetLBText(int nIndex, CString& rString) const;  // empty for a bad index
  int FindStringExact(int nIndexStart, LPCSTR lpszFind) const;
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short nLower, short nUpper);  // 16-bit range
  void SetRange32(int nLower, int nUpper);
  void GetRange(int& nLower, int& nUpper) const;
  int SetPos(int nPos);  // the previous position
  int GetPos() const;
  int SetStep(int nStep);  // the previous step
  int StepIt();            // the previous position
};

class CListCtrl : public CWnd {
 public:
  int InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                   int nSubItem = -1);
  BOOL DeleteColumn(int nCol);
  BOOL SetColumnWidth(int nCol, int cx);  // cx may be LVSCW_AUTOSIZE(_USEHEADER)
  int GetColumnWidth(int nCol) const;
  int GetColumnCount() const;
  int InsertItem(int nItem, LPCSTR lpszItem);
  BOOL SetItemText(int nItem, int nSubItem, LPCSTR lpszText);
  CString GetItemText(int nItem, int nSubItem) const;
  BOOL DeleteAllItems();
  int GetItemCount() const;
  int GetSelectedCount() const;
  // The next row after nItem (-1: from the start) with the LVNI_* flags, or -1.
  int GetNextItem(int nItem, int nFlags) const;
  BOOL SetItemState(int nItem, UINT nState, UINT nMask);  // nItem -1: every row
  UINT GetItemState(int nItem, UINT nMask) const;
  DWORD SetExtendedStyle(DWORD dwNewStyle);  // the previous style
  DWORD GetExtendedStyle() const;
};
