// cardlark-cli end to end on the sample media (made once per test run by the
// sample_media_make setup test): listing, extracting every way, printing the
// list, the help, the hints and every exit status. No run changes a byte of
// the sources.
#include "sample_media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cardlark_test/backup_builder.h"
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "cli/cli.h"
#include "fat_image_builder.h"
#include "platform/drivetable.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;
using cardlark::cli::kExitOk;
using cardlark::cli::kExitShown;
using cardlark::cli::kExitUsage;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult RunCli(std::vector<std::string> args, const std::string& input = "",
                 bool interactive = false, bool progress = false) {
  args.insert(args.begin(), "--no-auto-drives");
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = cardlark::cli::Run(args, in, out, err, interactive, progress);
  cardlark::DriveTable::Instance().Clear();
  return {status, out.str(), err.str()};
}

// The samples the setup test made; made here when the test runs on its own.
const std::string& SamplesDir() {
  static const std::string dir = [] {
    const std::string made = CARDLARK_SAMPLES_DIR;
    // Absolute in the machine's own form: on Windows a path without its
    // drive would follow the current drive, which a test may change.
    if (fs::exists(made + "/card.img")) return fs::absolute(made).string();
#ifdef _WIN32
    ADD_FAILURE() << made << " is missing (the Linux build's cardlark-sample-media makes it)";
    return made;
#else
    static cardlark_test::TempDir own;
    std::string error;
    if (!cardlark_test::WriteSampleMedia(own.path(), nullptr, &error)) {
      ADD_FAILURE() << error;
    }
    return own.path();
#endif
  }();
  return dir;
}

// Files below a folder, relative, with their sizes.
std::map<std::string, std::uintmax_t> FilesBelow(const std::string& dir) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).generic_string()] = e.file_size();
  }
  return files;
}

std::string ReadText(const std::string& path) {
  const auto bytes = cardlark_test::ReadHostFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// A host path as the program shows it (backslashes on Windows).
std::string Shown(const std::string& path) { return cardlark::host::ShownPath(path); }

std::string CardName(std::uint32_t time) {
  const std::time_t t = time;
  std::tm tm{};
  EXPECT_TRUE(cardlark_test::UtcFields(t, &tm));
  char name[32];
  std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &tm);
  return name;
}

bool HaveSox() {
#ifdef _WIN32
  // The Linux build's cardlark-sample-media made the samples on the build
  // machine, with audio when sox was there (CMake looked).
  return CARDLARK_SAMPLES_HAVE_AUDIO;
#else
  return std::system("command -v sox >/dev/null 2>&1") == 0;
#endif
}

class SampleMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    card_ = SamplesDir() + "/card.img";
    backup_ = SamplesDir() + "/backup";
    volume_ = SamplesDir() + "/volume.img";
    ASSERT_TRUE(fs::exists(card_)) << card_;
    for (const std::string& f : Sources()) before_[f] = cardlark_test::ReadHostFile(f);
  }
  void TearDown() override {
    for (const std::string& f : Sources()) {
      EXPECT_TRUE(cardlark_test::ReadHostFile(f) == before_[f]) << f << " was changed";
    }
  }
  std::vector<std::string> Sources() const { return {card_, backup_ + "/steno.bak", volume_}; }

  // The card jobs the card lists: all but the oldest, newest first.
  static std::vector<cardlark_test::SampleCardJob> ListedCardJobs() {
    const auto& all = cardlark_test::SampleCardJobs();
    return std::vector<cardlark_test::SampleCardJob>(all.rbegin(), all.rend() - 1);
  }

  cardlark_test::ScopedTimeZone utc_{"UTC"};
  cardlark_test::TempDir out_;
  std::string card_, backup_, volume_;
  std::map<std::string, std::vector<std::uint8_t>> before_;
};

