// The FAT reader against volumes made by mkfs.fat and filled by mtools, and
// against them with a few bytes damaged. The volumes are built once per test
// run (fat_test_images.h); each damage is a handful of bytes over the shared
// volume, held in memory.
#include "platform/fat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fat_test_images.h"
#include "platform/blockdevice.h"
#include "platform/bytes.h"
#include "platform/drivetable.h"
#include "platform/volumefs.h"
#include "platform/win32.h"
#include "support/fat_image_builder.h"
#include "support/patched_device.h"

namespace cardlark {
namespace {

using cardlark_test::FatJob;
using cardlark_test::FatTestImage;
using cardlark_test::PatchedDevice;

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Reads a whole device in odd-sized pieces, so that reads straddle cluster
// boundaries; stops where the device stops answering.
Bytes ReadAll(BlockDevice& dev) {
  Bytes out;
  std::uint8_t buf[777];
  for (;;) {
    const std::int64_t n = ReadChecked(dev, out.size(), buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// True when the bytes read agree with the file's content as far as both go
// (a damaged chain may serve cluster slack beyond the true end).
bool AgreesWith(const Bytes& got, const Bytes& content) {
  const std::size_t n = std::min(got.size(), content.size());
  return std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), content.begin());
}

struct TypeCase {
  const char* name;
  const char* file;  // in the images folder
  FatType expected;
};

void PrintTo(const TypeCase& t, std::ostream* os) { *os << t.name; }

const TypeCase kTypes[] = {
    {"Fat12", "fat12.img", FatType::kFat12},
    {"Fat16", "fat16.img", FatType::kFat16},
    {"Fat32", "fat32.img", FatType::kFat32},
};

// An image made by make_fat_test_images, read where it lies (a copy in memory
// would cost more than the test: the largest is 40 MiB), with the files its
// jobs left on it.
struct BuiltVolume {
  std::string path;
  std::shared_ptr<BlockDevice> device;
  std::uint32_t clusterBytes = 0;
  std::map<std::string, Bytes> files;  // path → content, for files that exist at the end
};

const BuiltVolume* GetVolume(const std::string& file, std::string* why) {
  static std::map<std::string, std::optional<BuiltVolume>> cache;
  static std::map<std::string, std::string> errors;
  auto it = cache.find(file);
  if (it == cache.end()) {
    const FatTestImage& image = cardlark_test::FatTestImageNamed(file);
    BuiltVolume v;
    v.path = std::string(CARDLARK_FAT_IMAGES_DIR) + "/" + file;
    v.clusterBytes = 512 * image.options.sectorsPerCluster;
    for (const FatJob& j : image.options.jobs) {
      if (j.kind == cardlark_test::FatJobKind::kPutFile) v.files[j.path] = j.bytes;
      if (j.kind == cardlark_test::FatJobKind::kDelete) v.files.erase(j.path);
    }
    v.device = OpenFileDevice(v.path);
    if (!v.device || v.device->Size() == 0) {
      it = cache.emplace(file, std::nullopt).first;
      errors[file] = "cannot read " + v.path + " (the fat_images_make test makes it)";
    } else {
      it = cache.emplace(file, std::move(v)).first;
    }
  }
  if (!it->second && why) *why = errors[file];
  return it->second ? &*it->second : nullptr;
}

// Skips when the tools are missing; fails when they are there but the image
// cannot be built.
#define REQUIRE_IMAGE(var, file, partitions)                         \
  std::string missingTool;                                           \
  if (!cardlark_test::FatToolsAvailable(partitions, &missingTool)) { \
    GTEST_SKIP() << missingTool << " is not installed";              \
  }                                                                  \
  std::string loadError;                                             \
  const BuiltVolume* var = GetVolume(file, &loadError);              \
  ASSERT_NE(var, nullptr) << loadError
#define REQUIRE_VOLUME(var, typeCase) REQUIRE_IMAGE(var, (typeCase).file, false)

// Every file below the root, by '/' path, through ListDirectory; directories
// deeper than maxDepth are not entered (a damaged tree may loop).
void Walk(VolumeFileSystem& fs, std::vector<std::string>& dir, int maxDepth,
          std::vector<std::string>& files) {
  std::vector<VolumeEntry> entries;
  if (!fs.ListDirectory(dir, entries)) return;
  for (const VolumeEntry& e : entries) {
    std::string path;
    for (const std::string& d : dir) path += d + "/";
    path += e.name;
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (static_cast<int>(dir.size()) < maxDepth) {
        dir.push_back(e.name);
        Walk(fs, dir, maxDepth, files);
        dir.pop_back();
      }
    } else {
      files.push_back(path);
    }
  }
}

class FatVolumeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FatVolumeTest, DetectsTheFatTypeByClusterCount) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = FatFileSystem::Open(v->device);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->Geometry().type, GetParam().expected);
  EXPECT_EQ(fs->Geometry().bytesPerCluster, v->clusterBytes);
}

