// Opening the card, reading its sectors and locating its record area.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "card_test_util.h"

namespace cardtest {
namespace {

using cardlark::testsupport::CardPartition;
using cardlark::testsupport::FailingSectorsDevice;
using cardlark::testsupport::MakePattern;

CardJob Job(std::uint32_t time, std::uint32_t records) {
  CardJob j;
  j.time = time;
  j.packets.push_back(
      cardlark::testsupport::StrokePacket(cardlark::testsupport::MakeStrokeEntries(3)));
  j.minRecords = records;
  return j;
}

// ---- Opening the medium --------------------------------------------------------------

TEST_F(CardTest, DriveIndexNamesTheVolumeLetter) {
  for (const auto& [index, path] : {std::pair{0, "\\\\.\\A:"}, std::pair{25, "\\\\.\\Z:"}}) {
    CReadQuarnoBackupSDCard card;
    card.m_nSourceDrive = index;
    card.OpenDevice();
    EXPECT_STREQ(card.m_szDevicePath, path);
    // Nothing is mapped: the device stays closed and only the record buffer exists.
    EXPECT_EQ(card.m_hDevice, INVALID_HANDLE_VALUE);
    EXPECT_NE(card.m_pRecordBuf, nullptr);
    EXPECT_EQ(card.m_pLocateBuf, nullptr);
    EXPECT_EQ(card.LocateBackup(), 2);
    EXPECT_EQ(card.m_nLastError, 2);
    card.CloseDevice();
    EXPECT_EQ(card.m_pRecordBuf, nullptr);
    EXPECT_EQ(card.m_hDevice, INVALID_HANDLE_VALUE);
  }
}

TEST_F(CardTest, VolumeIsReadThroughThePhysicalDriveItNames) {
  CardImageBuilder image;
  image.AddJob(Job(1000, 2));
  // Drives E to H each on a disk of their own: H's volume is on disk 3.
  for (char letter : {'E', 'F', 'G'}) MapCard(CardImageBuilder(), letter);
  MapCard(image, 'H');
  auto card = OpenCard(7);
  EXPECT_STREQ(card->m_szDevicePath, "\\\\.\\PHYSICALDRIVE3");
  // Sector numbers count from the disk's sector 0, so the area is found.
  EXPECT_EQ(card->LocateBackup(), 0);
  card->CloseDevice();
}

TEST_F(CardTest, VolumeThatCannotNameItsDiskIsReadItself) {
  // A bare FAT volume image: its first sector is a boot sector, no partition table.
  std::vector<std::uint8_t> boot(512, 0);
  boot[0] = 0xEB;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  boot.resize(64 * 512, 0);
  const std::string path = out_.WriteFile("volume.img", boot);
  cardlark::DriveInfo d;
  d.letter = 'E';
  d.type = DRIVE_REMOVABLE;
  d.volumePath = path;
  DriveTable::Instance().AddDrive(d);
  auto card = OpenCard();
  EXPECT_STREQ(card->m_szDevicePath, "\\\\.\\E:");
  EXPECT_NE(card->m_hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(card->LocateBackup(), 2);
  card->CloseDevice();
}

// ---- Reading sectors -----------------------------------------------------------------

TEST_F(CardTest, SectorPast4GiBIsReadAtItsFull64BitOffset) {
  CardLayout layout;
  layout.diskSectors = 0x00800000u + 16;
  CardImageBuilder image(layout);
  const auto pattern = MakePattern(512, 42);
  image.PutSector(0x00800000u, pattern);
  image.PutSector(0, MakePattern(512, 1));  // what a 32-bit offset would wrap to
  MapCard(image);
  auto card = OpenCard();
  std::vector<BYTE> buf(512);
  EXPECT_EQ(card->ReadDiskSectors(0x00800000u, 1, buf.data()), 0);
  EXPECT_EQ(buf, pattern);
  card->CloseDevice();
}

TEST_F(CardTest, UnreadableSectorsReadAsZerosInTheirOwnPlace) {
  CardImageBuilder image;
  for (std::uint32_t s = 100; s < 106; ++s)
    image.PutSector(s, MakePattern(512, static_cast<std::uint8_t>(s)));
  auto faulty = std::make_shared<FailingSectorsDevice>(image.BuildDevice(),
                                                       std::set<std::uint64_t>{101, 104});
  DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, faulty);
  auto card = OpenCard();
  std::vector<BYTE> buf(6 * 512, 0xEE);
  EXPECT_EQ(card->ReadDiskSectors(100, 6, buf.data()), 0);
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::vector<BYTE> got(buf.begin() + i * 512, buf.begin() + (i + 1) * 512);
    const bool bad = (100 + i == 101 || 100 + i == 104);
    EXPECT_EQ(
        got, bad ? std::vector<BYTE>(512, 0) : MakePattern(512, static_cast<std::uint8_t>(100 + i)))
        << "sector " << 100 + i;
  }
  // Past the end of the device: zeros, no error.
  std::vector<BYTE> past(512, 0xEE);
  EXPECT_EQ(card->ReadDiskSectors(image.Layout().diskSectors + 5, 1, past.data()), 0);
  EXPECT_EQ(past, std::vector<BYTE>(512, 0));
  card->CloseDevice();
}

// ---- Partition table and size rule -----------------------------------------------------

struct PartitionCase {
  const char* what;
  std::vector<CardPartition> partitions;
  bool located;
  DWORD first;
  DWORD count;
};

TEST_F(CardTest, PartitionChoicePrefersFatTypes) {
  const DWORD disk = 16065 * 2;
  const std::vector<PartitionCase> cases = {
      {"0x83 alone", {{0x83, 2048, disk - 2048}}, true, 2048, disk - 2048},
      {"0x83 then 0x0C", {{0x83, 2048, 100}, {0x0C, 4096, disk - 4096}}, true, 4096, disk - 4096},
      {"unused entries skipped",
       {{0x0C, 0, 500}, {0x0B, 3000, 0}, {0x06, 8192, disk - 8192}},
       true,
       8192,
       disk - 8192},
      {"first FAT type wins",
       {{0x0E, 2048, disk - 2048}, {0x04, 4096, 100}},
       true,
       2048,
       disk - 2048},
      {"no entry used", {}, false, 0, 0},
  };
  for (const auto& c : cases) {
    CardLayout layout;
    layout.diskSectors = disk;
    layout.partitions = c.partitions;
    if (c.partitions.empty()) layout.partitions = {{0x0C, 0, 0}};
    CardImageBuilder image(layout);
    image.AddJob(Job(5, 1));
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), c.located ? 0 : 2) << c.what;
    DWORD first = 1;
    DWORD count = 1;
    EXPECT_TRUE(card->GetPartitionExtent(&first, &count)) << c.what;
    EXPECT_EQ(first, c.first) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    card->CloseDevice();
  }
}

