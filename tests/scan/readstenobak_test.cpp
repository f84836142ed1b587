// The Reading dialog's three scans, run on the headless backend over media
// built from lists of jobs.
#include "scan/readstenobak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "framework/headless/headless.h"
#include "framework/window.h"
#include "platform/drivetable.h"
#include "platform/sourceaccess.h"
#include "res/resource.h"
#include "scan_fat_images.h"

namespace {

using cardlark::HeadlessBackend;
using cardlark_test::BackupFileLayout;
using cardlark_test::MakeJob;
using cardlark_test::RawVolumeLayout;
using cardlark_test::StenoJob;
using cardlark_test::TempDir;
using cardlark_test::Utc;
using cardlark_test::VolumeArea;

constexpr DWORD kNone = 0xFFFFFFFFu;

// What a scan handed over, copied out of the list it built.
struct ScanOutcome {
  INT_PTR result = 0;
  std::vector<BackupJob> jobs;
  BackupHeader header;
  std::vector<cardlark::MessageBoxRecord> boxes;
  std::optional<cardlark::DialogSnapshot> dialog;
  DWORD unreadable = 0;  // sectors read as zeros
};

// Counts the reads made through it and the bytes they returned.
class CountingDevice : public cardlark::BlockDevice {
 public:
  explicit CountingDevice(std::vector<std::uint8_t> bytes)
      : base_(cardlark::MakeMemoryDevice(std::move(bytes))) {}
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    const std::int64_t n = cardlark::ReadChecked(*base_, off, buf, len);
    reads += 1;
    if (n > 0) bytesRead += static_cast<std::uint64_t>(n);
    return n;
  }
  std::uint64_t Size() const override { return base_->Size(); }
  std::uint64_t reads = 0;
  std::uint64_t bytesRead = 0;

 private:
  std::shared_ptr<cardlark::BlockDevice> base_;
};

class ReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CARDLARK_SKIP_UNLESS_ZONE(utc_);
    cardlark::InstallCardlarkResources();
    previous_ = cardlark::InstallBackend(&ui_);
  }
  void TearDown() override { cardlark::InstallBackend(previous_); }

  // Maps drive X to a folder holding `bytes` as steno.bak.
  void PutBackupFile(const std::vector<std::uint8_t>& bytes) {
    dir_.WriteFile("steno.bak", bytes);
    cbSource_ = static_cast<DWORD>(bytes.size());
    MapX(dir_.path());
  }
  void PutVolume(const std::vector<std::uint8_t>& bytes) {
    MapX(dir_.WriteFile("volume.img", bytes));
  }
  void MapX(const std::string& path) {
    cardlark::DriveTableOptions opts;
    opts.autoDrives = false;
    opts.mappings = {{'X', path}};
    std::string error;
    ASSERT_TRUE(cardlark::DriveTable::Instance().Configure(opts, &error)) << error;
  }

  ScanOutcome ScanBackupFile(bool missingMarker = false) {
    return Run([&](CReadStenoBak& dlg) {
      dlg.m_strSource = "X:\\steno.bak";
      dlg.m_cbSource = cbSource_;
      dlg.m_bMissingMarker = missingMarker;
    });
  }
  ScanOutcome ScanVolume(bool missingMarker = false) {
    return Run([&](CReadStenoBak& dlg) {
      dlg.m_strSource = "\\\\.\\X:";
      dlg.m_bRawDrive = 1;
      dlg.m_bMissingMarker = missingMarker;
    });
  }
  ScanOutcome ScanCard() {
    return Run([&](CReadStenoBak& dlg) {
      dlg.m_strSource = "X:\\???Backup.BIN";
      dlg.m_bCardSource = 1;
      dlg.m_bRawDrive = 1;  // the card flag is tested first
      dlg.m_card.m_nSourceDrive = 'X' - 'A';
    });
  }

  ScanOutcome Run(const std::function<void(CReadStenoBak&)>& setInputs) {
    ScanOutcome out;
    CReadStenoBak dlg;
    setInputs(dlg);
    out.result = dlg.DoModal();
    out.unreadable = dlg.UnreadableSectors();
    if (out.result == IDOK) {
      for (BackupJob* j = dlg.m_pJobList; j != nullptr; j = j->pNext) out.jobs.push_back(*j);
      out.header = dlg.m_header;
      cardlark::FreeBackupJobs(dlg.m_pJobList);
    } else {
      EXPECT_EQ(dlg.m_pJobList, nullptr) << "a scan that did not finish keeps no list";
    }
    out.boxes = ui_.MessageBoxes();
    out.dialog = ui_.LastSnapshot(IDD_READING);
    EXPECT_TRUE(ui_.ScriptErrors().empty());
    return out;
  }

  static std::vector<std::string> Names(const ScanOutcome& o) {
    std::vector<std::string> names;
    for (const auto& j : o.jobs) names.push_back(j.szName);
    return names;
  }

  cardlark_test::ScopedTimeZone utc_{"UTC"};
  HeadlessBackend ui_;
  cardlark::Backend* previous_ = nullptr;
  TempDir dir_;
  DWORD cbSource_ = 0;
};

// ---- Backup file ------------------------------------------------------------------------

TEST_F(ReadingTest, BackupFileWithHeaderListsItsJobsOldestFirst) {
  BackupFileLayout layout;
  layout.jobs = {MakeJob(100, Utc(2024, 5, 6, 7, 8, 9)), MakeJob(0), MakeJob(63)};
  const auto built = cardlark_test::BuildBackupFile(layout);
  PutBackupFile(built.bytes);

  const ScanOutcome o = ScanBackupFile();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(Names(o), (std::vector<std::string>{"VOSK.001", "VOSK.002", "VOSK.003"}));
  EXPECT_EQ(o.jobs[0].tTime, Utc(2024, 5, 6, 7, 8, 9));
  EXPECT_EQ(o.jobs[0].cbSize, 800u);
  EXPECT_EQ(o.jobs[0].dwSpanStart, built.jobOffsets[0] + 8);
  EXPECT_EQ(o.jobs[0].dwSpanEnd, built.jobOffsets[0] + 808);
  EXPECT_EQ(o.jobs[1].cbSize, 0u) << "a start sector followed by a zero word is a job of size 0";
  EXPECT_EQ(o.jobs[2].cbSize, 504u);
  for (const auto& j : o.jobs) {
    EXPECT_EQ(j.bTimeFile, 1);
    EXPECT_EQ(j.bMissingMarker, 0);
  }
  EXPECT_TRUE(o.header.HasVoskMagic());
  EXPECT_EQ(o.header.writerVersion(), 0x0102u);
  EXPECT_TRUE(o.boxes.empty());
  ASSERT_TRUE(o.dialog);
  EXPECT_EQ(o.dialog->Control(IDC_STATUS)->text, "Searching for Files in X:\\steno.bak");
  EXPECT_TRUE(o.dialog->Control(IDC_PROGRESS)->visible);
}

