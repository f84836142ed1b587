// cardlark-cli list: the main window's scan of a source, as text and as JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cardlark_test/backup_builder.h"
#ifndef _WIN32
#include "cardlark_test/other_user.h"
#endif
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "cli/cli.h"
#include "cli/status_line.h"
#include "fat_image_builder.h"
#include "platform/blockdevice.h"
#include "platform/fat.h"
#include "platform/host.h"
#include "platform/sourceaccess.h"

namespace cardlark::cli {
namespace {

using cardlark_test::MakeJob;
using ::testing::HasSubstr;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

RunResult RunCli(const std::vector<std::string>& args, bool progress = false) {
  std::istringstream in;
  std::ostringstream out, err;
  const int status = Run(args, in, out, err, false, progress);
  DriveTable::Instance().Clear();
  return {status, out.str(), err.str()};
}

class ListCommand : public ::testing::Test {
 protected:
  cardlark_test::ScopedTimeZone utc_{"UTC"};
  cardlark_test::TempDir dir_;
};

TEST_F(ListCommand, PrintsLabelsHeadingsAndRowsOfABackupFile) {
  cardlark_test::BackupFileLayout layout;
  layout.jobs = {MakeJob(12, 1688475909), MakeJob(0, 1688475910)};
  dir_.WriteFile("steno.bak", cardlark_test::BuildBackupFile(layout).bytes);
  const RunResult r = RunCli({"--no-auto-drives", "list", dir_.path()});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out,
            "Vosk Version: 1.02\n"
            "CF Version: 1.05\n"
            "Job Name\tDate\tJob Dictionary\tTime File\tStrokes\n"
            "VOSK.001\t07-04-2023  01:05:09 PM\tN\tY\t12\n"
            "VOSK.002\t07-04-2023  01:05:10 PM\tN\tY\t1\n");
  EXPECT_EQ(r.err, "");
}

// A steno.bak of 4 GiB and one sector more, on a folder drive: its size and
// its offsets are 64-bit from the file search on, so the job past 4 GiB is
// listed and extracted, and so is the one at its start. The file is sparse.
TEST_F(ListCommand, BackupFileOfFourGibibytesAndMoreListsAndExtractsEveryJob) {
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  const std::string path = dir_ / "card/steno.bak";
  std::filesystem::create_directories(dir_ / "card");
  {
    std::ofstream file(path, std::ios::binary);
    // Written last, the job at 4 GiB follows the EOF block (the zero sector
    // before it): it is the older one, and the one at the start the newer,
    // reached when the data goes on at the file's start.
    const auto older = cardlark_test::EncodeJob(MakeJob(30, 1688475909));
    const auto newer = cardlark_test::EncodeJob(MakeJob(20, 1688475910));
    ASSERT_EQ(older.size(), 512u);
    file.write(reinterpret_cast<const char*>(newer.data()),
               static_cast<std::streamsize>(newer.size()));
    file.seekp(static_cast<std::streamoff>(k4GiB));
    file.write(reinterpret_cast<const char*>(older.data()),
               static_cast<std::streamsize>(older.size()));
    ASSERT_TRUE(file.good()) << "cannot write a sparse file of 4 GiB here";
  }
  ASSERT_EQ(std::filesystem::file_size(path), k4GiB + 512);

  const RunResult list = RunCli({"--no-auto-drives", "list", dir_ / "card", "--json"});
  EXPECT_EQ(list.status, kExitOk) << list.err;
  const auto doc = nlohmann::json::parse(list.out);
  ASSERT_EQ(doc["jobs"].size(), 2u) << list.out;
  EXPECT_EQ(doc["jobs"][0]["cells"][4], "30");
  EXPECT_EQ(doc["jobs"][0]["dwSpanStart"], k4GiB + 8);
  EXPECT_EQ(doc["jobs"][0]["tTime"], 1688475909u);
  EXPECT_EQ(doc["jobs"][1]["cells"][4], "20");
  EXPECT_EQ(doc["jobs"][1]["dwSpanStart"], 8u);

  // Each job's stroke file holds its strokes (4 bytes each) and the end byte.
  cardlark_test::TempDir out;
  const RunResult extract =
      RunCli({"--no-auto-drives", "extract", dir_ / "card", out.path(), "--json"});
  EXPECT_EQ(extract.status, kExitOk) << extract.err;
  const auto written = nlohmann::json::parse(extract.out);
  ASSERT_EQ(written["jobs"].size(), 2u) << extract.out;
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t strokes = i == 0 ? 30 : 20;
    bool strokeFile = false;
    for (const auto& file : written["jobs"][i]["files"]) {
      // (Paths in the machine's form: "\Text\" on Windows.)
      if (file["path"].get<std::string>().find(host::ShownPath("/Text/")) == std::string::npos) {
        EXPECT_EQ(file["size"], strokes * 4 + 1) << file["path"];
        strokeFile = true;
      }
    }
    EXPECT_TRUE(strokeFile);
  }
}