// Where the medium fails in the file system's own records, the reader says
// so (errno of the boot sector's read, ReadError() of a lookup) instead of
// answering as for a volume without a FAT or a name that is not there.
TEST_P(FatVolumeTest, UnreadableRecordsAreToldFromMissingOnes) {
  REQUIRE_VOLUME(v, GetParam());
  auto intact = FatFileSystem::Open(v->device);
  ASSERT_NE(intact, nullptr);
  const FatGeometry g = intact->Geometry();
  auto failing = [&](std::uint64_t offset) {
    MediumFaults faults;
    faults.badSectors = {offset / 512};
    return std::make_shared<FaultyDevice>(v->device, faults);
  };

  errno = 0;
  EXPECT_EQ(FatFileSystem::Open(failing(0)), nullptr);
  EXPECT_EQ(errno, EIO) << "an unreadable boot sector";
  auto blank = std::make_shared<PatchedDevice>(v->device);
  for (std::uint64_t off = 0; off < 512; ++off) blank->SetByte(off, 0);
  errno = EIO;
  EXPECT_EQ(FatFileSystem::Open(blank), nullptr);
  EXPECT_EQ(errno, 0) << "a boot sector that reads and is no FAT's";

  // The root folder's first sector.
  const std::uint64_t root =
      g.type == FatType::kFat32
          ? g.dataOffset + std::uint64_t{g.rootCluster - 2} * g.bytesPerCluster
          : g.rootDirOffset;
  auto fs = FatFileSystem::Open(failing(root));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->OpenFile({"steno.bak"}), nullptr);
  EXPECT_EQ(fs->ReadError(), EIO);
  std::vector<VolumeEntry> entries;
  fs->ListDirectory({}, entries);
  EXPECT_EQ(fs->ReadError(), EIO);
  // On the intact volume the same lookups read everything; a name that is
  // not there is only missing.
  EXPECT_EQ(intact->OpenFile({"no such file"}), nullptr);
  EXPECT_EQ(intact->ReadError(), 0);
  EXPECT_NE(intact->OpenFile({"steno.bak"}), nullptr);
  EXPECT_EQ(intact->ReadError(), 0);

  // The FAT's first sector: the folder lists, but steno.bak's clusters
  // cannot be found (FAT12/16 keep the root outside the FAT).
  fs = FatFileSystem::Open(failing(g.fatOffset));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->OpenFile({"steno.bak"}), nullptr);
  EXPECT_EQ(fs->ReadError(), EIO);
}

TEST_P(FatVolumeTest, EveryFileReadsAsMtoolsReadsIt) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = FatFileSystem::Open(v->device);
  ASSERT_NE(fs, nullptr);
  std::vector<std::string> dir;
  std::vector<std::string> walked;
  Walk(*fs, dir, 8, walked);
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : v->files) expected.push_back(path);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, expected);

  for (const auto& [path, content] : v->files) {
    SCOPED_TRACE(path);
    std::string error;
    auto viaTools = cardlark_test::ReadFileWithMtools(v->path, 0, path, &error);
    ASSERT_TRUE(viaTools) << error;
    ASSERT_EQ(*viaTools, content);
    auto file = fs->OpenFile(SplitPath(path));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size(), content.size());
    EXPECT_EQ(ReadAll(*file), *viaTools);
  }
}

TEST_P(FatVolumeTest, FragmentedFileReadsAtAnyOffset) {
  REQUIRE_VOLUME(v, GetParam());
  std::string error;
  auto chain = cardlark_test::ShowFatChain(v->path, 0, "Fragmented.bin", &error);
  ASSERT_TRUE(chain) << error;
  ASSERT_GE(std::count(chain->begin(), chain->end(), '<'), 2) << "not fragmented: " << *chain;

  auto fs = FatFileSystem::Open(v->device);
  ASSERT_NE(fs, nullptr);
  auto file = fs->OpenFile({"Fragmented.bin"});
  ASSERT_NE(file, nullptr);
  const Bytes& content = v->files.at("Fragmented.bin");
  std::mt19937 gen(7);
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t off = gen() % (content.size() + 1);
    const std::size_t len = gen() % (3 * v->clusterBytes);
    Bytes buf(len + 1, 0xEE);
    const std::int64_t n = ReadChecked(*file, off, buf.data(), len);
    const std::size_t want = std::min<std::size_t>(len, content.size() - off);
    ASSERT_EQ(n, static_cast<std::int64_t>(want)) << "off " << off << " len " << len;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, content.begin() + off))
        << "off " << off << " len " << len;
    EXPECT_EQ(buf[n], 0xEE) << "wrote past the count it returned";
  }
}

TEST_P(FatVolumeTest, RootListingShowsLongNamesShortNamesAndAttributes) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = FatFileSystem::Open(v->device);
  ASSERT_NE(fs, nullptr);
  std::vector<VolumeEntry> root;
  ASSERT_TRUE(fs->ListDirectory({}, root));
  std::map<std::string, VolumeEntry> byName;
  for (const VolumeEntry& e : root) byName[e.name] = e;
  const std::set<std::string> names = {
      "ABCBackup.BIN", "steno.bak",      "README.TXT", "Mixed Case Long Name.Data",
      "Jobs",          "OneCluster.bin", "empty.txt",  "Dated.txt",
      "spacer.bin",    "Fragmented.bin"};
  std::set<std::string> listed;
  for (const auto& [name, e] : byName) listed.insert(name);
  EXPECT_EQ(listed, names) << "the volume label, deleted entries, '.' and '..' stay out";
  EXPECT_EQ(root.size(), names.size());

  struct NameCase {
    const char* name;
    const char* shortName;
    bool directory;
  };
  const NameCase cases[] = {
      {"ABCBackup.BIN", "ABCBAC~1.BIN", false},
      {"steno.bak", "STENO.BAK", false},
      {"README.TXT", "README.TXT", false},
      {"Mixed Case Long Name.Data", "MIXEDC~1.DAT", false},
      {"Jobs", "JOBS", true},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(byName.count(c.name));
    const VolumeEntry& e = byName[c.name];
    EXPECT_EQ(e.shortName, c.shortName);
    EXPECT_EQ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
    if (!c.directory) {
      EXPECT_EQ(e.size, v->files.at(c.name).size());
      EXPECT_NE(e.attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL), 0u);
    }
  }
  EXPECT_EQ(byName["empty.txt"].size, 0u);
  EXPECT_EQ(byName["Dated.txt"].mtime, cardlark_test::kFatTestDatedMtime);
}

