// Drive letters and types, and what volume and disk paths open.
#include "platform/drivetable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cardlark_test/temp_dir.h"
#include "platform/bytes.h"
#include "platform/win32.h"

namespace cardlark {
namespace {

using cardlark_test::TempDir;

// Writes a fake /proc/self/mountinfo and /sys/block tree below a prefix.
class FakeSystem {
 public:
  explicit FakeSystem(const TempDir& dir) : dir_(dir) {}
  // Adds one line in the layout of mountinfo: id, parent id, device number, root, mount point,
  // options, optional fields, a lone dash, type, source and superblock options. The first call for
  // the card gives "1 1 8:17 / /media/card rw,relatime shared:1 - vfat /dev/sdb1 rw". The whole
  // file is written anew each time from the text gathered so far, so the order of calls is the
  // mount order.
  void Mount(const std::string& majMin, const std::string& mountPoint, const std::string& fsType,
             const std::string& source) {
    mountinfo_ += std::to_string(++id_) + " 1 " + majMin + " / " + mountPoint +
                  " rw,relatime shared:1 - " + fsType + " " + source + " rw\n";
    dir_.WriteText("proc/self/mountinfo", mountinfo_);
    // The mount point is made as a real folder below the prefix, which is why its leading slash is
    // dropped. For "/" this leaves an empty name.
    std::filesystem::create_directories(dir_ / mountPoint.substr(1));
  }
  // The size counts 512-byte sectors, as sysfs does. It is not zero, so the disk counts as holding
  // a medium.
  void Disk(const std::string& name, bool removable) {
    dir_.WriteText("sys/block/" + name + "/removable", removable ? "1\n" : "0\n");
    dir_.WriteText("sys/block/" + name + "/size", "2000000\n");
  }
  // A card reader: size 0 while it holds no card.
  void Reader(const std::string& name, bool removable, bool holdsCard) {
    dir_.WriteText("sys/block/" + name + "/removable", removable ? "1\n" : "0\n");
    dir_.WriteText("sys/block/" + name + "/size", holdsCard ? "2000000\n" : "0\n");
    // A card that is taken out takes its partitions with it, so the folders below the disk go too:
    // sdb/sdb1 vanishes while sdb stays. The device folder written by MmcType is removed in the
    // same way and must be written again if the slot gets a new card.
    if (!holdsCard) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir_ / ("sys/block/" + name), ec)) {
        if (e.is_directory()) std::filesystem::remove_all(e.path(), ec);
      }
    }
  }
  // The kind of card or chip behind an mmcblk disk ("SD", "MMC", "SDIO").
  void MmcType(const std::string& name, const std::string& type) {
    dir_.WriteText("sys/block/" + name + "/device/type", type + "\n");
  }
  void UnmountAll() {
    mountinfo_.clear();
    dir_.WriteText("proc/self/mountinfo", mountinfo_);
  }
  // The file named partition is what marks a folder below a disk as one of its partitions. Start
  // and size are in 512-byte sectors: a start of 8192 lies 4194304 bytes into the disk, and the
  // size of 1000 is 512000 bytes.
  void Partition(const std::string& disk, const std::string& name, unsigned start) {
    dir_.WriteText("sys/block/" + disk + "/" + name + "/partition", "1\n");
    dir_.WriteText("sys/block/" + disk + "/" + name + "/start", std::to_string(start) + "\n");
    dir_.WriteText("sys/block/" + disk + "/" + name + "/size", "1000\n");
  }

 private:
  // Held by reference, so the folder must outlive this object. The tests declare the TempDir first
  // for that reason.
  const TempDir& dir_;
  // The text of all mounts so far, kept because each new mount rewrites the file from it.
  std::string mountinfo_;
  int id_ = 0;
};

// Asks with the root path, such as "D:\", which is the form GetDriveTypeA expects.
UINT TypeOf(char letter) {
  const char root[] = {letter, ':', '\\', '\0'};
  return GetDriveTypeA(root);
}

