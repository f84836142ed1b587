// The backup file's scan (every state from the header test to the job
// search) over an arbitrary "steno.bak": the input is the file, served from
// memory by a file system that holds it alone. Any crash, hang, sanitizer
// report or read outside the file is a finding; a scan that fails says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz_media.h"
#include "platform/drivetable.h"
#include "platform/volumefs.h"
#include "platform/win32.h"

namespace {

// A volume whose only file is steno.bak, the volume's own bytes.
class StenoBakOnly final : public cardlark::VolumeFileSystem {
 public:
  explicit StenoBakOnly(std::shared_ptr<cardlark::BlockDevice> file) : file_(std::move(file)) {}
  bool ListDirectory(const std::vector<std::string>& dir,
                     std::vector<cardlark::VolumeEntry>& out) override {
    if (!dir.empty()) return false;
    cardlark::VolumeEntry e;
    e.name = e.shortName = "steno.bak";
    e.attributes = FILE_ATTRIBUTE_ARCHIVE;
    e.size = file_->Size();
    out.push_back(e);
    return true;
  }
  std::shared_ptr<cardlark::BlockDevice> OpenFile(const std::vector<std::string>& path) override {
    if (path.size() != 1 || (path[0] != "steno.bak" && path[0] != "STENO.BAK")) return nullptr;
    return file_;
  }

 private:
  std::shared_ptr<cardlark::BlockDevice> file_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cardlark;
  static const bool installed = [] {
    SetVolumeFileSystemProbe([](std::shared_ptr<BlockDevice> volume) {
      return std::unique_ptr<VolumeFileSystem>(new StenoBakOnly(std::move(volume)));
    });
    return true;
  }();
  (void)installed;
  fuzz::FuzzMedium medium;
  if (!fuzz::MediumFromInput(data, size, 0, medium)) return 0;
  fuzz::MapVolumeAsX(medium);
  const DWORD cbSource = static_cast<DWORD>(medium.device->Size());
  const fuzz::ScanResult scan = fuzz::RunScan([&](CReadStenoBak& dlg) {
    dlg.m_strSource = "X:\\steno.bak";
    dlg.m_cbSource = cbSource;
    dlg.m_bMissingMarker = medium.missingMarker();
  });
  if (scan.result != IDOK && scan.result != IDCANCEL) std::abort();
  for (const BackupJob& job : scan.jobs) {
    if (job.szName[sizeof job.szName - 1] != '\0') std::abort();
  }
  DriveTable::Instance().Clear();
  return 0;
}
