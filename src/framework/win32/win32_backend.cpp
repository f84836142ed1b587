/*
 * Mirrors the framework's window model onto native windows and carries the operator's input back
 * into the model. A model change marks its window in dirty_; a later Sync compares the model with
 * the View's record of what was last shown and sends the differences to the NativeLayer. Input
 * arrives by native dialog and control id, is resolved through dialogs_, and where it changes a
 * value goes into both model and record, so that Sync does not echo it. Pump delivers posted
 * messages and timers in short turns, and ScheduleTurn books the next by wake-up or alarm.
 * DialogCreated comes first: without its entries in views_ and dialogs_ the other calls find
 * nothing to act on.
 */
#include "framework/win32/win32_backend.h"

#include <algorithm>
#include <cstdlib>

#include "framework/resources.h"
#include "framework/wnd.h"

namespace cardlark::win32 {
namespace {

// The style bits that NativeControlStyle takes from the model's present state instead of the
// template.
constexpr DWORD kChildStyleBits = WS_VISIBLE | WS_DISABLED;
// A message box's second button is its default (MB_DEFBUTTON2).
constexpr UINT kSecondButtonDefault = 0x00000100;

// The style a control is created with: the template's, visible and enabled
// as the model has it now. A sorted combo box is created unsorted: the
// framework keeps its entries in order and names them by their place there.
std::uint32_t NativeControlStyle(const WindowData& c) {
  // Cleared before being set again: a template with WS_VISIBLE whose control the program has
  // hidden since must not come out visible.
  DWORD style = (c.style & ~kChildStyleBits) | WS_CHILD;
  if (c.visible) style |= WS_VISIBLE;
  if (!c.enabled) style |= WS_DISABLED;
  if (c.kind == WindowKind::kComboBox) style &= ~CBS_SORT;
  return style;
}

// The static's type is a number in the low bits, not a flag. SS_ICON is 3, so a plain bit test
// would also match SS_CENTER (1) and SS_RIGHT (2).
bool IsIconStatic(const WindowData& c) {
  return c.kind == WindowKind::kStatic && (c.style & SS_TYPEMASK) == SS_ICON;
}

// Buttons that show a mark: radio buttons (every button that is neither a
// push button nor a group box).
bool ShowsCheck(const WindowData& c) {
  return c.kind == WindowKind::kButton && !c.IsPushButton() &&
         (c.style & BS_TYPEMASK) != BS_GROUPBOX;
}

// A control whose text is its caption (list views, combo boxes and bars show
// theirs otherwise; an icon static's text names its icon).
bool ShowsText(const WindowData& c) {
  // CreateControl and Sync both ask this. A control that answers false is created with empty text
  // and Sync sends it no caption; SyncCombo sends a combo box's text itself.
  switch (c.kind) {
    case WindowKind::kButton:
    case WindowKind::kEdit:
      return true;
    case WindowKind::kStatic:
      return !IsIconStatic(c);
    default:
      return false;
  }
}

// The columns in the native layer's form, which SyncList can compare directly with the ones it
// sent last.
std::vector<NativeColumn> ColumnsOf(const WindowData& c) {
  std::vector<NativeColumn> out;
  out.reserve(c.columns.size());
  for (const ListColumn& col : c.columns) out.push_back({col.text, col.fmt, col.width});
  return out;
}

// A row may hold fewer cells than the list has columns; the missing ones read as empty. The empty
// string is static because the result is a reference and must outlive the call.
const std::string& CellOf(const ListRow& row, std::size_t column) {
  static const std::string kEmpty;
  return column < row.cells.size() ? row.cells[column] : kEmpty;
}

}  // namespace

// The layer is held by reference and not owned: it must outlive this object, whose destructor
// still calls it.
Win32Backend::Win32Backend(NativeLayer& native) : native_(native) { native_.SetEvents(this); }

// Without this the layer would keep a pointer to a destroyed receiver and call it on the next
// input.
Win32Backend::~Win32Backend() { native_.SetEvents(nullptr); }

std::uint64_t Win32Backend::Now() { return native_.NowMs(); }

// A window without a view gives 0, which the native layer takes as "no owner" or "no control".
NativeWindow Win32Backend::NativeOf(HWND hwnd) const {
  auto it = views_.find(hwnd);
  return it == views_.end() ? 0 : it->second.native;
}

// The pointer leads into views_ and must not be used after DialogDestroyed has erased the entry.
Win32Backend::View* Win32Backend::ViewOf(HWND hwnd) {
  auto it = views_.find(hwnd);
  return it == views_.end() ? nullptr : &it->second;
}

// The way back from a native handle to the model. Null for an unknown dialog, which is how input
// for one already destroyed gets dropped.
HWND Win32Backend::DialogOf(NativeWindow dialog) const {
  auto it = dialogs_.find(dialog);
  return it == dialogs_.end() ? nullptr : it->second;
}

WindowData* Win32Backend::ControlOf(NativeWindow dialog, int id) const {
  HWND d = DialogOf(dialog);
  return d ? FindChild(d, id) : nullptr;
}

// ---- Windows ------------------------------------------------------------------------

void Win32Backend::DialogCreated(HWND dialog) {
  WindowData* d = FindWindowData(dialog);
  if (!d) return;
  DialogFrame frame;
  frame.owner = NativeOf(d->parent);
  frame.caption = d->text;
  // The frame starts hidden, so that the controls are made and filled before ShowDialog puts it on
  // the screen.
  frame.style = d->style & ~WS_VISIBLE;
  frame.exStyle = d->exStyle;
  frame.widthDu = d->cx;
  frame.heightDu = d->cy;
  if (d->dialogTemplate) {
    // A std::string cannot be made from a null pointer, so a missing font name becomes an empty
    // one, for which the system layer uses its default dialog font.
    frame.fontName = d->dialogTemplate->fontName ? d->dialogTemplate->fontName : "";
    frame.pointSize = d->dialogTemplate->pointSize;
  }
  View& v = views_[dialog];
  v.dialog = dialog;
  v.native = native_.CreateDialogFrame(frame);
  // Entered only after creation: events the native window reports while it is being made find no
  // dialog here and are ignored.
  dialogs_[v.native] = dialog;
  int bx = 0, by = 0;
  native_.DialogBaseUnits(v.native, &bx, &by);
  // Kept before the conversions below, so that DialogBaseUnits answers for this dialog with the
  // units of its own font and not with the system's.
  v.baseUnits = POINT{bx, by};
  // The client size in pixels that Resized measures growth against.
  const RECT client = DialogUnitsToPixels(dialog, 0, 0, d->cx, d->cy);
  v.templateWidth = client.right - client.left;
  v.templateHeight = client.bottom - client.top;
  // The order matters: the system layer puts each new control below the earlier ones, so the
  // model's order of children becomes the tab order.
  for (HWND h : d->children) CreateControl(dialog, v, h);
  for (HWND h : d->children) {
    WindowData* c = FindWindowData(h);
    // The first default button found wins; later ones are not looked at.
    if (c && c->IsDefaultButton()) {
      native_.SetDefaultButton(v.native, c->id);
      break;
    }
  }
  // The dialog's record is still fresh, so its caption goes out in full. The controls' records are
  // not, so the second loop sends what creation could not carry, such as combo box entries, list
  // rows and check marks.
  Sync(dialog);
  for (HWND h : d->children) Sync(h);
}

void Win32Backend::CreateControl(HWND dialog, View& dialogView, HWND control) {
  WindowData* c = FindWindowData(control);
  if (!c) return;
  const RECT r = DialogUnitsToPixels(dialog, c->x, c->y, c->cx, c->cy);
  ControlPlacement p;
  p.className = c->className;
  p.id = c->id;
  p.text = ShowsText(*c) ? c->text : std::string();
  p.style = NativeControlStyle(*c);
  p.exStyle = c->exStyle;
  p.rect = NativeRect{r.left, r.top, r.right, r.bottom};
  View& v = views_[control];
  v.dialog = dialog;
  // Kept as the fixed starting point for Resized, which moves the native control but leaves this
  // rectangle unchanged.
  v.templateRect = p.rect;
  v.native = native_.CreateControl(dialogView.native, p);
  // What creation already showed.
  v.shown.fresh = false;
  // With fresh cleared, the first Sync compares the remaining fields with their initial values.
  // These three are filled in because creation has already applied them; left out, they would be
  // sent a second time.
  v.shown.text = p.text;
  v.shown.visible = c->visible;
  v.shown.enabled = c->enabled;
}

void Win32Backend::DialogShown(HWND dialog) {
  // Passing true also sends bars and statics that are being held back, so the dialog does not
  // appear with old values.
  SyncDirty(true);
  Sync(dialog);
  if (View* v = ViewOf(dialog)) native_.ShowDialog(v->native);
}

void Win32Backend::DialogDestroyed(HWND dialog) {
  // The children are found through the model, so this has to be called while the model still knows
  // the dialog.
  WindowData* d = FindWindowData(dialog);
  if (d) {
    for (HWND h : d->children) {
      views_.erase(h);
      dirty_.erase(h);
    }
  }
  dirty_.erase(dialog);
  auto it = views_.find(dialog);
  if (it == views_.end()) return;
  // The handle is copied before its view is erased, and both maps forget the dialog before the
  // native window goes, so events sent during its destruction reach no model window.
  const NativeWindow native = it->second.native;
  views_.erase(it);
  dialogs_.erase(native);
  native_.DestroyDialog(native);
}

void Win32Backend::WindowChanged(HWND hwnd) {
  // Windows not yet created natively need no mark: creation reads their state from the model.
  // Several changes to one window before the wake-up cost a single Sync.
  if (!ViewOf(hwnd)) return;
  dirty_.insert(hwnd);
  native_.RequestWake();
}

POINT Win32Backend::DialogBaseUnits(HWND dialog) {
  // A dialog without a view, or whose units are not filled in yet, falls through to the system's
  // units, asked for with handle 0.
  if (View* v = ViewOf(dialog); v && v->baseUnits.x > 0) return v->baseUnits;
  int x = 0, y = 0;
  native_.DialogBaseUnits(0, &x, &y);
  return POINT{x, y};
}

int Win32Backend::TextWidth(HWND control, const std::string& text) {
  return native_.TextWidth(NativeOf(control), text);
}

// ---- Showing the model --------------------------------------------------------------

NativeIcon Win32Backend::IconOf(HICON icon) const {
  NativeIcon out;
  const IconResource* r = IconFromHandle(icon);
  if (!r) return out;
  out.resourceId = r->id;
  // The PNG bytes are not copied; each picture points at the resource's own data.
  for (std::size_t i = 0; i < r->imageCount; ++i)
    out.pictures.push_back({r->images[i].size, r->images[i].png, r->images[i].length});
  return out;
}

void Win32Backend::Sync(HWND hwnd) {
  WindowData* d = FindWindowData(hwnd);
  View* v = ViewOf(hwnd);
  // A native handle of 0 means that creation failed, so there is nothing to update.
  if (!d || !v || !v->native) return;
  if (d->kind == WindowKind::kDialog) {
    SyncDialog(*d, *v);
    v->shown.fresh = false;
    return;
  }
  Shown& s = v->shown;
  if (s.fresh || s.enabled != d->enabled) native_.SetEnabled(v->native, d->enabled);
  if (s.fresh || s.visible != d->visible) native_.SetVisible(v->native, d->visible);
  s.enabled = d->enabled;
  s.visible = d->visible;
  if (ShowsText(*d) && (s.fresh || s.text != d->text)) {
    native_.SetText(v->native, d->text);
    s.text = d->text;
  }
  if (ShowsCheck(*d) && (s.fresh || s.check != d->check)) {
    // A mark that is neither checked nor unchecked is shown as unchecked.
    native_.SetChecked(v->native, d->check == BST_CHECKED);
    s.check = d->check;
  }
  if (IsIconStatic(*d)) {
    // An icon static's text is a resource number in decimal: "105" loads icon 105.
    const HICON picture = LoadIconResource(static_cast<UINT>(std::atoi(d->text.c_str())));
    // When no icon is found the old picture stays on the screen, but the record becomes null, so
    // the next icon found is sent even if it is the same one.
    if (picture && picture != s.picture) native_.SetIcon(v->native, IconOf(picture), true);
    s.picture = picture;
  }
  switch (d->kind) {
    case WindowKind::kComboBox:
      SyncCombo(*d, *v);
      break;
    case WindowKind::kListView:
      SyncList(*d, *v);
      break;
    case WindowKind::kProgress:
      if (s.fresh || s.rangeLow != d->rangeLow || s.rangeHigh != d->rangeHigh || s.pos != d->pos) {
        // The upper end is never sent below the lower: a model range of 10 to 4 goes out as 10 to
        // 10. The record keeps the model's own 4, so an unchanged range does not look changed next
        // time.
        native_.SetProgress(v->native, d->rangeLow, std::max(d->rangeLow, d->rangeHigh), d->pos);
        s.rangeLow = d->rangeLow;
        s.rangeHigh = d->rangeHigh;
        s.pos = d->pos;
      }
      break;
    default:
      break;
  }
  s.fresh = false;
}

// Showing the dialog is not done here: DialogShown does that through ShowDialog. A null icon in
// the model leaves the one last sent in place.
void Win32Backend::SyncDialog(WindowData& d, View& v) {
  Shown& s = v.shown;
  if (s.fresh || s.text != d.text) {
    native_.SetText(v.native, d.text);
    s.text = d.text;
  }
  if (d.bigIcon && d.bigIcon != s.bigIcon) native_.SetIcon(v.native, IconOf(d.bigIcon), true);
  if (d.smallIcon && d.smallIcon != s.smallIcon)
    native_.SetIcon(v.native, IconOf(d.smallIcon), false);
  s.bigIcon = d.bigIcon;
  s.smallIcon = d.smallIcon;
  std::vector<NativeMenuItem> menu;
  for (const MenuItem& item : d.systemMenu) {
    menu.push_back({item.flags == MF_SEPARATOR, static_cast<unsigned>(item.id), item.text});
  }
  // SetSystemMenu goes back to the system's own items before adding, so one differing item means
  // that the whole list is sent.
  if (menu != s.menu) {
    native_.SetSystemMenu(v.native, menu);
    s.menu = std::move(menu);
  }
  // The window is minimised or restored once it is on the screen.
  if (d.visible && !s.fresh && s.iconic != d.iconic) native_.SetMinimized(v.native, d.iconic);
  s.iconic = d.iconic;
}

void Win32Backend::SyncCombo(WindowData& c, View& v) {
  Shown& s = v.shown;
  // Refilling a native combo box clears its selection and text, so new entries force the selection
  // to be sent again even when curSel is unchanged.
  const bool itemsChanged = s.fresh || s.items != c.items;
  if (itemsChanged) {
    native_.SetComboItems(v.native, c.items);
    s.items = c.items;
  }
  if (itemsChanged || s.curSel != c.curSel || s.text != c.text) {
    // An index of -1 means that no entry is picked; an editable combo box then shows the text
    // instead.
    native_.SetComboSelection(v.native, c.curSel, c.text);
    s.curSel = c.curSel;
    s.text = c.text;
  }
}

void Win32Backend::SyncList(WindowData& c, View& v) {
  Shown& s = v.shown;
  std::vector<NativeColumn> columns = ColumnsOf(c);
  const bool columnsChanged = s.fresh || columns != s.columns;
  if (columnsChanged) {
    native_.SetListColumns(v.native, columns);
    s.columns = std::move(columns);
  }
  if (s.fresh || s.listExStyle != c.listExStyle) {
    native_.SetListExtendedStyle(v.native, c.listExStyle);
    s.listExStyle = c.listExStyle;
  }
  // New columns come with empty cells: every cell is sent again.
  if (columnsChanged) s.rows.clear();
  if (s.fresh || s.rows.size() != c.rows.size()) {
    native_.SetListRowCount(v.native, static_cast<int>(c.rows.size()));
    s.rows.resize(c.rows.size());
  }
  const std::size_t nColumns = c.columns.size();
  // Rows are matched by position. If A, B, C becomes A, C, the count drops from 3 to 2 and then
  // row 1's cells change from B to C; a row removed near the top of a long list therefore rewrites
  // the rows after it.
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    const ListRow& want = c.rows[r];
    ListRow& have = s.rows[r];
    // A new row's record gets empty cells, just as the native row starts out, so only cells with
    // text are sent. It also keeps the index below within range.
    have.cells.resize(nColumns);
    for (std::size_t col = 0; col < nColumns; ++col) {
      const std::string& cell = CellOf(want, col);
      if (have.cells[col] != cell) {
        native_.SetListCell(v.native, static_cast<int>(r), static_cast<int>(col), cell);
        have.cells[col] = cell;
      }
    }
    // Other state bits in the model are not shown, so a change in them sends nothing.
    const UINT mask = LVIS_SELECTED | LVIS_FOCUSED;
    if ((have.state & mask) != (want.state & mask)) {
      native_.SetListRowState(v.native, static_cast<int>(r), (want.state & LVIS_SELECTED) != 0,
                              (want.state & LVIS_FOCUSED) != 0);
      have.state = want.state & mask;
    }
  }
}

