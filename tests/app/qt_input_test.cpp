// The real window driven as a person drives it (offscreen): mouse clicks at
// a widget's centre given to its window, which decides what lies there, and
// key presses to the focused widget. Every push button, Enter and Escape, the
// tab order, row selection, header clicks and a scan of each kind of source
// from a source-list change; the geometry of every dialog against its
// template and the title bar's buttons from its styles. One test renders each
// dialog into PNG files in the build tree.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "cardlark_test/diskette_files.h"
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "fat_image_builder.h"
#include "framework/qt/qt_backend.h"
#include "framework/resources.h"
#include "framework/window.h"
#include "platform/drivetable.h"
#include "qt_watchdog.h"
#include "res/resource.h"

namespace cardlark {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// ---- Driving the window ---------------------------------------------------------

QWidget* Control(HWND dialog, int id) { return qt::WidgetOfWindow(::GetDlgItem(dialog, id)); }
QWidget* DialogWidget(UINT templateId) {
  HWND h = FindModalDialog(templateId);
  return h ? qt::WidgetOfWindow(h) : nullptr;
}

std::string DescribeWidget(QWidget* w) {
  if (!w) return "none";
  return std::string(w->metaObject()->className()) + " \"" + w->windowTitle().toStdString() + "\"";
}

// A left click at `pos` of `target`. The window decides which widget lies
// under the point as it does for the window system's clicks (the child at
// that point, passing over widgets transparent to the mouse); the click goes
// to that widget, so a control hidden under another loses it.
void ClickAt(QWidget* target, QPoint pos, Qt::KeyboardModifiers mods = {}) {
  ASSERT_NE(target, nullptr);
  QWidget* window = target->window();
  const QPoint inWindow = target->mapTo(window, pos);
  QWidget* hit = window->childAt(inWindow);
  if (!hit) hit = window;
  EXPECT_EQ(hit, target) << "the click at the centre of " << DescribeWidget(target) << " goes to "
                         << DescribeWidget(hit);
  QTest::mouseClick(hit, Qt::LeftButton, mods, hit->mapFrom(window, inWindow));
}
void ClickCentre(QWidget* w, Qt::KeyboardModifiers mods = {}) {
  ASSERT_NE(w, nullptr);
  ClickAt(w, w->rect().center(), mods);
}

// A key pressed and released on the widget that has the focus.
void Press(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
  QWidget* target = QApplication::focusWidget();
  if (!target) target = QApplication::activeModalWidget();
  ASSERT_NE(target, nullptr) << "no widget takes keys";
  QTest::keyClick(target, key, mods);
}

// The id of the control holding the keyboard focus (0: none of the dialog's).
int FocusedId(HWND dialog) {
  QWidget* focus = QApplication::focusWidget();
  WindowData* d = FindWindowData(dialog);
  if (!focus || !d) return 0;
  for (HWND h : d->children) {
    QWidget* w = qt::WidgetOfWindow(h);
    if (w && (w == focus || w->isAncestorOf(focus))) return FindWindowData(h)->id;
  }
  return 0;
}

// The ids the focus visits from the first, pressing Tab `count` times.
std::vector<int> TabWalk(HWND dialog, int count) {
  std::vector<int> ids{FocusedId(dialog)};
  for (int i = 0; i < count; ++i) {
    Press(Qt::Key_Tab);
    ids.push_back(FocusedId(dialog));
  }
  return ids;
}

// The tab stops as the template orders them, among the controls now shown
// and enabled.
std::vector<int> TemplateTabStops(HWND dialog) {
  std::vector<int> ids;
  for (HWND h : FindWindowData(dialog)->children) {
    const WindowData* c = FindWindowData(h);
    if ((c->style & WS_TABSTOP) && c->visible && c->enabled) ids.push_back(c->id);
  }
  return ids;
}

// True when the dialog made from `templateId` is the window on top, taking
// input. The offscreen platform has no window manager to activate a window
// shown over another; the test does what the window manager would.
bool OnTop(UINT templateId) {
  QWidget* w = DialogWidget(templateId);
  if (!w || !w->isVisible() || QApplication::activeModalWidget() != w) return false;
  if (QApplication::activeWindow() == w) return true;
  w->activateWindow();
  return false;
}
QMessageBox* OpenBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// A list of steps run one after another from Qt's event loop. Each step is
// scheduled before it runs, so a step that opens a modal dialog (whose loop
// does not return until it closes) leaves the script running inside it.
class Script {
 public:
  Script& Do(std::function<void()> action) {
    steps_.push_back({std::move(action), nullptr, {}});
    return *this;
  }
  Script& WaitFor(std::string what, std::function<bool()> ready) {
    steps_.push_back({nullptr, std::move(ready), std::move(what)});
    return *this;
  }
  Script& WaitForDialog(UINT templateId) {
    return WaitFor("dialog " + std::to_string(templateId),
                   [templateId] { return OnTop(templateId); });
  }
  // The model's change reaches the widgets from the event loop.
  Script& WaitForEnabled(UINT templateId, int id) {
    return WaitFor("control " + std::to_string(id) + " enabled", [templateId, id] {
      HWND h = FindModalDialog(templateId);
      return h && Control(h, id)->isEnabled();
    });
  }
  Script& Pause(int ms) {
    return WaitFor("a pause", [ms, t = std::make_shared<QElapsedTimer>()] {
      if (!t->isValid()) t->start();
      return t->elapsed() >= ms;
    });
  }
  void Start() {
    QTimer::singleShot(0, [this] { RunNext(); });
  }
  bool Finished() const { return finished_; }

 private:
  struct Step {
    std::function<void()> action;
    std::function<bool()> ready;
    std::string what;
  };

  void RunNext() {
    if (steps_.empty()) {
      finished_ = true;
      return;
    }
    Step& step = steps_.front();
    if (step.ready) {
      if (!waiting_.isValid()) waiting_.start();
      if (step.ready()) {
        waiting_.invalidate();
        steps_.pop_front();
        QTimer::singleShot(0, [this] { RunNext(); });
      } else if (waiting_.elapsed() > 30000) {
        ADD_FAILURE() << "timed out waiting for " << step.what
                      << "; on top: " << DescribeWidget(QApplication::activeModalWidget())
                      << ", active: " << DescribeWidget(QApplication::activeWindow())
                      << (OpenBox() ? ": " + OpenBox()->text().toStdString() : "");
        steps_.clear();
        CloseEverything();
      } else {
        QTimer::singleShot(20, [this] { RunNext(); });
      }
      return;
    }
    std::function<void()> action = std::move(step.action);
    steps_.pop_front();
    // The last step may close the window, and with it the loop that runs us.
    if (steps_.empty()) finished_ = true;
    QTimer::singleShot(20, [this] { RunNext(); });
    action();
  }

  // After a failure: closes whatever is open so that the test ends.
  static void CloseEverything() {
    QTimer::singleShot(50, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
          dialog && (qobject_cast<QMessageBox*>(dialog) || qobject_cast<QFileDialog*>(dialog))) {
        dialog->done(QDialog::Rejected);
      } else if (HWND h = ActiveModalWindow()) {
        SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
      } else {
        return;
      }
      CloseEverything();
    });
  }

  std::deque<Step> steps_;
  QElapsedTimer waiting_;
  bool finished_ = false;
};

// ---- The media ------------------------------------------------------------------

// The drives every test maps, built once per run: C: an empty folder, E: a
// folder holding a steno.bak of five jobs, F: a card image whose FAT volume
// holds the card's marker file, G: a raw volume image with one job.
struct Media {
  cardlark_test::TempDir dir;
  std::string cardImage, volumeImage;
  std::string problem;  // why the media could not be built

