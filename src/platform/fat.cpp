#include "platform/fat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/bootsector.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/paths.h"
#include "platform/win32.h"

namespace cardlark {

namespace {

constexpr std::uint32_t kDirEntryBytes = 32;
// FAT allows at most 65,536 entries in a directory; nothing longer is read.
constexpr std::uint64_t kMaxDirectoryBytes = 65536ull * kDirEntryBytes;
// The FAT is read on demand through a few windows of this size, each reused
// for another piece once it is the least recently used: a chain walk streams
// through the FAT once, and memory new to the process costs a page fault per
// page, more than reading the piece again from the page cache. Two windows
// serve a chain that alternates between two parts of the FAT.
constexpr std::uint64_t kFatWindowBytes = 8 * 1024;
constexpr std::size_t kFatWindows = 2;
constexpr std::uint32_t kLongNameUnitsPerEntry = 13;
constexpr std::uint32_t kMaxLongNameEntries = 20;  // 255 characters

constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrSystem = 0x04;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kAttrLongNameMask = 0x3F;

constexpr std::uint8_t kEntryEnd = 0x00;
constexpr std::uint8_t kEntryDeleted = 0xE5;
constexpr std::uint8_t kEntryKanjiE5 = 0x05;  // a stored 0x05 stands for a leading 0xE5 byte
constexpr std::uint8_t kCaseLowerBase = 0x08;
constexpr std::uint8_t kCaseLowerExt = 0x10;

// Short names are stored in the OEM code page; code page 437 is the usual one.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendOemChar(std::string& out, std::uint8_t c, bool lower) {
  if (c < 0x80) {
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c - 'A' + 'a');
    out.push_back(static_cast<char>(c));
  } else {
    AppendUtf8(out, kCp437High[c - 0x80]);
  }
}

// UTF-16 units of a long name up to its terminator, as UTF-8. A unit that is
// half of a broken surrogate pair becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<char16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// The checksum of an 8.3 name that each of its long-name entries carries.
std::uint8_t ShortNameChecksum(const std::uint8_t* name11) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  }
  return sum;
}

// A FAT date and time as seconds since 1970, the local time read as UTC.
// Returns 0 for an unset or impossible date.
std::int64_t FatTimeToSeconds(std::uint16_t date, std::uint16_t time) {
  const unsigned day = date & 0x1F;
  const unsigned month = (date >> 5) & 0x0F;
  const int year = 1980 + (date >> 9);
  if (day == 0 || month == 0 || month > 12) return 0;
  const unsigned hour = time >> 11;
  const unsigned minute = (time >> 5) & 0x3F;
  const unsigned second = (time & 0x1F) * 2;
  return DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

// A file of the volume: byte offsets of the file map through its cluster chain,
// walked once when the file is opened and kept as runs of adjacent clusters.
class FatFileDevice final : public BlockDevice {
 public:
  struct Run {
    std::uint64_t fileOffset;
    std::uint64_t volumeOffset;
    std::uint64_t length;
  };

  FatFileDevice(std::shared_ptr<BlockDevice> volume, std::uint64_t size, std::vector<Run> runs)
      : volume_(std::move(volume)), size_(size), runs_(std::move(runs)) {
    mapped_ = runs_.empty() ? 0 : runs_.back().fileOffset + runs_.back().length;
  }

  // Returns the count read; short when the chain ends before the file's size
  // or the volume ends early, -1 with errno EIO when nothing could be read.
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    auto* out = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < len) {
      const std::uint64_t pos = off + done;
      if (pos >= mapped_ || pos >= size_) break;
      auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                                 [](std::uint64_t p, const Run& r) { return p < r.fileOffset; });
      const Run& run = *(it - 1);
      const std::uint64_t within = pos - run.fileOffset;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(len - done, run.length - within));
      const std::int64_t n = ReadChecked(*volume_, run.volumeOffset + within, out + done, want);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < want) break;
    }
    if (done == 0 && len > 0) {
      errno = EIO;
      return -1;
    }
    return static_cast<std::int64_t>(done);
  }

  std::uint64_t Size() const override { return size_; }

 private:
  std::shared_ptr<BlockDevice> volume_;
  std::uint64_t size_;
  std::vector<Run> runs_;
  std::uint64_t mapped_ = 0;
};