void Win32Backend::SyncDirty(bool all) {
  if (dirty_.empty()) return;
  const std::uint64_t now = Now();
  // Progress bars and statics can change far faster than anyone can read, so they are sent at most
  // once per interval unless `all` is set. After a quiet spell the first change passes at once.
  const bool barsDue = all || now - lastSync_ >= kSyncIntervalMs;
  bool synced = false;
  for (auto it = dirty_.begin(); it != dirty_.end();) {
    const WindowData* d = FindWindowData(*it);
    // A window that no longer exists does not count as a bar: it leaves dirty_ at once, and Sync
    // ignores it.
    const bool bar = d && (d->kind == WindowKind::kProgress || d->kind == WindowKind::kStatic);
    if (bar && !barsDue) {
      ++it;
      continue;
    }
    // Taken out first: showing a change may report input that marks it again.
    const HWND h = *it;
    it = dirty_.erase(it);
    Sync(h);
    synced = true;
  }
  // Left alone while bars are held back; otherwise frequent wake-ups would keep pushing their turn
  // into the future.
  if (barsDue) lastSync_ = now;
  // While posted work keeps the loop busy the system would not paint.
  if (synced && HasPostedMessage()) native_.PaintNow();
}

void Win32Backend::SyncAll() { SyncDirty(true); }