  Media() {
    std::filesystem::create_directories(dir / "C/out");
    cardlark_test::BackupFileLayout backup;
    for (int i = 0; i < 5; ++i) {
      backup.jobs.push_back(cardlark_test::MakeJob(10 + 5 * static_cast<std::size_t>(i),
                                                   0x60000000u + static_cast<unsigned>(i) * 7200));
    }
    dir.WriteFile("E/steno.bak", cardlark_test::BuildBackupFile(backup).bytes);

    cardlark_test::RawVolumeLayout volume;
    volume.sectors = 128;
    volume.strayJobs = {{40, cardlark_test::MakeJob(7)}};
    volumeImage = dir.WriteFile("volume.img", cardlark_test::BuildRawVolume(volume).bytes);

    if (!cardlark_test::FatToolsAvailable(false, &problem)) return;
    constexpr std::uint32_t kDiskSectors = 16065 * 6;
    constexpr std::uint32_t kPartitionStart = 1088;
    testsupport::CardLayout layout;
    layout.diskSectors = kDiskSectors;
    layout.partitions = {{0x0C, kPartitionStart, kDiskSectors - kPartitionStart}};
    testsupport::CardImageBuilder card(layout);
    for (std::uint32_t i = 0; i < 3; ++i) {
      testsupport::CardJob job;
      job.time = 1104589530 + i * 3600;
      job.packets = {testsupport::StrokePacket(testsupport::MakeStrokeEntries(40 + i))};
      job.minRecords = 2 + i;
      card.AddJob(job);
    }
    cardImage = dir / "card.img";
    if (!card.WriteImageFile(cardImage, &problem)) return;
    cardlark_test::FatImageOptions fat;
    fat.fatBits = 32;
    fat.volumeBytes = static_cast<std::uint64_t>(kDiskSectors - kPartitionStart) * 512;
    fat.jobs = {cardlark_test::FatJob::PutFile("ABCBackup.BIN", std::string("backup marker"))};
    const auto built = cardlark_test::BuildFatImage(fat, &problem);
    if (!built) return;
    const int fd = ::open(cardImage.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, built->bytes.data(), built->bytes.size(),
                           static_cast<off_t>(kPartitionStart) * 512) !=
                      static_cast<ssize_t>(built->bytes.size())) {
      problem = "cannot write the card's volume";
    }
    if (fd >= 0) ::close(fd);
  }

  static const Media& Get() {
    static const Media media;
    return media;
  }

  bool MapDrives() const {
    DriveTableOptions options;
    options.autoDrives = false;
    options.mappings = {{'C', dir / "C"}, {'E', dir / "E"}, {'G', volumeImage}};
    if (!cardImage.empty() && problem.empty()) options.mappings.push_back({'F', cardImage});
    std::string error;
    const bool ok = DriveTable::Instance().Configure(options, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
};

class QtInput : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)theApp;
    InstallCardlarkResources();
    ASSERT_TRUE(Media::Get().MapDrives());
  }
  void TearDown() override { DriveTable::Instance().Clear(); }

  // Runs the main window with `script`; returns DoModal's result.
  INT_PTR RunMainWindow(CVoskCFDlg& dlg, Script& script) {
    INT_PTR result = -1;
    char arg0[] = "qt_input_test";
    char* argv[] = {arg0, nullptr};
    qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
      script.Start();
      result = dlg.DoModal();
      return 0;
    });
    EXPECT_TRUE(script.Finished()) << "the window closed before the script's end";
    return result;
  }

  static HWND Main() { return FindModalDialog(IDD_VOSKCF_DIALOG); }
  static QTreeWidget* JobList() {
    return qobject_cast<QTreeWidget*>(Control(Main(), IDC_LIST_JOBS));
  }
  static QComboBox* SourceList() {
    return qobject_cast<QComboBox*>(Control(Main(), IDC_COMBO_SOURCE));
  }

  // Picks a source-list entry with the mouse: the list opens, then a click on
  // the entry.
  static void PickSourceByMouse(Script& s, const std::string& entry) {
    // The list opens from its arrow button; a click on its edit field only
    // puts the caret there.
    s.Do([] {
       QComboBox* list = SourceList();
       ClickAt(list, QPoint(list->width() - 6, list->height() / 2));
     })
        .WaitFor("the source list open", [] { return SourceList()->view()->isVisible(); })
        .Pause(600)  // a release this soon after the opening click would close the list
        .Do([entry] {
          QComboBox* list = SourceList();
          const int row = list->findText(QString::fromStdString(entry));
          ASSERT_GE(row, 0) << entry;
          QAbstractItemView* view = list->view();
          ClickAt(view->viewport(), view->visualRect(list->model()->index(row, 0)).center());
        });
  }

  // Waits for the scan a source change started to end back in the main window.
  static void WaitForScan(Script& s) {
    s.WaitFor("the Reading dialog", [] {
       return FindModalDialog(IDD_READING) != nullptr;
     }).WaitForDialog(IDD_VOSKCF_DIALOG);
  }

  // The box after a run, once the Extracting dialog has closed: its text is
  // kept in `text`, and the operator clicks its OK.
  static void CloseRunSummary(Script& s, std::string* text) {
    s.WaitFor("the run's summary", [] {
       return OpenBox() != nullptr && FindModalDialog(IDD_EXTRACTING) == nullptr;
     }).Do([text] {
      *text = OpenBox()->text().toStdString();
      ClickCentre(OpenBox()->button(QMessageBox::Ok));
    });
  }

  static std::vector<int> SelectedRows(CVoskCFDlg& dlg) {
    std::vector<int> rows;
    for (int i = dlg.m_lstJobs.GetNextItem(-1, LVNI_SELECTED); i != -1;
         i = dlg.m_lstJobs.GetNextItem(i, LVNI_SELECTED)) {
      rows.push_back(i);
    }
    return rows;
  }
  static std::vector<std::string> Column(CVoskCFDlg& dlg, int column) {
    std::vector<std::string> cells;
    for (int i = 0; i < dlg.m_lstJobs.GetItemCount(); ++i) {
      cells.push_back(dlg.m_lstJobs.GetItemText(i, column).str());
    }
    return cells;
  }
  static void ClickRow(int row, Qt::KeyboardModifiers mods = {}) {
    QTreeWidget* t = JobList();
    ClickAt(t->viewport(), t->visualItemRect(t->topLevelItem(row)).center(), mods);
  }
  static void ClickHeader(int column) {
    QHeaderView* h = JobList()->header();
    ClickAt(h->viewport(), QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2,
                                  h->height() / 2));
  }
};

// ---- Drive lists ------------------------------------------------------------------

// A card put into its reader while the window is open appears when the
// operator opens the source list with the mouse; the chosen entry stays.
TEST_F(QtInput, OpeningTheSourceListFindsACardInsertedMeanwhile) {
  cardlark_test::TempDir root;
  root.WriteText("proc/self/mountinfo", "1 0 254:1 / / rw - ext4 /dev/vda rw\n");
  root.WriteText("sys/block/vda/removable", "0");
  DriveTableOptions opts;
  opts.rootPrefix = root.path();
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));

  CVoskCFDlg dlg;
  Script s;
  std::vector<std::string> before, opened;
  std::string chosen;
  auto entries = [] {
    std::vector<std::string> items;
    for (int i = 0; i < SourceList()->count(); ++i)
      items.push_back(SourceList()->itemText(i).toStdString());
    return items;
  };
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        before = entries();
        // The desktop mounts a card that has just been put in.
        root.WriteText("proc/self/mountinfo",
                       "1 0 254:1 / / rw - ext4 /dev/vda rw\n"
                       "2 1 8:17 / /media/card rw - vfat /dev/sdb1 rw\n");
        root.WriteText("media/card/.keep", "");
        root.WriteText("sys/block/sdb/removable", "1");
        root.WriteText("sys/block/sdb/size", "2000000");
        root.WriteText("sys/block/sdb/sdb1/partition", "1");
        QComboBox* list = SourceList();
        ClickAt(list, QPoint(list->width() - 6, list->height() / 2));
      })
      .WaitFor("the source list open", [] { return SourceList()->view()->isVisible(); })
      .Do([&] {
        opened = entries();
        chosen = SourceList()->currentText().toStdString();
        SourceList()->hidePopup();
      })
      .Do([&] { ClickCentre(Control(Main(), IDCANCEL)); });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_THAT(before, ElementsAre("C:"));
  EXPECT_THAT(opened, ElementsAre("C:", "D:"));
  EXPECT_EQ(chosen, "C:");
  ASSERT_NE(DriveTable::Instance().Find('D'), nullptr);
  EXPECT_EQ(DriveTable::Instance().Find('D')->volumePath, "/dev/sdb1");
}

// ---- Buttons, Enter, Escape -----------------------------------------------------

