/*
 * Turns a fuzzer's raw input into a medium, maps it as drive X: and runs the Reading dialog over
 * it. MediumFromInput splits off a short preamble that picks the faults and keeps the rest as the
 * medium's bytes; a Map function then puts the device into the drive table, and one of the scan
 * functions sets the dialog's inputs and goes through RunScan. The drive table, the file system
 * probe and the throw-away folder are shared by the whole process, so the mapping must be made
 * before the scan, and each mapping clears the one before it.
 */
#include "fuzz_media.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "card/cardformat.h"
#include "framework/headless/headless.h"
#include "platform/drivetable.h"
#include "platform/volumefs.h"
#include "res/resource.h"

namespace cardlark::fuzz {

namespace {

// Each byte is widened before its shift; as a plain int, a p[3] of 0x80 or more would overflow at
// << 24.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A volume whose only file is steno.bak, the volume's own bytes.
class StenoBakOnly final : public VolumeFileSystem {
 public:
  explicit StenoBakOnly(std::shared_ptr<BlockDevice> file) : file_(std::move(file)) {}
  // The root is the empty path, and there are no folders below it, so a longer path fails.
  bool ListDirectory(const std::vector<std::string>& dir, std::vector<VolumeEntry>& out) override {
    if (!dir.empty()) return false;
    VolumeEntry e;
    e.name = e.shortName = "steno.bak";
    e.attributes = FILE_ATTRIBUTE_ARCHIVE;
    e.size = file_->Size();
    out.push_back(e);
    return true;
  }
  std::shared_ptr<BlockDevice> OpenFile(const std::vector<std::string>& path) override {
    // Just these two spellings are matched, so a name in mixed case is not found.
    if (path.size() != 1 || (path[0] != "steno.bak" && path[0] != "STENO.BAK")) return nullptr;
    return file_;
  }