// ---- Input --------------------------------------------------------------------------

void Win32Backend::Command(NativeWindow dialog, int id, bool fromKey) {
  const HWND d = DialogOf(dialog);
  if (!d) return;
  WindowData* c = FindChild(d, id);
  // A button the program has disabled or hidden takes no click, even one
  // the screen had not caught up with yet. Escape asks for IDCANCEL whatever
  // its button shows, as the dialog manager does.
  if (!fromKey && c && c->kind == WindowKind::kButton && (!c->enabled || !c->visible)) return;
  // The id is cut to 16 bits so that a negative one cannot spill into the notification code. For
  // an id without a control, the message carries a null handle.
  SendMessageA(d, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
               reinterpret_cast<LPARAM>(c ? c->handle : nullptr));
}

void Win32Backend::ComboPicked(NativeWindow dialog, int id, int index) {
  WindowData* c = ControlOf(dialog, id);
  // The index is checked against the model's entries, which may have changed since the native list
  // was filled; -1, for no selection, is refused too.
  if (!c || c->kind != WindowKind::kComboBox || index < 0 ||
      index >= static_cast<int>(c->items.size())) {
    return;
  }
  // Model and record are both set before the message goes out: the program's handler reads the new
  // choice, and the next Sync does not send it back.
  c->curSel = index;
  c->text = c->items[static_cast<std::size_t>(index)];
  if (View* v = ViewOf(c->handle)) {
    v->shown.curSel = c->curSel;
    v->shown.text = c->text;
  }
  SendMessageA(c->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(c->handle));
}

