// The main window on the headless backend: drive lists, start state, the
// first scan, closing, the About box through the system menu, and painting
// while minimised.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/about_dlg.h"
#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#ifndef _WIN32
#include "cardlark_test/env.h"
#endif
#include "cardlark_test/temp_dir.h"
#include "framework/headless/headless.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Drive {
  char letter;
  UINT type;
};

class MainWindow : public ::testing::Test {
 protected:
  MainWindow() : previous_(InstallBackend(&ui)) {
    (void)theApp;  // the application object installs the resources
    InstallCardlarkResources();
    DriveTable::Instance().Clear();
  }
  ~MainWindow() override {
    InstallBackend(previous_);
    DriveTable::Instance().Clear();
  }

  void SetDrives(const std::vector<Drive>& drives) {
    DriveTable::Instance().Clear();
    for (const Drive& d : drives) {
      DriveInfo info;
      info.letter = d.letter;
      info.type = d.type;
      info.rootDir = dir_.path();
      info.source = "test";
      DriveTable::Instance().AddDrive(info);
    }
  }

  HeadlessBackend ui;
  cardlark_test::TempDir dir_;

 private:
  Backend* previous_;
};

struct DriveCase {
  const char* name;
  std::vector<Drive> drives;
  std::vector<std::string> listed;
};

class DriveLists : public MainWindow, public ::testing::WithParamInterface<DriveCase> {};

