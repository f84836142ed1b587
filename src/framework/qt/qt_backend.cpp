#include "framework/qt/qt_backend.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/backend.h"
#include "framework/wnd.h"
#include "platform/drivetable.h"

namespace cardlark::qt {
namespace {

QString Q(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// The "Open Folder" button's text and the opener it calls (the desktop's
// file manager unless a test put its own in).
const char kOpenFolderText[] = "Open Folder";
std::function<bool(const std::string&)>& FolderOpener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}
std::string S(const QString& s) { return s.toLocal8Bit().toStdString(); }

// The icon's image for `size` pixels: the smallest not below it, or else the
// largest there is; the XPM image when the icon has no PNG images.
QPixmap IconPixmap(HICON icon, int size) {
  const IconResource* r = IconFromHandle(icon);
  if (!r) return QPixmap();
  const IconImage* fitting = nullptr;
  const IconImage* largest = nullptr;
  for (std::size_t i = 0; i < r->imageCount; ++i) {
    const IconImage& image = r->images[i];
    if (image.size >= size && (!fitting || image.size < fitting->size)) fitting = &image;
    if (!largest || image.size > largest->size) largest = &image;
  }
  const IconImage* best = fitting ? fitting : largest;
  QPixmap pm;
  if (!best || !pm.loadFromData(best->png, static_cast<uint>(best->length), "PNG")) {
    return QPixmap(r->xpm);
  }
  return pm;
}

// Every size of the icon, for the window manager to pick from.
QIcon WindowIcon(HICON icon) {
  QIcon out;
  const IconResource* r = IconFromHandle(icon);
  if (!r) return out;
  for (std::size_t i = 0; i < r->imageCount; ++i)
    out.addPixmap(IconPixmap(icon, r->images[i].size));
  if (out.isNull()) out.addPixmap(QPixmap(r->xpm));
  return out;
}

// The title bar's buttons as the template's styles give them. A window
// without a sizing border cannot grow, so it offers no maximize button even
// where its style names one.
Qt::WindowFlags FrameFlags(DWORD style, DWORD exStyle) {
  Qt::WindowFlags flags = (exStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint;
  if ((style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if ((style & WS_MAXIMIZEBOX) && (style & WS_THICKFRAME)) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

// A group box drawn as Windows draws one: its title sits in the top line of
// the frame, the frame's top at half the title's height. Qt's own group box
// puts the title above the frame, out of line with the template.
class GroupFrame : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm(font());
    const QRect frame = rect().adjusted(0, fm.height() / 2, -2, -2);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame);
    p.setPen(palette().color(QPalette::Light));
    p.drawRect(frame.translated(1, 1));
    if (title().isEmpty()) return;
    const int gap = 2;
    const int left = fm.averageCharWidth() + 2;
    const QRect text(left, 0, fm.horizontalAdvance(QString(title()).remove('&')) + 2 * gap,
                     fm.height());
    p.fillRect(text, palette().color(QPalette::Window));
    style()->drawItemText(&p, text.adjusted(gap, 0, -gap, 0),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, palette(),
                          isEnabled(), title(), QPalette::WindowText);
  }
};

// Windows asks a group box or a static text where a click falls and is told
// "transparent": the click goes to the control beneath. Such widgets take no
// click here either, whatever their place in the stacking order.
bool TakesNoClicks(const WindowData& c) {
  if (c.kind == WindowKind::kStatic) return true;
  return c.kind == WindowKind::kButton && (c.style & BS_TYPEMASK) == BS_GROUPBOX;
}

// The drive a combo box entry such as "E:" names, described for its tooltip;
// empty for other entries.
QString DriveTip(const std::string& entry) {
  if (entry.size() != 2 || entry[1] != ':') return QString();
  const DriveInfo* d = DriveTable::Instance().Find(entry[0]);
  return d ? Q(DescribeDrive(*d)) : QString();
}

// A combo box that tells its dialog before its list opens (CBN_DROPDOWN), so
// that the program can fill the list first.
class DropDownComboBox : public QComboBox {
 public:
  DropDownComboBox(QWidget* parent, std::function<void()> beforeOpening)
      : QComboBox(parent), m_beforeOpening(std::move(beforeOpening)) {}
  void showPopup() override {
    if (m_beforeOpening) m_beforeOpening();
    QComboBox::showPopup();
  }

 private:
  std::function<void()> m_beforeOpening;
};

// A radio button that never checks itself: the program sets the marks.
class ManualRadioButton : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  void nextCheckState() override {}
};

// The program's remembered settings (a resizable window's size).
QSettings& Settings() {
  static QSettings settings("Cardlark", "Cardlark");
  return settings;
}
QString SizeKey(UINT templateId) { return QString("windows/%1/size").arg(templateId); }

// Lays a resizable dialog's controls out for its size (defined below).
void RelayoutDialog(HWND dialog);

// The dialog's window: keys, the close box and the context menu go to the
// framework as the messages Windows would send.
class DialogWindow : public QDialog {
 public:
  DialogWindow(HWND hwnd, QWidget* parent) : QDialog(parent), m_hwnd(hwnd) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      HWND cancel = ::GetDlgItem(m_hwnd, IDCANCEL);
      SendMessageA(m_hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isEnabled()) {
        b->click();
        return;
      }
      int id = IDOK;
      HWND from = nullptr;
      if (WindowData* d = FindWindowData(m_hwnd)) {
        for (HWND h : d->children) {
          WindowData* c = FindWindowData(h);
          if (c && c->IsDefaultButton() && c->visible && c->enabled) {
            id = c->id;
            from = h;
            break;
          }
        }
      }
      SendMessageA(m_hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                   reinterpret_cast<LPARAM>(from));
      return;
    }
    QDialog::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (FindWindowData(m_hwnd)) SendMessageA(m_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  void reject() override {}
  void accept() override {}
  void contextMenuEvent(QContextMenuEvent* e) override {
    WindowData* d = FindWindowData(m_hwnd);
    if (!d || d->systemMenu.empty()) return;
    QMenu menu(this);
    std::map<QAction*, UINT_PTR> ids;
    for (const MenuItem& item : d->systemMenu) {
      if (item.flags == MF_SEPARATOR) {
        menu.addSeparator();
      } else {
        ids[menu.addAction(Q(item.text))] = item.id;
      }
    }
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen && ids.count(chosen) && FindWindowData(m_hwnd)) {
      SendMessageA(m_hwnd, WM_SYSCOMMAND, ids[chosen], 0);
    }
  }
  void resizeEvent(QResizeEvent* e) override {
    QDialog::resizeEvent(e);
    RelayoutDialog(m_hwnd);
  }
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::WindowStateChange) {
      if (WindowData* d = FindWindowData(m_hwnd)) d->iconic = isMinimized();
    }
    QDialog::changeEvent(e);
  }

 private:
  HWND m_hwnd;
};