// Linux only: the samples are made with mkfs.fat, mtools, sfdisk and sox (on
// Windows the Linux build's cardlark-sample-media makes those read here).
#ifndef _WIN32
TEST(SampleMediaMaker, WritesTheSameBytesOnEveryRun) {
  std::string missing;
  if (!cardlark_test::FatToolsAvailable(false, &missing)) GTEST_SKIP() << missing << " is missing";
  cardlark_test::TempDir again;
  std::string error;
  cardlark_test::SampleMediaReport report;
  ASSERT_TRUE(cardlark_test::WriteSampleMedia(again.path(), &report, &error)) << error;
  EXPECT_EQ(report.files.size(), 3u);
  for (const char* name : {"card.img", "backup/steno.bak", "volume.img"}) {
    EXPECT_TRUE(cardlark_test::ReadHostFile(again / name) ==
                cardlark_test::ReadHostFile(SamplesDir() + "/" + name))
        << name;
  }
  if (HaveSox()) {
    EXPECT_NE(report.audio, "none");
  }
  // The card's file system is one the real tools read: the marker file is there.
  const auto marker =
      cardlark_test::ReadFileWithMtools(again / "card.img", 2048 * 512ull, "ABCBackup.BIN", &error);
  EXPECT_TRUE(marker.has_value()) << error;
}
#endif  // _WIN32

TEST_F(SampleMedia, ListsEachSampleAsText) {
  std::string card = "Orlaquin Backup Card\nJob Name\tSize\n";
  const char* sizes[] = {"8 KB", "19 KB", "29 KB", "39 KB"};
  int i = 0;
  for (const auto& job : ListedCardJobs()) card += CardName(job.time) + "\t" + sizes[i++] + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"list", card_}, card},
      {{"list", backup_},
       "Vosk Version: 1.02\nCF Version: 1.05\n"
       "Job Name\tDate\tJob Dictionary\tTime File\tStrokes\n"
       "VOSK.001\t03-10-2025  09:30:00 AM\tN\tY\t120\n"
       "VOSK.002\t03-10-2025  10:15:00 AM\tN\tY\t450\n"
       "VOSK.003\t03-10-2025  11:00:00 AM\tN\tY\t300\n"
       "VOSK.004\t03-10-2025  12:00:00 PM\tN\tY\t60\n"},
      {{"list", "--recovery", volume_},
       "Vosk Version: Unknown\nCF Version: Old Beta Format\n"
       "Job Name\tDate\tJob Dictionary\tTime File\tStrokes\n"
       "VOSK.001\t03-03-2025  09:30:00 AM\tN\tY\t80\n"
       "VOSK.002\t03-03-2025  10:30:00 AM\tN\tY\t200\n"
       "VOSK.003\t03-09-2025  09:30:00 AM\tN\tY\t150\n"
       "VOSK.004\t03-09-2025  10:00:00 AM\tN\tY\t40\n"
       "VOSK.005\t03-09-2025  11:00:00 AM\tN\tY\t500\n"
       "VOSK.006\t02-08-2025  09:30:00 AM\tN\tY\t90\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunCli(c.args);
    EXPECT_EQ(r.status, kExitOk) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, "") << c.args.back();
  }
}

TEST_F(SampleMedia, ListsTheCardAsJsonWithEachJobsDate) {
  const RunResult r = RunCli({"list", card_, "--json"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["kind"], "card");
  EXPECT_EQ(doc["labels"], nlohmann::json({"Orlaquin Backup Card", " "}));
  const auto jobs = ListedCardJobs();
  ASSERT_EQ(doc["jobs"].size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& j = doc["jobs"][i];
    EXPECT_EQ(j["row"], i + 1);
    EXPECT_EQ(j["szName"], CardName(jobs[i].time));
    const std::string name = CardName(jobs[i].time);
    EXPECT_EQ(j["date"], name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2) +
                             "T" + name.substr(9, 2) + ":" + name.substr(11, 2) + ":" +
                             name.substr(13, 2) + "Z");
  }
  // A backup file's jobs: from their time stamps.
  const RunResult file = RunCli({"list", backup_, "--json"});
  const auto fileDoc = nlohmann::json::parse(file.out);
  EXPECT_EQ(fileDoc["kind"], "file");
  EXPECT_EQ(fileDoc["jobs"][0]["date"], "2025-03-10T09:30:00Z");
  EXPECT_EQ(fileDoc["jobs"][3]["date"], "2025-03-10T12:00:00Z");
}

