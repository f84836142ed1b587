// The card image builder itself: its partition table as sfdisk reads it, its
// header checksum, and the records it leaves for a wrapped area.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "card_test_util.h"

namespace cardtest {
namespace {

using cardlark::ReadLe32;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::ReferenceJamCrc;
using cardlark::testsupport::StrokePacket;

#ifndef _WIN32  // sfdisk is a Linux tool: the Windows program goes without this case
// Returns what the command writes to standard output, or an empty string if the pipe cannot be
// opened. Lines longer than the buffer arrive in pieces and are joined again; the exit status is
// dropped.
std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

TEST(CardImageBuilder, PartitionTableReadsBackThroughSfdisk) {
  if (std::system("command -v sfdisk >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sfdisk";
  cardlark_test::TempDir dir;
  CardLayout layout;
  layout.diskSectors = 16065 * 2;
  // The second partition runs from sector 8192 to the end of the 32130-sector disk, so its count
  // is 23938.
  layout.partitions = {{0x83, 2048, 4096}, {0x0C, 8192, 16065 * 2 - 8192}};
  CardImageBuilder image(layout);
  std::string err;
  const std::string path = dir / "card.img";
  ASSERT_TRUE(image.WriteImageFile(path, &err)) << err;
  const std::string dump = Capture("sfdisk -d '" + path + "' 2>/dev/null");
  // Captures start, size and type from each partition line of the dump. The type is matched as hex
  // text, and sfdisk prints 0x0C as "c" without a leading zero.
  const std::regex line(R"(start=\s*(\d+),\s*size=\s*(\d+),\s*type=([0-9a-fA-F]+))");
  std::vector<std::tuple<long, long, std::string>> found;
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator();
       ++it) {
    found.emplace_back(std::stol((*it)[1]), std::stol((*it)[2]), (*it)[3]);
  }
  // This must stop the test on a mismatch, since the lines below index both entries.
  ASSERT_EQ(found.size(), 2u) << dump;
  EXPECT_EQ(found[0], std::make_tuple(2048L, 4096L, std::string("83")));
  EXPECT_EQ(found[1], std::make_tuple(8192L, 16065L * 2 - 8192, std::string("c")));
}
#endif

TEST(CardImageBuilder, HeaderCarriesItsChecksumAndTheAreaFields) {
  CardLayout layout;
  layout.areaStart = 100;
  layout.recordCount = 777;
  layout.generation = 0x42;
  CardImageBuilder image(layout);
  auto h = image.Sector(0);
  EXPECT_EQ(ReadLe32(h.data() + 56), 100u);
  EXPECT_EQ(ReadLe32(h.data() + 60), 777u);
  EXPECT_EQ(h[52], 0x42);
  EXPECT_EQ(ReadLe32(h.data() + 48), 1u);
  const std::uint32_t stored = ReadLe32(h.data() + 8);
  // The checksum covers the whole sector with its own four bytes taken as zero, so the stored
  // value has to be read before they are cleared.
  h[8] = h[9] = h[10] = h[11] = 0;
  EXPECT_EQ(ReferenceJamCrc(h.data(), 512), stored);
  EXPECT_EQ(h[510], 0x55);
  EXPECT_EQ(h[511], 0xAA);
}

TEST(CardImageBuilder, WrappedAreaRecordsCarryPhaseBackLinkAndGeneration) {
  CardLayout layout;
  layout.recordCount = 64;
  CardImageBuilder image(layout);
  for (std::uint32_t i = 0; i < 5; ++i) {
    CardJob job;
    job.time = 1000 + i;
    job.packets.push_back(StrokePacket(MakeStrokeEntries(2)));
    // Two strokes alone would not fix the job's length; the minimum makes each job 20 records
    // long, which the arithmetic below relies on.
    job.minRecords = 20;
    image.AddJob(job);
  }
  // Five jobs of 20 records make 100, and 100 - 64 leaves the next write at index 36.
  ASSERT_EQ(image.WriteIndex(), 36u);
  // Records 0-35 belong to the second pass, 36-63 to the first.
  for (std::uint32_t i = 0; i < 64; ++i) {
    const auto r = image.Sector(layout.areaStart + i);
    const std::uint32_t w0 = ReadLe32(r.data());
    // Index 0 was overwritten as position 64, which is record 4 of job 3 (time 1003). Index 36
    // still holds position 36, record 16 of job 1 (time 1001).
    const std::uint64_t pos = i < 36 ? 64 + i : i;  // position in the writing order
    const std::uint32_t k = static_cast<std::uint32_t>(pos % 20);
    // The first word packs the record's absolute sector into its low 26 bits. Above it, bit 29
    // marks a job's first record, and bit 31 flips with each pass over the area, here set for the
    // second.
    EXPECT_EQ(w0 & 0x03FFFFFFu, layout.areaStart + i) << i;
    EXPECT_TRUE(w0 & (1u << 30)) << i;
    EXPECT_EQ((w0 >> 31) != 0, i < 36) << i;
    EXPECT_EQ((w0 >> 29) & 1u, k == 0 ? 1u : 0u) << i;
    // The low 24 bits count the records back to the job's start; the top byte of the same word is
    // the generation checked next.
    EXPECT_EQ(ReadLe32(r.data() + 4) & 0x00FFFFFFu, k) << i;
    EXPECT_EQ(r[7], layout.generation) << i;
    EXPECT_EQ(ReadLe32(r.data() + 12), 1000u + static_cast<std::uint32_t>(pos / 20)) << i;
  }
}

}  // namespace
}  // namespace cardtest