// The writer's own program may hold the backup file open for writing while it
// is read: the scan reads it all the same (on Windows, where an open says what
// others may do meanwhile, it must let the writer keep writing).
TEST_F(ReadingTest, BackupFileHeldOpenForWritingIsRead) {
  BackupFileLayout layout;
  layout.jobs = {MakeJob(10), MakeJob(20)};
  PutBackupFile(cardlark_test::BuildBackupFile(layout).bytes);
  std::ofstream writer(dir_ / "steno.bak", std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(writer.is_open());
  const ScanOutcome o = ScanBackupFile();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_EQ(Names(o), (std::vector<std::string>{"VOSK.001", "VOSK.002"}));
  EXPECT_TRUE(o.boxes.empty());
}

// A wrapped file of several windows whose jobs of mixed sizes meet the windows'
// ends anywhere: each is listed whole, in order.
TEST_F(ReadingTest, JobsOfAFileOfManyWindowsAreFollowedWholeAcrossWindowEnds) {
  BackupFileLayout layout;
  layout.sectorsPerSlot = 64;
  layout.dataStart = 8;
  layout.dataSectors = 4 * 2048 + 77;
  layout.firstJobSector = layout.dataSectors / 2;
  std::vector<std::size_t> strokes;
  std::uint32_t used = 0;
  for (std::uint32_t i = 0;; ++i) {
    const std::size_t n = (i * 7919u) % 4000;
    const std::uint32_t sectors = static_cast<std::uint32_t>((8 + 8 * n + 511) / 512);
    if (used + std::max<std::uint32_t>(sectors, 1) + 2 > layout.dataSectors) break;
    strokes.push_back(n);
    layout.jobs.push_back(MakeJob(n));
    used += std::max<std::uint32_t>(sectors, 1);
  }
  const auto built = cardlark_test::BuildBackupFile(layout);
  PutBackupFile(built.bytes);

  const ScanOutcome o = ScanBackupFile();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(o.jobs.size(), strokes.size());
  for (std::size_t i = 0; i < o.jobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(o.jobs[i].dwSpanStart, built.jobOffsets[i] + 8);
    EXPECT_EQ(o.jobs[i].cbSize, strokes[i] * 8);
  }
}

TEST_F(ReadingTest, FileWithoutHeaderIsSearchedFromItsLastZeroSectorAroundTheEnd) {
  BackupFileLayout layout;
  layout.withHeader = false;
  layout.dataSectors = 40;
  layout.firstJobSector = 30;
  // Oldest at sector 30, the second runs across the end of the file into sector 0.
  layout.jobs = {MakeJob(10, 1), MakeJob(600, 2), MakeJob(5, 3)};
  const auto built = cardlark_test::BuildBackupFile(layout);
  PutBackupFile(built.bytes);

  const ScanOutcome o = ScanBackupFile();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(o.jobs.size(), 3u);
  EXPECT_EQ(o.jobs[0].dwSpanStart, 30u * 512 + 8);
  EXPECT_EQ(o.jobs[1].dwSpanStart, 31u * 512 + 8);
  // The second job wraps: its end lies before its start, and its size is the
  // distance over the data area.
  EXPECT_LT(o.jobs[1].dwSpanEnd, o.jobs[1].dwSpanStart);
  EXPECT_EQ(o.jobs[1].cbSize, 4800u);
  EXPECT_FALSE(o.header.HasVoskMagic());
  EXPECT_EQ(o.header.areaSectors(), 40u);
}

TEST_F(ReadingTest, SlotTablesDecideWhereTheSearchStarts) {
  struct Case {
    const char* what;
    std::uint32_t slotCount;
    std::uint32_t firstJobSector;
    std::size_t jobs;
  };
  // Below 128 slots a wrap is pending whatever the entries say; from 128 on,
  // all-zero entries after slot 0 mean no wrap: the jobs are found from the
  // data area's start.
  for (const Case& c :
       {Case{"few slots, all zero", 16, 0, 3}, Case{"128 slots, all zero", 128, 0, 3}}) {
    SCOPED_TRACE(c.what);
    BackupFileLayout layout;
    layout.sectorsPerSlot = 1;
    layout.dataStart = 3;
    layout.dataSectors = 160;
    layout.slotCount = c.slotCount;
    layout.slotEntries = std::vector<std::uint32_t>(c.slotCount, 0);
    layout.jobs = {MakeJob(1), MakeJob(2), MakeJob(3)};
    PutBackupFile(cardlark_test::BuildBackupFile(layout).bytes);
    const ScanOutcome o = ScanBackupFile();
    ASSERT_EQ(o.result, IDOK);
    EXPECT_EQ(o.jobs.size(), c.jobs);
    if (!o.jobs.empty()) {
      EXPECT_EQ(o.jobs[0].dwSpanStart, 3u * 512 + 8);
    }
  }
}

TEST_F(ReadingTest, SlotTableBeyondTheFirstWindowIsReadWhereItLies) {
  // 300,000 slot entries fill 1.2 MB: the first zero entry (290,000) lies past
  // the first 1,048,576 bytes of the file.
  BackupFileLayout layout;
  layout.sectorsPerSlot = 1;
  layout.dataStart = 2400;
  layout.dataSectors = 64;
  layout.slotCount = 300000;
  std::vector<std::uint32_t> entries(300000, 1);
  entries[290000] = 0;
  for (std::size_t i = 290001; i < entries.size(); ++i) entries[i] = 0;
  layout.slotEntries = entries;
  layout.jobs = {MakeJob(10), MakeJob(20)};
  PutBackupFile(cardlark_test::BuildBackupFile(layout).bytes);

  CReadStenoBak dlg;
  dlg.m_strSource = "X:\\steno.bak";
  dlg.m_cbSource = cbSource_;
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_nNewestSlot, 289999u);
  EXPECT_EQ(dlg.m_bWrapPending, 0);
  std::vector<std::string> names;
  for (BackupJob* j = dlg.m_pJobList; j; j = j->pNext) names.push_back(j->szName);
  cardlark::FreeBackupJobs(dlg.m_pJobList);
  EXPECT_EQ(names, (std::vector<std::string>{"VOSK.001", "VOSK.002"}));
}

// The two cases that read a backup file inside a FAT image (scan_fat_images.h).
// On Windows they need the images the Linux build makes
// (-DCARDLARK_LINUX_BUILD_DIR); without them the Windows program has no
// such cases.
#if !defined(_WIN32) || defined(CARDLARK_SCAN_FAT_IMAGES_DIR)
TEST_F(ReadingTest, HugeSlotCountReadsTheTableInOnePass) {
  // A steno.bak of 8 MiB whose header claims 0xFFFFFFFF slots, every slot word
  // non-zero, inside a FAT image, so that every read of the file is counted.
  std::string error;
  bool missingTools = false;
  const auto image = scantest::ScanFatImageBytes("huge_slot_count.img", &error, &missingTools);
  if (missingTools) GTEST_SKIP() << error;
  ASSERT_TRUE(image) << error;
  auto device = std::make_shared<CountingDevice>(*image);
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, device);
  cbSource_ = static_cast<DWORD>(scantest::HugeSlotCountBackupFile().size());
  device->reads = 0;
  const ScanOutcome o = ScanBackupFile();
  EXPECT_TRUE(o.result == IDOK || o.result == IDCANCEL);
  EXPECT_TRUE(o.jobs.empty());
  // The table (8 MiB), the searches for the EOF block and for jobs, a window
  // per read, and the file system's own structures: not a read per entry.
  EXPECT_LE(device->reads, 200u);
}

TEST_F(ReadingTest, BackupFileWithAnUnreadableSectorIsReportedNotReadShort) {
  const auto built = scantest::UnreadableSectorBackupFile();
  std::string error;
  bool missingTools = false;
  const auto image = scantest::ScanFatImageBytes("unreadable_sector.img", &error, &missingTools);
  ASSERT_TRUE(image) << error;
  // The sector of the image that holds the second job's start.
  const std::vector<std::uint8_t> jobStart(built.bytes.begin() + built.jobOffsets[1],
                                           built.bytes.begin() + built.jobOffsets[1] + 512);
  const auto at = std::search(image->begin(), image->end(), jobStart.begin(), jobStart.end());
  ASSERT_NE(at, image->end());
  cardlark::MediumFaults faults;
  faults.badSectors = {static_cast<std::uint64_t>(at - image->begin()) / 512};
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk(
      'X', DRIVE_REMOVABLE,
      std::make_shared<cardlark::FaultyDevice>(cardlark::MakeMemoryDevice(*image), faults));
  cbSource_ = static_cast<DWORD>(built.bytes.size());
  const ScanOutcome o = ScanBackupFile();
  // The file's reader fails: the operator is told, and no partial list stands.
  EXPECT_EQ(o.result, IDCANCEL);
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].Icon(), MB_ICONERROR);
}
#endif