class QtBackend;
QtBackend* g_qt = nullptr;
std::function<void(HWND)> g_shownHook;

class QtBackend : public Backend {
 public:
  QtBackend() {
    m_clock.start();
    m_pump.setSingleShot(true);
    QObject::connect(&m_pump, &QTimer::timeout, [this] { Pump(); });
    m_sync.setSingleShot(true);
    m_sync.setInterval(0);
    QObject::connect(&m_sync, &QTimer::timeout, [this] { SyncDirty(); });
    // The model learns which control holds the focus, so that a dialog can
    // ask where Enter was pressed. The pump timer is the connection's
    // context: it ends with the backend.
    QObject::connect(qApp, &QApplication::focusChanged, &m_pump,
                     [this](QWidget*, QWidget* now) { FocusMoved(now); });
  }

  void FocusMoved(QWidget* now) {
    if (!now) return;
    for (const auto& [h, w] : m_widgets) {
      WindowData* d = FindWindowData(h);
      if (d && d->kind != WindowKind::kDialog && w && (w == now || w->isAncestorOf(now))) {
        SetFocusedControl(h);
        return;
      }
    }
  }

  std::uint64_t Now() override { return static_cast<std::uint64_t>(m_clock.elapsed()); }
  WorkSliceLimits WorkSlice() override { return kInteractiveWorkSlice; }

  QWidget* WidgetOf(HWND h) {
    auto it = m_widgets.find(h);
    return it == m_widgets.end() ? nullptr : it->second.data();
  }

  void DialogCreated(HWND dialog) override {
    WindowData* d = FindWindowData(dialog);
    QWidget* parent = WidgetOf(d->parent);
    auto* win = new DialogWindow(dialog, parent);
    win->setWindowFlags(FrameFlags(d->style, d->exStyle));
    if (d->dialogTemplate) {
      win->setFont(QFont(d->dialogTemplate->fontName, d->dialogTemplate->pointSize));
    }
    const RECT r = DialogUnitsToPixels(dialog, 0, 0, d->cx, d->cy);
    const QSize size(r.right - r.left, r.bottom - r.top);
    // A sizing border lets the window grow from its template size, never
    // shrink below it; any other dialog keeps its template size.
    if (d->style & WS_THICKFRAME) {
      win->setMinimumSize(size);
      win->resize(size);
    } else {
      win->setFixedSize(size);
    }
    win->setProperty("cardlarkTemplateSize", size);
    // The size the operator gave the window last time.
    if ((d->style & WS_THICKFRAME) && d->dialogTemplate) {
      const QSize saved = Settings().value(SizeKey(d->dialogTemplate->id)).toSize();
      if (saved.isValid()) win->resize(saved.expandedTo(size));
    }
    win->setAttribute(Qt::WA_DeleteOnClose, false);
    m_widgets[dialog] = win;
    for (HWND h : d->children) CreateControl(dialog, win, h);
    StackAsTemplate(d->children);
    Sync(dialog);
    for (HWND h : d->children) Sync(h);
  }