TEST_P(FatVolumeTest, SubdirectoryListsItsOwnEntries) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = FatFileSystem::Open(v->device);
  ASSERT_NE(fs, nullptr);
  std::vector<VolumeEntry> jobs;
  ASSERT_TRUE(fs->ListDirectory({"jobs"}, jobs));
  std::set<std::string> names;
  for (const VolumeEntry& e : jobs) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"Deep File Name.txt", "Sub"}));
  std::vector<VolumeEntry> sub;
  ASSERT_TRUE(fs->ListDirectory({"JOBS", "sub"}, sub));
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].name, "x.bin");
  EXPECT_EQ(sub[0].size, 33u);
}

TEST_P(FatVolumeTest, LookupsIgnoreCaseAndAcceptShortNames) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = FatFileSystem::Open(v->device);
  ASSERT_NE(fs, nullptr);
  const struct {
    const char* asked;
    const char* file;
  } cases[] = {
      {"abcbackup.bin", "ABCBackup.BIN"},
      {"ABCBACKUP.BIN", "ABCBackup.BIN"},
      {"abcbac~1.bin", "ABCBackup.BIN"},
      {"STENO.BAK", "steno.bak"},
      {"Readme.Txt", "README.TXT"},
      {"mixed case long name.DATA", "Mixed Case Long Name.Data"},
      {"jobs/deep file name.TXT", "Jobs/Deep File Name.txt"},
      {"JOBS/SUB/X.BIN", "Jobs/Sub/x.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto file = fs->OpenFile(SplitPath(c.asked));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(*file), v->files.at(c.file));
  }
}

// Each folder of a path is decoded once for all the names looked up in it,
// and again only when its bytes have changed on the medium: a name changed
// after the first lookups is found by its new name, not its old one.
TEST_P(FatVolumeTest, AFolderIsDecodedOnceAndAgainWhenItChanges) {
  REQUIRE_VOLUME(v, GetParam());
  auto patched = std::make_shared<cardlark_test::PatchedDevice>(v->device);
  auto fs = FatFileSystem::Open(patched);
  ASSERT_NE(fs, nullptr);
  for (const char* file : {"README.TXT", "steno.bak", "ABCBackup.BIN", "Jobs/Deep File Name.txt",
                           "Jobs/Sub/x.bin", "readme.txt"}) {
    auto opened = fs->OpenFile(SplitPath(file));
    ASSERT_NE(opened, nullptr) << file;
    EXPECT_EQ(ReadAll(*opened), v->files.at(file[0] == 'r' ? "README.TXT" : file)) << file;
  }
  EXPECT_EQ(fs->DirectoriesDecoded(), 3u) << "the root, Jobs and Sub";
  std::vector<VolumeEntry> root;
  ASSERT_TRUE(fs->ListDirectory({}, root));
  EXPECT_EQ(fs->DirectoriesDecoded(), 3u);

  // README.TXT's 8.3 entry, in the root's first cluster or fixed area.
  const FatGeometry& g = fs->Geometry();
  const std::uint64_t rootAt =
      g.type == FatType::kFat32
          ? g.dataOffset + static_cast<std::uint64_t>(g.rootCluster - 2) * g.bytesPerCluster
          : g.rootDirOffset;
  const std::uint64_t rootBytes =
      g.type == FatType::kFat32 ? g.bytesPerCluster : std::uint64_t{g.rootDirEntries} * 32;
  std::uint64_t entryAt = UINT64_MAX;
  for (std::uint64_t at = rootAt; at < rootAt + rootBytes; at += 32) {
    std::string name;
    for (int i = 0; i < 11; ++i) name += static_cast<char>(patched->Byte(at + i));
    if (name == "README  TXT") entryAt = at;
  }
  ASSERT_NE(entryAt, UINT64_MAX);
  patched->SetByte(entryAt, 'Q');  // now QEADME.TXT
  EXPECT_EQ(fs->OpenFile({"README.TXT"}), nullptr);
  auto renamed = fs->OpenFile({"QEADME.TXT"});
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(ReadAll(*renamed), v->files.at("README.TXT"));
  EXPECT_EQ(fs->DirectoriesDecoded(), 4u);
}