// The source list starts on its first entry, the destination list on the
// first entry that is not the source (OK refuses the same drive twice), or
// on the source's entry when it lists nothing else.
TEST_P(DriveLists, ListTheUsableDrivesInBothListsAndPreselectASourceAndAnotherDestination) {
  SetDrives(GetParam().drives);
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  CVoskCFDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  ASSERT_TRUE(snap);
  const std::vector<std::string>& listed = GetParam().listed;
  const int sourceSel = listed.empty() ? -1 : 0;
  const int destSel = listed.size() > 1 ? 1 : sourceSel;
  for (const auto& [id, sel] :
       {std::pair{IDC_COMBO_SOURCE, sourceSel}, {IDC_COMBO_DEST, destSel}}) {
    const ControlSnapshot* list = snap->Control(id);
    EXPECT_THAT(list->items, ElementsAreArray(listed)) << id;
    EXPECT_EQ(list->curSel, sel) << id;
    EXPECT_EQ(list->text, sel < 0 ? "" : listed[static_cast<std::size_t>(sel)]) << id;
  }
  EXPECT_FALSE(dlg.m_bToFolder) << "no folder offered to a window not given one";
  EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Machines, DriveLists,
    ::testing::Values(
        DriveCase{
            "removable_fixed_cdrom_network",
            {{'A', DRIVE_REMOVABLE}, {'C', DRIVE_FIXED}, {'D', DRIVE_CDROM}, {'Z', DRIVE_REMOTE}},
            {"A:", "C:"}},
        DriveCase{"no_root_dir_is_listed_and_ends_the_walk",
                  {{'B', DRIVE_REMOVABLE}, {'C', DRIVE_NO_ROOT_DIR}, {'E', DRIVE_FIXED}},
                  {"B:", "C:"}},
        DriveCase{
            "ram_disks_and_unknown_drives_are_skipped",
            {{'C', DRIVE_FIXED}, {'F', DRIVE_RAMDISK}, {'G', DRIVE_UNKNOWN}, {'H', DRIVE_FIXED}},
            {"C:", "H:"}},
        DriveCase{"one_drive_is_on_both_lists", {{'C', DRIVE_FIXED}}, {"C:"}},
        DriveCase{"no_drive_leaves_both_lists_empty", {}, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(MainWindow, EveryStartHasAllOptionsOffAndTheDefaultLayout) {
  SetDrives({{'C', DRIVE_FIXED}});
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  CVoskCFDlg dlg;
  // Whatever the object held before, the window starts with every option off.
  dlg.m_bMissingMarker = dlg.m_bRawDrive = dlg.m_bToFolder = dlg.m_bPrintList = true;
  dlg.DoModal();
  EXPECT_FALSE(dlg.m_bMissingMarker);
  EXPECT_FALSE(dlg.m_bRawDrive);
  EXPECT_FALSE(dlg.m_bToFolder);
  EXPECT_FALSE(dlg.m_bPrintList);
  EXPECT_FALSE(dlg.m_bCardSource);
  EXPECT_EQ(dlg.m_pJobList, nullptr);
  EXPECT_EQ(dlg.m_nSortColumn, 0);
  EXPECT_TRUE(dlg.m_bSortAscending);
  EXPECT_EQ(dlg.m_strBaseTitle, "Cardlark");

  auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->caption, "Cardlark");
  for (int hidden : {IDC_OUTPUT_FOLDER_TEXT, IDC_PRINT_LIST, IDC_WRITER_VERSION, IDC_CARD_VERSION,
                     IDC_ALL_IN_ONE}) {
    EXPECT_FALSE(snap->Control(hidden)->visible) << hidden;
  }
  for (int shown :
       {IDCANCEL, IDC_READ_SELECTED, IDC_OPTION, IDC_LIST_JOBS, IDC_COMBO_SOURCE, IDC_COMBO_DEST}) {
    EXPECT_TRUE(snap->Control(shown)->visible) << shown;
  }
  EXPECT_TRUE(snap->Control(IDC_COMBO_DEST)->enabled);

  const ControlSnapshot* jobs = snap->Control(IDC_LIST_JOBS);
  std::vector<std::string> headings;
  for (const auto& c : jobs->columns) {
    headings.push_back(c.text);
    EXPECT_EQ(c.fmt, LVCFMT_CENTER);
  }
  EXPECT_THAT(headings, ElementsAre("Job Name", "Date", "Job Dictionary", "Time File", "Strokes"));
  EXPECT_THAT(jobs->rows, IsEmpty());
  EXPECT_TRUE(jobs->listExStyle & LVS_EX_FULLROWSELECT);
  // Column 0 is the wider of contents and heading: the heading here.
  EXPECT_EQ(jobs->columns[0].width, 8 * 6 + 12);

  ASSERT_EQ(snap->systemMenu.size(), 3u);
  EXPECT_EQ(snap->systemMenu[0].flags, MF_SEPARATOR);
  EXPECT_EQ(snap->systemMenu[1].id, IDM_ABOUTBOX);
  EXPECT_EQ(snap->systemMenu[1].text, "&About Cardlark...");
  EXPECT_EQ(snap->systemMenu[2].id, IDM_ADVANCED_OPTIONS);
  EXPECT_EQ(snap->systemMenu[2].text, "Advanced Options...");
  // Advanced mode is off: All-in-One stays hidden.
  EXPECT_FALSE(snap->Control(IDC_ALL_IN_ONE)->visible);
}

TEST_F(MainWindow, TheFirstScanRunsOnceAtTheFirstTick) {
  SetDrives({{'A', DRIVE_REMOVABLE}, {'C', DRIVE_FIXED}});
  long sourceReads = -1;
  long timerTicks = -1;
  std::size_t timersLeft = 99;
  std::uint64_t at = 0;
  CVoskCFDlg dlg;
  // Idle: the start-up timer has had its tick.
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND h) {
    sourceReads = FindChild(h, IDC_COMBO_SOURCE)->messageCounts[CB_GETLBTEXT];
    timerTicks = ui.DispatchCount(IDD_VOSKCF_DIALOG, WM_TIMER);
    timersLeft = PendingTimers().size();
    at = ui.Now();
  });
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  dlg.DoModal();
  EXPECT_EQ(sourceReads, 1);
  EXPECT_EQ(timerTicks, 1);
  EXPECT_EQ(timersLeft, 0u);
  EXPECT_EQ(at, USER_TIMER_MINIMUM);  // 1 ms asked: the shortest period there is
  EXPECT_EQ(dlg.m_strBaseTitle, "Cardlark");
  EXPECT_THAT(ui.MessageBoxes(), IsEmpty());
}

TEST_F(MainWindow, ChangingTheSourceHidesTheLabelsAndScansAgain) {
  SetDrives({{'A', DRIVE_REMOVABLE}, {'C', DRIVE_FIXED}});
  long sourceReads = -1;
  CVoskCFDlg dlg;
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND h) {
    dlg.m_stcWriterVersion.ShowWindow(SW_SHOW);
    dlg.m_stcCardVersion.ShowWindow(SW_SHOW);
    (void)h;
  });
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "C:");
  ui.Do(IDD_VOSKCF_DIALOG,
        [&](HWND h) { sourceReads = FindChild(h, IDC_COMBO_SOURCE)->messageCounts[CB_GETLBTEXT]; });
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  dlg.DoModal();
  EXPECT_EQ(sourceReads, 2);
  auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  EXPECT_FALSE(snap->Control(IDC_WRITER_VERSION)->visible);
  EXPECT_FALSE(snap->Control(IDC_CARD_VERSION)->visible);
  EXPECT_EQ(snap->Control(IDC_COMBO_SOURCE)->text, "C:");
  // The destination started on C:, the first entry that was not the source;
  // it moves off the new source.
  EXPECT_EQ(snap->Control(IDC_COMBO_DEST)->text, "A:");
}

