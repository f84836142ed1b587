/*
 * Shared support for extraction tests: it stages drives, job records and backup files, then drives
 * the extract dialog through a scripted user interface. Construction installs the fake backend and
 * empties the process-wide drive table, so folders must be mapped before a run; destruction puts
 * the previous backend back and empties the table again. A run queues its steps first and plays
 * them only once the main window goes modal.
 */
#include "extract_fixture.h"

#ifndef _WIN32
#include <sys/mount.h>
#endif
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/vosk_cf_app.h"
#include "platform/drivetable.h"
#include "res/resource.h"

namespace cardlark_test {

#ifndef _WIN32
ScopedTmpfs::ScopedTmpfs(const std::string& dir, const std::string& size) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  const std::string options = "size=" + size;
  // Mounting needs privileges, so a refusal is recorded here, not raised; the later calls then
  // leave the directory alone.
  mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH lets the unmount succeed even while a file on it is still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool ScopedTmpfs::RemountReadOnly() {
  return mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

#endif

std::int64_t ModifiedTime(const std::string& path) {
#ifdef _WIN32
  // The C runtime's own look at the file (UTC seconds), not the program's
  // host layer whose dates are under test.
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
#endif
}

#ifndef _WIN32
// Counts bytes returned by read calls, cached or not, for the whole process, so only the
// difference between two calls is meaningful. Gives 0 if the counter cannot be read.
std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}
#endif

BackupJob FileJobRecord(int number, std::uint32_t offset, std::size_t strokes, DWORD tTime) {
  BackupJob job{};
  cardlark::FormatVoskJobName(job.szName, number);
  job.tTime = tTime;
  job.cbSize = static_cast<DWORD>(strokes * 8);
  job.bTimeFile = 1;
  job.dwSpanStart = offset + 8;
  // The end is exclusive: 4000 strokes at offset 1000 give cbSize 32000 and a span from 1008 to
  // 33008.
  job.dwSpanEnd = offset + 8 + job.cbSize;
  return job;
}

ExtractTest::ExtractTest() : previous_(cardlark::InstallBackend(&ui)) {
  (void)theApp;
  cardlark::InstallCardlarkResources();
  cardlark::DriveTable::Instance().Clear();
}

ExtractTest::~ExtractTest() {
  cardlark::InstallBackend(previous_);
  cardlark::DriveTable::Instance().Clear();
}

void ExtractTest::MapFolder(char letter, const std::string& hostDir) {
  const std::string dir = hostDir.empty() ? Folder(letter) : hostDir;
  std::filesystem::create_directories(dir);
  cardlark::DriveInfo info;
  info.letter = letter;
  info.type = DRIVE_FIXED;
  info.rootDir = dir;
  cardlark::DriveTable::Instance().AddDrive(info);
}

BuiltBackupFile ExtractTest::PutBackupFile(const BackupFileLayout& layout) {
  BuiltBackupFile built = BuildBackupFile(layout);
  root_.WriteFile("C/steno.bak", built.bytes);
  return built;
}

INT_PTR ExtractTest::RunExtract(const std::vector<BackupJob>& jobs, const std::vector<int>& rows,
                                const std::function<void(CExtractDlg&)>& inputs,
                                const std::function<void()>& script,
                                const std::function<void(CExtractDlg&)>& after) {
  CVoskCFDlg main;
  // Stays -2 if the queued step below never runs.
  INT_PTR result = -2;
  ui.Do(IDD_VOSKCF_DIALOG, [&](HWND) {
    main.FreeJobList();  // whatever the window's own first scan found
    BackupJob* tail = nullptr;
    for (const BackupJob& job : jobs) {
      BackupJob* copy = cardlark::NewBackupJob();
      *copy = job;
      // The copied link belongs to the caller's record; the new tail must end the list.
      copy->pNext = nullptr;
      cardlark::AppendBackupJob(main.m_pJobList, tail, copy);
    }
    main.ShowJobRows();
    for (int row : rows) main.m_lstJobs.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    CExtractDlg dlg(&main);
    dlg.m_pListCtrl = &main.m_lstJobs;
    dlg.m_pJobList = main.m_pJobList;
    // The status line's time left follows the backend's virtual clock (ms).
    dlg.m_clock = [this] { return ui.Now() * 1000; };
    inputs(dlg);
    result = dlg.DoModal();
    // Runs while the closed dialog still exists, so its members can be inspected.
    if (after) after(dlg);
  });
  // Queued between opening the dialog and cancelling the main window, so these steps play while
  // the extract dialog is up.
  if (script) script();
  ui.Click(IDD_VOSKCF_DIALOG, IDCANCEL);
  main.DoModal();
  EXPECT_EQ(ui.StepsLeft(), 0u);
  return result;
}

std::vector<std::string> ExtractTest::Texts() const {
  std::vector<std::string> texts;
  for (const auto& box : ui.MessageBoxes()) texts.push_back(box.text);
  return texts;
}

}  // namespace cardlark_test
