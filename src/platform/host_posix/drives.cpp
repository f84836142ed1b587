// The drives of a Linux machine: mounted file systems from
// /proc/self/mountinfo, disks and partitions from sysfs, and card readers
// holding a card nobody mounted. Also tells whether a folder lies on a
// source's device or image.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "platform/diskservice.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/sectors.h"

namespace cardlark::host {

namespace {

// ---- small file helpers --------------------------------------------------------

bool ReadSmallFile(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Undoes the octal escapes (\040 for a space) of /proc/self/mountinfo fields.
std::string UnescapeMountField(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct MountEntry {
  std::string mountPoint;
  std::string fsType;
  std::string source;
  std::string majorMinor;
};

std::vector<MountEntry> ReadMountInfo(const std::string& rootPrefix) {
  std::vector<MountEntry> mounts;
  std::ifstream in(rootPrefix + "/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    std::string w;
    while (ls >> w) f.push_back(w);
    // id parent maj:min root mountpoint options [optional...] - fstype source superopts
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (dash == f.end() || f.end() - dash < 3 || dash - f.begin() < 6) {
      continue;
    }
    MountEntry m;
    m.majorMinor = f[2];
    m.mountPoint = UnescapeMountField(f[4]);
    m.fsType = *(dash + 1);
    m.source = UnescapeMountField(*(dash + 2));
    mounts.push_back(std::move(m));
  }
  return mounts;
}

bool IsNetworkFs(const std::string& t) {
  static const char* const kTypes[] = {"nfs",        "nfs4",  "cifs",       "smb3", "smbfs",
                                       "fuse.sshfs", "sshfs", "9p",         "afs",  "ceph",
                                       "glusterfs",  "davfs", "fuse.davfs2"};
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* k) { return t == k; });
}

bool IsRamFs(const std::string& t) { return t == "tmpfs" || t == "ramfs"; }

// Mount points that belong to the system rather than to the operator.
bool IsSystemMountPoint(const std::string& mp) {
  for (const char* p : {"/proc", "/sys", "/dev", "/run", "/boot/efi"}) {
    const std::size_t n = std::strlen(p);
    if (mp.compare(0, n, p) == 0 && (mp.size() == n || mp[n] == '/')) return true;
  }
  return false;
}

// What sysfs says of a block device name ("sdb1"): its disk, start and
// whether the disk is removable or an optical drive.
struct BlockFacts {
  bool known = false;
  std::string disk;  // "sdb"
  bool isPartition = false;
  std::uint64_t startSector = 0;
  std::uint64_t sectors = 0;
  bool removable = false;
  bool optical = false;
};

// An eMMC's boot areas and replay-protected area (mmcblk0boot0, mmcblk0boot1,
// mmcblk0rpmb) belong to the machine's firmware: never a card.
bool IsMmcFirmwarePart(const std::string& name) {
  if (name.rfind("mmcblk", 0) != 0) return false;
  std::size_t i = 6;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  return i > 6 && (name.compare(i, 4, "boot") == 0 || name.compare(i, 4, "rpmb") == 0);
}

// Whether a disk of /sys/block is a card: a reader's medium says it is
// removable; a built-in SD slot (mmcblk) often says it is not, and is told
// from soldered-in eMMC storage by the type of the device behind it ("SD").
bool IsCardDisk(const std::string& sysBlock, const std::string& disk) {
  if (IsMmcFirmwarePart(disk)) return false;
  std::string text;
  if (ReadSmallFile(sysBlock + "/" + disk + "/removable", text) && text == "1") return true;
  return disk.rfind("mmcblk", 0) == 0 &&
         ReadSmallFile(sysBlock + "/" + disk + "/device/type", text) && text == "SD";
}

BlockFacts LookUpBlockDevice(const std::string& rootPrefix, const std::string& name) {
  BlockFacts facts;
  const std::string sysBlock = rootPrefix + "/sys/block";
  std::string text;
  if (IsDirectory(sysBlock + "/" + name)) {
    facts.known = true;
    facts.disk = name;
  } else if (DIR* d = ::opendir(sysBlock.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string disk = e->d_name;
      if (disk == "." || disk == "..") continue;
      if (IsDirectory(sysBlock + "/" + disk + "/" + name)) {
        facts.known = true;
        facts.disk = disk;
        facts.isPartition = true;
        if (ReadSmallFile(sysBlock + "/" + disk + "/" + name + "/start", text)) {
          facts.startSector = std::strtoull(text.c_str(), nullptr, 10);
        }
        if (ReadSmallFile(sysBlock + "/" + disk + "/" + name + "/size", text)) {
          facts.sectors = std::strtoull(text.c_str(), nullptr, 10);
        }
        break;
      }
    }
    ::closedir(d);
  }
  if (!facts.known) return facts;
  facts.removable = IsCardDisk(sysBlock, facts.disk);
  facts.optical = facts.disk.rfind("sr", 0) == 0;
  if (!facts.isPartition && ReadSmallFile(sysBlock + "/" + facts.disk + "/size", text)) {
    facts.sectors = std::strtoull(text.c_str(), nullptr, 10);
  }
  return facts;
}

DriveKind KindOfFacts(const BlockFacts& facts) {
  return facts.optical     ? DriveKind::kCdRom
         : facts.removable ? DriveKind::kRemovable
                           : DriveKind::kFixed;
}

// The mount point of a block device, or "" when it is not mounted.
std::string MountPointOf(const std::string& rootPrefix, const std::string& devicePath) {
  struct stat st {};
  if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  std::ostringstream mm;
  mm << major(st.st_rdev) << ':' << minor(st.st_rdev);
  for (const auto& m : ReadMountInfo(rootPrefix)) {
    if (m.majorMinor == mm.str()) return m.mountPoint;
  }
  return {};
}

// Card readers holding a card whose file systems nobody mounted: each
// partition, or the whole card when it has none, is a removable drive read
// through its volume (the FAT reader needs no mount). A reader without a card
// has size 0 and is left out.
void AddUnmountedCards(const std::string& rootPrefix, const std::vector<MountEntry>& mounts,
                       std::vector<MachineDrive>& out) {
  const std::string sysBlock = rootPrefix + "/sys/block";
  std::vector<std::string> readers;
  if (DIR* dir = ::opendir(sysBlock.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind("sd", 0) == 0 || name.rfind("mmcblk", 0) == 0) readers.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(readers.begin(), readers.end());
  auto mounted = [&mounts](const std::string& name) {
    return std::any_of(mounts.begin(), mounts.end(),
                       [&name](const MountEntry& m) { return BaseName(m.source) == name; });
  };
  std::string text;
  for (const auto& disk : readers) {
    if (!IsCardDisk(sysBlock, disk)) continue;
    if (!ReadSmallFile(sysBlock + "/" + disk + "/size", text) ||
        std::strtoull(text.c_str(), nullptr, 10) == 0) {
      continue;
    }
    std::vector<std::string> parts;
    if (DIR* dir = ::opendir((sysBlock + "/" + disk).c_str())) {
      while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(disk, 0) == 0 && name != disk &&
            ReadSmallFile(sysBlock + "/" + disk + "/" + name + "/partition", text)) {
          parts.push_back(name);
        }
      }
      ::closedir(dir);
    }
    std::sort(parts.begin(), parts.end());
    if (parts.empty()) parts.push_back(disk);  // a card formatted without a partition table
    for (const auto& part : parts) {
      if (mounted(part) || mounted(disk)) continue;
      const BlockFacts facts = LookUpBlockDevice(rootPrefix, part);
      MachineDrive d;
      d.kind = DriveKind::kRemovable;
      d.volumePath = "/dev/" + part;
      d.diskPath = "/dev/" + disk;
      d.key = d.volumePath;
      d.source = d.volumePath + " (not mounted)";
      if (facts.isPartition) {
        d.volumeOffset = SectorsToBytesCapped(facts.startSector, UINT64_MAX);
        d.volumeLength = SectorsToBytesCapped(facts.sectors, UINT64_MAX);
      }
      out.push_back(std::move(d));
    }
  }
}

// "major:minor" of a device number, as sysfs names it.
std::string MajorMinor(dev_t dev) {
  std::ostringstream mm;
  mm << major(dev) << ':' << minor(dev);
  return mm.str();
}

bool ReadLine(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in || !std::getline(in, out)) return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return true;
}