// The stroke file of n strokes holds 4 bytes per stroke, the time file 2, each
// ending with 0x1A.
std::map<std::string, std::uintmax_t> DisketteFiles(
    const std::vector<std::pair<int, std::size_t>>& jobs) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& [number, strokes] : jobs) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d", number);
    files[std::string("FILE.") + name] = 4 * strokes + 1;
    files[std::string("Text/FILE") + name + ".HMS"] = 2 * strokes + 1;
  }
  return files;
}

TEST_F(SampleMedia, ExtractsBackupFileAndVolumeJobsInTheDisketteLayout) {
  const auto file = cardlark_test::SampleBackupFileLayout();
  const auto volume = cardlark_test::SampleRawVolumeLayout();
  auto strokes = [](const cardlark_test::StenoJob& j) { return j.strokes.size(); };
  const auto& area2 = volume.areas[1].jobs;
  std::size_t volumeTotal = 0;
  for (const auto& a : volume.areas)
    for (const auto& j : a.jobs) volumeTotal += strokes(j);
  volumeTotal += strokes(volume.strayJobs[0].second);
  struct Case {
    std::string what;
    std::vector<std::string> args;  // DEST is appended
    std::map<std::string, std::uintmax_t> files;
    const char* summary;  // the run's summary on stderr, before DEST
  };
  const Case cases[] = {
      {"every job of the backup file",
       {"extract", backup_},
       DisketteFiles({{1, strokes(file.jobs[0])},
                      {2, strokes(file.jobs[1])},
                      {3, strokes(file.jobs[2])},
                      {4, strokes(file.jobs[3])}}),
       "4 jobs written to "},
      {"a subset: the job that wraps and the newest",
       {"extract", backup_, "--jobs", "2,4"},
       DisketteFiles({{2, strokes(file.jobs[1])}, {4, strokes(file.jobs[3])}}),
       "2 jobs written to "},
      {"All-in-One: one pair for the jobs chosen",
       {"extract", backup_, "--all-in-one", "--jobs", "1-2"},
       DisketteFiles({{1, strokes(file.jobs[0]) + strokes(file.jobs[1])}}),
       "2 jobs written to "},
      {"recovery: the second area's jobs and the stray job",
       {"extract", "--recovery", volume_, "--jobs", "3-4,6"},
       DisketteFiles({{3, strokes(area2[0])},
                      {4, strokes(area2[1])},
                      {6, strokes(volume.strayJobs[0].second)}}),
       "3 jobs written to "},
      {"recovery, All-in-One of every job",
       {"extract", "--recovery", volume_, "--all-in-one"},
       DisketteFiles({{1, volumeTotal}}),
       "6 jobs written to "},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dest = out_ / ("run" + std::to_string(n++));
    fs::create_directories(dest);
    std::vector<std::string> args = c.args;
    args.push_back(dest);
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, kExitOk) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.summary + Shown(dest) + "\n") << c.what;
    EXPECT_EQ(FilesBelow(dest), c.files) << c.what;
  }
}

