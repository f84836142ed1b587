/*
 * Reads the command line into an Invocation, runs the chosen command on a headless backend, and
 * turns what happened into an exit status. Run drives the order: parse, configure the drive table,
 * install the backend and the message box callbacks, dispatch to the command, then put the
 * previous backend back. The two callbacks share a flag, so a question printed before its prompt
 * is not printed again when it is recorded. The shown flag they raise and a noted stop signal are
 * weighed after the command returns, and can replace its status.
 */
#include "cli/cli.h"

#include <cctype>
#include <csignal>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>

#include "app/about_dlg.h"
#include "cli/status_line.h"
#include "platform/stopsignals.h"

namespace cardlark::cli {
namespace {

// Splits the command's own arguments into positionals and flags.
bool ReadCommandArgs(const std::vector<std::string>& args, std::size_t from, Invocation& inv,
                     std::vector<std::string>& positional, std::string* error) {
  // Needs inv.command set already, because the command decides which options match. An option the
  // command does not take falls through to the '-' branch and is reported as unknown for that
  // command. On failure inv may already hold the options read so far.
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool extract = inv.command == "extract";
    if (a == "--recovery") {
      inv.recovery = true;
    } else if (a == "--missing-marker") {
      inv.missingMarker = true;
    } else if (a == "--json" && (inv.command == "list" || extract)) {
      inv.json = true;
    } else if (a == "--all-in-one" && extract) {
      inv.allInOne = true;
    } else if (a == "--overwrite" && extract) {
      inv.overwrite = true;
    } else if ((a == "--jobs" || a.rfind("--jobs=", 0) == 0) && extract) {
      std::string list;
      if (a == "--jobs") {
        if (i + 1 >= args.size()) {
          *error = "--jobs needs a list of rows";
          return false;
        }
        // Stepping i consumes the value, which would otherwise be read again as a positional.
        list = args[++i];
      } else {
        // Seven is the length of "--jobs=". With nothing after it the list is empty, which
        // ParseJobList refuses.
        list = a.substr(7);
      }
      if (!ParseJobList(list, inv.jobs)) {
        *error = "--jobs takes row numbers and ranges such as 1,3-5, not " + list;
        return false;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option for " + inv.command + ": " + a;
      return false;
    } else {
      // A lone "-" also ends up here, since the option test asks for more than one character.
      positional.push_back(a);
    }
  }
  return true;
}

}  // namespace

const char* UsageText() {
  return "usage: cardlark-cli [--drive L=PATH ...] [--no-auto-drives] COMMAND [ARGS]\n"
         "       cardlark-cli --help | --version\n"
         "  drives\n"
         "  list SOURCE [--recovery] [--missing-marker] [--json]\n"
         "  extract SOURCE DEST [--jobs LIST] [--all-in-one] [--recovery] [--missing-marker] "
         "[--overwrite] [--json]\n"
         "  print-list SOURCE FILE [--recovery] [--missing-marker]\n";
}

const char* HelpText() {
  return "exit status: 0 done, nothing to report; 1 an error or a question was shown;\n"
         "  2 usage error; 3 done, but sectors were read as zeros or a job is damaged;\n"
         "  130, 143 stopped by SIGINT, SIGTERM (as Cancel)\n";
}

std::string VersionText() {
  // Each DWORD packs two 16-bit numbers, high half first: ms 0x00020005 prints as "2.5".
  DWORD ms = 0;
  DWORD ls = 0;
  GetVersionInfo(&ms, &ls);
  return "cardlark-cli " + std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFFu) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFFu);
}

std::string DriveLetterHint(const std::string& argument) {
  // Only a single letter gets the hint: "E" does, "E:" and "EF" do not. The cast matters because
  // isalpha is undefined for negative char values.
  if (argument.size() != 1 || !std::isalpha(static_cast<unsigned char>(argument[0]))) return "";
  std::error_code ec;
  // A file or folder that really has this one-letter name wins over the hint. With ec passed, a
  // failed lookup gives false instead of throwing.
  if (std::filesystem::exists(argument, ec)) return "";
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[0])));
  return std::string("a drive letter takes its colon: for drive ") + letter + ", write " + letter +
         ":";
}