// Entries that place no volume for the drive table (which then takes the whole
// card as its volume) still measure the card for the size rule: a card is
// never lost for its partition entry's status or type.
TEST_F(CardTest, EntryThatPlacesNoVolumeStillMeasuresTheCard) {
  const DWORD disk = 16065 * 2;
  struct Case {
    const char* what;
    CardPartition partition;
  };
  const Case cases[] = {
      {"bootable", {0x0C, 2048, disk - 2048, 0x80}},
      {"a status that is neither 0x00 nor 0x80", {0x0C, 2048, disk - 2048, 0x12}},
      {"type 0", {0x00, 2048, disk - 2048}},
      {"an extended partition", {0x0F, 2048, disk - 2048}},
      {"FAT12", {0x01, 2048, disk - 2048}},
  };
  for (const auto& c : cases) {
    CardLayout layout;
    layout.diskSectors = disk;
    layout.partitions = {c.partition};
    CardImageBuilder image(layout);
    image.AddJob(Job(5, 1));
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), 0) << c.what;
    DWORD first = 0;
    DWORD count = 0;
    EXPECT_TRUE(card->GetPartitionExtent(&first, &count)) << c.what;
    EXPECT_EQ(first, 2048u) << c.what;
    EXPECT_EQ(count, disk - 2048) << c.what;
    card->CloseDevice();
  }
}

TEST_F(CardTest, VolumeBootSectorOrMissingSignatureIsNoPartitionTable) {
  struct Case {
    BYTE boot;
    bool signature;
  };
  for (const Case c : {Case{0xEB, true}, Case{0xE9, true}, Case{0x33, false}}) {
    CardLayout layout;
    layout.bootByte = c.boot;
    layout.signature = c.signature;
    CardImageBuilder image(layout);
    image.AddJob(Job(5, 1));
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), 2) << int{c.boot};
    EXPECT_FALSE(card->GetPartitionExtent(nullptr, nullptr));
    card->CloseDevice();
  }
}

