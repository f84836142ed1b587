#include "platform/drivetable.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>

#include "platform/diskservice.h"
#include "platform/partitiontable.h"
#include "platform/paths.h"
#include "platform/sectors.h"
#include "platform/sourceaccess.h"

namespace cardlark {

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

}  // namespace

bool FindVolumeInDisk(BlockDevice& disk, std::uint64_t& offset, std::uint64_t& length) {
  offset = 0;
  length = disk.Size();
  std::uint8_t s[512];
  if (ReadChecked(disk, 0, s, sizeof s) != static_cast<std::int64_t>(sizeof s)) return false;
  const std::optional<PartitionTable> table = DecodePartitionTable(s);
  if (!table) return false;
  // Only a proper partition places the volume; otherwise the whole disk is it.
  const std::optional<ChosenPartition> chosen = ChooseVolumePartition(*table, disk.Size());
  if (!chosen || !chosen->proper) return false;
  offset = SectorToByte(chosen->firstSector);
  length = std::min<std::uint64_t>(SectorToByte(chosen->sectorCount), disk.Size() - offset);
  return true;
}

struct DriveTable::Impl {
  DriveTableOptions options;
  std::map<char, DriveInfo> drives;
  // Disks by number: a path or an in-memory device.
  struct Disk {
    std::string path;
    std::shared_ptr<BlockDevice> memory;
  };
  std::vector<Disk> disks;
  mutable std::map<char, std::shared_ptr<VolumeFileSystem>> fileSystems;
  mutable std::map<char, bool> probed;

  int NumberDisk(const std::string& path, std::shared_ptr<BlockDevice> memory) {
    for (std::size_t i = 0; i < disks.size(); ++i) {
      if (memory ? disks[i].memory == memory : (!disks[i].memory && disks[i].path == path)) {
        return static_cast<int>(i);
      }
    }
    disks.push_back({path, std::move(memory)});
    return static_cast<int>(disks.size() - 1);
  }

  void Put(DriveInfo d) {
    fileSystems.erase(d.letter);
    probed.erase(d.letter);
    drives[d.letter] = std::move(d);
  }

  char FreeLetterFrom(char first) const {
    for (char c = first; c <= 'Z'; ++c) {
      if (!drives.count(c)) return c;
    }
    return 0;
  }

  // Letters given to the machine's drives during this run, by what each
  // stands for (its device, or its mount point when it has none).
  std::map<std::string, char> letterOfSource;

  // The letter of a machine drive: the one it had before, else the first
  // free letter from C: that was never given to another drive; 0 when none.
  char LetterForMachineDrive(const std::string& key) {
    const auto known = letterOfSource.find(key);
    if (known != letterOfSource.end()) return drives.count(known->second) ? 0 : known->second;
    for (char c = 'C'; c <= 'Z'; ++c) {
      if (drives.count(c)) continue;
      const bool given = std::any_of(letterOfSource.begin(), letterOfSource.end(),
                                     [c](const auto& entry) { return entry.second == c; });
      if (given) continue;
      letterOfSource[key] = c;
      return c;
    }
    return 0;
  }
  void AddUnmountedCards(const std::vector<MountEntry>& mounts);

  // The mount point of a block device, or "" when it is not mounted.
  std::string MountPointOf(const std::string& devicePath) const {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    std::ostringstream mm;
    mm << major(st.st_rdev) << ':' << minor(st.st_rdev);
    for (const auto& m : ReadMountInfo(options.rootPrefix)) {
      if (m.majorMinor == mm.str()) return m.mountPoint;
    }
    return {};
  }

  bool AddMapping(char letter, const std::string& path, std::string* error);
  // A whole disk (an image file or a disk device): its number, and its volume
  // as its partition table places it.
  void TakeWholeDisk(const std::string& path, DriveInfo& d) {
    d.diskPath = path;
    d.volumePath = path;
    d.diskNumber = NumberDisk(path, nullptr);
    if (auto dev = OpenFileDevice(path)) FindVolumeInDisk(*dev, d.volumeOffset, d.volumeLength);
  }
  void AddAutoDrives();
};