TEST_F(ListCommand, PrintsARecoveryScanAsJson) {
  cardlark_test::RawVolumeLayout layout;
  layout.sectors = 256;
  layout.strayJobs = {{50, MakeJob(70, 1688475909)}};
  const std::string image =
      dir_.WriteFile("volume.img", cardlark_test::BuildRawVolume(layout).bytes);
  const RunResult r =
      RunCli({"--no-auto-drives", "--drive", "E=" + image, "list", "E:", "--recovery", "--json"});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  // Fields in the order they are listed, each job with its time in ISO 8601.
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out), nlohmann::ordered_json::parse(R"({
      "source": "\\\\.\\E:", "kind": "raw",
      "labels": ["Vosk Version: Unknown", "CF Version: Old Beta Format"],
      "columns": ["Job Name", "Date", "Job Dictionary", "Time File", "Strokes"],
      "jobs": [{"row": 1, "cells": ["VOSK.001", "07-04-2023  01:05:09 PM", "N", "Y", "70"],
                "szName": "VOSK.001", "tTime": 1688475909, "cbSize": 560, "bMissingMarker": 0,
                "bTimeFile": 1, "dwStartSector": 50, "dwEndSector": 51,
                "dwSpanStart": 4294967295, "dwSpanEnd": 4294967295,
                "date": "2023-07-04T13:05:09Z"}]})"));
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one object on one line";
}

TEST_F(ListCommand, MessagesGoToStandardError) {
  // An empty folder: the source change reports that nothing was found.
  const RunResult r = RunCli({"--no-auto-drives", "list", dir_.path()});
  EXPECT_EQ(r.status, kExitOk) << "a notice is neither an error nor a question";
  EXPECT_EQ(r.err,
            "No files were found or there is no media in drive\n\n"
            "To search the whole volume sector by sector, add --recovery.\n");
  EXPECT_EQ(r.out, "Job Name\tDate\tJob Dictionary\tTime File\tStrokes\n")
      << "no blank label lines";

  // A backup file that cannot be read to its beginning is an error.
  cardlark_test::BackupFileLayout layout;
  layout.withHeader = false;
  layout.dataSectors = 4;
  layout.jobs = {MakeJob(3)};
  layout.oldDataFill = true;
  layout.writeEofBlock = false;
  dir_.WriteFile("steno.bak", cardlark_test::BuildBackupFile(layout).bytes);
  const RunResult bad = RunCli({"--no-auto-drives", "list", dir_.path()});
  EXPECT_EQ(bad.status, kExitShown);
  EXPECT_THAT(bad.err, HasSubstr("Unable to locate beginning of file.\n"));
  EXPECT_THAT(bad.err, HasSubstr("Reading of the Backup Files has been canceled.\n"));
}