  // The first control of the template lies on top, as on Windows; group
  // boxes and static texts lie beneath every other control and let clicks
  // through to it.
  void StackAsTemplate(const std::vector<HWND>& children) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (QWidget* w = WidgetOf(*it)) w->raise();
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      WindowData* c = FindWindowData(*it);
      QWidget* w = WidgetOf(*it);
      if (!c || !w || !TakesNoClicks(*c)) continue;
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
      w->lower();
    }
  }

  void CreateControl(HWND dialog, QWidget* win, HWND h) {
    WindowData* c = FindWindowData(h);
    QWidget* w = nullptr;
    switch (c->kind) {
      case WindowKind::kButton: {
        const DWORD type = c->style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
          w = new GroupFrame(win);
        } else if (type == BS_RADIOBUTTON) {
          auto* b = new ManualRadioButton(win);
          b->setAutoExclusive(false);
          QObject::connect(b, &QAbstractButton::clicked, [dialog, h] { Clicked(dialog, h); });
          w = b;
        } else {
          auto* b = new QPushButton(win);
          b->setAutoDefault(false);
          b->setDefault(type == BS_DEFPUSHBUTTON);
          QObject::connect(b, &QAbstractButton::clicked, [dialog, h] { Clicked(dialog, h); });
          w = b;
        }
        break;
      }
      case WindowKind::kStatic: {
        auto* l = new QLabel(win);
        Qt::Alignment a = (c->style & SS_TYPEMASK) == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
        a |= (c->style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
        l->setAlignment(a);
        w = l;
        break;
      }
      case WindowKind::kEdit: {
        auto* e = new QLineEdit(win);
        QObject::connect(e, &QLineEdit::textEdited, [h](const QString& t) {
          if (WindowData* cd = FindWindowData(h)) cd->text = S(t);
        });
        w = e;
        break;
      }
      case WindowKind::kComboBox: {
        auto* cb = new DropDownComboBox(win, [this, dialog, h] {
          // The program may fill the list now, before it shows.
          if (WindowData* cd = FindWindowData(h)) {
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(cd->id), CBN_DROPDOWN),
                         reinterpret_cast<LPARAM>(h));
          }
          SyncDirty();
        });
        cb->setEditable((c->style & 0x3) != 0x3);  // every style but CBS_DROPDOWNLIST
        cb->setInsertPolicy(QComboBox::NoInsert);
        QObject::connect(cb, &QComboBox::activated, [dialog, h](int index) {
          WindowData* cd = FindWindowData(h);
          if (!cd || index < 0 || index >= static_cast<int>(cd->items.size())) return;
          cd->curSel = index;
          cd->text = cd->items[static_cast<std::size_t>(index)];
          SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(cd->id), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(h));
        });
        QObject::connect(cb, &QComboBox::currentIndexChanged, [cb] { ShowEntryTip(cb); });
        if (cb->lineEdit()) {
          QObject::connect(cb->lineEdit(), &QLineEdit::textEdited, [h](const QString& t) {
            if (WindowData* cd = FindWindowData(h)) {
              cd->text = S(t);
              cd->curSel = -1;
            }
          });
        }
        w = cb;
        break;
      }
      case WindowKind::kListView: {
        auto* t = new QTreeWidget(win);
        t->setRootIsDecorated(false);
        t->setUniformRowHeights(true);
        t->setAllColumnsShowFocus(true);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setSelectionMode((c->style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                       : QAbstractItemView::ExtendedSelection);
        t->header()->setSectionsClickable(true);
        // The last column takes the width the others leave, as the list's
        // viewport has it (less a vertical scrollbar): set to the list's
        // whole width it would bring a needless horizontal scrollbar.
        t->header()->setStretchLastSection(true);
        QObject::connect(t, &QTreeWidget::itemSelectionChanged, [t, h] {
          WindowData* cd = FindWindowData(h);
          if (!cd) return;
          // The selection's ranges read once: asking each item whether it is
          // selected searches every range, and a list of thousands of rows
          // selected one by one has thousands of them.
          const int n = std::min(t->topLevelItemCount(), static_cast<int>(cd->rows.size()));
          std::vector<bool> selected(static_cast<std::size_t>(std::max(n, 0)));
          for (const QItemSelectionRange& range : t->selectionModel()->selection()) {
            if (range.parent().isValid()) continue;
            for (int r = std::max(range.top(), 0); r <= range.bottom() && r < n; ++r)
              selected[static_cast<std::size_t>(r)] = true;
          }
          const QModelIndex current = t->currentIndex();
          const int currentRow =
              current.isValid() && !current.parent().isValid() ? current.row() : -1;
          for (int i = 0; i < n; ++i) {
            UINT& st = cd->rows[static_cast<std::size_t>(i)].state;
            st = selected[static_cast<std::size_t>(i)] ? (st | LVIS_SELECTED)
                                                       : (st & ~LVIS_SELECTED);
            st = i == currentRow ? (st | LVIS_FOCUSED) : (st & ~LVIS_FOCUSED);
          }
        });
        QObject::connect(t, &QTreeWidget::itemDoubleClicked, [dialog, h] {
          WindowData* cd = FindWindowData(h);
          if (!cd) return;
          SetFocusedControl(h);
          NMHDR nm{h, static_cast<UINT_PTR>(cd->id), NM_DBLCLK};
          SendMessageA(dialog, WM_NOTIFY, static_cast<WPARAM>(cd->id),
                       reinterpret_cast<LPARAM>(&nm));
        });
        QObject::connect(t->header(), &QHeaderView::sectionClicked, [dialog, h](int column) {
          WindowData* cd = FindWindowData(h);
          if (!cd) return;
          NMLISTVIEW nm{};
          nm.hdr.hwndFrom = h;
          nm.hdr.idFrom = static_cast<UINT_PTR>(cd->id);
          nm.hdr.code = LVN_COLUMNCLICK;
          nm.iItem = -1;
          nm.iSubItem = column;
          SendMessageA(dialog, WM_NOTIFY, static_cast<WPARAM>(cd->id),
                       reinterpret_cast<LPARAM>(&nm));
        });
        w = t;
        break;
      }
      case WindowKind::kProgress: {
        auto* p = new QProgressBar(win);
        p->setTextVisible(false);
        w = p;
        break;
      }
      default:
        w = new QWidget(win);
        break;
    }
    // Tab stops are the template's: a control without WS_TABSTOP takes the
    // focus from a click only.
    if (!(c->style & WS_TABSTOP) && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocusPolicy(Qt::ClickFocus);
    }
    RECT r = DialogUnitsToPixels(dialog, c->x, c->y, c->cx, c->cy);
    int height = r.bottom - r.top;
    // A combo box's template height includes its drop-down list.
    if (c->kind == WindowKind::kComboBox) height = w->sizeHint().height();
    w->setGeometry(r.left, r.top, r.right - r.left, height);
    w->setProperty("cardlarkTemplateRect", w->geometry());
    m_widgets[h] = w;
  }

  // A dialog grown beyond its template size: each list takes the growth in
  // both directions, the controls below a list move down with the bottom
  // edge, and every other control keeps its template place.
  void Relayout(HWND dialog) {
    WindowData* d = FindWindowData(dialog);
    QWidget* win = WidgetOf(dialog);
    if (!d || !win || !win->property("cardlarkTemplateSize").isValid()) return;
    const QSize base = win->property("cardlarkTemplateSize").toSize();
    const int dx = std::max(0, win->width() - base.width());
    const int dy = std::max(0, win->height() - base.height());
    int listBottom = -1;  // the template bottom of the lowest list
    for (HWND h : d->children) {
      WindowData* c = FindWindowData(h);
      QWidget* w = WidgetOf(h);
      if (c && w && c->kind == WindowKind::kListView)
        listBottom = std::max(listBottom, w->property("cardlarkTemplateRect").toRect().bottom());
    }
    for (HWND h : d->children) {
      WindowData* c = FindWindowData(h);
      QWidget* w = WidgetOf(h);
      if (!c || !w || !w->property("cardlarkTemplateRect").isValid()) continue;
      QRect g = w->property("cardlarkTemplateRect").toRect();
      if (c->kind == WindowKind::kListView) {
        g.adjust(0, 0, dx, dy);
      } else if (listBottom >= 0 && g.top() > listBottom) {
        g.translate(0, dy);
      }
      w->setGeometry(g);
    }
  }

  // The list itself tells what its selected entry stands for.
  static void ShowEntryTip(QComboBox* cb) {
    cb->setToolTip(cb->currentIndex() < 0
                       ? QString()
                       : cb->itemData(cb->currentIndex(), Qt::ToolTipRole).toString());
  }

  static void Clicked(HWND dialog, HWND h) {
    WindowData* c = FindWindowData(h);
    if (!c) return;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(h));
  }

  // Shows the model's state of one window in its widget.
  void Sync(HWND h) {
    WindowData* d = FindWindowData(h);
    QWidget* w = WidgetOf(h);
    if (!d || !w) return;
    const QString text = Q(d->text);
    if (d->kind == WindowKind::kDialog) {
      w->setWindowTitle(text);
      // Set once per icon: a caption change leaves the icon as it is.
      const HICON icon = d->bigIcon ? d->bigIcon : d->smallIcon;
      const QVariant shown = QVariant::fromValue(reinterpret_cast<quintptr>(icon));
      if (icon && w->property("cardlarkIcon") != shown) {
        auto it = m_icons.find(icon);
        if (it == m_icons.end()) it = m_icons.emplace(icon, WindowIcon(icon)).first;
        w->setWindowIcon(it->second);
        w->setProperty("cardlarkIcon", shown);
      }
      return;
    }
    w->setEnabled(d->enabled);
    w->setVisible(d->visible);
    if (auto* b = dynamic_cast<QAbstractButton*>(w)) {
      b->setText(text);
      if (auto* r = dynamic_cast<QRadioButton*>(w)) r->setChecked(d->check == BST_CHECKED);
    } else if (auto* g = dynamic_cast<QGroupBox*>(w)) {
      g->setTitle(text);
    } else if (auto* l = dynamic_cast<QLabel*>(w)) {
      if ((d->style & SS_TYPEMASK) == SS_ICON) {
        const int side = std::min(l->width(), l->height());
        const QPixmap pm =
            IconPixmap(LoadIconResource(static_cast<UINT>(std::atoi(d->text.c_str()))), side);
        l->setPixmap(pm.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      } else {
        // A path too long for its line loses its middle, where its folders
        // lie; the whole path is in the tooltip.
        const QString full = Q(ShowHostPaths(d->text));
        const QFontMetrics fm(l->font());
        if (!full.contains('\n') && full.contains('/') && fm.horizontalAdvance(full) > l->width()) {
          l->setText(fm.elidedText(full, Qt::ElideMiddle, l->width()));
          l->setToolTip(full);
        } else {
          l->setText(full);
          l->setToolTip(QString());
        }
      }
    } else if (auto* e = dynamic_cast<QLineEdit*>(w)) {
      // What the operator types goes to the program as typed (a host path is
      // a path it takes); a drive path it holds is shown as the host path.
      const QString shown = Q(ShowHostPaths(d->text));
      if (e->text() != shown) e->setText(shown);
    } else if (auto* cb = dynamic_cast<QComboBox*>(w)) {
      QSignalBlocker block(cb);
      QStringList items;
      for (const auto& s : d->items) items << Q(s);
      QStringList shown;
      for (int i = 0; i < cb->count(); ++i) shown << cb->itemText(i);
      if (items != shown) {
        cb->clear();
        cb->addItems(items);
        for (int i = 0; i < cb->count(); ++i) {
          cb->setItemData(i, DriveTip(d->items[static_cast<std::size_t>(i)]), Qt::ToolTipRole);
        }
      }
      cb->setCurrentIndex(d->curSel);
      ShowEntryTip(cb);
      if (cb->isEditable()) cb->setEditText(text);
    } else if (auto* t = dynamic_cast<QTreeWidget*>(w)) {
      SyncList(*d, t);
    } else if (auto* p = dynamic_cast<QProgressBar*>(w)) {
      p->setRange(d->rangeLow, std::max(d->rangeLow, d->rangeHigh));
      p->setValue(d->pos);
    }
  }

  static void SyncList(const WindowData& d, QTreeWidget* t) {
    QSignalBlocker block(t);
    const int nCols = static_cast<int>(d.columns.size());
    t->setColumnCount(std::max(nCols, 1));
    QStringList headings;
    for (const ListColumn& c : d.columns) headings << Q(c.text);
    t->setHeaderLabels(headings);
    auto align = [](int fmt) {
      return (fmt & 3) == LVCFMT_CENTER  ? Qt::AlignHCenter
             : (fmt & 3) == LVCFMT_RIGHT ? Qt::AlignRight
                                         : Qt::AlignLeft;
    };
    for (int i = 0; i < nCols; ++i) {
      int width = d.columns[static_cast<std::size_t>(i)].width;
      // The last column stretches over what the others leave; its own width
      // is only the least it keeps, its heading's, so that a vertical
      // scrollbar taking part of the list's width does not push it out.
      if (i == nCols - 1) width = std::min(width, t->header()->sectionSizeHint(i));
      t->setColumnWidth(i, width);
      t->headerItem()->setTextAlignment(
          i, align(d.columns[static_cast<std::size_t>(i)].fmt) | Qt::AlignVCenter);
    }
    while (t->topLevelItemCount() > static_cast<int>(d.rows.size()))
      delete t->takeTopLevelItem(t->topLevelItemCount() - 1);
    while (t->topLevelItemCount() < static_cast<int>(d.rows.size()))
      t->addTopLevelItem(new QTreeWidgetItem());
    // The selection is set as runs of rows in one call: item by item, each
    // call searches the ranges set before it.
    QItemSelection selection;
    int runStart = -1;
    const int nRows = static_cast<int>(d.rows.size());
    const int lastColumn = std::max(nCols, 1) - 1;
    for (int r = 0; r <= nRows; ++r) {
      const bool selected =
          r < nRows && (d.rows[static_cast<std::size_t>(r)].state & LVIS_SELECTED);
      if (selected && runStart < 0) runStart = r;
      if (!selected && runStart >= 0) {
        selection.select(t->model()->index(runStart, 0), t->model()->index(r - 1, lastColumn));
        runStart = -1;
      }
    }
    for (int r = 0; r < nRows; ++r) {
      const ListRow& row = d.rows[static_cast<std::size_t>(r)];
      QTreeWidgetItem* item = t->topLevelItem(r);
      for (int c = 0; c < nCols; ++c) {
        const std::string cell = static_cast<std::size_t>(c) < row.cells.size()
                                     ? row.cells[static_cast<std::size_t>(c)]
                                     : "";
        item->setText(c, Q(cell));
        item->setTextAlignment(
            c, align(d.columns[static_cast<std::size_t>(c)].fmt) | Qt::AlignVCenter);
      }
      if (row.state & LVIS_FOCUSED) t->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    t->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  }

  void SyncDirty() {
    m_lastSync = Now();
    m_synced = true;
    std::set<HWND> dirty;
    dirty.swap(m_dirty);
    for (HWND h : dirty) Sync(h);
  }

  void DialogShown(HWND dialog) override {
    SyncDirty();
    auto* win = static_cast<QDialog*>(WidgetOf(dialog));
    if (!win) return;
    win->setWindowModality(Qt::ApplicationModal);
    if (QWidget* parent = win->parentWidget()) {
      win->move(parent->geometry().center() - win->rect().center());
    }
    win->show();
    win->raise();
    win->activateWindow();
    if (g_shownHook) {
      QTimer::singleShot(0, [dialog] {
        if (g_shownHook && FindWindowData(dialog)) g_shownHook(dialog);
      });
    }
  }

  void DialogDestroyed(HWND dialog) override {
    WindowData* d = FindWindowData(dialog);
    if (d && (d->style & WS_THICKFRAME) && d->dialogTemplate) {
      if (QWidget* win = WidgetOf(dialog)) {
        // The size it has when not maximized, so that it opens as the
        // operator left it, and maximizes again from there.
        Settings().setValue(SizeKey(d->dialogTemplate->id), win->normalGeometry().size());
      }
    }
    if (d) {
      for (HWND h : d->children) {
        m_widgets.erase(h);
        m_dirty.erase(h);
      }
    }
    m_dirty.erase(dialog);
    QPointer<QWidget> w = WidgetOf(dialog);
    m_widgets.erase(dialog);
    // The dialog's loop has returned, so none of its own handlers is running.
    delete w.data();
  }

  void WindowChanged(HWND hwnd) override {
    if (!WidgetOf(hwnd)) return;
    m_dirty.insert(hwnd);
    const WindowData* d = FindWindowData(hwnd);
    if (d == nullptr || (d->kind != WindowKind::kProgress && d->kind != WindowKind::kStatic)) {
      // A window that takes input (a button enabled, a list's rows) follows
      // at once, so that no click meets a widget that is behind its state.
      if (!m_sync.isActive() || m_sync.remainingTime() > 0) m_sync.start(0);
      return;
    }
    if (m_sync.isActive()) return;
    // Bars and texts follow at most about 30 times a second: a worker dialog
    // moves its bars many times per step, and each repaint would cost more
    // than the step. The first change after a quiet spell shows at once; the
    // state itself is always exact.
    const std::uint64_t now = Now();
    const std::uint64_t next = m_lastSync + kSyncIntervalMs;
    m_sync.start(m_synced && next > now ? static_cast<int>(next - now) : 0);
  }

  void RunModalLoop(HWND dialog) override {
    WindowData* d = FindWindowData(dialog);
    if (!d || d->ended) return;
    QEventLoop loop;
    m_loops[dialog] = &loop;
    SchedulePump(0);
    loop.exec();
    m_loops.erase(dialog);
  }

  void ModalLoopEnded(HWND dialog) override {
    ++m_loopEndings;
    auto it = m_loops.find(dialog);
    if (it != m_loops.end()) it->second->exit(0);
  }

  void QueueChanged() override { SchedulePump(0); }

  void SchedulePump(std::uint64_t ms) {
    const int delay = static_cast<int>(std::min<std::uint64_t>(ms, 1u << 30));
    if (m_pump.isActive() && m_pump.remainingTime() <= delay) return;
    m_pump.start(delay);
  }

  // Posted messages for up to about 8 ms, or one due timer, per turn of Qt's
  // loop: the window repaints and takes input between two turns, and a
  // worker dialog's step costs no Qt event of its own. A turn ends early when
  // a modal loop has been told to end, so that nothing more is delivered
  // before it returns.
  void Pump() {
    if (HasPostedMessage()) {
      const std::uint64_t endings = m_loopEndings;
      const qint64 start = m_clock.nsecsElapsed();
      do {
        DispatchNextPosted(nullptr);
      } while (HasPostedMessage() && endings == m_loopEndings &&
               m_clock.nsecsElapsed() - start < kPumpTurnNs);
      SchedulePump(0);
      return;
    }
    if (auto due = NextTimerDue()) {
      const std::uint64_t now = Now();
      if (*due <= now) {
        DispatchDueTimer(now, nullptr);
        SchedulePump(0);
      } else {
        SchedulePump(*due - now);
      }
    }
  }

  POINT DialogBaseUnits(HWND dialog) override {
    WindowData* d = FindWindowData(dialog);
    QFont font = QApplication::font();
    if (d && d->dialogTemplate)
      font = QFont(d->dialogTemplate->fontName, d->dialogTemplate->pointSize);
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return POINT{(width / 26 + 1) / 2, fm.height()};
  }

  // A list's column sized to its contents measures every row's text, and the
  // rows are shown again after each extraction: shaping the same texts in the
  // same font again cost more than the extraction of thousands of jobs. The
  // widths are kept for the last font measured.
  int TextWidth(HWND control, const std::string& text) override {
    QWidget* w = WidgetOf(control);
    const QFont font = w ? w->font() : QApplication::font();
    if (!m_widthsFont || !(*m_widthsFont == font) || m_widths.size() >= kMaxKeptWidths) {
      m_widths.clear();
      m_widthsFont = font;
    }
    if (const auto kept = m_widths.find(text); kept != m_widths.end()) return kept->second;
    const int width = QFontMetrics(font).horizontalAdvance(Q(text));
    m_widths.emplace(text, width);
    return width;
  }

  int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                 UINT type) override {
    SyncDirty();  // the windows behind the box as they are now
    QMessageBox box(WidgetOf(owner));
    // A message box's frame has a caption and a close box, nothing more.
    box.setWindowFlags(FrameFlags(WS_CAPTION | WS_SYSMENU, 0));
    box.setWindowTitle(Q(caption));
    box.setText(Q(ShowHostPaths(text)));
    switch (type & MB_ICONMASK) {
      case MB_ICONERROR:
        box.setIcon(QMessageBox::Critical);
        break;
      case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
      case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
      case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
      default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    QPushButton* openFolder = nullptr;
    switch (type & MB_TYPEMASK) {
      case MB_OPENFOLDEROK:
        openFolder = box.addButton(kOpenFolderText, QMessageBox::AcceptRole);
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        break;
      case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
      case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
      default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    const int result = box.exec();
    if (openFolder != nullptr && box.clickedButton() == openFolder) return IDOPENFOLDER;
    switch (result) {
      case QMessageBox::Ok:
        return IDOK;
      case QMessageBox::Yes:
        return IDYES;
      case QMessageBox::No:
        return IDNO;
      default:
        return (type & MB_TYPEMASK) == MB_YESNO      ? IDNO
               : (type & MB_TYPEMASK) == MB_OKCANCEL ? IDCANCEL
                                                     : IDOK;
    }
  }

  // "Text (*.txt)|*.txt||" as Qt's filters: "Text (*.txt)".
  static QStringList Filters(const std::string& filter) {
    QStringList parts = Q(filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
      if (parts[i].isEmpty()) break;
      out << parts[i];
    }
    return out;
  }

  // A drive path ("E:\dir") as the host directory behind it, for opening a
  // dialog there; host paths stay as they are.
  static QString HostDirectory(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') {
      const DriveInfo* d = DriveTable::Instance().Find(path[0]);
      if (!d || d->rootDir.empty()) return QString();
      std::string rest = path.substr(2);
      for (char& ch : rest) {
        if (ch == '\\') ch = '/';
      }
      return Q(d->rootDir + "/" + rest);
    }
    return Q(path);
  }

  std::optional<std::string> ChooseFile(SaveFileRequest& request) override {
    QFileDialog dlg(WidgetOf(request.owner));
    dlg.setAcceptMode(request.openFile ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dlg.setFileMode(request.openFile ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dlg.setWindowTitle(request.openFile ? "Open" : "Save As");
    if (!request.defaultExtension.empty()) dlg.setDefaultSuffix(Q(request.defaultExtension));
    const QStringList filters = Filters(request.filter);
    if (!filters.isEmpty()) dlg.setNameFilters(filters);
    const bool prompt = (request.flags & OFN_OVERWRITEPROMPT) != 0;
    dlg.setOption(QFileDialog::DontConfirmOverwrite, !prompt);
    if (!request.fileName.empty()) dlg.selectFile(Q(request.fileName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    request.overwriteAsked = prompt && !request.openFile;
    return S(dlg.selectedFiles().front());
  }

  bool OpenFolder(const std::string& hostFolder) override {
    if (FolderOpener()) return FolderOpener()(hostFolder);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(hostFolder)));
  }

  std::optional<std::string> BrowseForFolder(HWND browser, const std::string& title) override {
    WindowData* b = FindWindowData(browser);
    QFileDialog dlg(WidgetOf(b ? b->parent : nullptr));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setWindowTitle(Q(title));
    auto* status = new QLabel(&dlg);
    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
      grid->addWidget(status, grid->rowCount(), 0, 1, -1);
    }
    BrowserInitialized(browser);
    if (WindowData* bw = FindWindowData(browser); bw && !bw->text.empty()) {
      const QString start = HostDirectory(bw->text);
      if (!start.isEmpty()) dlg.setDirectory(start);
    }
    auto changed = [browser, status](const QString& path) {
      BrowserSelectionChanged(browser, S(path));
      if (WindowData* bw = FindWindowData(browser))
        status->setText(Q(ShowHostPaths(bw->statusText)));
    };
    QObject::connect(&dlg, &QFileDialog::currentChanged, changed);
    QObject::connect(&dlg, &QFileDialog::directoryEntered, changed);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return S(dlg.selectedFiles().front());
  }

  static constexpr std::uint64_t kSyncIntervalMs = 33;
  static constexpr qint64 kPumpTurnNs = 8'000'000;

  QElapsedTimer m_clock;
  QTimer m_pump;
  QTimer m_sync;
  std::uint64_t m_lastSync = 0;
  bool m_synced = false;
  std::uint64_t m_loopEndings = 0;
  std::map<HWND, QPointer<QWidget>> m_widgets;
  std::set<HWND> m_dirty;
  std::map<HWND, QEventLoop*> m_loops;
  std::map<HICON, QIcon> m_icons;  // decoded once per run
  static constexpr std::size_t kMaxKeptWidths = 1 << 17;
  std::optional<QFont> m_widthsFont;
  std::unordered_map<std::string, int> m_widths;  // texts measured in m_widthsFont
};

void RelayoutDialog(HWND dialog) {
  if (g_qt) g_qt->Relayout(dialog);
}

}  // namespace

int RunWithQt(int argc, char** argv,
              const std::function<int(const std::vector<std::string>& args)>& body) {
  QApplication app(argc, argv);
  QtBackend backend;
  g_qt = &backend;
  Backend* previous = InstallBackend(&backend);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int result = body(args);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  InstallBackend(previous);
  g_qt = nullptr;
  return result;
}

void SetDialogShownHook(std::function<void(HWND dialog)> hook) { g_shownHook = std::move(hook); }

void RunAfter(int ms, std::function<void()> fn) { QTimer::singleShot(ms, std::move(fn)); }

QWidget* WidgetOfWindow(HWND hwnd) { return g_qt ? g_qt->WidgetOf(hwnd) : nullptr; }

// The widget as the operator sees it: a change still waiting for its repaint
// turn is shown first, as it always is before any input can reach it.
namespace {
QWidget* ShownWidgetOf(HWND hwnd) {
  if (!g_qt) return nullptr;
  g_qt->SyncDirty();
  return g_qt->WidgetOf(hwnd);
}
}  // namespace

bool GetWidgetState(HWND dialog, int id, WidgetState* state) {
  if (!g_qt || !state) return false;
  HWND h = ::GetDlgItem(dialog, id);
  QWidget* w = ShownWidgetOf(h);
  if (!w) return false;
  const QRect g = w->geometry();
  state->geometry = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  state->visible = w->isVisible();
  state->enabled = w->isEnabled();
  auto* b = dynamic_cast<QPushButton*>(w);
  state->isDefault = b && b->isDefault();
  if (auto* ab = dynamic_cast<QAbstractButton*>(w)) state->text = S(ab->text());
  if (auto* l = dynamic_cast<QLabel*>(w)) state->text = S(l->text());
  if (auto* gb = dynamic_cast<QGroupBox*>(w)) state->text = S(gb->title());
  if (auto* cb = dynamic_cast<QComboBox*>(w)) state->text = S(cb->currentText());
  if (auto* e = dynamic_cast<QLineEdit*>(w)) state->text = S(e->text());
  return true;
}

bool GetDialogSize(HWND dialog, int* width, int* height) {
  QWidget* w = ShownWidgetOf(dialog);
  if (!w) return false;
  *width = w->width();
  *height = w->height();
  return true;
}

bool ClickWidget(HWND dialog, int id) {
  QWidget* w = ShownWidgetOf(::GetDlgItem(dialog, id));
  auto* b = dynamic_cast<QAbstractButton*>(w);
  if (!b) return false;
  b->click();
  return true;
}

bool SelectWidgetRows(HWND dialog, int id, const std::vector<int>& rows) {
  auto* t = dynamic_cast<QTreeWidget*>(ShownWidgetOf(::GetDlgItem(dialog, id)));
  if (!t) return false;
  t->clearSelection();
  for (int r : rows) {
    QTreeWidgetItem* item = t->topLevelItem(r);
    if (!item) return false;
    item->setSelected(true);
    t->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
  }
  return true;
}

bool GetWidgetSelectedRows(HWND dialog, int id, std::vector<int>* rows) {
  auto* t = dynamic_cast<QTreeWidget*>(ShownWidgetOf(::GetDlgItem(dialog, id)));
  if (!t || !rows) return false;
  rows->clear();
  for (int r = 0; r < t->topLevelItemCount(); ++r) {
    if (t->topLevelItem(r)->isSelected()) rows->push_back(r);
  }
  return true;
}

bool ClickWidgetHeader(HWND dialog, int id, int column) {
  auto* t = dynamic_cast<QTreeWidget*>(ShownWidgetOf(::GetDlgItem(dialog, id)));
  if (!t || column < 0 || column >= t->columnCount()) return false;
  emit t->header()->sectionClicked(column);
  return true;
}

bool PickWidgetEntry(HWND dialog, int id, int index) {
  auto* cb = dynamic_cast<QComboBox*>(ShownWidgetOf(::GetDlgItem(dialog, id)));
  if (!cb || index < 0 || index >= cb->count()) return false;
  cb->setCurrentIndex(index);
  emit cb->activated(index);
  return true;
}

bool OpenContextMenu(HWND dialog) {
  QWidget* w = ShownWidgetOf(dialog);
  if (!w) return false;
  const QPoint at(w->width() / 2, 8);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
  QCoreApplication::sendEvent(w, &event);
  return true;
}

std::vector<std::string> OpenMenuItems() {
  std::vector<std::string> out;
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!menu) return out;
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator()) out.push_back(S(a->text()));
  }
  return out;
}

