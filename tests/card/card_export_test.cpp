// Exporting jobs: the packet stream taken apart into the steno, audio and
// .qmapr files, their names and month folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "card_test_util.h"
#include "cardlark_test/host_drive.h"
#include "platform/blockdevice.h"
#include "platform/destinationspace.h"

namespace cardtest {
namespace {

namespace fs = std::filesystem;
using cardlark::ReadLe32;
using cardlark::card::BuildStenoHeader;
using cardlark::testsupport::AprPacket;
using cardlark::testsupport::AudioPacket;
using cardlark::testsupport::CardPacket;
using cardlark::testsupport::FailingSectorsDevice;
using cardlark::testsupport::MakePattern;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::StrokePacket;
using cardlark_test::ReadHostFile;

constexpr std::uint32_t kT0 = 1106490330;  // 2005-01-23 14:25:30
const char* const kStem = "200501/20050123-142530";

using Bytes = std::vector<std::uint8_t>;

// A whole file in one read (large images).
Bytes ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes b(static_cast<std::size_t>(fs::file_size(path)));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

// Stroke entries as the steno file holds them: each first word byte-reversed.
Bytes AsStenoEntries(Bytes entries) {
  for (std::size_t i = 0; i + 8 <= entries.size(); i += 8) {
    std::reverse(entries.begin() + static_cast<long>(i),
                 entries.begin() + static_cast<long>(i) + 4);
  }
  return entries;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// Raw packet bytes: type, 16-bit length, data.
Bytes Packet(std::uint8_t type, const Bytes& data, int declared = -1) {
  const std::uint32_t len = declared >= 0 ? static_cast<std::uint32_t>(declared)
                                          : static_cast<std::uint32_t>(data.size() + 3);
  // Sized first and filled in place: GCC 12's -O3 warns falsely (array-bounds)
  // of an insert after a three-byte list.
  Bytes p(3 + data.size());
  p[0] = type;
  p[1] = static_cast<std::uint8_t>(len);
  p[2] = static_cast<std::uint8_t>(len >> 8);
  std::copy(data.begin(), data.end(), p.begin() + 3);
  return p;
}

class CardExportTest : public CardTest {
 protected:
  // Maps F: to the output folder and E: to the card, opens and locates it.
  std::unique_ptr<CReadQuarnoBackupSDCard> Prepare(const CardImageBuilder& image) {
    MapOutputDrive();
    return LocatedCard(image);
  }
  Bytes Out(const std::string& rel) const { return ReadHostFile(OutPath(rel)); }
  bool Exists(const std::string& rel) const { return fs::exists(OutPath(rel)); }
};

TEST_F(CardExportTest, JobIsSplitIntoStenoAudioAndAprFiles) {
  const Bytes strokes = MakeStrokeEntries(1000);
  const Bytes audio = MakePattern(650, 3);
  const Bytes apr = MakePattern(157, 4);
  CardJob job;
  job.time = kT0;
  // Interleaved packets of uneven sizes, crossing many record boundaries.
  for (std::size_t i = 0, a = 0; i < 1000; i += 125, ++a) {
    job.packets.push_back(StrokePacket(Slice(strokes, i * 8, 125 * 8)));
    if (a == 2) job.packets.push_back(AudioPacket(Slice(audio, 0, 325)));
    if (a == 3) job.packets.push_back(AprPacket(Slice(apr, 0, 100)));
    if (a == 5) job.packets.push_back(AudioPacket(Slice(audio, 325, 325)));
    if (a == 6) job.packets.push_back(AprPacket(Slice(apr, 100, 57)));
  }
  CardImageBuilder image;
  image.AddJob(CardJob{kT0 - 600, {StrokePacket(MakeStrokeEntries(9))}, true, {}, 0});
  const PlacedJob placed = image.AddJob(job);
  auto card = Prepare(image);
  int records = 0;
  ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(placed.startIndex), &records), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(records), placed.recordCount);

  const Bytes steno = Out(std::string(kStem) + ".qmstn");
  ASSERT_EQ(steno.size(), 640u + 8000u);
  Bytes header(640);
  BuildStenoHeader(header.data(), 1000);
  EXPECT_EQ(Slice(steno, 0, 640), header);
  EXPECT_EQ(ReadLe32(steno.data() + 516), 1000u);
  EXPECT_EQ(Slice(steno, 640, 8000), AsStenoEntries(strokes));

  const Bytes wav = Out(std::string(kStem) + ".wav");
  ASSERT_EQ(wav.size(), 60u + 650u);
  EXPECT_EQ(ReadLe32(wav.data() + 4), 702u);
  EXPECT_EQ(ReadLe32(wav.data() + 48), 3200u);
  EXPECT_EQ(ReadLe32(wav.data() + 56), 650u);
  EXPECT_EQ(Slice(wav, 60, 650), audio);

  EXPECT_EQ(Out(std::string(kStem) + ".qmapr"), apr);
  // Every handle is closed again.
  EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(card->m_hWavFile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(card->m_hAprFile, INVALID_HANDLE_VALUE);
  card->CloseDevice();
}

TEST_F(CardExportTest, StrokeEntryHasOnlyItsFirstWordReversed) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0, {StrokePacket({1, 2, 3, 4, 5, 6, 7, 8})}, true, {}, 0});
  auto card = Prepare(image);
  ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
  EXPECT_EQ(Slice(Out(std::string(kStem) + ".qmstn"), 640, 8), (Bytes{4, 3, 2, 1, 5, 6, 7, 8}));
  card->CloseDevice();
}