TEST_F(CardTest, PartitionMustReachTheDeviceEndOrStopShortByATenthAtMost) {
  const DWORD disk = 16065 * 3;  // 48,195 sectors; a tenth is 4,819
  const DWORD first = 2048;
  struct Case {
    const char* what;
    DWORD end;
    int result;
  };
  const Case cases[] = {
      {"exact end", disk, 0},
      {"short by a tenth", disk - disk / 10, 0},
      {"one sector more", disk - disk / 10 - 1, 2},
      {"past the end", disk + 1, 2},
  };
  for (const auto& c : cases) {
    CardLayout layout;
    layout.diskSectors = disk;
    layout.partitions = {{0x0C, first, c.end - first}};
    CardImageBuilder image(layout);
    image.AddJob(Job(5, 1));
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), c.result) << c.what;
    card->CloseDevice();
  }
}

// The partition's end is first sector + count in full: an entry whose end
// passes 2^32 sectors ends past every card, even where the sum cut to 32
// bits would land exactly on the device's end.
TEST_F(CardTest, PartitionEndPastTheLast32BitSectorDoesNotWrapRound) {
  const DWORD disk = 16065 * 3;
  struct Case {
    const char* what;
    DWORD first;
    DWORD count;
    int result;
  };
  const Case cases[] = {
      {"ends at the device's end", 2048, disk - 2048, 0},
      {"ends 2^32 sectors past it", 0xFFFFFF00u, disk + 0x100, 2},
  };
  for (const auto& c : cases) {
    CardLayout layout;
    layout.diskSectors = disk;
    layout.partitions = {{0x0C, c.first, c.count}};
    CardImageBuilder image(layout);
    image.AddJob(Job(5, 1));
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), c.result) << c.what;
    card->CloseDevice();
  }
}

TEST_F(CardTest, WithoutGeometryTheDeviceCountsAsTheDefaultCardSize) {
  // An image file read through a plain file handle, which has no geometry.
  for (const auto& [count, result] : {std::pair{2008062u, 0}, std::pair{2008063u, 2}}) {
    CardLayout layout;
    layout.diskSectors = 2008125;
    layout.partitions = {{0x0C, 63, count}};
    layout.areaStart = 2048;
    CardImageBuilder image(layout);
    image.AddJob(Job(5, 1));
    std::string err;
    const std::string path = out_ / "card.img";
    ASSERT_TRUE(image.WriteImageFile(path, &err)) << err;
    CReadQuarnoBackupSDCard card;
    card.BuildCrcTable();
    card.OpenDevice();  // drive A: is not mapped; this allocates the buffers
    card.m_hDevice = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
    ASSERT_NE(card.m_hDevice, INVALID_HANDLE_VALUE);
    card.m_pLocateBuf.reset(new BYTE[CReadQuarnoBackupSDCard::kRecordBufferSize]());
    DISK_GEOMETRY g{};
    EXPECT_FALSE(card.GetDriveGeometry(card.m_hDevice, &g));
    EXPECT_EQ(card.LocateBackup(), result) << count;
    card.CloseDevice();
  }
}

// ---- Card header -----------------------------------------------------------------------

TEST_F(CardTest, AnyChangedHeaderByteOutsideTheChecksumFailsTheLocation) {
  {
    CardImageBuilder image;
    image.AddJob(Job(5, 1));
    auto card = LocatedCard(image);
    EXPECT_EQ(card->m_dwHeaderVersion, 1u);
    EXPECT_EQ(card->m_byGeneration, image.Layout().generation);
    EXPECT_EQ(card->m_dwAreaStart, image.Layout().areaStart);
    EXPECT_EQ(card->m_dwRecordCount, image.Layout().recordCount);
    card->CloseDevice();
  }
  for (std::size_t offset : {1u, 8u, 11u, 28u, 40u, 47u, 52u, 56u, 63u, 200u, 445u, 450u}) {
    CardImageBuilder image;
    image.AddJob(Job(5, 1));
    image.TamperHeaderByte(offset, static_cast<std::uint8_t>(image.Sector(0)[offset] ^ 0x10));
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), 2) << "offset " << offset;
    card->CloseDevice();
  }
}

TEST_F(CardTest, HeaderVersionMustBeOne) {
  for (const auto& [version, result] : {std::pair{1u, 0}, std::pair{0u, 2}, std::pair{2u, 2}}) {
    CardLayout layout;
    layout.version = version;
    CardImageBuilder image(layout);
    image.AddJob(Job(5, 1));
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), result) << version;
    card->CloseDevice();
  }
}

TEST_F(CardTest, HeaderNamingAnEmptyAreaIsNoArea) {
  CardLayout layout;
  layout.recordCount = 0;
  CardImageBuilder image(layout);
  MapCard(image);
  auto card = OpenCard();
  EXPECT_EQ(card->LocateBackup(), 2);
  card->CloseDevice();
}

// ---- Generation samples -----------------------------------------------------------------

struct SampleCase {
  const char* what;
  std::uint32_t records;
  std::uint32_t brokenIndex;
  int result;
};

