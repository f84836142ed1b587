// The seam through which a drive without a host directory (a card image, an
// unmounted device) serves its files: a read-only file system reader over the
// drive's volume. The FAT reader plugs in here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/blockdevice.h"

namespace cardlark {

struct VolumeEntry {
  std::string name;       // long name when there is one, else the 8.3 name
  std::string shortName;  // the 8.3 name ("ABCBAC~1.BIN"), may equal name
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_* bits
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since 1970, as stored (local time read as UTC)
};

class VolumeFileSystem {
 public:
  virtual ~VolumeFileSystem() = default;

  // Lists the entries of the directory reached by the path components from the
  // root (empty: the root); each component is matched case-insensitively
  // against long and short names. Returns false when the path names no
  // directory. Never lists "." or "..".
  virtual bool ListDirectory(const std::vector<std::string>& dir,
                             std::vector<VolumeEntry>& out) = 0;

  // Opens the file reached by the path components for reading; its Size() is
  // the file's size. Returns null when there is no such file (or it is a
  // directory), or when the medium failed in the records that place the
  // file's data (ReadError() then says why).
  virtual std::shared_ptr<BlockDevice> OpenFile(const std::vector<std::string>& path) = 0;

  // The reason (errno) a read of the file system's own records (its table of
  // clusters, a directory) failed during the last ListDirectory or OpenFile
  // call, 0 when all of them could be read. A lookup that found nothing with
  // a read error behind it may have missed what it looked for: the medium
  // failed, the name is not known to be absent.
  virtual int ReadError() const { return 0; }
};

// Recognises a file system on a volume; returns null when the volume holds none
// it can read, with errno 0, or when the medium failed in what it read first,
// with errno the reason. The drive table calls it for image and device drives that are not
// mounted.
using VolumeFileSystemProbe =
    std::function<std::unique_ptr<VolumeFileSystem>(std::shared_ptr<BlockDevice> volume)>;

// Installs the probe used by the drive table (the FAT reader registers itself).
void SetVolumeFileSystemProbe(VolumeFileSystemProbe probe);
const VolumeFileSystemProbe& GetVolumeFileSystemProbe();

}  // namespace cardlark
