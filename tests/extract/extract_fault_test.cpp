// The Extracting dialog on damaged media: unreadable sectors of a raw volume
// read as zeros (and counted) while the jobs around them are still written, a
// medium pulled out part way, and a destination that fills up in the middle
// of a run. The source's faults come from FaultyDevice, the full destination
// from LimitDestinationSpace, so these run without a device or a mount.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "extract/extract_dlg.h"
#include "extract_fixture.h"
#include "platform/blockdevice.h"
#include "platform/destinationspace.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark_test {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr DWORD kNoContinuation = 0xFFFFFFFFu;
constexpr DWORD kT1 = 1688475909;
constexpr std::uint32_t kVolumeSectors = 512;
// Three jobs of different lengths, each starting a hundred sectors after the
// one before: the reading of one job (a megabyte from its start) covers the
// sectors of every job after it.
constexpr std::uint32_t kJobSectors[] = {100, 200, 300};
constexpr std::size_t kJobStrokes[] = {6000, 5000, 4000};
// The bytes the dialog's first look at the volume takes before any job.
constexpr std::uint64_t kProbeBytes = 1024;
// Records in a job's start sector, after the marker and the job time.
constexpr std::size_t kRecordsInStartSector = (512 - 8) / 8;

std::vector<StrokeRecord> JobStrokes(std::size_t job) { return MakeStrokes(kJobStrokes[job]); }

class ExtractFaultTest : public ExtractTest {
 protected:
  void SetUp() override {
    MapFolder('C');
    MapFolder('D');
  }
  void TearDown() override { cardlark::ClearDestinationSpaceLimits(); }

  static std::vector<std::uint8_t> VolumeBytes() {
    RawVolumeLayout layout;
    layout.sectors = kVolumeSectors;
    for (std::size_t j = 0; j < 3; ++j) {
      layout.strayJobs.push_back({kJobSectors[j], MakeJob(kJobStrokes[j])});
    }
    return BuildRawVolume(layout).bytes;
  }
  static std::vector<BackupJob> VolumeJobs() {
    std::vector<BackupJob> jobs;
    for (std::size_t j = 0; j < 3; ++j) {
      BackupJob job{};
      cardlark::FormatVoskJobName(job.szName, static_cast<int>(j + 1));
      job.tTime = kT1;
      job.cbSize = static_cast<DWORD>(kJobStrokes[j] * 8);
      job.bTimeFile = 1;
      job.dwStartSector = kJobSectors[j];
      job.dwEndSector = kJobSectors[j] + 99;
      job.dwSpanStart = kNoContinuation;
      jobs.push_back(job);
    }
    return jobs;
  }
  // The volume as drive E:, seen through `faults`.
  void MapFaultyVolume(const cardlark::MediumFaults& faults) {
    cardlark::DriveTable::Instance().MapMemoryDisk(
        'E', DRIVE_REMOVABLE,
        std::make_shared<cardlark::FaultyDevice>(cardlark::MakeMemoryDevice(VolumeBytes()),
                                                 faults));
  }
  static void VolumeInputs(CExtractDlg& dlg) {
    dlg.m_strSource = "\\\\.\\E:";
    dlg.m_bRawDrive = 1;
    dlg.m_strDestDrive = "D:";
  }
  // Runs every job of the volume; the dialog's count of sectors read as zeros.
  DWORD ExtractVolume() {
    DWORD unreadable = 0;
    RunExtract(VolumeJobs(), {0, 1, 2}, VolumeInputs, {},
               [&](CExtractDlg& dlg) { unreadable = dlg.UnreadableSectors(); });
    return unreadable;
  }
  std::string Pair(std::size_t job) const {
    return "FILE.00" + std::to_string(job + 1) + " and Text/FILE00" + std::to_string(job + 1) +
           ".HMS";
  }
  // Job `job`'s pair holds exactly `records`, closed.
  void ExpectPair(std::size_t job, const std::vector<StrokeRecord>& records) {
    SCOPED_TRACE(Pair(job));
    const std::string n = std::to_string(job + 1);
    EXPECT_EQ(Read('D', "FILE.00" + n), StrokeFileBytes(records));
    EXPECT_EQ(Read('D', "Text/FILE00" + n + ".HMS"), TimeFileBytes(records));
  }
  void RemoveOutput() {
    std::filesystem::remove_all(Folder('D'));
    std::filesystem::create_directories(Folder('D'));
  }
};