void Win32Backend::ComboOpening(NativeWindow dialog, int id) {
  WindowData* c = ControlOf(dialog, id);
  if (!c || c->kind != WindowKind::kComboBox) return;
  // Copied first, because the handler may destroy the control and c with it. Sync then finds no
  // window for the handle and returns.
  const HWND h = c->handle;
  SendMessageA(c->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), CBN_DROPDOWN),
               reinterpret_cast<LPARAM>(h));
  // The list opens when this returns: it shows the entries the program
  // filled in just now.
  dirty_.erase(h);
  Sync(h);
}

void Win32Backend::TextEdited(NativeWindow dialog, int id, const std::string& text) {
  WindowData* c = ControlOf(dialog, id);
  if (!c || (c->kind != WindowKind::kEdit && c->kind != WindowKind::kComboBox)) return;
  // No message is sent from here: the text waits in the model until the program reads it.
  c->text = text;
  // Typed text counts as no entry's, even when it matches one.
  if (c->kind == WindowKind::kComboBox) c->curSel = -1;
  if (View* v = ViewOf(c->handle)) {
    // Without this the next Sync would set the same text again, which would move the caret while
    // the operator is typing.
    v->shown.text = c->text;
    v->shown.curSel = c->curSel;
  }
}

void Win32Backend::ListRowChanged(NativeWindow dialog, int id, int row, bool selected,
                                  bool focused) {
  WindowData* c = ControlOf(dialog, id);
  if (!c || c->kind != WindowKind::kListView) return;
  View* v = ViewOf(c->handle);
  auto apply = [&](std::size_t r) {
    // Both bits are set to the reported values and the others are kept. With focused as 1 and
    // selected as 2, a state of 1 reported as selected but not focused goes to 3 and then to 2.
    UINT& st = c->rows[r].state;
    st = selected ? (st | LVIS_SELECTED) : (st & ~LVIS_SELECTED);
    st = focused ? (st | LVIS_FOCUSED) : (st & ~LVIS_FOCUSED);
    if (v && r < v->shown.rows.size()) v->shown.rows[r].state = st & (LVIS_SELECTED | LVIS_FOCUSED);
  };
  // A list view reports a change to all its items at once with row -1.
  if (row < 0) {
    for (std::size_t r = 0; r < c->rows.size(); ++r) apply(r);
  } else if (static_cast<std::size_t>(row) < c->rows.size()) {
    apply(static_cast<std::size_t>(row));
  }
}