TEST_P(FatVolumeTest, MissingPathsFindNothing) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = FatFileSystem::Open(v->device);
  ASSERT_NE(fs, nullptr);
  const char* files[] = {
      "nothere.bin",        // never existed
      "frag1.bin",          // deleted
      "Jobs/missing.txt",   // missing in a subdirectory
      "ABCBackup.BIN/x",    // a file used as a directory
      "Jobs",               // a directory opened as a file
      "CARDLARK",           // the volume label
      "Jobs/Sub/../x.bin",  // no "." or ".." entries
      "ABCBackup",          // a prefix of a name
  };
  for (const char* f : files) {
    SCOPED_TRACE(f);
    EXPECT_EQ(fs->OpenFile(SplitPath(f)), nullptr);
  }
  std::vector<VolumeEntry> out;
  EXPECT_FALSE(fs->ListDirectory({"README.TXT"}, out));
  EXPECT_FALSE(fs->ListDirectory({"NoSuchDir"}, out));
  EXPECT_EQ(fs->OpenFile({}), nullptr);
}

TEST_P(FatVolumeTest, ProbeInstalledByDefaultRecognisesTheVolume) {
  REQUIRE_VOLUME(v, GetParam());
  const VolumeFileSystemProbe& probe = GetVolumeFileSystemProbe();
  ASSERT_TRUE(probe);
  auto fs = probe(v->device);
  ASSERT_NE(fs, nullptr);
  auto file = fs->OpenFile({"steno.bak"});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(*file), v->files.at("steno.bak"));
  EXPECT_EQ(probe(MakeMemoryDevice(Bytes(1 << 20, 0))), nullptr);
}

TEST(FatNames, NonAsciiNamesReadAsUtf8) {
  REQUIRE_IMAGE(v, "nonascii.img", false);
  ASSERT_EQ(v->files.size(), 1u);
  const auto& [name, content] = *v->files.begin();
  ASSERT_EQ(name, "Caf\u00e9 \u00dcn\u00efcode \u20ac.txt");
  auto fs = FatFileSystem::Open(v->device);
  ASSERT_NE(fs, nullptr);
  std::vector<VolumeEntry> root;
  ASSERT_TRUE(fs->ListDirectory({}, root));
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, name);
  // The 8.3 name keeps the accented capitals in the OEM code page.
  EXPECT_EQ(root[0].shortName, "CAF\u00c9\u00dcN~1.TXT");
  for (const std::string& asked :
       {name, std::string("CAF\u00e9 \u00dcN\u00efCODE \u20ac.TXT"), root[0].shortName}) {
    SCOPED_TRACE(asked);
    auto file = fs->OpenFile({asked});
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(*file), content);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FatVolumeTest, ::testing::ValuesIn(kTypes),
                         [](const auto& p) { return std::string(p.param.name); });

// A card-like disk: an MBR made by sfdisk whose one partition, 1 MiB in,
// holds a FAT32 volume with the marker file and a backup file.
class FatPartitionedDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_IMAGE(v, "partitioned.img", true);
    disk_ = v;
  }

  const Bytes& Steno() const { return disk_->files.at("steno.bak"); }

  const BuiltVolume* disk_ = nullptr;
};

TEST_F(FatPartitionedDisk, VolumeAtThePartitionOffsetReadsAsMtoolsReadsIt) {
  std::string error;
  ASSERT_EQ(disk_->device->Size(), 40u << 20);

  // Where sfdisk's partition table says the volume starts.
  std::uint8_t mbr[512];
  ASSERT_EQ(ReadChecked(*disk_->device, 0, mbr, sizeof mbr), 512);
  const std::uint8_t* entry = mbr + 446;
  ASSERT_EQ(mbr[510], 0x55);
  ASSERT_EQ(mbr[511], 0xAA);
  EXPECT_EQ(entry[4], 0x0C);
  const std::uint64_t start = std::uint64_t{ReadLe32(entry + 8)} * 512;
  const std::uint64_t length = std::uint64_t{ReadLe32(entry + 12)} * 512;
  ASSERT_EQ(start, 1u << 20);

  EXPECT_EQ(OpenFatVolume(disk_->device), nullptr) << "the partition table is no FAT boot sector";
  auto fs = OpenFatVolume(MakeRegionDevice(disk_->device, start, length));
  ASSERT_NE(fs, nullptr);
  std::vector<VolumeEntry> root;
  ASSERT_TRUE(fs->ListDirectory({}, root));
  ASSERT_EQ(root.size(), 2u);

  for (const char* name : {"ABCBackup.BIN", "steno.bak"}) {
    SCOPED_TRACE(name);
    auto viaTools = cardlark_test::ReadFileWithMtools(disk_->path, start, name, &error);
    ASSERT_TRUE(viaTools) << error;
    auto file = fs->OpenFile({name});
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(*file), *viaTools);
  }
  auto file = fs->OpenFile({"steno.bak"});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(*file), Steno());
}

TEST_F(FatPartitionedDisk, DriveTableServesTheDiskImageThroughTheFatReader) {
  DriveTable& table = DriveTable::Instance();
  table.Clear();
  table.MapMemoryDisk('E', DRIVE_REMOVABLE, disk_->device);
  VolumeFileSystem* fs = table.FileSystemOf('E');
  ASSERT_NE(fs, nullptr);
  std::vector<VolumeEntry> root;
  ASSERT_TRUE(fs->ListDirectory({}, root));
  std::set<std::string> names;
  for (const VolumeEntry& e : root) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"ABCBackup.BIN", "steno.bak"}));
  auto file = fs->OpenFile({"STENO.BAK"});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(*file), Steno());
  table.Clear();
}

// ---- Hand-damaged volumes ----

