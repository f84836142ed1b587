// The FAT reader against volumes made by mkfs.fat and filled by mtools, and
// against hand-damaged copies of them.
#include "platform/fat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/blockdevice.h"
#include "platform/bytes.h"
#include "platform/drivetable.h"
#include "platform/volumefs.h"
#include "platform/win32.h"
#include "support/fat_image_builder.h"

namespace cardlark {
namespace {

using cardlark_test::BuildFatImage;
using cardlark_test::FatImage;
using cardlark_test::FatImageOptions;
using cardlark_test::FatJob;

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kDatedMtime = 1686836730;  // 2023-06-15 13:45:30

Bytes PatternBytes(const std::string& seed, std::size_t n) {
  std::mt19937 gen(static_cast<std::uint32_t>(std::hash<std::string>{}(seed)));
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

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
  int fatBits;
  std::uint64_t volumeBytes;
  unsigned sectorsPerCluster;
  FatType expected;
};

void PrintTo(const TypeCase& t, std::ostream* os) { *os << t.name; }

const TypeCase kTypes[] = {
    {"Fat12", 12, 4u << 20, 4, FatType::kFat12},
    {"Fat16", 16, 16u << 20, 4, FatType::kFat16},
    {"Fat32", 32, 34u << 20, 1, FatType::kFat32},
};

// A volume of one FAT type with the common set of files, built once.
struct BuiltVolume {
  FatImage image;
  std::uint32_t clusterBytes = 0;
  std::map<std::string, Bytes> files;  // path → content, for files that exist at the end
};

std::vector<FatJob> VolumeJobs(std::uint32_t cb) {
  auto put = [](const std::string& path, std::size_t n) {
    return FatJob::PutFile(path, PatternBytes(path, n));
  };
  return {
      put("ABCBackup.BIN", 3 * cb + 100),
      put("steno.bak", 9 * cb + 7),
      put("README.TXT", 500),
      put("Mixed Case Long Name.Data", 2 * cb - 1),
      FatJob::MakeDirectory("Jobs"),
      put("Jobs/Deep File Name.txt", cb + 1),
      FatJob::MakeDirectory("Jobs/Sub"),
      put("Jobs/Sub/x.bin", 33),
      put("OneCluster.bin", cb),
      put("empty.txt", 0),
      FatJob::PutFileWithTime("Dated.txt", PatternBytes("Dated.txt", 10), kDatedMtime),
      // Write, delete, write: the last file fills the hole first, then goes on
      // after the spacer.
      put("frag1.bin", 3 * cb),
      put("spacer.bin", 2 * cb),
      FatJob::Delete("frag1.bin"),
      put("Fragmented.bin", 8 * cb + 300),
  };
}

const BuiltVolume* GetVolume(const TypeCase& t, std::string* why) {
  static std::map<int, std::optional<BuiltVolume>> cache;
  static std::map<int, std::string> errors;
  auto it = cache.find(t.fatBits);
  if (it == cache.end()) {
    ::setenv("TZ", "UTC", 1);  // mcopy stores local time; keep it equal to UTC
    BuiltVolume v;
    v.clusterBytes = 512 * t.sectorsPerCluster;
    FatImageOptions o;
    o.fatBits = t.fatBits;
    o.volumeBytes = t.volumeBytes;
    o.sectorsPerCluster = t.sectorsPerCluster;
    o.freeClusterHint = false;  // FAT32: let write, delete, write fragment a file
    o.jobs = VolumeJobs(v.clusterBytes);
    std::string error;
    auto image = BuildFatImage(o, &error);
    if (image) {
      v.image = std::move(*image);
      for (const FatJob& j : o.jobs) {
        if (j.kind == cardlark_test::FatJobKind::kPutFile) v.files[j.path] = j.bytes;
        if (j.kind == cardlark_test::FatJobKind::kDelete) v.files.erase(j.path);
      }
      it = cache.emplace(t.fatBits, std::move(v)).first;
    } else {
      it = cache.emplace(t.fatBits, std::nullopt).first;
      errors[t.fatBits] = error;
    }
  }
  if (!it->second && why) *why = errors[t.fatBits];
  return it->second ? &*it->second : nullptr;
}

// Skips when the tools are missing; fails when they are there but the image
// cannot be built.
#define REQUIRE_VOLUME(var, typeCase)                           \
  std::string missingTool;                                      \
  if (!cardlark_test::FatToolsAvailable(false, &missingTool)) { \
    GTEST_SKIP() << missingTool << " is not installed";         \
  }                                                             \
  std::string buildError;                                       \
  const BuiltVolume* var = GetVolume(typeCase, &buildError);    \
  ASSERT_NE(var, nullptr) << buildError

std::unique_ptr<FatFileSystem> OpenBytes(const Bytes& bytes) {
  return FatFileSystem::Open(MakeMemoryDevice(bytes));
}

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

// An image written to a temporary file for mtools to read, removed afterwards.
class TempImageFile {
 public:
  explicit TempImageFile(const Bytes& bytes) {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/cardlark-fat-test-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd >= 0) {
      ::close(fd);
      ok_ = cardlark_test::WriteWholeFile(path_, bytes);
    }
  }
  ~TempImageFile() { std::remove(path_.c_str()); }
  TempImageFile(const TempImageFile&) = delete;
  TempImageFile& operator=(const TempImageFile&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

class FatVolumeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FatVolumeTest, DetectsTheFatTypeByClusterCount) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = OpenBytes(v->image.bytes);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->Geometry().type, GetParam().expected);
  EXPECT_EQ(fs->Geometry().bytesPerCluster, v->clusterBytes);
}