// One entry of a directory as found on the volume.
struct RawEntry {
  VolumeEntry entry;
  std::uint8_t attr = 0;
  std::uint32_t firstCluster = 0;
};

// Where a directory's entries live: the fixed root area, or a cluster chain.
struct DirLocation {
  bool fixedRoot = false;
  std::uint32_t firstCluster = 0;
};

// Long-name entries collected while walking a directory, waiting for the 8.3
// entry they belong to.
struct LongNameState {
  bool active = false;
  std::uint32_t nextSequence = 0;  // 0 once every part is in
  std::uint8_t checksum = 0;
  std::vector<char16_t> units;

  void Reset() {
    active = false;
    nextSequence = 0;
    units.clear();
  }

  void Take(const std::uint8_t* e) {
    const std::uint32_t sequence = e[0] & 0x1F;
    if (e[0] & 0x40) {
      Reset();
      if (sequence == 0 || sequence > kMaxLongNameEntries) return;
      active = true;
      checksum = e[13];
      units.assign(sequence * kLongNameUnitsPerEntry, 0xFFFF);
    } else if (!active || sequence == 0 || sequence != nextSequence || e[13] != checksum) {
      Reset();
      return;
    }
    static constexpr int kUnitOffsets[kLongNameUnitsPerEntry] = {1,  3,  5,  7,  9,  14, 16,
                                                                 18, 20, 22, 24, 28, 30};
    const std::size_t base = (sequence - 1) * kLongNameUnitsPerEntry;
    for (std::uint32_t i = 0; i < kLongNameUnitsPerEntry; ++i) {
      units[base + i] = static_cast<char16_t>(ReadLe16(e + kUnitOffsets[i]));
    }
    nextSequence = sequence - 1;
  }

  // The long name when every part arrived and the checksum names this 8.3
  // entry; empty otherwise.
  std::string NameFor(const std::uint8_t* e) const {
    if (!active || nextSequence != 0 || ShortNameChecksum(e) != checksum) return {};
    return Utf16ToUtf8(units);
  }
};

}  // namespace

bool ReadFatGeometry(BlockDevice& volume, FatGeometry& out) {
  std::uint8_t bs[512];
  errno = 0;
  if (ReadChecked(volume, 0, bs, sizeof bs) != static_cast<std::int64_t>(sizeof bs)) {
    // A volume too short for a boot sector holds no FAT; one whose boot
    // sector does not read keeps the medium's reason in errno.
    return false;
  }

  const BootSector boot = DecodeBootSector(bs);
  const std::uint32_t bytesPerSector = boot.bytesPerSector;
  if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 &&
      bytesPerSector != 4096) {
    return false;
  }
  const std::uint32_t sectorsPerCluster = boot.sectorsPerCluster;
  if (sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0) return false;
  const std::uint32_t reserved = boot.reservedSectors;
  const std::uint32_t fats = boot.fatCount;
  const std::uint32_t rootEntries = boot.rootEntries;
  const std::uint32_t fatSectors16 = boot.fatSectors16;
  if (reserved == 0 || fats == 0) return false;
  if (boot.media != 0xF0 && boot.media < 0xF8) return false;

  const std::uint64_t totalSectors = boot.TotalSectors();
  const std::uint64_t fatSectors = boot.FatSectors();
  if (totalSectors == 0 || fatSectors == 0) return false;
  const std::uint64_t rootDirSectors =
      (static_cast<std::uint64_t>(rootEntries) * kDirEntryBytes + bytesPerSector - 1) /
      bytesPerSector;
  const std::uint64_t metaSectors = reserved + fats * fatSectors + rootDirSectors;
  if (metaSectors >= totalSectors) return false;
  const std::uint64_t clusters = (totalSectors - metaSectors) / sectorsPerCluster;
  if (clusters == 0) return false;

  FatGeometry g;
  std::uint32_t entryBits = 0;
  std::uint32_t activeFat = 0;
  if (clusters < 4085) {
    g.type = FatType::kFat12;
    entryBits = 12;
  } else if (clusters < 65525) {
    g.type = FatType::kFat16;
    entryBits = 16;
  } else {
    g.type = FatType::kFat32;
    entryBits = 32;
    // Beyond this the cluster numbers would collide with the FAT's markers.
    if (clusters > 0x0FFFFFF5) return false;
  }
  if (g.type == FatType::kFat32) {
    if (rootEntries != 0 || fatSectors16 != 0) return false;
    if (boot.extFlags & 0x80) activeFat = boot.extFlags & 0x0F;  // mirroring off: one FAT is live
    if (activeFat >= fats) return false;
    g.rootCluster = boot.rootCluster;
    if (g.rootCluster < 2 || g.rootCluster > clusters + 1) return false;
  } else {
    if (rootEntries == 0 || fatSectors16 == 0) return false;
  }
  // The FAT must hold an entry for every cluster.
  if (fatSectors * bytesPerSector * 8 / entryBits < clusters + 2) return false;

  g.bytesPerSector = bytesPerSector;
  g.sectorsPerCluster = sectorsPerCluster;
  g.bytesPerCluster = bytesPerSector * sectorsPerCluster;
  g.fatOffset = (reserved + activeFat * fatSectors) * bytesPerSector;
  g.fatBytes = fatSectors * bytesPerSector;
  g.rootDirOffset = (reserved + fats * fatSectors) * bytesPerSector;
  g.rootDirEntries = g.type == FatType::kFat32 ? 0 : rootEntries;
  g.dataOffset = metaSectors * bytesPerSector;
  g.clusterCount = static_cast<std::uint32_t>(clusters);
  out = g;
  return true;
}