TEST_F(ReadingTest, EofBlockAsTheLastSectorOfAWindowIsFound) {
  // 3000 sectors of leftover data and 19 jobs whose EOF block is the file's
  // last sector: the last sector of the backward search's first window.
  BackupFileLayout layout;
  layout.withHeader = false;
  layout.dataSectors = 3000;
  layout.firstJobSector = 3000 - 1 - 19 * 47;
  for (int i = 0; i < 19; ++i) layout.jobs.push_back(MakeJob(3000));  // 47 sectors each
  layout.oldDataFill = true;
  const auto built = cardlark_test::BuildBackupFile(layout);
  ASSERT_EQ(built.eofOffset, 2999u * 512);
  PutBackupFile(built.bytes);

  const ScanOutcome o = ScanBackupFile();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(o.jobs.size(), 19u) << "each job once";
  EXPECT_EQ(o.jobs[0].dwSpanStart, layout.firstJobSector * 512 + 8);
  EXPECT_STREQ(o.jobs[18].szName, "VOSK.019");
  EXPECT_EQ(o.jobs[18].cbSize, 3000u * 8);
}

TEST_F(ReadingTest, FileWithoutAnyZeroSectorCannotBeRead) {
  BackupFileLayout layout;
  layout.withHeader = false;
  layout.dataSectors = 8;
  layout.jobs = {MakeJob(10)};
  layout.oldDataFill = true;
  layout.writeEofBlock = false;
  PutBackupFile(cardlark_test::BuildBackupFile(layout).bytes);
  const ScanOutcome o = ScanBackupFile();
  EXPECT_EQ(o.result, IDCANCEL);
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].text,
            "Unable to locate beginning of file.\nPlease contact Quillmark Customer Service.\n\n"
            "Telephone: " CARDLARK_TEST_SUPPORT_PHONE);
  EXPECT_EQ(o.boxes[0].Icon(), MB_ICONERROR);
}

TEST_F(ReadingTest, JobSearchGoesAroundTheDataAreaOnlyOnce) {
  // A slot table that names the last slot newest while the EOF block lies in
  // slot 0: no zero sector ends the data, so the search stops after one turn.
  BackupFileLayout layout;
  layout.sectorsPerSlot = 1;
  layout.dataStart = 2;
  layout.dataSectors = 20;
  layout.slotEntries = std::vector<std::uint32_t>(20, 1);
  layout.jobs = {MakeJob(10), MakeJob(10)};
  PutBackupFile(cardlark_test::BuildBackupFile(layout).bytes);
  const ScanOutcome o = ScanBackupFile();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_EQ(Names(o), (std::vector<std::string>{"VOSK.001", "VOSK.002"}))
      << "each job is listed once";
}

TEST_F(ReadingTest, MissingFileIsReportedAndCancels) {
  MapX(dir_.path());
  cbSource_ = 1000;
  const ScanOutcome o = ScanBackupFile();
  EXPECT_EQ(o.result, IDCANCEL);
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].text, "Unable to open file: X:\\steno.bak");
}

TEST_F(ReadingTest, CancelDuringThePauseEndsWithoutAList) {
  BackupFileLayout layout;
  layout.jobs = {MakeJob(10), MakeJob(20)};
  PutBackupFile(cardlark_test::BuildBackupFile(layout).bytes);
  ui_.Click(IDD_READING, IDCANCEL).WhenWaiting();
  const ScanOutcome o = ScanBackupFile();
  EXPECT_EQ(o.result, IDCANCEL);
  EXPECT_TRUE(o.boxes.empty());
}

TEST_F(ReadingTest, CancelBetweenJobStepsReleasesThePartialList) {
  BackupFileLayout layout;
  layout.jobs = {MakeJob(10), MakeJob(20), MakeJob(30)};
  PutBackupFile(cardlark_test::BuildBackupFile(layout).bytes);
  // Steps: 0, 1, 20 (pause), 3, 4, 5 (first job appended), ...
  ui_.Click(IDD_READING, IDCANCEL).AfterDispatch(WM_SCANSTEP, 6);
  const ScanOutcome o = ScanBackupFile();
  EXPECT_EQ(o.result, IDCANCEL);  // LeakSanitizer checks the list went
}

// Damaged backup files and volumes: random mixtures of zero sectors, job
// markers, stroke data and headers with absurd fields. Every scan must end,
// with IDOK or with its message, without a sanitizer report.
std::vector<std::uint8_t> RandomDamagedMedium(std::mt19937& rng, bool volume) {
  const std::size_t sectors = std::uniform_int_distribution<std::size_t>(0, 96)(rng);
  std::vector<std::uint8_t> bytes(sectors * 512 +
                                  std::uniform_int_distribution<std::size_t>(0, 3)(rng) * 100);
  auto word = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
      bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::uint32_t absurd[] = {0,   1,          2,          127,        128,
                                  129, 0x7FFFFFFF, 0xFFFFFFFF, 0x00800000, 0x01000000};
  auto field = [&]() {
    return std::uniform_int_distribution<int>(0, 1)(rng)
               ? absurd[std::uniform_int_distribution<std::size_t>(0, std::size(absurd) - 1)(rng)]
               : std::uniform_int_distribution<std::uint32_t>(0, 200)(rng);
  };
  for (std::size_t s = 0; s < sectors; ++s) {
    const std::size_t at = s * 512;
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0:
        break;   // a zero sector
      case 1: {  // a job start with rising stroke times
        word(at, 0xDBDBDBDBu);
        word(at + 4, static_cast<std::uint32_t>(rng()));
        const int n = std::uniform_int_distribution<int>(0, 63)(rng);
        for (int i = 0; i < n; ++i) {
          word(at + 8 + 8 * i, 1 + static_cast<std::uint32_t>(rng() % 1000));
          word(at + 12 + 8 * i, static_cast<std::uint32_t>(i) << 16);
        }
        break;
      }
      case 2:  // a header
        std::memcpy(bytes.data() + at, "Vosk", 4);
        for (int f = 1; f < 9; ++f) word(at + 4 * f, field());
        break;
      case 3:  // stroke data without a start
        for (int i = 0; i < 64; ++i) word(at + 8 * i, static_cast<std::uint32_t>(rng()) | 1);
        break;
      default:  // anything
        for (std::size_t i = 0; i < 512; ++i) bytes[at + i] = static_cast<std::uint8_t>(rng());
        break;
    }
  }
  (void)volume;
  return bytes;
}

TEST_F(ReadingTest, DamagedFilesAndVolumesAlwaysEnd) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const bool volume = round % 2 == 1;
    const auto bytes = RandomDamagedMedium(rng, volume);
    ScanOutcome o;
    if (volume) {
      PutVolume(bytes);
      o = ScanVolume(round % 4 == 1);
    } else {
      PutBackupFile(bytes);
      o = ScanBackupFile(round % 4 == 2);
    }
    EXPECT_TRUE(o.result == IDOK || o.result == IDCANCEL);
    if (o.result == IDCANCEL) {
      EXPECT_FALSE(o.boxes.empty()) << "a failed scan says why";
    }
    for (const auto& job : o.jobs) EXPECT_EQ(job.szName[19], '\0');
  }
}

// A backup file of 2 GiB or more: the bar's range and positions are halved so
// that they fit its signed numbers, and the bar still ends full.
TEST_F(ReadingTest, BarOfABackupFileAbove2GiBMovesAndEndsFull) {
  BackupFileLayout layout;
  layout.jobs = {MakeJob(20)};
  const auto built = cardlark_test::BuildBackupFile(layout);
  const std::string path = dir_.WriteFile("steno.bak", built.bytes);
  // Sparse: past the built area the file reads as zeros, and the job search
  // ends at the first zero sector after the newest job.
  constexpr std::uint64_t kSize = (2ull << 30) + (64u << 20);
  std::filesystem::resize_file(path, kSize);
  cbSource_ = static_cast<DWORD>(kSize);
  MapX(dir_.path());

  const ScanOutcome o = ScanBackupFile();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_EQ(Names(o), (std::vector<std::string>{"VOSK.001"}));
  const auto* bar = o.dialog->Control(IDC_PROGRESS);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->rangeHigh, static_cast<int>(kSize / 2));
  EXPECT_EQ(bar->pos, bar->rangeHigh);
}

// ---- Raw volume -----------------------------------------------------------------------