std::uint32_t EntryCluster(PatchedDevice& img, std::uint64_t entry, FatType type) {
  std::uint32_t c = img.Byte(entry + 26) | img.Byte(entry + 27) << 8;
  if (type == FatType::kFat32)
    c |= static_cast<std::uint32_t>(img.Byte(entry + 20) | img.Byte(entry + 21) << 8) << 16;
  return c;
}

// The offset of the 8.3 entry with this 11-byte name; scans the directory
// areas of the volume (the names used here occur nowhere else).
std::uint64_t FindShortEntry(PatchedDevice& img, const FatGeometry& g, const char* name11) {
  const std::uint64_t from = g.type == FatType::kFat32 ? g.dataOffset : g.rootDirOffset;
  Bytes chunk(64 * 1024);
  for (std::uint64_t at = from; at < img.Size(); at += chunk.size()) {
    const std::int64_t n = ReadChecked(img, at, chunk.data(), chunk.size());
    if (n <= 0) break;
    for (std::size_t off = 0; off + 32 <= static_cast<std::size_t>(n); off += 32) {
      if (std::equal(name11, name11 + 11, chunk.begin() + static_cast<std::ptrdiff_t>(off)) &&
          chunk[off + 11] != 0x0F) {
        return at + off;
      }
    }
  }
  ADD_FAILURE() << "no entry " << name11;
  return 0;
}

void SetFatEntry(PatchedDevice& img, const FatGeometry& g, std::uint32_t cluster,
                 std::uint32_t value) {
  const std::uint64_t fat = g.fatOffset;
  switch (g.type) {
    case FatType::kFat12: {
      const std::uint64_t off = fat + cluster + cluster / 2;
      if (cluster & 1) {
        img.SetByte(off, static_cast<std::uint8_t>((img.Byte(off) & 0x0F) | (value << 4)));
        img.SetByte(off + 1, static_cast<std::uint8_t>(value >> 4));
      } else {
        img.SetByte(off, static_cast<std::uint8_t>(value));
        img.SetByte(off + 1,
                    static_cast<std::uint8_t>((img.Byte(off + 1) & 0xF0) | ((value >> 8) & 0x0F)));
      }
      break;
    }
    case FatType::kFat16:
      img.PutLe16(fat + cluster * 2, static_cast<std::uint16_t>(value));
      break;
    case FatType::kFat32:
      img.PutLe32(fat + cluster * 4, value);
      break;
  }
}

// What the reader must make of one file after a damage.
struct Expect {
  std::string path;
  bool found = true;
  std::optional<std::uint64_t> readable;  // bytes that read (a prefix); none: all of it
  std::string contentOf;                  // the file whose content it holds; empty: path
};

struct Outcome {
  bool recognised = true;
  std::vector<Expect> expects;
};

struct Damage {
  const char* name;
  bool fat32Only;
  std::function<Outcome(PatchedDevice& img, const FatGeometry& g, std::uint32_t cb)> apply;
};

constexpr char kSteno[] = "STENO   BAK";
constexpr char kJobs[] = "JOBS       ";
constexpr char kAbc[] = "ABCBAC~1BIN";

Outcome NotRecognised() { return Outcome{false, {}}; }