struct FilesCase {
  const char* what;
  std::vector<CardPacket> packets;
  std::size_t stenoSize;
  std::uint32_t strokes;
  bool wav;
  bool apr;
};

TEST_F(CardExportTest, AudioAndAprFilesExistOnlyForJobsWithSuchPackets) {
  const FilesCase cases[] = {
      {"no packets at all", {}, 640, 0, false, false},
      {"strokes only", {StrokePacket(MakeStrokeEntries(20))}, 640 + 160, 20, false, false},
      {"audio only", {AudioPacket(MakePattern(130, 1))}, 640, 0, true, false},
      {".qmapr only", {AprPacket(MakePattern(10, 2))}, 640, 0, false, true},
      {"length 19 and 22",
       {StrokePacket(MakeStrokeEntries(2)),
        StrokePacket(Concat({MakeStrokeEntries(2), {9, 9, 9}}))},
       640 + 16 + 19,
       4,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(OutPath("200501"));
    CardImageBuilder image;
    image.AddJob(CardJob{kT0, c.packets, true, {}, 0});
    auto card = Prepare(image);
    ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
    const Bytes steno = Out(std::string(kStem) + ".qmstn");
    EXPECT_EQ(steno.size(), c.stenoSize);
    ASSERT_GE(steno.size(), 640u);
    EXPECT_EQ(ReadLe32(steno.data() + 516), c.strokes);
    EXPECT_EQ(Exists(std::string(kStem) + ".wav"), c.wav);
    EXPECT_EQ(Exists(std::string(kStem) + ".qmapr"), c.apr);
    card->CloseDevice();
  }
}

TEST_F(CardExportTest, SurplusBytesOfAStrokePacketAreWrittenUnchangedAndNotCounted) {
  const Bytes two = MakeStrokeEntries(2);
  CardImageBuilder image;
  image.AddJob(CardJob{kT0, {StrokePacket(Concat({two, {0xA1, 0xA2, 0xA3}}))}, true, {}, 0});
  auto card = Prepare(image);
  ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
  const Bytes steno = Out(std::string(kStem) + ".qmstn");
  EXPECT_EQ(Slice(steno, 640, steno.size() - 640),
            Concat({AsStenoEntries(two), {0xA1, 0xA2, 0xA3}}));
  EXPECT_EQ(ReadLe32(steno.data() + 516), 2u);
  card->CloseDevice();
}

// ---- The packet stream across record payloads ---------------------------------------------

// Streams whose packets meet the ends of record payloads in the awkward places.
struct StreamCase {
  const char* what;
  Bytes stream;
  Bytes steno;  // entries expected after the header
  Bytes apr;
  int records;  // records passed on before the stream ended
};

TEST_F(CardExportTest, PacketsCrossingPayloadEndsAreReassembled) {
  const Bytes e2 = MakeStrokeEntries(2, 7);
  const Bytes fill492 = MakePattern(492, 1);
  const Bytes fill491 = MakePattern(491, 2);
  const Bytes fill493 = MakePattern(493, 3);
  const StreamCase cases[] = {
      {"header cut after its type byte", Concat({Packet(3, fill492), Packet(1, e2), {0}}),
       AsStenoEntries(e2), fill492, 2},
      {"header cut after one length byte", Concat({Packet(3, fill491), Packet(1, e2), {0}}),
       AsStenoEntries(e2), fill491, 2},
      {"packet ending exactly at the payload end",
       Concat({Packet(1, Concat({MakeStrokeEntries(61, 1), {5, 5, 5, 5, 5}})), {0}}),
       Concat({AsStenoEntries(MakeStrokeEntries(61, 1)), {5, 5, 5, 5, 5}}),
       {},
       2},
      {"type 0 ends the job within the record",
       Concat({Packet(1, e2), {0}, Packet(1, MakeStrokeEntries(4)), Packet(3, fill493)}),
       AsStenoEntries(e2),
       {},
       1},
      {"unknown type ends the job",
       Concat({Packet(3, {1, 2}), Packet(9, e2), Packet(1, e2)}),
       {},
       {1, 2},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(OutPath("200501"));
    CardImageBuilder image;
    CardJob job;
    job.time = kT0;
    job.rawStream = c.stream;
    image.AddJob(job);
    // The next job's packets must never leak into this one.
    image.AddJob(CardJob{kT0 + 60, {StrokePacket(MakeStrokeEntries(50, 9))}, true, {}, 0});
    auto card = Prepare(image);
    int records = 0;
    ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(0), &records), 0);
    EXPECT_EQ(records, c.records);
    const Bytes steno = Out(std::string(kStem) + ".qmstn");
    ASSERT_GE(steno.size(), 640u);
    EXPECT_EQ(Slice(steno, 640, steno.size() - 640), c.steno);
    EXPECT_EQ(ReadLe32(steno.data() + 516), c.steno.size() / 8);
    if (c.apr.empty()) {
      EXPECT_FALSE(Exists(std::string(kStem) + ".qmapr"));
    } else {
      EXPECT_EQ(Out(std::string(kStem) + ".qmapr"), c.apr);
    }
    EXPECT_EQ(card->m_cbPacketFill, 0u);  // the end of the stream empties the buffer
    card->CloseDevice();
  }
}