 private:
  std::shared_ptr<BlockDevice> file_;
};

}  // namespace

// The static initializer installs the probe once per process, however many inputs call this. From
// then on a probed volume is served as steno.bak, whatever its bytes hold.
void ServeVolumesAsStenoBak() {
  static const bool installed = [] {
    SetVolumeFileSystemProbe([](std::shared_ptr<BlockDevice> volume) {
      return std::unique_ptr<VolumeFileSystem>(new StenoBakOnly(std::move(volume)));
    });
    return true;
  }();
  (void)installed;
}

ScanResult RunBackupFileScanOnX(const FuzzMedium& medium) {
  const DWORD cbSource = static_cast<DWORD>(medium.device->Size());
  return RunScan([&](CReadStenoBak& dlg) {
    dlg.m_strSource = "X:\\steno.bak";
    dlg.m_cbSource = cbSource;
    dlg.m_bMissingMarker = medium.missingMarker();
  });
}

ScanResult RunRawVolumeScanOnX(const FuzzMedium& medium) {
  return RunScan([&](CReadStenoBak& dlg) {
    dlg.m_strSource = "\\\\.\\X:";
    dlg.m_bRawDrive = 1;
    dlg.m_bMissingMarker = medium.missingMarker();
  });
}

// Bits 3 and 4 of the options choose 1 to 4 units of 16065 sectors: 0x08 gives 2 units, or
// 16450560 bytes, and 0x18 gives 4.
std::uint64_t CardDiskBytes(std::uint8_t options) {
  return (1u + ((options >> 3) & 3u)) * 16065ull * 512ull;
}

// Recomputes the first sector's CRC so that a mutated header still carries a matching one. The sum
// is taken over a copy whose CRC field is zeroed, and only that field changes in the input. Inputs
// shorter than a sector stay as they are.
void MendCardHeaderChecksum(std::vector<std::uint8_t>& bytes) {
  using namespace cardlark::card;
  if (bytes.size() < kSectorSize) return;
  static const auto table = [] {
    std::vector<std::uint32_t> t(256);
    FillCrc32Table(t.data());
    return t;
  }();
  std::uint8_t copy[kSectorSize];
  std::memcpy(copy, bytes.data(), kSectorSize);
  std::memset(copy + kHeaderCrcOffset, 0, 4);
  WriteLe32(bytes.data() + kHeaderCrcOffset, Crc32WithTable(table.data(), copy, kSectorSize));
}

// Byte 0 holds the option bits, bytes 1 and 2 the bad sector, bytes 3 to 6 the sectors read before
// the medium is pulled, and bit 0 of byte 7 the way a fault shows. With option 2 set, bytes 05 01
// mark sector 261; with option 4, a count of 10 pulls the medium after 5120 bytes. An input
// shorter than the preamble returns false and leaves out untouched.
bool MediumFromInput(const std::uint8_t* data, std::size_t size, std::uint64_t minSize,
                     FuzzMedium& out) {
  if (size < kPreambleBytes) return false;
  out.options = data[0];
  std::vector<std::uint8_t> bytes(data + kPreambleBytes, data + size);
  // The checksum is mended only for callers that ask for a minimum size, as the card targets do.
  if (minSize > 0 && (out.options & 1)) MendCardHeaderChecksum(bytes);
  auto device = MakeMemoryDevice(std::move(bytes), minSize);
  MediumFaults faults;
  if (out.options & 2) faults.badSectors.insert(static_cast<std::uint64_t>(data[1] | data[2] << 8));
  if (out.options & 4) faults.pullAfterBytes = static_cast<std::uint64_t>(Le32(data + 3)) * 512;
  // Alternate the two ways a fault shows: a short count or a failed read.
  faults.shortReads = (data[7] & 1) == 0;
  // The largest pull point an input can give is 0xFFFFFFFF * 512, far below UINT64_MAX, so that
  // value can only mean that no pull was asked for.
  if (faults.badSectors.empty() && faults.pullAfterBytes == UINT64_MAX) {
    out.device = std::move(device);
  } else {
    out.device = std::make_shared<FaultyDevice>(std::move(device), std::move(faults));
  }
  return true;
}

ScanResult RunScan(const std::function<void(CReadStenoBak&)>& setInputs) {
  static const bool installed = [] {
    InstallCardlarkResources();
    return true;
  }();
  (void)installed;
  HeadlessBackend ui;
  Backend* previous = InstallBackend(&ui);
  ScanResult out;
  {
    CReadStenoBak dlg;
    setInputs(dlg);
    out.result = dlg.DoModal();
    for (BackupJob* j = dlg.m_pJobList; j != nullptr; j = j->pNext) out.jobs.push_back(*j);
    // The copies still point at the dialog's nodes, which are freed just below, so the links are
    // cut; the vector alone keeps the order.
    for (BackupJob& j : out.jobs) j.pNext = nullptr;
    out.unreadableSectors = dlg.UnreadableSectors();
    out.header = dlg.m_header;
    FreeBackupJobs(dlg.m_pJobList);
  }
  // CARDLARK_FUZZ_VERBOSE=1 shows what each input's scan found (seed checks).
  static const bool verbose = std::getenv("CARDLARK_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::fprintf(stderr, "scan: result %d, %zu jobs, %u unreadable sectors\n",
                 static_cast<int>(out.result), out.jobs.size(),
                 static_cast<unsigned>(out.unreadableSectors));
  }
  // Puts the former backend back before ui goes out of scope, so the installed one is never a dead
  // object.
  InstallBackend(previous);
  return out;
}

const std::string& ThrowAwayFolder() {
  // Held for the whole run: the handler that removes it at exit reads it.
  static const std::string* const folder = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    auto path = new std::string(std::string(base) + "/cardlark-fuzz-XXXXXX");
    // mkdtemp writes the final name over the X's in place, so the string itself holds the real
    // path afterwards.
    if (::mkdtemp(path->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ThrowAwayFolder(), ec);
    });
    return path;
  }();
  return *folder;
}

// Removes what is in the folder but not the folder, so its path and a D: mapped to it stay valid
// for the next input.
void EmptyThrowAwayFolder() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ThrowAwayFolder(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

void MapCardDiskAsX(const FuzzMedium& medium) {
  DriveTable::Instance().Clear();
  DriveTable::Instance().MapMemoryDisk('X', DRIVE_REMOVABLE, medium.device);
}

void MapVolumeAsX(const FuzzMedium& medium) {
  DriveTable::Instance().Clear();
  DriveInfo drive;
  drive.letter = 'X';
  drive.type = DRIVE_REMOVABLE;
  drive.memoryDisk = medium.device;
  DriveTable::Instance().AddDrive(drive);
}

ScanResult RunCardScanOnX() {
  return RunScan([](CReadStenoBak& dlg) {
    dlg.m_strSource = "X:\\???Backup.BIN";
    dlg.m_bCardSource = 1;
    // Drives are numbered from A: as 0, which makes X: 23.
    dlg.m_card.m_nSourceDrive = 'X' - 'A';
    dlg.m_card.m_nDestDrive = 'X' - 'A';
  });
}

}  // namespace cardlark::fuzz