// How often `text` occurs in `all`.
std::size_t Occurrences(const std::string& all, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

TEST_F(ListCommand, ScansTheSourceOnceWithEachMessageOnce) {
  // A backup file that cannot be read to its beginning, listed as the first
  // (and only) drive: the start-up scan would meet it as well.
  cardlark_test::BackupFileLayout broken;
  broken.withHeader = false;
  broken.dataSectors = 4;
  broken.jobs = {MakeJob(3)};
  broken.oldDataFill = true;
  broken.writeEofBlock = false;
  dir_.WriteFile("bad/steno.bak", cardlark_test::BuildBackupFile(broken).bytes);
  const RunResult r = RunCli({"--no-auto-drives", "list", dir_ / "bad"});
  EXPECT_EQ(r.status, kExitShown);
  EXPECT_EQ(Occurrences(r.err, "Unable to locate beginning of file.\n"), 1u) << r.err;
  EXPECT_EQ(Occurrences(r.err, "Reading of the Backup Files has been canceled.\n"), 1u) << r.err;

  // The first drive is that broken one, the source another: only the source is read.
  cardlark_test::BackupFileLayout good;
  good.jobs = {MakeJob(12, 1688475909)};
  dir_.WriteFile("good/steno.bak", cardlark_test::BuildBackupFile(good).bytes);
  const RunResult other = RunCli({"--no-auto-drives", "--drive", "E=" + (dir_ / "bad"), "--drive",
                                  "F=" + (dir_ / "good"), "list", "F:"});
  EXPECT_EQ(other.status, kExitOk) << other.err;
  EXPECT_EQ(other.err, "");
  EXPECT_EQ(Occurrences(other.out, "VOSK.001"), 1u) << other.out;
}

TEST_F(ListCommand, TurnsTheOptionsOnBeforeTheOnlyScan) {
  // A volume whose sector 0 is a stray job: found by a recovery scan only; a
  // backup-file scan of the same drive would report that nothing was found.
  cardlark_test::RawVolumeLayout layout;
  layout.sectors = 64;
  layout.strayJobs = {{10, MakeJob(4, 1688475909)}};
  const std::string image =
      dir_.WriteFile("volume.img", cardlark_test::BuildRawVolume(layout).bytes);
  const RunResult r =
      RunCli({"--no-auto-drives", "--drive", "E=" + image, "list", "E:", "--recovery"});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Occurrences(r.out, "VOSK.001"), 1u) << r.out;
}

// Linux only: FIFOs (mkfifo) are files in a folder there; Windows' named
// pipes are not. And a file locked by its mode bits from a process that has
// dropped its rights to another user is a POSIX way of refusing a read.
#ifndef _WIN32
TEST_F(ListCommand, FifosAreRefusedWithoutBlocking) {
  ::alarm(60);  // an open that blocks ends the test here instead of hanging it
  // A FIFO given as the source is no drive at all.
  const std::string fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const RunResult direct = RunCli({"--no-auto-drives", "list", fifo});
  EXPECT_EQ(direct.status, kExitUsage);
  EXPECT_THAT(direct.err,
              HasSubstr("cannot use " + fifo +
                        ": a FIFO (named pipe) is not a file, a folder or a block device\n"));

  // A folder whose steno.bak is a FIFO: the scan fails, and says why.
  std::filesystem::create_directories(dir_ / "folder");
  const std::string backup = dir_ / "folder/steno.bak";
  ASSERT_EQ(::mkfifo(backup.c_str(), 0644), 0);
  const RunResult r = RunCli({"--no-auto-drives", "list", dir_ / "folder"});
  ::alarm(0);
  EXPECT_EQ(r.status, kExitShown);
  EXPECT_EQ(r.err, "Unable to open file: " + backup +
                       "\n"
                       "Reading of the Backup Files has been canceled.\n"
                       "Unable to read drive Z: (" +
                       backup +
                       "): a FIFO (named pipe) is not a file, a folder or a block device\n"
                       "cardlark-cli: Z: is " +
                       (dir_ / "folder") + "\n");
}

