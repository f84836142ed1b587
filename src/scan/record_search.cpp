#include "scan/record_search.h"

#include <bit>
#include <cstring>

namespace cardlark {
namespace {

// Four 32-bit words, loaded as the machine orders bytes: the grouped tests
// run only where that order is little-endian, like the records' words.
using Words = std::uint32_t __attribute__((vector_size(16)));
constexpr bool kGroupedTests = std::endian::native == std::endian::little;

using Ints = std::int32_t __attribute__((vector_size(16)));
using Halves = std::uint64_t __attribute__((vector_size(16)));

Words LoadWords(const std::uint8_t* p) {
  Words w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Lanes First and First + 2 of a, then of b: with First 0 the stroke words
// of four records, with First 1 their time words.
template <int First>
Words AlternateWords(Words a, Words b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, First, First + 2, First + 4, First + 6);
#else
  return __builtin_shuffle(a, b, Words{First, First + 2, First + 4, First + 6});
#endif
}
Words StrokeWords(Words a, Words b) { return AlternateWords<0>(a, b); }
Words TimeWords(Words a, Words b) { return AlternateWords<1>(a, b); }

// Whether any lane of a comparison's result is set, tested as two 64-bit
// halves (cheaper than four lane extractions).
bool AnyLaneSet(Ints hits) {
  const auto h = std::bit_cast<Halves>(hits);
  return (h[0] | h[1]) != 0;
}

}  // namespace

std::size_t FindBackupJobEnd(const std::uint8_t* records, std::size_t off, std::size_t end) {
  if constexpr (kGroupedTests) {
    // Sixteen records per step; a step that meets an end leaves it to the
    // record-by-record loop below to say which record it was.
    const Words marker = {kJobMarker, kJobMarker, kJobMarker, kJobMarker};
    const auto ends = [&marker](const std::uint8_t* p) {
      const Words w = LoadWords(p);
      return (w == 0) | (w == marker);
    };
    while (off < end && end - off >= 128) {
      const std::uint8_t* p = records + off;
      const auto hits = ((ends(p) | ends(p + 16)) | (ends(p + 32) | ends(p + 48))) |
                        ((ends(p + 64) | ends(p + 80)) | (ends(p + 96) | ends(p + 112)));
      // Lanes 0 and 2 hold stroke words, 1 and 3 time words.
      if (AnyLaneSet(hits & Ints{-1, 0, -1, 0})) break;
      off += 128;
    }
  }
  for (; off < end; off += 8) {
    if (StrokeEndsJob(SectorWord(records, off))) return off;
  }
  return off;
}

std::size_t FindVolumeJobEnd(const std::uint8_t* records, std::size_t off, std::size_t end,
                             std::uint32_t& last) {
  if (off < end) {
    // The first record is compared with `last`; each after it with the
    // record before it, which lies in memory just before it.
    const std::uint32_t time = SectorWord(records, off + 4);
    if (RecordEndsVolumeJob(SectorWord(records, off), time, last)) return off;
    last = time;
    off += 8;
  }
  if constexpr (kGroupedTests) {
    const std::size_t first = off;
    const Words marker = {kJobMarker, kJobMarker, kJobMarker, kJobMarker};
    // The tests of four records at p, each against the record before it.
    const auto ends = [&marker](const std::uint8_t* p) {
      const Words a = LoadWords(p);       // stroke0 time0 stroke1 time1
      const Words b = LoadWords(p + 16);  // stroke2 time2 stroke3 time3
      const Words strokes = StrokeWords(a, b);
      const Words times = TimeWords(a, b);
      // The time words one record earlier: time-1 time0 time1 time2.
      const Words before = TimeWords(LoadWords(p - 8), LoadWords(p + 8));
      // High halves fit 16 bits, so they compare as signed words.
      return (strokes == 0) | (strokes == marker) |
             (std::bit_cast<Ints>(times >> 16) < std::bit_cast<Ints>(before >> 16));
    };
    // Eight records per step; a step that meets an end leaves it to the
    // record-by-record loop below to say which record it was.
    while (off < end && end - off >= 64) {
      if (AnyLaneSet(ends(records + off) | ends(records + off + 32))) break;
      off += 64;
    }
    if (off != first) last = SectorWord(records, off - 4);
  }
  for (; off < end; off += 8) {
    const std::uint32_t stroke = SectorWord(records, off);
    const std::uint32_t time = SectorWord(records, off + 4);
    if (RecordEndsVolumeJob(stroke, time, last)) return off;
    last = time;
  }
  return off;
}

}  // namespace cardlark
