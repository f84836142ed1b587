// cardlark-cli print-list: the main window's scan of a source, then its Print
// List command with the file named on the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cardlark_test/backup_builder.h"
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "cli/cli.h"
#include "platform/host.h"

namespace cardlark::cli {
namespace {

using cardlark_test::MakeJob;
using ::testing::HasSubstr;

// Runs the command line in process through Run, with string streams in place of the terminal, and
// checks exit status, messages and the bytes of the list file. The fixture supplies a source
// folder, a separate output folder and a fixed time zone; the tests put a synthetic backup or
// volume image in the source, call RunCli and read the list back. Messages are expected on the
// error stream, since the list goes to a file. The last test calls SaveAsAnswer directly to check
// how file names are resolved.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                 bool interactive = false) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = Run(args, in, out, err, interactive);
  // The drive table is one shared instance, so a drive mapped by one run, such as E: in the
  // recovery test, would still be there for the next run in this process.
  DriveTable::Instance().Clear();
  return {status, out.str(), err.str()};
}

class PrintListCommand : public ::testing::Test {
 protected:
  std::string Read(const std::string& path) const {
    const auto bytes = cardlark_test::ReadHostFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // The expected rows spell out clock times, so the zone is pinned: 1688475909 is 13:05:09 in UTC,
  // printed as 01:05:09 PM, and 0x64A41905 in hex.
  cardlark_test::ScopedTimeZone utc_{"UTC"};
  cardlark_test::TempDir dir_;
  cardlark_test::TempDir out_;
  // Built from out_, so it must stay declared after it. Nothing creates the file here; a test that
  // needs an existing list writes one first.
  std::string list_ = out_ / "jobs.txt";
};

TEST_F(PrintListCommand, PrintsTheJobsOfABackupFile) {
  cardlark_test::BackupFileLayout layout;
  layout.jobs = {MakeJob(12, 1688475909), MakeJob(0, 1688475910)};
  dir_.WriteFile("steno.bak", cardlark_test::BuildBackupFile(layout).bytes);
  const RunResult r = RunCli({"--no-auto-drives", "print-list", dir_.path(), list_});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.err, "Print Completed\n");
  EXPECT_EQ(r.out, "");
  // The last column is the first argument of MakeJob. A job with 0 there still gets a row and uses
  // up a number.
  EXPECT_EQ(Read(list_),
            "VOSK.000   07-04-2023  01:05:09 PM  (0x64A41905)  12\n"
            "VOSK.001   07-04-2023  01:05:10 PM  (0x64A41906)  0\n");
}

TEST_F(PrintListCommand, PrintsARecoveryScanOfAVolume) {
  cardlark_test::RawVolumeLayout layout;
  layout.sectors = 256;
  // Rows are numbered in the order the jobs lie on the volume, so the job at 50 becomes VOSK.000
  // and the one at 90 VOSK.001.
  layout.strayJobs = {{50, MakeJob(70, 1688475909)}, {90, MakeJob(3, 1688475999)}};
  const std::string image =
      dir_.WriteFile("volume.img", cardlark_test::BuildRawVolume(layout).bytes);
  const RunResult r = RunCli(
      {"--no-auto-drives", "--drive", "E=" + image, "print-list", "E:", list_, "--recovery"});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.err, "Print Completed\n");
  EXPECT_EQ(Read(list_),
            "VOSK.000   07-04-2023  01:05:09 PM  (0x64A41905)  70\n"
            "VOSK.001   07-04-2023  01:06:39 PM  (0x64A4195F)  3\n");
}

TEST_F(PrintListCommand, MissingMarkerModeFindsUnmarkedJobs) {
  cardlark_test::BackupFileLayout layout;
  cardlark_test::StenoJob unmarked = MakeJob(4, 1688475909);
  unmarked.firstWord = 0x64000000;  // no job marker; the time word's top byte
  layout.jobs = {MakeJob(2, 1688475900), unmarked};
  dir_.WriteFile("steno.bak", cardlark_test::BuildBackupFile(layout).bytes);
  const RunResult plain = RunCli({"--no-auto-drives", "print-list", dir_.path(), list_});
  EXPECT_EQ(plain.status, kExitOk) << plain.err;
  const std::string withoutMode = Read(list_);
  // Without this the second run would find the list in place, take No as the answer to the replace
  // question and abort.
  std::filesystem::remove(list_);
  const RunResult r =
      RunCli({"--no-auto-drives", "print-list", dir_.path(), list_, "--missing-marker"});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_THAT(Read(list_), HasSubstr("VOSK.001   07-04-2023  01:05:09 PM  (0x64A41905)  4\n"));
  // The search is for the time word because it belongs to the unmarked job alone; the marked job
  // has 1688475900.
  EXPECT_EQ(withoutMode.find("(0x64A41905)"), std::string::npos);
}