// A stretch of a cluster chain whose clusters follow each other on the volume.
struct ClusterRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// A piece of the FAT as read from the volume; shorter than asked where the
// FAT or the volume ended or the read failed.
struct FatWindow {
  std::unique_ptr<std::uint8_t[]> bytes;  // kFatWindowBytes, allocated on first use
  std::uint64_t index = UINT64_MAX;       // which piece of the FAT it holds
  std::size_t size = 0;
  std::uint64_t lastUse = 0;  // 0: never used
  bool failed = false;        // the medium failed in it: read again when next asked for
};

struct FatFileSystem::Impl {
  std::shared_ptr<BlockDevice> volume;
  FatGeometry geo;
  std::array<FatWindow, kFatWindows> fatWindows;
  std::uint64_t fatWindowUses = 0;
  // errno of the first read of the FAT or a directory that failed since the
  // current lookup began; 0 when every one was read.
  int readError = 0;

  // Reads metadata (the FAT, a directory) from the volume; a failure of the
  // medium (short or no count with errno set) is kept in readError, so that
  // a lookup it cuts short is not taken for one that found nothing.
  std::int64_t ReadMetadata(std::uint64_t off, void* buf, std::size_t len) {
    // A record placed past the volume's end is damage, not a failing medium.
    if (off >= volume->Size()) return 0;
    errno = 0;
    const std::int64_t n = ReadChecked(*volume, off, buf, len);
    if (n < static_cast<std::int64_t>(len) && errno != 0 && readError == 0) readError = errno;
    return n;
  }

  bool ValidCluster(std::uint32_t c) const { return c >= 2 && c <= geo.clusterCount + 1; }

  std::uint64_t ClusterOffset(std::uint32_t c) const {
    return geo.dataOffset + static_cast<std::uint64_t>(c - 2) * geo.bytesPerCluster;
  }

