/*
 * Implements the standard controls as message handlers working on a WindowData record, and the
 * wrapper classes that send them those messages. A member call packs its arguments into wParam and
 * lParam; ControlProc offers the message to CommonWindowProc first and then picks a handler by the
 * window's kind. The handlers change the record and then call NotifyChanged, so the record must be
 * complete by that call. Texts passed in are copied into the record, and texts asked for are
 * copied out into the caller's buffer.
 */
#include "framework/controls.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/backend.h"
#include "platform/paths.h"

namespace cardlark {
namespace {

constexpr int kColumnPadding = 12;  // pixels around a cell's text
constexpr int kListBorder = 4;      // pixels of the list's border, both sides

// Copies `text` into a caller's buffer of `size` bytes, always terminated.
// Returns the characters copied.
int CopyOut(const std::string& text, char* buf, std::size_t size) {
  // Tested before size - 1 is formed, which would wrap to a huge count for a size of 0. A buffer
  // of 4 takes "abc" of "abcdef" plus the terminator, and 3 is returned.
  if (!buf || size == 0) return 0;
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// A null pointer reads as an empty text, because building a std::string from null is undefined.
const char* Str(LPARAM p) {
  const char* s = reinterpret_cast<const char*>(p);
  return s ? s : "";
}

// curSel is an index into items, -1 for no selection, and text holds the chosen item's string.
// Selecting and clearing set both together, so a new case that moves the selection must do the
// same.
LRESULT ComboProc(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto count = static_cast<int>(w.items.size());
  switch (message) {
    case CB_ADDSTRING: {
      const std::string s = Str(lParam);
      auto at = w.items.end();
      if (w.style & CBS_SORT) {
        // The search relies on items being in CompareNoCase order already, as they are when each
        // was added under CBS_SORT. A name equal to one in the list goes after it.
        at = std::upper_bound(w.items.begin(), w.items.end(), s,
                              [](const std::string& a, const std::string& b) {
                                return cardlark::CompareNoCase(a, b) < 0;
                              });
      }
      // Worked out before the insert, which may invalidate the iterator.
      const auto index = static_cast<int>(at - w.items.begin());
      w.items.insert(at, s);
      // An item put at or above the selected one pushes it down. With curSel 2 and a new item at
      // 1, curSel becomes 3 and still means the same string; with no selection, -1 is below every
      // index and stays.
      if (w.curSel >= index) ++w.curSel;
      NotifyChanged(w.handle);
      return index;
    }
    case CB_RESETCONTENT:
      w.items.clear();
      w.curSel = -1;
      w.text.clear();
      NotifyChanged(w.handle);
      return 0;
    case CB_SETCURSEL: {
      const auto i = static_cast<int>(static_cast<INT_PTR>(wParam));
      // An index of -1 is how a caller clears the selection, so CB_ERR is also the answer to a
      // clearing that worked.
      if (i < 0 || i >= count) {
        w.curSel = -1;
        w.text.clear();
        NotifyChanged(w.handle);
        return CB_ERR;
      }
      w.curSel = i;
      w.text = w.items[static_cast<std::size_t>(i)];
      NotifyChanged(w.handle);
      return i;
    }
    case CB_GETCURSEL:
      return w.curSel;
    case CB_GETCOUNT:
      return count;
    case CB_GETLBTEXTLEN: {
      const auto i = static_cast<int>(static_cast<INT_PTR>(wParam));
      if (i < 0 || i >= count) return CB_ERR;
      return static_cast<LRESULT>(w.items[static_cast<std::size_t>(i)].size());
    }
    case CB_GETLBTEXT: {
      const auto i = static_cast<int>(static_cast<INT_PTR>(wParam));
      if (i < 0 || i >= count || lParam == 0) return CB_ERR;
      // The caller's buffer holds the text and its terminator (CB_GETLBTEXTLEN + 1).
      const std::string& s = w.items[static_cast<std::size_t>(i)];
      return CopyOut(s, reinterpret_cast<char*>(lParam), s.size() + 1);
    }
    case CB_FINDSTRINGEXACT: {
      const auto start = static_cast<int>(static_cast<INT_PTR>(wParam));
      // Looks at each item once, beginning after start and coming to start itself last: with 4
      // items and start 2 the order is 3, 0, 1, 2. A start of -1 begins at item 0.
      for (int k = 0; k < count; ++k) {
        const int i = (start + 1 + k) % std::max(count, 1);
        if (cardlark::NamesMatch(w.items[static_cast<std::size_t>(i)], Str(lParam))) {
          return i;
        }
      }
      return CB_ERR;
    }
    default:
      return 0;
  }
}

LRESULT ProgressProc(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam) {
  // std::clamp is undefined when its upper bound lies below its lower one, so a reversed range
  // counts as just its lower end: for 10 to 5 every position becomes 10.
  auto clamp = [&w](int p) { return std::clamp(p, w.rangeLow, std::max(w.rangeLow, w.rangeHigh)); };
  switch (message) {
    case PBM_SETRANGE: {
      const LRESULT old = MAKELPARAM(static_cast<WORD>(w.rangeLow), static_cast<WORD>(w.rangeHigh));
      // Both ends are taken as unsigned 16-bit values, 0 to 65535; PBM_SETRANGE32 is the way to
      // larger ones.
      w.rangeLow = LOWORD(static_cast<std::uintptr_t>(lParam));
      w.rangeHigh = HIWORD(static_cast<std::uintptr_t>(lParam));
      w.pos = clamp(w.pos);
      NotifyChanged(w.handle);
      return old;
    }
    case PBM_SETRANGE32: {
      // The former range is returned in two 16-bit halves, so an upper end of 70000 comes back as
      // 4464. PBM_GETRANGE gives each end in full.
      const LRESULT old = MAKELPARAM(static_cast<WORD>(w.rangeLow), static_cast<WORD>(w.rangeHigh));
      w.rangeLow = static_cast<int>(static_cast<INT_PTR>(wParam));
      w.rangeHigh = static_cast<int>(lParam);
      // A position set under the former range may lie outside the new one, so it is brought back
      // inside before the window is told.
      w.pos = clamp(w.pos);
      NotifyChanged(w.handle);
      return old;
    }
    case PBM_GETRANGE:
      // wParam TRUE: the lower end, else the upper.
      return wParam ? w.rangeLow : w.rangeHigh;
    case PBM_SETPOS: {
      const int old = w.pos;
      w.pos = clamp(static_cast<int>(static_cast<INT_PTR>(wParam)));
      NotifyChanged(w.handle);
      return old;
    }
    case PBM_DELTAPOS: {
      const int old = w.pos;
      w.pos = clamp(w.pos + static_cast<int>(static_cast<INT_PTR>(wParam)));
      NotifyChanged(w.handle);
      return old;
    }
    case PBM_GETPOS:
      return w.pos;
    case PBM_SETSTEP: {
      const int old = w.step;
      // The step shows nowhere on the bar, so no change is reported.
      w.step = static_cast<int>(static_cast<INT_PTR>(wParam));
      return old;
    }
    case PBM_STEPIT: {
      const int old = w.pos;
      // Summed in 64 bits, since position plus step may not fit an int. On a range of 0 to 100,
      // position 95 with step 10 gives 105, which starts over at 5.
      long long p = static_cast<long long>(w.pos) + w.step;
      const long long span = static_cast<long long>(w.rangeHigh) - w.rangeLow;
      // Past the upper end the bar starts over from the lower end.
      if (span > 0 && p > w.rangeHigh) p = w.rangeLow + (p - w.rangeLow) % span;
      // A negative step stops at the lower end; it does not come round from the upper one.
      if (p < w.rangeLow) p = w.rangeLow;
      w.pos = static_cast<int>(p);
      NotifyChanged(w.handle);
      return old;
    }
    default:
      return 0;
  }
}

// Measures the cells only, not the column's heading. A row may hold fewer cells than there are
// columns, and a missing cell counts as empty; a list without rows gets just the padding.
int ListAutoWidth(const WindowData& w, int col) {
  Backend& b = CurrentBackend();
  int width = 0;
  for (const ListRow& r : w.rows) {
    const std::string& cell = static_cast<std::size_t>(col) < r.cells.size()
                                  ? r.cells[static_cast<std::size_t>(col)]
                                  : "";
    width = std::max(width, b.TextWidth(w.handle, cell));
  }
  return width + kColumnPadding;
}

int ListHeaderWidth(const WindowData& w, int col) {
  const int header =
      CurrentBackend().TextWidth(w.handle, w.columns[static_cast<std::size_t>(col)].text) +
      kColumnPadding;
  if (static_cast<std::size_t>(col) + 1 != w.columns.size()) return header;
  // The last column takes the rest of the list's width when that is wider.
  const RECT r = DialogUnitsToPixels(w.parent, 0, 0, w.cx, w.cy);
  int others = 0;
  // The sum uses the other columns' present widths, so the last column is to be sized after them.
  // In a list 300 pixels wide with 180 taken, 300 - 4 - 180 leaves 116, which wins over a heading
  // of 60; when the others overfill the list the rest is negative and the heading's width wins.
  for (std::size_t i = 0; i + 1 < w.columns.size(); ++i) others += w.columns[i].width;
  return std::max(header, static_cast<int>(r.right - r.left) - kListBorder - others);
}

LRESULT ListProc(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto nRows = static_cast<int>(w.rows.size());
  const auto nCols = static_cast<int>(w.columns.size());
  // Holds the row or column number for the messages that carry it in wParam. The cast through
  // INT_PTR lets -1 arrive as -1, which the searches and the state change below rely on.
  // LVM_INSERTITEMA and LVM_SETITEMA take theirs from the structure.
  const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
  switch (message) {
    case LVM_GETITEMCOUNT:
      return nRows;
    case LVM_GETCOLUMNCOUNT:
      return nCols;
    case LVM_INSERTCOLUMNA: {
      const LVCOLUMNA* c = reinterpret_cast<const LVCOLUMNA*>(lParam);
      if (!c || index < 0) return -1;
      // An index past the end appends, and the index really used is returned.
      const int at = std::min(index, nCols);
      ListColumn col;
      if (c->mask & LVCF_TEXT) col.text = c->pszText ? c->pszText : "";
      if (c->mask & LVCF_FMT) col.fmt = c->fmt;
      if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
      w.columns.insert(w.columns.begin() + at, col);
      // Every row that reaches the new column gets an empty cell there, so that cell i stays under
      // column i: inserting at 1 turns {a, b} into {a, "", b}. A shorter row is left alone, as its
      // missing cells already read as empty.
      for (ListRow& r : w.rows) {
        if (static_cast<std::size_t>(at) <= r.cells.size())
          r.cells.insert(r.cells.begin() + at, "");
      }
      NotifyChanged(w.handle);
      return at;
    }
    case LVM_DELETECOLUMN:
      if (index < 0 || index >= nCols) return FALSE;
      w.columns.erase(w.columns.begin() + index);
      for (ListRow& r : w.rows) {
        if (static_cast<std::size_t>(index) < r.cells.size())
          r.cells.erase(r.cells.begin() + index);
      }
      NotifyChanged(w.handle);
      return TRUE;
    case LVM_SETCOLUMNWIDTH: {
      if (index < 0 || index >= nCols) return FALSE;
      // The width is a signed 16-bit value (LVSCW_AUTOSIZE is -1).
      const int cx = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      int width = cx;
      if (cx == LVSCW_AUTOSIZE) width = ListAutoWidth(w, index);
      if (cx == LVSCW_AUTOSIZE_USEHEADER) width = ListHeaderWidth(w, index);
      // The two automatic widths have been replaced by now; another negative width becomes 0.
      w.columns[static_cast<std::size_t>(index)].width = std::max(0, width);
      NotifyChanged(w.handle);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
      if (index < 0 || index >= nCols) return 0;
      return w.columns[static_cast<std::size_t>(index)].width;
    case LVM_INSERTITEMA: {
      const LVITEMA* it = reinterpret_cast<const LVITEMA*>(lParam);
      // Only a whole row can be inserted, so a sub-item is refused; its text is set afterwards by
      // LVM_SETITEMTEXTA.
      if (!it || it->iSubItem != 0 || it->iItem < 0) return -1;
      const int at = std::min(it->iItem, nRows);
      ListRow row;
      // At least one cell is made even in a list without columns, because the item's own text goes
      // into cells[0].
      row.cells.assign(static_cast<std::size_t>(std::max(nCols, 1)), "");
      if (it->mask & LVIF_TEXT) row.cells[0] = it->pszText ? it->pszText : "";
      if (it->mask & LVIF_STATE) row.state = it->state & it->stateMask;
      w.rows.insert(w.rows.begin() + at, std::move(row));
      NotifyChanged(w.handle);
      return at;
    }
    case LVM_SETITEMA:
    case LVM_SETITEMTEXTA: {
      const LVITEMA* it = reinterpret_cast<const LVITEMA*>(lParam);
      const int item = message == LVM_SETITEMA ? (it ? it->iItem : -1) : index;
      if (!it || item < 0 || item >= nRows || it->iSubItem < 0) return FALSE;
      ListRow& r = w.rows[static_cast<std::size_t>(item)];
      const auto sub = static_cast<std::size_t>(it->iSubItem);
      // LVM_SETITEMTEXTA takes the text whatever the mask says, and SetItemText below depends on
      // that, as it leaves the mask 0.
      if (message == LVM_SETITEMTEXTA || (it->mask & LVIF_TEXT)) {
        // Grows a short row as far as the sub-item asked for. This adds no column, so a text
        // beyond the last one is kept without a heading.
        if (r.cells.size() <= sub) r.cells.resize(sub + 1);
        r.cells[sub] = it->pszText ? it->pszText : "";
      }
      if (message == LVM_SETITEMA && (it->mask & LVIF_STATE)) {
        // Bits outside stateMask keep their value: clearing LVIS_SELECTED under a mask of just
        // that bit leaves a focused row focused.
        r.state = (r.state & ~it->stateMask) | (it->state & it->stateMask);
      }
      NotifyChanged(w.handle);
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      LVITEMA* it = reinterpret_cast<LVITEMA*>(lParam);
      if (!it || index < 0 || index >= nRows || it->iSubItem < 0) return 0;
      const ListRow& r = w.rows[static_cast<std::size_t>(index)];
      const auto sub = static_cast<std::size_t>(it->iSubItem);
      const std::string text = sub < r.cells.size() ? r.cells[sub] : "";
      // A negative buffer size is taken as 0, since as an unsigned number it would pass for a huge
      // one.
      return CopyOut(text, it->pszText, static_cast<std::size_t>(std::max(it->cchTextMax, 0)));
    }
    case LVM_DELETEITEM:
      if (index < 0 || index >= nRows) return FALSE;
      // Each row carries its own state, so selection and focus move up with the rows that follow
      // the deleted one. Row numbers a caller has kept from before no longer fit.
      w.rows.erase(w.rows.begin() + index);
      NotifyChanged(w.handle);
      return TRUE;
    case LVM_DELETEALLITEMS:
      w.rows.clear();
      NotifyChanged(w.handle);
      return TRUE;
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(w.rows.begin(), w.rows.end(),
                           [](const ListRow& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_GETNEXTITEM: {
      const auto flags = static_cast<UINT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      // The search starts after the given row and does not wrap. Beginning with -1 and passing
      // each result back in visits every match once, until -1 ends the loop. A row must meet each
      // of the flags asked for; with none, it is simply the next row.
      for (int i = std::max(index + 1, 0); i < nRows; ++i) {
        const UINT st = w.rows[static_cast<std::size_t>(i)].state;
        if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
        if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
        return i;
      }
      return -1;
    }
    case LVM_SETITEMSTATE: {
      const LVITEMA* it = reinterpret_cast<const LVITEMA*>(lParam);
      if (!it) return FALSE;
      auto apply = [it](ListRow& r) {
        r.state = (r.state & ~it->stateMask) | (it->state & it->stateMask);
      };
      // Row -1 stands for the whole list, and an empty list still answers TRUE.
      if (index == -1) {
        for (ListRow& r : w.rows) apply(r);
      } else if (index >= 0 && index < nRows) {
        apply(w.rows[static_cast<std::size_t>(index)]);
      } else {
        return FALSE;
      }
      NotifyChanged(w.handle);
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      if (index < 0 || index >= nRows) return 0;
      return w.rows[static_cast<std::size_t>(index)].state & static_cast<UINT>(lParam);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = w.listExStyle;
      const auto mask = static_cast<DWORD>(wParam);
      const auto value = static_cast<DWORD>(lParam);
      // A mask of 0 replaces the whole style; otherwise only the masked bits change. From 0x21,
      // mask 0x20 with value 0 leaves 0x01.
      w.listExStyle = mask == 0 ? value : ((old & ~mask) | (value & mask));
      NotifyChanged(w.handle);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return w.listExStyle;
    default:
      return 0;
  }
}

LRESULT ButtonProc(WindowData& w, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case BM_GETCHECK:
      return w.check;
    case BM_SETCHECK:
      w.check = static_cast<int>(wParam);
      NotifyChanged(w.handle);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// The handled flag is separate from the result because 0 is also a proper answer, such as the
// length of an empty text.
LRESULT CommonWindowProc(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  *handled = true;
  switch (message) {
    case WM_SETTEXT:
      w.text = Str(lParam);
      NotifyChanged(w.handle);
      return TRUE;
    case WM_GETTEXT:
      // wParam is the buffer's size with room for the terminator, while WM_GETTEXTLENGTH counts
      // without it, so a caller adds 1 to that length.
      return CopyOut(w.text, reinterpret_cast<char*>(lParam), static_cast<std::size_t>(wParam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w.text.size());
    case WM_SETICON: {
      // Any wParam other than ICON_BIG means the small icon. The replaced handle goes back to the
      // sender and is not destroyed here.
      HICON& slot = wParam == ICON_BIG ? w.bigIcon : w.smallIcon;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lParam);
      NotifyChanged(w.handle);
      return reinterpret_cast<LRESULT>(old);
    }
    default:
      *handled = false;
      return 0;
  }
}

// The common messages come first for every kind, so WM_SETTEXT on a combo box changes its text and
// leaves curSel alone. Kinds without a handler of their own, such as static texts and edit fields,
// answer 0 to the rest.
LRESULT ControlProc(WindowData& w, UINT message, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  const LRESULT r = CommonWindowProc(w, message, wParam, lParam, &handled);
  if (handled) return r;
  switch (w.kind) {
    case WindowKind::kComboBox:
      return ComboProc(w, message, wParam, lParam);
    case WindowKind::kListView:
      return ListProc(w, message, wParam, lParam);
    case WindowKind::kProgress:
      return ProgressProc(w, message, wParam, lParam);
    case WindowKind::kButton:
      return ButtonProc(w, message, wParam, lParam);
    default:
      return 0;
  }
}

// The caller owns the wrapper, which is not yet tied to a window here. A kind without a class of
// its own gets a plain CWnd.
std::unique_ptr<CWnd> MakeControlWrapper(WindowKind kind) {
  switch (kind) {
    case WindowKind::kButton:
      return std::make_unique<CButton>();
    case WindowKind::kStatic:
      return std::make_unique<CStatic>();
    case WindowKind::kEdit:
      return std::make_unique<CEdit>();
    case WindowKind::kComboBox:
      return std::make_unique<CComboBox>();
    case WindowKind::kListView:
      return std::make_unique<CListCtrl>();
    case WindowKind::kProgress:
      return std::make_unique<CProgressCtrl>();
    default:
      return std::make_unique<CWnd>();
  }
}

}  // namespace cardlark

// ---- Member calls --------------------------------------------------------------------

int CButton::GetCheck() const {
  return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0));
}
void CButton::SetCheck(int nCheck) {
  ::SendMessageA(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(nCheck), 0);
}

int CComboBox::AddString(LPCSTR s) {
  // Without a live window the answer is CB_ERR, which cannot be taken for the index of an added
  // item.
  if (!IsWindow(m_hWnd)) return CB_ERR;
  return static_cast<int>(::SendMessageA(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)));
}
void CComboBox::ResetContent() { ::SendMessageA(m_hWnd, CB_RESETCONTENT, 0, 0); }
int CComboBox::SetCurSel(int n) {
  return static_cast<int>(::SendMessageA(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(n), 0));
}
int CComboBox::GetCurSel() const {
  if (!IsWindow(m_hWnd)) return CB_ERR;
  return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0));
}
int CComboBox::GetCount() const {
  return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCOUNT, 0, 0));
}
int CComboBox::GetLBTextLen(int n) const {
  if (!IsWindow(m_hWnd)) return CB_ERR;
  return static_cast<int>(::SendMessageA(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(n), 0));
}
int CComboBox::GetLBText(int n, LPSTR s) const {
  if (!IsWindow(m_hWnd)) return CB_ERR;
  return static_cast<int>(
      ::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(s)));
}
void CComboBox::GetLBText(int n, CString& r) const {
  const int len = GetLBTextLen(n);
  // CB_ERR is negative and means no such item or no window: the caller's string is emptied, so it
  // never keeps an earlier item's text.
  if (len < 0) {
    r.Empty();
    return;
  }
  // One byte more than the length, for the terminator that CB_GETLBTEXT writes as well.
  std::string buf(static_cast<std::size_t>(len) + 1, '\0');
  const int got = GetLBText(n, buf.data());
  r = CString(buf.data(), std::max(got, 0));
}
int CComboBox::FindStringExact(int start, LPCSTR s) const {
  if (!IsWindow(m_hWnd)) return CB_ERR;
  return static_cast<int>(::SendMessageA(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(start),
                                         reinterpret_cast<LPARAM>(s)));
}