void Win32Backend::ListDoubleClicked(NativeWindow dialog, int id) {
  WindowData* c = ControlOf(dialog, id);
  if (!c) return;
  // The focus moves first, so that the program's handler already finds the list focused.
  SetFocusedControl(c->handle);
  NMHDR nm{c->handle, static_cast<UINT_PTR>(id), NM_DBLCLK};
  SendMessageA(c->parent, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&nm));
}

void Win32Backend::ListColumnClicked(NativeWindow dialog, int id, int column) {
  WindowData* c = ControlOf(dialog, id);
  if (!c) return;
  NMLISTVIEW nm{};
  nm.hdr.hwndFrom = c->handle;
  nm.hdr.idFrom = static_cast<UINT_PTR>(id);
  nm.hdr.code = LVN_COLUMNCLICK;
  // A click on a column heading belongs to no row.
  nm.iItem = -1;
  nm.iSubItem = column;
  SendMessageA(c->parent, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&nm));
}

void Win32Backend::FocusTaken(NativeWindow dialog, int id) {
  if (WindowData* c = ControlOf(dialog, id)) SetFocusedControl(c->handle);
}

void Win32Backend::SystemCommand(NativeWindow dialog, unsigned id) {
  // The close box arrives here as well. The native window stays open until the program itself ends
  // the dialog.
  if (const HWND d = DialogOf(dialog)) SendMessageA(d, WM_SYSCOMMAND, id, 0);
}

