// Runs one scan of the Reading dialog on the headless backend and prints the
// jobs found, the seconds it took and the peak resident memory.
//   scan_source file IMAGE_OR_STENO_BAK
//   scan_source volume IMAGE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/headless/headless.h"
#include "platform/drivetable.h"
#include "res/resource.h"
#include "scan/readstenobak.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scan_source file|volume PATH\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string path = argv[2];
  cardlark::InstallCardlarkResources();
  cardlark::HeadlessBackend ui;
  // The backend is in place before the dialog is built, and ui is declared before dlg, so it
  // outlives the dialog.
  cardlark::InstallBackend(&ui);
  cardlark::DriveTableOptions opts;
  opts.autoDrives = false;
  // For a file, X: stands for the folder that holds it; for a volume, X: is the image itself. With
  // /a/b/steno.bak, X: maps to /a/b and the dialog is given X:\steno.bak.
  opts.mappings = {{'X', kind == "file" ? std::filesystem::path(path).parent_path().string() : path}};
  std::string error;
  if (!cardlark::DriveTable::Instance().Configure(opts, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  CReadStenoBak dlg;
  if (kind == "file") {
    dlg.m_strSource = ("X:\\" + std::filesystem::path(path).filename().string()).c_str();
    dlg.m_cbSource = static_cast<DWORD>(std::filesystem::file_size(path));
  } else {
    dlg.m_strSource = "\\\\.\\X:";
    dlg.m_bRawDrive = 1;
  }
  const INT_PTR result = dlg.DoModal();
  // Taken before the jobs are counted and freed, so the time covers building the dialog, setting
  // its inputs and the scan.
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int jobs = 0;
  for (BackupJob* j = dlg.m_pJobList; j; j = j->pNext) ++jobs;
  cardlark::FreeBackupJobs(dlg.m_pJobList);
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in KiB, and it is the peak of the whole process, setup included.
  std::printf("%d %d %.6f %ld\n", static_cast<int>(result), jobs, secs, usage.ru_maxrss);
  return result == IDOK ? 0 : 1;
}