bool DriveTable::Impl::AddMapping(char letter, const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error) *error = "cannot use " + path + ": " + std::strerror(errno);
    return false;
  }
  DriveInfo d;
  d.letter = letter;
  d.source = path;
  if (S_ISDIR(st.st_mode)) {
    d.type = DRIVE_FIXED;
    d.rootDir = path;
    Put(std::move(d));
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    // An image file: a disk with a partition table, or a bare volume.
    d.type = DRIVE_REMOVABLE;
    TakeWholeDisk(path, d);
    Put(std::move(d));
    return true;
  }
  if (S_ISBLK(st.st_mode)) {
    const BlockFacts facts = LookUpBlockDevice(options.rootPrefix, BaseName(path));
    d.type = facts.optical ? DRIVE_CDROM : facts.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
    d.rootDir = MountPointOf(path);
    if (facts.known && facts.isPartition) {
      d.volumePath = path;
      d.diskPath = "/dev/" + facts.disk;
      d.volumeOffset = SectorsToBytesCapped(facts.startSector, UINT64_MAX);
      d.volumeLength = SectorsToBytesCapped(facts.sectors, UINT64_MAX);
      d.diskNumber = NumberDisk(d.diskPath, nullptr);
    } else {
      TakeWholeDisk(path, d);
    }
    Put(std::move(d));
    return true;
  }
  const char* refused = RefusedSourceKind(st.st_mode);
  if (error) {
    *error = "cannot use " + path + ": " +
             (refused ? refused : "not a directory, block device or image file");
  }
  return false;
}

void DriveTable::Impl::AddAutoDrives() {
  std::vector<MountEntry> mounts = ReadMountInfo(options.rootPrefix);
  // The root file system is the system drive and takes C: when it is free.
  std::stable_partition(mounts.begin(), mounts.end(),
                        [](const MountEntry& m) { return m.mountPoint == "/"; });
  std::vector<std::string> seen;
  for (const auto& m : mounts) {
    if (IsSystemMountPoint(m.mountPoint)) continue;
    DriveInfo d;
    d.rootDir = options.rootPrefix + m.mountPoint;
    d.source = m.source + " on " + m.mountPoint;
    if (IsNetworkFs(m.fsType)) {
      d.type = DRIVE_REMOTE;
    } else if (IsRamFs(m.fsType)) {
      d.type = DRIVE_RAMDISK;
    } else if (m.source.rfind("/dev/", 0) == 0) {
      // One letter per device, however often it is mounted.
      if (std::find(seen.begin(), seen.end(), m.majorMinor) != seen.end()) continue;
      seen.push_back(m.majorMinor);
      const BlockFacts facts = LookUpBlockDevice(options.rootPrefix, BaseName(m.source));
      d.type = facts.optical ? DRIVE_CDROM : facts.removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
      d.volumePath = m.source;
      if (facts.known) {
        d.diskPath = "/dev/" + facts.disk;
        d.diskNumber = NumberDisk(d.diskPath, nullptr);
        if (facts.isPartition) {
          d.volumeOffset = SectorsToBytesCapped(facts.startSector, UINT64_MAX);
          d.volumeLength = SectorsToBytesCapped(facts.sectors, UINT64_MAX);
        }
      }
    } else {
      continue;  // pseudo file systems are no drives
    }
    const char letter = LetterForMachineDrive(d.volumePath.empty() ? d.rootDir : d.volumePath);
    if (letter == 0) continue;
    d.letter = letter;
    d.fromMachine = true;
    Put(std::move(d));
  }
  AddUnmountedCards(mounts);
}

// Card readers holding a card whose file systems nobody mounted: each
// partition, or the whole card when it has none, is a removable drive read
// through its volume (the FAT reader needs no mount). A reader without a card
// has size 0 and is left out.
void DriveTable::Impl::AddUnmountedCards(const std::vector<MountEntry>& mounts) {
  const std::string sysBlock = options.rootPrefix + "/sys/block";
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
      const BlockFacts facts = LookUpBlockDevice(options.rootPrefix, part);
      DriveInfo d;
      d.type = DRIVE_REMOVABLE;
      d.volumePath = "/dev/" + part;
      d.diskPath = "/dev/" + disk;
      d.diskNumber = NumberDisk(d.diskPath, nullptr);
      d.source = d.volumePath + " (not mounted)";
      if (facts.isPartition) {
        d.volumeOffset = SectorsToBytesCapped(facts.startSector, UINT64_MAX);
        d.volumeLength = SectorsToBytesCapped(facts.sectors, UINT64_MAX);
      }
      const char letter = LetterForMachineDrive(d.volumePath);
      if (letter == 0) continue;
      d.letter = letter;
      d.fromMachine = true;
      Put(std::move(d));
    }
  }
}