// A bad sector among a job's records reads as zeros, which end that job
// there; the jobs before and after it are written whole, whether the medium
// answers the large read with the bytes before the fault or fails it whole.
// Each bad sector counts once, however many jobs' readings cover it.
TEST_F(ExtractFaultTest, UnreadableSectorsReadAsZerosAndTheJobsAroundThemAreWritten) {
  struct Case {
    const char* what;
    std::set<std::uint64_t> bad;
    std::size_t keptOfJob[3];  // records each job keeps; SIZE_MAX: all
    DWORD unreadable;
  };
  const std::size_t all = SIZE_MAX;
  const std::size_t cutAtSecondSector = kRecordsInStartSector;
  const Case cases[] = {
      {"in the second job's second sector", {201}, {all, cutAtSecondSector, all}, 1},
      {"in the second and third jobs", {201, 301}, {all, cutAtSecondSector, cutAtSecondSector}, 2},
      {"after the second job's records, among its sectors", {290}, {all, all, all}, 1},
      {"the second job's start sector", {200}, {all, 0, all}, 1},
  };
  for (const Case& c : cases) {
    for (const bool shortReads : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (shortReads ? ", short read" : ", failed read"));
      cardlark::MediumFaults faults;
      faults.badSectors = c.bad;
      faults.shortReads = shortReads;
      MapFaultyVolume(faults);
      const std::size_t boxesBefore = ui.MessageBoxes().size();
      EXPECT_EQ(ExtractVolume(), c.unreadable);
      EXPECT_EQ(ui.MessageBoxes().size(), boxesBefore) << "the dialog itself says nothing";
      for (std::size_t j = 0; j < 3; ++j) {
        const auto strokes = JobStrokes(j);
        const std::size_t kept = std::min(c.keptOfJob[j], strokes.size());
        ExpectPair(j, std::vector<StrokeRecord>(strokes.begin(),
                                                strokes.begin() + static_cast<long>(kept)));
      }
      RemoveOutput();
    }
  }
}