void CProgressCtrl::SetRange(short lo, short hi) {
  ::SendMessageA(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lo), static_cast<WORD>(hi)));
}
// The lower end is widened through INT_PTR so that a negative one keeps its sign in wParam; the
// handler casts it back the same way.
void CProgressCtrl::SetRange32(int lo, int hi) {
  ::SendMessageA(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(static_cast<INT_PTR>(lo)), hi);
}
void CProgressCtrl::GetRange(int& lo, int& hi) const {
  lo = static_cast<int>(::SendMessageA(m_hWnd, PBM_GETRANGE, TRUE, 0));
  hi = static_cast<int>(::SendMessageA(m_hWnd, PBM_GETRANGE, FALSE, 0));
}
// Returns the position before the call, not the one now set, which may differ from n after
// clamping.
int CProgressCtrl::SetPos(int n) {
  return static_cast<int>(
      ::SendMessageA(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(n)), 0));
}
int CProgressCtrl::GetPos() const {
  return static_cast<int>(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0));
}
int CProgressCtrl::SetStep(int n) {
  return static_cast<int>(
      ::SendMessageA(m_hWnd, PBM_SETSTEP, static_cast<WPARAM>(static_cast<INT_PTR>(n)), 0));
}
int CProgressCtrl::StepIt() { return static_cast<int>(::SendMessageA(m_hWnd, PBM_STEPIT, 0, 0)); }