TEST_F(ListCommand, UnreadableSourcesAreNamedWithTheSystemsReasonAndExit1) {
  std::filesystem::permissions(
      dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
  cardlark_test::RawVolumeLayout layout;
  layout.sectors = 64;
  layout.strayJobs = {{10, MakeJob(4)}};
  const std::string image = dir_.WriteFile("card.img", cardlark_test::BuildRawVolume(layout).bytes);
  std::filesystem::create_directories(dir_ / "folder");
  struct Case {
    std::string path;
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {image,
       {},
       "Unable to read drive Z: (" + image + "): Permission denied\ncardlark-cli: Z: is " + image +
           "\n"},
      {image,
       {"--recovery"},
       "Unable to read drive Z: (" + image + "): Permission denied\ncardlark-cli: Z: is " + image +
           "\n"},
      {dir_ / "folder",
       {},
       "Unable to read drive Z: (" + (dir_ / "folder") +
           "): Permission denied\ncardlark-cli: Z: is " + (dir_ / "folder") + "\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::permissions(c.path, std::filesystem::perms::none);
    const auto result = cardlark_test::RunWithoutReadRights(c.path, [&] {
      std::vector<std::string> args = {"--no-auto-drives", "list", c.path};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const RunResult r = RunCli(args);
      return std::to_string(r.status) + "\x1e" + r.err + "\x1e" + r.out;
    });
    std::filesystem::permissions(c.path, std::filesystem::perms::owner_all);
    if (!result) GTEST_SKIP() << "cannot drop the rights to read " << c.path;
    EXPECT_EQ(*result, "1\x1e" + c.err + "\x1eJob Name\tDate\tJob Dictionary\tTime File\tStrokes\n")
        << c.path;
  }
}

#endif  // _WIN32

// A command on a drive whose volume is served from memory through faults (the
// command line cannot name such a drive, so the drive table is set up here and
// the command runs as Run runs it).
RunResult RunOnVolumeDevice(std::shared_ptr<BlockDevice> device, Invocation inv) {
  DriveTable::Instance().Clear();
  DriveInfo v;
  v.letter = 'V';
  v.type = DRIVE_REMOVABLE;
  v.memoryDisk = std::move(device);
  DriveTable::Instance().AddDrive(v);
  inv.source = "V:";
  std::istringstream in;
  std::ostringstream out, err;
  HeadlessBackend ui;
  Backend* previous = InstallBackend(&ui);
  bool shown = false;
  InstallCliOperator(ui, in, err, false, &shown);
  int status = inv.command == "list" ? RunList(inv, ui, out, err) : RunExtract(inv, ui, out, err);
  InstallBackend(previous);
  DriveTable::Instance().Clear();
  if ((status == kExitOk || status == kExitDamaged) && shown) status = kExitShown;
  return {status, out.str(), err.str()};
}

// The same in recovery mode, the volume read through `faults`.
RunResult RunOnFaultyVolume(const std::vector<std::uint8_t>& bytes, MediumFaults faults,
                            Invocation inv) {
  inv.recovery = true;
  return RunOnVolumeDevice(
      std::make_shared<FaultyDevice>(MakeMemoryDevice(bytes), std::move(faults)), std::move(inv));
}

RunResult ListFaultyVolume(const std::vector<std::uint8_t>& bytes, MediumFaults faults, bool json) {
  Invocation inv;
  inv.command = "list";
  inv.json = json;
  return RunOnFaultyVolume(bytes, std::move(faults), inv);
}

// A raw volume with two jobs, at sectors 50 and 200.
std::vector<std::uint8_t> TwoJobVolume() {
  cardlark_test::RawVolumeLayout layout;
  layout.sectors = 256;
  layout.strayJobs = {{50, MakeJob(70, 1688475909)}, {200, MakeJob(3, 1688475910)}};
  return cardlark_test::BuildRawVolume(layout).bytes;
}

// Sectors 100, 101 and 150 unreadable: after the first job, before the second.
MediumFaults ThreeBadSectorsAfterTheFirstJob() {
  MediumFaults faults;
  faults.badSectors = {100, 101, 150};
  return faults;
}

TEST_F(ListCommand, UnreadableSectorsAreCountedOnStandardErrorAndInTheJson) {
  const auto bytes = TwoJobVolume();
  const MediumFaults faults = ThreeBadSectorsAfterTheFirstJob();

  const RunResult r = ListFaultyVolume(bytes, faults, true);
  EXPECT_EQ(r.status, kExitDamaged) << "finished, but with zeros where sectors failed";
  EXPECT_EQ(r.err,
            "3 unreadable sector(s) on drive V: were read as zeros.\n"
            "Jobs lying on them may be incomplete.\n"
            "cardlark-cli: 3 unreadable sectors were read as zeros\n");
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["jobs"].size(), 2u);
  EXPECT_EQ(doc["jobs"][1]["dwStartSector"], 200);
  EXPECT_EQ(doc["unreadableSectors"], 3);

  // Text output: the same stderr lines, the rows unchanged.
  const RunResult text = ListFaultyVolume(bytes, faults, false);
  EXPECT_EQ(text.err, r.err);
  EXPECT_THAT(text.out, HasSubstr("VOSK.002\t"));

  // Every sector readable: nothing more is printed, and no key is added.
  const RunResult clean = ListFaultyVolume(bytes, MediumFaults{}, true);
  EXPECT_EQ(clean.status, kExitOk);
  EXPECT_EQ(clean.err, "");
  EXPECT_THAT(clean.out, ::testing::Not(HasSubstr("unreadableSectors")));
  EXPECT_THAT(clean.out, ::testing::EndsWith("}]}\n"));
}

TEST_F(ListCommand, ExtractCountsTheScanAndItsOwnReadingOnceAndExitsThree) {
  const auto bytes = TwoJobVolume();
  // Sector 51, the first job's second sector, and the three after the job.
  MediumFaults faults = ThreeBadSectorsAfterTheFirstJob();
  faults.badSectors.insert(51);
  const std::string scanNotice =
      "4 unreadable sector(s) on drive V: were read as zeros.\n"
      "Jobs lying on them may be incomplete.\n";
  const std::string extractNotice =
      "1 unreadable sector(s) on drive V: were read as zeros.\n"
      "Jobs lying on them may be incomplete.\n";
  struct Case {
    std::vector<int> rows;
    std::string extractNotice;  // the window's notice after the extraction
    std::string line;           // the command's one line for the run
    int unreadable;             // in the JSON
    const char* summary;        // the window's summary of the run, before the folder
  };
  // The first job's reading covers its own sectors and meets sector 51; the
  // second's covers its own, past every bad one. The scan met them all.
  for (const Case& c : {Case{{},
                             extractNotice,
                             "cardlark-cli: 5 unreadable sectors were read as zeros\n",
                             5,
                             "2 jobs written to "},
                        Case{{2},
                             "",
                             "cardlark-cli: 4 unreadable sectors were read as zeros\n",
                             4,
                             "1 job written to "}}) {
    cardlark_test::TempDir dest;
    Invocation inv;
    inv.command = "extract";
    inv.dest = dest.path();
    inv.jobs = c.rows;
    inv.json = true;
    const RunResult r = RunOnFaultyVolume(bytes, faults, inv);
    SCOPED_TRACE(c.rows.size());
    EXPECT_EQ(r.status, kExitDamaged) << r.err;
    EXPECT_EQ(r.err, scanNotice + c.extractNotice + c.summary + dest.path() + "\n" + c.line);
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["jobs"].size(), c.rows.empty() ? 2u : 1u);
    EXPECT_FALSE(doc["jobs"][0]["files"].empty());
    EXPECT_EQ(doc["unreadableSectors"], c.unreadable);
  }
  // A clean medium: only the run's summary, no line, no key, exit 0.
  cardlark_test::TempDir dest;
  Invocation inv;
  inv.command = "extract";
  inv.dest = dest.path();
  inv.json = true;
  const RunResult clean = RunOnFaultyVolume(bytes, MediumFaults{}, inv);
  EXPECT_EQ(clean.status, kExitOk) << clean.err;
  EXPECT_EQ(clean.err, "2 jobs written to " + dest.path() + "\n");
  EXPECT_FALSE(nlohmann::json::parse(clean.out).contains("unreadableSectors"));
}