// The destination the program chose moves off a source chosen on its entry;
// one the operator chose stays (OK then says why it cannot be used), and so
// does one that is not the new source.
TEST_F(MainWindow, TheDestinationMovesOffANewSourceUnlessTheOperatorChoseIt) {
  struct Case {
    const char* what;
    const char* destChosen;  // null: the operator leaves the list as it starts
    const char* source;
    const char* dest;  // afterwards
  };
  for (const Case& c : {Case{"the program's choice moves", nullptr, "C:", "A:"},
                        Case{"the operator's choice stays", "C:", "C:", "C:"},
                        Case{"another source leaves it", nullptr, "E:", "C:"}}) {
    SCOPED_TRACE(c.what);
    SetDrives({{'A', DRIVE_REMOVABLE}, {'C', DRIVE_FIXED}, {'E', DRIVE_FIXED}});
    HeadlessBackend run;
    Backend* outer = InstallBackend(&run);
    CVoskCFDlg dlg;
    if (c.destChosen != nullptr) run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_DEST, c.destChosen);
    run.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, c.source);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(outer);
    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    const auto snap = run.LastSnapshot(IDD_VOSKCF_DIALOG);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->Control(IDC_COMBO_SOURCE)->text, c.source);
    EXPECT_EQ(snap->Control(IDC_COMBO_DEST)->text, c.dest);
  }
}

// Linux only: the machine's drives are read from /proc/self/mountinfo and
// /sys there (a made-up tree here); on Windows they are the system's own.
#ifndef _WIN32
TEST_F(MainWindow, OpeningADriveListLooksForCardsAgainAndKeepsWhatIsChosen) {
  // A machine whose root file system is C: and whose card reader holds a
  // mounted card, D:.
  cardlark_test::TempDir root;
  std::string mountinfo =
      "1 0 254:1 / / rw - ext4 /dev/vda rw\n"
      "2 1 8:17 / /media/card rw - vfat /dev/sdb1 rw\n";
  root.WriteText("proc/self/mountinfo", mountinfo);
  root.WriteText("media/card/.keep", "");
  root.WriteText("sys/block/vda/removable", "0");
  root.WriteText("sys/block/sdb/removable", "1");
  root.WriteText("sys/block/sdb/size", "2000000");
  root.WriteText("sys/block/sdb/sdb1/partition", "1");
  DriveTableOptions opts;
  opts.rootPrefix = root.path();
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));

  CVoskCFDlg dlg;
  std::vector<std::string> before;
  ui.Select(IDD_VOSKCF_DIALOG, IDC_COMBO_SOURCE, "D:");
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND h) {
    before = FindChild(h, IDC_COMBO_SOURCE)->items;
    // The card leaves the reader; another one, in a second reader, is mounted.
    root.WriteText("proc/self/mountinfo",
                   "1 0 254:1 / / rw - ext4 /dev/vda rw\n"
                   "3 1 8:33 / /media/other rw - vfat /dev/sdc1 rw\n");
    root.WriteText("media/other/.keep", "");
    root.WriteText("sys/block/sdb/size", "0");
    std::filesystem::remove_all(root / "sys/block/sdb/sdb1");
    root.WriteText("sys/block/sdc/removable", "1");
    root.WriteText("sys/block/sdc/size", "2000000");
    root.WriteText("sys/block/sdc/sdc1/partition", "1");
  });
  ui.OpenList(IDD_VOSKCF_DIALOG, IDC_COMBO_DEST);
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  dlg.DoModal();
  EXPECT_THAT(before, ElementsAre("C:", "D:"));
  auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  ASSERT_TRUE(snap);
  // The new card takes a letter never used before; the chosen source stays
  // chosen (and listed) though its card has gone; the destination keeps C:.
  EXPECT_THAT(snap->Control(IDC_COMBO_SOURCE)->items, ElementsAre("C:", "D:", "E:"));
  EXPECT_EQ(snap->Control(IDC_COMBO_SOURCE)->text, "D:");
  EXPECT_THAT(snap->Control(IDC_COMBO_DEST)->items, ElementsAre("C:", "E:"));
  EXPECT_EQ(snap->Control(IDC_COMBO_DEST)->text, "C:");
  ASSERT_NE(DriveTable::Instance().Find('E'), nullptr);
  EXPECT_EQ(DriveTable::Instance().Find('E')->volumePath, "/dev/sdc1");
  EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
}
#endif  // _WIN32

