// What the engine's fuzz targets share: how an input becomes a medium, and how
// a scan runs on it.
//
// An input is an 8-byte preamble and the medium's bytes:
//   byte 0      options: bit 0 missing-marker mode (scans) or "mend the card
//               header's checksum" (cards), bit 1 one bad sector, bit 2 the
//               medium is pulled out part way, bits 3-4 the card disk's size
//               in units of 16,065 sectors, less one; bit 5 the extraction
//               writes every job into one pair of files (All-in-One)
//   bytes 1-2   the bad sector's number (little-endian)
//   bytes 3-6   pulled out after this many 512-byte units have been read
//   byte 7      unused
// so that the fuzzer reaches the readers' handling of damaged media as well
// as of damaged bytes. The medium is served from memory through the platform
// layer's devices; nothing is written to disk but what an export writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/blockdevice.h"
#include "scan/backupjob.h"
#include "scan/readstenobak.h"

namespace cardlark::fuzz {

constexpr std::size_t kPreambleBytes = 8;

struct FuzzMedium {
  std::uint8_t options = 0;
  std::shared_ptr<BlockDevice> device;  // the medium with its faults
  bool missingMarker() const { return (options & 1) != 0; }
  bool hasBadSector() const { return (options & 2) != 0; }
  bool allInOne() const { return (options & 0x20) != 0; }
};

// The medium of an input; `minSize` pads it with zeros (a sparse disk).
// Returns false for an input shorter than the preamble.
bool MediumFromInput(const std::uint8_t* data, std::size_t size, std::uint64_t minSize,
                     FuzzMedium& out);

// The card disk's size that an input's options ask for, in bytes.
std::uint64_t CardDiskBytes(std::uint8_t options);

// Writes the card header's checksum into sector 0 of `bytes` (when it holds a
// whole sector), so that mutations of the header reach the record area.
void MendCardHeaderChecksum(std::vector<std::uint8_t>& bytes);

struct ScanResult {
  INT_PTR result = 0;
  std::vector<BackupJob> jobs;  // copied out of the list (pNext left dangling)
  DWORD unreadableSectors = 0;
  BackupHeader header;  // the backup header the scan kept (dataStart)
};

// A folder of this process for the files an export or extraction writes,
// made at the first call and removed at a normal exit (libFuzzer's own ends
// skip that, leaving it empty); EmptyThrowAwayFolder empties it after each
// input.
const std::string& ThrowAwayFolder();
void EmptyThrowAwayFolder();

// Maps the medium as drive X:, the only drive: as a whole card disk whose
// partition table places its volume, or as the volume itself.
void MapCardDiskAsX(const FuzzMedium& medium);
void MapVolumeAsX(const FuzzMedium& medium);

// From now on every volume is a file system holding one file, steno.bak,
// whose bytes are the volume's own.
void ServeVolumesAsStenoBak();

// Runs the Reading dialog on "X:\\steno.bak" (after ServeVolumesAsStenoBak
// and MapVolumeAsX) or on the raw volume "\\.\X:" (after MapVolumeAsX).
ScanResult RunBackupFileScanOnX(const FuzzMedium& medium);
ScanResult RunRawVolumeScanOnX(const FuzzMedium& medium);

// Runs the Reading dialog's card scan (location and the whole backward walk)
// on drive X:.
ScanResult RunCardScanOnX();

// Runs the Reading dialog on the headless backend with the inputs set by
// `setInputs`; a scan that does not end within a bound of steps is a finding.
ScanResult RunScan(const std::function<void(CReadStenoBak&)>& setInputs);

}  // namespace cardlark::fuzz