TEST_F(CardTest, PacketIsTakenOnlyOnceThreeMoreBytesAreHeld) {
  CReadQuarnoBackupSDCard card;  // no files open: only the counts move
  Bytes payload = Packet(1, Concat({MakeStrokeEntries(61), {1, 2, 3, 4, 5}}));
  ASSERT_EQ(payload.size(), 496u);
  EXPECT_EQ(card.DemuxPayload(payload.data(), 496), 0);
  EXPECT_EQ(card.m_nStrokes, 0u);
  EXPECT_EQ(card.m_cbPacketFill, 496u);
  const Bytes zeros(496, 0);
  EXPECT_EQ(card.DemuxPayload(zeros.data(), 496), kCardStreamEnded);
  EXPECT_EQ(card.m_nStrokes, 61u);
  EXPECT_EQ(card.m_cbPacketFill, 0u);
}

TEST_F(CardTest, PacketLengthBelowThreeEndsTheStreamWithoutBeingConsumed) {
  for (int len : {0, 1, 2}) {
    CReadQuarnoBackupSDCard card;
    Bytes payload = Concat(
        {Packet(1, MakeStrokeEntries(2)), Packet(1, {}, len), Packet(1, MakeStrokeEntries(3))});
    payload.resize(496, 0);
    EXPECT_EQ(card.DemuxPayload(payload.data(), 496), kCardStreamEnded) << len;
    EXPECT_EQ(card.m_nStrokes, 2u) << len;
    EXPECT_EQ(card.m_cbPacketFill, 0u) << len;
  }
}

TEST_F(CardExportTest, LargestPacketFitsTheReassemblyBuffer) {
  // A 65,535-byte packet that begins near the end of a payload waits, with the
  // bytes after it, for 133 more payloads.
  const Bytes big = MakePattern(65532, 5);
  const Bytes tail = MakePattern(1000, 6);
  CardJob job;
  job.time = kT0;
  job.rawStream = Concat({Packet(3, MakePattern(490, 7)),
                          Packet(2, big),
                          Packet(2, tail),
                          Packet(1, MakeStrokeEntries(3)),
                          {0}});
  CardImageBuilder image;
  image.AddJob(job);
  auto card = Prepare(image);
  ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
  const Bytes wav = Out(std::string(kStem) + ".wav");
  ASSERT_EQ(wav.size(), 60u + 65532u + 1000u);
  EXPECT_EQ(Slice(wav, 60, 65532), big);
  EXPECT_EQ(Slice(wav, 60 + 65532, 1000), tail);
  EXPECT_EQ(ReadLe32(wav.data() + 56), 66532u);
  EXPECT_EQ(Out(std::string(kStem) + ".qmstn").size(), 640u + 24u);
  card->CloseDevice();
}

TEST_F(CardExportTest, JobAcrossTheAreasEndIsExportedInOrder) {
  CardLayout layout;
  layout.recordCount = 64;
  CardImageBuilder image(layout);
  image.AddFillerJobs(60, 20, kT0 - 86400);
  const Bytes strokes = MakeStrokeEntries(550, 4);  // 4,400 bytes: 9 records + 1
  CardJob job;
  job.time = kT0;
  for (std::size_t i = 0; i < 550; i += 50)
    job.packets.push_back(StrokePacket(Slice(strokes, i * 8, 400)));
  const PlacedJob placed = image.AddJob(job);
  ASSERT_EQ(placed.startIndex, 60u);
  ASSERT_GT(placed.startIndex + placed.recordCount, 64u);
  auto card = Prepare(image);
  // The walk names it: its start record lies after the record before the cursor.
  const auto steps = Walk(*card);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[1].name, "20050123-142530");
  EXPECT_EQ(steps[1].cursorBefore, image.AbsoluteSector(60));
  card->CloseDevice();
  card->OpenDevice();
  ASSERT_EQ(card->LocateBackup(), 0);
  ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(60)), 0);
  EXPECT_EQ(Slice(Out(std::string(kStem) + ".qmstn"), 640, 4400), AsStenoEntries(strokes));
  card->CloseDevice();
}

// The export reads the area ahead in windows that end on 256-sector
// boundaries of the device, the first one cut short; records are passed on
// in order whatever window, or turn round the area's end, they come from.
TEST_F(CardExportTest, RecordsAreExportedInOrderAcrossReadAheadWindowEdges) {
  struct Case {
    const char* what;
    std::uint32_t areaStart;
    std::uint32_t recordCount;
    std::uint32_t startIndex;  // where the job begins
  };
  const Case cases[] = {
      {"first window of one sector", 64, 1024, 190},   // start 254: window 255 alone
      {"first window aligned", 64, 1024, 191},         // start 255: next window from 256
      {"first window of 255 sectors", 64, 1024, 192},  // start 256: window 257 to 511
      {"job ending at a window's last record", 64, 1024, 448 - 293},
      {"across the area's end, not on a boundary", 100, 500, 400},
      {"across the area's end on a boundary", 256, 512, 400},
  };
  // 144,000 bytes in 360 packets and the end: 293 records.
  const Bytes strokes = MakeStrokeEntries(18000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(OutPath("200501"));
    CardLayout layout;
    layout.areaStart = c.areaStart;
    layout.recordCount = c.recordCount;
    CardImageBuilder image(layout);
    image.AddFillerJobs(c.startIndex, 1, kT0 - 86400);
    CardJob job;
    job.time = kT0;
    for (std::size_t i = 0; i < 18000; i += 50)
      job.packets.push_back(StrokePacket(Slice(strokes, i * 8, 400)));
    const PlacedJob placed = image.AddJob(job);
    ASSERT_EQ(placed.startIndex, c.startIndex);
    ASSERT_EQ(placed.recordCount, 293u);
    auto card = Prepare(image);
    int records = 0;
    ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(placed.startIndex), &records), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(records), placed.recordCount);
    const Bytes steno = Out(std::string(kStem) + ".qmstn");
    ASSERT_EQ(steno.size(), 640u + strokes.size());
    EXPECT_EQ(Slice(steno, 640, strokes.size()), AsStenoEntries(strokes));
    EXPECT_EQ(ReadLe32(steno.data() + 516), 18000u);
    card->CloseDevice();
  }
}