std::string ExplainMappedLetters(const std::string& text, const std::set<char>& ownLetters) {
  std::string lines;
  std::set<char> named;
  // Written as i + 1 < size so that an empty text does not wrap around below zero.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalpha(c) || text[i + 1] != ':') continue;
    // A letter that ends a longer word is no drive: in "path:" the h is skipped because t stands
    // before it.
    if (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]))) continue;
    const char letter = static_cast<char>(std::toupper(c));
    // The letter is upper case by now, so "z:" and "Z:" count as one, and insert fails on a
    // repeat, leaving one line per letter.
    if (ownLetters.count(letter) || !named.insert(letter).second) continue;
    const DriveInfo* drive = DriveTable::Instance().Find(letter);
    if (drive == nullptr) continue;
    lines += std::string("cardlark-cli: ") + letter + ": is " + drive->source + "\n";
  }
  return lines;
}

bool ParseJobList(const std::string& text, std::vector<int>& rows) {
  // Rows are collected here and moved out only on success, so a refused list leaves the caller's
  // vector as it was. "1,3-5" gives 1, 3, 4, 5; repeats such as "2,2" are kept, and the extract
  // command drops them.
  std::vector<int> out;
  std::size_t i = 0;
  // Reads one number at i and leaves i on the first character after it. It fails when no digit
  // stands there or when the number is 0.
  auto number = [&](int& n) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    long v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      v = v * 10 + (text[i++] - '0');
      // Checked after each digit, so v cannot overflow however long the digits run. It also limits
      // how many rows one range can expand to.
      if (v > 1000000) return false;
    }
    n = static_cast<int>(v);
    return n >= 1;
  };
  while (true) {
    int first = 0;
    if (!number(first)) return false;
    int last = first;
    if (i < text.size() && text[i] == '-') {
      ++i;
      if (!number(last) || last < first) return false;
    }
    for (int r = first; r <= last; ++r) out.push_back(r);
    if (i == text.size()) break;
    // After a comma the loop demands another number, so "1," fails just as an empty list does.
    if (text[i++] != ',') return false;
  }
  rows = std::move(out);
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& all, Invocation& inv, std::string* error) {
  // --help and --version answer wherever they stand, whatever else is given.
  for (const std::string& a : all) {
    if (a == "--help" || a == "-h") inv.help = true;
    if (a == "--version") inv.version = true;
  }
  // Returns before the drive options and the command are checked, so a mistake elsewhere on the
  // line cannot hide the help.
  if (inv.help || inv.version) return true;
  // The drive options may stand anywhere; the usage text shows them first.
  std::vector<std::string> args;
  // Takes the drive options out first; what remains in args starts with the command.
  if (!ParseDriveOptions(all, inv.drives, args, error)) return false;
  const std::size_t at = 0;
  if (args.empty()) {
    *error = "no command given";
    return false;
  }
  inv.command = args[at];
  if (inv.command.size() > 1 && inv.command[0] == '-') {
    *error = "unknown option: " + inv.command;
    return false;
  }
  std::vector<std::string> positional;
  // Runs before the command name is checked, so an unknown command given with an unknown option is
  // reported for the option.
  if (!ReadCommandArgs(args, at + 1, inv, positional, error)) return false;
  std::size_t wanted = 0;
  if (inv.command == "drives") {
    wanted = 0;
  } else if (inv.command == "list") {
    wanted = 1;
  } else if (inv.command == "extract" || inv.command == "print-list") {
    wanted = 2;
  } else {
    *error = "unknown command: " + inv.command;
    return false;
  }
  // The exact count is what makes indexing positional[0] and positional[1] below valid.
  if (positional.size() != wanted) {
    *error = inv.command + " takes " + std::to_string(wanted) + " argument" +
             (wanted == 1 ? "" : "s") + ", not " + std::to_string(positional.size());
    return false;
  }
  if (wanted >= 1) inv.source = positional[0];
  if (inv.command == "extract") inv.dest = positional[1];
  if (inv.command == "print-list") inv.file = positional[1];
  return true;
}

const char* DriveTypeName(UINT type) {
  switch (type) {
    case DRIVE_REMOVABLE:
      return "removable";
    case DRIVE_FIXED:
      return "fixed";
    case DRIVE_REMOTE:
      return "network";
    case DRIVE_CDROM:
      return "cdrom";
    case DRIVE_RAMDISK:
      return "ramdisk";
    case DRIVE_NO_ROOT_DIR:
      return "no-root-dir";
    default:
      return "unknown";
  }
}

