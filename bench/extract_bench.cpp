// Media for the extraction benchmark, and one extraction run on the headless
// backend: prints the seconds it took, the bytes the process read and its
// peak resident memory.
//   extract_bench make file|volume|card PATH [MIB]
//   extract_bench run file|volume|card PATH DEST_DIR
// file:   PATH is a steno.bak holding one job of MIB MiB of stroke records
// volume: PATH is a raw volume image holding one such job from sector 64
// card:   PATH is a card image holding one job of MIB MiB of audio
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/vosk_cf_app.h"
#include "app/vosk_cf_dlg.h"
#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "extract/extract_dlg.h"
#include "framework/headless/headless.h"
#include "platform/drivetable.h"
#include "res/resource.h"
#include "scan/readstenobak.h"

namespace {

using namespace cardlark_test;

constexpr std::uint32_t kDataStart = 32;        // backup file: data area sector
constexpr std::uint32_t kVolumeJobSector = 64;  // raw volume: job-start sector

// n records whose times keep their high half, so that nothing ends the job early.
std::vector<StrokeRecord> FlatStrokes(std::size_t n) {
  std::vector<StrokeRecord> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {static_cast<std::uint32_t>(i % 0x00FFFFFF) + 1,
              0x00100000u + static_cast<std::uint32_t>(i & 0xFFFF)};
  }
  return out;
}

std::size_t StrokesFor(std::uint64_t mib) { return static_cast<std::size_t>(mib * 1048576 / 8); }

bool WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int Make(const std::string& kind, const std::string& path, std::uint64_t mib) {
  if (kind == "file") {
    BackupFileLayout layout;
    layout.dataStart = kDataStart;
    layout.sectorsPerSlot = 64;
    StenoJob job;
    job.strokes = FlatStrokes(StrokesFor(mib));
    const std::uint32_t sectors = static_cast<std::uint32_t>(EncodeJob(job).size() / 512);
    layout.dataSectors = sectors + 8;
    layout.jobs = {job};
    return WriteAll(path, BuildBackupFile(layout).bytes) ? 0 : 1;
  }
  if (kind == "volume") {
    StenoJob job;
    job.strokes = FlatStrokes(StrokesFor(mib));
    const std::uint32_t sectors = static_cast<std::uint32_t>(EncodeJob(job).size() / 512);
    RawVolumeLayout layout;
    layout.sectors = kVolumeJobSector + sectors + 64;
    layout.strayJobs = {{kVolumeJobSector, job}};
    return WriteAll(path, BuildRawVolume(layout).bytes) ? 0 : 1;
  }
  if (kind == "card") {
    cardlark::testsupport::CardLayout layout;
    const std::uint32_t records = static_cast<std::uint32_t>(mib * 1048576 / 496) + 64;
    layout.recordCount = records + 64;
    layout.diskSectors = (layout.areaStart + layout.recordCount + 16065 * 2) / 16065 * 16065;
    cardlark::testsupport::CardImageBuilder image(layout);
    cardlark::testsupport::CardJob job;
    job.time = 1104589530;
    std::uint64_t left = mib * 1048576;
    for (std::uint8_t seed = 0; left > 0; ++seed) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 60000));
      job.packets.push_back(
          cardlark::testsupport::AudioPacket(cardlark::testsupport::MakePattern(n, seed)));
      left -= n;
    }
    image.AddJob(job);
    std::string error;
    if (!image.WriteImageFile(path, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  return 2;
}

// Bytes the process has read through the system so far.
unsigned long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

int Run(const std::string& kind, const std::string& path, const std::string& dest) {
  (void)theApp;
  cardlark::InstallCardlarkResources();
  cardlark::HeadlessBackend ui;
  cardlark::InstallBackend(&ui);
  cardlark::DriveTableOptions opts;
  opts.autoDrives = false;
  // A: is an empty folder, so that the main window's first scan reads nothing.
  const std::string empty = dest + "/.empty";
  std::filesystem::create_directories(empty);
  opts.mappings = {
      {'A', empty},
      {'X', kind == "file" ? std::filesystem::path(path).parent_path().string() : path},
      {'Y', dest}};
  std::string error;
  if (!cardlark::DriveTable::Instance().Configure(opts, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::uint64_t size = std::filesystem::file_size(path);
  INT_PTR result = -1;
  double secs = 0;
  unsigned long long read = 0;
  CVoskCFDlg main;
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
    main.FreeJobList();
    if (kind == "card") {
      // The card's job list comes from its scan: a short walk back from the newest job.
      CReadStenoBak scan(&main);
      scan.m_bCardSource = 1;
      scan.m_card.m_nSourceDrive = 'X' - 'A';
      if (scan.DoModal() != IDOK) return;
      main.m_pJobList = scan.m_pJobList;
      scan.m_pJobList = nullptr;
    } else {
      BackupJob* job = cardlark::NewBackupJob();
      std::snprintf(job->szName, sizeof job->szName, "VOSK.001");
      job->cbSize = static_cast<DWORD>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
      if (kind == "file") {
        job->dwSpanStart = kDataStart * 512 + 8;
      } else {
        job->dwStartSector = kVolumeJobSector;
        job->dwEndSector = static_cast<DWORD>(size / 512) - 1;
        job->dwSpanStart = 0xFFFFFFFFu;
      }
      main.m_pJobList = job;
    }
    main.ShowJobRows();
    main.m_lstJobs.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    const unsigned long long readBefore = BytesRead();
    const auto start = std::chrono::steady_clock::now();
    CExtractDlg dlg(&main);
    dlg.m_pListCtrl = &main.m_lstJobs;
    dlg.m_pJobList = main.m_pJobList;
    dlg.m_strDestDrive = "Y:";
    if (kind == "file") {
      dlg.m_strSource = "X:\\steno.bak";
      dlg.m_cbSource = static_cast<DWORD>(size);
      dlg.m_dwDataStart = kDataStart;
    } else if (kind == "volume") {
      dlg.m_strSource = "\\\\.\\X:";
      dlg.m_bRawDrive = 1;
    } else {
      dlg.m_bCardSource = 1;
      dlg.m_card.m_nSourceDrive = 'X' - 'A';
      dlg.m_card.m_nDestDrive = 'Y' - 'A';
    }
    result = dlg.DoModal();
    // The one-second hold of the finished display passes on the virtual clock.
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    read = BytesRead() - readBefore;
  });
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  main.DoModal();
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%d %.6f %llu %ld\n", static_cast<int>(result), secs, read, usage.ru_maxrss);
  for (const auto& box : ui.MessageBoxes()) std::fprintf(stderr, "%s\n", box.text.c_str());
  return ui.MessageBoxes().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "make" && (argc == 4 || argc == 5)) {
    return Make(argv[2], argv[3], argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 32);
  }
  if (verb == "run" && argc == 5) return Run(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: extract_bench make KIND PATH [MIB] | run KIND PATH DEST_DIR\n");
  return 2;
}