DriveTable& DriveTable::Instance() {
  static DriveTable table;
  return table;
}

bool DriveTable::Configure(const DriveTableOptions& options, std::string* error) {
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  for (const auto& [rawLetter, path] : options.mappings) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rawLetter)));
    if (letter < 'A' || letter > 'Z') {
      if (error) *error = std::string("not a drive letter: ") + rawLetter;
      return false;
    }
    if (!impl->AddMapping(letter, path, error)) return false;
  }
  if (options.autoDrives) impl->AddAutoDrives();
  impl_ = std::move(impl);
  return true;
}

bool DriveTable::Refresh() {
  if (!impl_ || !impl_->options.autoDrives) return false;
  ForgetDiskServiceDescriptors();
  auto fresh = std::make_shared<Impl>();
  fresh->options = impl_->options;
  fresh->letterOfSource = impl_->letterOfSource;
  fresh->disks = impl_->disks;  // disk numbers keep their meaning too
  for (const auto& [letter, drive] : impl_->drives) {
    if (!drive.fromMachine) fresh->drives[letter] = drive;
  }
  fresh->AddAutoDrives();
  auto describe = [](const Impl& impl) {
    std::string all;
    for (const auto& [letter, d] : impl.drives) {
      all += std::string(1, letter) + '\t' + std::to_string(d.type) + '\t' + d.rootDir + '\t' +
             d.volumePath + '\n';
    }
    return all;
  };
  const bool changed = describe(*fresh) != describe(*impl_);
  // Swapped even when nothing changed: another card in the same reader must
  // not be read through what was probed of the last one.
  impl_ = std::move(fresh);
  return changed;
}

void DriveTable::MapMemoryDisk(char letter, UINT type, std::shared_ptr<BlockDevice> disk) {
  if (!impl_) impl_ = std::make_shared<Impl>();
  DriveInfo d;
  d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  d.type = type;
  d.source = "memory";
  d.memoryDisk = disk;
  d.diskNumber = impl_->NumberDisk({}, disk);
  FindVolumeInDisk(*disk, d.volumeOffset, d.volumeLength);
  impl_->Put(std::move(d));
}

void DriveTable::AddDrive(const DriveInfo& drive) {
  if (!impl_) impl_ = std::make_shared<Impl>();
  DriveInfo d = drive;
  d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(d.letter)));
  if (d.diskNumber < 0 && (!d.diskPath.empty() || d.memoryDisk)) {
    d.diskNumber = impl_->NumberDisk(d.diskPath, d.memoryDisk);
  }
  impl_->Put(std::move(d));
}

void DriveTable::Clear() { impl_ = std::make_shared<Impl>(); }

char DriveTable::MapPathToFreeLetter(const std::string& path, std::string* error) {
  if (!impl_) impl_ = std::make_shared<Impl>();
  for (char c = 'Z'; c >= 'C'; --c) {
    if (!impl_->drives.count(c)) {
      return impl_->AddMapping(c, path, error) ? c : 0;
    }
  }
  if (error) *error = "no free drive letter for " + path;
  return 0;
}

namespace {

// An absolute host path without "." and ".." components, symbolic links
// resolved where the path exists, and no trailing slash ("/" stays "/").
std::string ComparablePath(const std::string& path) {
  std::string p = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    p = real;
    std::free(real);
  }
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      if (cur == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!cur.empty() && cur != ".") {
        parts.push_back(cur);
      }
      cur.clear();
    } else {
      cur += p[i];
    }
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The rest of `path` below `root` ("" for the root itself), or false when
// `root` does not hold it. Both come from ComparablePath.
bool PathBelow(const std::string& root, const std::string& path, std::string& rest) {
  if (root == "/") {
    rest = path.substr(1);
    return true;
  }
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) {
    rest.clear();
    return true;
  }
  if (path[root.size()] != '/') return false;
  rest = path.substr(root.size() + 1);
  return true;
}