bool ChooseOpenMenuItem(const std::string& text) {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!menu) return false;
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator() && S(a->text()) == text) {
      menu->setActiveAction(a);
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(menu, &enter);
      return true;
    }
  }
  return false;
}

void SetFolderOpener(std::function<bool(const std::string&)> opener) {
  FolderOpener() = std::move(opener);
}

bool GetOpenMessageBox(MessageBoxView* view) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box || !view) return false;
  view->caption = S(box->windowTitle());
  view->text = S(box->text());
  switch (box->icon()) {
    case QMessageBox::Critical:
      view->icon = MB_ICONERROR;
      break;
    case QMessageBox::Question:
      view->icon = MB_ICONQUESTION;
      break;
    case QMessageBox::Warning:
      view->icon = MB_ICONEXCLAMATION;
      break;
    case QMessageBox::Information:
      view->icon = MB_ICONINFORMATION;
      break;
    default:
      view->icon = 0;
      break;
  }
  const auto buttons = box->standardButtons();
  bool openFolder = false;
  for (QAbstractButton* button : box->buttons()) openFolder |= button->text() == kOpenFolderText;
  view->buttons = openFolder                        ? MB_OPENFOLDEROK
                  : (buttons & QMessageBox::Yes)    ? MB_YESNO
                  : (buttons & QMessageBox::Cancel) ? MB_OKCANCEL
                                                    : MB_OK;
  return true;
}

