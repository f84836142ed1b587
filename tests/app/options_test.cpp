// The Options dialog through the main window's "&Option" button on the
// headless backend: the folder offered, the existence test and the creation
// question, the folder browser, the hidden switches, and what the main window
// shows after OK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/options_dlg.h"
#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "cardlark_test/temp_dir.h"
#include "framework/headless/headless.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Scripts whole runs of the main window and its Options dialog, then compares the message boxes,
// dialog snapshots, folder browses and window flags they leave behind. The steps are queued on a
// headless backend and nothing runs until DoModal, which plays them in the order queued, so a test
// queues its script first and asserts last. The fixture's helpers queue the common steps, and
// RunWindow adds the closing click and starts the run. Table tests install a second backend for
// each case and put the fixture's back before asserting. The drive table is shared by the whole
// process, so the fixture clears it before and after each test.
const char kCreateQuestion[] =
    " Destination folder doesn't exist.  \n\n     Do you want it created?  ";

class OptionsTest : public ::testing::Test {
 protected:
  OptionsTest() : previous_(InstallBackend(&ui)) {
    (void)theApp;
    InstallCardlarkResources();
    // E: and F:, each a folder drive of its own: the source list preselects
    // E:, the destination list F:, its first entry that is not the source.
    DriveTable::Instance().Clear();
    for (char letter : {'E', 'F'}) {
      std::filesystem::create_directories(Folder(letter));
      DriveInfo info;
      info.letter = letter;
      info.type = DRIVE_FIXED;
      info.rootDir = Folder(letter);
      DriveTable::Instance().AddDrive(info);
    }
  }
  // A destructor's body runs before the members are destroyed, so the earlier backend is back in
  // place while ui still exists.
  ~OptionsTest() override {
    InstallBackend(previous_);
    DriveTable::Instance().Clear();
  }

  std::string Folder(char letter) const { return root_ / std::string(1, letter); }

  // A click on one of the Options dialog's buttons that its template hides:
  // BN_CLICKED reaches the dialog as if the button had been pressed.
  void ClickHidden(int id) {
    // The message has the form a real button sends: the control id in the low word of wParam,
    // BN_CLICKED in the high word and the button's handle in lParam. It is queued like the other
    // steps and is sent only once the Options dialog runs.
    ui.Do(
        IDD_OPTIONS,
        [id](HWND dlg) {
          SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
        },
        "click hidden " + std::to_string(id));
  }
  // The edit field's text, read while the Options dialog runs.
  void ReadFolderText(std::string* text) {
    // The lambda writes through the pointer during DoModal, long after this helper has returned,
    // so the caller's string must live until the run is over. It stays empty until then.
    ui.Do(
        IDD_OPTIONS, [text](HWND dlg) { *text = TakeSnapshot(dlg).Control(IDC_EDIT_FOLDER)->text; },
        "read the folder text");
  }
  // The main window as it stands between two commands.
  void ReadMainWindow(DialogSnapshot* snap) {
    // The place of this call in the script decides which state is captured: queued after an OK on
    // the dialog, it sees what that OK did to the window. The snapshot passed in must outlive the
    // run.
    ui.Do(
        IDD_VOSKCF_DIALOG, [snap](HWND dlg) { *snap = TakeSnapshot(dlg); }, "read the window");
  }
  // Turns the output folder on with `text` and presses OK.
  void SetOutputFolder(const std::string& text) {
    // Expects the option to be off, because the click on IDC_OUTPUT_FOLDER turns it over; with the
    // option on, the same click would turn it off and disable the edit field. The folder should
    // exist already, or OK asks the creation question and the dialog stays open.
    ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
    ui.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
    ui.TypeText(IDD_OPTIONS, IDC_EDIT_FOLDER, text);
    ui.Click(IDD_OPTIONS, IDOK);
  }