// The main window's buttons take their clicks although the "Read Selected
// Files" group box, created after them, surrounds them; and so do the
// Options, About and message box buttons.
TEST_F(QtInput, EveryPushButtonTakesAClickAtItsCentre) {
  CVoskCFDlg dlg;
  Script s;
  std::map<int, int> clicks;
  std::unique_ptr<QSignalSpy> ok, option;
  bool optionsOpened = false, aboutOpened = false, aboutClosed = false, folderBrowserOpened = false,
       saveAsOpened = false;
  std::string abortNotice, okNotice;
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        // "OK" with an empty job list: its click reaches it, and it says why
        // nothing can be extracted.
        auto* button = qobject_cast<QPushButton*>(Control(Main(), IDC_READ_SELECTED));
        ok = std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
        ClickCentre(button);
      })
      .WaitFor("OK's notice", [] { return OpenBox() != nullptr; })
      .Do([&] {
        okNotice = OpenBox()->text().toStdString();
        ClickCentre(OpenBox()->button(QMessageBox::Ok));
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        // The button's own signal follows the command's handler, which
        // returned when its box closed.
        clicks[IDC_READ_SELECTED] = static_cast<int>(ok->count());
        auto* button = qobject_cast<QPushButton*>(Control(Main(), IDC_OPTION));
        option = std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
        ClickCentre(button);  // opens Options; the script goes on inside it
      })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] {
        optionsOpened = true;
        ClickCentre(Control(FindModalDialog(IDD_OPTIONS), IDC_OUTPUT_FOLDER));
      })
      .WaitForEnabled(IDD_OPTIONS, IDC_BROWSE)
      .Do([&] { ClickCentre(Control(FindModalDialog(IDD_OPTIONS), IDC_BROWSE)); })
      .WaitFor("the folder browser",
               [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); })
      .Do([&] {
        folderBrowserOpened = true;
        qobject_cast<QFileDialog*>(QApplication::activeModalWidget())->reject();
      })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] { ClickCentre(Control(FindModalDialog(IDD_OPTIONS), IDCANCEL)); })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        clicks[IDC_OPTION] = static_cast<int>(option->count());
        SendMessageA(Main(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
      })
      .WaitForDialog(IDD_ABOUTBOX)
      .Do([&] {
        aboutOpened = true;
        ClickCentre(Control(FindModalDialog(IDD_ABOUTBOX), IDOK));
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        aboutClosed = true;
        // Options' OK asks about a folder that does not exist.
        ClickCentre(Control(Main(), IDC_OPTION));
      })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] {
        HWND options = FindModalDialog(IDD_OPTIONS);
        ClickCentre(Control(options, IDC_OUTPUT_FOLDER));
        SetWindowTextA(::GetDlgItem(options, IDC_EDIT_FOLDER), "C:\\missing");
      })
      .Do([&] { ClickCentre(Control(FindModalDialog(IDD_OPTIONS), IDOK)); })
      .WaitFor("the question", [] { return OpenBox() != nullptr; })
      .Do([&] { ClickCentre(OpenBox()->button(QMessageBox::No)); })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] { ClickCentre(Control(FindModalDialog(IDD_OPTIONS), IDCANCEL)); })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        // "Print List" shows while its option is on; its click opens Save As.
        dlg.m_bPrintList = true;
        dlg.ShowOptionState();
      })
      .WaitFor("Print List shown", [] { return Control(Main(), IDC_PRINT_LIST)->isVisible(); })
      .Do([&] { ClickCentre(Control(Main(), IDC_PRINT_LIST)); })
      .WaitFor("Save As",
               [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); })
      .Do([&] {
        saveAsOpened = true;
        qobject_cast<QFileDialog*>(QApplication::activeModalWidget())->reject();
      })
      .WaitFor("the notice", [] { return OpenBox() != nullptr; })
      .Do([&] {
        abortNotice = OpenBox()->text().toStdString();
        ClickCentre(OpenBox()->button(QMessageBox::Ok));
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { ClickCentre(Control(Main(), IDCANCEL)); });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_TRUE(saveAsOpened);
  EXPECT_EQ(abortNotice, "Process Aborted by User") << "Cancel in Save As";
  EXPECT_EQ(clicks[IDC_READ_SELECTED], 1);
  EXPECT_EQ(okNotice, "Please select a drive that contains\nthe Backup Media.");
  EXPECT_EQ(clicks[IDC_OPTION], 1);
  EXPECT_TRUE(optionsOpened);
  EXPECT_TRUE(folderBrowserOpened);
  EXPECT_TRUE(aboutOpened);
  EXPECT_TRUE(aboutClosed);
  EXPECT_FALSE(dlg.m_bToFolder) << "Cancel keeps the options";
}