struct CloseCase {
  const char* name;
  std::function<void(HeadlessBackend&)> press;
  INT_PTR result;
};
class Closing : public MainWindow, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, EndsTheWindowAndFreesTheJobList) {
  SetDrives({{'C', DRIVE_FIXED}});
  CVoskCFDlg dlg;
  // A job list as a scan would have left it.
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
    BackupJob* tail = nullptr;
    for (int i = 0; i < 3; ++i) AppendBackupJob(dlg.m_pJobList, tail, NewBackupJob());
  });
  GetParam().press(ui);
  EXPECT_EQ(dlg.DoModal(), GetParam().result);
  EXPECT_EQ(dlg.m_pJobList, nullptr);  // and the leak checker finds nothing left
  EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Closing,
    ::testing::Values(
        CloseCase{"quit", [](HeadlessBackend& ui) { ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL); },
                  IDCANCEL},
        CloseCase{"escape", [](HeadlessBackend& ui) { ui.PressEscape(IDD_VOSKCF_DIALOG); },
                  IDCANCEL},
        CloseCase{"close_box", [](HeadlessBackend& ui) { ui.CloseBox(IDD_VOSKCF_DIALOG); },
                  IDCANCEL}),
    // Enter does not end the window (it runs OK from the job list, and does
    // nothing elsewhere): extract_launch_test.cpp.
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(MainWindow, TheSystemMenuItemOpensTheAboutBoxWithTheVersion) {
  SetDrives({{'C', DRIVE_FIXED}});
  std::string line;
  ui.MenuCommand(IDD_VOSKCF_DIALOG, IDM_ABOUTBOX);
  ui.Do(IDD_ABOUTBOX, [&](HWND h) {
    CString text;
    CWnd::FromHandle(h)->GetDlgItem(IDC_VERSION)->GetWindowText(text);
    line = text.str();
  });
  ui.PressEnter(IDD_ABOUTBOX);  // the default button, OK
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  CVoskCFDlg dlg;
  dlg.DoModal();
  EXPECT_THAT(ui.OpenedDialogs(), ElementsAre(IDD_VOSKCF_DIALOG, IDD_ABOUTBOX));
  EXPECT_EQ(line, "Cardlark Version:  3.000");
  EXPECT_EQ(ui.LastSnapshot(IDD_ABOUTBOX)->result, IDOK);
  EXPECT_EQ(ui.StepsLeft(), 0u);
  EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
}

TEST_F(MainWindow, MinimisedItPaintsTheIconInTheMiddle) {
  SetDrives({{'C', DRIVE_FIXED}});
  POINT at{-1, -1};
  HICON dragIcon = nullptr;
  ui.Minimize(IDD_VOSKCF_DIALOG);
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND h) {
    SendMessageA(h, WM_PAINT, 0, 0);
    dragIcon = reinterpret_cast<HICON>(SendMessageA(h, WM_QUERYDRAGICON, 0, 0));
    at = FindWindowData(h)->iconPaintedAt;
  });
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  CVoskCFDlg dlg;
  dlg.DoModal();
  // 320 x 231 dialog units are 480 x 375 pixels with the headless base units.
  EXPECT_EQ(at.x, (480 - 32 + 1) / 2);
  EXPECT_EQ(at.y, (375 - 32 + 1) / 2);
  EXPECT_EQ(dragIcon, LoadIconResource(IDR_MAINFRAME));
  EXPECT_NE(dragIcon, nullptr);
}

TEST_F(MainWindow, TheApplicationRunsTheWindowAndEnds) {
  SetDrives({{'C', DRIVE_FIXED}});
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  EXPECT_EQ(theApp.InitInstance(), FALSE);
  EXPECT_THAT(ui.OpenedDialogs(), ElementsAre(IDD_VOSKCF_DIALOG));
  EXPECT_EQ(theApp.m_pMainWnd, nullptr);
  EXPECT_STREQ(AfxGetAppName(), "Cardlark");
}