TEST_F(ReadingTest, VolumeWithoutBootSectorHasTheDefaultProgressRange) {
  RawVolumeLayout layout;
  layout.fatBootSector = false;
  layout.sectors = 256;
  PutVolume(cardlark_test::BuildRawVolume(layout).bytes);
  const ScanOutcome o = ScanVolume();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_TRUE(o.jobs.empty());
  EXPECT_EQ(o.dialog->Control(IDC_PROGRESS)->rangeHigh, 65536);
}

TEST_F(ReadingTest, VolumeAreasAndStrayJobsAreListedInSectorOrder) {
  RawVolumeLayout layout;
  layout.sectors = 3000;
  VolumeArea first;
  first.headerSector = 100;
  first.areaSectors = 40;
  first.jobs = {MakeJob(70, Utc(2022, 1, 1, 0, 0, 0)), MakeJob(5)};
  VolumeArea second;
  second.headerSector = 2500;
  second.jobs = {MakeJob(8)};
  layout.areas = {first, second};
  layout.strayJobs = {{20, MakeJob(3)}};
  const auto built = cardlark_test::BuildRawVolume(layout);
  PutVolume(built.bytes);

  const ScanOutcome o = ScanVolume();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(Names(o), (std::vector<std::string>{"VOSK.001", "VOSK.002", "VOSK.003", "VOSK.004"}));
  EXPECT_EQ(o.jobs[0].dwStartSector, 20u);  // the stray job comes first
  EXPECT_EQ(o.jobs[0].cbSize, 24u);
  EXPECT_EQ(o.jobs[0].dwEndSector, 20u);
  EXPECT_EQ(o.jobs[1].dwStartSector, 102u);
  EXPECT_EQ(o.jobs[1].tTime, Utc(2022, 1, 1, 0, 0, 0));
  EXPECT_EQ(o.jobs[1].cbSize, 560u);
  EXPECT_EQ(o.jobs[1].dwEndSector, 103u);
  EXPECT_EQ(o.jobs[1].dwSpanStart, kNone);
  EXPECT_EQ(o.jobs[1].dwSpanEnd, kNone);
  EXPECT_EQ(o.jobs[2].dwStartSector, 104u);
  EXPECT_EQ(o.jobs[3].dwStartSector, 2502u);
  EXPECT_EQ(o.dialog->Control(IDC_PROGRESS)->rangeHigh, 3000);
}

// A step searches for as long as its slice allows: the same list and bar in
// fewer steps.
TEST_F(ReadingTest, StepsOfSeveralWindowsListTheSameJobsInFewerSteps) {
  RawVolumeLayout layout;
  layout.sectors = 12000;  // several windows of empty sectors between the jobs
  VolumeArea area;
  area.headerSector = 9000;
  area.jobs = {MakeJob(70, Utc(2022, 1, 1, 0, 0, 0)), MakeJob(5)};
  layout.areas = {area};
  layout.strayJobs = {{4100, MakeJob(3)}};
  PutVolume(cardlark_test::BuildRawVolume(layout).bytes);

  const std::vector<cardlark::WorkSliceLimits> limits = {{1, 0}, {2, 0}, {0, 3600000000ull}};
  std::vector<long> steps;
  std::vector<ScanOutcome> outcomes;
  for (const auto& l : limits) {
    ui_.SetWorkSlice(l);
    outcomes.push_back(ScanVolume());
    steps.push_back(ui_.DispatchCount(IDD_READING, WM_SCANSTEP));
    ASSERT_EQ(outcomes.back().result, IDOK);
  }
  for (std::size_t i = 1; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(steps[i], steps[i - 1]);
    ASSERT_EQ(Names(outcomes[i]), Names(outcomes[0]));
    for (std::size_t j = 0; j < outcomes[0].jobs.size(); ++j) {
      EXPECT_EQ(outcomes[i].jobs[j].dwStartSector, outcomes[0].jobs[j].dwStartSector);
      EXPECT_EQ(outcomes[i].jobs[j].dwEndSector, outcomes[0].jobs[j].dwEndSector);
      EXPECT_EQ(outcomes[i].jobs[j].cbSize, outcomes[0].jobs[j].cbSize);
      EXPECT_EQ(outcomes[i].jobs[j].tTime, outcomes[0].jobs[j].tTime);
    }
    EXPECT_EQ(outcomes[i].dialog->Control(IDC_PROGRESS)->pos,
              outcomes[0].dialog->Control(IDC_PROGRESS)->pos);
  }
  EXPECT_EQ(Names(outcomes[0]), (std::vector<std::string>{"VOSK.001", "VOSK.002", "VOSK.003"}));
}

TEST_F(ReadingTest, VolumeJobRunsAcrossTheAreaEndIntoItsContinuation) {
  RawVolumeLayout layout;
  layout.sectors = 400;
  VolumeArea area;
  area.headerSector = 100;
  area.dataStart = 2;
  area.areaSectors = 20;     // data sectors 102..120
  area.firstJobSector = 16;  // starts at 118: 118, 119, 120, then 102, 103
  StenoJob job = MakeJob(300);
  area.jobs = {job};
  layout.areas = {area};
  PutVolume(cardlark_test::BuildRawVolume(layout).bytes);

  const ScanOutcome o = ScanVolume();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(o.jobs.size(), 1u) << "the continuation is not a job of its own";
  EXPECT_EQ(o.jobs[0].dwStartSector, 118u);
  EXPECT_EQ(o.jobs[0].dwEndSector, 120u) << "the area's last sector, read in full";
  EXPECT_EQ(o.jobs[0].dwSpanStart, 102u);
  EXPECT_EQ(o.jobs[0].dwSpanEnd, 103u);
  EXPECT_EQ(o.jobs[0].cbSize, 300u * 8);
}

TEST_F(ReadingTest, ContinuationThatEndsAtOnce) {
  RawVolumeLayout layout;
  layout.sectors = 400;
  VolumeArea area;
  area.headerSector = 100;
  area.areaSectors = 20;
  area.firstJobSector = 18;   // sector 120, the area's last
  area.jobs = {MakeJob(63)};  // fills the sector exactly
  layout.areas = {area};
  PutVolume(cardlark_test::BuildRawVolume(layout).bytes);

  const ScanOutcome o = ScanVolume();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(o.jobs.size(), 1u);
  EXPECT_EQ(o.jobs[0].dwEndSector, 120u);
  EXPECT_EQ(o.jobs[0].dwSpanStart, kNone);
  EXPECT_EQ(o.jobs[0].dwSpanEnd, 102u);
  EXPECT_EQ(o.jobs[0].cbSize, 63u * 8);
}

TEST_F(ReadingTest, FallingStrokeTimeEndsAVolumeJob) {
  RawVolumeLayout layout;
  layout.sectors = 400;
  VolumeArea area;
  area.headerSector = 100;
  StenoJob job = MakeJob(100);
  job.strokes[70].time = 0x00010000;  // below the 70th record's high half
  area.jobs = {job};
  layout.areas = {area};
  PutVolume(cardlark_test::BuildRawVolume(layout).bytes);

  const ScanOutcome o = ScanVolume();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_GE(o.jobs.size(), 1u);
  EXPECT_EQ(o.jobs[0].cbSize, 70u * 8);
  EXPECT_EQ(o.jobs[0].dwEndSector, 103u);  // record 70 lies in the job's second sector
}

TEST_F(ReadingTest, MissingMarkerModeTakesSectorsByTheirTimeWord) {
  RawVolumeLayout layout;
  layout.sectors = 64;
  layout.fatBootSector = false;
  StenoJob unmarked = MakeJob(3, 0x61000000);
  unmarked.firstWord = 0x12345678;
  layout.strayJobs = {{0, unmarked}, {10, MakeJob(2, 0x00000005)}};
  PutVolume(cardlark_test::BuildRawVolume(layout).bytes);

  ScanOutcome plain = ScanVolume(false);
  ASSERT_EQ(plain.result, IDOK);
  ASSERT_EQ(plain.jobs.size(), 1u) << "only the marked job without the mode";
  EXPECT_EQ(plain.jobs[0].dwStartSector, 10u);

  const ScanOutcome o = ScanVolume(true);
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(o.jobs.size(), 2u);
  EXPECT_EQ(o.jobs[0].dwStartSector, 0u) << "sector 0 too";
  EXPECT_EQ(o.jobs[0].bMissingMarker, 1);
  EXPECT_EQ(o.jobs[1].dwStartSector, 10u);
  EXPECT_EQ(o.jobs[1].bMissingMarker, 0) << "a marked job is never flagged";
}