// Nine mounts yield five letters: vda1 gets C:, then the card, the CD, the network share and the
// RAM disk get D: to G:. The mounts of proc, cgroup2 and the tmpfs below /run get none, nor does
// the second mount of vda1.
TEST(DriveTableTest, LettersAndTypesComeFromMountsAndSysfs) {
  TempDir root;
  FakeSystem sys(root);
  sys.Disk("vda", false);
  sys.Partition("vda", "vda1", 2048);
  sys.Disk("sdb", true);
  sys.Partition("sdb", "sdb1", 8192);
  sys.Disk("sr0", true);
  sys.Mount("0:20", "/proc", "proc", "proc");
  sys.Mount("8:17", "/media/card", "vfat", "/dev/sdb1");
  // Third in the list on purpose: C: must come from the mount point "/", not from being first.
  sys.Mount("254:1", "/", "ext4", "/dev/vda1");
  sys.Mount("11:0", "/media/cdrom", "iso9660", "/dev/sr0");
  sys.Mount("0:50", "/mnt/share", "nfs4", "server:/export");
  sys.Mount("0:51", "/mnt/ram", "tmpfs", "tmpfs");
  sys.Mount("0:52", "/run/user", "tmpfs", "tmpfs");
  sys.Mount("0:53", "/sys/fs/cgroup", "cgroup2", "cgroup2");
  sys.Mount("254:1", "/srv/again", "ext4", "/dev/vda1");  // the same device again

  DriveTableOptions opts;
  opts.rootPrefix = root.path();
  std::string error;
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, &error)) << error;

  // The root file system takes C:, the rest follow in mount order.
  EXPECT_EQ(TypeOf('C'), DRIVE_FIXED);
  EXPECT_EQ(TypeOf('D'), DRIVE_REMOVABLE);
  EXPECT_EQ(TypeOf('E'), DRIVE_CDROM);
  EXPECT_EQ(TypeOf('F'), DRIVE_REMOTE);
  EXPECT_EQ(TypeOf('G'), DRIVE_RAMDISK);
  // One letter too many, whether from a system mount or the repeated device, would show up here.
  EXPECT_EQ(TypeOf('H'), DRIVE_NO_ROOT_DIR);
  // Bit 0 stands for A:, so C: to G: are bits 2 to 6: 4 + 8 + 16 + 32 + 64 = 0x7C.
  EXPECT_EQ(GetLogicalDrives(), 0x7Cu);  // C..G

  const DriveInfo* card = DriveTable::Instance().Find('D');
  ASSERT_NE(card, nullptr);
  // Host folders carry the test's prefix, while device paths are given as the machine would name
  // them, without it.
  EXPECT_EQ(card->rootDir, root.path() + "/media/card");
  EXPECT_EQ(card->volumePath, "/dev/sdb1");
  EXPECT_EQ(card->diskPath, "/dev/sdb");
  // The partition's start in sectors becomes a byte offset on the disk: 8192 * 512 = 4194304.
  EXPECT_EQ(card->volumeOffset, 8192u * 512);
  EXPECT_GE(card->diskNumber, 0);
  // Two different disks must not share a number, since the number is what a PHYSICALDRIVE path is
  // built from.
  EXPECT_NE(card->diskNumber, DriveTable::Instance().Find('C')->diskNumber);
}

// Four disks that nobody mounted, of which two are cards. The partition sdb1 becomes the drive
// where the card has a partition table, and the whole disk mmcblk0 where it has none.
TEST(DriveTableTest, CardsNobodyMountedAreRemovableDrivesReadThroughTheirVolume) {
  TempDir root;
  FakeSystem sys(root);
  sys.Disk("vda", false);
  sys.Mount("254:1", "/", "ext4", "/dev/vda");
  sys.Reader("sdb", true, true);  // a card with a partition table
  sys.Partition("sdb", "sdb1", 8192);
  sys.Reader("sdc", true, false);      // an empty reader
  sys.Reader("mmcblk0", false, true);  // a built-in slot, card without partitions
  sys.MmcType("mmcblk0", "SD");
  sys.Disk("sdd", false);  // a fixed disk nobody mounted: no card
  sys.Partition("sdd", "sdd1", 2048);

  DriveTableOptions opts;
  opts.rootPrefix = root.path();
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  // Bits 2, 3 and 4. The empty reader sdc and the fixed disk sdd leave no bit behind, and mmcblk0
  // comes before sdb1 although it was set up after it.
  EXPECT_EQ(GetLogicalDrives(), 0x1Cu);  // C: the system, D: mmcblk0, E: sdb1
  const DriveInfo* slot = DriveTable::Instance().Find('D');
  const DriveInfo* card = DriveTable::Instance().Find('E');
  ASSERT_TRUE(slot && card);
  EXPECT_EQ(slot->volumePath, "/dev/mmcblk0");
  EXPECT_EQ(slot->type, UINT{DRIVE_REMOVABLE});
  EXPECT_EQ(card->volumePath, "/dev/sdb1");
  EXPECT_EQ(card->diskPath, "/dev/sdb");
  EXPECT_EQ(card->volumeOffset, 8192u * 512);
  // The length comes from the partition's own size file, 1000 sectors, not from the 2000000
  // sectors of the disk.
  EXPECT_EQ(card->volumeLength, 1000u * 512);
  // Without a mount there is no host folder. An empty rootDir is how such a drive is told from a
  // mounted one, and its files have to be read from volumePath.
  EXPECT_TRUE(card->rootDir.empty());
  EXPECT_EQ(TypeOf('E'), DRIVE_REMOVABLE);
}

// Which disks nobody mounted count as cards: a reader's removable medium and
// an SD card in a built-in slot; soldered-in eMMC storage and its firmware
// parts never, whatever they say of themselves.
TEST(DriveTableTest, OnlyRemovableMediaAndSdCardsAreCards) {
  struct Case {
    const char* disk;
    bool removable;
    const char* mmcType;  // nullptr: no device/type file
    bool card;
  };
  // The flag and the type pull in different directions in several rows: mmcblk1 counts as a card
  // through its type although it is not marked removable, while mmcblk0boot1 is marked removable
  // and still does not count.
  const Case cases[] = {
      {"sdb", true, nullptr, true},      // a USB card reader
      {"sdc", false, nullptr, false},    // a fixed disk
      {"mmcblk0", false, "MMC", false},  // internal eMMC
      {"mmcblk0boot0", false, "MMC", false},
      {"mmcblk0boot1", true, "MMC", false},  // firmware parts, even if called removable
      {"mmcblk0rpmb", true, nullptr, false},
      {"mmcblk1", false, "SD", true},      // an SD card in a built-in slot
      {"mmcblk2", true, "MMC", true},      // a removable MMC card
      {"mmcblk3", false, "SDIO", false},   // a Wi-Fi chip on the SD bus
      {"mmcblk4", false, nullptr, false},  // nothing says it is a card
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    // A new tree for each row, so that a disk from an earlier row cannot take D: in this one.
    TempDir root;
    FakeSystem sys(root);
    sys.Disk("vda", false);
    sys.Mount("254:1", "/", "ext4", "/dev/vda");
    sys.Reader(c.disk, c.removable, true);
    if (c.mmcType != nullptr) sys.MmcType(c.disk, c.mmcType);
    DriveTableOptions opts;
    opts.rootPrefix = root.path();
    ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
    // The system disk holds C:, so the disk under test either shows up as D: or has no letter at
    // all.
    const DriveInfo* d = DriveTable::Instance().Find('D');
    if (c.card) {
      ASSERT_NE(d, nullptr);
      // No partition was set up, so the volume is the whole disk.
      EXPECT_EQ(d->volumePath, std::string("/dev/") + c.disk);
      EXPECT_EQ(d->type, UINT{DRIVE_REMOVABLE});
    } else {
      EXPECT_EQ(d, nullptr);
    }
  }
}