TEST_F(MainWindow, TheProgramTakesItsDriveOptionsAndRunsTheWindow) {
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  EXPECT_EQ(RunCardlarkProgram(
                {"--no-auto-drives", "--drive", "E=" + dir_.path(), "--drive", "F=" + dir_.path()}),
            0);
  auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  ASSERT_TRUE(snap);
  EXPECT_THAT(snap->Control(IDC_COMBO_SOURCE)->items, ElementsAre("E:", "F:"));
  EXPECT_THAT(snap->Control(IDC_COMBO_DEST)->items, ElementsAre("E:", "F:"));
  EXPECT_EQ(snap->Control(IDC_COMBO_DEST)->text, "F:");
  EXPECT_TRUE(snap->Control(IDC_COMBO_DEST)->enabled) << "no folder offered beside a drive";
}

// Linux only: the user's folders come from HOME and XDG there, set here for
// the test; on Windows from the system's known folders, which a test cannot
// point elsewhere.
#ifndef _WIN32
// With one drive only, nowhere to write but the source: the program opens
// with the Output Folder option on, in the user's folder for recovered jobs
// ("Cardlark" in the home folder here, which has no documents folder); the
// folder is named, not made.
TEST_F(MainWindow, TheProgramOffersTheUsersFolderWhenTheSourceIsTheOnlyDrive) {
  cardlark_test::TempDir home;
  const cardlark_test::ScopedEnv homeVariable("HOME", home.path());
  const cardlark_test::ScopedEnv documents("XDG_DOCUMENTS_DIR", std::nullopt);
  const cardlark_test::ScopedEnv config("XDG_CONFIG_HOME", home / "config");
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  EXPECT_EQ(RunCardlarkProgram({"--no-auto-drives", "--drive", "E=" + dir_.path()}), 0);
  auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  ASSERT_TRUE(snap);
  // The home folder lies outside every drive: it got a drive of its own.
  EXPECT_THAT(snap->Control(IDC_COMBO_SOURCE)->items, ElementsAre("E:", "Z:"));
  EXPECT_EQ(snap->Control(IDC_COMBO_SOURCE)->text, "E:");
  EXPECT_EQ(snap->Control(IDC_COMBO_DEST)->text, "Z:");
  EXPECT_FALSE(snap->Control(IDC_COMBO_DEST)->enabled);
  EXPECT_TRUE(snap->Control(IDC_OUTPUT_FOLDER_TEXT)->visible);
  EXPECT_EQ(snap->Control(IDC_OUTPUT_FOLDER_TEXT)->text, "Z:\\Cardlark");
  EXPECT_EQ(ShowHostPaths("Z:\\Cardlark"), home / "Cardlark");
  EXPECT_FALSE(std::filesystem::exists(home / "Cardlark"));
  EXPECT_THAT(ui.MessageBoxes(), IsEmpty()) << "nothing asked before a run";
}
#endif  // _WIN32

TEST_F(MainWindow, TheProgramOpensWithTheOutputFolderItWasGiven) {
  // The folder lies below drive F:'s root: the option holds it as F:\out, as
  // the Options dialog's browser answers it; the destination list is greyed
  // on F: and line 1020 shows the folder from the start, before any tick.
  std::filesystem::create_directories(dir_ / "f/out");
  bool optionOn = false;
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND h) {
      optionOn = static_cast<CVoskCFDlg*>(theApp.m_pMainWnd)->m_bToFolder;
      const DialogSnapshot now = TakeSnapshot(h);
      EXPECT_TRUE(now.Control(1020)->visible);
      EXPECT_EQ(now.Control(1020)->text, "F:\\out");
      EXPECT_FALSE(now.Control(IDC_COMBO_DEST)->enabled);
      EXPECT_EQ(now.Control(IDC_COMBO_DEST)->curSel, 1) << "the folder's drive, F:";
      EXPECT_EQ(now.Control(IDC_COMBO_SOURCE)->curSel, 0);
    }).WhenOpened();
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  EXPECT_EQ(RunCardlarkProgram({"--no-auto-drives", "--drive", "E=" + dir_.path(), "--drive",
                                "F=" + (dir_ / "f"), "--output-folder", dir_ / "f/out"}),
            0);
  EXPECT_TRUE(optionOn);
  const auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->caption, "Cardlark") << "the option adds nothing to the caption";
  theApp.m_strStartFolder.clear();
}