// A medium pulled out part way ends the run with an error naming the drive:
// the jobs finished before stay whole, the job in progress keeps what reached
// its files (nothing, below a buffer load), and no job after it is begun, so
// that no job is left looking finished when it was never read.
TEST_F(ExtractFaultTest, APulledMediumEndsTheRunAndKeepsTheJobsDoneSoFar) {
  // A job's reading covers its sectors, from its start to its listed end.
  const auto jobRead = [](std::size_t j) {
    const BackupJob job = VolumeJobs()[j];
    return static_cast<std::uint64_t>(job.dwEndSector - job.dwStartSector + 1) * 512;
  };
  const std::uint64_t firstJobRead = kProbeBytes + jobRead(0);
  struct Case {
    const char* what;
    std::uint64_t pullAfterBytes;
    std::size_t jobsWhole;
  };
  const Case cases[] = {
      {"within the first job's first reading", kProbeBytes + 1000, 0},
      {"right before the second job", firstJobRead, 1},
      {"after the second job's first sector", firstJobRead + 512, 1},
      {"right before the third job", firstJobRead + jobRead(1), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cardlark::MediumFaults faults;
    faults.pullAfterBytes = c.pullAfterBytes;
    MapFaultyVolume(faults);
    const std::size_t boxesBefore = ui.MessageBoxes().size();
    bool released = false;
    RunExtract(VolumeJobs(), {0, 1, 2}, VolumeInputs, {}, [&](CExtractDlg& dlg) {
      released = dlg.m_hDrive == INVALID_HANDLE_VALUE && !dlg.m_pReadBuf &&
                 !dlg.m_fileStrokes.IsOpen() && !dlg.m_fileTimes.IsOpen();
    });
    ASSERT_EQ(ui.MessageBoxes().size(), boxesBefore + 1);
    EXPECT_THAT(ui.MessageBoxes().back().text,
                StartsWith(std::string("Unable to read Drive: \\\\.\\E:\n") +
                           std::strerror(cardlark::MediumGoneErrno())));
    EXPECT_EQ(ui.MessageBoxes().back().Icon(), MB_ICONERROR);
    EXPECT_TRUE(released);
    for (std::size_t j = 0; j < c.jobsWhole; ++j) ExpectPair(j, JobStrokes(j));
    const std::string inProgress = std::to_string(c.jobsWhole + 1);
    EXPECT_THAT(Read('D', "FILE.00" + inProgress), IsEmpty());
    for (std::size_t j = c.jobsWhole + 1; j < 3; ++j) {
      EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.00" + std::to_string(j + 1)));
    }
    RemoveOutput();
  }
}

// A destination that fills up during the second job ends the run with the
// write's error: the first job's pair stays whole, the second keeps what
// reached it (the beginning of its stroke file), the third is not begun, and
// the source is untouched. The same for a backup file and a raw volume.
TEST_F(ExtractFaultTest, AFullDestinationEndsTheRunAndKeepsWhatWasWritten) {
  BackupFileLayout layout;
  layout.dataSectors = 400;
  for (std::size_t strokes : kJobStrokes) layout.jobs.push_back(MakeJob(strokes));
  const BuiltBackupFile built = PutBackupFile(layout);
  std::vector<BackupJob> fileJobs;
  for (std::size_t j = 0; j < 3; ++j) {
    fileJobs.push_back(
        FileJobRecord(static_cast<int>(j + 1), built.jobOffsets[j], kJobStrokes[j], kT1));
  }
  const auto fileInputs = [&](CExtractDlg& dlg) {
    dlg.m_strSource = "C:\\steno.bak";
    dlg.m_cbSource = static_cast<DWORD>(built.bytes.size());
    dlg.m_dwDataStart = layout.dataStart;
    dlg.m_strDestDrive = "D:";
  };
  MapFaultyVolume({});
  struct Case {
    const char* what;
    std::vector<BackupJob> jobs;
    std::function<void(CExtractDlg&)> inputs;
  };
  const Case cases[] = {{"backup file", fileJobs, fileInputs},
                        {"raw volume", VolumeJobs(), VolumeInputs}};
  const std::size_t firstPair =
      StrokeFileBytes(JobStrokes(0)).size() + TimeFileBytes(JobStrokes(0)).size();
  // Room for the first pair and one buffer load of the second's strokes, and
  // a little more: the next write fills it and fails.
  const std::uint64_t room = firstPair + 16384 + 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cardlark::LimitDestinationSpace(Folder('D'), room);
    const std::size_t boxesBefore = ui.MessageBoxes().size();
    RunExtract(c.jobs, {0, 1, 2}, c.inputs);
    ASSERT_EQ(ui.MessageBoxes().size(), boxesBefore + 1);
    // Either file of the pair may be the one whose write fills the disk.
    // (Plain texts: googletest's regular expressions on Windows have no '|'.)
    EXPECT_THAT(ui.MessageBoxes().back().text,
                ::testing::AnyOf("Unable to write File: D:\\FILE.002\nNo space left on device",
                                 "Unable to write File: D:\\Text\\FILE002.HMS\n"
                                 "No space left on device"));
    ExpectPair(0, JobStrokes(0));
    const auto strokes = Read('D', "FILE.002");
    const auto whole = StrokeFileBytes(JobStrokes(1));
    EXPECT_GE(strokes.size(), 16384u) << "the load that fitted stays";
    ASSERT_LT(strokes.size(), whole.size());
    EXPECT_TRUE(std::equal(strokes.begin(), strokes.end(), whole.begin()));
    EXPECT_FALSE(std::filesystem::exists(Folder('D') + "/FILE.003"));
    cardlark::ClearDestinationSpaceLimits();
    RemoveOutput();
  }
  EXPECT_EQ(ReadHostFile(Folder('C') + "/steno.bak"), built.bytes);
}

}  // namespace
}  // namespace cardlark_test