// A mounted file system takes its type from the disk it lies on: a
// partition of an SD card in a built-in slot is removable, one of the
// machine's eMMC fixed.
TEST(DriveTableTest, MountedMmcPartitionsAreRemovableOnlyOnAnSdCard) {
  TempDir root;
  FakeSystem sys(root);
  // Both disks say they are not removable. The type file is the one difference left to explain the
  // different drive types below.
  sys.Disk("mmcblk0", false);
  sys.MmcType("mmcblk0", "MMC");
  sys.Partition("mmcblk0", "mmcblk0p2", 4096);
  sys.Disk("mmcblk1", false);
  sys.MmcType("mmcblk1", "SD");
  sys.Partition("mmcblk1", "mmcblk1p1", 8192);
  // The device named here is a partition, while the type file lies with its disk: mmcblk0p2 has to
  // be traced back to mmcblk0 first.
  sys.Mount("179:2", "/", "ext4", "/dev/mmcblk0p2");
  sys.Mount("179:9", "/media/card", "vfat", "/dev/mmcblk1p1");
  DriveTableOptions opts;
  opts.rootPrefix = root.path();
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  EXPECT_EQ(TypeOf('C'), DRIVE_FIXED);
  EXPECT_EQ(TypeOf('D'), DRIVE_REMOVABLE);
}