// Enter and Escape: Escape ends the main window with IDCANCEL; Enter on a
// push button presses it; Enter elsewhere produces IDOK, which ends the
// window. In Options, Enter in the edit field is OK and Escape is Cancel; the
// About box closes on both.
TEST_F(QtInput, EnterAndEscapeAsTheFrameworkGivesThem) {
  struct Case {
    const char* name;
    int focus;  // control of the main window to focus by Tab
    Qt::Key key;
    INT_PTR result;
  };
  for (const Case& c : {Case{"Escape", IDCANCEL, Qt::Key_Escape, IDCANCEL},
                        Case{"Enter on Quit", IDCANCEL, Qt::Key_Return, IDCANCEL},
                        Case{"Space on Quit", IDCANCEL, Qt::Key_Space, IDCANCEL}}) {
    SCOPED_TRACE(c.name);
    CVoskCFDlg dlg;
    Script s;
    s.WaitForDialog(IDD_VOSKCF_DIALOG).Do([&] {
      for (int i = 0; i < 10 && FocusedId(Main()) != c.focus; ++i) Press(Qt::Key_Tab);
      ASSERT_EQ(FocusedId(Main()), c.focus);
      Press(c.key);
    });
    EXPECT_EQ(RunMainWindow(dlg, s), c.result);
  }

  CVoskCFDlg dlg;
  Script s;
  bool optionsByEnter = false, escapeClosedOptions = false, aboutByEnter = false,
       aboutByEscape = false;
  const std::string folder = "C:\\out";
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        for (int i = 0; i < 10 && FocusedId(Main()) != IDC_OPTION; ++i) Press(Qt::Key_Tab);
        Press(Qt::Key_Return);  // Enter on "&Option" presses it
      })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] {
        optionsByEnter = true;
        Press(Qt::Key_Escape);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        escapeClosedOptions = true;
        ClickCentre(Control(Main(), IDC_OPTION));
      })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] { ClickCentre(Control(FindModalDialog(IDD_OPTIONS), IDC_OUTPUT_FOLDER)); })
      .WaitForEnabled(IDD_OPTIONS, IDC_EDIT_FOLDER)
      .Do([&] { ClickCentre(Control(FindModalDialog(IDD_OPTIONS), IDC_EDIT_FOLDER)); })
      .WaitFor("the folder field focused",
               [] { return FocusedId(FindModalDialog(IDD_OPTIONS)) == IDC_EDIT_FOLDER; })
      .Do([&] {
        Press(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(folder));
        Press(Qt::Key_Return);  // OK: the folder exists, the dialog closes
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { SendMessageA(Main(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0); })
      .WaitForDialog(IDD_ABOUTBOX)
      .Do([&] {
        aboutByEnter = true;
        Press(Qt::Key_Return);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { SendMessageA(Main(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0); })
      .WaitForDialog(IDD_ABOUTBOX)
      .Do([&] {
        aboutByEscape = true;
        Press(Qt::Key_Escape);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { Press(Qt::Key_Escape); });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_TRUE(optionsByEnter);
  EXPECT_TRUE(escapeClosedOptions);
  EXPECT_TRUE(dlg.m_bToFolder) << "Enter in the folder field is OK";
  EXPECT_EQ(dlg.m_strFolder.str(), "C:\\out");
  EXPECT_TRUE(aboutByEnter);
  EXPECT_TRUE(aboutByEscape);
}

// Enter on the job list extracts the rows the mouse selected, and so does a
// double click on a row; Enter on a drive list does nothing, and the window
// stays open until Escape.
TEST_F(QtInput, EnterInTheJobListAndADoubleClickExtract) {
  const std::string out = Media::Get().dir / "C";
  CVoskCFDlg dlg;
  Script s;
  bool openAfterEnterOnDest = false;
  std::vector<std::string> afterEnter, afterDoubleClick;
  std::string summaryAfterEnter, summaryAfterDoubleClick;
  // The stroke files written so far (a second run takes the next set number).
  auto written = [&] {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename();
      if (name.rfind("FILE.", 0) == 0) files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  s.WaitForDialog(IDD_VOSKCF_DIALOG);
  PickSourceByMouse(s, "E:");
  WaitForScan(s);
  s.Do([&] {
     // Enter on the destination list (C:, an empty folder): nothing happens.
     while (FocusedId(Main()) != IDC_COMBO_DEST) Press(Qt::Key_Tab);
     ClickRow(1);
     while (FocusedId(Main()) != IDC_COMBO_DEST) Press(Qt::Key_Tab);
     Press(Qt::Key_Return);
   })
      .Pause(300)
      .Do([&] {
        openAfterEnterOnDest = OnTop(IDD_VOSKCF_DIALOG) && written().empty();
        ClickRow(1);
        ClickRow(2, Qt::ControlModifier);
        ASSERT_EQ(FocusedId(Main()), IDC_LIST_JOBS);
        Press(Qt::Key_Return);
      })
      .WaitFor("the Extracting dialog", [] { return FindModalDialog(IDD_EXTRACTING) != nullptr; });
  CloseRunSummary(s, &summaryAfterEnter);
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        afterEnter = written();
        QTreeWidget* t = JobList();
        const QPoint at = t->visualItemRect(t->topLevelItem(4)).center();
        // A double click as the window system delivers one: a click, then
        // the second press as a double click, then its release.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, at);
      })
      .WaitFor("the Extracting dialog", [] { return FindModalDialog(IDD_EXTRACTING) != nullptr; });
  CloseRunSummary(s, &summaryAfterDoubleClick);
  s.WaitForDialog(IDD_VOSKCF_DIALOG).Do([&] {
    afterDoubleClick = written();
    Press(Qt::Key_Escape);
  });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_TRUE(openAfterEnterOnDest);
  EXPECT_EQ(summaryAfterEnter, "2 jobs written to " + out + "/");
  EXPECT_EQ(summaryAfterDoubleClick, "1 job written to " + out + "/");
  EXPECT_THAT(afterEnter, ElementsAre("FILE.002", "FILE.003"));
  EXPECT_THAT(afterDoubleClick, ElementsAre("FILE.002", "FILE.003", "FILE.105"));
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    if (entry.path().filename() != "out") std::filesystem::remove_all(entry.path());
  }
}

// A click on the Strokes heading sorts by strokes, a second click turns the
// direction; the first row is then the longest job, and Enter writes that
// job, not the one that stood there before the sort.
TEST_F(QtInput, AfterASortEnterWritesTheJobOfTheRowSelected) {
  const std::string out = Media::Get().dir / "C";
  CVoskCFDlg dlg;
  Script s;
  std::vector<std::string> names, namesAfterRun;
  std::string summary;
  s.WaitForDialog(IDD_VOSKCF_DIALOG);
  PickSourceByMouse(s, "E:");
  WaitForScan(s);
  s.Do([&] {
     ClickHeader(4);
     ClickHeader(4);
     names = Column(dlg, 0);
     ClickRow(0);
     Press(Qt::Key_Return);
   }).WaitFor("the Extracting dialog", [] { return FindModalDialog(IDD_EXTRACTING) != nullptr; });
  CloseRunSummary(s, &summary);
  s.WaitForDialog(IDD_VOSKCF_DIALOG).Do([&] {
    namesAfterRun = Column(dlg, 0);
    Press(Qt::Key_Escape);
  });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_THAT(names, ElementsAre("VOSK.005", "VOSK.004", "VOSK.003", "VOSK.002", "VOSK.001"));
  EXPECT_EQ(summary, "1 job written to " + out + "/");
  // The row written keeps its mark, in the order the sort left.
  EXPECT_THAT(namesAfterRun,
              ElementsAre("VOSK.005 (written)", "VOSK.004", "VOSK.003", "VOSK.002", "VOSK.001"));
  // The fifth job of the backup: 30 strokes.
  const auto fifth = cardlark_test::MakeJob(30, 0x60000000u + 4 * 7200);
  EXPECT_EQ(cardlark_test::ReadHostFile(out + "/FILE.001"),
            cardlark_test::StrokeFileBytes(fifth.strokes));
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    if (entry.path().filename() != "out") std::filesystem::remove_all(entry.path());
  }
}

// The Reading dialog's Cancel, by a click and by Escape: the scan stops and
// the main window says so.
TEST_F(QtInput, ReadingCancelsByItsButtonAndByEscape) {
  CVoskCFDlg dlg;
  Script s;
  std::vector<std::string> notices;
  auto cancelReading = [&](std::function<void()> how) {
    PickSourceByMouse(s, "E:");
    s.WaitForDialog(IDD_READING)
        .Do(how)
        .WaitFor("the notice", [] { return OpenBox() != nullptr; })
        .Do([&] {
          notices.push_back(OpenBox()->text().toStdString());
          ClickCentre(OpenBox()->button(QMessageBox::Ok));
        })
        .WaitForDialog(IDD_VOSKCF_DIALOG)
        .Do([&] { notices.push_back(std::to_string(dlg.m_lstJobs.GetItemCount()) + " rows"); });
    // Back to C: so that the next pick of E: is a change again.
    PickSourceByMouse(s, "C:");
    s.WaitFor("the notice", [] { return OpenBox() != nullptr; })
        .Do([] { Press(Qt::Key_Return); })
        .WaitForDialog(IDD_VOSKCF_DIALOG);
  };
  s.WaitForDialog(IDD_VOSKCF_DIALOG);
  cancelReading([] { ClickCentre(Control(FindModalDialog(IDD_READING), IDCANCEL)); });
  cancelReading([] { Press(Qt::Key_Escape); });
  s.Do([] { Press(Qt::Key_Escape); });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  const std::string canceled = "Reading of the Backup Files has been canceled.";
  EXPECT_THAT(notices, ElementsAre(canceled, "0 rows", canceled, "0 rows"));
}

// ---- Tab order ------------------------------------------------------------------

TEST_F(QtInput, TabVisitsTheTemplatesTabStopsInOrder) {
  CVoskCFDlg dlg;
  Script s;
  std::vector<int> mainWalk, mainStops, optionsWalk, optionsStops, optionsWalkOn, optionsStopsOn;
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        mainStops = TemplateTabStops(Main());
        mainWalk = TabWalk(Main(), static_cast<int>(mainStops.size()));
      })
      .Do([&] { ClickCentre(Control(Main(), IDC_OPTION)); })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] {
        HWND options = FindModalDialog(IDD_OPTIONS);
        optionsStops = TemplateTabStops(options);
        optionsWalk = TabWalk(options, static_cast<int>(optionsStops.size()));
        // "Output Folder" turns on the field and Browse, which join the walk.
        ClickCentre(Control(options, IDC_OUTPUT_FOLDER));
      })
      .WaitForEnabled(IDD_OPTIONS, IDC_EDIT_FOLDER)
      .Do([&] {
        HWND options = FindModalDialog(IDD_OPTIONS);
        optionsStopsOn = TemplateTabStops(options);
        while (FocusedId(options) != IDOK) Press(Qt::Key_Tab);
        optionsWalkOn = TabWalk(options, static_cast<int>(optionsStopsOn.size()));
        Press(Qt::Key_Escape);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { Press(Qt::Key_Escape); });
  RunMainWindow(dlg, s);

  // The focus starts on the first tab stop and comes back to it.
  EXPECT_THAT(mainStops, ElementsAre(IDCANCEL, IDC_LIST_JOBS, IDC_COMBO_SOURCE, IDC_COMBO_DEST,
                                     IDC_READ_SELECTED, IDC_OPTION));
  std::vector<int> expected = mainStops;
  expected.push_back(mainStops.front());
  EXPECT_THAT(mainWalk, ElementsAreArray(expected));

  EXPECT_THAT(optionsStops, ElementsAre(IDOK, IDCANCEL, IDC_OUTPUT_FOLDER));
  expected = optionsStops;
  expected.push_back(optionsStops.front());
  EXPECT_THAT(optionsWalk, ElementsAreArray(expected));

  EXPECT_THAT(optionsStopsOn,
              ElementsAre(IDOK, IDCANCEL, IDC_OUTPUT_FOLDER, IDC_BROWSE, IDC_EDIT_FOLDER));
  expected = optionsStopsOn;
  expected.push_back(optionsStopsOn.front());
  EXPECT_THAT(optionsWalkOn, ElementsAreArray(expected));
}