// Output is buffered and written in blocks that end on aligned offsets of
// each file, packets cut where a block ends. A destination that fills up
// still gets what it has room for, in order: each file holds the start of
// what it would hold, and together they fill the room there was, but for the
// final headers, which are written again at the end (the audio file's before
// the steno file's last data) and take room too. The first failed write is
// noted.
TEST_F(CardExportTest, AFullDestinationHoldsWhatFitsOfEveryFileInOrder) {
  Bytes audio, steno, apr;
  CardJob job;
  job.time = kT0;
  for (std::uint8_t i = 0; i < 60; ++i) {
    const Bytes a = MakePattern(6500, i);
    const Bytes e = MakeStrokeEntries(50, i);
    job.packets.push_back(AudioPacket(a));
    job.packets.push_back(StrokePacket(e));
    audio = Concat({audio, a});
    steno = Concat({steno, AsStenoEntries(e)});
    if (i % 10 == 3) {
      const Bytes r = MakePattern(300, i);
      job.packets.push_back(AprPacket(r));
      apr = Concat({apr, r});
    }
  }
  CardImageBuilder image;
  image.AddJob(job);
  // Both headers, then the data; the headers are written again at the end.
  const std::uint64_t whole = 640 + 60 + steno.size() + audio.size() + apr.size();
  const std::uint64_t rooms[] = {0,      500,       700,   5000,        262144,      262144 + 60,
                                 300000, whole - 1, whole, whole + 699, whole + 700, 2 * whole};
  for (const std::uint64_t room : rooms) {
    SCOPED_TRACE(room);
    fs::remove_all(OutPath("200501"));
    MapOutputDrive();
    fs::create_directories(OutPath("200501"));
    cardlark::LimitDestinationSpace(OutPath("200501"), room);
    auto card = LocatedCard(image);
    ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
    card->CloseDevice();
    cardlark::ClearDestinationSpaceLimits();

    const bool full = room < whole + 700;
    EXPECT_EQ(card->m_outputFailure.failed, full);
    if (full) {
      EXPECT_STREQ(card->m_outputFailure.format, "Unable to write File: %s\n%s");
    }
    std::uint64_t held = 0;
    const auto check = [&](const char* ext, std::size_t headerSize, const Bytes& data) {
      const std::string rel = std::string(kStem) + ext;
      const Bytes file = Exists(rel) ? Out(rel) : Bytes{};
      held += file.size();
      ASSERT_LE(file.size(), headerSize + data.size()) << ext;
      if (file.size() > headerSize) {
        EXPECT_EQ(Slice(file, headerSize, file.size() - headerSize),
                  Slice(data, 0, file.size() - headerSize))
            << ext;
      }
    };
    check(".qmstn", 640, steno);
    check(".wav", 60, audio);
    check(".qmapr", 0, apr);
    EXPECT_LE(held, std::min(room, whole));
    EXPECT_GE(held + 60 + 640, std::min(room, whole));
    // Room that runs out before the audio header is written again (the steno
    // file's data, all still buffered, comes after it) is filled exactly.
    if (room + steno.size() <= whole || room >= whole + 700) {
      EXPECT_EQ(held, std::min(room, whole));
    }
  }
}

// ---- Starting a job's export -------------------------------------------------------------

TEST_F(CardExportTest, SameJobBegunTwiceSinceOpeningGivesMinus6) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0, {StrokePacket(MakeStrokeEntries(5))}, true, {}, 0});
  const PlacedJob second =
      image.AddJob(CardJob{kT0 + 60, {StrokePacket(MakeStrokeEntries(5))}, true, {}, 0});
  auto card = Prepare(image);
  // The walk lists two jobs with different start records.
  const auto steps = Walk(*card);
  ASSERT_EQ(WalkNames(steps).size(), 2u);
  card->CloseDevice();
  card->OpenDevice();
  ASSERT_EQ(card->LocateBackup(), 0);
  EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(second.startIndex)), 0);
  EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
  card->m_dwCursor = image.AbsoluteSector(second.startIndex);
  EXPECT_EQ(card->BeginJobExport(), -6);
  EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
  // Opening again forgets the first job.
  card->CloseDevice();
  card->OpenDevice();
  ASSERT_EQ(card->LocateBackup(), 0);
  EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(second.startIndex)), 0);
  card->CloseDevice();
}