TEST_F(PrintListCommand, ExistingFileIsReplacedOnlyWhenTheTerminalSaysYes) {
  cardlark_test::BackupFileLayout layout;
  layout.jobs = {MakeJob(5, 1688475909)};
  dir_.WriteFile("steno.bak", cardlark_test::BuildBackupFile(layout).bytes);
  // The CRLF ending sets the old content apart from a printed list, whose rows end in a bare
  // newline.
  out_.WriteText("jobs.txt", "old list\r\n");
  // The file is named as the machine spells its paths.
  const std::string question =
      cardlark::host::ShownPath(list_) + " already exists.\nDo you want to replace it?\n";

  // No terminal: answered No, so nothing is written and the command aborts.
  const RunResult no = RunCli({"--no-auto-drives", "print-list", dir_.path(), list_});
  EXPECT_EQ(no.status, kExitShown);
  EXPECT_EQ(no.err, question + "Process Aborted by User\n");
  EXPECT_EQ(Read(list_), "old list\r\n");

  // On a terminal, "y" replaces it.
  const RunResult yes =
      RunCli({"--no-auto-drives", "print-list", dir_.path(), list_}, "y\n", /*interactive=*/true);
  EXPECT_EQ(yes.status, kExitShown) << "a question was shown";
  // The [y/N] prompt appears only in the interactive run; without a terminal the question stands
  // alone.
  EXPECT_EQ(yes.err, question + "[y/N] Print Completed\n");
  EXPECT_EQ(Read(list_), "VOSK.000   07-04-2023  01:05:09 PM  (0x64A41905)  5\n");
}

TEST_F(PrintListCommand, FailuresExitWithOne) {
  // An empty folder: nothing found, the empty list is still printed.
  const RunResult empty = RunCli({"--no-auto-drives", "print-list", dir_.path(), list_});
  EXPECT_EQ(empty.status, kExitOk) << empty.err;
  EXPECT_EQ(empty.err,
            "No files were found or there is no media in drive\n\n"
            "To search the whole volume sector by sector, add --recovery.\nPrint Completed\n");
  // Finding nothing still counts as success and leaves a file of zero bytes, not a missing one.
  EXPECT_TRUE(std::filesystem::exists(list_));
  EXPECT_EQ(std::filesystem::file_size(list_), 0u);

  // A file in a folder that does not exist cannot be created.
  const std::string nowhere = out_ / "missing/jobs.txt";
  const RunResult bad = RunCli({"--no-auto-drives", "print-list", dir_.path(), nowhere});
  EXPECT_EQ(bad.status, kExitShown);
  EXPECT_THAT(bad.err, HasSubstr("Unable to create file\n"));
  // The parent folder is not created on the way to the failure.
  EXPECT_FALSE(std::filesystem::exists(out_ / "missing"));
}

TEST_F(PrintListCommand, UnknownSourcesAndMissingFilesAreUsageErrors) {
  // In order: a drive letter that was not mapped, a source path that does not exist, no list file
  // named, and an option print-list does not accept.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-auto-drives", "print-list", "Q:", list_},
        std::vector<std::string>{"--no-auto-drives", "print-list", dir_ / "missing", list_},
        std::vector<std::string>{"--no-auto-drives", "print-list", dir_.path()},
        std::vector<std::string>{"--no-auto-drives", "print-list", dir_.path(), list_, "--json"}}) {
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, kExitUsage) << args.back();
    EXPECT_THAT(r.err, HasSubstr("usage: cardlark-cli"));
    // All four cases share list_, so a file written by one would also fail the cases after it.
    EXPECT_FALSE(std::filesystem::exists(list_)) << "nothing is printed";
  }
}

TEST(SaveAsAnswer, RelativeNamesAreTakenFromTheWorkingDirectory) {
  // In the machine's own path form.
  const std::filesystem::path cwd = std::filesystem::current_path();
  EXPECT_EQ(SaveAsAnswer("jobs.txt"), (cwd / "jobs.txt").string());
  // The dot parts are resolved in the text alone, as no sub folder is made here, and no extension
  // is added to a bare name.
  EXPECT_EQ(SaveAsAnswer("./sub/../jobs"), (cwd / "jobs").string());
  EXPECT_EQ(SaveAsAnswer("/abs/jobs.txt"), "/abs/jobs.txt");
  // A drive letter path counts as absolute on every host, so the working directory is not put in
  // front.
  EXPECT_EQ(SaveAsAnswer("F:\\jobs.txt"), "F:\\jobs.txt");
  // An empty name stays empty and does not turn into the working directory.
  EXPECT_EQ(SaveAsAnswer(""), "");
}

}  // namespace
}  // namespace cardlark::cli