TEST_F(ReadingTest, VolumeThatDoesNotOpenIsReported) {
  MapX(dir_.path());  // a folder drive has no volume
  const ScanOutcome o = ScanVolume();
  EXPECT_EQ(o.result, IDCANCEL);
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].text, "Unable to open Drive: \\\\.\\X:");
}

TEST_F(ReadingTest, AreaClaimingToReachPastTheLastSectorEndsTheScan) {
  RawVolumeLayout layout;
  layout.sectors = 64;
  VolumeArea area;
  area.headerSector = 10;
  area.jobs = {MakeJob(3)};
  layout.areas = {area};
  auto built = cardlark_test::BuildRawVolume(layout);
  // areaSectors = 0xFFFFFFFE: the area would run past sector 2^32 - 1.
  for (int i = 0; i < 4; ++i) built.bytes[10 * 512 + 16 + i] = i == 0 ? 0xFE : 0xFF;
  PutVolume(built.bytes);
  const ScanOutcome o = ScanVolume();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_EQ(o.jobs.size(), 1u);
}

void PutHeader(std::vector<std::uint8_t>& bytes, std::uint32_t sector, DWORD dataStart,
               DWORD areaSectors) {
  BackupHeader h;
  std::memcpy(h.bytes.data(), "Vosk", 4);
  h.set_formatVersion(0x0105);
  h.set_dataStart(dataStart);
  h.set_areaSectors(areaSectors);
  std::memcpy(bytes.data() + sector * 512u, h.bytes.data(), h.bytes.size());
}

TEST_F(ReadingTest, VolumeScanReadsEachSectorABoundedNumberOfTimes) {
  struct Case {
    const char* what;
    std::uint32_t sectors;
    std::function<void(RawVolumeLayout&)> jobs;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::size_t jobsFound;
  };
  const Case cases[] = {
      {"odd sectors from 1 are headers whose data start wraps below them", 16384,
       [](RawVolumeLayout& layout) {
         layout.strayJobs = {{16200, MakeJob(5)}};
       },
       [](std::vector<std::uint8_t>& bytes) {
         for (std::uint32_t h = 1; h < 16000; h += 2) PutHeader(bytes, h, 0u - h + 1, 0);
       },
       1},
      {"headers whose area ends past the volume or wraps to sector 0", 16384,
       [](RawVolumeLayout& layout) {
         layout.strayJobs = {{16200, MakeJob(5)}};
       },
       [](std::vector<std::uint8_t>& bytes) {
         for (std::uint32_t h = 1; h < 16000; h += 2)
           PutHeader(bytes, h, 2, h % 4 == 1 ? 16384 : 0u - h);
       },
       1},
      {"a stray job in every fourth sector", 4096,
       [](RawVolumeLayout& layout) {
         for (std::uint32_t s = 4; s + 4 < 4096; s += 4)
           layout.strayJobs.push_back({s, MakeJob(3)});
       },
       nullptr, 4088 / 4},
  };
  for (const Case& c : cases) {
    RawVolumeLayout layout;
    layout.sectors = c.sectors;
    c.jobs(layout);
    auto bytes = cardlark_test::BuildRawVolume(layout).bytes;
    if (c.damage) c.damage(bytes);
    auto device = std::make_shared<CountingDevice>(std::move(bytes));
    cardlark::DriveTable::Instance().Clear();
    cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, device);
    device->bytesRead = 0;
    const ScanOutcome o = ScanVolume();
    ASSERT_EQ(o.result, IDOK) << c.what;
    EXPECT_EQ(o.jobs.size(), c.jobsFound) << c.what;
    // Every sector once, and the last window's worth once more at most.
    EXPECT_LE(device->bytesRead, c.sectors * 512ull + CReadStenoBak::kWindowBytes) << c.what;
  }
}

// A job of n strokes whose time words all share one high half, so that it may
// be longer than the 65,535 strokes MakeJob's rising times allow.
StenoJob LongJob(std::size_t n) {
  StenoJob job;
  job.strokes.assign(n, {1, 0x00010007u});
  for (std::size_t i = 0; i < n; ++i) job.strokes[i].stroke = static_cast<std::uint32_t>(i + 1);
  return job;
}

// The sector that holds the unit ending a job of n strokes started at `start`.
DWORD EndSectorOf(std::uint32_t start, std::size_t n) {
  return static_cast<DWORD>(start + (8 + 8 * n) / 512);
}

// Stray jobs whose records reach, cross or stop at the end of the window that
// begins at their start sector, and jobs back to back over several windows:
// each is followed whole where it lies, and every sector is read once.
TEST_F(ReadingTest, StrayJobsAtAndAcrossWindowEndsAreFollowedWholeReadingEachSectorOnce) {
  constexpr std::size_t kWindowUnits = CReadStenoBak::kWindowBytes / 8 - 1;  // fills a window
  struct Case {
    const char* what;
    std::vector<std::size_t> strokes;  // back to back from sector 1
  };
  std::vector<std::size_t> mixed;
  for (std::uint32_t i = 0; i < 300; ++i) mixed.push_back(1 + (i * 7919u) % 3000);
  const Case cases[] = {
      {"records that fill the job's window exactly", {kWindowUnits, 10}},
      {"records that run one unit past the window", {kWindowUnits + 1, 10}},
      {"a job across the window of the search before it", {5000, kWindowUnits + 100, 3}},
      {"a job ending a sector before the window's end", {kWindowUnits - 64, 40}},
      {"three hundred jobs of mixed sizes", mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawVolumeLayout layout;
    std::vector<std::uint32_t> starts;
    std::uint32_t at = 1;
    for (const std::size_t n : c.strokes) {
      StenoJob job = LongJob(n);
      starts.push_back(at);
      layout.strayJobs.push_back({at, job});
      at += static_cast<std::uint32_t>(cardlark_test::EncodeJob(job).size() / 512);
    }
    // Leftover sectors after the last job, then the volume's end.
    layout.sectors = at + 3000;
    layout.fatBootSector = false;
    auto device = std::make_shared<CountingDevice>(cardlark_test::BuildRawVolume(layout).bytes);
    cardlark::DriveTable::Instance().Clear();
    cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, device);

    const ScanOutcome o = ScanVolume();
    ASSERT_EQ(o.result, IDOK);
    ASSERT_EQ(o.jobs.size(), c.strokes.size());
    for (std::size_t i = 0; i < o.jobs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(o.jobs[i].dwStartSector, starts[i]);
      EXPECT_EQ(o.jobs[i].cbSize, c.strokes[i] * 8);
      EXPECT_EQ(o.jobs[i].dwEndSector, EndSectorOf(starts[i], c.strokes[i]));
    }
    // Every sector once; opening the drive reads its first sector once more.
    EXPECT_LE(device->bytesRead, layout.sectors * 512ull + 512);
    // In whole windows, not a read after each job: each read but the boot
    // sector's and the last two (short at the volume's end, then nothing)
    // brings most of a window (all but the few bytes still held).
    const std::uint64_t piece = CReadStenoBak::kWindowBytes / 2;
    EXPECT_LE(device->reads, (layout.sectors * 512ull + piece - 1) / piece + 3);
  }
}