  // The piece of the FAT with this index, read into the least recently used
  // window unless one holds it. Stays valid until the next call.
  const FatWindow& FatWindowAt(std::uint64_t index) {
    FatWindow* oldest = &fatWindows[0];
    for (FatWindow& w : fatWindows) {
      if (w.index == index && !w.failed) {
        w.lastUse = ++fatWindowUses;
        return w;
      }
      if (w.lastUse < oldest->lastUse) oldest = &w;
    }
    FatWindow& w = *oldest;
    // Not zeroed: only the bytes a read delivers are ever looked at.
    if (!w.bytes) w.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kFatWindowBytes);
    const std::uint64_t start = index * kFatWindowBytes;
    const std::size_t want =
        static_cast<std::size_t>(std::min(kFatWindowBytes, geo.fatBytes - start));
    const int before = readError;
    readError = 0;
    const std::int64_t n = ReadMetadata(geo.fatOffset + start, w.bytes.get(), want);
    w.failed = readError != 0;
    if (before != 0) readError = before;  // the first failure of the lookup is its reason
    w.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    w.index = index;
    w.lastUse = ++fatWindowUses;
    return w;
  }

  // The n bytes of the FAT in use from offset off, where they all lie inside
  // the FAT and could be read: in place when one window holds them, else
  // gathered into spill (n <= 4). Null otherwise.
  const std::uint8_t* FatBytes(std::uint64_t off, std::uint32_t n, std::uint8_t* spill) {
    if (off >= geo.fatBytes || n > geo.fatBytes - off) return nullptr;
    const FatWindow* window = &FatWindowAt(off / kFatWindowBytes);
    std::uint64_t within = off % kFatWindowBytes;
    if (within + n <= window->size) return window->bytes.get() + within;
    // An entry that straddles two windows, or one cut off by a short read.
    for (std::uint32_t i = 0; i < n; ++i) {
      if (within == kFatWindowBytes) {
        window = &FatWindowAt((off + i) / kFatWindowBytes);
        within = 0;
      }
      if (within >= window->size) return nullptr;
      spill[i] = window->bytes[within++];
    }
    return spill;
  }

  // The cluster after c in its chain; nullopt at the chain's end and wherever
  // the chain is damaged (free, bad or out-of-range entry, unreadable FAT).
  std::optional<std::uint32_t> NextCluster(std::uint32_t c) {
    std::uint8_t spill[4];
    std::uint32_t v = 0;
    switch (geo.type) {
      case FatType::kFat12: {
        const std::uint8_t* p = FatBytes(static_cast<std::uint64_t>(c) + c / 2, 2, spill);
        if (p == nullptr) return std::nullopt;
        v = (c & 1) ? ReadLe16(p) >> 4 : ReadLe16(p) & 0x0FFF;
        break;
      }
      case FatType::kFat16: {
        const std::uint8_t* p = FatBytes(static_cast<std::uint64_t>(c) * 2, 2, spill);
        if (p == nullptr) return std::nullopt;
        v = ReadLe16(p);
        break;
      }
      case FatType::kFat32: {
        const std::uint8_t* p = FatBytes(static_cast<std::uint64_t>(c) * 4, 4, spill);
        if (p == nullptr) return std::nullopt;
        v = ReadLe32(p) & 0x0FFFFFFF;
        break;
      }
    }
    if (!ValidCluster(v)) return std::nullopt;
    return v;
  }

  // How many clusters from start on follow each other directly in its chain
  // (start, start + 1, ..., each entry naming the next): at least 1, at most
  // limit. FAT16 and FAT32 entries are compared in place, a window at a time.
  std::uint32_t AdjacentStretch(std::uint32_t start, std::uint64_t limit) {
    limit = std::min<std::uint64_t>(limit, std::uint64_t{geo.clusterCount} + 2 - start);
    const std::uint32_t width = geo.type == FatType::kFat32 ? 4 : 2;
    std::uint32_t length = 1;
    while (length < limit) {
      const std::uint32_t last = start + length - 1;
      const std::uint64_t off = std::uint64_t{last} * width;
      std::uint64_t entries = 0;
      const std::uint8_t* at = nullptr;
      if (geo.type != FatType::kFat12 && off < geo.fatBytes) {
        const FatWindow& window = FatWindowAt(off / kFatWindowBytes);
        const std::uint64_t within = off % kFatWindowBytes;
        if (within < window.size) {
          entries = std::min<std::uint64_t>((window.size - within) / width, limit - length);
          at = window.bytes.get() + within;
        }
      }
      if (entries == 0) {
        // FAT12, or an entry the windows cannot hand out in place.
        const std::optional<std::uint32_t> next = NextCluster(last);
        if (!next || *next != last + 1) break;
        ++length;
        continue;
      }
      const std::uint32_t followed = geo.type == FatType::kFat32
                                         ? CountFollowingEntries<4>(at, entries, last + 1)
                                         : CountFollowingEntries<2>(at, entries, last + 1);
      length += followed;
      if (followed < entries) break;
    }
    return length;
  }

  // How many of the entries at p, up to count, each name the cluster after
  // the one before (the first naming next).
  template <std::uint32_t kWidth>
  static std::uint32_t CountFollowingEntries(const std::uint8_t* p, std::uint64_t count,
                                             std::uint32_t next) {
    std::uint32_t i = 0;
    for (; i < count; ++i, p += kWidth) {
      const std::uint32_t v = kWidth == 4 ? ReadLe32(p) & 0x0FFFFFFF : ReadLe16(p);
      if (v != next + i) break;
    }
    return i;
  }

  // The chain starting at first as runs of adjacent clusters, at most
  // maxClusters clusters in all. Stops at the chain's end, at damage, and
  // before a cluster it has already visited (a loop or a chain that runs into
  // itself).
  std::vector<ClusterRun> Chain(std::uint32_t first, std::uint64_t maxClusters) {
    std::vector<ClusterRun> runs;
    if (!ValidCluster(first) || maxClusters == 0) return runs;
    maxClusters = std::min<std::uint64_t>(maxClusters, geo.clusterCount);
    std::uint64_t walked = 0;
    std::uint32_t start = first;
    // Brent's cycle finding over the runs' first clusters: a run's first
    // cluster decides the rest of the chain, so a loop brings one back within a
    // few rounds of the loop's length in runs, and a looping chain is not
    // followed all the way to maxClusters.
    std::uint32_t tortoise = first;
    std::uint64_t power = 1;
    std::uint64_t distance = 0;
    for (;;) {
      const std::uint32_t length = AdjacentStretch(start, maxClusters - walked);
      runs.push_back({start, length});
      walked += length;
      if (walked >= maxClusters) break;
      const std::optional<std::uint32_t> next = NextCluster(start + length - 1);
      if (!next) break;
      start = *next;
      if (start == tortoise) break;  // a repeat: the runs so far end before it
      if (++distance == power) {
        tortoise = start;
        power *= 2;
        distance = 0;
      }
    }
    CutAtFirstRepeat(runs);
    return runs;
  }

  // Ends the chain before the first cluster that an earlier part of it
  // already holds. A chain of one run holds no cluster twice; otherwise each
  // run is marked in a bitmap of the clusters the runs span, a word at a time.
  static void CutAtFirstRepeat(std::vector<ClusterRun>& runs) {
    if (runs.size() < 2) return;
    std::uint32_t low = runs[0].first;
    std::uint32_t high = 0;
    for (const ClusterRun& r : runs) {
      low = std::min(low, r.first);
      high = std::max(high, r.first + r.count);
    }
    std::vector<std::uint64_t> seen((high - low + 63) / 64);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::uint32_t from = runs[i].first - low;
      const std::uint32_t repeat = MarkBits(seen, from, from + runs[i].count);
      if (repeat != from + runs[i].count) {
        runs[i].count = repeat - from;
        runs.resize(runs[i].count > 0 ? i + 1 : i);
        return;
      }
    }
  }

  // Sets bits [from, to) and returns the first of them that was set already;
  // to when none was (then every one is set).
  static std::uint32_t MarkBits(std::vector<std::uint64_t>& bits, std::uint32_t from,
                                std::uint32_t to) {
    std::uint32_t at = from;
    while (at < to) {
      const std::uint32_t bit = at % 64;
      const std::uint32_t take = std::min<std::uint32_t>(64 - bit, to - at);
      const std::uint64_t mask = (take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1)
                                 << bit;
      std::uint64_t& word = bits[at / 64];
      if (word & mask) return at - bit + static_cast<std::uint32_t>(std::countr_zero(word & mask));
      word |= mask;
      at += take;
    }
    return to;
  }

  // Appends the clusters of a run of a directory to bytes, one at a time up to
  // the cluster that holds the directory's end marker (then `ended` is set).
  // Returns false once the directory has ended there or a cluster could not be
  // read whole.
  bool ReadDirectoryClusters(const ClusterRun& run, std::vector<std::uint8_t>& bytes, bool& ended) {
    for (std::uint32_t i = 0; i < run.count; ++i) {
      const std::size_t start = bytes.size();
      bytes.resize(start + geo.bytesPerCluster);
      const std::int64_t n =
          ReadMetadata(ClusterOffset(run.first + i), bytes.data() + start, geo.bytesPerCluster);
      bytes.resize(start + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n != static_cast<std::int64_t>(geo.bytesPerCluster)) return false;
      for (std::size_t e = start; e < bytes.size(); e += kDirEntryBytes) {
        if (bytes[e] == kEntryEnd) {
          ended = true;
          return false;
        }
      }
    }
    return true;
  }

  // The bytes of a directory, up to the cluster holding its end marker.
  std::vector<std::uint8_t> ReadDirectoryBytes(const DirLocation& loc) {
    std::vector<std::uint8_t> bytes;
    if (loc.fixedRoot) {
      bytes.resize(static_cast<std::size_t>(geo.rootDirEntries) * kDirEntryBytes);
      const std::int64_t n = ReadMetadata(geo.rootDirOffset, bytes.data(), bytes.size());
      bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
      const std::uint64_t maxClusters =
          (kMaxDirectoryBytes + geo.bytesPerCluster - 1) / geo.bytesPerCluster;
      // A FAT entry of the chain that could not be read matters only when the
      // directory goes on past the clusters that were found.
      const int before = readError;
      const std::vector<ClusterRun> runs = Chain(loc.firstCluster, maxClusters);
      const int chainError = readError;
      readError = before;
      bool ended = false;
      for (const ClusterRun& run : runs) {
        if (!ReadDirectoryClusters(run, bytes, ended)) break;
      }
      if (!ended && readError == 0) readError = chainError;
    }
    bytes.resize(bytes.size() - bytes.size() % kDirEntryBytes);
    return bytes;
  }

  // A directory as last decoded: its bytes and the entries they gave.
  struct DecodedDirectory {
    std::vector<std::uint8_t> bytes;
    std::vector<RawEntry> entries;
  };
  static constexpr std::size_t kMaxDecodedDirectories = 256;
  std::map<std::pair<bool, std::uint32_t>, DecodedDirectory> decoded;
  std::uint64_t decodings = 0;

  // The live entries of a directory: no deleted entries, volume labels, "."
  // or "..". Every lookup reads the directory again (the medium may have
  // changed), but its entries are decoded again only when its bytes differ
  // from those decoded before: a path's folders are decoded once for all the
  // names looked up in them. The reference holds until the next call.
  const std::vector<RawEntry>& ReadDirectory(const DirLocation& loc) {
    std::vector<std::uint8_t> bytes = ReadDirectoryBytes(loc);
    const std::pair<bool, std::uint32_t> key{loc.fixedRoot, loc.firstCluster};
    auto it = decoded.find(key);
    if (it != decoded.end() && it->second.bytes == bytes) return it->second.entries;
    if (it == decoded.end()) {
      if (decoded.size() >= kMaxDecodedDirectories) decoded.clear();
      it = decoded.emplace(key, DecodedDirectory{}).first;
    }
    it->second.entries = DecodeDirectory(bytes);
    it->second.bytes = std::move(bytes);
    ++decodings;
    return it->second.entries;
  }

  std::vector<RawEntry> DecodeDirectory(const std::vector<std::uint8_t>& bytes) const {
    std::vector<RawEntry> entries;
    LongNameState longName;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kDirEntryBytes) {
      const std::uint8_t* e = bytes.data() + pos;
      if (e[0] == kEntryEnd) break;
      if (e[0] == kEntryDeleted) {
        longName.Reset();
        continue;
      }
      const std::uint8_t attr = e[11];
      if ((attr & kAttrLongNameMask) == kAttrLongName) {
        longName.Take(e);
        continue;
      }
      const std::string longText = longName.NameFor(e);
      longName.Reset();
      if (attr & kAttrVolumeLabel) continue;
      if (e[0] == '.' || e[0] == ' ') continue;  // "." and "..", or a blank name

      RawEntry raw;
      std::string base, ext, baseShown, extShown;
      int baseLen = 8, extLen = 3;
      while (baseLen > 0 && e[baseLen - 1] == ' ') --baseLen;
      while (extLen > 0 && e[8 + extLen - 1] == ' ') --extLen;
      for (int i = 0; i < baseLen; ++i) {
        const std::uint8_t c = (i == 0 && e[0] == kEntryKanjiE5) ? kEntryDeleted : e[i];
        AppendOemChar(base, c, false);
        AppendOemChar(baseShown, c, (e[12] & kCaseLowerBase) != 0);
      }
      for (int i = 0; i < extLen; ++i) {
        AppendOemChar(ext, e[8 + i], false);
        AppendOemChar(extShown, e[8 + i], (e[12] & kCaseLowerExt) != 0);
      }
      raw.entry.shortName = ext.empty() ? base : base + "." + ext;
      raw.entry.name = !longText.empty()
                           ? longText
                           : (extShown.empty() ? baseShown : baseShown + "." + extShown);
      raw.attr = attr;
      const std::uint32_t shown =
          attr & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
      raw.entry.attributes = shown != 0 ? shown : FILE_ATTRIBUTE_NORMAL;
      raw.entry.size = (attr & kAttrDirectory) ? 0 : ReadLe32(e + 28);
      raw.entry.mtime = FatTimeToSeconds(ReadLe16(e + 24), ReadLe16(e + 22));
      raw.firstCluster = ReadLe16(e + 26);
      if (geo.type == FatType::kFat32)
        raw.firstCluster |= static_cast<std::uint32_t>(ReadLe16(e + 20)) << 16;
      entries.push_back(std::move(raw));
    }
    return entries;
  }

  DirLocation RootLocation() const {
    DirLocation loc;
    if (geo.type == FatType::kFat32) {
      loc.firstCluster = geo.rootCluster;
    } else {
      loc.fixedRoot = true;
    }
    return loc;
  }

  // Follows the path from the root; each component matches a long or short
  // name without regard to case. Returns false when a component is missing
  // or one before the last is not a directory.
  bool FindEntry(const std::vector<std::string>& path, RawEntry& found) {
    if (path.empty()) return false;
    DirLocation loc = RootLocation();
    for (std::size_t i = 0; i < path.size(); ++i) {
      const std::vector<RawEntry>& entries = ReadDirectory(loc);
      auto it = std::find_if(entries.begin(), entries.end(), [&](const RawEntry& r) {
        return NamesMatch(r.entry.name, path[i]) || NamesMatch(r.entry.shortName, path[i]);
      });
      if (it == entries.end()) return false;
      if (i + 1 == path.size()) {
        found = *it;
        return true;
      }
      if (!(it->attr & kAttrDirectory)) return false;
      loc = DirLocation{false, it->firstCluster};
    }
    return false;
  }
};