const Damage kDamages[] = {
    {"BootSectorCutShort", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.Truncate(300);
       return NotRecognised();
     }},
    {"ZeroBytesPerSector", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.PutLe16(11, 0);
       return NotRecognised();
     }},
    {"OddBytesPerSector", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.PutLe16(11, 513);
       return NotRecognised();
     }},
    {"ZeroSectorsPerCluster", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.SetByte(13, 0);
       return NotRecognised();
     }},
    {"SectorsPerClusterNotAPowerOfTwo", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.SetByte(13, 3);
       return NotRecognised();
     }},
    {"ZeroReservedSectors", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.PutLe16(14, 0);
       return NotRecognised();
     }},
    {"ZeroFats", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.SetByte(16, 0);
       return NotRecognised();
     }},
    {"ZeroTotalSectors", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.PutLe16(19, 0);
       img.PutLe32(32, 0);
       return NotRecognised();
     }},
    {"ZeroFatSize", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.PutLe16(22, 0);
       img.PutLe32(36, 0);
       return NotRecognised();
     }},
    {"FatTooSmallForTheClusters", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t) {
       if (g.type == FatType::kFat32) {
         img.PutLe32(36, 1);
       } else {
         img.PutLe16(22, 1);
       }
       return NotRecognised();
     }},
    {"AbsurdTotalSectors", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.PutLe16(19, 0);
       img.PutLe32(32, 0xFFFFFFFF);
       return NotRecognised();
     }},
    {"RootEntryCountContradictsType", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t) {
       img.PutLe16(17, g.type == FatType::kFat32 ? 512 : 0);
       return NotRecognised();
     }},
    {"UnknownMediaByte", false,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.SetByte(21, 0x12);
       return NotRecognised();
     }},
    {"RootClusterOutOfRange", true,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t) {
       img.PutLe32(44, g.clusterCount + 2);
       return NotRecognised();
     }},
    {"ActiveFatBeyondTheFatCount", true,
     [](PatchedDevice& img, const FatGeometry&, std::uint32_t) {
       img.PutLe16(40, 0x80 | 5);
       return NotRecognised();
     }},
    {"ImageCutInsideAFile", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       img.Truncate(g.dataOffset + (first + 2 - 2) * std::uint64_t{cb});  // at its third cluster
       return Outcome{true, {{"steno.bak", true, 2u * cb, ""}}};
     }},
    {"ChainLoopsBack", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       SetFatEntry(img, g, first + 1, first);
       return Outcome{true, {{"steno.bak", true, 2u * cb, ""}}};
     }},
    {"ChainLoopsBackLater", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       SetFatEntry(img, g, first + 8, first + 3);
       return Outcome{true, {{"steno.bak", true, 9u * cb, ""}}};
     }},
    {"HugeFileWhoseChainLoops", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint64_t e = FindShortEntry(img, g, kSteno);
       const std::uint32_t first = EntryCluster(img, e, g.type);
       img.PutLe32(e + 28, 0xFFFFFFF0);
       SetFatEntry(img, g, first + 9, first);  // its last cluster leads back to its first
       return Outcome{true, {{"steno.bak", true, 10u * cb, ""}}};
     }},
    {"ChainPointsPastTheVolume", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       SetFatEntry(img, g, first + 2, g.clusterCount + 2);
       return Outcome{true, {{"steno.bak", true, 3u * cb, ""}}};
     }},
    {"ChainRunsIntoAFreeCluster", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       SetFatEntry(img, g, first, 0);
       return Outcome{true, {{"steno.bak", true, cb, ""}}};
     }},
    {"FileStartsAtAClusterOutOfRange", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t) {
       const std::uint64_t e = FindShortEntry(img, g, kSteno);
       const std::uint32_t bad = g.clusterCount + 2;
       img.PutLe16(e + 26, static_cast<std::uint16_t>(bad));
       if (g.type == FatType::kFat32) img.PutLe16(e + 20, static_cast<std::uint16_t>(bad >> 16));
       return Outcome{true, {{"steno.bak", true, 0, ""}}};
     }},
    {"FileSizeBeyondItsChain", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint64_t e = FindShortEntry(img, g, kSteno);
       img.PutLe32(e + 28, 0xFFFFFFF0);
       // The chain still holds the original ten clusters.
       return Outcome{true, {{"steno.bak", true, 10u * cb, ""}}};
     }},
    {"DirectoryThatNeverEnds", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t jobs = EntryCluster(img, FindShortEntry(img, g, kJobs), g.type);
       SetFatEntry(img, g, jobs, jobs);
       // No end marker: every free slot of the cluster becomes a deleted entry.
       const std::uint64_t start = g.dataOffset + (jobs - 2) * static_cast<std::uint64_t>(cb);
       for (std::uint64_t off = start; off < start + cb; off += 32) {
         if (img.Byte(off) == 0) img.SetByte(off, 0xE5);
       }
       return Outcome{true, {{"Jobs/Deep File Name.txt", true, std::nullopt, ""}}};
     }},
    {"LongNameChecksumMismatch", false,
     [](PatchedDevice& img, const FatGeometry& g, std::uint32_t) {
       const std::uint64_t e = FindShortEntry(img, g, kAbc);
       for (std::uint64_t off = e - 32; img.Byte(off + 11) == 0x0F; off -= 32) {
         img.SetByte(off + 13, static_cast<std::uint8_t>(img.Byte(off + 13) ^ 0x5A));
       }
       // The short name stands in for the long one.
       return Outcome{true,
                      {{"ABCBackup.BIN", false, std::nullopt, ""},
                       {"ABCBAC~1.BIN", true, std::nullopt, "ABCBackup.BIN"}}};
     }},
};

struct DamageCase {
  TypeCase type;
  const Damage* damage;
};

std::vector<DamageCase> AllDamageCases() {
  std::vector<DamageCase> out;
  for (const TypeCase& t : kTypes) {
    for (const Damage& d : kDamages) {
      if (!d.fat32Only || t.expected == FatType::kFat32) out.push_back({t, &d});
    }
  }
  return out;
}

void PrintTo(const DamageCase& d, std::ostream* os) { *os << d.type.name << " " << d.damage->name; }

class FatDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(FatDamageTest, FailsCleanly) {
  REQUIRE_VOLUME(v, GetParam().type);
  auto intact = FatFileSystem::Open(v->device);
  ASSERT_NE(intact, nullptr);
  const FatGeometry geo = intact->Geometry();
  auto img = std::make_shared<PatchedDevice>(v->device);
  const Outcome outcome = GetParam().damage->apply(*img, geo, v->clusterBytes);

  auto fs = FatFileSystem::Open(img);
  if (!outcome.recognised) {
    EXPECT_EQ(fs, nullptr);
    return;
  }
  ASSERT_NE(fs, nullptr);

  // Everything still reachable agrees with its true content, and no
  // path turns up twice.
  std::vector<std::string> dir;
  std::vector<std::string> walked;
  Walk(*fs, dir, 8, walked);
  std::set<std::string> unique(walked.begin(), walked.end());
  EXPECT_EQ(unique.size(), walked.size());
  for (const std::string& path : walked) {
    SCOPED_TRACE(path);
    auto file = fs->OpenFile(SplitPath(path));
    ASSERT_NE(file, nullptr);
    const Bytes got = ReadAll(*file);
    auto known = v->files.find(path);
    if (known != v->files.end()) {
      EXPECT_TRUE(AgreesWith(got, known->second));
    }
  }