// ---- Scans, rows and headers ----------------------------------------------------

// Each kind of source scanned from a change of the source list: the backup
// file picked with the mouse, the card with the keyboard's arrow key; rows
// selected with click, Shift and Ctrl; header clicks.
TEST_F(QtInput, ScansFromTheSourceListAndRowsSelectAsClicked) {
  if (!Media::Get().problem.empty()) GTEST_SKIP() << Media::Get().problem;
  cardlark_test::ScopedTimeZone utc{"UTC"};
  CVoskCFDlg dlg;
  Script s;
  std::vector<std::string> backupNames, cardNames, cardHeadings;
  std::vector<int> afterClick, afterShift, afterCtrl, afterCtrlAgain, afterHeader;
  int sortColumn = -1, sortColumnNext = -1;
  bool ascending = true;
  s.WaitForDialog(IDD_VOSKCF_DIALOG);
  PickSourceByMouse(s, "E:");
  WaitForScan(s);
  s.Do([&] {
     backupNames = Column(dlg, 0);
     ClickRow(1);
     afterClick = SelectedRows(dlg);
     ClickRow(3, Qt::ShiftModifier);
     afterShift = SelectedRows(dlg);
     ClickRow(0, Qt::ControlModifier);
     afterCtrl = SelectedRows(dlg);
     ClickRow(2, Qt::ControlModifier);
     afterCtrlAgain = SelectedRows(dlg);
   })
      .Do([&] {
        ClickHeader(0);
        sortColumn = dlg.m_nSortColumn;
        ascending = dlg.m_bSortAscending;
        afterHeader = SelectedRows(dlg);
        ClickHeader(1);
        sortColumnNext = dlg.m_nSortColumn;
      })
      .Do([&] {
        // The arrow key on the focused source list moves to the next entry.
        while (FocusedId(Main()) != IDC_COMBO_SOURCE) Press(Qt::Key_Tab);
        Press(Qt::Key_Down);
      });
  WaitForScan(s);
  s.Do([&] {
    cardNames = Column(dlg, 0);
    for (const auto& col : FindWindowData(::GetDlgItem(Main(), IDC_LIST_JOBS))->columns) {
      cardHeadings.push_back(col.text);
    }
    ClickCentre(Control(Main(), IDCANCEL));
  });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);

  EXPECT_THAT(backupNames, ElementsAre("VOSK.001", "VOSK.002", "VOSK.003", "VOSK.004", "VOSK.005"));
  EXPECT_THAT(afterClick, ElementsAre(1));
  EXPECT_THAT(afterShift, ElementsAre(1, 2, 3));
  EXPECT_THAT(afterCtrl, ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(afterCtrlAgain, ElementsAre(0, 1, 3));
  EXPECT_EQ(sortColumn, 0);
  EXPECT_FALSE(ascending) << "column 0 again: the direction turns";
  EXPECT_TRUE(afterHeader.empty()) << "the rows are rebuilt";
  EXPECT_EQ(sortColumnNext, 1);
  EXPECT_EQ(cardNames.size(), 3u);
  EXPECT_THAT(cardHeadings, ElementsAre("Job Name", "Size"));
  EXPECT_TRUE(dlg.m_bCardSource);
  EXPECT_EQ(dlg.m_strSource.str(), "F:\\???Backup.BIN");
}

// Recovery mode: a raw volume scanned after a pick in the source list.
TEST_F(QtInput, RawVolumeScanFromTheSourceList) {
  cardlark_test::ScopedTimeZone utc{"UTC"};
  CVoskCFDlg dlg;
  Script s;
  std::vector<std::string> names, strokes;
  s.WaitForDialog(IDD_VOSKCF_DIALOG).Do([&] { dlg.m_bRawDrive = true; });
  PickSourceByMouse(s, "G:");
  WaitForScan(s);
  s.Do([&] {
    names = Column(dlg, 0);
    strokes = Column(dlg, 4);
    Press(Qt::Key_Escape);
  });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_THAT(names, ElementsAre("VOSK.001"));
  EXPECT_THAT(strokes, ElementsAre("7"));
  EXPECT_EQ(dlg.m_strSource.str(), "\\\\.\\G:");
}

// A raw volume with an unreadable sector inside its job: the window tells so
// once after the scan, and once more after the job is written out, each in a
// box the operator closes with its OK button.
TEST_F(QtInput, UnreadableSectorsAreToldAfterTheScanAndAfterTheExtraction) {
  cardlark_test::RawVolumeLayout volume;
  volume.sectors = 128;
  volume.strayJobs = {{40, cardlark_test::MakeJob(200)}};  // records on sectors 40-43
  MediumFaults faults;
  faults.badSectors = {42};
  DriveTable::Instance().MapMemoryDisk(
      'V', DRIVE_REMOVABLE,
      std::make_shared<FaultyDevice>(MakeMemoryDevice(cardlark_test::BuildRawVolume(volume).bytes),
                                     faults));
  const std::string out = Media::Get().dir / "C";
  CVoskCFDlg dlg;
  Script s;
  std::vector<std::string> notices;
  std::string summary;
  auto closeNotice = [&] {
    notices.push_back(OpenBox()->text().toStdString());
    ClickCentre(OpenBox()->button(QMessageBox::Ok));
  };
  s.WaitForDialog(IDD_VOSKCF_DIALOG).Do([&] { dlg.m_bRawDrive = true; });
  PickSourceByMouse(s, "V:");
  s.WaitFor("the scan's notice", [] { return OpenBox() != nullptr; })
      .Do(closeNotice)
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        ASSERT_TRUE(qt::PickWidgetEntry(Main(), IDC_COMBO_DEST, 0));
        ClickRow(0);
        ClickCentre(Control(Main(), IDC_READ_SELECTED));
      })
      .WaitFor("the extraction's notice",
               [] { return OpenBox() != nullptr && FindModalDialog(IDD_EXTRACTING) == nullptr; })
      .Do(closeNotice);
  // The notice comes first; the summary after it.
  CloseRunSummary(s, &summary);
  s.WaitForDialog(IDD_VOSKCF_DIALOG).Do([] { Press(Qt::Key_Escape); });
  RunMainWindow(dlg, s);
  const std::string told =
      "1 unreadable sector(s) on drive V: were read as zeros.\nJobs lying on them may be "
      "incomplete.";
  EXPECT_THAT(notices, ElementsAre(told, told));
  EXPECT_EQ(summary, "1 job written to " + out + "/");
  // The job's strokes up to the unreadable sector were written, the zeros
  // ended it there: 63 strokes after the start unit in sector 40 and 64 in
  // sector 41, 4 bytes each plus the file's end byte.
  EXPECT_EQ(std::filesystem::file_size(out + "/FILE.001"), 4u * (63 + 64) + 1);
  std::filesystem::remove(out + "/FILE.001");
  std::filesystem::remove_all(out + "/Text");
}

// ---- Tooltips -------------------------------------------------------------------

TEST_F(QtInput, DriveListsTellWhatEachLetterStandsFor) {
  CVoskCFDlg dlg;
  Script s;
  std::vector<std::string> entryTips;
  std::string listTip, listTipAfter;
  s.WaitForDialog(IDD_VOSKCF_DIALOG).Do([&] {
    QComboBox* list = SourceList();
    for (int i = 0; i < list->count(); ++i) {
      entryTips.push_back(list->itemData(i, Qt::ToolTipRole).toString().toStdString());
    }
    listTip = list->toolTip().toStdString();
    while (FocusedId(Main()) != IDC_COMBO_SOURCE) Press(Qt::Key_Tab);
    Press(Qt::Key_Down);
  });
  WaitForScan(s);
  s.Do([&] {
    listTipAfter = SourceList()->toolTip().toStdString();
    Press(Qt::Key_Escape);
  });
  RunMainWindow(dlg, s);
  const Media& m = Media::Get();
  std::vector<std::string> expected = {"C: folder " + (m.dir / "C"), "E: folder " + (m.dir / "E")};
  if (m.problem.empty()) expected.push_back("F: image file " + m.cardImage);
  expected.push_back("G: image file " + m.volumeImage);
  EXPECT_THAT(entryTips, ElementsAreArray(expected));
  EXPECT_EQ(listTip, expected[0]) << "the list names its selected entry";
  EXPECT_EQ(listTipAfter, expected[1]);
}