  // Runs the window: the first scan, the steps queued, then Quit.
  DialogSnapshot RunWindow(CVoskCFDlg& dlg) {
    // Quit is queued here, so it comes after the steps the test queued earlier; without it nothing
    // would end the modal loop. A step queued after this call would miss the run.
    ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    // Checked here so that a script step that failed is reported in each test that uses this
    // helper, before its own assertions are read.
    EXPECT_THAT(ui.ScriptErrors(), IsEmpty());
    return *ui.LastSnapshot(IDD_VOSKCF_DIALOG);
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : ui.MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  // Members are initialised in the order they are declared, so ui is complete before the
  // initialiser of previous_ hands its address to InstallBackend. Moving previous_ above it would
  // break that.
  HeadlessBackend ui;
  cardlark_test::TempDir root_;

 private:
  Backend* previous_;
};

TEST_F(OptionsTest, OfferedDriveRootIsNoFolderAndCannotBeCreated) {
  CVoskCFDlg dlg;
  std::string offered;
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  ReadFolderText(&offered);
  ui.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
  // One answer is queued for two questions. The first OK uses it up; the second question finds
  // none and counts as No, which is why the failure message appears once between two questions.
  ui.AnswerMessageBox(IDYES);
  ui.Click(IDD_OPTIONS, IDOK);  // asked, Yes, the creation fails: the dialog stays
  ui.Click(IDD_OPTIONS, IDOK);  // asked again, No: the dialog stays
  ui.Click(IDD_OPTIONS, IDCANCEL);
  const DialogSnapshot main = RunWindow(dlg);

  EXPECT_EQ(offered, "F:\\");
  EXPECT_THAT(Texts(),
              ElementsAre(kCreateQuestion, " Unable to Create Folder - \n F:\\ ", kCreateQuestion));
  EXPECT_EQ(ui.MessageBoxes()[0].type, MB_ICONQUESTION | MB_YESNO);
  EXPECT_EQ(ui.MessageBoxes()[0].caption, "Cardlark");
  EXPECT_EQ(ui.MessageBoxes()[1].type, MB_ICONERROR);
  EXPECT_EQ(ui.MessageBoxes()[1].ownerTemplate, IDD_OPTIONS);
  EXPECT_EQ(ui.LastSnapshot(IDD_OPTIONS)->result, IDCANCEL);
  EXPECT_FALSE(dlg.m_bToFolder);
  EXPECT_EQ(dlg.m_strFolder, "");
  EXPECT_EQ(main.caption, "Cardlark");
  EXPECT_FALSE(main.Control(IDC_OUTPUT_FOLDER_TEXT)->visible);
}

// One text typed into the folder field, with the state of the disk before it and the expected
// outcome. An accepted case must end with IDOK and the option on, a refused one with IDCANCEL and
// the option off.
struct FolderCase {
  const char* name;
  // Puts files below the case's own root before the window runs; it may be null when the case
  // needs nothing there.
  std::function<void(const cardlark_test::TempDir&)> prepare;
  const char* text;
  std::vector<int> answers;  // to the creation question
  bool accepted;
  std::vector<std::string> messages;
  const char* created;  // host folder below the temporary root that must exist, or ""
  const char* absent;   // host folder that must not exist, or ""
};

TEST_F(OptionsTest, FolderTextIsTestedAndCreatedOneLevelDeep) {
  const std::string twoLevels = " Unable to Create Folder - \n E:\\a\\b ";
  const FolderCase cases[] = {
      {"an existing file counts as a folder",
       [](const cardlark_test::TempDir& d) { d.WriteText("E/notes.txt", "x"); },
       "E:\\notes.txt",
       {},
       true,
       {},
       "",
       ""},
      {"an existing folder",
       [](const cardlark_test::TempDir& d) { d.WriteText("E/out/keep", ""); },
       "E:\\out",
       {},
       true,
       {},
       "E/out",
       ""},
      {"a folder in any case",
       [](const cardlark_test::TempDir& d) { d.WriteText("E/Out/keep", ""); },
       "e:\\OUT",
       {},
       true,
       {},
       "",
       ""},
      {"one missing level is created on Yes",
       nullptr,
       "E:\\new",
       {IDYES},
       true,
       {kCreateQuestion},
       "E/new",
       ""},
      {"No leaves it missing", nullptr, "E:\\new", {IDNO}, false, {kCreateQuestion}, "", "E/new"},
      {"two missing levels are not created",
       nullptr,
       "E:\\a\\b",
       {IDYES},
       false,
       {kCreateQuestion, twoLevels},
       "",
       "E/a"},
      {"a trailing backslash names no entry",
       [](const cardlark_test::TempDir& d) { d.WriteText("E/out/keep", ""); },
       "E:\\out\\",
       {IDYES},
       false,
       {kCreateQuestion, " Unable to Create Folder - \n E:\\out\\ "},
       "",
       ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    cardlark_test::TempDir scratch;  // keeps each case's drives apart
    for (char letter : {'E', 'F'}) {
      std::filesystem::create_directories(scratch / std::string(1, letter));
      DriveInfo info;
      info.letter = letter;
      info.type = DRIVE_FIXED;
      info.rootDir = scratch / std::string(1, letter);
      // The fixture has already added E: and F:, and the table is not cleared between cases. The
      // test relies on the new entry taking the letter over, so that E:\new means scratch/E/new
      // for this case.
      DriveTable::Instance().AddDrive(info);
    }
    if (c.prepare) c.prepare(scratch);
    HeadlessBackend run;
    // The result is dropped because the backend being replaced is known to be ui. It is installed
    // again after DoModal, before run goes out of scope at the end of this pass.
    InstallBackend(&run);
    for (int answer : c.answers) run.AnswerMessageBox(answer);
    CVoskCFDlg dlg;
    run.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
    run.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
    run.TypeText(IDD_OPTIONS, IDC_EDIT_FOLDER, c.text);
    run.Click(IDD_OPTIONS, IDOK);
    // After a refusal the Options dialog is still open and has to be cancelled before the window
    // can take its Quit click. After an accepted OK it is already closed, and this step would have
    // no dialog to act on.
    if (!c.accepted) run.Click(IDD_OPTIONS, IDCANCEL);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(&ui);

    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    std::vector<std::string> texts;
    for (const auto& box : run.MessageBoxes()) texts.push_back(box.text);
    EXPECT_EQ(texts, c.messages);
    EXPECT_EQ(run.LastSnapshot(IDD_OPTIONS)->result, c.accepted ? IDOK : IDCANCEL);
    EXPECT_EQ(dlg.m_bToFolder, c.accepted);
    // The window keeps the text exactly as typed: the case that finds E/Out on disk still stores
    // e:\OUT. A refused text leaves the window's folder empty.
    EXPECT_EQ(dlg.m_strFolder, c.accepted ? c.text : "");
    // An empty name means the case makes no claim about the disk, so this check and the next one
    // are skipped.
    if (*c.created) {
      EXPECT_TRUE(std::filesystem::is_directory(scratch / c.created));
    }
    if (*c.absent) {
      EXPECT_FALSE(std::filesystem::exists(scratch / c.absent));
    }
  }
}

// Follows the option through three openings of the dialog in one run: turned on, turned off, then
// opened and cancelled. The snapshots are taken between the openings, since the final one alone
// could not show the greyed destination.
TEST_F(OptionsTest, OutputFolderGreysTheDestinationAndShowsTheFolder) {
  root_.WriteText("E/out/keep", "");
  CVoskCFDlg dlg;
  DialogSnapshot on, off;
  std::string offeredWhileOn, offeredWhileOff;
  SetOutputFolder("E:\\out");
  ReadMainWindow(&on);
  // Open again while on: the folder is offered; turn it off.
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  ReadFolderText(&offeredWhileOn);
  // This click turns the option off because the dialog opened with it on. OK then closes the
  // dialog without a folder question.
  ui.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
  ui.Click(IDD_OPTIONS, IDOK);
  ReadMainWindow(&off);
  // Open once more while off: the destination's root is offered.
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  ReadFolderText(&offeredWhileOff);
  ui.Click(IDD_OPTIONS, IDCANCEL);
  RunWindow(dlg);

  EXPECT_THAT(Texts(), IsEmpty());
  EXPECT_EQ(on.caption, "Cardlark");
  EXPECT_FALSE(on.Control(IDC_COMBO_DEST)->enabled);
  EXPECT_TRUE(on.Control(IDC_OUTPUT_FOLDER_TEXT)->visible);
  EXPECT_EQ(on.Control(IDC_OUTPUT_FOLDER_TEXT)->text, "E:\\out");
  EXPECT_FALSE(on.Control(IDC_PRINT_LIST)->visible);

  EXPECT_EQ(offeredWhileOn, "E:\\out");
  EXPECT_EQ(off.caption, "Cardlark");
  EXPECT_TRUE(off.Control(IDC_COMBO_DEST)->enabled);
  EXPECT_FALSE(off.Control(IDC_OUTPUT_FOLDER_TEXT)->visible);
  // Off, the window keeps the folder; the dialog offers the destination again.
  EXPECT_FALSE(dlg.m_bToFolder);
  EXPECT_EQ(dlg.m_strFolder, "E:\\out");
  EXPECT_EQ(offeredWhileOff, "F:\\");
}

// Browsing changes only the dialog's own copy of the folder. The text read before Cancel proves
// that F:\new had been taken up there, so finding E:\old in the window afterwards shows that it
// was really discarded.
TEST_F(OptionsTest, CancelAfterBrowsingChangesNothing) {
  root_.WriteText("E/old/keep", "");
  std::filesystem::create_directories(Folder('F') + "/new");
  CVoskCFDlg dlg;
  std::string browsed;
  DialogSnapshot before;
  SetOutputFolder("E:\\old");
  ReadMainWindow(&before);
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  // The answer is a host path, while the dialog shows it as a drive path: root/F/new becomes
  // F:\new. The option is already on from the first visit, so Browse is enabled without another
  // click.
  ui.AnswerFolder(Folder('F') + "/new");
  ui.Click(IDD_OPTIONS, IDC_BROWSE);
  ReadFolderText(&browsed);
  ui.Click(IDD_OPTIONS, IDCANCEL);
  const DialogSnapshot after = RunWindow(dlg);

  EXPECT_EQ(browsed, "F:\\new");
  EXPECT_TRUE(dlg.m_bToFolder);
  EXPECT_FALSE(dlg.m_bMissingMarker || dlg.m_bRawDrive || dlg.m_bPrintList);
  EXPECT_EQ(dlg.m_strFolder, "E:\\old");
  EXPECT_EQ(after.caption, before.caption);
  EXPECT_EQ(after.Control(IDC_OUTPUT_FOLDER_TEXT)->text, "E:\\old");
  EXPECT_FALSE(after.Control(IDC_COMBO_DEST)->enabled);
}

TEST_F(OptionsTest, BrowserOpensAtTheHeldFolderAndShowsEachMove) {
  std::filesystem::create_directories(Folder('E') + "/x");
  std::filesystem::create_directories(Folder('F') + "/one");
  // The folder typed later must exist, or the last OK would ask the creation question and leave
  // the dialog open.
  root_.WriteText("E/typed/keep", "");
  CVoskCFDlg dlg;
  std::string afterBrowse, afterSecondBrowse;
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  ui.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
  // The list holds the folders the operator passes through before settling on the first argument.
  // Each move and then the final choice gives one status text: E:\x, F:\, F:\one.
  ui.AnswerFolder(Folder('F') + "/one", {Folder('E') + "/x", Folder('F')});
  ui.Click(IDD_OPTIONS, IDC_BROWSE);
  ReadFolderText(&afterBrowse);
  ui.TypeText(IDD_OPTIONS, IDC_EDIT_FOLDER, "E:\\typed");
  ui.AnswerFolder(std::nullopt);  // the operator cancels the browser
  ui.Click(IDD_OPTIONS, IDC_BROWSE);
  ReadFolderText(&afterSecondBrowse);
  ui.Click(IDD_OPTIONS, IDOK);
  RunWindow(dlg);

  // An assertion that stops the test, because the lines below index both records.
  ASSERT_EQ(ui.FolderBrowses().size(), 2u);
  const FolderBrowseRecord& first = ui.FolderBrowses()[0];
  EXPECT_EQ(first.title, "Choose Output Directory");
  EXPECT_EQ(first.initialSelection, "F:\\");
  EXPECT_THAT(first.statusTexts, ElementsAre("E:\\x", "F:\\", "F:\\one"));
  EXPECT_EQ(afterBrowse, "F:\\one");
  // The browser opens at the last browse result, not at the text typed since.
  EXPECT_EQ(ui.FolderBrowses()[1].initialSelection, "F:\\one");
  // Cancelling the browser leaves the typed text alone, and OK takes its folder from that text,
  // not from the last browse result F:\one.
  EXPECT_EQ(afterSecondBrowse, "E:\\typed");
  EXPECT_EQ(dlg.m_strFolder, "E:\\typed");
}

TEST_F(OptionsTest, BrowsedFolderOutsideEveryDriveGetsADriveOfItsOwn) {
  // Lies beside the folders E and F below the temporary root, so neither drive's root contains it.
  const std::string outside = root_ / "elsewhere";
  std::filesystem::create_directories(outside + "/out");
  CVoskCFDlg dlg;
  DialogSnapshot main;
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  ui.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
  ui.AnswerFolder(outside + "/out", {outside});
  ui.Click(IDD_OPTIONS, IDC_BROWSE);
  ui.Click(IDD_OPTIONS, IDOK);
  ReadMainWindow(&main);
  RunWindow(dlg);

  // While moving, a folder outside every drive shows its own path; the one
  // chosen becomes a drive path through its parent folder's new letter.
  EXPECT_THAT(ui.FolderBrowses()[0].statusTexts, ElementsAre(outside, outside + "/out"));
  // The new drive is rooted at the parent, so the chosen folder reads Z:\out. Rooted at the folder
  // itself it would read Z:\, and a bare drive root fails the dialog's existence test.
  const DriveInfo* z = DriveTable::Instance().Find('Z');
  ASSERT_NE(z, nullptr);
  // (The same folder, in whatever spelling the machine's paths take.)
  EXPECT_TRUE(std::filesystem::equivalent(z->rootDir, outside)) << z->rootDir;
  EXPECT_EQ(z->type, static_cast<UINT>(DRIVE_FIXED));
  EXPECT_THAT(Texts(), IsEmpty()) << "the folder exists: no question";
  EXPECT_EQ(dlg.m_strFolder, "Z:\\out");
  EXPECT_EQ(main.Control(IDC_OUTPUT_FOLDER_TEXT)->text, "Z:\\out");
  // The program's rules that read the folder's drive letter find that drive.
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  EXPECT_TRUE(GetDiskFreeSpaceA("Z:\\", &spc, &bps, &freeClusters, &total));
  EXPECT_GT(total, 0u);
}

// A series of clicks on the hidden switches and the state they must leave in both the dialog and
// the window. The order of clicks matters, because the two modes exclude each other.
struct SwitchCase {
  const char* name;
  std::vector<int> clicks;  // hidden buttons, in order
  bool missingMarker, rawDrive, printList;
  const char* caption;
};

TEST_F(OptionsTest, HiddenSwitchesTurnOnAndOffAndShowInTheWindow) {
  // Clicking missing marker and then recovery leaves only recovery on, and the reverse order
  // leaves only missing marker. Print list is independent: it stays on beside recovery and adds
  // nothing to the caption.
  const SwitchCase cases[] = {
      {"missing marker", {IDC_MISSING_MARKER}, true, false, false, "Cardlark - Missing Maker"},
      {"recovery", {IDC_RECOVERY_MODE}, false, true, false, "Cardlark - Steno Recovery"},
      {"recovery takes over from missing marker",
       {IDC_MISSING_MARKER, IDC_RECOVERY_MODE},
       false,
       true,
       false,
       "Cardlark - Steno Recovery"},
      {"missing marker takes over from recovery",
       {IDC_RECOVERY_MODE, IDC_MISSING_MARKER},
       true,
       false,
       false,
       "Cardlark - Missing Maker"},
      {"a second click turns it off",
       {IDC_MISSING_MARKER, IDC_MISSING_MARKER},
       false,
       false,
       false,
       "Cardlark"},
      {"print list", {IDC_PRINT}, false, false, true, "Cardlark"},
      {"print list twice", {IDC_PRINT, IDC_PRINT}, false, false, false, "Cardlark"},
      {"print list with recovery",
       {IDC_PRINT, IDC_RECOVERY_MODE},
       false,
       true,
       true,
       "Cardlark - Steno Recovery"},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessBackend run;
    InstallBackend(&run);
    CVoskCFDlg dlg;
    DialogSnapshot options;
    run.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
    for (int id : c.clicks) {
      // The id is captured by value because the step runs in DoModal, when the loop variable no
      // longer exists. The options snapshot below can be captured by reference, as it lives until
      // the end of the pass.
      run.Do(IDD_OPTIONS, [id](HWND h) {
        SendMessageA(h, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(h, id)));
      });
    }
    run.Do(IDD_OPTIONS, [&options](HWND h) { options = TakeSnapshot(h); });
    run.Click(IDD_OPTIONS, IDOK);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(&ui);

    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    EXPECT_EQ(options.Control(IDC_MISSING_MARKER)->check,
              c.missingMarker ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(options.Control(IDC_RECOVERY_MODE)->check, c.rawDrive ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(options.Control(IDC_PRINT)->check, c.printList ? BST_CHECKED : BST_UNCHECKED);
    // The switches stay hidden even after they have been clicked; a check mark does not bring them
    // into view.
    for (int id : {IDC_MISSING_MARKER, IDC_RECOVERY_MODE, IDC_PRINT}) {
      EXPECT_FALSE(options.Control(id)->visible) << id;
    }
    EXPECT_EQ(dlg.m_bMissingMarker, c.missingMarker);
    EXPECT_EQ(dlg.m_bRawDrive, c.rawDrive);
    EXPECT_EQ(dlg.m_bPrintList, c.printList);
    EXPECT_FALSE(dlg.m_bToFolder);
    const DialogSnapshot main = *run.LastSnapshot(IDD_VOSKCF_DIALOG);
    EXPECT_EQ(main.caption, c.caption);
    EXPECT_EQ(main.Control(IDC_PRINT_LIST)->visible, c.printList);
    EXPECT_TRUE(main.Control(IDC_COMBO_DEST)->enabled);
    EXPECT_FALSE(main.Control(IDC_OUTPUT_FOLDER_TEXT)->visible);
  }
}

// The caption is rebuilt from the base title rather than added to, so it goes from "Cardlark -
// Steno Recovery" back to plain "Cardlark" within one run.
TEST_F(OptionsTest, TurningAModeOffRestoresTheBaseCaption) {
  CVoskCFDlg dlg;
  DialogSnapshot on;
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  ClickHidden(IDC_RECOVERY_MODE);
  ui.Click(IDD_OPTIONS, IDOK);
  ReadMainWindow(&on);
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  ClickHidden(IDC_RECOVERY_MODE);  // comes in checked: this click turns it off
  ui.Click(IDD_OPTIONS, IDOK);
  const DialogSnapshot off = RunWindow(dlg);
  EXPECT_EQ(on.caption, "Cardlark - Steno Recovery");
  EXPECT_EQ(off.caption, "Cardlark");
  EXPECT_FALSE(dlg.m_bRawDrive);
}

// Checks the way in, from window to dialog, where the other tests mostly check the way out. One
// click on Output Folder then shows that the edit field and Browse follow the check box in both
// directions.
TEST_F(OptionsTest, DialogOpensWithTheWindowsFlags) {
  struct Case {
    bool on;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.on ? "all on" : "all off");
    HeadlessBackend run;
    InstallBackend(&run);
    CVoskCFDlg dlg;
    DialogSnapshot opened, toggled;
    // The flags are set from inside the running window because its start turns every option off;
    // values set before DoModal would be lost. This also sets both modes at once, which clicks on
    // the switches cannot do.
    run.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
      dlg.m_bMissingMarker = dlg.m_bRawDrive = dlg.m_bToFolder = dlg.m_bPrintList = c.on;
      dlg.m_strFolder = "F:\\kept";
    });
    run.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
    run.Do(IDD_OPTIONS, [&opened](HWND h) { opened = TakeSnapshot(h); });
    run.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
    run.Do(IDD_OPTIONS, [&toggled](HWND h) { toggled = TakeSnapshot(h); });
    run.Click(IDD_OPTIONS, IDCANCEL);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(&ui);

    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    const int check = c.on ? BST_CHECKED : BST_UNCHECKED;
    for (int id : {IDC_MISSING_MARKER, IDC_RECOVERY_MODE, IDC_OUTPUT_FOLDER, IDC_PRINT}) {
      EXPECT_EQ(opened.Control(id)->check, check) << id;
    }
    EXPECT_EQ(opened.caption, "Options");
    EXPECT_EQ(opened.Control(IDC_EDIT_FOLDER)->text, c.on ? "F:\\kept" : "F:\\");
    EXPECT_EQ(opened.Control(IDC_EDIT_FOLDER)->enabled, c.on);
    EXPECT_EQ(opened.Control(IDC_BROWSE)->enabled, c.on);
    // "Output Folder" turns over, and the folder controls follow it.
    EXPECT_EQ(toggled.Control(IDC_OUTPUT_FOLDER)->check, c.on ? BST_UNCHECKED : BST_CHECKED);
    EXPECT_EQ(toggled.Control(IDC_EDIT_FOLDER)->enabled, !c.on);
    EXPECT_EQ(toggled.Control(IDC_BROWSE)->enabled, !c.on);
    // Cancelled: the window's flags are as they were.
    EXPECT_EQ(dlg.m_bToFolder, c.on);
    EXPECT_EQ(dlg.m_strFolder, "F:\\kept");
  }
}