TEST_F(CardExportTest, CursorOffAJobStartExportsTheJobBeforeIt) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0, {StrokePacket(MakeStrokeEntries(200))}, true, {}, 0});       // 0-3
  image.AddJob(CardJob{kT0 + 60, {StrokePacket(MakeStrokeEntries(300))}, true, {}, 0});  // 4-8
  auto card = Prepare(image);
  // Inside the second job: its own start record comes before.
  card->m_dwCursor = image.AbsoluteSector(6);
  EXPECT_EQ(card->BeginJobExport(), 0);
  EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Exists("200501"));
  EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(6)), 0);
  EXPECT_EQ(Out("200501/20050123-142630.qmstn").size(), 640u + 2400u);
  // On the unwritten record at the write position: the newest job is the one before.
  card->CloseDevice();
  card->OpenDevice();
  ASSERT_EQ(card->LocateBackup(), 0);
  fs::remove_all(OutPath("200501"));
  EXPECT_EQ(ExportJob(*card, card->m_dwWritePos), 0);
  EXPECT_TRUE(Exists("200501/20050123-142630.qmstn"));
  card->CloseDevice();
}

TEST_F(CardExportTest, MonthFolderIsCreatedOnlyWhenTheStenoFileCannotBe) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0, {StrokePacket(MakeStrokeEntries(5))}, true, {}, 0});
  {
    // Missing: created.
    auto card = Prepare(image);
    EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
    EXPECT_TRUE(fs::is_directory(OutPath("200501")));
    EXPECT_EQ(Out(std::string(kStem) + ".qmstn").size(), 640u + 40u);
    card->CloseDevice();
  }
  {
    // Present: used as it is, other files in it stay.
    out_.WriteText("200501/other.txt", "keep");
    auto card = OpenCard();
    ASSERT_EQ(card->LocateBackup(), 0);
    EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
    EXPECT_EQ(Out("200501/other.txt"), (Bytes{'k', 'e', 'e', 'p'}));
    card->CloseDevice();
  }
  {
    // Present, but the steno file cannot be created: creating the folder fails
    // too. (Without --overwrite, a taken name gives the next free one.)
    fs::remove(OutPath(std::string(kStem) + ".qmstn"));
    fs::create_directory(OutPath(std::string(kStem) + ".qmstn"));
    auto card = OpenCard();
    card->m_bOverwrite = 1;
    ASSERT_EQ(card->LocateBackup(), 0);
    card->m_dwCursor = image.AbsoluteSector(0);
    EXPECT_EQ(card->BeginJobExport(), -9);
    EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
    card->CloseDevice();
  }
}

TEST_F(CardExportTest, DestinationThatCannotHoldTheMonthFolderGivesMinus9) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0, {StrokePacket(MakeStrokeEntries(5))}, true, {}, 0});
  auto card = LocatedCard(image);  // drive F: is not mapped
  card->m_dwCursor = image.AbsoluteSector(0);
  EXPECT_EQ(card->BeginJobExport(), -9);
  EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
  card->CloseDevice();
}

TEST_F(CardExportTest, OutputFolderFormAndNamesThatDoNotFitTheirBuffer) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0, {StrokePacket(MakeStrokeEntries(5))}, true, {}, 0});
  MapCard(image);
  // Folder lengths: steno name = length + 29, month folder = length + 7 characters.
  struct Case {
    std::size_t folderLength;
    int result;
    bool stenoFile;
    bool monthFolder;
  };
  const Case cases[] = {
      {226, 0, true, true},     // a 255-character name: fits
      {227, 0, false, true},    // 256: not built; the month folder is made, the file is not
      {249, -9, false, false},  // the month folder's name does not fit either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folderLength);
    // A folder path of exactly the length asked for, in levels of at most 100.
    std::string folder = out_.path();
    // Appended piece by piece: GCC 12's -O3 warns falsely (restrict) of
    // "/" + a temporary string.
    folder += '/';
    folder += std::to_string(c.folderLength);
    while (folder.size() < c.folderLength) {
      const std::size_t room = c.folderLength - folder.size();
      if (room <= 1) {
        folder += std::string(room, 'x');
        break;
      }
      folder += '/';
      folder.append(std::min<std::size_t>(room - 1, 100), 'd');
    }
    ASSERT_EQ(folder.size(), c.folderLength);
    fs::create_directories(folder);
    auto card = OpenCard();
    ASSERT_EQ(card->LocateBackup(), 0);
    card->m_bToFolder = 1;
    card->m_strFolder = folder.c_str();
    card->m_dwCursor = image.AbsoluteSector(0);
    EXPECT_EQ(card->BeginJobExport(), c.result);
    EXPECT_EQ(card->m_hStenoFile != INVALID_HANDLE_VALUE, c.stenoFile);
    static_cast<void>(card->EndJobExport());  // closes the files
    EXPECT_EQ(fs::exists(folder + "/200501/20050123-142530.qmstn"), c.stenoFile);
    EXPECT_EQ(fs::is_directory(folder + "/200501"), c.monthFolder);
    card->CloseDevice();
  }
}