// ---- Geometry and frames --------------------------------------------------------

// Base units of a template's font, measured here as Windows measures them.
QPoint BaseUnits(const DialogTemplate& t) {
  const QFontMetrics fm(QFont(t.fontName, t.pointSize));
  const int width = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return QPoint((width / 26 + 1) / 2, fm.height());
}

// Every control of the dialog on top lies within one pixel of its template
// place converted from dialog units; the dialog's client area too.
void ExpectTemplateGeometry(UINT templateId) {
  SCOPED_TRACE("dialog " + std::to_string(templateId));
  HWND h = FindModalDialog(templateId);
  ASSERT_NE(h, nullptr);
  const DialogTemplate& t = *FindDialogTemplate(templateId);
  const QPoint base = BaseUnits(t);
  auto px = [&](int du, bool horizontal) {
    return horizontal ? (du * base.x() + 2) / 4 : (du * base.y() + 4) / 8;
  };
  QWidget* dialog = qt::WidgetOfWindow(h);
  EXPECT_NEAR(dialog->width(), px(t.cx, true), 1);
  EXPECT_NEAR(dialog->height(), px(t.cy, false), 1);
  const std::vector<HWND>& children = FindWindowData(h)->children;
  ASSERT_EQ(children.size(), t.itemCount);
  for (std::size_t i = 0; i < t.itemCount; ++i) {
    const DialogItemTemplate& item = t.items[i];
    SCOPED_TRACE(std::string("control ") + std::to_string(item.id) + " \"" + item.text + "\"");
    QWidget* w = qt::WidgetOfWindow(children[i]);
    ASSERT_NE(w, nullptr);
    const QRect g = w->geometry();
    EXPECT_NEAR(g.left(), px(item.x, true), 1);
    EXPECT_NEAR(g.top(), px(item.y, false), 1);
    EXPECT_NEAR(g.width(), px(item.cx, true), 1);
    // A combo box's template height includes its drop-down list.
    if (std::string(item.className) != "ComboBox") {
      EXPECT_NEAR(g.height(), px(item.cy, false), 1);
    }
  }
}

// The Extracting template shown by a plain dialog: its geometry and frame
// come from the same conversion as every other dialog's.
TEST_F(QtInput, ExtractingTemplateLiesAsItsNumbers) {
  CDialog dlg(IDD_EXTRACTING);
  Script s;
  s.WaitForDialog(IDD_EXTRACTING).Do([&] {
    ExpectTemplateGeometry(IDD_EXTRACTING);
    Press(Qt::Key_Escape);
  });
  INT_PTR result = -1;
  char arg0[] = "qt_input_test";
  char* argv[] = {arg0, nullptr};
  qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    s.Start();
    result = dlg.DoModal();
    return 0;
  });
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(result, IDCANCEL);
}

struct Frame {
  bool window, title, close, minimize, maximize;
};
Frame FrameOf(QWidget* w) {
  const Qt::WindowFlags f = w->windowFlags();
  return {(f & Qt::WindowType_Mask) == Qt::Window, f.testFlag(Qt::WindowTitleHint),
          f.testFlag(Qt::WindowCloseButtonHint), f.testFlag(Qt::WindowMinimizeButtonHint),
          f.testFlag(Qt::WindowMaximizeButtonHint)};
}
void ExpectFrame(QWidget* w, Frame expected, const char* what) {
  ASSERT_NE(w, nullptr) << what;
  const Frame f = FrameOf(w);
  EXPECT_EQ(f.window, expected.window) << what;
  EXPECT_EQ(f.title, expected.title) << what;
  EXPECT_EQ(f.close, expected.close) << what;
  EXPECT_EQ(f.minimize, expected.minimize) << what;
  EXPECT_EQ(f.maximize, expected.maximize) << what;
  // A window with maximize has a sizing border, from its template size up;
  // any other has a fixed size, which its frame cannot change.
  if (expected.maximize) {
    EXPECT_EQ(w->minimumSize(), w->size()) << what;
    EXPECT_GT(w->maximumSize().width(), w->width()) << what;
  } else if (!qobject_cast<QMessageBox*>(w)) {
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << what;
  }
}

TEST_F(QtInput, DialogsLieAsTheirTemplatesAndFramesFollowTheirStyles) {
  CVoskCFDlg dlg;
  Script s;
  // The main window: a task-bar window with minimize and, with its sizing
  // border, maximize. The modal dialogs and message boxes: caption and close
  // box only.
  const Frame mainFrame{true, true, true, true, true};
  const Frame modalFrame{false, true, true, false, false};
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        ExpectTemplateGeometry(IDD_VOSKCF_DIALOG);
        ExpectFrame(DialogWidget(IDD_VOSKCF_DIALOG), mainFrame, "main window");
        SendMessageA(Main(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
      })
      .WaitForDialog(IDD_ABOUTBOX)
      .Do([&] {
        ExpectTemplateGeometry(IDD_ABOUTBOX);
        ExpectFrame(DialogWidget(IDD_ABOUTBOX), modalFrame, "About");
        Press(Qt::Key_Escape);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { ClickCentre(Control(Main(), IDC_OPTION)); })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] {
        ExpectTemplateGeometry(IDD_OPTIONS);
        ExpectFrame(DialogWidget(IDD_OPTIONS), modalFrame, "Options");
        Press(Qt::Key_Escape);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG);
  PickSourceByMouse(s, "E:");
  s.WaitForDialog(IDD_READING)
      .Do([&] {
        ExpectTemplateGeometry(IDD_READING);
        ExpectFrame(DialogWidget(IDD_READING), modalFrame, "Reading");
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG);
  // The empty drive C: picked again reports its missing backup.
  PickSourceByMouse(s, "C:");
  s.WaitFor("the message box", [] { return OpenBox() != nullptr; })
      .Do([&] {
        ExpectFrame(OpenBox(), modalFrame, "message box");
        ClickCentre(OpenBox()->button(QMessageBox::Ok));
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { Press(Qt::Key_Escape); });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
}

// ---- A bad command line ---------------------------------------------------------

TEST_F(QtInput, ABadDriveOptionIsShownInAMessageBoxBeforeAnyWindow) {
  std::string text, caption;
  bool windowSeen = false;
  int result = 0;
  char arg0[] = "qt_input_test";
  char* argv[] = {arg0, nullptr};
  const std::string missing = Media::Get().dir / "missing.img";
  qt::RunWithQt(1, argv, [&](const std::vector<std::string>&) {
    Script s;
    s.WaitFor("the message box", [] { return OpenBox() != nullptr; }).Do([&] {
      windowSeen = FindModalDialog(IDD_VOSKCF_DIALOG) != nullptr;
      text = OpenBox()->text().toStdString();
      caption = OpenBox()->windowTitle().toStdString();
      ClickCentre(OpenBox()->button(QMessageBox::Ok));
    });
    s.Start();
    result = RunCardlarkProgram({"--drive", "E=" + missing});
    EXPECT_TRUE(s.Finished());
    return 0;
  });
  EXPECT_EQ(result, 2);
  EXPECT_FALSE(windowSeen);
  EXPECT_EQ(caption, "Cardlark");
  EXPECT_THAT(text, ::testing::StartsWith("Cardlark cannot start with this command line:"));
  EXPECT_THAT(text, ::testing::HasSubstr(missing));
}

// ---- Screenshots ----------------------------------------------------------------

// Renders each dialog with representative content into PNG files:
// CARDLARK_SCREENSHOTS_DIR, or the build tree's screenshots folder.
// An operator with a damaged volume: "Advanced Options..." from the window's
// context menu shows every switch; Recovery Mode by a click, OK by Enter; the
// window then shows All-in-One, and the volume picked as the source is
// searched sector by sector and its job written by OK. Both new states are
// rendered into PNG files.
TEST_F(QtInput, AdvancedOptionsFromTheContextMenuThenARecoveryExtraction) {
  cardlark_test::ScopedTimeZone utc{"UTC"};
  const char* env = std::getenv("CARDLARK_SCREENSHOTS_DIR");
  const std::string shots = env && *env ? env : CARDLARK_SCREENSHOTS_DEFAULT_DIR;
  std::filesystem::create_directories(shots);
  const std::string out = Media::Get().dir / "C";
  CVoskCFDlg dlg;
  Script s;
  std::vector<std::string> menu;
  bool allInOneBefore = true, allInOneAfter = false, optionsGrabbed = false, mainGrabbed = false;
  std::vector<std::string> names;
  std::string summary;
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        allInOneBefore = Control(Main(), IDC_ALL_IN_ONE)->isVisible();
        qt::OpenContextMenu(Main());  // runs modally: the next steps run inside it
      })
      .WaitFor("the context menu", [] { return !qt::OpenMenuItems().empty(); })
      .Do([&] {
        menu = qt::OpenMenuItems();
        qt::ChooseOpenMenuItem("Advanced Options...");
      })
      .WaitForDialog(IDD_OPTIONS_ADVANCED)
      .Do([&] { ClickCentre(Control(FindModalDialog(IDD_OPTIONS_ADVANCED), IDC_RECOVERY_MODE)); })
      .WaitFor("Recovery Mode checked",
               [] {
                 auto* b = qobject_cast<QAbstractButton*>(
                     Control(FindModalDialog(IDD_OPTIONS_ADVANCED), IDC_RECOVERY_MODE));
                 return b && b->isChecked();
               })
      .Do([&] {
        optionsGrabbed = DialogWidget(IDD_OPTIONS_ADVANCED)
                             ->grab()
                             .save(QString::fromStdString(shots + "/options-advanced.png"), "PNG");
        Press(Qt::Key_Return);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG);
  PickSourceByMouse(s, "G:");
  WaitForScan(s);
  s.Do([&] {
     allInOneAfter = Control(Main(), IDC_ALL_IN_ONE)->isVisible();
     names = Column(dlg, 0);
     // The destination: C:, an empty folder (the list starts on E:).
     ASSERT_TRUE(qt::PickWidgetEntry(Main(), IDC_COMBO_DEST, 0));
     ClickRow(0);
     mainGrabbed = DialogWidget(IDD_VOSKCF_DIALOG)
                       ->grab()
                       .save(QString::fromStdString(shots + "/main-advanced-recovery.png"), "PNG");
     ClickCentre(Control(Main(), IDC_READ_SELECTED));
   }).WaitFor("the Extracting dialog", [] { return FindModalDialog(IDD_EXTRACTING) != nullptr; });
  CloseRunSummary(s, &summary);
  s.WaitForDialog(IDD_VOSKCF_DIALOG).Do([&] { Press(Qt::Key_Escape); });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_THAT(menu, ElementsAre("&About Cardlark...", "Advanced Options..."));
  EXPECT_EQ(summary, "1 job written to " + out + "/");
  EXPECT_FALSE(allInOneBefore);
  EXPECT_TRUE(allInOneAfter);
  EXPECT_TRUE(dlg.m_bRawDrive);
  EXPECT_THAT(names, ElementsAre("VOSK.001"));
  EXPECT_TRUE(std::filesystem::exists(out + "/FILE.001")) << "the job found on the volume";
  EXPECT_TRUE(optionsGrabbed);
  EXPECT_TRUE(mainGrabbed);
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    if (entry.path().filename() != "out") std::filesystem::remove_all(entry.path());
  }
}