// Follows one card out of its reader and back while another card arrives elsewhere. A letter once
// given to a device is kept for it, so a path the operator noted earlier cannot end up on a
// different card.
TEST(DriveTableTest, RefreshKeepsEveryLetterWhatItWas) {
  TempDir root;
  FakeSystem sys(root);
  sys.Disk("vda", false);
  sys.Mount("254:1", "/", "ext4", "/dev/vda");
  sys.Reader("sdb", true, true);
  sys.Partition("sdb", "sdb1", 8192);
  // The second reader starts out empty and gets no letter yet.
  sys.Reader("sdc", true, false);
  TempDir folder;

  DriveTableOptions opts;
  opts.rootPrefix = root.path();
  opts.mappings = {{'Z', folder.path()}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  ASSERT_EQ(DriveTable::Instance().Find('D')->volumePath, "/dev/sdb1");
  // The return value says whether the table changed, and an unchanged machine must give false.
  EXPECT_FALSE(DriveTable::Instance().Refresh()) << "nothing changed";

  // The card leaves its reader, another card arrives in the second one.
  sys.Reader("sdb", true, false);
  sys.Reader("sdc", true, true);
  sys.Partition("sdc", "sdc1", 2048);
  EXPECT_TRUE(DriveTable::Instance().Refresh());
  // D: is free at this point, yet the new card does not get it and goes to E: instead.
  EXPECT_EQ(DriveTable::Instance().Find('D'), nullptr) << "D: stood for the card that left";
  ASSERT_NE(DriveTable::Instance().Find('E'), nullptr);
  EXPECT_EQ(DriveTable::Instance().Find('E')->volumePath, "/dev/sdc1");
  EXPECT_EQ(DriveTable::Instance().Find('Z')->rootDir, folder.path()) << "mapped drives stay";

  // The first card comes back, now mounted by the desktop: its old letter.
  sys.Reader("sdb", true, true);
  sys.Partition("sdb", "sdb1", 8192);
  sys.Mount("8:17", "/media/card", "vfat", "/dev/sdb1");
  EXPECT_TRUE(DriveTable::Instance().Refresh());
  const DriveInfo* back = DriveTable::Instance().Find('D');
  ASSERT_NE(back, nullptr);
  // The card is known again by its device path, even though it left as an unmounted volume and
  // returns as a mounted file system. The host folder is now filled in as well.
  EXPECT_EQ(back->volumePath, "/dev/sdb1");
  EXPECT_EQ(back->rootDir, root.path() + "/media/card");
  EXPECT_EQ(DriveTable::Instance().Find('C')->rootDir, root.path() + "/");
  // C:, D:, E: and Z:, where Z: is bit 25. The card in the second reader keeps E: when the first
  // one returns.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));

  // Without the machine's drives there is nothing to look at again.
  opts.autoDrives = false;
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  EXPECT_FALSE(DriveTable::Instance().Refresh());
  // Configuring anew drops the letters found on the machine and leaves the mapped one.
  EXPECT_EQ(GetLogicalDrives(), 1u << 25);
}

// The mapping asks for C:, the letter the root file system would otherwise take. What the operator
// asked for wins, and the automatic drive has to give way.
TEST(DriveTableTest, ExplicitMappingsComeFirstAndKeepTheirLetters) {
  TempDir root;
  FakeSystem sys(root);
  sys.Disk("vda", false);
  sys.Mount("254:1", "/", "ext4", "/dev/vda");
  TempDir folder;

  DriveTableOptions opts;
  opts.rootPrefix = root.path();
  opts.mappings = {{'C', folder.path()}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  EXPECT_EQ(DriveTable::Instance().Find('C')->rootDir, folder.path());
  // The machine's root file system moves on to the next free letter.
  EXPECT_EQ(DriveTable::Instance().Find('D')->rootDir, root.path() + "/");

  opts.autoDrives = false;
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  // Bit 2 is C:, now the mapped folder alone.
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);
}

TEST(DriveTableTest, UnusableMappingsAreRefusedAndLeaveTheTable) {
  TempDir folder;
  DriveTableOptions good;
  good.autoDrives = false;
  good.mappings = {{'E', folder.path()}};
  ASSERT_TRUE(DriveTable::Instance().Configure(good, nullptr));

  // Three ways to be unusable: a path that does not exist, a drive name that is not a letter, and
  // a character device, which is neither a folder, an image nor a disk.
  for (const auto& bad : std::vector<std::pair<char, std::string>>{
           {'E', folder / "missing.img"}, {'1', folder.path()}, {'E', "/dev/null"}}) {
    DriveTableOptions opts;
    opts.autoDrives = false;
    opts.mappings = {bad};
    std::string error;
    EXPECT_FALSE(DriveTable::Instance().Configure(opts, &error)) << bad.second;
    EXPECT_FALSE(error.empty());
    // Bit 4 is E:, set up by the good configuration above. A refusal must not leave the table
    // empty or half replaced.
    EXPECT_EQ(GetLogicalDrives(), 1u << 4) << "a refused configuration keeps the old table";
  }
}

// Turns a host folder into a drive path, first for folders that lie on a drive or on none, then
// with leave to map a new drive for those outside.
TEST(DriveTableTest, HostFoldersGetTheDrivePathOfTheClosestDrive) {
  TempDir root;
  std::filesystem::create_directories(root / "outer/inner/deep");
  std::filesystem::create_directories(root / "outer/other");
  std::filesystem::create_directories(root / "elsewhere/out");
  DriveTableOptions opts;
  opts.autoDrives = false;
  // F: lies inside E:, so a folder below outer/inner matches both roots and the choice between
  // them can be checked.
  opts.mappings = {{'E', root / "outer"}, {'F', root / "outer/inner"}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  DriveTable& table = DriveTable::Instance();

  struct Case {
    std::string hostDir;
    const char* drivePath;
  };
  // Dots are resolved before the roots are compared: outer/inner/../other is spelled below F: but
  // really lies in outer/other, so it belongs to E:. A path that is relative or empty has no
  // drive, and the answer is an empty string.
  const Case cases[] = {
      {root / "outer/other", "E:\\other"},
      {root / "outer/inner/deep", "F:\\deep"},  // the drive nearer the folder
      {root / "outer/inner", "F:\\"},           // a drive's own root
      {root / "outer/./other/", "E:\\other"},
      {root / "outer/inner/../other", "E:\\other"},
      {root / "elsewhere/out", ""},  // outside every drive
      {"relative/path", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.DrivePathOf(c.hostDir, /*mapOutside=*/false), c.drivePath) << c.hostDir;
  }
  // Bits 4 and 5, the two drives configured above. Asking without mapOutside must not change the
  // table, even for folders outside every drive.
  EXPECT_EQ(GetLogicalDrives(), (1u << 4) | (1u << 5)) << "nothing was mapped";

  // Mapped on request: the parent folder takes the last free letter, and a
  // second folder beside it shares that drive.
  EXPECT_EQ(table.DrivePathOf(root / "elsewhere/out", true), "Z:\\out");
  // The new drive's root is the resolved path of the parent folder. The test resolves its own path
  // too, since the temporary folder may be reached through a link.
  EXPECT_EQ(table.Find('Z')->rootDir, std::filesystem::canonical(root / "elsewhere").string());
  EXPECT_EQ(table.Find('Z')->type, static_cast<UINT>(DRIVE_FIXED));
  // This folder is now the root of Z: itself, so it is found there and its own parent is not
  // mapped as one more drive.
  EXPECT_EQ(table.DrivePathOf(root / "elsewhere", true), "Z:\\");
  // The root directory has no parent: it becomes a drive itself.
  table.Clear();
  EXPECT_EQ(table.DrivePathOf("/", true), "Z:\\");
  EXPECT_EQ(table.Find('Z')->rootDir, "/");
  // Every host folder is below that drive now.
  std::string below = std::filesystem::canonical(root / "outer").string();
  // With "/" as the root, the drive path is the full host path with its slashes turned:
  // /tmp/x/outer would become Z:\tmp\x\outer.
  for (char& ch : below) ch = ch == '/' ? '\\' : ch;
  EXPECT_EQ(table.DrivePathOf(root / "outer", true), "Z:" + below);
  // Y: would be the next letter from the end. It is still free, so no second drive was mapped for
  // a folder that Z: already covers.
  EXPECT_EQ(table.Find('Y'), nullptr);
  // The table is one object for the whole process, so the mapped drive is cleared away before the
  // next test.
  table.Clear();
}

// What the window's drive lists tell about each letter: a folder, a mounted
// device with its mount point, an image file, an unmounted device.
TEST(DriveTableTest, DescribesWhatEachLetterStandsFor) {
  TempDir root;
  FakeSystem sys(root);
  sys.Disk("sdb", true);
  sys.Partition("sdb", "sdb1", 8192);
  // With no root file system mounted in this tree, the card is the first drive found on the
  // machine and gets C:.
  sys.Mount("8:17", "/media/card", "vfat", "/dev/sdb1");
  TempDir folder;
  folder.WriteText("card.img", std::string(4096, '\0'));

  DriveTableOptions opts;
  opts.rootPrefix = root.path();
  opts.mappings = {{'E', folder.path()}, {'F', folder / "card.img"}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  // This drive is put into the table by hand, with neither a folder nor an entry in the fake
  // sysfs. That leaves the device path alone to describe it.
  DriveInfo device;
  device.letter = 'H';
  device.type = DRIVE_REMOVABLE;
  device.volumePath = "/dev/sdc";
  DriveTable::Instance().AddDrive(device);

  // A mounted device shows its mount point as well as its device, while an unmounted one has just
  // the device. A path below /dev is called a device, and the mapped file an image file.
  const struct {
    char letter;
    std::string text;
  } cases[] = {
      {'E', "E: folder " + folder.path()},
      {'F', "F: image file " + folder / "card.img"},
      {'C', "C: " + root.path() + "/media/card, device /dev/sdb1"},
      {'H', "H: device /dev/sdc"},
  };
  for (const auto& c : cases) {
    const DriveInfo* d = DriveTable::Instance().Find(c.letter);
    ASSERT_NE(d, nullptr) << c.letter;
    EXPECT_EQ(DescribeDrive(*d), c.text);
  }
  DriveTable::Instance().Clear();
}

TEST(DriveTableTest, ParsesDriveOptions) {
  DriveTableOptions opts;
  std::vector<std::string> rest;
  std::string error;
  // Both spellings of the option are used, as two arguments and as one. The letter ends at the
  // first equals sign after it and is turned to upper case, a space in the path is kept, and what
  // is not a drive option goes to rest in its old order.
  ASSERT_TRUE(ParseDriveOptions(
      {"--drive", "e=/a", "list", "--no-auto-drives", "--drive=F=/b c", "E:"}, opts, rest, &error));
  EXPECT_FALSE(opts.autoDrives);
  ASSERT_EQ(opts.mappings.size(), 2u);
  EXPECT_EQ(opts.mappings[0], (std::pair<char, std::string>{'E', "/a"}));
  EXPECT_EQ(opts.mappings[1], (std::pair<char, std::string>{'F', "/b c"}));
  EXPECT_EQ(rest, (std::vector<std::string>{"list", "E:"}));

  // In turn: no value after the option, a letter without a path, a colon where the equals sign
  // belongs, and a digit as the letter.
  for (const char* bad : {"--drive", "--drive=E", "--drive=E:/x", "--drive=1=/x"}) {
    DriveTableOptions o;
    std::vector<std::string> r;
    EXPECT_FALSE(ParseDriveOptions({bad}, o, r, &error)) << bad;
  }
  // The same letter twice, in either spelling and case: refused, not "last wins".
  DriveTableOptions twice;
  std::vector<std::string> r;
  EXPECT_FALSE(ParseDriveOptions({"--drive", "E=/a", "--drive=e=/b"}, twice, r, &error));
  // The message names the letter in upper case, although the second mapping was given as "e".
  EXPECT_EQ(error, "--drive E: is given twice");
}

// The operator reads the machine's own paths: a drive path on a drive with a
// root directory is spelled as that directory's path, whatever the letter; a
// path on a drive read through the FAT reader names its image or device and
// the path inside; letters alone and unknown letters stay as they are.
TEST(DriveTableTest, ShowsDrivePathsAsTheMachinesOwnPaths) {
  DriveTable::Instance().Clear();
  // The drives are entered by hand because their paths need not exist: the conversion is about
  // text.
  DriveInfo folder;
  folder.letter = 'Z';
  folder.type = DRIVE_FIXED;
  folder.rootDir = "/home/x/out";
  DriveTable::Instance().AddDrive(folder);
  // A root directory that already ends in a slash, to show that none is doubled: R:\srv\jobs
  // becomes /srv/jobs.
  DriveInfo root;
  root.letter = 'R';
  root.type = DRIVE_FIXED;
  root.rootDir = "/";
  DriveTable::Instance().AddDrive(root);
  DriveInfo image;
  image.letter = 'F';
  image.type = DRIVE_REMOVABLE;
  image.volumePath = "/tmp/card.img";
  DriveTable::Instance().AddDrive(image);
  // Volume and disk paths are both set here, and the volume is the one shown, as the path inside
  // belongs to that partition.
  DriveInfo device;
  device.letter = 'G';
  device.type = DRIVE_REMOVABLE;
  device.volumePath = "/dev/sdc1";
  device.volumeOffset = 1048576;
  device.diskPath = "/dev/sdc";
  DriveTable::Instance().AddDrive(device);
  // With volumePath left empty, the disk path is what is left to show.
  DriveInfo wholeDisk;
  wholeDisk.letter = 'H';
  wholeDisk.type = DRIVE_REMOVABLE;
  wholeDisk.diskPath = "/srv/disk.img";
  DriveTable::Instance().AddDrive(wholeDisk);
  struct Case {
    const char* text;
    const char* shown;
  };
  // The rows also fix where a drive path starts and ends inside a message. It stops at a line
  // break or a quote, but not at a space, so "My Jobs" stays in one piece and "Next line\x" keeps
  // its backslash. A letter directly before the drive letter, as in "XZ:\", means it is no drive
  // path. On image and device drives the part inside keeps its backslashes.
  for (const Case& c : {
           Case{"Z:\\202503\\20250310-090000.wav", "/home/x/out/202503/20250310-090000.wav"},
           Case{"z:\\", "/home/x/out/"},
           Case{"R:\\srv\\jobs", "/srv/jobs"},
           Case{"Disk full while writing Z:\\FILE.101.",
                "Disk full while writing /home/x/out/FILE.101."},
           Case{"No Files were found in Z:\\My Jobs\\steno.bak.\nNext line\\x",
                "No Files were found in /home/x/out/My Jobs/steno.bak.\nNext line\\x"},
           Case{"\"Z:\\a\" and \"Z:\\b\"", "\"/home/x/out/a\" and \"/home/x/out/b\""},
           Case{"Unable to open file: F:\\???Backup.BIN",
                "Unable to open file: /tmp/card.img (FAT) \\???Backup.BIN"},
           Case{"0 jobs written to f:\\", "0 jobs written to /tmp/card.img (FAT) \\"},
           Case{"G:\\202503\\20250310-090000.wav", "/dev/sdc1 (FAT) \\202503\\20250310-090000.wav"},
           Case{"No Files were found in H:\\steno.bak.\nH:\\x",
                "No Files were found in /srv/disk.img (FAT) \\steno.bak.\n/srv/disk.img (FAT) \\x"},
           Case{"Unable to read drive F: (/tmp/card.img)",
                "Unable to read drive F: (/tmp/card.img)"},
           Case{"Unable to read drive Z: (/dev/sdb)", "Unable to read drive Z: (/dev/sdb)"},
           Case{"Q:\\nothing", "Q:\\nothing"},
           Case{"XZ:\\not a path", "XZ:\\not a path"},
           Case{"\\\\.\\Z:", "\\\\.\\Z:"},
       }) {
    EXPECT_EQ(ShowHostPaths(c.text), c.shown) << c.text;
  }
  EXPECT_EQ(DriveTable::Instance().HostPathOf("Z:\\a\\b"), "/home/x/out/a/b");
  // An image drive has no host folder to open.
  EXPECT_EQ(DriveTable::Instance().HostPathOf("F:\\a"), "");
  // Gives the form meant for reading, which an image drive has even though HostPathOf returns
  // nothing for it.
  EXPECT_EQ(ShownPathOf("F:\\a"), "/tmp/card.img (FAT) \\a");
  // An unknown letter gives an empty string here, whereas ShowHostPaths leaves the text as it was.
  EXPECT_EQ(ShownPathOf("Q:\\a"), "");
  DriveTable::Instance().Clear();
}

// A sparse disk image: an MBR whose one FAT32 partition starts at sector 2048.
std::string MakePartitionedImage(const TempDir& dir, std::uint64_t sectors) {
  // The first partition entry lies at byte 446 of the sector. Within it, byte 4 is the type, bytes
  // 8 to 11 the first sector and bytes 12 to 15 the number of sectors, both little-endian. The
  // mark 55 AA closes the sector. The total must be above 2048, or the unsigned subtraction wraps:
  // 4096 sectors leave a partition of 2048.
  std::vector<std::uint8_t> mbr(512, 0);
  std::uint8_t* e = mbr.data() + 446;
  e[4] = 0x0C;
  WriteLe32(e + 8, 2048);
  WriteLe32(e + 12, static_cast<std::uint32_t>(sectors - 2048));
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  const std::string path = dir.WriteFile("disk.img", mbr);
  // Stretches the 512-byte file to its full size without writing the rest, which reads as zeros
  // and takes up next to no space.
  EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(sectors * 512)), 0);
  return path;
}

struct ExtentAnswer {
  BOOL ok;
  DWORD bytes;
  std::uint32_t disk;
  std::uint64_t start;
  std::uint64_t length;
};

// Picks the fields out by offset, as a caller that knows the Windows structure would: the count of
// extents at 0, padding up to 8, then one extent with its disk number at 8, start at 16 and length
// at 24, together 32 bytes. Start and length are in bytes, not sectors.
ExtentAnswer QueryExtents(HANDLE h) {
  std::uint8_t buf[32] = {};
  DWORD bytes = 0;
  ExtentAnswer a{};
  a.ok = DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buf, sizeof buf,
                         &bytes, nullptr);
  a.bytes = bytes;
  a.disk = ReadLe32(buf + 8);
  a.start = ReadLe64(buf + 16);
  a.length = ReadLe64(buf + 24);
  return a;
}