// An output folder whose name is not ASCII (an operator's "Aufträge"), as a
// drive and as a folder path: the program's paths are UTF-8, the system's
// are not on every host, and the files must land in that folder, not in one
// whose name was read in another code page.
TEST_F(CardExportTest, OutputFolderWhoseNameIsNotAsciiTakesTheFiles) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0, {StrokePacket(MakeStrokeEntries(5))}, true, {}, 0});
  const std::string name = "Auftr\xC3\xA4ge \xC5\xBDlu\xC5\xA5";  // "Aufträge Žluť" in UTF-8
  const fs::path folder = fs::path(out_.path()) / fs::path(std::u8string(name.begin(), name.end()));
  for (const bool asDrive : {true, false}) {
    SCOPED_TRACE(asDrive ? "drive F: on the folder" : "folder path");
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string utf8 = out_.path() + "/" + name;
    if (asDrive) {
      std::string err;
      ASSERT_TRUE(DriveTable::Instance().Configure({{{'F', utf8}}, false, ""}, &err)) << err;
      cardlark_test::AddTempFolderDrive();
    }
    MapCard(image);
    auto card = OpenCard();
    ASSERT_EQ(card->LocateBackup(), 0);
    if (!asDrive) {
      card->m_bToFolder = 1;
      card->m_strFolder = utf8.c_str();
    }
    ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
    card->CloseDevice();
    EXPECT_FALSE(card->m_outputFailure.failed) << card->m_outputFailure.reason;
    const Bytes steno = ReadWholeFile(folder / "200501" / "20050123-142530.qmstn");
    ASSERT_EQ(steno.size(), 640u + 5u * 8u);
    EXPECT_EQ(ReadLe32(steno.data() + 516), 5u);
    // Nothing beside the folder: the only entry of the test's folder is it.
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(out_.path())) entries.push_back(e.path());
    EXPECT_EQ(entries, (std::vector<fs::path>{folder}));
  }
}

TEST_F(CardExportTest, StampsFrom2038OnAreNamedByTheirTrueDate) {
  CardImageBuilder image;
  const std::uint32_t t = 0x80000000u + 40u * 86400u;  // 2038-02-28 03:14:08
  image.AddJob(CardJob{t, {StrokePacket(MakeStrokeEntries(5))}, true, {}, 0});
  auto card = Prepare(image);
  const auto steps = Walk(*card);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[1].name, "20380228-031408");
  card->CloseDevice();
  card->OpenDevice();
  ASSERT_EQ(card->LocateBackup(), 0);
  EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(0)), 0);
  EXPECT_TRUE(Exists("203802/20380228-031408.qmstn"));
  card->CloseDevice();
}

// ---- Damage and interruption ------------------------------------------------------------

TEST_F(CardExportTest, UnreadableRecordEndsTheJobWithWhatCameBefore) {
  CardImageBuilder image;
  const Bytes strokes = MakeStrokeEntries(300);
  CardJob job;
  job.time = kT0;
  for (std::size_t i = 0; i < 300; i += 30)
    job.packets.push_back(StrokePacket(Slice(strokes, i * 8, 240)));
  image.AddJob(job);  // records 0-4
  MapOutputDrive();
  auto dev = std::make_shared<FailingSectorsDevice>(
      image.BuildDevice(), std::set<std::uint64_t>{image.AbsoluteSector(3)});
  DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, dev);
  auto card = OpenCard();
  ASSERT_EQ(card->LocateBackup(), 0);
  int records = 0;
  EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(0), &records), 0);
  EXPECT_EQ(records, 4);  // the zeroed record ends the stream
  const Bytes steno = Out(std::string(kStem) + ".qmstn");
  // Records 0-2 hold 1,488 bytes of stream: six whole packets of 243 bytes and
  // the start of a seventh, which the zeros complete; its zero type byte after
  // that ends the job.
  ASSERT_EQ(steno.size(), 640u + 7u * 240u);
  EXPECT_EQ(Slice(steno, 640, 1440), AsStenoEntries(Slice(strokes, 0, 1440)));
  EXPECT_EQ(Slice(steno, 640 + 1440 + 32, 240 - 32), Bytes(240 - 32, 0));
  EXPECT_EQ(ReadLe32(steno.data() + 516), 210u);
  card->CloseDevice();
}

// Three jobs of stroke packets of 240 bytes (30 entries): A in records 0-1, B
// in 2-8, C in 9; each file is named by its job's time.
struct ThreeJobs {
  CardImageBuilder image;
  Bytes strokes[3];
  const char* stems[3] = {"200501/20050123-142530", "200501/20050123-152530",
                          "200501/20050123-162530"};
  std::uint32_t starts[3] = {};
  ThreeJobs() {
    const std::uint32_t entries[3] = {90, 420, 30};
    for (int j = 0; j < 3; ++j) {
      strokes[j] = MakeStrokeEntries(entries[j], static_cast<std::uint8_t>(j));
      CardJob job;
      job.time = kT0 + 3600u * static_cast<std::uint32_t>(j);
      for (std::size_t i = 0; i < entries[j]; i += 30) {
        job.packets.push_back(StrokePacket(Slice(strokes[j], i * 8, 240)));
      }
      starts[j] = image.AddJob(job).startIndex;
    }
  }
};

