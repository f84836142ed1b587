// The drives of a Windows machine: the system's own letters
// (GetLogicalDrives, GetDriveTypeW, GetVolumeInformationW), each volume's
// place on its disk (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS), and whether a
// folder lies on a source's volume, disk or image file.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host_windows/wide.h"

namespace cardlark::host {

namespace {

std::string VolumeDevicePath(char letter) { return std::string("\\\\.\\") + letter + ":"; }
std::string DiskDevicePath(DWORD number) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(number); }

// Where a volume lies: its disk and byte range. False where the system does
// not say (Wine, for a drive mapped to an image file, does not).
bool ExtentOf(const std::string& volumePath, DWORD& disk, std::uint64_t& offset,
              std::uint64_t& length) {
  const HANDLE h =
      ::CreateFileW(WidePath(volumePath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Room for one extent: a volume spanning disks is no card.
  VOLUME_DISK_EXTENTS extents{};
  DWORD returned = 0;
  const bool ok = ::DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents,
                                    sizeof extents, &returned, nullptr) &&
                  extents.NumberOfDiskExtents == 1;
  ::CloseHandle(h);
  if (!ok) return false;
  disk = extents.Extents[0].DiskNumber;
  offset = static_cast<std::uint64_t>(extents.Extents[0].StartingOffset.QuadPart);
  length = static_cast<std::uint64_t>(extents.Extents[0].ExtentLength.QuadPart);
  return true;
}

DriveKind KindOfDriveType(UINT type) {
  switch (type) {
    case DRIVE_REMOVABLE:
      return DriveKind::kRemovable;
    case DRIVE_CDROM:
      return DriveKind::kCdRom;
    case DRIVE_REMOTE:
      return DriveKind::kRemote;
    case DRIVE_RAMDISK:
      return DriveKind::kRamDisk;
    default:
      return DriveKind::kFixed;
  }
}

// The volume path ("\\.\E:") of the drive holding a folder; empty when it is
// on no lettered drive (a network share).
std::string VolumeOfFolder(const std::string& folder) {
  wchar_t root[MAX_PATH + 1];
  std::wstring wide = WidePath(folder);
  if (!wide.empty() && wide.back() != L'\\') wide += L'\\';
  if (!::GetVolumePathNameW(wide.c_str(), root, MAX_PATH + 1)) return {};
  const std::string r = Narrow(root);
  if (r.size() < 2 || r[1] != ':' || !std::isalpha(static_cast<unsigned char>(r[0]))) return {};
  return VolumeDevicePath(static_cast<char>(std::toupper(static_cast<unsigned char>(r[0]))));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What a set of source paths stands for: volumes and disks by their device
// paths and disk numbers, image files by volume serial and file index.
struct SourceIdentity {
  std::vector<std::string> devices;  // upper case
  std::vector<DWORD> disks;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> imageFiles;
};

SourceIdentity IdentityOf(const std::vector<std::string>& paths) {
  SourceIdentity id;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    if (IsDevicePath(path)) {
      const std::string upper = Upper(path);
      id.devices.push_back(upper);
      const std::string diskPrefix = "\\\\.\\PHYSICALDRIVE";
      if (upper.rfind(diskPrefix, 0) == 0) {
        id.disks.push_back(static_cast<DWORD>(std::stoul(upper.substr(diskPrefix.size()))));
      } else {
        DWORD disk = 0;
        std::uint64_t offset = 0, length = 0;
        if (ExtentOf(path, disk, offset, length)) id.disks.push_back(disk);
      }
      continue;
    }
    EntryStatus st;
    if (StatusOf(path, true, st) && st.kind == EntryKind::kFile) {
      id.imageFiles.emplace_back(st.fileSystem, st.fileId);
    }
  }
  return id;
}

template <typename T>
bool Shares(const std::vector<T>& a, const std::vector<T>& b) {
  return std::any_of(a.begin(), a.end(),
                     [&b](const T& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
}

}  // namespace

std::vector<MachineDrive> MachineDrives(const std::string& /*rootPrefix*/) {
  std::vector<MachineDrive> out;
  const DWORD mask = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const char letter = static_cast<char>('A' + i);
    const std::string root = std::string(1, letter) + ":/";
    const UINT type = ::GetDriveTypeW(WidePath(root).c_str());
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) continue;
    MachineDrive d;
    d.ownLetter = letter;
    d.kind = KindOfDriveType(type);
    d.key = root;
    d.source = std::string(1, letter) + ":\\";
    wchar_t label[MAX_PATH + 1];
    wchar_t fileSystem[MAX_PATH + 1];
    const bool hasFileSystem =
        ::GetVolumeInformationW(WidePath(root).c_str(), label, MAX_PATH + 1, nullptr, nullptr,
                                nullptr, fileSystem, MAX_PATH + 1) != 0;
    if (type != DRIVE_REMOTE) {
      d.volumePath = VolumeDevicePath(letter);
      DWORD disk = 0;
      if (ExtentOf(d.volumePath, disk, d.volumeOffset, d.volumeLength)) {
        d.diskPath = DiskDevicePath(disk);
      } else {
        // No disk known (Wine, for a drive mapped to an image): the device
        // is read as a whole disk, its partition table placing the volume.
        d.placeFromPartitionTable = true;
      }
    }
    // Files are read through the system where it lists the drive's root;
    // a volume it cannot list (no file system it knows) through the
    // program's own FAT reader.
    std::vector<std::string> names;
    if (hasFileSystem && ListFolder(root, names)) {
      d.rootDir = root;
      d.source += " (" + Narrow(fileSystem) + ")";
    } else if (type == DRIVE_REMOVABLE) {
      // A card the system does not read (no file system it knows, or none
      // in the reader): read through its volume, where the program's own
      // FAT reader may still find files.
      d.source += " (raw volume)";
    } else {
      continue;  // an empty optical drive, a share that is gone
    }
    out.push_back(std::move(d));
  }
  return out;
}

bool DescribeBlockDevice(const std::string& /*rootPrefix*/, const std::string& path,
                         MachineDrive& out) {
  if (!IsDevicePath(path)) return false;
  out.kind = DriveKind::kRemovable;
  const std::string upper = Upper(path);
  if (upper.size() == 6 && upper[5] == ':') {
    const std::string root = std::string(1, upper[4]) + ":/";
    out.kind = KindOfDriveType(::GetDriveTypeW(WidePath(root).c_str()));
    DWORD disk = 0;
    if (ExtentOf(path, disk, out.volumeOffset, out.volumeLength)) {
      out.volumePath = path;
      out.diskPath = DiskDevicePath(disk);
    }
  }
  return true;
}

// Access to a device is the user's or the administrator's on Windows: no
// grant is kept between two looks at the drives.
void ForgetDeviceGrants() {}

bool FolderOnSources(const std::string& folder, const std::vector<std::string>& sourcePaths) {
  const std::string volume = VolumeOfFolder(folder);
  if (volume.empty()) return false;
  return SourcesShareMedium({volume}, sourcePaths);
}

bool SourcesShareMedium(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const SourceIdentity ia = IdentityOf(a);
  const SourceIdentity ib = IdentityOf(b);
  return Shares(ia.devices, ib.devices) || Shares(ia.disks, ib.disks) ||
         Shares(ia.imageFiles, ib.imageFiles);
}

}  // namespace cardlark::host
