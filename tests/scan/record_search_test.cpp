// The grouped record searches against the rule applied record by record, for
// jobs ending at every position of a group, by each of the ways a job ends,
// from starts and ends that are not group-aligned.
#include "scan/record_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace {

using cardlark::kJobMarker;

struct Record {
  std::uint32_t stroke;
  std::uint32_t time;
};

// A run of `count` records continuing a job (nonzero strokes, times rising
// within one high half, and a carry into the next half every 37 records),
// with the record at `endAt` (when below count) replaced by `ender`.
std::vector<std::uint8_t> RecordBytes(std::size_t count, std::size_t endAt, Record ender) {
  std::vector<std::uint8_t> bytes(count * 8 + 16, 0);
  std::uint32_t time = 0x00050000u;
  for (std::size_t i = 0; i < count; ++i) {
    time += (i % 37 == 36) ? 0x00010000u : 3;
    Record r{0x01000000u + static_cast<std::uint32_t>(i), time};
    if (i == endAt) r = ender;
    cardlark::WriteLe32(bytes.data() + i * 8, r.stroke);
    cardlark::WriteLe32(bytes.data() + i * 8 + 4, r.time);
  }
  return bytes;
}

std::size_t BackupEndOneByOne(const std::uint8_t* p, std::size_t off, std::size_t end) {
  for (; off < end; off += 8) {
    if (cardlark::StrokeEndsJob(cardlark::ReadLe32(p + off))) return off;
  }
  return off;
}

std::size_t VolumeEndOneByOne(const std::uint8_t* p, std::size_t off, std::size_t end,
                              std::uint32_t& last) {
  for (; off < end; off += 8) {
    const std::uint32_t stroke = cardlark::ReadLe32(p + off);
    const std::uint32_t time = cardlark::ReadLe32(p + off + 4);
    if (cardlark::RecordEndsVolumeJob(stroke, time, last)) return off;
    last = time;
  }
  return off;
}

struct Ender {
  const char* what;
  Record record;
  bool endsBackupJob;  // a falling time ends only a raw volume's job
};

const Ender kEnders[] = {
    {"zero stroke", {0, 0x00060000u}, true},
    {"marker", {kJobMarker, 0x00060000u}, true},
    {"time falling a whole high half", {0x02000000u, 0x00010000u}, false},
    {"time of zero", {0x02000000u, 0}, false},
};

TEST(RecordSearchTest, GroupedSearchesEndWhereTheRecordByRecordRuleEnds) {
  constexpr std::size_t kCount = 70;  // several groups of sixteen records and a tail
  for (const Ender& ender : kEnders) {
    for (std::size_t endAt = 0; endAt <= kCount; ++endAt) {  // kCount: no record ends the job
      const auto bytes = RecordBytes(kCount, endAt, ender.record);
      const std::uint8_t* p = bytes.data();
      for (std::size_t first : {0u, 1u, 5u, 17u}) {
        for (std::size_t limit : {kCount, kCount - 3, std::size_t{33}}) {
          if (first > limit) continue;
          const std::size_t off = first * 8;
          const std::size_t end = limit * 8;
          SCOPED_TRACE(testing::Message() << ender.what << ", ending record " << endAt
                                          << ", from record " << first << " to " << limit);
          EXPECT_EQ(cardlark::FindBackupJobEnd(p, off, end), BackupEndOneByOne(p, off, end));
          // The job so far ended with the time of the record before `first`
          // (or an early time when there is none).
          const std::uint32_t start = first == 0 ? 0x00050000u : cardlark::ReadLe32(p + off - 4);
          std::uint32_t last = start;
          std::uint32_t expectedLast = start;
          const std::size_t expected = VolumeEndOneByOne(p, off, end, expectedLast);
          EXPECT_EQ(cardlark::FindVolumeJobEnd(p, off, end, last), expected);
          EXPECT_EQ(last, expectedLast);
          if (endAt >= first && endAt < limit) {
            // The ending record is found where it lies, by either rule that it ends.
            EXPECT_EQ(expected, endAt * 8);
            if (ender.endsBackupJob) {
              EXPECT_EQ(BackupEndOneByOne(p, off, end), endAt * 8);
            }
          }
        }
      }
    }
  }
}

TEST(RecordSearchTest, AVolumeJobsFirstRecordIsComparedWithTheTimeGivenForTheRecordBeforeIt) {
  const auto bytes = RecordBytes(40, 40, {});
  std::uint32_t later = 0x7FFF0000u;  // a record before this run with a later high half
  EXPECT_EQ(cardlark::FindVolumeJobEnd(bytes.data(), 0, 40 * 8, later), 0u);
  EXPECT_EQ(later, 0x7FFF0000u);
  std::uint32_t earlier = 0;
  EXPECT_EQ(cardlark::FindVolumeJobEnd(bytes.data(), 0, 40 * 8, earlier), 40u * 8);
  EXPECT_EQ(earlier, cardlark::ReadLe32(bytes.data() + 39 * 8 + 4));
}

TEST(RecordSearchTest, AnEmptyRangeReturnsItsStart) {
  const auto bytes = RecordBytes(8, 8, {});
  std::uint32_t last = 7;
  EXPECT_EQ(cardlark::FindBackupJobEnd(bytes.data(), 16, 16), 16u);
  EXPECT_EQ(cardlark::FindVolumeJobEnd(bytes.data(), 16, 16, last), 16u);
  EXPECT_EQ(last, 7u);
}

}  // namespace