TEST_F(CardExportTest, UnreadableRecordsEndTheirJobAndTheJobsAroundItAreExported) {
  ThreeJobs jobs;
  ASSERT_EQ(jobs.starts[1], 2u);
  ASSERT_EQ(jobs.starts[2], 9u);
  MapOutputDrive();
  cardlark::MediumFaults faults;
  // Records 5 and 6 of B: neither is a start record nor the one before one,
  // so the walk never reads them; the export reads them as zeros.
  faults.badSectors = {jobs.image.AbsoluteSector(5), jobs.image.AbsoluteSector(6)};
  DriveTable::Instance().MapMemoryDisk(
      'E', DRIVE_REMOVABLE,
      std::make_shared<cardlark::FaultyDevice>(jobs.image.BuildDevice(), faults));
  auto card = OpenCard();
  ASSERT_EQ(card->LocateBackup(), 0);
  EXPECT_EQ(WalkNames(Walk(*card)),
            (std::vector<std::string>{"20050123-162530", "20050123-152530", "20050123-142530"}));
  EXPECT_EQ(card->m_nUnreadableSectors, 0u);
  // The extraction opens the card afresh.
  card->CloseDevice();
  card->OpenDevice();
  ASSERT_EQ(card->LocateBackup(), 0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(ExportJob(*card, jobs.image.AbsoluteSector(jobs.starts[j])), 0) << j;
  }
  // A and C whole.
  for (int j : {0, 2}) {
    const Bytes steno = Out(std::string(jobs.stems[j]) + ".qmstn");
    ASSERT_EQ(steno.size(), 640u + jobs.strokes[j].size()) << j;
    EXPECT_EQ(Slice(steno, 640, jobs.strokes[j].size()), AsStenoEntries(jobs.strokes[j])) << j;
  }
  // B up to its first unreadable record: records 2-4 carry 1,488 bytes of
  // stream, six packets of 243 bytes and 30 bytes of a seventh, which the
  // zeros complete; the zero type byte after it ends the job.
  const Bytes b = Out(std::string(jobs.stems[1]) + ".qmstn");
  ASSERT_EQ(b.size(), 640u + 7u * 240u);
  EXPECT_EQ(Slice(b, 640, 6 * 240), AsStenoEntries(Slice(jobs.strokes[1], 0, 6 * 240)));
  // 27 bytes of its data were read (the fourth entry's first word turned
  // round reaches byte 32); zeros after them.
  EXPECT_EQ(Slice(b, 640 + 6 * 240 + 32, 240 - 32), Bytes(240 - 32, 0));
  EXPECT_EQ(ReadLe32(b.data() + 516), 7u * 30u);
  EXPECT_EQ(card->m_nUnreadableSectors, 2u);
  card->CloseDevice();
}

TEST_F(CardExportTest, CardPulledOutDuringAnExportEndsWithTheFilesDoneSoFar) {
  ThreeJobs jobs;
  MapOutputDrive();
  auto device =
      std::make_shared<cardlark::FaultyDevice>(jobs.image.BuildDevice(), cardlark::MediumFaults{});
  DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, device);
  auto card = OpenCard();
  ASSERT_EQ(card->LocateBackup(), 0);
  // Newest first, as the extraction goes: C whole.
  ASSERT_EQ(ExportJob(*card, jobs.image.AbsoluteSector(jobs.starts[2])), 0);
  // B: its start record and two more are read, then the card is gone (in
  // the middle of the export's read-ahead).
  card->m_dwCursor = jobs.image.AbsoluteSector(jobs.starts[1]);
  ASSERT_EQ(card->BeginJobExport(), 0);
  device->PullAfter(2 * 512);
  int records = 0;
  CardResult r = kCardSuccess;
  while ((r = card->ExportNextRecord()) == kCardSuccess) ASSERT_LT(++records, 10);
  EXPECT_EQ(r, kCardMediumGone) << "the loss is told, not taken for the job's end";
  EXPECT_TRUE(card->MediumGone());
  EXPECT_EQ(card->MediumGoneReason(), std::strerror(cardlark::MediumGoneErrno()));
  EXPECT_EQ(card->EndJobExport(), kCardMediumGone);
  // A: nothing can be read any more, so no file opens.
  card->m_dwCursor = jobs.image.AbsoluteSector(jobs.starts[0]);
  EXPECT_EQ(card->BeginJobExport(), kCardMediumGone);
  EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
  card->CloseDevice();

  const Bytes c = Out(std::string(jobs.stems[2]) + ".qmstn");
  EXPECT_EQ(Slice(c, 640, c.size() - 640), AsStenoEntries(jobs.strokes[2]));
  // B keeps records 2-4 (1,488 bytes of stream: six whole packets; the
  // seventh, cut by the loss, is not written), with a header that counts
  // what it holds.
  const Bytes b = Out(std::string(jobs.stems[1]) + ".qmstn");
  ASSERT_EQ(b.size(), 640u + 6u * 240u);
  EXPECT_EQ(Slice(b, 640, 6 * 240), AsStenoEntries(Slice(jobs.strokes[1], 0, 6 * 240)));
  EXPECT_EQ(ReadLe32(b.data() + 516), 6u * 30u);
  EXPECT_FALSE(Exists(std::string(jobs.stems[0]) + ".qmstn"));
  // A medium that is gone is no bad sector.
  EXPECT_EQ(card->m_nUnreadableSectors, 0u);
}

TEST_F(CardExportTest, StreamThatNeverEndsStopsAfterOneTurnAroundTheArea) {
  CardLayout layout;
  layout.recordCount = 8;
  CardImageBuilder image(layout);
  // Eight records of 496-byte packets and no end: the stream runs on into its
  // own beginning.
  CardJob job;
  job.time = kT0;
  for (int i = 0; i < 8; ++i)
    job.rawStream =
        Concat({job.rawStream, Packet(3, MakePattern(493, static_cast<std::uint8_t>(i)))});
  image.AddJob(job);
  auto card = Prepare(image);
  int records = 0;
  EXPECT_EQ(ExportJob(*card, image.AbsoluteSector(0), &records, 1000), 0);
  EXPECT_EQ(records, 9);
  EXPECT_EQ(Out(std::string(kStem) + ".qmapr").size(), 8u * 493u);
  card->CloseDevice();
}