void PrintDrives(std::ostream& out) {
  for (const DriveInfo& d : DriveTable::Instance().Drives()) {
    std::string volume = "-";
    if (!d.volumePath.empty() || d.memoryDisk) {
      volume = d.volumePath.empty() ? "memory" : d.volumePath;
      // Appended piece by piece: a literal added to a temporary string trips
      // g++'s -Wrestrict in optimised builds.
      if (d.volumeOffset != 0 || d.volumeLength != 0) {
        volume += '@';
        volume += std::to_string(d.volumeOffset);
        if (d.volumeLength != 0) {
          volume += '+';
          volume += std::to_string(d.volumeLength);
        }
      }
    }
    std::string disk = "-";
    // A negative number stands for no disk, and the field stays "-".
    if (d.diskNumber >= 0) {
      disk = "PHYSICALDRIVE";
      disk += std::to_string(d.diskNumber);
      disk += ':';
      disk += d.diskPath.empty() ? std::string("memory") : d.diskPath;
    }
    out << d.letter << ":\t" << DriveTypeName(d.type)
        << "\troot=" << (d.rootDir.empty() ? "-" : d.rootDir) << "\tvolume=" << volume
        << "\tdisk=" << disk << "\tsource=" << (d.source.empty() ? "-" : d.source) << "\n";
  }
}

namespace {
// The window's advice names its Options dialog; on the command line the same
// mode is an option of the command.
std::string CommandLineWording(std::string text) {
  static const std::string kWindowAdvice =
      "turn on Recovery Mode (right-click the window, \"Advanced Options...\").";
  const std::size_t at = text.find(kWindowAdvice);
  // The advice is matched word for word; if the window's wording changes, the text passes through
  // unaltered.
  if (at != std::string::npos) text.replace(at, kWindowAdvice.size(), "add --recovery.");
  return text;
}

// A message as the program wrote it, with the letter taken out of each drive
// path that ShowHostPaths turns into the machine's own path: the letters
// left are those the shown message still names. (Looking at the shown
// message instead would take a Windows host path's own drive, "Z:\work\...",
// for one of the program's letters.)
std::string LettersLeftByShowing(std::string text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalpha(c) || text[i + 1] != ':' || text[i + 2] != '\\') continue;
    if (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]))) continue;
    // Only the root, such as "E:\", is looked up. An empty answer means the letter stays visible
    // in the shown message, so it is left in for ExplainMappedLetters.
    if (ShownPathOf(text.substr(i, 3)).empty()) continue;
    // Removes the letter and colon but keeps the backslash: "E:\a" becomes "\a", which no longer
    // names a drive.
    text.erase(i, 2);
  }
  return text;
}
}  // namespace