TEST_F(SampleMedia, ExtractsCardJobsIntoMonthFolders) {
  const auto jobs = ListedCardJobs();
  struct Case {
    std::vector<std::string> options;
    std::vector<std::size_t> jobIndexes;  // into ListedCardJobs()
    const char* summary;                  // before the month folder
  };
  const Case cases[] = {{{}, {0, 1, 2, 3}, "4 jobs written to "},
                        {{"--jobs", "2-3"}, {1, 2}, "2 jobs written to "},
                        {{"--jobs", "4"}, {3}, "1 job written to "}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string dest = out_ / ("card" + std::to_string(n++));
    fs::create_directories(dest);
    std::vector<std::string> args = {"extract", card_, dest};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_EQ(r.err, c.summary + Shown(dest + "/202503") + "\n");
    std::set<std::string> expected;
    for (const std::size_t i : c.jobIndexes) {
      const std::string base = "202503/" + CardName(jobs[i].time);
      expected.insert(base + ".qmstn");
      if (jobs[i].audio && HaveSox()) expected.insert(base + ".wav");
      if (jobs[i].apr) {
        expected.insert(base + ".qmapr");
        EXPECT_EQ(ReadText(dest + "/" + base + ".qmapr"),
                  cardlark_test::SampleAprText(jobs[i].time));
      }
    }
    std::set<std::string> got;
    for (const auto& [path, size] : FilesBelow(dest)) {
      got.insert(path);
      EXPECT_GT(size, 0u) << path;
    }
    EXPECT_EQ(got, expected);
  }
  // A drive as DEST: the month folder goes below its root, and --json names
  // the files by their host paths.
  const std::string drive = out_ / "drive";
  fs::create_directories(drive);
  const RunResult onDrive =
      RunCli({"--drive", "G=" + drive, "extract", card_, "G:", "--jobs", "1", "--json"});
  EXPECT_EQ(onDrive.status, kExitOk) << onDrive.err;
  const std::string steno = drive + "/202503/" + CardName(jobs[0].time) + ".qmstn";
  EXPECT_TRUE(fs::exists(steno));
  const auto doc = nlohmann::json::parse(onDrive.out);
  EXPECT_EQ(doc["jobs"][0]["files"][0]["path"],
            Shown(drive + "/202503/" + CardName(jobs[0].time) + ".qmapr"));
  EXPECT_EQ(doc["jobs"][0]["files"].size(), FilesBelow(drive).size());

  // The audio plays: sox decodes the GSM 6.10 .wav of the job across the
  // area's end (Linux only: sox is a Linux tool).
#ifndef _WIN32
  if (HaveSox()) {
    const std::string wav = out_ / ("card0/202503/" + CardName(jobs[1].time) + ".wav");
    const std::string command = "sox -q '" + wav + "' -t raw -e signed -b 16 /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
#endif
}

TEST_F(SampleMedia, ExtractAsJsonListsEachJobsFilesAndTheMessages) {
  const std::string dest = out_ / "json";
  fs::create_directories(dest);
  const RunResult r = RunCli({"extract", card_, dest, "--jobs", "1,3", "--json"});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // The card image's own path, and the marker file's path inside it.
  EXPECT_EQ(doc["source"], card_ + " (FAT) \\???Backup.BIN");
  // The one message is the run's summary, naming the month folder.
  EXPECT_EQ(doc["messages"],
            nlohmann::json::array({{{"caption", "Cardlark"},
                                    {"text", "2 jobs written to " + Shown(dest + "/202503")}}}));
  const auto jobs = ListedCardJobs();
  ASSERT_EQ(doc["jobs"].size(), 2u);
  std::set<std::string> listed;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& job = doc["jobs"][i];
    const std::size_t index = i == 0 ? 0 : 2;
    EXPECT_EQ(job["row"], index + 1);
    const std::string name = CardName(jobs[index].time);
    EXPECT_EQ(job["name"], name);
    EXPECT_FALSE(job["files"].empty());
    for (const auto& f : job["files"]) {
      const std::string path = f["path"];
      EXPECT_THAT(path, StartsWith(Shown(dest + "/202503/" + name + ".")))
          << "a file of another job";
      EXPECT_EQ(f["size"], fs::file_size(path));
      listed.insert(path);
    }
  }
  std::set<std::string> written;
  for (const auto& [path, size] : FilesBelow(dest)) written.insert(Shown(dest + "/" + path));
  EXPECT_EQ(listed, written) << "every file written is listed, once";

  // All-in-One: the one pair belongs to every job; a message is listed.
  const std::string pair = out_ / "pair";
  fs::create_directories(pair);
  const RunResult all = RunCli({"extract", backup_, pair, "--all-in-one", "--json"});
  ASSERT_EQ(all.status, kExitOk) << all.err;
  const auto allDoc = nlohmann::json::parse(all.out);
  ASSERT_EQ(allDoc["jobs"].size(), 4u);
  for (const auto& job : allDoc["jobs"]) {
    ASSERT_EQ(job["files"].size(), 2u);
    EXPECT_EQ(job["files"][0]["path"], Shown(pair + "/FILE.001"));
    EXPECT_EQ(job["files"][1]["path"], Shown(pair + "/Text/FILE001.HMS"));
  }
  const RunResult empty = RunCli({"extract", out_ / "json", pair, "--json"});
  EXPECT_EQ(empty.status, kExitShown);
  const auto emptyDoc = nlohmann::json::parse(empty.out);
  EXPECT_EQ(emptyDoc["jobs"], nlohmann::json::array());
  EXPECT_EQ(emptyDoc["messages"].back()["text"],
            "Please select a drive that contains\nthe Backup Media.");
}