TEST_F(CardExportTest, DestroyingTheReaderMidJobClosesFilesWithWhatTheyHold) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0,
                       {StrokePacket(MakeStrokeEntries(60)), AudioPacket(MakePattern(600, 1)),
                        StrokePacket(MakeStrokeEntries(60))},
                       true,
                       {},
                       0});
  auto card = Prepare(image);
  card->m_dwCursor = image.AbsoluteSector(0);
  ASSERT_EQ(card->BeginJobExport(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(card->ExportNextRecord(), 0);  // the audio packet is in
  const HANDLE steno = card->m_hStenoFile;
  const HANDLE wav = card->m_hWavFile;
  ASSERT_NE(steno, INVALID_HANDLE_VALUE);
  ASSERT_NE(wav, INVALID_HANDLE_VALUE);
  card.reset();
  // The handles are gone, the files keep their provisional headers and data.
  EXPECT_FALSE(CloseHandle(steno));
  EXPECT_FALSE(CloseHandle(wav));
  const Bytes stenoBytes = Out(std::string(kStem) + ".qmstn");
  ASSERT_EQ(stenoBytes.size(), 640u + 480u);
  EXPECT_EQ(ReadLe32(stenoBytes.data() + 516), 0u);
  const Bytes wavBytes = Out(std::string(kStem) + ".wav");
  ASSERT_EQ(wavBytes.size(), 60u + 600u);
  EXPECT_EQ(ReadLe32(wavBytes.data() + 4), 52u);
  EXPECT_EQ(ReadLe32(wavBytes.data() + 56), 0u);
}

TEST_F(CardExportTest, OpeningAgainMidJobClosesTheOpenFilesWithWhatTheyHold) {
  CardImageBuilder image;
  const Bytes first = MakeStrokeEntries(60, 1);
  image.AddJob(CardJob{kT0,
                       {StrokePacket(first), AudioPacket(MakePattern(600, 1)),
                        StrokePacket(MakeStrokeEntries(60, 2))},
                       true,
                       {},
                       0});
  const Bytes second = MakeStrokeEntries(30, 3);
  const PlacedJob next = image.AddJob(CardJob{kT0 + 60, {StrokePacket(second)}, true, {}, 0});
  auto card = Prepare(image);
  card->m_dwCursor = image.AbsoluteSector(0);
  ASSERT_EQ(card->BeginJobExport(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(card->ExportNextRecord(), 0);
  card->CloseDevice();
  card->OpenDevice();
  EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(card->m_hWavFile, INVALID_HANDLE_VALUE);
  ASSERT_EQ(card->LocateBackup(), 0);
  ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(next.startIndex)), 0);
  card->CloseDevice();
  // The stopped job keeps what it had; the next job holds only its own strokes.
  const Bytes stopped = Out(std::string(kStem) + ".qmstn");
  EXPECT_EQ(Slice(stopped, 640, stopped.size() - 640), AsStenoEntries(first));
  EXPECT_EQ(ReadLe32(stopped.data() + 516), 0u);
  EXPECT_EQ(Out(std::string(kStem) + ".wav").size(), 60u + 600u);
  const Bytes nextSteno = Out("200501/20050123-142630.qmstn");
  EXPECT_EQ(Slice(nextSteno, 640, nextSteno.size() - 640), AsStenoEntries(second));
}

TEST_F(CardExportTest, ScanAndExportOfAnImageFileLeaveTheCardUntouched) {
  CardLayout layout;
  layout.recordCount = 300;
  CardImageBuilder image(layout);
  for (std::uint32_t i = 0; i < 40; ++i) {
    image.AddJob(CardJob{kT0 + i * 3600,
                         {StrokePacket(MakeStrokeEntries(40 + i * 7, static_cast<std::uint8_t>(i))),
                          AudioPacket(MakePattern(65 * (i % 5), static_cast<std::uint8_t>(i)))},
                         true,
                         {},
                         0});
  }
  std::string err;
  const std::string imagePath = out_ / "card.img";
  ASSERT_TRUE(image.WriteImageFile(imagePath, &err)) << err;
  const std::string outDir = out_ / "out";
  fs::create_directory(outDir);
  ASSERT_TRUE(
      DriveTable::Instance().Configure({{{'E', imagePath}, {'F', outDir}}, false, ""}, &err))
      << err;
  const Bytes before = ReadWholeFile(imagePath);

  auto card = OpenCard();
  ASSERT_EQ(card->LocateBackup(), 0);
  const auto steps = Walk(*card);
  std::vector<DWORD> starts;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].result != 0 && steps[i].result != -4) break;
    if (steps[i].name.empty()) continue;
    starts.push_back(steps[i].cursorBefore);
    names.push_back(steps[i].name);
  }
  card->CloseDevice();
  ASSERT_GT(names.size(), 10u);
  card->OpenDevice();
  ASSERT_EQ(card->LocateBackup(), 0);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    ASSERT_EQ(ExportJob(*card, starts[i]), 0) << names[i];
    const std::string month = names[i].substr(0, 6);
    EXPECT_TRUE(fs::exists(outDir + "/" + month + "/" + names[i] + ".qmstn")) << names[i];
  }
  card->CloseDevice();
  EXPECT_TRUE(ReadWholeFile(imagePath) == before);
}

}  // namespace
}  // namespace cardtest