// Area jobs whose records cross the end of the window that begins at the data
// area's start, one of them into the area's end and on from its data start.
TEST_F(ReadingTest, AreaJobsAcrossTheWindowEndAreFollowedWhole) {
  constexpr std::size_t kLong = CReadStenoBak::kWindowBytes / 8 + 300;  // 2,053 sectors
  struct Case {
    const char* what;
    std::uint32_t areaSectors;
    std::uint32_t firstJobSector;
    std::vector<std::size_t> strokes;
    bool wraps;  // the first job runs into the area's end
  };
  const Case cases[] = {
      {"inside the area", 8000, 0, {kLong, 3}, false},
      {"into the area's end", 4000, 3000, {kLong}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawVolumeLayout layout;
    layout.sectors = 12000;
    VolumeArea area;
    area.headerSector = 100;
    area.dataStart = 2;
    area.areaSectors = c.areaSectors;  // data sectors 102 to 100 + areaSectors
    area.firstJobSector = c.firstJobSector;
    for (const std::size_t n : c.strokes) area.jobs.push_back(LongJob(n));
    layout.areas = {area};
    const auto built = cardlark_test::BuildRawVolume(layout);
    PutVolume(built.bytes);

    const ScanOutcome o = ScanVolume();
    ASSERT_EQ(o.result, IDOK);
    ASSERT_EQ(o.jobs.size(), c.strokes.size());
    for (std::size_t i = 0; i < o.jobs.size(); ++i) {
      SCOPED_TRACE(i);
      const std::uint32_t start = built.jobSectors[i];
      EXPECT_EQ(o.jobs[i].dwStartSector, start);
      EXPECT_EQ(o.jobs[i].cbSize, c.strokes[i] * 8);
      if (c.wraps && i == 0) {
        const DWORD areaEnd = 100 + c.areaSectors;
        const std::uint32_t inArea = (areaEnd - start + 1) * 512;
        EXPECT_EQ(o.jobs[i].dwEndSector, areaEnd) << "the area's last sector, read in full";
        EXPECT_EQ(o.jobs[i].dwSpanStart, 102u);
        EXPECT_EQ(o.jobs[i].dwSpanEnd, 102 + (8 + 8 * c.strokes[i] - inArea) / 512);
      } else {
        EXPECT_EQ(o.jobs[i].dwEndSector, EndSectorOf(start, c.strokes[i]));
        EXPECT_EQ(o.jobs[i].dwSpanStart, kNone);
      }
    }
  }
}

// ---- Damaged raw volumes ---------------------------------------------------------------

// Maps drive X to a volume seen through the given faults.
std::shared_ptr<cardlark::FaultyDevice> MapFaultyVolume(
    std::shared_ptr<cardlark::BlockDevice> volume, cardlark::MediumFaults faults) {
  auto device = std::make_shared<cardlark::FaultyDevice>(std::move(volume), std::move(faults));
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveInfo drive;
  drive.letter = 'X';
  drive.type = DRIVE_REMOVABLE;
  drive.memoryDisk = device;
  cardlark::DriveTable::Instance().AddDrive(drive);
  return device;
}

std::shared_ptr<cardlark::FaultyDevice> MapFaultyVolume(std::vector<std::uint8_t> bytes,
                                                        cardlark::MediumFaults faults) {
  return MapFaultyVolume(cardlark::MakeMemoryDevice(std::move(bytes)), std::move(faults));
}

// Volumes of 4 GiB and more: the sector count times 512 no longer fits 32
// bits, and the bar's range is the sector count all the same. Only the start
// of each volume is held; the reader is pulled out after it, which ends the
// scan there with the job found so far.
TEST_F(ReadingTest, VolumeOf4GiBOrMoreHasItsSectorCountAsTheProgressRange) {
  for (const std::uint32_t sectors : {8u << 20, 10u << 20, 0xFFFFFFFFu}) {
    SCOPED_TRACE(sectors);
    RawVolumeLayout layout;
    layout.sectors = sectors;
    layout.heldSectors = 4096;
    layout.strayJobs = {{20, MakeJob(3)}};
    const auto built = cardlark_test::BuildRawVolume(layout);
    cardlark::MediumFaults faults;
    faults.pullAfterBytes = 4096 * 512;
    MapFaultyVolume(cardlark::MakeMemoryDevice(built.bytes, built.size), faults);

    const ScanOutcome o = ScanVolume();
    ASSERT_EQ(o.result, IDOK);
    EXPECT_EQ(Names(o), (std::vector<std::string>{"VOSK.001"}));
    // The bar's range is signed: a count above 2^31 - 1 is halved to fit.
    const std::uint64_t range = sectors > 0x7FFFFFFFu ? sectors / 2 : sectors;
    EXPECT_EQ(static_cast<std::uint64_t>(o.dialog->Control(IDC_PROGRESS)->rangeHigh), range);
  }
}

// An area of two jobs at sector 100 and stray jobs at 3000 (300 strokes:
// sectors 3000-3004) and 5000, on 6000 sectors.
RawVolumeLayout VolumeWithJobsAroundSector3000() {
  RawVolumeLayout layout;
  layout.sectors = 6000;
  VolumeArea area;
  area.headerSector = 100;
  area.areaSectors = 40;
  area.jobs = {MakeJob(70), MakeJob(5)};
  layout.areas = {area};
  layout.strayJobs = {{3000, MakeJob(300)}, {5000, MakeJob(10)}};
  return layout;
}

TEST_F(ReadingTest, UnreadableSectorDoesNotHideTheJobsAfterIt) {
  struct Case {
    const char* what;
    std::uint64_t bad;
    std::vector<std::uint32_t> starts;  // start sectors listed
    DWORD sizeAt3000;                   // cbSize of the job at 3000, when listed
    DWORD endAt3000;
  };
  const Case cases[] = {
      {"between the jobs", 3500, {102, 104, 3000, 5000}, 300 * 8, 3004},
      // The job's third sector reads as zeros: its first zero unit ends it.
      {"inside a job's records", 3002, {102, 104, 3000, 5000}, 127 * 8, 3002},
      {"the job's start sector", 3000, {102, 104, 5000}, 0, 0},
  };
  const auto bytes = cardlark_test::BuildRawVolume(VolumeWithJobsAroundSector3000()).bytes;
  for (const Case& c : cases) {
    for (const bool shortReads : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (shortReads ? ", short read" : ", failed read"));
      cardlark::MediumFaults faults;
      faults.badSectors = {c.bad};
      faults.shortReads = shortReads;
      MapFaultyVolume(bytes, faults);
      const ScanOutcome o = ScanVolume();
      ASSERT_EQ(o.result, IDOK);
      std::vector<std::uint32_t> starts;
      for (const auto& j : o.jobs) starts.push_back(j.dwStartSector);
      EXPECT_EQ(starts, c.starts);
      for (const auto& j : o.jobs) {
        if (j.dwStartSector != 3000) continue;
        EXPECT_EQ(j.cbSize, c.sizeAt3000);
        EXPECT_EQ(j.dwEndSector, c.endAt3000);
      }
      EXPECT_EQ(o.unreadable, 1u) << "the bad sector, once";
      EXPECT_TRUE(o.boxes.empty()) << "the Reading dialog itself says nothing";
    }
  }
}

TEST_F(ReadingTest, UnreadableBootSectorReadsAsZerosAndTheSearchGoesOn) {
  RawVolumeLayout layout;
  layout.sectors = 300;
  layout.strayJobs = {{10, MakeJob(3)}, {200, MakeJob(4)}};
  cardlark::MediumFaults faults;
  faults.badSectors = {0};
  MapFaultyVolume(cardlark_test::BuildRawVolume(layout).bytes, faults);
  const ScanOutcome o = ScanVolume();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_EQ(Names(o), (std::vector<std::string>{"VOSK.001", "VOSK.002"}));
  EXPECT_EQ(o.dialog->Control(IDC_PROGRESS)->rangeHigh, 65536)
      << "no boot sector: the default size";
  EXPECT_EQ(o.unreadable, 1u);
}