void Win32Backend::Minimized(NativeWindow dialog, bool minimized) {
  WindowData* d = FindWindowData(DialogOf(dialog));
  View* v = ViewOf(DialogOf(dialog));
  if (!d || !v) return;
  // Set in both places, so that SyncDialog sees no difference and does not minimise or restore the
  // window again.
  d->iconic = minimized;
  v->shown.iconic = minimized;
}

// A dialog grown beyond its template size: each list takes the growth in
// both directions, the controls below a list move down with the bottom edge,
// and every other control keeps its template place.
void Win32Backend::Resized(NativeWindow dialog, int width, int height) {
  const HWND h = DialogOf(dialog);
  WindowData* d = FindWindowData(h);
  View* dv = ViewOf(h);
  if (!d || !dv || width <= 0 || height <= 0) return;
  // A window smaller than its template counts as no growth. With a template of 400 by 300 and a
  // client area of 500 by 360, dx is 100 and dy is 60: a list from (10, 10) to (390, 200) then
  // ends at (490, 260), and a button with its top at 210 moves to 270.
  const int dx = std::max(0, width - dv->templateWidth);
  const int dy = std::max(0, height - dv->templateHeight);
  // Stays -1 in a dialog without a list, where nothing is moved. The lists are measured in a pass
  // of their own because a control may come before the list in the children's order.
  int listBottom = -1;
  for (HWND ch : d->children) {
    const WindowData* c = FindWindowData(ch);
    const View* cv = ViewOf(ch);
    if (c && cv && c->kind == WindowKind::kListView)
      listBottom = std::max(listBottom, cv->templateRect.bottom);
  }
  for (HWND ch : d->children) {
    const WindowData* c = FindWindowData(ch);
    const View* cv = ViewOf(ch);
    if (!c || !cv) continue;
    // Starting from the template place each time keeps repeated resizing from adding up.
    NativeRect r = cv->templateRect;
    if (c->kind == WindowKind::kListView) {
      r.right += dx;
      r.bottom += dy;
    } else if (listBottom >= 0 && r.top >= listBottom) {
      r.top += dy;
      r.bottom += dy;
    } else {
      continue;
    }
    native_.MoveControl(cv->native, r);
  }
}