TEST_P(FatVolumeTest, EveryFileReadsAsMtoolsReadsIt) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = OpenBytes(v->image.bytes);
  ASSERT_NE(fs, nullptr);
  std::vector<std::string> dir;
  std::vector<std::string> walked;
  Walk(*fs, dir, 8, walked);
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : v->files) expected.push_back(path);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, expected);

  TempImageFile onDisk(v->image.bytes);
  ASSERT_TRUE(onDisk.ok());
  for (const auto& [path, content] : v->files) {
    SCOPED_TRACE(path);
    std::string error;
    auto viaTools = cardlark_test::ReadFileWithMtools(onDisk.path(), 0, path, &error);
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
  auto chain = cardlark_test::ShowFatChain(v->image.bytes, 0, "Fragmented.bin", &error);
  ASSERT_TRUE(chain) << error;
  ASSERT_GE(std::count(chain->begin(), chain->end(), '<'), 2) << "not fragmented: " << *chain;

  auto fs = OpenBytes(v->image.bytes);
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
  auto fs = OpenBytes(v->image.bytes);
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
  EXPECT_EQ(byName["Dated.txt"].mtime, kDatedMtime);
}

TEST_P(FatVolumeTest, SubdirectoryListsItsOwnEntries) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = OpenBytes(v->image.bytes);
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
  auto fs = OpenBytes(v->image.bytes);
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

TEST_P(FatVolumeTest, MissingPathsFindNothing) {
  REQUIRE_VOLUME(v, GetParam());
  auto fs = OpenBytes(v->image.bytes);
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
  auto fs = probe(MakeMemoryDevice(v->image.bytes));
  ASSERT_NE(fs, nullptr);
  auto file = fs->OpenFile({"steno.bak"});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(*file), v->files.at("steno.bak"));
  EXPECT_EQ(probe(MakeMemoryDevice(Bytes(1 << 20, 0))), nullptr);
}