// A volume pulled out during a recovery extraction (every read failing from
// then on) ends the run with the system's reason and exit 1, not with zeros
// and success; sectors already read as zeros do not turn that into 3.
TEST_F(ListCommand, ExtractFromAVolumePulledOutMidRunEndsWithItsReasonAndExit1) {
  const auto bytes = TwoJobVolume();
  for (const bool badSectorsToo : {false, true}) {
    SCOPED_TRACE(badSectorsToo);
    const MediumFaults faults = badSectorsToo ? ThreeBadSectorsAfterTheFirstJob() : MediumFaults{};
    // What the scan before the extraction reads, measured on a list of the
    // same volume.
    auto measured = std::make_shared<FaultyDevice>(MakeMemoryDevice(bytes), faults);
    Invocation list;
    list.command = "list";
    list.recovery = true;
    list.json = true;
    const RunResult listed = RunOnVolumeDevice(measured, list);
    ASSERT_NE(listed.status, kExitShown);
    const std::uint64_t scanBytes = measured->BytesDelivered();
    ASSERT_GT(scanBytes, 0u);
    // The first job's reading: its sectors, from its start to where the scan
    // saw its records stop.
    const auto first = nlohmann::json::parse(listed.out)["jobs"][0];
    const std::uint64_t firstJobRead = (first["dwEndSector"].get<std::uint64_t>() -
                                        first["dwStartSector"].get<std::uint64_t>() + 1) *
                                       512;
    ASSERT_LE(firstJobRead, 8u * 512);

    // Pulled right after the extraction's first reading (after its 1024-byte
    // probe of the volume): the first job (sector 50, two sectors) is read,
    // the second job finds the volume gone.
    MediumFaults pulled = faults;
    pulled.pullAfterBytes = scanBytes + 1024 + firstJobRead;
    cardlark_test::TempDir dest;
    Invocation inv;
    inv.command = "extract";
    inv.dest = dest.path();
    inv.json = true;
    const RunResult r = RunOnFaultyVolume(bytes, pulled, inv);
    EXPECT_EQ(r.status, kExitShown) << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string("Unable to read Drive: \\\\.\\V:\n") +
                                 std::strerror(MediumGoneErrno()) + "\n"));
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["jobs"].size(), 2u);
    EXPECT_FALSE(doc["jobs"][0]["files"].empty()) << "the job read before the pull is kept";
    EXPECT_EQ(doc.contains("unreadableSectors"), badSectorsToo);
  }
}