// ---- The loop -----------------------------------------------------------------------

void Win32Backend::RunModalLoop(HWND dialog) {
  WindowData* d = FindWindowData(dialog);
  View* v = ViewOf(dialog);
  if (!d || d->ended || !v) return;
  // The native loop sleeps until a message arrives, so work already waiting must have its wake-up
  // booked before the loop starts.
  ScheduleTurn();
  native_.RunModalLoop(v->native, [dialog] {
    // Looked up by handle on each check, because the dialog may be destroyed while its loop runs;
    // a missing one counts as ended.
    const WindowData* w = FindWindowData(dialog);
    return w == nullptr || w->ended;
  });
}

// A count and not a flag, because loops nest: each Pump still inside a dispatch compares it with
// the value it started from and stops its turn.
void Win32Backend::ModalLoopEnded(HWND /*dialog*/) { ++loopEndings_; }

void Win32Backend::QueueChanged() { ScheduleTurn(); }

void Win32Backend::Wake() {
  // Changes made before this wake-up are shown before Pump delivers more messages.
  SyncDirty(false);
  Pump();
}

void Win32Backend::Alarm() { Pump(); }

// Posted messages for up to a turn's time, or one due timer: the system
// paints and takes input between two turns. A turn ends early when a modal
// loop has been told to end, so that nothing more is delivered before it
// returns.
void Win32Backend::Pump() {
  if (HasPostedMessage()) {
    const std::uint64_t endings = loopEndings_;
    const std::uint64_t start = Now();
    // At least one message is delivered each turn, so the queue moves on even when a single
    // handler uses up the whole time.
    do {
      DispatchNextPosted(nullptr);
    } while (HasPostedMessage() && endings == loopEndings_ && Now() - start < kPumpTurnMs);
  } else if (const auto due = NextTimerDue(); due && *due <= Now()) {
    DispatchDueTimer(Now(), nullptr);
  }
  // Sync comes before scheduling, so that ScheduleTurn sees just the bars still held back.
  SyncDirty(false);
  ScheduleTurn();
}

void Win32Backend::ScheduleTurn() {
  // Posted messages are due at once, so no alarm is worked out; the turn they lead to schedules
  // again.
  if (HasPostedMessage()) {
    native_.RequestWake();
    return;
  }
  std::optional<std::uint64_t> next = NextTimerDue();
  if (!dirty_.empty()) {
    // Held bars need a turn of their own: without it, the last value of a finished progress bar
    // could stay unshown until some other event. With a timer due at 5000 and the bars at 4200,
    // the turn is set for 4200.
    const std::uint64_t held = lastSync_ + kSyncIntervalMs;
    next = next ? std::min(*next, held) : held;
  }
  if (!next) {
    // An alarm set earlier may be for a timer that is gone by now.
    native_.CancelAlarm();
    return;
  }
  const std::uint64_t now = Now();
  // Tested before subtracting, since the times are unsigned and an overdue one would wrap into a
  // huge delay.
  if (*next <= now) {
    native_.RequestWake();
  } else {
    native_.SetAlarm(*next - now);
  }
}