// Advanced mode, from the system menu or from the start: the Options dialog
// shows every switch (each takes a click), the window shows All-in-One.
// Without it the three switches stay hidden and so does All-in-One.
TEST_F(OptionsTest, AdvancedModeShowsEverySwitchAndAllInOne) {
  struct Case {
    const char* name;
    bool startAdvanced;
    bool byMenu;  // else by "&Option"
    bool advanced;
  };
  for (const Case& c : {Case{"menu", false, true, true}, Case{"from the start", true, false, true},
                        Case{"plain", false, false, false}}) {
    SCOPED_TRACE(c.name);
    HeadlessBackend run;
    InstallBackend(&run);
    CVoskCFDlg dlg;
    // Unlike the option flags, this one is set before DoModal and survives the start, as the
    // snapshot taken ahead of the first command shows.
    dlg.m_bAdvanced = c.startAdvanced;
    DialogSnapshot before, options;
    run.Do(IDD_VOSKCF_DIALOG, [&](HWND h) { before = TakeSnapshot(h); });
    if (c.byMenu) {
      // The menu item does two things: it turns advanced mode on and opens the dialog, so no click
      // on the Option button follows.
      run.MenuCommand(IDD_VOSKCF_DIALOG, IDM_ADVANCED_OPTIONS);
    } else {
      run.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
    }
    // Advanced mode opens a different template, and each queued step names the template it is
    // meant for, so the script has to know beforehand which one will appear.
    const UINT shown = c.advanced ? IDD_OPTIONS_ADVANCED : IDD_OPTIONS;
    run.Do(shown, [&options](HWND h) { options = TakeSnapshot(h); });
    if (c.advanced) {
      run.Click(shown, IDC_RECOVERY_MODE);
      run.Click(shown, IDC_PRINT);
    }
    run.Click(shown, IDOK);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(&ui);

    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    EXPECT_EQ(options.templateId, shown);
    for (int id : {IDC_MISSING_MARKER, IDC_RECOVERY_MODE, IDC_PRINT}) {
      ASSERT_NE(options.Control(id), nullptr) << id;
      EXPECT_EQ(options.Control(id)->visible, c.advanced) << id;
    }
    const DialogSnapshot main = *run.LastSnapshot(IDD_VOSKCF_DIALOG);
    // For the menu case All-in-One is hidden in the first snapshot and visible in the last, so the
    // change came from the command during the run.
    EXPECT_EQ(before.Control(IDC_ALL_IN_ONE)->visible, c.startAdvanced);
    EXPECT_EQ(main.Control(IDC_ALL_IN_ONE)->visible, c.advanced);
    EXPECT_EQ(main.caption, c.advanced ? "Cardlark - Steno Recovery" : "Cardlark");
    EXPECT_EQ(main.Control(IDC_PRINT_LIST)->visible, c.advanced);
    std::vector<std::string> menu;
    for (const MenuItem& item : main.systemMenu) menu.push_back(item.text);
    EXPECT_THAT(menu, ::testing::Contains("Advanced Options..."));
  }
}