int CListCtrl::InsertColumn(int nCol, LPCSTR heading, int nFormat, int nWidth, int nSubItem) {
  LVCOLUMNA c{};
  c.mask = LVCF_TEXT | LVCF_FMT;
  c.fmt = nFormat;
  // The structure wants a writable pointer, but the insert only copies the text from it.
  c.pszText = const_cast<LPSTR>(heading);
  // -1 stands for a value not given: its mask bit stays off, and the handler then keeps a new
  // column's default width.
  if (nWidth != -1) {
    c.mask |= LVCF_WIDTH;
    c.cx = nWidth;
  }
  if (nSubItem != -1) {
    c.mask |= LVCF_SUBITEM;
    c.iSubItem = nSubItem;
  }
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_INSERTCOLUMNA, static_cast<WPARAM>(nCol),
                                         reinterpret_cast<LPARAM>(&c)));
}
BOOL CListCtrl::DeleteColumn(int nCol) {
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETECOLUMN, static_cast<WPARAM>(nCol), 0));
}
// The width travels in 16 bits. LVSCW_AUTOSIZE, -1, goes out as 0xFFFF, and the handler's signed
// reading makes it -1 again.
BOOL CListCtrl::SetColumnWidth(int nCol, int cx) {
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol),
                                          MAKELPARAM(static_cast<WORD>(cx), 0)));
}
int CListCtrl::GetColumnWidth(int nCol) const {
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol), 0));
}
int CListCtrl::GetColumnCount() const {
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETCOLUMNCOUNT, 0, 0));
}
// Returns the row's actual index, which is lower than nItem when that lies past the end.
int CListCtrl::InsertItem(int nItem, LPCSTR text) {
  LVITEMA it{};
  it.mask = LVIF_TEXT;
  it.iItem = nItem;
  it.pszText = const_cast<LPSTR>(text);
  return static_cast<int>(
      ::SendMessageA(m_hWnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
}
BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCSTR text) {
  LVITEMA it{};
  it.iSubItem = nSubItem;
  it.pszText = const_cast<LPSTR>(text);
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(nItem),
                                          reinterpret_cast<LPARAM>(&it)));
}
CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
  char buf[1024];
  LVITEMA it{};
  it.iSubItem = nSubItem;
  it.pszText = buf;
  it.cchTextMax = static_cast<int>(sizeof buf);
  // Leaves a valid empty text should nothing be written. At most 1023 characters of a cell come
  // back, the last byte being the terminator's.
  buf[0] = '\0';
  const auto n = ::SendMessageA(m_hWnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(nItem),
                                reinterpret_cast<LPARAM>(&it));
  return CString(buf, static_cast<int>(n));
}
BOOL CListCtrl::DeleteAllItems() {
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETEALLITEMS, 0, 0));
}
int CListCtrl::GetItemCount() const {
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
}
int CListCtrl::GetSelectedCount() const {
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0));
}
int CListCtrl::GetNextItem(int nItem, int nFlags) const {
  return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETNEXTITEM,
                                         static_cast<WPARAM>(static_cast<INT_PTR>(nItem)),
                                         MAKELPARAM(static_cast<WORD>(nFlags), 0)));
}
// nItem -1 changes every row. The structure's mask can stay 0, since LVM_SETITEMSTATE goes by
// stateMask alone.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
  LVITEMA it{};
  it.state = nState;
  it.stateMask = nMask;
  return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMSTATE,
                                          static_cast<WPARAM>(static_cast<INT_PTR>(nItem)),
                                          reinterpret_cast<LPARAM>(&it)));
}
UINT CListCtrl::GetItemState(int nItem, UINT nMask) const {
  return static_cast<UINT>(::SendMessageA(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(nItem),
                                          static_cast<LPARAM>(nMask)));
}
// Sends a mask of 0, so the new style replaces the old one whole. To add one bit, combine it with
// what GetExtendedStyle returns; the former style is the result.
DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
  return static_cast<DWORD>(
      ::SendMessageA(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(dwNewStyle)));
}
DWORD CListCtrl::GetExtendedStyle() const {
  return static_cast<DWORD>(::SendMessageA(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}