bool GetOpenFileDialog(std::string* title, std::string* directory) {
  auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (!dlg) return false;
  if (title) *title = S(dlg->windowTitle());
  if (directory) *directory = S(dlg->directory().absolutePath());
  return true;
}

bool ChooseInOpenFileDialog(const std::string& path) {
  auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (!dlg) return false;
  if (dlg->fileMode() == QFileDialog::Directory) {
    // A folder is chosen by entering it: the dialog then answers the folder
    // it shows, whatever its file list has selected by then.
    dlg->setDirectory(Q(path));
    dlg->selectFile(QString());
  } else {
    // As the operator types the name into the dialog's name field. Qt's
    // selectFile leaves that field alone once it holds the focus (as it does
    // soon after the dialog opens), and the dialog would then take the
    // folder shown instead of the name and stay open.
    const QFileInfo info(Q(path));
    dlg->setDirectory(info.absolutePath());
    if (auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit")) {
      edit->setText(info.fileName());
    } else {
      dlg->selectFile(Q(path));
    }
  }
  static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept, through the public slot
  return true;
}

bool PressMessageBoxButton(int id) {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (!box) return false;
  if (id == IDOPENFOLDER) {
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == kOpenFolderText) {
        button->click();
        return true;
      }
    }
    return false;
  }
  QMessageBox::StandardButton which = QMessageBox::NoButton;
  switch (id) {
    case IDOK:
      which = QMessageBox::Ok;
      break;
    case IDCANCEL:
      which = QMessageBox::Cancel;
      break;
    case IDYES:
      which = QMessageBox::Yes;
      break;
    case IDNO:
      which = QMessageBox::No;
      break;
    default:
      return false;
  }
  QAbstractButton* b = box->button(which);
  if (!b) return false;
  b->click();
  return true;
}

bool GrabDialog(HWND dialog, const std::string& pngPath) {
  QWidget* w = ShownWidgetOf(dialog);
  return w && w->grab().save(Q(pngPath), "PNG");
}

}  // namespace cardlark::qt