TEST(FatNames, NonAsciiNamesReadAsUtf8) {
  std::string missing;
  if (!cardlark_test::FatToolsAvailable(false, &missing)) {
    GTEST_SKIP() << missing << " is not installed";
  }
  const std::string name = "Caf\u00e9 \u00dcn\u00efcode \u20ac.txt";
  const Bytes content = PatternBytes(name, 1000);
  FatImageOptions o;
  o.fatBits = 12;
  o.volumeBytes = 1u << 20;
  o.jobs = {FatJob::PutFile(name, content)};
  std::string error;
  auto image = BuildFatImage(o, &error);
  ASSERT_TRUE(image) << error;
  auto fs = OpenBytes(image->bytes);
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
    std::string missing;
    if (!cardlark_test::FatToolsAvailable(true, &missing)) {
      GTEST_SKIP() << missing << " is not installed";
    }
    static std::optional<FatImage> built;
    static std::string error;
    if (!built && error.empty()) {
      ::setenv("TZ", "UTC", 1);
      FatImageOptions o;
      o.fatBits = 32;
      o.volumeBytes = 34u << 20;
      o.sectorsPerCluster = 1;
      o.partitionOffset = 1u << 20;
      o.diskBytes = 40u << 20;
      o.jobs = {FatJob::PutFile("ABCBackup.BIN", marker_), FatJob::PutFile("steno.bak", steno_)};
      built = BuildFatImage(o, &error);
    }
    ASSERT_TRUE(built) << error;
    image_ = &*built;
  }

  const Bytes steno_ = PatternBytes("card steno", 150000);
  const Bytes marker_ = PatternBytes("card marker", 512);
  const FatImage* image_ = nullptr;
};

TEST_F(FatPartitionedDisk, VolumeAtThePartitionOffsetReadsAsMtoolsReadsIt) {
  const FatImage* image = image_;
  std::string error;
  ASSERT_EQ(image->bytes.size(), 40u << 20);

  // Where sfdisk's partition table says the volume starts.
  const std::uint8_t* entry = image->bytes.data() + 446;
  ASSERT_EQ(image->bytes[510], 0x55);
  ASSERT_EQ(image->bytes[511], 0xAA);
  EXPECT_EQ(entry[4], 0x0C);
  const std::uint64_t start = std::uint64_t{ReadLe32(entry + 8)} * 512;
  const std::uint64_t length = std::uint64_t{ReadLe32(entry + 12)} * 512;
  ASSERT_EQ(start, 1u << 20);

  auto disk = MakeMemoryDevice(image->bytes);
  EXPECT_EQ(OpenFatVolume(disk), nullptr) << "the partition table is no FAT boot sector";
  auto fs = OpenFatVolume(MakeRegionDevice(disk, start, length));
  ASSERT_NE(fs, nullptr);
  std::vector<VolumeEntry> root;
  ASSERT_TRUE(fs->ListDirectory({}, root));
  ASSERT_EQ(root.size(), 2u);

  for (const char* name : {"ABCBackup.BIN", "steno.bak"}) {
    SCOPED_TRACE(name);
    auto viaTools = cardlark_test::ReadFileWithMtools(image->bytes, start, name, &error);
    ASSERT_TRUE(viaTools) << error;
    auto file = fs->OpenFile({name});
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(*file), *viaTools);
  }
  auto file = fs->OpenFile({"steno.bak"});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(*file), steno_);
}

TEST_F(FatPartitionedDisk, DriveTableServesTheDiskImageThroughTheFatReader) {
  DriveTable& table = DriveTable::Instance();
  table.Clear();
  table.MapMemoryDisk('E', DRIVE_REMOVABLE, MakeMemoryDevice(image_->bytes));
  VolumeFileSystem* fs = table.FileSystemOf('E');
  ASSERT_NE(fs, nullptr);
  std::vector<VolumeEntry> root;
  ASSERT_TRUE(fs->ListDirectory({}, root));
  std::set<std::string> names;
  for (const VolumeEntry& e : root) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"ABCBackup.BIN", "steno.bak"}));
  auto file = fs->OpenFile({"STENO.BAK"});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(*file), steno_);
  table.Clear();
}

// ---- Hand-damaged volumes ----

std::uint32_t EntryCluster(const Bytes& img, std::size_t entry, FatType type) {
  std::uint32_t c = img[entry + 26] | img[entry + 27] << 8;
  if (type == FatType::kFat32)
    c |= static_cast<std::uint32_t>(img[entry + 20] | img[entry + 21] << 8) << 16;
  return c;
}

