// The drive table: which drive letters exist on this machine and what each
// Windows path means here. Only src/platform translates paths.
//
//   E:\a\b             the file a/b below drive E's root directory, or inside its
//                      volume's file system when E has no host directory
//   \\.\E:             drive E's volume (a device, or its region of an image)
//   \\.\PHYSICALDRIVEn disk n (a whole device or a whole image)
//   /abs/path          a host path, used as it is (output folders given on a
//                      command line)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/blockdevice.h"
#include "platform/host.h"
#include "platform/volumefs.h"
#include "platform/win32.h"

namespace cardlark {

struct DriveInfo {
  char letter = 0;                 // 'A' .. 'Z'
  UINT type = DRIVE_NO_ROOT_DIR;   // DRIVE_REMOVABLE, DRIVE_FIXED, ...
  std::string rootDir;             // host directory of its files; empty when none
  std::string volumePath;          // device or image holding the volume; empty when none
  std::uint64_t volumeOffset = 0;  // byte start of the volume on its disk
  std::uint64_t volumeLength = 0;  // 0: to the end of the device
  int diskNumber = -1;             // PHYSICALDRIVE number, -1 when none
  std::string diskPath;            // device or image of the whole disk
  std::string source;              // what the drive came from, for `drives`
  bool fromMachine = false;        // found among the machine's drives (not mapped)
  // Test hook: an in-memory disk (or volume) in place of a path.
  std::shared_ptr<BlockDevice> memoryDisk;
  // Test hook: the system refuses to open the volume (volumePath, a device)
  // with this Windows code and errno, and the refusal is noted as the host
  // notes a device it could not open.
  std::optional<host::Failure> volumeRefusal;
};

struct DriveTableOptions {
  // Explicit mappings in the order given: letter and PATH (a directory, a block
  // device or an image file).
  std::vector<std::pair<char, std::string>> mappings;
  bool autoDrives = true;  // add the machine's mounted block-device file systems
  std::string rootPrefix;  // prefix of /proc and /sys (tests feed a fake tree)
};

class DriveTable {
 public:
  static DriveTable& Instance();

  // Rebuilds the table. Explicit mappings come first (a directory is a fixed
  // folder drive, an image file a removable drive, a block device takes its
  // type from sysfs); then, when autoDrives is set, the mounted file systems
  // take the free letters from C: on, the root file system first. Block-device
  // file systems are removable, fixed or CD-ROM drives, network file systems
  // remote drives, tmpfs and ramfs RAM disks; pseudo file systems and mounts
  // below /proc, /sys, /dev and /run are no drives. Returns false with a reason
  // when a mapping is unusable (bad letter, missing path); the table is then
  // left as it was.
  bool Configure(const DriveTableOptions& options, std::string* error);

  // Looks at the machine's drives again (cards inserted or removed since):
  // drives that are gone leave the table, new ones take free letters. A
  // letter never changes its meaning while the program runs: a device keeps
  // the letter it had, a letter once given is not given to another device,
  // and mapped drives stay as they are. Returns whether the table changed.
  // Does nothing without the machine's drives (autoDrives off).
  bool Refresh();

  // Adds (or replaces) a drive backed by an in-memory disk image: the disk is
  // the whole device; a partition table in its sector 0 places the volume.
  void MapMemoryDisk(char letter, UINT type, std::shared_ptr<BlockDevice> disk);

  // Adds (or replaces) a drive as given (tests: any type, folder drives with a
  // chosen type). A disk path or memory disk gets a disk number when it has none.
  void AddDrive(const DriveInfo& drive);

  // Removes every drive.
  void Clear();

  // Maps a path to a free letter (from the end of the alphabet backwards) and
  // returns it, or 0 when none is free or the path is unusable.
  char MapPathToFreeLetter(const std::string& path, std::string* error);

  // The drive path (E:\a\b; E:\ for a drive's own root directory) of a host
  // directory, below the drive whose root directory holds it most closely.
  // A directory outside every drive gets a drive of its own when
  // `mapOutside` is set: its parent directory takes a free letter as a fixed
  // folder drive (the root directory "/" itself when it has no parent), so the
  // path keeps a name below the drive's root and the drive's free space is
  // that of the directory's file system. Returns empty when the directory has
  // no drive path (outside every drive without `mapOutside`, no free letter,
  // or not an absolute path).
  std::string DrivePathOf(const std::string& hostDir, bool mapOutside);

  // The host path a drive path stands for ("E:\202503\x.wav" on a drive
  // whose root directory is /media/card: "/media/card/202503/x.wav"); empty
  // for a drive without a root directory (read through the FAT reader), an
  // unknown letter or a text that is no drive path.
  std::string HostPathOf(const std::string& drivePath) const;

  const DriveInfo* Find(char letter) const;  // null when absent
  std::vector<DriveInfo> Drives() const;     // in letter order

  // Opens drive's volume / a disk read-only; null with errno set on failure.
  std::shared_ptr<BlockDevice> OpenVolume(char letter) const;
  std::shared_ptr<BlockDevice> OpenDisk(int diskNumber) const;

  // Byte size of disk n, 0 when it cannot be opened.
  std::uint64_t DiskSize(int diskNumber) const;

  // The file system reader of a drive without a host directory; null when the
  // drive has a directory or its volume holds no readable file system. A
  // volume that does not open, or whose boot sector does not read, is noted
  // as a source failure (sourceaccess.h) and tried again on the next call.
  VolumeFileSystem* FileSystemOf(char letter) const;

 private:
  DriveTable() = default;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A drive path as the operator reads it: on a drive with a root directory,
// the host path it stands for (HostPathOf); on an image or device drive read
// through the FAT reader, the image or device followed by " (FAT) " and the
// path inside the volume ("/home/x/card.img (FAT) \steno.bak"); empty for
// an unknown letter or a drive with neither.
std::string ShownPathOf(const std::string& drivePath);

// A text for the operator with each drive path in it ("E:\dir\file", up to
// the end of its line or a quote) spelled as ShownPathOf spells it; other
// text, drive letters on their own and paths on unknown drives stay as they
// are. The program keeps drive paths inside; what it shows names the
// machine's own files.
std::string ShowHostPaths(const std::string& text);

// What a drive letter stands for, in words for the operator: "E: folder
// /srv/cards", "E: /media/card, device /dev/sdb1", "E: image file
// /tmp/card.img", "E: device /dev/sdc", "E: disk image in memory".
std::string DescribeDrive(const DriveInfo& drive);

// The device or image on this machine that holds a drive's volume, as the
// operator knows it (a drive in memory is "disk image in memory").
std::string VolumeSourcePath(const DriveInfo& drive);

// Finds the volume on a disk: the partition that ChooseVolumePartition
// (partitiontable.h) chooses from sector 0's table, when that is a proper
// entry; returns false and the whole device otherwise (no table, a FAT boot
// sector, or no proper entry).
bool FindVolumeInDisk(BlockDevice& disk, std::uint64_t& offset, std::uint64_t& length);

// Splits --drive L=PATH and --no-auto-drives out of a command line (both
// programs take them). The remaining arguments stay in `rest` in order.
// Returns false with a reason on a malformed option.
bool ParseDriveOptions(const std::vector<std::string>& args, DriveTableOptions& options,
                       std::vector<std::string>& rest, std::string* error);

}  // namespace cardlark