// A second run into the same folder keeps the first run's files: each job
// goes under the next free name, which --json and the notice tell;
// --overwrite replaces the files of the job's own name instead.
TEST_F(SampleMedia, ASecondRunKeepsTheFirstRunsFilesUnlessOverwriting) {
  const std::string dest = out_ / "again";
  fs::create_directories(dest);
  const auto jobs = ListedCardJobs();
  const std::string name = CardName(jobs[0].time);
  const RunResult first = RunCli({"extract", card_, dest, "--jobs", "1", "--json"});
  ASSERT_EQ(first.status, kExitOk) << first.err;
  EXPECT_FALSE(nlohmann::json::parse(first.out)["jobs"][0].contains("renamedTo"));
  const auto firstFiles = FilesBelow(dest);
  const std::string steno = dest + "/202503/" + name + ".qmstn";
  const auto firstSteno = cardlark_test::ReadHostFile(steno);

  const RunResult second = RunCli({"extract", card_, dest, "--jobs", "1", "--json"});
  ASSERT_EQ(second.status, kExitOk) << second.err;
  const auto doc = nlohmann::json::parse(second.out);
  EXPECT_EQ(doc["jobs"][0]["name"], name);
  EXPECT_EQ(doc["jobs"][0]["renamedTo"], name + "-2");
  ASSERT_FALSE(doc["jobs"][0]["files"].empty());
  for (const auto& f : doc["jobs"][0]["files"]) {
    EXPECT_THAT(std::string(f["path"]), StartsWith(Shown(dest + "/202503/" + name + "-2.")));
  }
  const std::string notice = "1 job written to " + Shown(dest + "/202503") +
                             "\n\n"
                             "These jobs were written under new names, as files of their own "
                             "names exist:\n" +
                             name + " as " + name + "-2";
  EXPECT_EQ(doc["messages"].back()["text"], notice);
  EXPECT_EQ(second.err, notice + "\n");
  EXPECT_EQ(cardlark_test::ReadHostFile(steno), firstSteno);
  EXPECT_EQ(cardlark_test::ReadHostFile(dest + "/202503/" + name + "-2.qmstn"), firstSteno);

  // --overwrite: the job's own files are written again, nothing new appears.
  fs::resize_file(steno, 100);
  const auto before = FilesBelow(dest);
  const RunResult replaced = RunCli({"extract", card_, dest, "--jobs", "1", "--overwrite"});
  EXPECT_EQ(replaced.status, kExitOk) << replaced.err;
  EXPECT_EQ(replaced.err, "1 job written to " + Shown(dest + "/202503") + "\n");
  EXPECT_EQ(cardlark_test::ReadHostFile(steno), firstSteno);
  auto after = FilesBelow(dest);
  after["202503/" + name + ".qmstn"] = 100;
  EXPECT_EQ(after, before);
  EXPECT_EQ(firstFiles.size() * 2, before.size());
}

