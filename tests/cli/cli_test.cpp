// cardlark-cli: its command line, the drives command and how message boxes
// reach the terminal.
#include "cli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cardlark_test/temp_dir.h"
#include "framework/winapp.h"

namespace cardlark::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Runs one command line in-process, with string streams in place of the terminal, and hands back
// the exit status and both outputs. By default `interactive` is false, so a test has to ask for
// questions to be put to `input`.
RunResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                 bool interactive = false) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = Run(args, in, out, err, interactive);
  // The drive table is one instance for the whole process, so drives mapped by this run would
  // otherwise still be there for the next test.
  DriveTable::Instance().Clear();
  return {status, out.str(), err.str()};
}

// `--no-auto-drives` keeps the machine's own drives out of the table; without it the exact
// comparison of the output would depend on where the test runs. A mapped folder shows its path as
// both root and source, and "-" for the volume and the disk it lacks.
TEST(Drives, ListsTheMappedDrivesOnly) {
  cardlark_test::TempDir dir;
  const RunResult r = RunCli({"drives", "--no-auto-drives", "--drive", "E=" + dir.path()});
  EXPECT_EQ(r.status, kExitOk);
  EXPECT_EQ(r.out,
            "E:\tfixed\troot=" + dir.path() + "\tvolume=-\tdisk=-\tsource=" + dir.path() + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(Drives, ShowsAnImageAsAVolumeAndADisk) {
  cardlark_test::TempDir dir;
  const std::string image = dir.WriteFile("card.img", std::vector<std::uint8_t>(64 * 1024, 0));
  // Both spellings of the option are used, `--drive F=...` as two arguments and `--drive=G=...` as
  // one, and all options stand before the command; the test above puts them after it.
  const RunResult r =
      RunCli({"--no-auto-drives", "--drive", "F=" + image, "--drive=G=" + dir.path(), "drives"});
  EXPECT_EQ(r.status, kExitOk);
  std::istringstream lines(r.out);
  std::string f, g, extra;
  std::getline(lines, f);
  std::getline(lines, g);
  // A third line would mean that a drive nobody mapped was listed.
  EXPECT_FALSE(std::getline(lines, extra));
  // Field by field, the paths compared as texts (a Windows path holds
  // backslashes, which a regular expression would take as escapes).
  std::vector<std::string> fields;
  std::istringstream line(f);
  for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
  // An ASSERT, because the checks below index fields 0 to 5.
  ASSERT_EQ(fields.size(), 6u) << f;
  EXPECT_EQ(fields[0], "F:");
  EXPECT_EQ(fields[1], "removable");
  EXPECT_EQ(fields[2], "root=-");
  EXPECT_THAT(fields[3], StartsWith("volume=" + image));
  const std::string disk = "disk=PHYSICALDRIVE";
  ASSERT_THAT(fields[4], StartsWith(disk));
  // The disk's number is not fixed, so it is skipped rather than compared. The prefix is 18
  // characters long: for "disk=PHYSICALDRIVE1:/x" the search stops at index 19, the colon, and 19
  // > 18 shows that at least one digit was there.
  const std::size_t digits = fields[4].find_first_not_of("0123456789", disk.size());
  EXPECT_GT(digits, disk.size()) << fields[4];
  EXPECT_EQ(fields[4].substr(digits), ":" + image);
  EXPECT_THAT(fields[5], StartsWith("source="));
  EXPECT_THAT(g, StartsWith("G:\tfixed\troot=" + dir.path() + "\t"));
}

TEST(Drives, AnUnusableMappingIsAUsageError) {
  const RunResult r = RunCli({"drives", "--no-auto-drives", "--drive", "E=/no/such/dir"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_THAT(r.err, HasSubstr("usage: cardlark-cli"));
  EXPECT_EQ(r.out, "");
}

class UsageErrors : public ::testing::TestWithParam<std::vector<std::string>> {};

// The usage text is looked for anywhere in the error output, since a line giving the reason may be
// printed with it. Standard output must stay empty, so that a script reading it never takes an
// error for a result.
TEST_P(UsageErrors, ExitWithTwoAndTheUsageText) {
  const RunResult r = RunCli(GetParam());
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_THAT(r.err,
              HasSubstr("usage: cardlark-cli [--drive L=PATH ...] [--no-auto-drives] COMMAND"));
  EXPECT_EQ(r.out, "");
}

// The cases cover a missing or unknown command, unknown options, options that belong to another
// command (`--all-in-one` with list), too few or too many operands, malformed job lists, and
// `--drive` without a path or a value. The last gives E and e, which count as the same letter.
// Tests are named by index because the arguments hold characters that a GoogleTest name may not.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"bogus"},
                      std::vector<std::string>{"--verbose", "drives"},
                      std::vector<std::string>{"drives", "E:"},
                      std::vector<std::string>{"drives", "--json"},
                      std::vector<std::string>{"list"},
                      std::vector<std::string>{"list", "E:", "F:"},
                      std::vector<std::string>{"list", "E:", "--all-in-one"},
                      std::vector<std::string>{"extract", "E:"},
                      std::vector<std::string>{"extract", "E:", "F:", "--jobs"},
                      std::vector<std::string>{"extract", "E:", "F:", "--jobs", "0"},
                      std::vector<std::string>{"extract", "E:", "F:", "--jobs", "3-1"},
                      std::vector<std::string>{"extract", "E:", "F:", "--jobs", "1,,2"},
                      std::vector<std::string>{"print-list", "E:"},
                      std::vector<std::string>{"--drive", "E", "drives"},
                      std::vector<std::string>{"drives", "--drive"},
                      std::vector<std::string>{"--drive", "E=/tmp", "--drive=e=/", "drives"}),
    [](const auto& tc) { return "line" + std::to_string(tc.index); });

TEST(Drives, ALetterGivenTwiceIsRefusedByName) {
  const RunResult r = RunCli({"--no-auto-drives", "--drive", "E=/tmp", "--drive", "E=/", "drives"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_THAT(r.err, HasSubstr("--drive E: is given twice"));
}

// Only the parser runs here, so the paths need not exist and the drive table is not touched.
TEST(CommandLine, ReadsEachCommandsArgumentsAndOptions) {
  Invocation list;
  std::string error;
  ASSERT_TRUE(
      ParseCommandLine({"list", "E:", "--json", "--recovery", "--no-auto-drives"}, list, &error))
      << error;
  EXPECT_EQ(list.command, "list");
  EXPECT_EQ(list.source, "E:");
  EXPECT_TRUE(list.json);
  EXPECT_TRUE(list.recovery);
  EXPECT_FALSE(list.missingMarker);
  EXPECT_FALSE(list.drives.autoDrives);

  Invocation extract;
  // The lower-case drive letter is stored as 'E', and the job list is expanded: "1,3-5" becomes 1,
  // 3, 4, 5. Options may stand before the command as well as after its operands.
  ASSERT_TRUE(ParseCommandLine({"--drive", "e=/img", "extract", "/img", "/out", "--jobs=1,3-5",
                                "--all-in-one", "--missing-marker"},
                               extract, &error))
      << error;
  EXPECT_EQ(extract.source, "/img");
  EXPECT_EQ(extract.dest, "/out");
  EXPECT_THAT(extract.jobs, ElementsAre(1, 3, 4, 5));
  EXPECT_TRUE(extract.allInOne);
  EXPECT_TRUE(extract.missingMarker);
  ASSERT_EQ(extract.drives.mappings.size(), 1u);
  EXPECT_EQ(extract.drives.mappings[0].first, 'E');
  EXPECT_TRUE(extract.drives.autoDrives);

  Invocation print;
  ASSERT_TRUE(ParseCommandLine({"print-list", "E:", "jobs.txt"}, print, &error)) << error;
  EXPECT_EQ(print.file, "jobs.txt");
}

// Help and version win over errors that would otherwise be refused: "bogus --frob -h" has an
// unknown command and option, and "extract --version" lacks both operands, yet both parse.
TEST(CommandLine, HelpAndVersionStandAnywhereAndExtractTakesJson) {
  struct Case {
    std::vector<std::string> args;
    bool help, version;
  };
  for (const Case& c :
       {Case{{"--help"}, true, false}, Case{{"-h"}, true, false},
        Case{{"list", "E:", "--help"}, true, false}, Case{{"bogus", "--frob", "-h"}, true, false},
        Case{{"--version"}, false, true}, Case{{"extract", "--version"}, false, true}}) {
    // A fresh Invocation for each case, so that a flag set by one cannot satisfy the next.
    Invocation inv;
    std::string error;
    EXPECT_TRUE(ParseCommandLine(c.args, inv, &error)) << c.args.back() << ": " << error;
    EXPECT_EQ(inv.help, c.help) << c.args.back();
    EXPECT_EQ(inv.version, c.version) << c.args.back();
  }
  Invocation extract;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"extract", "E:", "F:", "--json"}, extract, &error)) << error;
  EXPECT_TRUE(extract.json);
  EXPECT_FALSE(extract.help);
}

TEST(Operator, ExplainsLettersGivenToPathsOnly) {
  DriveTable::Instance().Clear();
  for (const auto& [letter, source] : {std::pair<char, std::string>{'E', "/media/e"},
                                       std::pair<char, std::string>{'Z', "/tmp/card.img"}}) {
    DriveInfo d;
    d.letter = letter;
    d.type = DRIVE_FIXED;
    // Both drives get the same root, different from their sources, so the expected lines show that
    // the source is what gets printed.
    d.rootDir = "/";
    d.source = source;
    DriveTable::Instance().AddDrive(d);
  }
  // Letters in this set get no explanation, even when they are in the drive table: E is mapped
  // above, but no case expects a line for it.
  const std::set<char> own = {'E'};
  struct Case {
    const char* text;
    const char* lines;
  };
  // A letter counts when a colon follows it and no other letter comes before it, in either case,
  // and when the table has it. "WZ:" and "Telephone:" therefore give nothing, nor does Y:, which
  // is not mapped. "z: and Z:" gives one line, as each letter is explained once.
  for (const Case& c :
       {Case{"Unable to open file: Z:\\steno.bak", "cardlark-cli: Z: is /tmp/card.img\n"},
        Case{"Unable to read \\\\.\\Z:", "cardlark-cli: Z: is /tmp/card.img\n"},
        Case{"z: and Z: again", "cardlark-cli: Z: is /tmp/card.img\n"},
        Case{"Please insert media into Drive E:", ""}, Case{"WZ: is inside a word", ""},
        Case{"Y: is no drive", ""}, Case{"Telephone: 555", ""},
        Case{"E: then Z:", "cardlark-cli: Z: is /tmp/card.img\n"}}) {
    EXPECT_EQ(ExplainMappedLetters(c.text, own), c.lines) << c.text;
  }
  DriveTable::Instance().Clear();
}

TEST(CommandLine, JobLists) {
  std::vector<int> rows;
  EXPECT_TRUE(ParseJobList("2", rows));
  EXPECT_THAT(rows, ElementsAre(2));
  // The result replaces what `rows` held: the 2 from the call before is gone.
  EXPECT_TRUE(ParseJobList("1,3-5,9", rows));
  EXPECT_THAT(rows, ElementsAre(1, 3, 4, 5, 9));
  EXPECT_TRUE(ParseJobList("4-4", rows));
  EXPECT_THAT(rows, ElementsAre(4));
  // Rows count from 1, ranges must not run backwards, commas are the only separator and no item
  // may be empty. "99999999" is well formed but too large.
  for (const char* bad : {"", "0", "-1", "1-", "5-2", "1,", ",1", "a", "1;2", "1 2", "99999999"}) {
    // 42 occurs in none of the bad lists, so a parser that stored the 1 of "1," before failing
    // would be caught.
    rows = {42};
    EXPECT_FALSE(ParseJobList(bad, rows)) << bad;
    EXPECT_THAT(rows, ElementsAre(42)) << bad;  // untouched on failure
  }
}

TEST(Operator, PrintsEveryMessageBoxAndRefusesQuestionsWithoutATerminal) {
  // The title appears nowhere in the expected output below: only a box's text is printed.
  AddString(AFX_IDS_APP_TITLE, "Cardlark");
  HeadlessBackend ui;
  // `ui` is a local object, so the previous backend has to be put back before the test returns, or
  // the installed pointer would dangle.
  Backend* previous = InstallBackend(&ui);
  // An answer of "y" is waiting, yet the Yes/No question below returns IDNO: without a terminal
  // the input is not consulted.
  std::istringstream in("y\n");
  std::ostringstream err;
  bool shown = false;
  InstallCliOperator(ui, in, err, false, &shown);
  EXPECT_EQ(AfxMessageBox("No files were found or there is no media in drive", MB_ICONINFORMATION),
            IDOK);
  EXPECT_FALSE(shown);  // a notice is neither an error nor a question
  // The text is printed as it stands, blanks and inner line breaks included, with one newline
  // added. The answer is the declining button of the box's own set, IDNO here and IDCANCEL for
  // OK/Cancel.
  EXPECT_EQ(AfxMessageBox(" Destination folder doesn't exist.  \n\n     Do you want it created?  ",
                          MB_ICONQUESTION | MB_YESNO),
            IDNO);
  EXPECT_TRUE(shown);
  EXPECT_EQ(AfxMessageBox("Insert the card", MB_ICONQUESTION | MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(err.str(),
            "No files were found or there is no media in drive\n"
            " Destination folder doesn't exist.  \n\n     Do you want it created?  \n"
            "Insert the card\n");
  InstallBackend(previous);
}

TEST(Operator, AsksQuestionsOnATerminal) {
  HeadlessBackend ui;
  Backend* previous = InstallBackend(&ui);
  // One line for each of the four questions. The last is empty and takes the default, the capital
  // letter in the prompt: C in "[o/C]".
  std::istringstream in("y\nn\no\n\n");
  std::ostringstream err;
  bool shown = false;
  InstallCliOperator(ui, in, err, true, &shown);
  EXPECT_EQ(AfxMessageBox("Create it?", MB_ICONQUESTION | MB_YESNO), IDYES);
  EXPECT_EQ(AfxMessageBox("Create it?", MB_ICONQUESTION | MB_YESNO), IDNO);
  EXPECT_EQ(AfxMessageBox("Retry?", MB_ICONQUESTION | MB_OKCANCEL), IDOK);
  EXPECT_EQ(AfxMessageBox("Retry?", MB_ICONQUESTION | MB_OKCANCEL), IDCANCEL);         // empty line
  EXPECT_EQ(AfxMessageBox("Unable to open file: E:\\steno.bak", MB_ICONERROR), IDOK);  // not asked
  // Each question's text comes before its prompt, once.
  EXPECT_EQ(err.str(),
            "Create it?\n[y/N] Create it?\n[y/N] Retry?\n[o/C] Retry?\n[o/C] "
            "Unable to open file: E:\\steno.bak\n");
  EXPECT_TRUE(shown);
  InstallBackend(previous);
}

}  // namespace
}  // namespace cardlark::cli

namespace cardlark::cli {
namespace {

// The end of a command that ran: one line for the sectors read as zeros,
// and exit 3 only where the run was otherwise clean.
TEST(ExitStatus, DamageTurnsACleanRunIntoThreeWithOneLine) {
  struct Case {
    int status;
    DWORD zeroFilled;
    bool damagedJob;
    int expected;
    const char* line;
  };
  const char* kSixLine = "cardlark-cli: 6 unreadable sectors were read as zeros\n";
  // The line depends on the sector count alone, the status on both signs of damage. A damaged job
  // with no sectors counted gives exit 3 and no line; six sectors after an error already shown
  // still print the line but keep that error's status.
  for (const Case& c :
       {Case{kExitOk, 0, false, kExitOk, ""}, Case{kExitOk, 6, false, kExitDamaged, kSixLine},
        Case{kExitOk, 0, true, kExitDamaged, ""}, Case{kExitOk, 6, true, kExitDamaged, kSixLine},
        Case{kExitShown, 6, true, kExitShown, kSixLine},
        Case{kExitShown, 0, false, kExitShown, ""}}) {
    std::ostringstream err;
    EXPECT_EQ(ReportDamage(c.status, c.zeroFilled, c.damagedJob, err), c.expected)
        << c.status << " " << c.zeroFilled << " " << c.damagedJob;
    EXPECT_EQ(err.str(), c.line);
  }
}

TEST(ExitStatus, AnyDamagedJobOfTheList) {
  // The empty braces zero every record, so no job starts out damaged and the last one's `pNext` is
  // null, which ends the list.
  BackupJob jobs[3]{};
  jobs[0].pNext = &jobs[1];
  jobs[1].pNext = &jobs[2];
  EXPECT_FALSE(AnyDamagedJob(nullptr));
  EXPECT_FALSE(AnyDamagedJob(&jobs[0]));
  jobs[2].bDamaged = true;  // the last record
  // Only the third record is flagged, so finding it from the first proves that the links are
  // followed to the end.
  EXPECT_TRUE(AnyDamagedJob(&jobs[0]));
  EXPECT_TRUE(AnyDamagedJob(&jobs[2]));
}

TEST(ExitStatus, HelpNamesEveryExitStatus) {
  std::istringstream in;
  std::ostringstream out, err;
  // Help that was asked for is a success and goes to standard output, whereas a usage error exits
  // with 2 and writes to standard error.
  EXPECT_EQ(cli::Run({"--help"}, in, out, err, false), kExitOk);
  EXPECT_THAT(out.str(), ::testing::StartsWith(UsageText()));
  // Each text pairs a number with the start of its meaning, so a help page that merely listed the
  // numbers would fail.
  for (const char* status :
       {"0 done", "1 an error", "2 usage", "3 done, but sectors", "130, 143 stopped"}) {
    EXPECT_THAT(out.str(), ::testing::HasSubstr(status));
  }
}

}  // namespace
}  // namespace cardlark::cli
