// Shared pieces of the extraction tests: folder drives, a small tmpfs where the
// machine lets us mount one, the job records of a built backup file or raw
// volume, the bytes the diskette layout should hold, and a run of the
// Extracting dialog hosted by the main window's job list.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/vosk_cf_dlg.h"
#include "cardlark_test/backup_builder.h"
#include "cardlark_test/diskette_files.h"
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "extract/extract_dlg.h"
#include "extract_host.h"
#include "framework/headless/headless.h"

namespace cardlark_test {

#ifndef _WIN32
// A tmpfs of a given size mounted for the scope (root only); ok() false when
// the machine does not allow it. Linux only: Windows has no small volume a
// test can make without administrator rights.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& dir, const std::string& size);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool ok() const { return mounted_; }
  // Makes the mount read-only (what it holds stays).
  bool RemountReadOnly();

 private:
  std::string dir_;
  bool mounted_ = false;
};
#endif

// Seconds since 1970 of a host file's last modification.
std::int64_t ModifiedTime(const std::string& path);

// A job record as the scan of a backup file leaves it.
BackupJob FileJobRecord(int number, std::uint32_t offset, std::size_t strokes, DWORD tTime);

class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest();
  ~ExtractTest() override;

  std::string Folder(char letter) const { return root_ / std::string(1, letter); }
  // A folder drive (its own folder below the test's, or `hostDir`).
  void MapFolder(char letter, const std::string& hostDir = "");
  // Writes a backup file as C:\steno.bak; its bytes.
  BuiltBackupFile PutBackupFile(const BackupFileLayout& layout);

  // Runs the Extracting dialog hosted by a main window whose job list shows
  // `jobs` with `rows` selected. `inputs` sets the dialog's inputs (the list
  // and the job list are set already); `script` queues the steps for the
  // Extracting dialog; `after` looks at the dialog once DoModal has returned.
  INT_PTR RunExtract(const std::vector<BackupJob>& jobs, const std::vector<int>& rows,
                     const std::function<void(CExtractDlg&)>& inputs,
                     const std::function<void()>& script = {},
                     const std::function<void(CExtractDlg&)>& after = {});

  std::vector<std::string> Texts() const;
  std::vector<std::uint8_t> Read(char letter, const std::string& rel) const {
    return ReadHostFile(Folder(letter) + "/" + rel);
  }

  ScopedTimeZone utc_{"UTC"};
  cardlark::HeadlessBackend ui;
  TempDir root_;

 private:
  cardlark::Backend* previous_;
};

}  // namespace cardlark_test