// sysfs' folder of a block device number, and of its whole disk.
struct BlockPlace {
  std::string self;  // /sys/dev/block/M:m, resolved
  std::string disk;  // the whole disk's folder (self for a whole disk)
};

bool PlaceOfBlockDevice(dev_t dev, BlockPlace& place) {
  char resolved[4096];
  const std::string link = "/sys/dev/block/" + MajorMinor(dev);
  if (::realpath(link.c_str(), resolved) == nullptr) return false;
  place.self = resolved;
  struct stat st {};
  place.disk = place.self;
  if (::stat((place.self + "/partition").c_str(), &st) == 0) {
    place.disk = place.self.substr(0, place.self.rfind('/'));
  }
  return true;
}

// The device numbers of a disk and of every partition on it.
std::set<dev_t> DeviceNumbersOfDisk(const std::string& diskFolder) {
  std::set<dev_t> numbers;
  const auto take = [&numbers](const std::string& folder) {
    std::string text;
    unsigned int maj = 0, min = 0;
    if (ReadLine(folder + "/dev", text) && std::sscanf(text.c_str(), "%u:%u", &maj, &min) == 2)
      numbers.insert(makedev(maj, min));
  };
  take(diskFolder);
  if (DIR* d = ::opendir(diskFolder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::stat((diskFolder + "/" + name + "/partition").c_str(), &st) == 0)
        take(diskFolder + "/" + name);
    }
    ::closedir(d);
  }
  return numbers;
}