struct GeometryAnswer {
  BOOL ok;
  std::uint64_t cylinders;
  std::uint32_t tracks;
  std::uint32_t sectorsPerTrack;
  std::uint32_t bytesPerSector;
};

// The structure holds a 64-bit cylinder count at 0, the media type at 8, which is passed over
// here, then tracks per cylinder at 12, sectors per track at 16 and bytes per sector at 20.
GeometryAnswer QueryGeometry(HANDLE h) {
  std::uint8_t buf[24] = {};
  DWORD bytes = 0;
  GeometryAnswer g{};
  g.ok = DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, buf, sizeof buf, &bytes,
                         nullptr);
  g.cylinders = ReadLe64(buf);
  g.tracks = ReadLe32(buf + 12);
  g.sectorsPerTrack = ReadLe32(buf + 16);
  g.bytesPerSector = ReadLe32(buf + 20);
  return g;
}

TEST(VolumeAccessTest, ImageWithPartitionTableIsADiskWithAVolume) {
  TempDir dir;
  // A cylinder has 255 * 63 = 16065 sectors. Three of them and 100 sectors more make 48295, so the
  // count has to be rounded down to come out as 3.
  const std::uint64_t sectors = 16065 * 3 + 100;
  const std::string image = MakePartitionedImage(dir, sectors);
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', image}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  EXPECT_EQ(TypeOf('E'), DRIVE_REMOVABLE);

  HANDLE vol = CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  ASSERT_NE(vol, INVALID_HANDLE_VALUE);
  const ExtentAnswer ext = QueryExtents(vol);
  EXPECT_TRUE(ext.ok);
  EXPECT_EQ(ext.bytes, 32u);
  EXPECT_EQ(ext.start, 2048u * 512);
  // The volume is smaller than the image by the sectors before it: 48295 - 2048 = 46247 sectors,
  // or 23678464 bytes.
  EXPECT_EQ(ext.length, (sectors - 2048) * 512);
  const GeometryAnswer g = QueryGeometry(vol);
  EXPECT_TRUE(g.ok);
  // Asked through the volume, yet the answer describes the whole disk. The volume's own 46247
  // sectors would make just 2 whole cylinders.
  EXPECT_EQ(g.cylinders, 3u);
  EXPECT_EQ(g.tracks, 255u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_TRUE(CloseHandle(vol));

  // The way from a volume to its disk: the disk number in the extent answer completes the name
  // that opens the disk.
  const std::string diskPath = "\\\\.\\PHYSICALDRIVE" + std::to_string(ext.disk);
  HANDLE disk = CreateFileA(diskPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  std::uint8_t s0[512];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(disk, s0, 512, &got, nullptr));
  EXPECT_EQ(got, 512u);
  // Byte 4 of the first partition entry, as MakePartitionedImage wrote it. Reading through the
  // volume would have begun at sector 2048 instead.
  EXPECT_EQ(s0[446 + 4], 0x0C) << "the disk starts with its partition table";
  // A disk answers its geometry but names no extent.
  EXPECT_TRUE(QueryGeometry(disk).ok);
  EXPECT_FALSE(QueryExtents(disk).ok);
  EXPECT_EQ(QueryExtents(disk).bytes, 0u);
  EXPECT_TRUE(CloseHandle(disk));
}

TEST(VolumeAccessTest, ImageWithoutPartitionTableIsBothVolumeAndDisk) {
  TempDir dir;
  // Sector 0 is a FAT boot sector: a jump instruction, 512 bytes per sector at 11, 4 sectors per
  // cluster at 13 and 2 FATs at 16. It ends in 55 AA just like a partition table, so that mark
  // alone cannot tell the two apart.
  std::vector<std::uint8_t> boot(512, 0);
  boot[0] = 0xEB;
  boot[1] = 0x3C;
  boot[2] = 0x90;
  WriteLe16(boot.data() + 11, 512);
  boot[13] = 4;
  boot[16] = 2;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  boot.resize(64 * 512);
  const std::string image = dir.WriteFile("vol.img", boot);
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', image}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));

  HANDLE vol = CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING, nullptr);
  ASSERT_NE(vol, INVALID_HANDLE_VALUE);
  const ExtentAnswer ext = QueryExtents(vol);
  EXPECT_TRUE(ext.ok);
  // The volume begins where the image begins, and the 64 sectors are all its own.
  EXPECT_EQ(ext.start, 0u);
  EXPECT_EQ(ext.length, 64u * 512);
  EXPECT_EQ(QueryGeometry(vol).cylinders, 0u) << "64 sectors make no whole cylinder";
  std::uint8_t s0[512];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(vol, s0, 512, &got, nullptr));
  EXPECT_EQ(s0[0], 0xEB);
  CloseHandle(vol);
}

