#include "platform/drivetable.h"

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

#include "platform/host.h"
#include "platform/partitiontable.h"
#include "platform/paths.h"
#include "platform/sectors.h"
#include "platform/sourceaccess.h"

namespace cardlark {

namespace {

UINT DriveTypeOf(host::DriveKind kind) {
  switch (kind) {
    case host::DriveKind::kRemovable:
      return DRIVE_REMOVABLE;
    case host::DriveKind::kFixed:
      return DRIVE_FIXED;
    case host::DriveKind::kCdRom:
      return DRIVE_CDROM;
    case host::DriveKind::kRemote:
      return DRIVE_REMOTE;
    case host::DriveKind::kRamDisk:
      return DRIVE_RAMDISK;
  }
  return DRIVE_UNKNOWN;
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

  // The letter of a machine drive: the one it had before, else its own
  // letter when the system gives it one, else the first free letter from C:
  // that was never given to another drive; 0 when none.
  char LetterForMachineDrive(const std::string& key, char ownLetter) {
    const auto known = letterOfSource.find(key);
    if (known != letterOfSource.end()) return drives.count(known->second) ? 0 : known->second;
    if (ownLetter != 0) {
      if (drives.count(ownLetter)) return 0;
      letterOfSource[key] = ownLetter;
      return ownLetter;
    }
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
  host::EntryStatus st;
  if (!host::StatusOf(path, /*followLinks=*/true, st)) {
    if (error) *error = "cannot use " + path + ": " + std::strerror(errno);
    return false;
  }
  DriveInfo d;
  d.letter = letter;
  d.source = path;
  if (st.kind == host::EntryKind::kFolder) {
    d.type = DRIVE_FIXED;
    d.rootDir = path;
    Put(std::move(d));
    return true;
  }
  if (st.kind == host::EntryKind::kFile) {
    // An image file: a disk with a partition table, or a bare volume.
    d.type = DRIVE_REMOVABLE;
    TakeWholeDisk(path, d);
    Put(std::move(d));
    return true;
  }
  host::MachineDrive device;
  if (st.kind == host::EntryKind::kBlockDevice &&
      host::DescribeBlockDevice(options.rootPrefix, path, device)) {
    d.type = DriveTypeOf(device.kind);
    d.rootDir = device.rootDir;
    if (!device.volumePath.empty()) {
      d.volumePath = device.volumePath;
      d.diskPath = device.diskPath;
      d.volumeOffset = device.volumeOffset;
      d.volumeLength = device.volumeLength;
      d.diskNumber = NumberDisk(d.diskPath, nullptr);
    } else {
      TakeWholeDisk(path, d);
    }
    Put(std::move(d));
    return true;
  }
  const char* refused = RefusedSourceKind(st.kind);
  if (error) {
    *error = "cannot use " + path + ": " +
             (refused ? refused : "not a directory, block device or image file");
  }
  return false;
}

void DriveTable::Impl::AddAutoDrives() {
  for (host::MachineDrive& m : host::MachineDrives(options.rootPrefix)) {
    DriveInfo d;
    d.type = DriveTypeOf(m.kind);
    d.rootDir = std::move(m.rootDir);
    d.volumePath = std::move(m.volumePath);
    d.diskPath = std::move(m.diskPath);
    d.volumeOffset = m.volumeOffset;
    d.volumeLength = m.volumeLength;
    d.source = std::move(m.source);
    if (!m.placeFromPartitionTable && !d.diskPath.empty()) {
      d.diskNumber = NumberDisk(d.diskPath, nullptr);
    }
    const char letter = LetterForMachineDrive(m.key, m.ownLetter);
    if (letter == 0) continue;
    if (m.placeFromPartitionTable) TakeWholeDisk(d.volumePath, d);
    d.letter = letter;
    d.fromMachine = true;
    Put(std::move(d));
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
  host::ForgetDeviceGrants();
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

using host::ComparablePath;

// The rest of `path` below `root` ("" for the root itself), or false when
// `root` does not hold it. Both come from ComparablePath.
bool PathBelow(const std::string& root, const std::string& path, std::string& rest) {
  if (path.compare(0, root.size(), root) != 0) return false;
  // A root that keeps its separator ("/", or "C:/" on Windows) holds every
  // path that starts with it.
  if (root.back() == '/') {
    rest = path.substr(root.size());
    return true;
  }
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
  if (!host::IsAbsolutePath(hostDir)) return "";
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
  if (d->volumeRefusal) {
    NoteSourceOpenFailure(d->volumePath, *d->volumeRefusal);
    errno = d->volumeRefusal->err;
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
  return host::ShownPath(host);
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
  host::EntryStatus st;
  const bool image =
      host::StatusOf(drive.volumePath, true, st) && st.kind == host::EntryKind::kFile;
  return name + (image ? "image file " : "device ") + drive.volumePath;
}

}  // namespace cardlark