TEST_F(ReadingTest, VolumePulledOutDuringTheScanEndsWithTheJobsFoundSoFar) {
  RawVolumeLayout layout;
  layout.sectors = 6000;
  VolumeArea area;
  area.headerSector = 100;
  area.areaSectors = 40;
  area.jobs = {MakeJob(70), MakeJob(5)};
  layout.areas = {area};
  layout.strayJobs = {{1500, MakeJob(20)}, {5500, MakeJob(10)}};
  const auto bytes = cardlark_test::BuildRawVolume(layout).bytes;
  struct Case {
    const char* what;
    int err;
    bool zerosCounted;  // sectors of the failing window were read as zeros
  };
  // A reader that reports the card gone, and one that only reports errors.
  const Case cases[] = {{"not ready", cardlark::MediumGoneErrno(), false},
                        {"medium errors", EIO, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cardlark::MediumFaults faults;
    faults.pullAfterBytes = 3000 * 512;
    faults.pulledErrno = c.err;
    auto device = MapFaultyVolume(bytes, faults);
    const ScanOutcome o = ScanVolume();
    ASSERT_EQ(o.result, IDOK);
    std::vector<std::uint32_t> starts;
    for (const auto& j : o.jobs) starts.push_back(j.dwStartSector);
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{102, 104, 1500}));
    EXPECT_EQ(o.unreadable > 0, c.zerosCounted);
    // The scan stopped asking soon after the medium went: the rest of the
    // window it was reading and one window in which nothing could be read.
    EXPECT_LE(device->FailedReads(), 2 * (CReadStenoBak::kWindowBytes / 512 + 1));
  }
}

// ---- Backup card ------------------------------------------------------------------------

using cardlark::testsupport::CardImageBuilder;
using cardlark::testsupport::CardJob;

CardJob CardJobAt(std::uint32_t time, std::uint32_t records) {
  CardJob job;
  job.time = time;
  job.packets = {cardlark::testsupport::StrokePacket(cardlark::testsupport::MakeStrokeEntries(4))};
  job.minRecords = records;
  return job;
}

TEST_F(ReadingTest, CardJobsAreListedNewestFirstWithTheirSizes) {
  CardImageBuilder card;
  card.AddJob(CardJobAt(Utc(2025, 1, 2, 3, 4, 5), 3));
  card.AddJob(CardJobAt(Utc(2025, 1, 2, 4, 0, 0), 1));
  card.AddJob(CardJobAt(Utc(2025, 2, 1, 0, 0, 1), 5));
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, card.BuildDevice());

  const ScanOutcome o = ScanCard();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_EQ(Names(o),
            (std::vector<std::string>{"20250201-000001", "20250102-040000", "20250102-030405"}));
  ASSERT_EQ(o.jobs.size(), 3u);
  // A job's size is the back-link the walk took into it (records after its
  // start record), at least one record.
  EXPECT_EQ(o.jobs[0].cbSize, 4u * 512);
  EXPECT_EQ(o.jobs[1].cbSize, 1u * 512);
  EXPECT_EQ(o.jobs[2].cbSize, 2u * 512);
  // Each entry keeps its job's own start record, which the extraction checks.
  EXPECT_EQ(o.jobs[0].dwStartSector, card.AbsoluteSector(card.Jobs()[2].startIndex));
  EXPECT_EQ(o.jobs[1].dwStartSector, card.AbsoluteSector(card.Jobs()[1].startIndex));
  EXPECT_EQ(o.jobs[2].dwStartSector, card.AbsoluteSector(card.Jobs()[0].startIndex));
  EXPECT_EQ(o.dialog->Control(IDC_STATUS)->text, "Searching for Backup Files on SD Card.");
  EXPECT_EQ(o.dialog->Control(IDC_PROGRESS)->rangeHigh, 1000);
}

TEST_F(ReadingTest, CardWhoseWritePositionStartsAJobNamesItOnce) {
  cardlark::testsupport::CardLayout layout;
  layout.recordCount = 12;
  CardImageBuilder card(layout);
  // Exactly full: the write position is the oldest job's start record.
  card.AddFillerJobs(12, 3, Utc(2025, 3, 1, 0, 0, 0));
  ASSERT_EQ(card.WriteIndex(), 0u);
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, card.BuildDevice());

  const ScanOutcome o = ScanCard();
  ASSERT_EQ(o.result, IDOK);
  ASSERT_EQ(o.jobs.size(), 4u);
  EXPECT_EQ(o.jobs[0].cbSize, 0u) << "the first step names the job at the write position";
  EXPECT_EQ(o.jobs[0].dwStartSector, card.AbsoluteSector(0));
  std::set<std::string> names;
  for (const auto& j : o.jobs) names.insert(j.szName);
  EXPECT_EQ(names.size(), 4u) << "no job is named twice";
}

TEST_F(ReadingTest, CardWalkThatRisesASecondTimeEnds) {
  cardlark::testsupport::CardLayout layout;
  layout.recordCount = 64;
  CardImageBuilder card(layout);
  // 24 jobs of 4 records: the second pass has overwritten records 0 to 31,
  // and the write position (32) is an older job's start.
  card.AddFillerJobs(96, 4, Utc(2025, 4, 1, 0, 0, 0));
  ASSERT_EQ(card.WriteIndex(), 32u);
  // A damaged back-link in the older pass points around the area's end to the
  // job at 56, above the record the walk stands on: without the guard the walk
  // would go 56, 52, 48, 56, ... for ever.
  card.SetBackLink(47, 55);
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, card.BuildDevice());

  const ScanOutcome o = ScanCard();
  ASSERT_EQ(o.result, IDOK);
  std::vector<DWORD> starts;
  for (const auto& j : o.jobs) starts.push_back(j.dwStartSector - card.AbsoluteSector(0));
  // The write position's job, the newer pass down to 0, the wrap to the older
  // pass (the first rise), down to 48; the jump back to 56 is the second rise.
  EXPECT_EQ(starts, (std::vector<DWORD>{32, 28, 24, 20, 16, 12, 8, 4, 0, 60, 56, 52, 48}));
}

TEST_F(ReadingTest, CardWithABackLinkToItsOwnCursorEndsWithTheJobsFoundSoFar) {
  cardlark::testsupport::CardLayout layout;
  layout.recordCount = 256;
  CardImageBuilder card(layout);
  card.AddJob(CardJobAt(Utc(2025, 6, 1, 0, 0, 0), 3));  // 0-2
  card.AddJob(CardJobAt(Utc(2025, 6, 2, 0, 0, 0), 4));  // 3-6
  card.AddJob(CardJobAt(Utc(2025, 6, 3, 0, 0, 0), 2));  // 7-8
  card.AddJob(CardJobAt(Utc(2025, 6, 4, 0, 0, 0), 1));  // 9
  // The two-byte change: the middle job's last record links back by the
  // record count - 1, so the step from the job after it lands where it began.
  card.SetBackLink(6, layout.recordCount - 1);
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, card.BuildDevice());
  // Steps: 0, 2000, 2001, two walk steps, 2003. A scan that needs a 7th step
  // is cancelled here and fails below.
  ui_.Click(IDD_READING, IDCANCEL).AfterDispatch(WM_SCANSTEP, 7);

  const ScanOutcome o = ScanCard();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_EQ(ui_.StepsLeft(), 1u) << "the scan ended before its 7th step";
  // The newest job, then the job whose step met the damaged link: the walk
  // can go no further, and the job it named is still taken.
  EXPECT_EQ(Names(o), (std::vector<std::string>{"20250604-000000", "20250603-000000"}));
}

TEST_F(ReadingTest, DamagedCardsAlwaysEnd) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    cardlark::testsupport::CardLayout layout;
    layout.recordCount = 48;
    CardImageBuilder card(layout);
    card.AddFillerJobs(std::uniform_int_distribution<std::uint32_t>(0, 150)(rng),
                       std::uniform_int_distribution<std::uint32_t>(1, 6)(rng),
                       Utc(2025, 5, 1, 0, 0, 0));
    const int damages = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int d = 0; d < damages; ++d) {
      const std::uint32_t index = std::uniform_int_distribution<std::uint32_t>(0, 47)(rng);
      switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
        case 0:
          card.PutForeignRecord(index);
          break;
        case 1:
          card.SetRecordGeneration(index, 0x11);
          break;
        case 2:
          card.ClearValidBit(index);
          break;
        case 3:
          card.SetBackLink(index, std::uniform_int_distribution<std::uint32_t>(0, 200)(rng));
          break;
        default:
          card.SetRecordPhase(index, rng() % 2 == 0);
          break;
      }
    }
    cardlark::DriveTable::Instance().Clear();
    cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, card.BuildDevice());
    const ScanOutcome o = ScanCard();
    EXPECT_EQ(o.result, IDOK);
    EXPECT_LE(o.jobs.size(), 48u) << "no job more than once around the area";
  }
}