// The offset of the 8.3 entry with this 11-byte name; scans the directory
// areas of the volume (the names used here occur nowhere else).
std::size_t FindShortEntry(const Bytes& img, const FatGeometry& g, const char* name11) {
  const std::uint64_t from = g.type == FatType::kFat32 ? g.dataOffset : g.rootDirOffset;
  for (std::size_t off = from; off + 32 <= img.size(); off += 32) {
    if (std::equal(name11, name11 + 11, img.begin() + static_cast<std::ptrdiff_t>(off)) &&
        img[off + 11] != 0x0F) {
      return off;
    }
  }
  ADD_FAILURE() << "no entry " << name11;
  return 0;
}

void SetFatEntry(Bytes& img, const FatGeometry& g, std::uint32_t cluster, std::uint32_t value) {
  const std::size_t fat = g.fatOffset;
  switch (g.type) {
    case FatType::kFat12: {
      const std::size_t off = fat + cluster + cluster / 2;
      if (cluster & 1) {
        img[off] = static_cast<std::uint8_t>((img[off] & 0x0F) | (value << 4));
        img[off + 1] = static_cast<std::uint8_t>(value >> 4);
      } else {
        img[off] = static_cast<std::uint8_t>(value);
        img[off + 1] = static_cast<std::uint8_t>((img[off + 1] & 0xF0) | ((value >> 8) & 0x0F));
      }
      break;
    }
    case FatType::kFat16:
      img[fat + cluster * 2] = static_cast<std::uint8_t>(value);
      img[fat + cluster * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
      break;
    case FatType::kFat32:
      for (int i = 0; i < 4; ++i)
        img[fat + cluster * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
      break;
  }
}

void Put16(Bytes& img, std::size_t off, std::uint16_t v) {
  img[off] = static_cast<std::uint8_t>(v);
  img[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& img, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) img[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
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
  std::function<Outcome(Bytes& img, const FatGeometry& g, std::uint32_t cb)> apply;
};

constexpr char kSteno[] = "STENO   BAK";
constexpr char kJobs[] = "JOBS       ";
constexpr char kAbc[] = "ABCBAC~1BIN";

Outcome NotRecognised() { return Outcome{false, {}}; }

const Damage kDamages[] = {
    {"BootSectorCutShort", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       img.resize(300);
       return NotRecognised();
     }},
    {"ZeroBytesPerSector", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       Put16(img, 11, 0);
       return NotRecognised();
     }},
    {"OddBytesPerSector", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       Put16(img, 11, 513);
       return NotRecognised();
     }},
    {"ZeroSectorsPerCluster", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       img[13] = 0;
       return NotRecognised();
     }},
    {"SectorsPerClusterNotAPowerOfTwo", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       img[13] = 3;
       return NotRecognised();
     }},
    {"ZeroReservedSectors", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       Put16(img, 14, 0);
       return NotRecognised();
     }},
    {"ZeroFats", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       img[16] = 0;
       return NotRecognised();
     }},
    {"ZeroTotalSectors", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       Put16(img, 19, 0);
       Put32(img, 32, 0);
       return NotRecognised();
     }},
    {"ZeroFatSize", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       Put16(img, 22, 0);
       Put32(img, 36, 0);
       return NotRecognised();
     }},
    {"FatTooSmallForTheClusters", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t) {
       if (g.type == FatType::kFat32) {
         Put32(img, 36, 1);
       } else {
         Put16(img, 22, 1);
       }
       return NotRecognised();
     }},
    {"AbsurdTotalSectors", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       Put16(img, 19, 0);
       Put32(img, 32, 0xFFFFFFFF);
       return NotRecognised();
     }},
    {"RootEntryCountContradictsType", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t) {
       Put16(img, 17, g.type == FatType::kFat32 ? 512 : 0);
       return NotRecognised();
     }},
    {"UnknownMediaByte", false,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       img[21] = 0x12;
       return NotRecognised();
     }},
    {"RootClusterOutOfRange", true,
     [](Bytes& img, const FatGeometry& g, std::uint32_t) {
       Put32(img, 44, g.clusterCount + 2);
       return NotRecognised();
     }},
    {"ActiveFatBeyondTheFatCount", true,
     [](Bytes& img, const FatGeometry&, std::uint32_t) {
       Put16(img, 40, 0x80 | 5);
       return NotRecognised();
     }},
    {"ImageCutInsideAFile", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       img.resize(g.dataOffset + (first + 2 - 2) * std::uint64_t{cb});  // at its third cluster
       return Outcome{true, {{"steno.bak", true, 2u * cb, ""}}};
     }},
    {"ChainLoopsBack", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       SetFatEntry(img, g, first + 1, first);
       return Outcome{true, {{"steno.bak", true, 2u * cb, ""}}};
     }},
    {"ChainLoopsBackLater", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       SetFatEntry(img, g, first + 8, first + 3);
       return Outcome{true, {{"steno.bak", true, 9u * cb, ""}}};
     }},
    {"HugeFileWhoseChainLoops", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t cb) {
       const std::size_t e = FindShortEntry(img, g, kSteno);
       const std::uint32_t first = EntryCluster(img, e, g.type);
       Put32(img, e + 28, 0xFFFFFFF0);
       SetFatEntry(img, g, first + 9, first);  // its last cluster leads back to its first
       return Outcome{true, {{"steno.bak", true, 10u * cb, ""}}};
     }},
    {"ChainPointsPastTheVolume", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       SetFatEntry(img, g, first + 2, g.clusterCount + 2);
       return Outcome{true, {{"steno.bak", true, 3u * cb, ""}}};
     }},
    {"ChainRunsIntoAFreeCluster", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t first = EntryCluster(img, FindShortEntry(img, g, kSteno), g.type);
       SetFatEntry(img, g, first, 0);
       return Outcome{true, {{"steno.bak", true, cb, ""}}};
     }},
    {"FileStartsAtAClusterOutOfRange", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t) {
       const std::size_t e = FindShortEntry(img, g, kSteno);
       const std::uint32_t bad = g.clusterCount + 2;
       Put16(img, e + 26, static_cast<std::uint16_t>(bad));
       if (g.type == FatType::kFat32) Put16(img, e + 20, static_cast<std::uint16_t>(bad >> 16));
       return Outcome{true, {{"steno.bak", true, 0, ""}}};
     }},
    {"FileSizeBeyondItsChain", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t cb) {
       const std::size_t e = FindShortEntry(img, g, kSteno);
       Put32(img, e + 28, 0xFFFFFFF0);
       // The chain still holds the original ten clusters.
       return Outcome{true, {{"steno.bak", true, 10u * cb, ""}}};
     }},
    {"DirectoryThatNeverEnds", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t cb) {
       const std::uint32_t jobs = EntryCluster(img, FindShortEntry(img, g, kJobs), g.type);
       SetFatEntry(img, g, jobs, jobs);
       // No end marker: every free slot of the cluster becomes a deleted entry.
       const std::size_t start = g.dataOffset + (jobs - 2) * static_cast<std::uint64_t>(cb);
       for (std::size_t off = start; off < start + cb; off += 32) {
         if (img[off] == 0) img[off] = 0xE5;
       }
       return Outcome{true, {{"Jobs/Deep File Name.txt", true, std::nullopt, ""}}};
     }},
    {"LongNameChecksumMismatch", false,
     [](Bytes& img, const FatGeometry& g, std::uint32_t) {
       const std::size_t e = FindShortEntry(img, g, kAbc);
       for (std::size_t off = e - 32; img[off + 11] == 0x0F; off -= 32) img[off + 13] ^= 0x5A;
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
  auto intact = OpenBytes(v->image.bytes);
  ASSERT_NE(intact, nullptr);
  const FatGeometry geo = intact->Geometry();
  Bytes img = v->image.bytes;
  const Outcome outcome = GetParam().damage->apply(img, geo, v->clusterBytes);

  auto fs = OpenBytes(img);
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

}  // namespace
}  // namespace cardlark