TEST(VolumeAccessTest, HighSectorReadLandsAtItsSixtyFourBitOffset) {
  TempDir dir;
  const std::string image = dir / "sparse.img";
  // Sector 0x00800000 times 512 is 2 to the power of 32, the first offset that no longer fits into
  // 32 bits. An offset cut to 32 bits would land at 0 and read zeros instead of the marker.
  const std::uint64_t target = 0x100000000ull;  // sector 0x00800000
  {
    const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const char marker[] = "sector 0x00800000";
    ASSERT_EQ(::pwrite(fd, marker, sizeof marker, static_cast<off_t>(target)),
              static_cast<ssize_t>(sizeof marker));
    // Makes the file end two sectors after the target: the one with the marker and one more for
    // the reads at the end.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(target + 1024)), 0);
    ::close(fd);
  }
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', image}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  HANDLE vol =
      CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(vol, INVALID_HANDLE_VALUE);

  const DWORD sector = 0x00800000;
  // Multiplying a sector by 512 shifts it left by 9, so the bits from 23 up are the ones that
  // leave the low 32. Here sector >> 23 is 1, and sector << 9 wraps to 0 in a DWORD.
  LONG high = static_cast<LONG>(sector >> 23);
  // The high half goes in and comes back through the pointer, while the low half is the return
  // value.
  const DWORD low = SetFilePointer(vol, static_cast<LONG>(sector << 9), &high, FILE_BEGIN);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 1);
  char buf[512] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(vol, buf, 512, &got, nullptr));
  EXPECT_EQ(got, 512u);
  EXPECT_STREQ(buf, "sector 0x00800000");

  // The next 1024-byte read runs into the end: short, then nothing.
  ASSERT_TRUE(ReadFile(vol, buf, 512, &got, nullptr));
  EXPECT_EQ(got, 512u);
  ASSERT_TRUE(ReadFile(vol, buf, 512, &got, nullptr));
  // At the end of the image the read still succeeds. A count of 0 is the sign of the end, not an
  // error.
  EXPECT_EQ(got, 0u);
  high = 1;
  // Moves to 2^32 + 512, the start of the last sector, so that 512 of the 4096 bytes asked for
  // exist.
  SetFilePointer(vol, 512, &high, FILE_BEGIN);
  std::vector<char> big(4096);
  ASSERT_TRUE(ReadFile(vol, big.data(), 4096, &got, nullptr));
  EXPECT_EQ(got, 512u) << "a read past the end returns what is there";
  CloseHandle(vol);
}