TEST_F(ReadingTest, CardRecordsThatCannotBeReadAreCounted) {
  struct Case {
    const char* what;
    std::uint32_t badRecord;
    std::vector<std::string> names;
    DWORD unreadable;
    std::vector<int> damaged;
  };
  const Case cases[] = {
      // The walk reads each job's start record and the record before it only.
      {"inside the middle job: never read by the walk",
       5,
       {"20250201-000001", "20250102-040000", "20250102-030405"},
       0,
       {0, 0, 0}},
      // The record the walk steps to from the newest job's start: the walk
      // steps over it, and the middle job is listed as damaged.
      {"the middle job's last record",
       8,
       {"20250201-000001", "20250102-040000", "20250102-030405"},
       1,
       {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardImageBuilder card;
    card.AddJob(CardJobAt(Utc(2025, 1, 2, 3, 4, 5), 3));  // records 0-2
    card.AddJob(CardJobAt(Utc(2025, 1, 2, 4, 0, 0), 6));  // 3-8
    card.AddJob(CardJobAt(Utc(2025, 2, 1, 0, 0, 1), 2));  // 9-10
    cardlark::MediumFaults faults;
    faults.badSectors = {card.AbsoluteSector(c.badRecord)};  // never probed by the location
    cardlark::DriveTable::Instance().Clear();
    cardlark::DriveTable::Instance().MapMemoryDisk(
        'X', DRIVE_REMOVABLE, std::make_shared<cardlark::FaultyDevice>(card.BuildDevice(), faults));
    const ScanOutcome o = ScanCard();
    ASSERT_EQ(o.result, IDOK);
    EXPECT_EQ(Names(o), c.names);
    EXPECT_EQ(o.unreadable, c.unreadable);
    std::vector<int> damaged;
    for (const BackupJob& job : o.jobs) damaged.push_back(job.bDamaged);
    EXPECT_EQ(damaged, c.damaged);
  }
}

TEST_F(ReadingTest, ScanOfAnUndamagedSourceCountsNoUnreadableSector) {
  CardImageBuilder card;
  card.AddJob(CardJobAt(Utc(2025, 1, 2, 3, 4, 5), 3));
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, card.BuildDevice());
  EXPECT_EQ(ScanCard().unreadable, 0u);
  // A volume read to its very end: the end is no failure.
  RawVolumeLayout layout;
  layout.sectors = 2049;  // one sector past the first window
  layout.strayJobs = {{2048, MakeJob(3)}};
  PutVolume(cardlark_test::BuildRawVolume(layout).bytes);
  const ScanOutcome o = ScanVolume();
  EXPECT_EQ(o.jobs.size(), 1u);
  EXPECT_EQ(o.unreadable, 0u);
}

TEST_F(ReadingTest, CardPulledOutDuringTheWalkEndsWithTheJobsFoundSoFar) {
  CardImageBuilder card;
  for (std::uint32_t j = 0; j < 5; ++j) card.AddJob(CardJobAt(Utc(2025, 3, 1 + j, 9, 0, 0), 2));
  auto device =
      std::make_shared<cardlark::FaultyDevice>(card.BuildDevice(), cardlark::MediumFaults{});
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, device);
  // Steps: dispatch, open, locate, then one job per step from the newest.
  ui_.Do(
         IDD_READING, [&](HWND) { device->Pull(); }, "pull the card out")
      .AfterDispatch(WM_SCANSTEP, 5);
  cardlark::ClearSourceFailure();
  const ScanOutcome o = ScanCard();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_EQ(Names(o), (std::vector<std::string>{"20250305-090000", "20250304-090000"}));
  // A medium gone is no bad sector: it is noted for the main window to tell.
  EXPECT_EQ(o.unreadable, 0u);
  EXPECT_TRUE(o.boxes.empty());
  const auto failure = cardlark::LastSourceFailure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->reason, std::strerror(cardlark::MediumGoneErrno()));
}

TEST_F(ReadingTest, CardWithoutBackupGivesAnEmptyList) {
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk(
      'X', DRIVE_REMOVABLE, cardlark::MakeMemoryDevice(std::vector<std::uint8_t>(1 << 20, 0)));
  const ScanOutcome o = ScanCard();
  ASSERT_EQ(o.result, IDOK);
  EXPECT_TRUE(o.jobs.empty());
  EXPECT_TRUE(o.boxes.empty());
}

}  // namespace

// ---- The bar over a large file ------------------------------------------------------------

namespace {

// One position of the Reading bar, as a share of its range.
struct BarReading {
  double share = 0;
  std::string status;  // the status line at that moment
};

}  // namespace

class ReadingBarTest : public ReadingTest {
 protected:
  // Every change of the bar's position or range while the scan runs.
  std::vector<BarReading> ScanRecordingTheBar() {
    std::vector<BarReading> readings;
    ui_.SetChangeObserver([&](HWND h) {
      const cardlark::WindowData* w = cardlark::FindWindowData(h);
      if (w == nullptr || w->id != IDC_PROGRESS) return;
      const double share = w->rangeHigh > w->rangeLow
                               ? static_cast<double>(w->pos - w->rangeLow) /
                                     static_cast<double>(w->rangeHigh - w->rangeLow)
                               : 0.0;
      const cardlark::WindowData* dialog =
          cardlark::FindWindowData(cardlark::FindWindowData(h)->parent);
      std::string status;
      if (dialog != nullptr) {
        for (HWND c : dialog->children)
          if (const auto* cw = cardlark::FindWindowData(c); cw && cw->id == IDC_STATUS)
            status = cw->text;
      }
      readings.push_back({share, status});
    });
    const ScanOutcome o = ScanBackupFile();
    ui_.SetChangeObserver(nullptr);
    EXPECT_EQ(o.result, IDOK);
    return readings;
  }
};

// A 256 MiB backup file whose newest slot is 4 MiB long and holds a job of
// 3 MiB before its end-of-data block: the search for that block crosses
// several of the scan's windows. The bar counts each phase of the scan from
// empty to full: it only goes back once a phase has ended full, and it shows
// the search for the end of the data moving, not sitting full or empty.
TEST_F(ReadingBarTest, BarMovesThroughEachPhaseOfALargeBackupFile) {
  BackupFileLayout layout;
  layout.sectorsPerSlot = 8192;
  layout.dataSectors = 2 * 8192;
  layout.oldDataFill = true;
  layout.jobs = {MakeJob(400000)};
  const auto built = cardlark_test::BuildBackupFile(layout);
  const std::string path = dir_.WriteFile("steno.bak", built.bytes);
  // Sparse: the rest of the file reads as zeros.
  constexpr std::uint64_t kSize = 256ull << 20;
  std::filesystem::resize_file(path, kSize);
  cbSource_ = static_cast<DWORD>(kSize);
  MapX(dir_.path());

  const std::vector<BarReading> readings = ScanRecordingTheBar();
  ASSERT_FALSE(readings.empty());
  std::set<double> eofShares;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const BarReading& r = readings[i];
    EXPECT_GE(r.share, 0.0);
    EXPECT_LE(r.share, 1.0);
    if (i > 0 && r.share < readings[i - 1].share) {
      EXPECT_EQ(readings[i - 1].share, 1.0)
          << "reading " << i << " (" << r.status << "): the bar went back from "
          << readings[i - 1].share << " to " << r.share << " before its phase ended";
    }
    if (r.status.rfind("Searching for EOF Block", 0) == 0 && r.share > 0.0 && r.share < 1.0)
      eofShares.insert(r.share);
  }
  // 3 MiB in windows of 1 MiB: at least a position per window.
  EXPECT_GE(eofShares.size(), 3u) << "the search for the end of the data moves the bar";
  EXPECT_EQ(readings.back().share, 1.0) << "the scan ends with the bar full";
}