  for (const Expect& e : outcome.expects) {
    SCOPED_TRACE(e.path);
    auto file = fs->OpenFile(SplitPath(e.path));
    if (!e.found) {
      EXPECT_EQ(file, nullptr);
      continue;
    }
    ASSERT_NE(file, nullptr);
    const Bytes got = ReadAll(*file);
    const Bytes& content = v->files.at(e.contentOf.empty() ? e.path : e.contentOf);
    EXPECT_EQ(got.size(), e.readable.value_or(content.size()));
    EXPECT_TRUE(AgreesWith(got, content));
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, FatDamageTest, ::testing::ValuesIn(AllDamageCases()),
                         [](const auto& p) {
                           return std::string(p.param.type.name) + "_" + p.param.damage->name;
                         });

// ---- Chains laid out by hand ----
//
// steno.bak's chain rewritten in the FAT of the intact volume: its own ten
// clusters in another order, or linked through free clusters around the
// FAT's 64 KiB mark. The file must read as the raw clusters its chain names,
// in the chain's order, up to the first cluster it would visit again.

// A cluster of a hand-laid chain: k below 100 is steno.bak's k-th cluster;
// NearMark(d) is the free cluster d away from the one whose FAT32 entry opens
// the FAT's second 64 KiB (cluster 16384).
constexpr int kNearMark = 1000;
constexpr int NearMark(int d) { return kNearMark + d; }
constexpr std::uint32_t kFatMarkCluster = 65536 / 4;
// What the last cluster's entry holds when it names no cluster.
constexpr int kChainEnd = -1;
constexpr int kFreeEntry = -2;
constexpr int kFatReadable = -1;

struct ChainCase {
  const char* name;
  bool fat32Only;
  std::vector<int> chain;  // the clusters linked, in order
  int last;                // the last one's entry: kChainEnd, kFreeEntry or a cluster
  // The file's size: this many clusters less 100 bytes; 0 for a size far
  // beyond the chain, so that only the chain ends the file.
  std::uint32_t sizeClusters;
  int fatUnreadableAt;      // the cluster whose FAT32 entry's sector fails, or kFatReadable
  std::vector<int> served;  // the clusters the file reads, in order (none: not opened)
};

// Clusters from..to, either way, both included.
std::vector<int> Span(int from, int to) {
  std::vector<int> out;
  for (int k = from;; k += from <= to ? 1 : -1) {
    out.push_back(k);
    if (k == to) break;
  }
  return out;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// steno.bak's clusters in turn with clusters whose entries lie in three
// other parts of the FAT.
std::vector<int> Hops() {
  return {0, NearMark(0),    1, NearMark(2048), 2, NearMark(4096), 3, NearMark(1),
          4, NearMark(2049), 5, NearMark(4097), 6};
}

const std::vector<ChainCase>& ChainCases() {
  const int kOk = kFatReadable;
  const std::vector<int> acrossTheMark =
      Join({Span(0, 4), Span(NearMark(-4), NearMark(6)), Span(5, 9)});
  static const std::vector<ChainCase> cases = {
      {"RunsOutOfOrder",
       false,
       {0, 1, 2, 6, 7, 8, 9, 3, 4, 5},
       kChainEnd,
       10,
       kOk,
       {0, 1, 2, 6, 7, 8, 9, 3, 4, 5}},
      {"EveryClusterBackwards", false, Span(9, 0), kChainEnd, 10, kOk, Span(9, 0)},
      {"ChainLongerThanTheFile", false, Span(0, 9), kChainEnd, 4, kOk, Span(0, 3)},
      {"ChainEndsBeforeTheFile", false, Span(0, 4), kChainEnd, 10, kOk, Span(0, 4)},
      {"ChainRunsIntoAFreeEntry", false, {0, 1, 2, 7, 8}, kFreeEntry, 10, kOk, {0, 1, 2, 7, 8}},
      // 3 and 4 run on into 5, which the chain has already passed.
      {"RunGrowsIntoAnEarlierRun",
       false,
       {0, 1, 5, 6, 7, 8, 9, 3, 4},
       5,
       0,
       kOk,
       {0, 1, 5, 6, 7, 8, 9, 3, 4}},
      {"JumpsIntoAnEarlierRun", false, Span(0, 5), 2, 0, kOk, Span(0, 5)},
      {"LoopsOverSeveralRuns", false, {0, 1, 5, 6, 2, 3}, 0, 0, kOk, {0, 1, 5, 6, 2, 3}},
      {"LoopsAfterALeadIn", false, {0, 1, 2, 7, 8, 4, 5}, 7, 0, kOk, {0, 1, 2, 7, 8, 4, 5}},
      {"ClusterNamesItself", false, {0, 1, 2}, 2, 0, kOk, {0, 1, 2}},
      {"RunCrossesTheFatMark", true, acrossTheMark, kChainEnd, 21, kOk, acrossTheMark},
      {"LoopCrossesTheFatMark", true, Span(NearMark(-3), NearMark(3)), NearMark(-3), 0, kOk,
       Span(NearMark(-3), NearMark(3))},
      // The entries past the mark cannot be read: the file's data cannot all
      // be found, and a shorter file is not served in its place.
      {"FatUnreadablePastTheMark", true, acrossTheMark, kChainEnd, 21, NearMark(0), {}},
      // Entries 8 KiB apart in the FAT, visited in turn: each part of the FAT
      // is read again after others have taken its place.
      {"HopsAcrossTheFat", true, Hops(), kChainEnd, 13, kOk, Hops()},
      {"FatUnreadableAfterAHop", true, Hops(), kChainEnd, 13, NearMark(4096), {}},
  };
  return cases;
}

struct ChainParam {
  TypeCase type;
  const ChainCase* chain;
};

std::vector<ChainParam> AllChainParams() {
  std::vector<ChainParam> out;
  for (const TypeCase& t : kTypes) {
    for (const ChainCase& c : ChainCases()) {
      if (!c.fat32Only || t.expected == FatType::kFat32) out.push_back({t, &c});
    }
  }
  return out;
}

void PrintTo(const ChainParam& p, std::ostream* os) { *os << p.type.name << " " << p.chain->name; }

class FatChainTest : public ::testing::TestWithParam<ChainParam> {};

TEST_P(FatChainTest, FileReadsTheClustersItsChainNames) {
  REQUIRE_VOLUME(v, GetParam().type);
  const ChainCase& c = *GetParam().chain;
  auto intact = FatFileSystem::Open(v->device);
  ASSERT_NE(intact, nullptr);
  const FatGeometry g = intact->Geometry();
  const std::uint32_t cb = v->clusterBytes;
  auto img = std::make_shared<PatchedDevice>(v->device);
  const std::uint64_t entry = FindShortEntry(*img, g, kSteno);
  const std::uint32_t first = EntryCluster(*img, entry, g.type);
  auto cluster = [&](int k) -> std::uint32_t {
    return k < 100 ? first + static_cast<std::uint32_t>(k)
                   : kFatMarkCluster + static_cast<std::uint32_t>(k - kNearMark);
  };
  for (int k : c.chain) ASSERT_LE(cluster(k), g.clusterCount + 1) << "volume too small";

  const std::uint32_t endMarker = g.type == FatType::kFat12   ? 0xFFF
                                  : g.type == FatType::kFat16 ? 0xFFFF
                                                              : 0x0FFFFFFF;
  const std::uint32_t head = cluster(c.chain.front());
  img->PutLe16(entry + 26, static_cast<std::uint16_t>(head));
  if (g.type == FatType::kFat32) img->PutLe16(entry + 20, static_cast<std::uint16_t>(head >> 16));
  for (std::size_t i = 0; i + 1 < c.chain.size(); ++i) {
    SetFatEntry(*img, g, cluster(c.chain[i]), cluster(c.chain[i + 1]));
  }
  SetFatEntry(*img, g, cluster(c.chain.back()),
              c.last == kChainEnd    ? endMarker
              : c.last == kFreeEntry ? 0
                                     : cluster(c.last));
  const std::uint64_t size =
      c.sizeClusters == 0 ? 0xFFFFFFF0u : std::uint64_t{c.sizeClusters} * cb - 100;
  img->PutLe32(entry + 28, static_cast<std::uint32_t>(size));

  std::shared_ptr<BlockDevice> volume = img;
  if (c.fatUnreadableAt != kFatReadable) {
    MediumFaults faults;
    faults.badSectors.insert((g.fatOffset + std::uint64_t{cluster(c.fatUnreadableAt)} * 4) / 512);
    volume = std::make_shared<FaultyDevice>(img, faults);
  }
  auto fs = FatFileSystem::Open(volume);
  ASSERT_NE(fs, nullptr);
  auto file = fs->OpenFile({"steno.bak"});
  if (c.fatUnreadableAt != kFatReadable) {
    // The medium failed in the FAT: the file is not opened, and the reader
    // says why.
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(fs->ReadError(), EIO);
    // The folder that names it still reads: the failure was the FAT's.
    std::vector<VolumeEntry> root;
    EXPECT_TRUE(fs->ListDirectory({}, root));
    EXPECT_EQ(fs->ReadError(), 0);
    return;
  }
  EXPECT_EQ(fs->ReadError(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), size);

  // The raw clusters, read past the FAT reader.
  Bytes expected;
  for (int k : c.served) {
    const std::size_t at = expected.size();
    expected.resize(at + cb);
    ASSERT_EQ(ReadChecked(*v->device, g.dataOffset + std::uint64_t{cluster(k) - 2} * cb,
                          expected.data() + at, cb),
              static_cast<std::int64_t>(cb));
  }
  expected.resize(static_cast<std::size_t>(std::min<std::uint64_t>(expected.size(), size)));
  EXPECT_EQ(ReadAll(*file), expected);

  // Reads anywhere, backwards as well as forwards, straddling the runs.
  std::mt19937 gen(11);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t off = gen() % expected.size();
    const std::size_t len = gen() % (3 * cb);
    Bytes buf(len + 1, 0xEE);
    const std::int64_t n = ReadChecked(*file, off, buf.data(), len);
    const std::size_t want = std::min<std::size_t>(len, expected.size() - off);
    ASSERT_EQ(n, static_cast<std::int64_t>(want)) << "off " << off << " len " << len;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, expected.begin() + off))
        << "off " << off << " len " << len;
    EXPECT_EQ(buf[n], 0xEE) << "wrote past the count it returned";
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, FatChainTest, ::testing::ValuesIn(AllChainParams()),
                         [](const auto& p) {
                           return std::string(p.param.type.name) + "_" + p.param.chain->name;
                         });

}  // namespace
}  // namespace cardlark
