// The program's dialog templates and string table, as its resource script
// gives them: every control in template (and tab) order with its id, window
// class, text, position and size in dialog units, and styles.
#include "framework/resources.h"
#include "framework/winuser.h"
#include "res/resource.h"

namespace cardlark {

// This declaration must stay outside the unnamed namespace below: inside it, the name would mean a
// separate object private to this file, and the link to the icon defined in icon.cpp would be
// lost. The extern is needed because a const at namespace scope is otherwise local to its own
// source file.
extern const IconResource kMainIcon;

namespace {

// WS_VISIBLE is part of this set, and combining flags with | can only add bits. Buttons that start
// hidden, such as IDC_ALL_IN_ONE and IDC_PRINT_LIST, therefore spell out their styles instead of
// using it.
constexpr DWORD kPush = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// BS_DEFPUSHBUTTON marks the button that Enter presses, so a dialog should have at most one. The
// main window's "OK" uses kPush and the id IDC_READ_SELECTED, not IDOK.
constexpr DWORD kDefPush = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
// CBS_SORT puts added strings in alphabetical order, so an entry's index need not match the order
// of adding. For a drop-down combo box the template height covers the opened list too, hence 78
// and 75 units where the closed box is far lower.
constexpr DWORD kDriveCombo =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_SORT;
// A click does not change the check mark of a BS_RADIOBUTTON; the dialog's code has to set and
// clear it. WS_VISIBLE is left out so that the same constant serves the hidden switches of dialog
// 132, while the shown ones add it.
constexpr DWORD kRadio = WS_CHILD | WS_TABSTOP | BS_RADIOBUTTON;  // not automatic, no group
// DS_SETFONT announces the font name and size given in the template. Dialog units are measured
// from that font, so changing it rescales every position and size.
constexpr DWORD kModalDialog = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;

// 100: the About box.
const DialogItemTemplate kAboutItems[] = {
    {IDC_STATIC, "Static", "128", 11, 17, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0},
    {IDC_VERSION, "Static", "Cardlark Version 3.0", 40, 10, 135, 18,
     WS_CHILD | WS_VISIBLE | SS_LEFT, 0},
    {IDC_STATIC, "Static", "Free software for stenotype writers' backups", 38, 27, 180, 11,
     WS_CHILD | WS_VISIBLE | SS_LEFT, 0},
    {IDOK, "Button", "OK", 178, 7, 50, 14, kDefPush | WS_GROUP, 0},
};

// 102: the main window.
const DialogItemTemplate kMainItems[] = {
    {IDCANCEL, "Button", "Quit", 134, 184, 50, 14, kPush, 0},
    {IDC_LIST_JOBS, "SysListView32", "", 7, 44, 305, 114,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT, 0},
    {IDC_COMBO_SOURCE, "ComboBox", "", 72, 22, 42, 78, kDriveCombo, 0},
    {IDC_STATIC, "Static", "Source Drive", 22, 24, 51, 10, WS_CHILD | WS_VISIBLE | SS_LEFT, 0},
    {IDC_STATIC, "Static", "Destination Drive", 169, 23, 60, 12, WS_CHILD | WS_VISIBLE | SS_LEFT,
     0},
    {IDC_COMBO_DEST, "ComboBox", "", 233, 23, 40, 75, kDriveCombo, 0},
    {IDC_READ_SELECTED, "Button", "OK", 65, 184, 50, 14, kPush, 0},
    {IDC_ALL_IN_ONE, "Button", "&All-in-One", 135, 210, 50, 14,
     WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDC_STATIC, "Button", "Read Selected Files", 23, 170, 273, 38,
     WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0},
    {IDC_WRITER_VERSION, "Static", "", 21, 7, 122, 11, WS_CHILD | SS_LEFT | SS_CENTERIMAGE, 0},
    {IDC_CARD_VERSION, "Static", "", 170, 7, 131, 11, WS_CHILD | SS_LEFT, 0},
    {IDC_OPTION, "Button", "&Option", 203, 184, 50, 14, kPush, 0},
    {IDC_OUTPUT_FOLDER_TEXT, "Static", "", 169, 36, 143, 8, WS_CHILD | WS_VISIBLE | SS_LEFT, 0},
    {IDC_PRINT_LIST, "Button", "Print List", 251, 210, 50, 14,
     WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0},
};

// 129: Reading.
const DialogItemTemplate kReadingItems[] = {
    {IDCANCEL, "Button", "Cancel", 103, 62, 50, 14, kPush, 0},
    {IDC_PROGRESS, "msctls_progress32", "", 7, 33, 244, 21, WS_CHILD | WS_BORDER | PBS_SMOOTH, 0},
    {IDC_STATUS, "Static", "", 7, 15, 244, 11, WS_CHILD | SS_CENTER, 0},
};

// 130: Extracting File(s).
const DialogItemTemplate kExtractingItems[] = {
    {IDCANCEL, "Button", "Cancel", 67, 81, 50, 14, kPush, 0},
    {IDC_PROGRESS, "msctls_progress32", "", 7, 63, 172, 14, WS_CHILD | WS_VISIBLE | WS_BORDER, 0},
    {IDC_PROGRESS_FILES, "msctls_progress32", "", 7, 28, 172, 13, WS_CHILD | WS_VISIBLE | WS_BORDER,
     0},
    {IDC_TEXT_FILES, "Static", "Files Read", 7, 14, 172, 10, WS_CHILD | WS_VISIBLE | SS_CENTER, 0},
    {IDC_TEXT_STATUS, "Static", "File Extract Status", 7, 47, 172, 11,
     WS_CHILD | WS_VISIBLE | SS_CENTER, 0},
};

// 132: Options as the operator sees it by default: only the output folder;
// the three other switches exist, hidden, and the dialog is as tall as what
// it shows.
const DialogItemTemplate kOptionsItems[] = {
    {IDOK, "Button", "OK", 53, 50, 50, 14, kDefPush, 0},
    {IDCANCEL, "Button", "Cancel", 167, 50, 50, 14, kPush, 0},
    {IDC_MISSING_MARKER, "Button", "Missing Marker (0xDBDBDBDB)", 28, 28, 118, 10, kRadio, 0},
    {IDC_RECOVERY_MODE, "Button", "Recovery Mode", 28, 41, 67, 10, kRadio, 0},
    {IDC_OUTPUT_FOLDER, "Button", "Output Folder", 28, 14, 59, 10, kRadio | WS_VISIBLE, 0},
    {IDC_BROWSE, "Button", "&Browse", 219, 26, 50, 14, kPush, 0},
    {IDC_EDIT_FOLDER, "Edit", "", 40, 26, 174, 14,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
    {IDC_PRINT, "Button", "Print", 28, 87, 120, 10, kRadio, 0},
};

// 133: Options in advanced mode: every switch shown.
const DialogItemTemplate kAdvancedOptionsItems[] = {
    {IDOK, "Button", "OK", 53, 93, 50, 14, kDefPush, 0},
    {IDCANCEL, "Button", "Cancel", 167, 93, 50, 14, kPush, 0},
    {IDC_MISSING_MARKER, "Button", "Missing Marker (0xDBDBDBDB)", 28, 14, 118, 10,
     kRadio | WS_VISIBLE, 0},
    {IDC_RECOVERY_MODE, "Button", "Recovery Mode", 28, 27, 67, 10, kRadio | WS_VISIBLE, 0},
    {IDC_OUTPUT_FOLDER, "Button", "Output Folder", 28, 40, 59, 10, kRadio | WS_VISIBLE, 0},
    {IDC_BROWSE, "Button", "&Browse", 219, 52, 50, 14, kPush, 0},
    {IDC_EDIT_FOLDER, "Edit", "", 40, 52, 174, 14,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
    {IDC_PRINT, "Button", "Print", 28, 73, 120, 10, kRadio | WS_VISIBLE, 0},
};

// The array length is deduced from the argument's type, so the counts in kDialogs follow the
// tables when a control is added or removed: kReadingItems gives 3. Passing a plain pointer does
// not compile, where a sizeof division could yield a wrong number.
template <std::size_t N>
constexpr std::size_t Count(const DialogItemTemplate (&)[N]) {
  return N;
}

// After the caption come style, extended style, x, y, width, height, font and controls. The two
// Options templates use the same control ids, so code that addresses controls by id works with
// either. Their layouts are not interchangeable: in the 71-unit-high one, IDC_PRINT lies at y 87,
// below the bottom edge, and IDC_MISSING_MARKER overlaps the folder edit box, so making them
// visible there is not enough.
const DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, "About Cardlark", kModalDialog, 0, 0, 0, 235, 55, "MS Sans Serif", 8,
     kAboutItems, Count(kAboutItems)},
    {IDD_VOSKCF_DIALOG, "Cardlark",
     DS_SETFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
         WS_MAXIMIZEBOX | WS_THICKFRAME,
     WS_EX_APPWINDOW, 0, 0, 320, 231, "MS Sans Serif", 8, kMainItems, Count(kMainItems)},
    {IDD_READING, "Reading", kModalDialog, 0, 0, 0, 258, 90, "MS Sans Serif", 8, kReadingItems,
     Count(kReadingItems)},
    {IDD_EXTRACTING, "Extracting File(s)", kModalDialog, 0, 0, 0, 186, 110, "MS Sans Serif", 8,
     kExtractingItems, Count(kExtractingItems)},
    {IDD_OPTIONS, "Options", kModalDialog, 0, 0, 0, 276, 71, "MS Sans Serif", 8, kOptionsItems,
     Count(kOptionsItems)},
    {IDD_OPTIONS_ADVANCED, "Options", kModalDialog, 0, 0, 0, 276, 114, "MS Sans Serif", 8,
     kAdvancedOptionsItems, Count(kAdvancedOptionsItems)},
};

// Pairs a string id with its text. The pointer refers to a string literal, which lives as long as
// the program and must not be freed or written to.
struct StringEntry {
  unsigned id;
  const char* text;
};

// An id has meaning only within its kind of resource: 102 is both IDS_JOB_NAME here and the main
// window's template. The "&" in a text marks the next letter as the menu's access key.
const StringEntry kStrings[] = {
    {IDS_ABOUTBOX, "&About Cardlark..."},
    {IDS_JOB_NAME, "Job Name"},
    {IDS_DATE, "Date"},
    {IDS_TIME_FILE, "Time File"},
    {IDS_STROKES, "Strokes"},
    {IDS_JOB_DICTIONARY, "Job Dictionary"},
    {IDS_MISSING_MARKER, "Missing Marker"},
    {IDS_SIZE, "Size"},
    {IDS_ADVANCED_OPTIONS, "Advanced Options..."},
    {AFX_IDS_APP_TITLE, "Cardlark"},
};

}  // namespace

// Has to run before a dialog, string or icon is looked up by its id. A new entry in kDialogs or
// kStrings is picked up by the loops without a change here.
void InstallCardlarkResources() {
  for (const DialogTemplate& t : kDialogs) AddDialogTemplate(t);
  for (const StringEntry& s : kStrings) AddString(s.id, s.text);
  // The icon carries its own id, IDR_MAINFRAME, in its definition, so none is passed.
  AddIcon(kMainIcon);
}

}  // namespace cardlark