// The window grows as a window manager grows it, and maximizes: the job list
// takes the growth, the controls below it move down with the bottom edge,
// the rest keeps its place; it never shrinks below its template size. A long
// output folder loses its middle, with the whole path in the tooltip.
TEST_F(QtInput, TheWindowGrowsAroundItsJobListAndElidesALongFolder) {
  const std::string longFolder =
      Media::Get().dir / "C/out/a-folder-with-a-rather-long-name/and-another-one-below-it";
  std::filesystem::create_directories(longFolder);
  CVoskCFDlg dlg;
  Script s;
  QRect list0, quit0, source0, list1, quit1, source1, listMax, quitMax;
  QSize size0, smallest;
  QString folderText, folderTip;
  bool grabbed = false;
  QSize closingSize, reopenedSize;
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        list0 = Control(Main(), IDC_LIST_JOBS)->geometry();
        quit0 = Control(Main(), IDCANCEL)->geometry();
        source0 = Control(Main(), IDC_COMBO_SOURCE)->geometry();
        QWidget* win = DialogWidget(IDD_VOSKCF_DIALOG);
        size0 = win->size();
        win->resize(win->width() + 200, win->height() + 300);
      })
      .Pause(50)
      .Do([&] {
        list1 = Control(Main(), IDC_LIST_JOBS)->geometry();
        quit1 = Control(Main(), IDCANCEL)->geometry();
        source1 = Control(Main(), IDC_COMBO_SOURCE)->geometry();
        QWidget* win = DialogWidget(IDD_VOSKCF_DIALOG);
        win->resize(10, 10);
        smallest = win->size();
        win->showMaximized();
      })
      .Pause(100)
      .Do([&] {
        listMax = Control(Main(), IDC_LIST_JOBS)->geometry();
        quitMax = Control(Main(), IDCANCEL)->geometry();
        DialogWidget(IDD_VOSKCF_DIALOG)->showNormal();
        // The output folder as the Options dialog leaves it after OK.
        dlg.m_bToFolder = true;
        dlg.m_strFolder = ("C:\\out\\a-folder-with-a-rather-long-name\\and-another-one-below-it");
        dlg.ShowOptionState();
      })
      .Pause(50)
      .Do([&] {
        auto* label = qobject_cast<QLabel*>(Control(Main(), IDC_OUTPUT_FOLDER_TEXT));
        ASSERT_NE(label, nullptr);
        const char* env = std::getenv("CARDLARK_SCREENSHOTS_DIR");
        const std::string shots = env && *env ? env : CARDLARK_SCREENSHOTS_DEFAULT_DIR;
        std::filesystem::create_directories(shots);
        QWidget* win = DialogWidget(IDD_VOSKCF_DIALOG);
        win->resize(win->width() + 120, win->height() + 120);
        grabbed = win->grab().save(QString::fromStdString(shots + "/main-grown.png"), "PNG");
        closingSize = win->size();
        folderText = label->text();
        folderTip = label->toolTip();
        Press(Qt::Key_Escape);
      });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_EQ(list1.topLeft(), list0.topLeft());
  EXPECT_EQ(list1.size(), list0.size() + QSize(200, 300)) << "the list takes the growth";
  EXPECT_EQ(quit1, quit0.translated(0, 300)) << "Quit stays below the list";
  EXPECT_EQ(source1, source0) << "the source list keeps its place";
  EXPECT_EQ(smallest, size0) << "never smaller than the template";
  EXPECT_GT(listMax.height(), list0.height()) << "maximized, the list grows";
  EXPECT_GT(quitMax.top(), quit0.top());
  EXPECT_TRUE(folderText.contains(QChar(0x2026))) << folderText.toStdString();
  EXPECT_TRUE(folderText.startsWith("/")) << folderText.toStdString();
  EXPECT_EQ(folderTip.toStdString(), longFolder);
  EXPECT_TRUE(grabbed);

  // The next run opens the window at the size it was closed with.
  CVoskCFDlg again;
  Script s2;
  s2.WaitForDialog(IDD_VOSKCF_DIALOG).Do([&] {
    reopenedSize = DialogWidget(IDD_VOSKCF_DIALOG)->size();
    Press(Qt::Key_Escape);
  });
  EXPECT_EQ(RunMainWindow(again, s2), IDCANCEL);
  EXPECT_TRUE(closingSize.isValid());
  EXPECT_EQ(reopenedSize, closingSize);
  // The other tests open the window at its template size.
  QSettings("Cardlark", "Cardlark").remove("windows");
  std::filesystem::remove_all(Media::Get().dir / "C/out/a-folder-with-a-rather-long-name");
}