TEST(VolumeAccessTest, SourcesCannotBeWrittenAndStayUnchanged) {
  TempDir dir;
  const std::string image = MakePartitionedImage(dir, 4096);
  // Taken before the volume is first opened and compared after the last handle is closed, so a
  // write by any route in between would show.
  const auto before = cardlark_test::ReadHostFile(image);
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', image}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));

  // Asking for write access to a volume or disk is refused outright.
  for (const char* path : {"\\\\.\\E:", "\\\\.\\PHYSICALDRIVE0"}) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // The access asked for decides this, before anything is written: the drive is there and can be
    // opened for reading, as the next step shows.
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << path;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // A handle opened for reading never writes.
  HANDLE vol = CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(vol, INVALID_HANDLE_VALUE);
  const char junk[512] = {1, 2, 3};
  // Starts at a value no write here could return, so the 0 below shows that the failing call set
  // the count itself.
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(vol, junk, sizeof junk, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(vol);
  EXPECT_EQ(cardlark_test::ReadHostFile(image), before);
}

TEST(VolumeAccessTest, FolderDriveHasNoVolumeAndBadHandlesAreCaught) {
  TempDir folder;
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'F', folder.path()}};
  ASSERT_TRUE(DriveTable::Instance().Configure(opts, nullptr));
  // The letter exists, but it stands for a folder and has no sectors behind it. The next two calls
  // name a letter and a disk number that are not in the table.
  EXPECT_EQ(CreateFileA("\\\\.\\F:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA("\\\\.\\Q:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(
      CreateFileA("\\\\.\\PHYSICALDRIVE7", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
      INVALID_HANDLE_VALUE);
  DWORD n = 0;
  char buf[8];
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, 8, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A number that CreateFileA did not hand out. It must be turned down as unknown, not followed as
  // a pointer.
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x4000)));
  EXPECT_EQ(SetFilePointer(INVALID_HANDLE_VALUE, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
}

TEST(VolumeAccessTest, LoopDeviceReportsItsDiskWhereTheMachineAllowsIt) {
  if (::geteuid() != 0 || ::access("/dev/loop-control", W_OK) != 0) {
    GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  }
  TempDir dir;
  // Exactly two cylinders, 32130 sectors, with nothing left over.
  const std::string image = MakePartitionedImage(dir, 16065 * 2);
  const std::string cmd =
      "losetup --find --show " + image + " > " + (dir / "loop") + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "losetup is not allowed here";
  std::string loop;
  {
    std::ifstream in(dir / "loop");
    std::getline(in, loop);
  }
  DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', loop}};
  // From here until the device is detached the results are just collected. An ASSERT in between
  // would leave the test early, with the loop device still attached to the image.
  const bool configured = DriveTable::Instance().Configure(opts, nullptr);
  HANDLE vol = configured ? CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr)
                          : INVALID_HANDLE_VALUE;
  // Zeroed, so that a volume that did not open leaves ok false and the check below fails instead
  // of reading chance values.
  GeometryAnswer g{};
  ExtentAnswer ext{};
  if (vol != INVALID_HANDLE_VALUE) {
    g = QueryGeometry(vol);
    ext = QueryExtents(vol);
    // Closed before losetup -d, since a device that is still open cannot be released at once.
    CloseHandle(vol);
  }
  std::system(("losetup -d " + loop).c_str());
  ASSERT_TRUE(configured);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.cylinders, 2u);
  // The partition table is read from the loop device as it would be from the image file, so the
  // volume again starts at sector 2048.
  EXPECT_EQ(ext.start, 2048u * 512);
}

}  // namespace
}  // namespace cardlark