std::string DrivePathText(char letter, const std::string& rest) {
  std::string out = std::string(1, letter) + ":\\";
  for (char c : rest) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace

std::string DriveTable::DrivePathOf(const std::string& hostDir, bool mapOutside) {
  if (hostDir.empty() || hostDir[0] != '/') return "";
  const std::string dir = ComparablePath(hostDir);
  // The drive whose root directory holds the directory most closely.
  char best = 0;
  std::size_t bestLength = 0;
  std::string bestRest;
  for (const DriveInfo& d : Drives()) {
    if (d.rootDir.empty()) continue;
    const std::string root = ComparablePath(d.rootDir);
    std::string rest;
    if (PathBelow(root, dir, rest) && (best == 0 || root.size() > bestLength)) {
      best = d.letter;
      bestLength = root.size();
      bestRest = rest;
    }
  }
  if (best != 0) return DrivePathText(best, bestRest);
  if (!mapOutside) return "";
  const std::size_t slash = dir.rfind('/');
  const std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
  const char letter = MapPathToFreeLetter(parent, nullptr);
  if (letter == 0) return "";
  return DrivePathText(letter, dir == "/" ? "" : dir.substr(slash + 1));
}

const DriveInfo* DriveTable::Find(char letter) const {
  if (!impl_) return nullptr;
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const auto it = impl_->drives.find(up);
  return it == impl_->drives.end() ? nullptr : &it->second;
}

std::vector<DriveInfo> DriveTable::Drives() const {
  std::vector<DriveInfo> out;
  if (!impl_) return out;
  for (const auto& [letter, d] : impl_->drives) out.push_back(d);
  return out;
}

std::shared_ptr<BlockDevice> DriveTable::OpenVolume(char letter) const {
  const DriveInfo* d = Find(letter);
  if (d == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  std::shared_ptr<BlockDevice> base;
  std::uint64_t offset = d->volumeOffset;
  if (d->memoryDisk) {
    base = d->memoryDisk;
  } else if (!d->volumePath.empty()) {
    base = OpenFileDevice(d->volumePath);
    // A partition device starts at its own byte 0; only an image or a whole
    // disk needs the partition's offset.
    if (base && d->volumePath != d->diskPath) offset = 0;
  } else {
    errno = ENODEV;  // a folder drive has no volume to read
    return nullptr;
  }
  if (!base) return nullptr;
  const std::uint64_t length =
      d->volumeLength ? d->volumeLength : base->Size() - std::min(offset, base->Size());
  return MakeRegionDevice(base, offset, length);
}

std::shared_ptr<BlockDevice> DriveTable::OpenDisk(int diskNumber) const {
  if (!impl_ || diskNumber < 0 || static_cast<std::size_t>(diskNumber) >= impl_->disks.size()) {
    errno = ENOENT;
    return nullptr;
  }
  const auto& disk = impl_->disks[static_cast<std::size_t>(diskNumber)];
  if (disk.memory) return disk.memory;
  return OpenFileDevice(disk.path);
}

std::uint64_t DriveTable::DiskSize(int diskNumber) const {
  auto dev = OpenDisk(diskNumber);
  return dev ? dev->Size() : 0;
}

VolumeFileSystem* DriveTable::FileSystemOf(char letter) const {
  const DriveInfo* d = Find(letter);
  if (d == nullptr || !d->rootDir.empty()) return nullptr;
  if (impl_->probed[d->letter]) {
    auto it = impl_->fileSystems.find(d->letter);
    return it == impl_->fileSystems.end() ? nullptr : it->second.get();
  }
  const auto& probe = GetVolumeFileSystemProbe();
  if (!probe) return nullptr;
  // A volume that does not open now (no permission yet, no medium) is tried
  // again next time, and each failure is noted for the operator.
  auto volume = OpenVolume(d->letter);
  if (!volume) return nullptr;
  errno = 0;
  std::shared_ptr<VolumeFileSystem> fs = probe(volume);
  if (!fs && errno != 0) {
    // The medium failed in the boot sector: an unreadable drive, not one
    // without a file system; asked again next time.
    NoteSourceFailure(VolumeSourcePath(*d), errno);
    return nullptr;
  }
  impl_->probed[d->letter] = true;
  if (!fs) return nullptr;
  impl_->fileSystems[d->letter] = fs;
  return fs.get();
}

bool ParseDriveOptions(const std::vector<std::string>& args, DriveTableOptions& options,
                       std::vector<std::string>& rest, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    if (a == "--no-auto-drives") {
      options.autoDrives = false;
      continue;
    }
    if (a == "--drive") {
      if (i + 1 >= args.size()) {
        if (error) *error = "--drive needs L=PATH";
        return false;
      }
      value = args[++i];
    } else if (a.rfind("--drive=", 0) == 0) {
      value = a.substr(8);
    } else {
      rest.push_back(a);
      continue;
    }
    if (value.size() < 3 || value[1] != '=' ||
        !std::isalpha(static_cast<unsigned char>(value[0]))) {
      if (error) *error = "--drive takes L=PATH, not " + value;
      return false;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    // Taking the last of two would silently drop a mapping the operator asked for.
    for (const auto& mapping : options.mappings) {
      if (mapping.first == letter) {
        if (error) *error = std::string("--drive ") + letter + ": is given twice";
        return false;
      }
    }
    options.mappings.emplace_back(letter, value.substr(2));
  }
  return true;
}

std::string VolumeSourcePath(const DriveInfo& drive) {
  if (!drive.volumePath.empty()) return drive.volumePath;
  if (!drive.diskPath.empty()) return drive.diskPath;
  return drive.memoryDisk ? "disk image in memory" : drive.rootDir;
}

std::string DriveTable::HostPathOf(const std::string& drivePath) const {
  if (drivePath.size() < 3 || drivePath[1] != ':' || drivePath[2] != '\\') return std::string();
  const DriveInfo* drive =
      Find(static_cast<char>(std::toupper(static_cast<unsigned char>(drivePath[0]))));
  if (drive == nullptr || drive->rootDir.empty()) return std::string();
  std::string host = drive->rootDir;
  if (host.back() != '/') host += '/';
  for (std::size_t i = 3; i < drivePath.size(); ++i)
    host += drivePath[i] == '\\' ? '/' : drivePath[i];
  return host;
}

std::string ShownPathOf(const std::string& drivePath) {
  const std::string host = DriveTable::Instance().HostPathOf(drivePath);
  if (!host.empty() || drivePath.size() < 3) return host;
  const DriveInfo* drive = DriveTable::Instance().Find(
      static_cast<char>(std::toupper(static_cast<unsigned char>(drivePath[0]))));
  if (drive == nullptr || !drive->rootDir.empty()) return std::string();
  if (drive->volumePath.empty() && drive->diskPath.empty() && !drive->memoryDisk)
    return std::string();
  // The path inside the volume's file system, which only the FAT reader
  // serves, after the image or device that holds it.
  return VolumeSourcePath(*drive) + " (FAT) " + drivePath.substr(2);
}

std::string ShowHostPaths(const std::string& text) {
  std::string shown;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool startsPath = i + 2 < text.size() &&
                            std::isalpha(static_cast<unsigned char>(text[i])) &&
                            text[i + 1] == ':' && text[i + 2] == '\\' &&
                            (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
    if (!startsPath) {
      shown += text[i++];
      continue;
    }
    // A name may hold spaces: the path runs to the end of its line, or to a
    // character no Windows name holds.
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r' &&
           std::string_view("\"<>|").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    const std::string host = ShownPathOf(text.substr(i, end - i));
    shown += host.empty() ? text.substr(i, end - i) : host;
    i = end;
  }
  return shown;
}

std::string DescribeDrive(const DriveInfo& drive) {
  const std::string name = std::string(1, drive.letter) + ": ";
  if (drive.memoryDisk) return name + "disk image in memory";
  if (!drive.rootDir.empty()) {
    if (drive.volumePath.empty()) return name + "folder " + drive.rootDir;
    return name + drive.rootDir + ", device " + drive.volumePath;
  }
  if (drive.volumePath.empty()) return name + "no folder, device or image";
  struct stat st {};
  const bool image = ::stat(drive.volumePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return name + (image ? "image file " : "device ") + drive.volumePath;
}

}  // namespace cardlark