// With the backup folder as the only drive, the window starts on the user's
// folder for recovered jobs; OK asks before making it, and the operator's
// click on No leaves nothing made and nothing written.
TEST_F(QtInput, TheOfferedFolderIsNotMadeWhenTheOperatorClicksNo) {
  DriveTableOptions options;
  options.autoDrives = false;
  options.mappings = {{'E', Media::Get().dir / "E"}};
  ASSERT_TRUE(DriveTable::Instance().Configure(options, nullptr));
  cardlark_test::TempDir home;
  const std::string folder = home / "Cardlark";
  CVoskCFDlg dlg;
  dlg.m_strRecoveredJobsFolder = folder.c_str();
  Script s;
  std::string question, shownFolder;
  bool destGreyed = false, extractingSeen = false;
  s.WaitForDialog(IDD_VOSKCF_DIALOG)
      .WaitFor("the first scan's rows", [] { return JobList()->topLevelItemCount() == 5; })
      .Do([&] {
        destGreyed = !Control(Main(), IDC_COMBO_DEST)->isEnabled();
        shownFolder =
            qobject_cast<QLabel*>(Control(Main(), IDC_OUTPUT_FOLDER_TEXT))->text().toStdString();
        ClickRow(0);
        ClickCentre(Control(Main(), IDC_READ_SELECTED));
      })
      .WaitFor("the question", [] { return OpenBox() != nullptr; })
      .Do([&] {
        question = OpenBox()->text().toStdString();
        ClickCentre(OpenBox()->button(QMessageBox::No));
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Pause(200)
      .Do([&] {
        extractingSeen = FindModalDialog(IDD_EXTRACTING) != nullptr || OpenBox() != nullptr;
        Press(Qt::Key_Escape);
      });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  EXPECT_TRUE(destGreyed);
  EXPECT_EQ(shownFolder, folder);
  EXPECT_EQ(question, "The jobs go to your folder for recovered jobs, which does not exist yet:\n" +
                          folder + "\n\nDo you want it created?");
  EXPECT_FALSE(extractingSeen) << "No ends the command";
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  EXPECT_FALSE(std::filesystem::exists(Media::Get().dir / "E/FILE.001"));
}

// The job list at the window's default size: its columns fit without a
// horizontal scrollbar, for the backup file's, the card's and a long list's
// rows (a vertical scrollbar then takes its width); the last column takes the
// width that is left, also after the window grows.
TEST_F(QtInput, TheJobListsColumnsFitWithoutAHorizontalScrollbar) {
  cardlark_test::TempDir many;
  cardlark_test::BackupFileLayout backup;
  for (int i = 0; i < 40; ++i) {
    backup.jobs.push_back(cardlark_test::MakeJob(3 + static_cast<std::size_t>(i),
                                                 0x60000000u + static_cast<unsigned>(i) * 600));
  }
  many.WriteFile("steno.bak", cardlark_test::BuildBackupFile(backup).bytes);
  DriveInfo drive;
  drive.letter = 'H';
  drive.type = DRIVE_FIXED;
  drive.rootDir = many.path();
  DriveTable::Instance().AddDrive(drive);

  struct Seen {
    std::string source;
    int rows = 0;
    bool horizontalBar = true, verticalBar = false;
    int lastColumnEnd = 0, viewportWidth = -1;
  };
  std::vector<Seen> seen;
  auto look = [&](const std::string& source) {
    QTreeWidget* t = JobList();
    QHeaderView* h = t->header();
    const int last = h->count() - 1;
    Seen now;
    now.source = source;
    now.rows = t->topLevelItemCount();
    now.horizontalBar = t->horizontalScrollBar()->isVisible();
    now.verticalBar = t->verticalScrollBar()->isVisible();
    now.lastColumnEnd = h->sectionViewportPosition(last) + h->sectionSize(last);
    now.viewportWidth = t->viewport()->width();
    seen.push_back(now);
  };
  std::vector<std::string> sources = {"H:"};
  if (Media::Get().problem.empty()) sources.push_back("F:");
  sources.push_back("E:");  // last: the screenshot shows the sample jobs
  const char* env = std::getenv("CARDLARK_SCREENSHOTS_DIR");
  const std::string shots = env && *env ? env : CARDLARK_SCREENSHOTS_DEFAULT_DIR;
  std::filesystem::create_directories(shots);
  bool grabbed = false;
  CVoskCFDlg dlg;
  Script s;
  s.WaitForDialog(IDD_VOSKCF_DIALOG);
  for (const std::string& source : sources) {
    PickSourceByMouse(s, source);
    WaitForScan(s);
    s.Pause(50).Do([&, source] { look(source); });
  }
  s.Do([&] {
     grabbed = DialogWidget(IDD_VOSKCF_DIALOG)
                   ->grab()
                   .save(QString::fromStdString(shots + "/main-job-list.png"), "PNG");
     QWidget* win = DialogWidget(IDD_VOSKCF_DIALOG);
     win->resize(win->width() + 200, win->height());
   })
      .Pause(50)
      .Do([&] {
        look("grown");
        Press(Qt::Key_Escape);
      });
  EXPECT_EQ(RunMainWindow(dlg, s), IDCANCEL);
  ASSERT_EQ(seen.size(), sources.size() + 1);
  for (const Seen& v : seen) {
    SCOPED_TRACE(v.source);
    EXPECT_GT(v.rows, 0);
    EXPECT_FALSE(v.horizontalBar);
    EXPECT_EQ(v.lastColumnEnd, v.viewportWidth) << "the last column reaches the list's edge";
  }
  EXPECT_TRUE(seen[0].verticalBar) << "40 rows do not fit at the default size";
  EXPECT_TRUE(grabbed);
  QSettings("Cardlark", "Cardlark").remove("windows");
}

TEST_F(QtInput, RendersEachDialogIntoAPng) {
  if (!Media::Get().problem.empty()) GTEST_SKIP() << Media::Get().problem;
  cardlark_test::ScopedTimeZone utc{"UTC"};
  const char* env = std::getenv("CARDLARK_SCREENSHOTS_DIR");
  const std::string dir = env && *env ? env : CARDLARK_SCREENSHOTS_DEFAULT_DIR;
  std::filesystem::create_directories(dir);
  std::map<std::string, QSize> shots;
  auto grab = [&](QWidget* w, const std::string& name) {
    ASSERT_NE(w, nullptr) << name;
    const std::string path = dir + "/" + name + ".png";
    std::filesystem::remove(path);
    ASSERT_TRUE(w->grab().save(QString::fromStdString(path), "PNG")) << path;
    shots[path] = w->size();
  };
  CVoskCFDlg dlg;
  Script s;
  s.WaitForDialog(IDD_VOSKCF_DIALOG);
  PickSourceByMouse(s, "E:");
  s.WaitForDialog(IDD_READING)
      .WaitFor("the bar",
               [] { return Control(FindModalDialog(IDD_READING), IDC_PROGRESS)->isVisible(); })
      .Do([&] { grab(DialogWidget(IDD_READING), "reading"); })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] {
        ClickRow(1);
        ClickRow(3, Qt::ControlModifier);
        grab(DialogWidget(IDD_VOSKCF_DIALOG), "main-backup-file");
      });
  PickSourceByMouse(s, "F:");
  WaitForScan(s);
  s.Do([&] { grab(DialogWidget(IDD_VOSKCF_DIALOG), "main-card"); }).Do([&] {
    dlg.m_bRawDrive = true;
  });
  PickSourceByMouse(s, "G:");
  WaitForScan(s);
  s.Do([&] {
     grab(DialogWidget(IDD_VOSKCF_DIALOG), "main-raw-volume");
     dlg.m_bRawDrive = false;
     ClickCentre(Control(Main(), IDC_OPTION));
   })
      .WaitForDialog(IDD_OPTIONS)
      .Do([&] { ClickCentre(Control(FindModalDialog(IDD_OPTIONS), IDC_OUTPUT_FOLDER)); })
      .WaitForEnabled(IDD_OPTIONS, IDC_EDIT_FOLDER)
      .Do([&] {
        grab(DialogWidget(IDD_OPTIONS), "options");
        Press(Qt::Key_Escape);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { SendMessageA(Main(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0); })
      .WaitForDialog(IDD_ABOUTBOX)
      .Do([&] {
        grab(DialogWidget(IDD_ABOUTBOX), "about");
        Press(Qt::Key_Escape);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG);
  PickSourceByMouse(s, "C:");
  s.WaitFor("the message box", [] { return OpenBox() != nullptr; })
      .Do([&] {
        grab(OpenBox(), "message-box");
        Press(Qt::Key_Return);
      })
      .WaitForDialog(IDD_VOSKCF_DIALOG)
      .Do([&] { Press(Qt::Key_Escape); });
  RunMainWindow(dlg, s);

  ASSERT_EQ(shots.size(), 7u);
  for (const auto& [path, size] : shots) {
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull()) << path;
    EXPECT_EQ(image.size(), size * image.devicePixelRatio()) << path;
  }
}

}  // namespace
}  // namespace cardlark
