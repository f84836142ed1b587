// Resource ids of the program: dialog templates, controls, strings, icon.
#pragma once

// Dialog templates.
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_VOSKCF_DIALOG = 102;
constexpr unsigned IDD_READING = 129;
constexpr unsigned IDD_EXTRACTING = 130;
constexpr unsigned IDD_OPTIONS = 132;
// The Options dialog with every switch shown (advanced mode).
constexpr unsigned IDD_OPTIONS_ADVANCED = 133;

// Icon.
constexpr unsigned IDR_MAINFRAME = 128;

// Strings.
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDS_JOB_NAME = 102;
constexpr unsigned IDS_DATE = 103;
constexpr unsigned IDS_TIME_FILE = 104;
constexpr unsigned IDS_STROKES = 105;
constexpr unsigned IDS_JOB_DICTIONARY = 106;
constexpr unsigned IDS_MISSING_MARKER = 107;
constexpr unsigned IDS_SIZE = 108;
constexpr unsigned IDS_ADVANCED_OPTIONS = 109;

// System menu command of the About box (its low four bits are free for the system).
constexpr unsigned IDM_ABOUTBOX = 0x0010;
// System menu command that turns advanced mode on and opens the Options dialog.
constexpr unsigned IDM_ADVANCED_OPTIONS = 0x0020;

// Controls.
constexpr int IDC_LIST_JOBS = 1001;
constexpr int IDC_COMBO_SOURCE = 1002;
constexpr int IDC_COMBO_DEST = 1003;
constexpr int IDC_ALL_IN_ONE = 4;
constexpr int IDC_READ_SELECTED = 3;
constexpr int IDC_PROGRESS = 1004;  // Reading: the bar; Extracting: the job bar
constexpr int IDC_STATUS = 1005;
constexpr int IDC_PROGRESS_FILES = 1007;
constexpr int IDC_TEXT_FILES = 1008;
constexpr int IDC_TEXT_STATUS = 1009;  // Extracting: the status line
constexpr int IDC_VERSION = 1009;      // About: the version line
constexpr int IDC_WRITER_VERSION = 1010;
constexpr int IDC_CARD_VERSION = 1011;
constexpr int IDC_OPTION = 1012;
constexpr int IDC_MISSING_MARKER = 1013;
constexpr int IDC_RECOVERY_MODE = 1014;
constexpr int IDC_OUTPUT_FOLDER = 1015;
constexpr int IDC_BROWSE = 1018;
constexpr int IDC_OUTPUT_FOLDER_TEXT = 1020;
constexpr int IDC_EDIT_FOLDER = 1022;
constexpr int IDC_PRINT = 1023;
constexpr int IDC_PRINT_LIST = 1024;

namespace cardlark {

// Installs every dialog template, string and icon of the program (once is
// enough; again does no harm).
void InstallCardlarkResources();

}  // namespace cardlark