// ---- The operator's questions -------------------------------------------------------

int Win32Backend::MessageBox(HWND owner, const std::string& text, const std::string& caption,
                             UINT type) {
  SyncDirty(true);  // the windows behind the box as they are now
  native_.PaintNow();
  // Without an owner the box goes over the active modal dialog, so that it does not open behind
  // it.
  const NativeWindow over = NativeOf(owner ? owner : ActiveModalWindow());
  if ((type & MB_TYPEMASK) != MB_OPENFOLDEROK) {
    return native_.ShowMessageBox(over, text, caption, type, {});
  }
  // The program's own kind: the system's OK/Cancel box with the buttons
  // named "Open Folder" and "OK", the second the default, so that Enter,
  // Escape and the close box all answer OK.
  const int pressed = native_.ShowMessageBox(
      over, text, caption, (type & ~MB_TYPEMASK) | MB_OKCANCEL | kSecondButtonDefault,
      {"Open Folder", "OK"});
  // The answers change places: the system's IDOK is the button named "Open Folder", and its
  // IDCANCEL is the one named "OK". Every result other than IDOK, a failed box included, becomes
  // IDOK.
  return pressed == IDOK ? IDOPENFOLDER : IDOK;
}

bool Win32Backend::OpenFolder(const std::string& hostFolder) {
  return native_.OpenFolder(hostFolder);
}

AdministratorRestart Win32Backend::RestartAsAdministrator(HWND owner,
                                                          const std::vector<std::string>& args) {
  SyncDirty(true);  // the windows behind the system's question as they are now
  native_.PaintNow();
  switch (native_.StartAsAdministrator(NativeOf(owner ? owner : ActiveModalWindow()), args)) {
    case ElevatedStart::kStarted:
      return AdministratorRestart::kStarted;
    case ElevatedStart::kDeclined:
      return AdministratorRestart::kDeclined;
    case ElevatedStart::kFailed:
      break;
  }
  return AdministratorRestart::kFailed;
}

std::optional<std::string> Win32Backend::ChooseFile(SaveFileRequest& request) {
  SyncDirty(true);
  FileQuestion q;
  q.owner = NativeOf(request.owner ? request.owner : ActiveModalWindow());
  q.open = request.openFile;
  q.defaultExtension = request.defaultExtension;
  q.fileName = request.fileName;
  q.filter = request.filter;
  q.flags = request.flags;
  auto chosen = native_.ChooseFile(q);
  // Tells the caller that the system's save dialog has already asked about replacing a file. A
  // cancelled question leaves the request as it was.
  if (chosen) request.overwriteAsked = !request.openFile && (request.flags & OFN_OVERWRITEPROMPT);
  return chosen;
}

std::optional<std::string> Win32Backend::BrowseForFolder(HWND browser, const std::string& title) {
  SyncDirty(true);
  const WindowData* b = FindWindowData(browser);
  // The native browser is owned by the window that the model's browser belongs to, not by the
  // browser itself.
  const HWND owner = b && b->parent ? b->parent : ActiveModalWindow();
  FolderBrowserHooks hooks;
  hooks.opened = [browser] {
    // The framework is told first and the text read afterwards, so whatever the program sets in
    // response is in the answer. The browser is looked up again because the program may have
    // closed it; the answer is then empty.
    BrowserInitialized(browser);
    const WindowData* w = FindWindowData(browser);
    return w ? w->text : std::string();
  };
  hooks.moved = [browser](const std::string& path) {
    // The same order as above: the status text is read after the program has reacted to the new
    // path.
    BrowserSelectionChanged(browser, path);
    const WindowData* w = FindWindowData(browser);
    return w ? w->statusText : std::string();
  };
  return native_.BrowseForFolder(NativeOf(owner), title, hooks);
}

int RunWithNativeLayer(NativeLayer& native, const std::vector<std::string>& args,
                       const std::function<int(const std::vector<std::string>& args)>& body) {
  Win32Backend backend(native);
  Backend* previous = InstallBackend(&backend);
  const int result = body(args);
  // The backend lives on this stack frame, so the previous one must be back in place before
  // returning, or the framework would keep a pointer to a dead object.
  InstallBackend(previous);
  return result;
}

}  // namespace cardlark::win32