TEST_F(CardTest, GenerationIsSampledEvery131072RecordsAndAtTheLastRecord) {
  const SampleCase cases[] = {
      {"small area, unsampled record", 1000, 700, 0},
      {"small area, last record", 1000, 999, 2},
      {"small area, record 0", 1000, 0, 2},
      {"large area, record 131072", 200000, 131072, 2},
      {"large area, record 131071", 200000, 131071, 0},
      {"large area, last record", 200000, 199999, 2},
  };
  for (const auto& c : cases) {
    CardLayout layout;
    layout.recordCount = c.records;
    layout.diskSectors = 16065 * 14;
    CardImageBuilder image(layout);
    image.AddJob(Job(5, 3));  // a few written records: the search never probes the broken one
    image.SetRecordGeneration(c.brokenIndex, static_cast<std::uint8_t>(layout.generation + 1));
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), c.result) << c.what;
    BYTE highest = 0;
    card->m_byGeneration = layout.generation;
    card->m_dwAreaStart = layout.areaStart;
    EXPECT_EQ(card->CheckGenerations(c.records, &highest), c.result) << c.what;
    EXPECT_EQ(highest, c.result == 0 ? layout.generation : layout.generation + 1) << c.what;
    card->CloseDevice();
  }
}

TEST_F(CardTest, CheckRecordReportsTheRecordsGeneration) {
  CardImageBuilder image;
  image.AddJob(Job(5, 2));
  image.PutForeignRecord(5);
  auto card = LocatedCard(image);
  BYTE rec[512];
  BYTE gen = 0x11;
  EXPECT_EQ(card->ReadRecord(1, rec, &gen), 137);  // own sector number, other generation
  EXPECT_EQ(gen, image.Layout().generation);
  gen = image.Layout().generation;
  EXPECT_EQ(card->ReadRecord(1, rec, &gen), 0);
  EXPECT_EQ(card->ReadRecord(5, rec, &gen), 137);  // no own sector number
  EXPECT_EQ(gen, 0);
  EXPECT_EQ(card->ReadRecord(5, rec, nullptr), 137);
  EXPECT_EQ(card->ReadRecord(3, rec, nullptr), 0);  // unwritten records still carry their number
  card->CloseDevice();
}

// ---- Write position ------------------------------------------------------------------------

struct PositionCase {
  const char* what;
  std::uint32_t records;            // area size
  std::vector<std::uint32_t> jobs;  // records per job, written in order
  DWORD writeIndex;
  bool wrapped;
  int newestJob;  // index into the jobs whose start the cursor names; -1: empty area
};

TEST_F(CardTest, WritePositionForEachFillState) {
  const PositionCase cases[] = {
      {"empty", 64, {}, 0, false, -1},
      {"2 records, one written", 2, {1}, 1, false, 0},
      {"2 records, wrapped once", 2, {1, 1, 1}, 1, true, 2},
      {"not yet full", 1024, {100, 50, 150}, 300, false, 2},
      {"one record short of full", 64, {30, 33}, 63, false, 1},
      {"exactly full", 64, {16, 16, 16, 16}, 0, true, 3},
      {"wrapped", 64, {20, 20, 20, 20, 20}, 36, true, 4},
      {"wrapped, job across the end", 64, {20, 20, 20, 10, 5}, 11, true, 4},
      {"wrapped, head one past record 0", 64, {32, 33}, 1, true, 1},
      {"wrapped, head on the last record", 64, {64, 63}, 63, true, 1},
  };
  for (const auto& c : cases) {
    CardLayout layout;
    layout.recordCount = c.records;
    CardImageBuilder image(layout);
    std::vector<PlacedJob> placed;
    std::uint32_t t = 1000;
    for (std::uint32_t n : c.jobs) placed.push_back(image.AddJob(Job(t += 60, n)));
    ASSERT_EQ(image.WriteIndex(), c.writeIndex) << c.what;  // the builder agrees with the case
    auto card = LocatedCard(image);
    EXPECT_EQ(card->m_dwWritePos, layout.areaStart + c.writeIndex) << c.what;
    EXPECT_EQ(card->m_bWrapped != 0, c.wrapped) << c.what;
    const DWORD cursor =
        c.newestJob < 0
            ? layout.areaStart
            : layout.areaStart + placed[static_cast<std::size_t>(c.newestJob)].startIndex;
    EXPECT_EQ(card->m_dwCursor, cursor) << c.what;
    card->CloseDevice();
  }
}