// What a source's device or image paths are on this machine.
struct SourceIdentity {
  std::set<dev_t> devices;                       // block devices of the disk being read
  std::set<std::pair<dev_t, ino_t>> imageFiles;  // image files being read
};

SourceIdentity IdentityOf(const std::vector<std::string>& paths) {
  SourceIdentity id;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISBLK(st.st_mode)) {
      BlockPlace place;
      id.devices.insert(st.st_rdev);
      if (PlaceOfBlockDevice(st.st_rdev, place)) {
        const std::set<dev_t> all = DeviceNumbersOfDisk(place.disk);
        id.devices.insert(all.begin(), all.end());
      }
    } else if (S_ISREG(st.st_mode)) {
      id.imageFiles.insert({st.st_dev, st.st_ino});
    }
  }
  return id;
}

// Whether the file system on device `dev` lies on the source: the device is
// one of the source's, or a loop device (or a partition of one) whose
// backing file is a source image.
bool FileSystemOnSource(dev_t dev, const SourceIdentity& id) {
  if (id.devices.count(dev) != 0) return true;
  BlockPlace place;
  if (!PlaceOfBlockDevice(dev, place)) return false;
  std::string backing;
  if (!ReadLine(place.disk + "/loop/backing_file", backing)) return false;
  struct stat st {};
  if (::stat(backing.c_str(), &st) != 0) return false;
  if (id.imageFiles.count({st.st_dev, st.st_ino}) != 0) return true;
  return id.devices.count(st.st_dev) != 0;  // an image kept on the source itself
}

}  // namespace

std::vector<MachineDrive> MachineDrives(const std::string& rootPrefix) {
  std::vector<MachineDrive> out;
  std::vector<MountEntry> mounts = ReadMountInfo(rootPrefix);
  // The root file system is the system drive and takes C: when it is free.
  std::stable_partition(mounts.begin(), mounts.end(),
                        [](const MountEntry& m) { return m.mountPoint == "/"; });
  std::vector<std::string> seen;
  for (const auto& m : mounts) {
    if (IsSystemMountPoint(m.mountPoint)) continue;
    MachineDrive d;
    d.rootDir = rootPrefix + m.mountPoint;
    d.source = m.source + " on " + m.mountPoint;
    if (IsNetworkFs(m.fsType)) {
      d.kind = DriveKind::kRemote;
    } else if (IsRamFs(m.fsType)) {
      d.kind = DriveKind::kRamDisk;
    } else if (m.source.rfind("/dev/", 0) == 0) {
      // One letter per device, however often it is mounted.
      if (std::find(seen.begin(), seen.end(), m.majorMinor) != seen.end()) continue;
      seen.push_back(m.majorMinor);
      const BlockFacts facts = LookUpBlockDevice(rootPrefix, BaseName(m.source));
      d.kind = KindOfFacts(facts);
      d.volumePath = m.source;
      if (facts.known) {
        d.diskPath = "/dev/" + facts.disk;
        if (facts.isPartition) {
          d.volumeOffset = SectorsToBytesCapped(facts.startSector, UINT64_MAX);
          d.volumeLength = SectorsToBytesCapped(facts.sectors, UINT64_MAX);
        }
      }
    } else {
      continue;  // pseudo file systems are no drives
    }
    d.key = d.volumePath.empty() ? d.rootDir : d.volumePath;
    out.push_back(std::move(d));
  }
  AddUnmountedCards(rootPrefix, mounts, out);
  return out;
}

bool DescribeBlockDevice(const std::string& rootPrefix, const std::string& path,
                         MachineDrive& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  const BlockFacts facts = LookUpBlockDevice(rootPrefix, BaseName(path));
  out.kind = KindOfFacts(facts);
  out.rootDir = MountPointOf(rootPrefix, path);
  if (facts.known && facts.isPartition) {
    out.volumePath = path;
    out.diskPath = "/dev/" + facts.disk;
    out.volumeOffset = SectorsToBytesCapped(facts.startSector, UINT64_MAX);
    out.volumeLength = SectorsToBytesCapped(facts.sectors, UINT64_MAX);
  }
  return true;
}

void ForgetDeviceGrants() { ForgetDiskServiceDescriptors(); }

bool FolderOnSources(const std::string& folder, const std::vector<std::string>& sourcePaths) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  return FileSystemOnSource(st.st_dev, IdentityOf(sourcePaths));
}

bool SourcesShareMedium(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const SourceIdentity ia = IdentityOf(a);
  const SourceIdentity ib = IdentityOf(b);
  for (const auto& image : ib.imageFiles)
    if (ia.imageFiles.count(image) != 0) return true;
  for (const dev_t dev : ib.devices)
    if (ia.devices.count(dev) != 0) return true;
  return false;
}

}  // namespace cardlark::host
