// cardlark-cli: the program's dialogs run on the headless backend, driven
// from the command line.
//
//   cardlark-cli [--drive L=PATH ...] [--no-auto-drives] COMMAND [ARGS]
//     drives
//     list SOURCE [--recovery] [--missing-marker] [--json]
//     extract SOURCE DEST [--jobs LIST] [--all-in-one] [--recovery] [--missing-marker]
//             [--overwrite] [--json]
//     print-list SOURCE FILE [--recovery] [--missing-marker]
//   cardlark-cli --help | --version
//
// Exit status: 0 when no error and no question was shown, 1 when one was, 2
// for a usage error (with the usage text on standard error), 3 when the run
// finished but read sectors as zeros or met a damaged job, 130 or 143 when
// SIGINT or SIGTERM cancelled the run.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/headless/headless.h"
#include "platform/drivetable.h"
#include "scan/backupjob.h"

class CVoskCFDlg;

namespace cardlark::cli {

constexpr int kExitOk = 0;
constexpr int kExitShown = 1;  // an error or a question was shown
constexpr int kExitUsage = 2;
constexpr int kExitDamaged = 3;  // finished, but sectors read as zeros or a job damaged

struct Invocation {
  DriveTableOptions drives;
  std::string command;    // "drives", "list", "extract", "print-list"
  std::string source;     // list, extract, print-list
  std::string dest;       // extract: a drive or a directory
  std::string file;       // print-list: the name chosen in Save As
  std::vector<int> jobs;  // extract: 1-based rows; empty: every row
  bool recovery = false;
  bool missingMarker = false;
  bool json = false;
  bool allInOne = false;
  bool overwrite = false;  // extract: replace a card job's files of the same name
  bool help = false;       // --help or -h: the usage on standard output
  bool version = false;    // --version
};

// The usage text.
const char* UsageText();
// What --help adds to the usage text: the exit statuses.
const char* HelpText();

// Ends a command that ran (`status` as it stands): says once on `err` how
// many sectors its scan and extraction together read as zeros, when any, and
// turns a clean status into kExitDamaged when sectors were read as zeros or a
// job it listed or extracted is damaged.
int ReportDamage(int status, DWORD zeroFilledSectors, bool damagedJob, std::ostream& err);

// Whether any job of the list from `head` is marked damaged.
bool AnyDamagedJob(const BackupJob* head);

// "cardlark-cli " and the product version of the program's version information.
std::string VersionText();

// Reads the command line (without the program name). False with the reason on
// a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, Invocation& out, std::string* error);

// Reads a --jobs list: 1-based row numbers and ranges ("1,3-5") in the order
// given. False on anything else (0, a reversed range, a stray character).
bool ParseJobList(const std::string& text, std::vector<int>& rows);

// The drive type as `drives` prints it.
const char* DriveTypeName(UINT type);
// One line per drive of the table: letter, type, root directory, volume and
// disk with their devices or images, and where the drive came from; fields
// separated by tabs, "-" for none.
void PrintDrives(std::ostream& out);

// The command-line operator: every message box's text goes to `err` verbatim
// with a newline; questions are asked on `in` when `interactive`, and answered
// Cancel/No otherwise. `shown` is set when an error or a question was shown.
// With a status line, the line is erased before each message box's text.
class StatusLine;
// With `ownLetters` (the drive letters the table had before the CLI mapped
// paths for the run), a message naming a letter mapped since is followed by
// "cardlark-cli: Z: is PATH".
void InstallCliOperator(HeadlessBackend& ui, std::istream& in, std::ostream& err, bool interactive,
                        bool* shown, StatusLine* statusLine = nullptr,
                        const std::set<char>* ownLetters = nullptr);

// The lines "cardlark-cli: Z: is PATH" for each letter that `text` names
// (a letter and a colon, not inside a word) that is in the drive table now
// but not in `ownLetters`.
std::string ExplainMappedLetters(const std::string& text, const std::set<char>& ownLetters);

// The hint for an argument that names no file or folder but looks like a
// drive letter without its colon ("E"); empty otherwise.
std::string DriveLetterHint(const std::string& argument);

// The drive letter of a SOURCE: a drive ("E:") of the table, or a path (an
// image file, a block device or a directory) mapped to a free letter for the
// run. 0 with the reason when there is none.
char ResolveSourceDrive(const std::string& source, std::string* error);

// A job's time as ISO 8601 UTC ("2025-03-10T09:00:00Z"): a card job's from
// the time its name is made of, any other job's from tTime. Nothing for a job
// without one.
std::optional<std::string> JobDateIso8601(const BackupJob& job, bool cardJob);

// The one scan that `list`, `extract` and `print-list` start with: runs the
// main window `dlg` on the headless backend with the options of `inv` turned
// on before anything runs, and exactly one scan of inv.source, as a source
// change runs it (with its messages). `queueAfterScan` is called before the
// window runs, to queue the steps that act on the window once its scan has
// ended (reading the list, selecting rows, pressing a button); the window is
// closed after them. Says nothing of sectors read as zeros (the command
// reports them with ReportDamage). Returns kExitOk; kExitShown when the
// window reported that the source could not be read (its notice went to `err` like every
// message); kExitUsage with the reason on `err` when the source is no drive
// the window lists. `beforeOpening`, when given, runs once the source has its
// letter and before the window opens (so that drives it maps are listed);
// a non-empty result is a usage error with that reason.
int RunScannedMainWindow(const Invocation& inv, HeadlessBackend& ui, std::ostream& err,
                         CVoskCFDlg& dlg, const std::function<void()>& queueAfterScan,
                         const std::function<std::string(char sourceLetter)>& beforeOpening = {});

// `list`: runs the main window's scan of the source as a source change does
// (with --recovery and --missing-marker turned on first) and prints the version
// labels, the headings and the rows, tab-separated, or one JSON object.
int RunList(const Invocation& inv, HeadlessBackend& ui, std::ostream& out, std::ostream& err);

// Where `extract` writes: DEST as a drive ("F:", the destination list's
// entry) or a host directory, which the Output Folder option takes in its
// drive form ("Y:\\out", the folder browser's answer).
struct ExtractDestination {
  std::string driveEntry;  // the destination list's entry to select
  bool toFolder = false;   // the Output Folder option
  std::string folder;      // its folder, drive form, no trailing backslash
  std::string hostRoot;    // host directory the output goes below; empty when none
};
// Resolves DEST (after the source has its letter, so that the source keeps
// the first free one). False with the reason.
bool ResolveExtractDestination(const std::string& dest, ExtractDestination& out,
                               std::string* error);

// `extract`: the main window's scan of the source (as `list` runs it), the
// rows of --jobs selected (all by default), then "OK" (or command 4 with
// --all-in-one) with DEST as the destination. With --json, one object with the
// files written per job and the messages shown.
int RunExtract(const Invocation& inv, HeadlessBackend& ui, std::ostream& out, std::ostream& err);

// The name the Save As dialog is given for FILE: a drive path or an absolute
// path as it is, a relative path below the working directory.
std::string SaveAsAnswer(const std::string& file);

// `print-list`: the main window's scan of the source (as `list` runs it), then
// its Print List command with FILE as the name chosen in Save As. kExitShown
// unless the command reported "Print Completed".
int RunPrintList(const Invocation& inv, HeadlessBackend& ui, std::ostream& err);

// The whole program. Returns the exit status. `interactive`: questions are
// asked on `in`; `progress`: the status line and progress bar of a running
// dialog are drawn on `err` (both when those streams are a terminal).
// `beforeScan` runs once the command line is read, before a command that
// scans a source (list, print-list, extract), and for nothing else.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool interactive, bool progress = false,
        const std::function<void()>& beforeScan = {});

}  // namespace cardlark::cli