void InstallCliOperator(HeadlessBackend& ui, std::istream& in, std::ostream& err, bool interactive,
                        bool* shown, StatusLine* statusLine, const std::set<char>* ownLetters) {
  // The callbacks keep references and pointers to the streams, shown, the status line and
  // ownLetters, so these must outlive their use by ui.
  auto explain = [ownLetters](const std::string& message) {
    return ownLetters ? ExplainMappedLetters(LettersLeftByShowing(message), *ownLetters)
                      : std::string();
  };
  // A question asked on the terminal shows its text before the prompt; the
  // record that follows then prints nothing more.
  auto asked = std::make_shared<bool>(false);
  ui.SetMessageBoxAnswerer(
      [&in, &err, interactive, statusLine, asked, explain](const MessageBoxRecord& r) {
        const UINT buttons = r.Buttons();
        const bool yesNo = buttons == MB_YESNO;
        // The answer that declines: No, Cancel, or OK where the box offers neither pair.
        const int refuse = yesNo ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
        // The summary's "Open Folder" is never pressed on the command line.
        if (buttons == MB_OK || buttons == MB_OPENFOLDEROK || !interactive) return refuse;
        if (statusLine) statusLine->Clear();
        const std::string text = CommandLineWording(ShowHostPaths(r.text));
        err << text << "\n" << explain(r.text);
        *asked = true;
        err << (yesNo ? "[y/N] " : "[o/C] ") << std::flush;
        std::string line;
        // End of input and an empty line both decline, so a closed stream cannot agree to
        // anything.
        if (!std::getline(in, line) || line.empty()) return refuse;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
        if (yesNo) return c == 'y' ? IDYES : IDNO;
        return c == 'o' ? IDOK : IDCANCEL;
      });
  ui.SetMessageBoxObserver([&err, shown, statusLine, asked, explain](const MessageBoxRecord& r) {
    // Resetting the flag lets the next message, which may not be a question, print its text.
    if (*asked) {
      *asked = false;
    } else {
      if (statusLine) statusLine->Clear();
      const std::string text = CommandLineWording(ShowHostPaths(r.text));
      err << text << "\n" << explain(r.text) << std::flush;
    }
    const UINT icon = r.Icon();
    // Plain OK or Open Folder boxes without an error, warning or question icon do not count. The
    // flag is only raised here, so one such box marks the whole run.
    if (shown && (icon == MB_ICONERROR || icon == MB_ICONEXCLAMATION || icon == MB_ICONQUESTION ||
                  (r.Buttons() != MB_OK && r.Buttons() != MB_OPENFOLDEROK))) {
      *shown = true;
    }
  });
}

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool interactive, bool progress,
        const std::function<void()>& beforeScan) {
  Invocation inv;
  std::string error;
  if (!ParseCommandLine(args, inv, &error)) {
    err << "cardlark-cli: " << error << "\n" << UsageText();
    return kExitUsage;
  }
  if (inv.help) {
    out << UsageText() << HelpText();
    return kExitOk;
  }
  if (inv.version) {
    out << VersionText() << "\n";
    return kExitOk;
  }
  if (!DriveTable::Instance().Configure(inv.drives, &error)) {
    err << "cardlark-cli: " << error << "\n" << UsageText();
    return kExitUsage;
  }
  if (beforeScan && inv.command != "drives") beforeScan();
  std::set<char> ownLetters;
  // Taken before the command maps paths to letters; later the difference from the table tells
  // which letters need explaining.
  for (const DriveInfo& d : DriveTable::Instance().Drives()) ownLetters.insert(d.letter);
  HeadlessBackend ui;
  // The dialogs' steps as long as in the window: many blocks or records each.
  ui.SetWorkSlice(kInteractiveWorkSlice);
  Backend* previous = InstallBackend(&ui);
  bool shown = false;
  StatusLine statusLine(err);
  InstallCliOperator(ui, in, err, interactive, &shown, progress ? &statusLine : nullptr,
                     &ownLetters);
  if (progress) ui.SetChangeObserver([&statusLine](HWND) { statusLine.Follow(); });
  // A SIGINT or SIGTERM noted by the handler (CatchStopSignals) is the
  // operator's "Cancel" in whatever dialog runs.
  ui.SetStopRequest([] { return StopSignal() != 0; });
  int status = kExitOk;
  if (inv.command == "drives") {
    PrintDrives(out);
  } else if (inv.command == "list") {
    status = RunList(inv, ui, out, err);
  } else if (inv.command == "print-list") {
    status = RunPrintList(inv, ui, err);
  } else {
    status = RunExtract(inv, ui, out, err);
  }
  // Erases the status line before anything more is written to err.
  statusLine.Clear();
  InstallBackend(previous);
  // An error or a question shown says more than damage met on the way.
  if ((status == kExitOk || status == kExitDamaged) && shown) status = kExitShown;
  if (const int signal = StopSignal(); signal != 0) {
    err << "cardlark-cli: stopped by " << (signal == SIGINT ? "SIGINT" : "SIGTERM")
        << " as \"Cancel\" stops the run: finished jobs are whole, the job in progress holds "
           "what was written of it\n";
    // A stop signal overrides whatever status was reached: SIGINT is 2 and gives 130, SIGTERM is
    // 15 and gives 143.
    status = 128 + signal;
  }
  return status;
}

int ReportDamage(int status, DWORD zeroFilledSectors, bool damagedJob, std::ostream& err) {
  if (zeroFilledSectors > 0) {
    err << "cardlark-cli: " << zeroFilledSectors << " unreadable sectors were read as zeros\n";
  }
  // Only a clean status is replaced, so damage does not mask an earlier error. A damaged job
  // without zero-filled sectors changes the status but prints nothing here.
  if (status == kExitOk && (zeroFilledSectors > 0 || damagedJob)) return kExitDamaged;
  return status;
}

bool AnyDamagedJob(const BackupJob* head) {
  for (const BackupJob* j = head; j != nullptr; j = j->pNext) {
    if (j->bDamaged) return true;
  }
  return false;
}

}  // namespace cardlark::cli