// The window's --recovery and --missing-marker: the mode is on from the first
// scan, shown in the caption, and the Options dialog (advanced) shows it.
TEST_F(OptionsTest, ModesFromTheCommandLineAreOnFromTheStart) {
  struct Case {
    const char* name;
    bool recovery, missingMarker;
    const char* caption;
    const char* column2;
  };
  for (const Case& c :
       {Case{"recovery", true, false, "Cardlark - Steno Recovery", "Job Dictionary"},
        Case{"missing marker", false, true, "Cardlark - Missing Maker", "Missing Marker"}}) {
    SCOPED_TRACE(c.name);
    HeadlessBackend run;
    InstallBackend(&run);
    CVoskCFDlg dlg;
    // Makes the Option button open the advanced template, which the steps below name.
    dlg.m_bAdvanced = true;
    // The start fields are used because m_bRawDrive and m_bMissingMarker are turned off when the
    // window starts. The start values are applied in that same start and end up in those two
    // flags.
    dlg.m_bStartRawDrive = c.recovery;
    dlg.m_bStartMissingMarker = c.missingMarker;
    DialogSnapshot options;
    run.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
    run.Do(IDD_OPTIONS_ADVANCED, [&options](HWND h) { options = TakeSnapshot(h); });
    // Cancel keeps the dialog from writing anything back, so the flags checked below can only come
    // from the start fields.
    run.Click(IDD_OPTIONS_ADVANCED, IDCANCEL);
    run.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
    dlg.DoModal();
    InstallBackend(&ui);

    EXPECT_THAT(run.ScriptErrors(), IsEmpty());
    EXPECT_EQ(dlg.m_bRawDrive, c.recovery);
    EXPECT_EQ(dlg.m_bMissingMarker, c.missingMarker);
    const DialogSnapshot main = *run.LastSnapshot(IDD_VOSKCF_DIALOG);
    EXPECT_EQ(main.caption, c.caption);
    // Index 2 is the third column. It is headed "Job Dictionary" in recovery mode, as in the
    // default layout, and "Missing Marker" when that mode is on.
    EXPECT_EQ(main.Control(IDC_LIST_JOBS)->columns.at(2).text, c.column2);
    EXPECT_EQ(options.Control(IDC_RECOVERY_MODE)->check, c.recovery ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(options.Control(IDC_MISSING_MARKER)->check,
              c.missingMarker ? BST_CHECKED : BST_UNCHECKED);
  }
}

TEST_F(OptionsTest, BrowserCancelledLeavesTheText) {
  CVoskCFDlg dlg;
  std::string text;
  ui.Click(IDD_VOSKCF_DIALOG, IDC_OPTION);
  ui.Click(IDD_OPTIONS, IDC_OUTPUT_FOLDER);
  ui.Click(IDD_OPTIONS, IDC_BROWSE);  // no answer queued: the operator cancels
  ReadFolderText(&text);
  ui.Click(IDD_OPTIONS, IDCANCEL);
  RunWindow(dlg);
  ASSERT_EQ(ui.FolderBrowses().size(), 1u);
  EXPECT_FALSE(ui.FolderBrowses()[0].answer.has_value());
  EXPECT_EQ(text, "F:\\");
}

}  // namespace
}  // namespace cardlark