// An output folder on the source drive is refused, however it is named.
TEST_F(SampleMedia, AnOutputFolderOnTheSourceIsRefused) {
  const RunResult r =
      RunCli({"--drive", "E=" + card_, "--drive", "G=" + card_, "extract", "E:", "G:"});
  EXPECT_EQ(r.status, kExitShown);
  EXPECT_THAT(r.err, HasSubstr("Source and Destination Drives\nmust be different.\nG:\n"));
}

TEST_F(SampleMedia, TheStatusLineShowsTheJobAndBothBars) {
  const std::string dest = out_ / "status";
  fs::create_directories(dest);
  const RunResult r = RunCli({"extract", backup_, dest}, "", false, /*progress=*/true);
  EXPECT_EQ(r.status, kExitOk);
  // The job's name, its bar and the jobs done so far, redrawn in place.
  EXPECT_THAT(r.err, HasSubstr("\r\033[KJob 1 of 4: VOSK.001 - 0 of 1 MB  ["));
  EXPECT_THAT(r.err, HasSubstr("  files [..........] 0/4"));
  // The time left comes only after a second of run, which a sample run may
  // or may not take.
  // (Plain texts: googletest's regular expressions on Windows have no
  // groups or counts.)
  const std::string job4 = "Job 4 of 4: VOSK.004 - 1 of 1 MB";
  const std::string bars = "  [" + std::string(30, '#') + "] 100%  files [#######...] 3/4";
  const std::size_t at = r.err.find(job4);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string rest = r.err.substr(at + job4.size());
  const std::string left = ", about ";
  if (rest.compare(0, left.size(), left) == 0) {
    const std::size_t digits = rest.find_first_not_of("0123456789", left.size());
    ASSERT_GT(digits, left.size()) << rest;
    ASSERT_EQ(rest.compare(digits, 7, " s left"), 0) << rest;
    rest = rest.substr(digits + 7);
  }
  EXPECT_THAT(rest, StartsWith(bars));
  // Erased before the run's summary.
  EXPECT_THAT(r.err, ::testing::EndsWith("\r\033[K4 jobs written to " + Shown(dest) + "\n"));
}