TEST_F(CardTest, WritePositionSearchRejectsInconsistentAreas) {
  struct Case {
    const char* what;
    std::function<void(CardImageBuilder&)> damage;
  };
  const Case cases[] = {
      {"record 0 foreign", [](CardImageBuilder& b) { b.PutForeignRecord(0); }},
      {"record 0 of another generation", [](CardImageBuilder& b) { b.SetRecordGeneration(0, 1); }},
      {"not full, written record of the other phase",
       [](CardImageBuilder& b) {
         for (std::uint32_t i = 1; i < 40; ++i) b.SetRecordPhase(i, true);
       }},
      {"not full, probed record foreign is taken as unwritten", nullptr},
  };
  for (const auto& c : cases) {
    CardImageBuilder image;  // 1024 records
    image.AddJob(Job(100, 40));
    if (!c.damage) {
      // A probe that meets foreign data narrows the search like an unwritten record.
      image.PutForeignRecord(511);
      auto card = LocatedCard(image);
      EXPECT_EQ(card->m_dwWritePos, image.Layout().areaStart + 40) << c.what;
      card->CloseDevice();
      continue;
    }
    c.damage(image);
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), 2) << c.what;
    card->CloseDevice();
  }
}

TEST_F(CardTest, WrappedAreaWithAForeignProbeFails) {
  CardLayout layout;
  layout.recordCount = 64;
  CardImageBuilder image(layout);
  for (int i = 0; i < 5; ++i) image.AddJob(Job(100 + i, 20));
  image.PutForeignRecord(31);  // the first probe: (63) / 2
  MapCard(image);
  auto card = OpenCard();
  EXPECT_EQ(card->LocateBackup(), 2);
  card->CloseDevice();
}

TEST_F(CardTest, SetJournalPositionChecksThePositionsAndTheNewestRecord) {
  CardLayout layout;
  layout.recordCount = 64;
  CardImageBuilder image(layout);
  for (int i = 0; i < 5; ++i) image.AddJob(Job(100 + i, 20));  // write index 36
  image.ClearValidBit(35);
  auto card = LocatedCard(image);
  // The newest record lost its valid bit: the area is still located from the
  // write position, the cursor is left alone.
  EXPECT_EQ(card->m_dwWritePos, layout.areaStart + 36);
  BYTE* buf = card->m_pLocateBuf.get();
  EXPECT_EQ(card->SetJournalPosition(36, 35, buf), 6);
  card->m_dwWritePos = 0;
  EXPECT_EQ(card->SetJournalPosition(37, 35, buf), 6);  // not adjacent
  EXPECT_EQ(card->m_dwWritePos, 0u);                    // nothing set
  EXPECT_EQ(card->SetJournalPosition(0, 62, buf), 6);
  // Record 15 is the last of the job that runs from record 60 across the end.
  EXPECT_EQ(card->SetJournalPosition(16, 15, buf), 0);
  EXPECT_EQ(card->m_dwWritePos, layout.areaStart + 16);
  EXPECT_EQ(card->m_dwCursor, layout.areaStart + 60);
  card->CloseDevice();
}

// The newest record's back-link names the start of the newest job; one that
// reaches outside the area makes it a damaged record, like a missing valid
// bit: the area is located from the write position and the cursor is left
// alone, never moved outside the area.
TEST_F(CardTest, NewestRecordLinkingOutsideTheAreaLeavesTheCursorAlone) {
  CardLayout layout;
  layout.recordCount = 64;
  struct Case {
    const char* what;
    std::uint32_t backLink;
    int result;
    std::uint32_t cursorIndex;  // area index of the cursor after the call
  };
  // Record 35 is the 16th record of the job that starts at record 20.
  const Case cases[] = {
      {"its own job's start", 15, 0, 20},
      {"the farthest link inside the area, round its end", 63, 0, 36},
      {"the record count: the record itself", 64, 6, 99},
      {"past the area's start", 100, 6, 99},
      {"the largest link", 0x00FFFFFF, 6, 99},
  };
  for (const auto& c : cases) {
    CardImageBuilder image(layout);
    for (int i = 0; i < 5; ++i) image.AddJob(Job(100 + i, 20));  // write index 36
    image.SetBackLink(35, c.backLink);
    auto card = LocatedCard(image);
    EXPECT_EQ(card->m_dwWritePos, layout.areaStart + 36) << c.what;
    card->m_dwCursor = layout.areaStart + 99;
    EXPECT_EQ(card->SetJournalPosition(36, 35, card->m_pLocateBuf.get()), c.result) << c.what;
    EXPECT_EQ(card->m_dwCursor, layout.areaStart + c.cursorIndex) << c.what;
    card->CloseDevice();
  }
}

}  // namespace
}  // namespace cardtest