// A card image whose boot sector or root folder does not read: the drive is
// named as unreadable with the system's reason, exit 1, and no line says
// there is no media.
// Linux only: the image is made by mkfs.fat and mtools at run time.
#ifndef _WIN32
TEST_F(ListCommand, UnreadableFileSystemRecordsExitOneWithTheReason) {
  std::string missing;
  if (!cardlark_test::FatToolsAvailable(false, &missing)) GTEST_SKIP() << missing << " is missing";
  cardlark_test::BackupFileLayout layout;
  layout.jobs = {MakeJob(5)};
  cardlark_test::FatImageOptions options;
  options.fatBits = 16;
  options.volumeBytes = 16u << 20;
  options.jobs = {
      cardlark_test::FatJob::PutFile("steno.bak", cardlark_test::BuildBackupFile(layout).bytes)};
  std::string error;
  const auto image = cardlark_test::BuildFatImage(options, &error);
  ASSERT_TRUE(image) << error;
  FatGeometry geo;
  ASSERT_TRUE(ReadFatGeometry(*MakeMemoryDevice(image->bytes), geo));
  Invocation inv;
  inv.command = "list";
  const RunResult clean = RunOnVolumeDevice(
      std::make_shared<FaultyDevice>(MakeMemoryDevice(image->bytes), MediumFaults{}), inv);
  EXPECT_EQ(clean.status, kExitOk) << clean.err;
  EXPECT_THAT(clean.out, HasSubstr("VOSK.001"));
  for (const std::uint64_t bad : {std::uint64_t{0}, geo.rootDirOffset / 512}) {
    SCOPED_TRACE(bad);
    MediumFaults faults;
    faults.badSectors = {bad};
    const RunResult r = RunOnVolumeDevice(
        std::make_shared<FaultyDevice>(MakeMemoryDevice(image->bytes), faults), inv);
    EXPECT_EQ(r.status, kExitShown);
    EXPECT_EQ(r.err, "Unable to read drive V: (disk image in memory): Input/output error\n");
  }
}
#endif  // _WIN32