TEST_F(SampleMedia, PrintsTheCardsListToAFile) {
  const std::string list = out_ / "jobs.txt";
  const RunResult r = RunCli({"print-list", card_, list});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.err, "Print Completed\n");
  const std::string text = ReadText(list);
  EXPECT_THAT(text, StartsWith("VOSK.000   03-10-2025  11:30:00 AM"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST_F(SampleMedia, ExitStatuses) {
  const std::string dest = out_ / "dest";
  fs::create_directories(dest);
  const std::string emptyFolder = out_ / "empty";
  fs::create_directories(emptyFolder);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {"a listing", {"list", card_}, kExitOk, ""},
      {"an extraction", {"extract", backup_, dest, "--jobs", "1"}, kExitOk, ""},
      {"nothing to extract",
       {"extract", emptyFolder, dest},
       kExitShown,
       "Please select a drive that contains\nthe Backup Media.\n"},
      {"the source drive as the destination",
       {"--drive", "F=" + backup_, "--drive", "G=" + dest, "extract", "F:", "F:"},
       kExitShown,
       "Source and Destination Drives\nmust be different.\n"},
      {"a destination that cannot be written: the prompt answered Cancel",
       {"--drive", "F=" + volume_, "extract", backup_, "F:"},
       kExitShown,
       "Please insert media into Drive F:\n or Check Write Protect.\n"},
      {"a row the source does not list",
       {"extract", backup_, dest, "--jobs", "2,5"},
       kExitUsage,
       "cardlark-cli: --jobs: there is no row 5 (the source lists 4 jobs)\nusage: "},
      {"no such destination drive", {"extract", backup_, "Q:"}, kExitUsage, "no drive Q:"},
      {"a file as the destination", {"extract", backup_, card_}, kExitUsage, "it is no directory"},
      {"a bad row list", {"extract", backup_, dest, "--jobs", "3-1"}, kExitUsage, "--jobs takes"},
      {"--json for print-list",
       {"print-list", card_, dest + "/x.txt", "--json"},
       kExitUsage,
       "unknown option for print-list: --json"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.what;
    if (c.status == kExitUsage) {
      EXPECT_EQ(r.out, "") << c.what;
    }
  }
}

TEST_F(SampleMedia, AQuestionOnTheTerminalTakesTheOperatorsAnswer) {
  // "o" (OK) retries the check, which fails again; "c" cancels.
  const RunResult r =
      RunCli({"--drive", "F=" + volume_, "extract", backup_, "F:"}, "o\nc\n", /*interactive=*/true);
  EXPECT_EQ(r.status, kExitShown);
  const std::string prompt = "Please insert media into Drive F:\n or Check Write Protect.\n[o/C] ";
  // The run ended without a job written: the summary names them all.
  EXPECT_EQ(r.err, prompt + prompt + "0 jobs written to " + volume_ +
                       " (FAT) \\\n\n"
                       "These jobs were not written:\nVOSK.001\nVOSK.002\nVOSK.003\nVOSK.004\n");
}

TEST_F(SampleMedia, HelpAndVersionOnTheProgramAndEachCommand) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"-h"},
                                               {"list", "--help"},
                                               {"extract", "-h"},
                                               {"print-list", card_, "x", "--help"},
                                               {"drives", "--help"},
                                               {"extract", "--bogus", "-h"}}) {
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, kExitOk) << args.back();
    EXPECT_THAT(r.out, StartsWith("usage: cardlark-cli [--drive L=PATH ...]"));
    EXPECT_THAT(r.out, HasSubstr("  extract SOURCE DEST [--jobs LIST] [--all-in-one]"));
    EXPECT_EQ(r.err, "");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"list", card_, "--version"}}) {
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, kExitOk);
    EXPECT_EQ(r.out, "cardlark-cli 3.0.0.0\n");
  }
}

TEST_F(SampleMedia, ALetterWithoutItsColonGetsAHint) {
  const fs::path cwd = fs::current_path();
  fs::current_path(out_.path());  // where no file is called E or F
  const RunResult list = RunCli({"--drive", "E=" + card_, "list", "E"});
  fs::create_directories(out_ / "x");
  const RunResult extract = RunCli({"--drive", "F=" + (out_ / "x"), "extract", card_, "f"});
  // A file of that name is a path, and no hint is given.
  out_.WriteText("E", "");
  const RunResult file = RunCli({"list", "E"});
  fs::current_path(cwd);
  EXPECT_EQ(list.status, kExitUsage);
  EXPECT_THAT(list.err,
              HasSubstr("cardlark-cli: a drive letter takes its colon: for drive E, write E:\n"));
  EXPECT_EQ(extract.status, kExitUsage);
  EXPECT_THAT(extract.err, HasSubstr("for drive F, write F:\n"));
  EXPECT_THAT(file.err, ::testing::Not(HasSubstr("takes its colon")));
}

// A message names a file on a folder drive by the folder's own path, whether
// the letter was given to the path for the run or chosen by the operator.
TEST_F(SampleMedia, AMessageNamesAFolderDrivesFileByItsOwnPath) {
  cardlark_test::BackupFileLayout layout;
  out_.WriteFile("nojobs/steno.bak", cardlark_test::BuildBackupFile(layout).bytes);
  const std::string expected = "No Files were found in " + Shown(out_ / "nojobs/steno.bak") +
                               ".\n\nTo search the whole volume sector by sector, add "
                               "--recovery.\n";
  const RunResult r = RunCli({"list", out_ / "nojobs"});
  EXPECT_EQ(r.err, expected) << "no letter left to explain";
  const RunResult own = RunCli({"--drive", "E=" + (out_ / "nojobs"), "list", "E:"});
  EXPECT_EQ(own.err, expected);
}

}  // namespace