TEST_F(MainWindow, TheProgramRefusesAnythingButItsOptions) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--verbose"}, std::vector<std::string>{"E:"},
        std::vector<std::string>{"--drive", "E"},
        std::vector<std::string>{"--no-auto-drives", "--drive", "E=" + dir_.path() + "/none"},
        std::vector<std::string>{"--no-auto-drives", "--output-folder", dir_ / "none"},
        std::vector<std::string>{"--no-auto-drives", "--output-folder"},
        std::vector<std::string>{"--recovery", "--missing-marker"},
        std::vector<std::string>{"--drive", "E=" + dir_.path(), "--drive=e=" + dir_.path()},
        std::vector<std::string>{"--no-auto-drives", "--drive", "E=" + dir_.path(), "--source",
                                 "E"},
        std::vector<std::string>{"--no-auto-drives", "--drive", "E=" + dir_.path(),
                                 "--source=F:"}}) {
    EXPECT_EQ(RunCardlarkProgram(args), 2) << args.front();
  }
  EXPECT_THAT(ui.OpenedDialogs(), IsEmpty());  // no window for a bad command line
  // Each refusal is shown to the operator too, with its reason.
  ASSERT_EQ(ui.MessageBoxes().size(), 10u);
  const auto& missing = ui.MessageBoxes()[3];
  EXPECT_EQ(missing.caption, "Cardlark");
  EXPECT_EQ(missing.type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
  EXPECT_THAT(missing.text, ::testing::StartsWith(
                                "Cardlark cannot start with this command line:\n\ncannot use "));
  EXPECT_THAT(missing.text, ::testing::HasSubstr("/none"));
  EXPECT_THAT(ui.MessageBoxes().front().text,
              ::testing::EndsWith("unexpected argument: --verbose\n\nusage: cardlark "
                                  "[--drive L=PATH ...] [--no-auto-drives] [--output-folder DIR]\n"
                                  "                [--source L:] [--advanced] [--recovery | "
                                  "--missing-marker]"));
  EXPECT_THAT(ui.MessageBoxes()[6].text,
              ::testing::HasSubstr("--recovery and --missing-marker exclude each other"));
  EXPECT_THAT(ui.MessageBoxes()[7].text, ::testing::HasSubstr("--drive E: is given twice"));
  EXPECT_THAT(ui.MessageBoxes()[4].text,
              ::testing::HasSubstr("--output-folder " + (dir_ / "none") + ": no such directory"));
  EXPECT_THAT(ui.MessageBoxes()[8].text,
              ::testing::HasSubstr("--source takes a drive such as E:, not E\n"));
  EXPECT_THAT(ui.MessageBoxes()[9].text,
              ::testing::EndsWith("\n\nthere is no drive F: (--source)"));
}

// --source on the window's command line (a restart as administrator gives
// it): the source list opens on that drive, the destination on another, and
// the first scan reads it.
TEST_F(MainWindow, TheProgramStartsOnTheSourceItsCommandLineNames) {
  std::filesystem::create_directories(dir_ / "c");
  std::filesystem::create_directories(dir_ / "e");
  dir_.WriteText("e/steno.bak", "no backup header, no jobs");
  std::string scanned;
  CVoskCFDlg* window = nullptr;
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
      window = static_cast<CVoskCFDlg*>(theApp.m_pMainWnd);
    }).WhenOpened();
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) { scanned = window->m_strSource.str(); });
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  EXPECT_EQ(
      RunCardlarkProgram({"--no-auto-drives", "--drive", "C=" + (dir_ / "c"), "--drive",
                          "D=" + (dir_ / "c"), "--drive", "E=" + (dir_ / "e"), "--source", "e:"}),
      0);
  EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
  const auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  ASSERT_TRUE(snap);
  const ControlSnapshot& source = *snap->Control(IDC_COMBO_SOURCE);
  const ControlSnapshot& dest = *snap->Control(IDC_COMBO_DEST);
  EXPECT_EQ(source.items.at(static_cast<std::size_t>(source.curSel)), "E:");
  EXPECT_EQ(dest.items.at(static_cast<std::size_t>(dest.curSel)), "C:");
  EXPECT_EQ(scanned, "E:\\steno.bak");
  theApp.m_strStartSource.clear();
}

// --recovery on the window's command line: the window opens in recovery mode
// and in advanced mode, where the mode can be turned off again.
TEST_F(MainWindow, TheProgramStartsInTheModeItsCommandLineNames) {
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  EXPECT_EQ(RunCardlarkProgram({"--no-auto-drives", "--drive", "E=" + dir_.path(), "--recovery"}),
            0);
  const auto snap = ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->caption, "Cardlark - Steno Recovery");
  EXPECT_TRUE(snap->Control(IDC_ALL_IN_ONE)->visible);
  theApp.m_bAdvanced = theApp.m_bStartRawDrive = false;
}

}  // namespace
}  // namespace cardlark