// On Windows a normal user may not read a card reader's drive directly: the
// command line never restarts itself, but says what to do right after the
// window's notice; an administrator is told the notice alone. (The system's
// refusal and the process's elevation are the test's own here.)
TEST_F(ListCommand, ADriveOnlyAdministratorsMayReadSaysToRunAsAdministrator) {
  const std::string notice = "Unable to read drive V: (\\\\.\\V:): Permission denied\n";
  const std::string advice =
      "cardlark-cli: Reading V: directly needs administrator rights: run cardlark-cli from an "
      "administrator command prompt.\n";
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "not elevated");
    auto previous = ReplaceElevationProbe([elevated] { return elevated; });
    for (const char* command : {"list", "extract"}) {
      SCOPED_TRACE(command);
      DriveTable::Instance().Clear();
      DriveInfo v;
      v.letter = 'V';
      v.type = DRIVE_REMOVABLE;
      v.volumePath = "\\\\.\\V:";
      v.volumeRefusal = host::Failure{ERROR_ACCESS_DENIED, EACCES, {}};
      DriveTable::Instance().AddDrive(v);
      Invocation inv;
      inv.command = command;
      inv.source = "V:";
      inv.dest = dir_.path();
      inv.recovery = true;
      std::istringstream in;
      std::ostringstream out, err;
      HeadlessBackend ui;
      Backend* outer = InstallBackend(&ui);
      bool shown = false;
      InstallCliOperator(ui, in, err, false, &shown);
      const int status =
          inv.command == "list" ? RunList(inv, ui, out, err) : RunExtract(inv, ui, out, err);
      InstallBackend(outer);
      DriveTable::Instance().Clear();
      EXPECT_EQ(status, kExitShown);
      EXPECT_THAT(ui.AdministratorRestarts(), ::testing::IsEmpty());
      // The advice follows the notice at once, before anything the command
      // goes on to say.
      const std::string expected = notice + (elevated ? "" : advice);
      EXPECT_EQ(err.str().substr(0, expected.size()), expected);
      EXPECT_EQ(err.str().find("administrator rights", expected.size()), std::string::npos);
    }
    ReplaceElevationProbe(std::move(previous));
  }
}

TEST_F(ListCommand, DrawsAStatusLineOnATerminalAndErasesIt) {
  cardlark_test::BackupFileLayout layout;
  layout.jobs = {MakeJob(12)};
  dir_.WriteFile("steno.bak", cardlark_test::BuildBackupFile(layout).bytes);
  const RunResult r = RunCli({"--no-auto-drives", "list", dir_.path()}, /*progress=*/true);
  EXPECT_EQ(r.status, kExitOk);
  // The line names the file by its own path, not by the letter the folder got.
  // (in the machine's own form).
  const std::string backup = host::ShownPath(dir_ / "steno.bak");
  EXPECT_THAT(r.err, HasSubstr("\r\033[KSearching for EOF Block in " + backup));
  EXPECT_THAT(r.err, HasSubstr("Searching for Files in " + backup + "  [" + std::string(30, '#') +
                               "] 100%"));
  EXPECT_TRUE(r.err.size() >= 4 && r.err.substr(r.err.size() - 4) == "\r\033[K")
      << "erased at the end";
  EXPECT_THAT(r.out, HasSubstr("VOSK.001"));
}

TEST(StatusLineRender, BarFollowsTheRange) {
  struct Case {
    int low, high, pos;
    int filled;
    const char* percent;
  };
  for (const Case& c :
       {Case{0, 100, 0, 0, "0%"}, Case{0, 100, 50, 15, "50%"}, Case{0, 65536, 65536, 30, "100%"},
        Case{0, 0, 0, 0, "0%"}, Case{0, 10, 20, 30, "100%"}, Case{0, -5, 3, 0, "0%"}}) {
    const std::string line = StatusLine::Render("Reading", c.low, c.high, c.pos);
    EXPECT_EQ(line, "Reading  [" + std::string(static_cast<std::size_t>(c.filled), '#') +
                        std::string(static_cast<std::size_t>(30 - c.filled), '.') + "] " +
                        c.percent);
  }
}

TEST(StatusLineRender, JobsDoneAsABarAndACount) {
  struct Case {
    int total, done;
    const char* line;
  };
  for (const Case& c :
       {Case{4, 0, "files [..........] 0/4"}, Case{4, 3, "files [#######...] 3/4"},
        Case{4, 4, "files [##########] 4/4"}, Case{4, 9, "files [##########] 4/4"},
        Case{0, 0, "files [..........] 0/0"}, Case{3, -1, "files [..........] 0/3"}}) {
    EXPECT_EQ(StatusLine::RenderCount(c.total, c.done), c.line);
  }
}

TEST_F(ListCommand, UnknownSourcesAreUsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-auto-drives", "list", "Q:"},
        std::vector<std::string>{"--no-auto-drives", "list", dir_ / "missing"}}) {
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.status, kExitUsage) << args.back();
    EXPECT_THAT(r.err, HasSubstr("usage: cardlark-cli"));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace cardlark::cli