FatFileSystem::FatFileSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FatFileSystem::~FatFileSystem() = default;

std::unique_ptr<FatFileSystem> FatFileSystem::Open(std::shared_ptr<BlockDevice> volume) {
  if (!volume) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (!ReadFatGeometry(*volume, impl->geo)) return nullptr;
  impl->volume = std::move(volume);
  return std::unique_ptr<FatFileSystem>(new FatFileSystem(std::move(impl)));
}

const FatGeometry& FatFileSystem::Geometry() const { return impl_->geo; }

int FatFileSystem::ReadError() const { return impl_->readError; }

bool FatFileSystem::ListDirectory(const std::vector<std::string>& dir,
                                  std::vector<VolumeEntry>& out) {
  impl_->readError = 0;
  DirLocation loc = impl_->RootLocation();
  if (!dir.empty()) {
    RawEntry raw;
    if (!impl_->FindEntry(dir, raw) || !(raw.attr & kAttrDirectory)) return false;
    loc = DirLocation{false, raw.firstCluster};
  }
  out.clear();
  for (const RawEntry& raw : impl_->ReadDirectory(loc)) out.push_back(raw.entry);
  return true;
}

std::uint64_t FatFileSystem::DirectoriesDecoded() const { return impl_->decodings; }

std::shared_ptr<BlockDevice> FatFileSystem::OpenFile(const std::vector<std::string>& path) {
  impl_->readError = 0;
  RawEntry raw;
  if (!impl_->FindEntry(path, raw) || (raw.attr & kAttrDirectory)) return nullptr;
  const std::uint64_t size = raw.entry.size;
  const std::uint64_t bpc = impl_->geo.bytesPerCluster;
  std::vector<FatFileDevice::Run> runs;
  if (size > 0) {
    std::uint64_t fileOffset = 0;
    for (const ClusterRun& run : impl_->Chain(raw.firstCluster, (size + bpc - 1) / bpc)) {
      runs.push_back({fileOffset, impl_->ClusterOffset(run.first), run.count * bpc});
      fileOffset += run.count * bpc;
    }
  }
  // A file whose clusters could not all be found for a failing FAT would
  // read as a shorter one: it is not opened.
  if (impl_->readError != 0) return nullptr;
  return std::make_shared<FatFileDevice>(impl_->volume, size, std::move(runs));
}

std::unique_ptr<VolumeFileSystem> OpenFatVolume(std::shared_ptr<BlockDevice> volume) {
  return FatFileSystem::Open(std::move(volume));
}

}  // namespace cardlark
