// Exporting one job of 64 MiB of card records (131,072 records) from a card
// image file, against `cp` of a 64 MiB file in the same run. Target: the
// export's throughput at least half of cp's (export_vs_cp >= 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "card/readquarnobackupsdcard.h"
#include "card_image_builder.h"
#include "platform/drivetable.h"

namespace {

namespace fs = std::filesystem;
using cardlark::testsupport::AudioPacket;
using cardlark::testsupport::CardImageBuilder;
using cardlark::testsupport::CardJob;
using cardlark::testsupport::CardLayout;
using cardlark::testsupport::MakePattern;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::StrokePacket;

constexpr std::uint32_t kJobRecords = 131072;  // 64 MiB of records
// The braces widen the count to 64 bits before the multiplication: 131,072 * 512 = 67,108,864
// bytes, the same 64 MiB that the plain file for cp holds.
constexpr std::uint64_t kJobBytes = std::uint64_t{kJobRecords} * 512;

struct Setup {
  std::string dir;
  std::string image;
  std::string plain;
  std::string out;
};

// A card whose area holds one job of 131,072 records: audio packets of 100 GSM
// blocks between stroke packets of 50 entries, as a writer records them.
Setup Prepare() {
  Setup s;
  s.dir = (fs::temp_directory_path() / "cardlark-export-bench").string();
  fs::remove_all(s.dir);
  fs::create_directories(s.dir + "/out");
  s.image = s.dir + "/card.img";
  s.plain = s.dir + "/plain.bin";
  s.out = s.dir + "/out";

  CardLayout layout;
  // 144,585 sectors, enough for the record area, which ends at sector 64 + 131,136 = 131,200.
  layout.diskSectors = 16065 * 9;
  layout.areaStart = 64;
  layout.recordCount = kJobRecords + 64;
  CardImageBuilder image(layout);
  CardJob job;
  job.time = 1106490330;
  const auto audio = MakePattern(6500, 1);
  const auto strokes = MakeStrokeEntries(50);
  std::uint64_t size = 0;
  // A record carries 496 bytes of the packet stream, and one byte is held back for the stream's
  // end: 131,072 * 496 - 1 = 65,011,711. A pair of packets takes 6,503 + 403 = 6,906 bytes with a
  // 3-byte header on each, so 9,413 pairs fit and leave 5,533 bytes, which the last packet fills
  // with 5,530 bytes of data. Changing a packet size means changing these sums too.
  const std::uint64_t room = std::uint64_t{kJobRecords} * 496 - 1;
  while (size + 6503 + 403 <= room) {
    job.packets.push_back(AudioPacket(audio));
    job.packets.push_back(StrokePacket(strokes));
    size += 6503 + 403;
  }
  // The rest of the last record: .qmapr data, then the end of the stream.
  job.packets.push_back(cardlark::testsupport::AprPacket(MakePattern(room - size - 3, 3)));
  job.minRecords = kJobRecords;
  image.AddJob(job);
  std::string err;
  if (!image.WriteImageFile(s.image, &err)) std::abort();

  std::ofstream plain(s.plain, std::ios::binary);
  const auto block = MakePattern(1 << 20, 2);
  for (int i = 0; i < 64; ++i)
    plain.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size()));
  // Closing flushes the stream, so that cp finds the full 64 MiB.
  plain.close();

  // E and F are drive numbers 4 and 5 counted from A, as the benchmark sets them on the card.
  cardlark::DriveTable::Instance().Configure({{{'E', s.image}, {'F', s.out}}, false, ""}, &err);
  return s;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_ExportJobVsCp(benchmark::State& state) {
  // Static, so the media are built once, outside the timed spans, even if the library calls this
  // function again.
  static const Setup s = Prepare();
  double exportSeconds = 0;
  double cpSeconds = 0;
  for (auto _ : state) {
    // Earlier output goes before the clock starts, so that both sides create new files in each
    // iteration.
    fs::remove_all(s.out + "/200501");
    fs::remove(s.dir + "/copy.bin");

    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(("cp '" + s.plain + "' '" + s.dir + "/copy.bin'").c_str()) != 0) {
      state.SkipWithError("cp failed");
      break;
    }
    const auto t1 = std::chrono::steady_clock::now();

    CReadQuarnoBackupSDCard card;
    card.m_nSourceDrive = 4;
    card.m_nDestDrive = 5;
    card.BuildCrcTable();
    card.OpenDevice();
    if (card.LocateBackup() != 0) {
      state.SkipWithError("card not located");
      break;
    }
    // The only job begins at the area's first record, so the export starts there without a walk.
    card.m_dwCursor = card.m_dwAreaStart;
    card.BeginJobExport();
    std::uint32_t records = 0;
    // The call that ends the job is counted as well, since its record has been taken by then.
    do {
      ++records;
    } while (card.ExportNextRecord() == 0);
    card.EndJobExport();
    card.CloseDevice();
    const auto t2 = std::chrono::steady_clock::now();
    if (records < kJobRecords) {
      state.SkipWithError("job ended early");
      break;
    }
    cpSeconds += Seconds(t1 - t0);
    exportSeconds += Seconds(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["export_MiB_per_s"] = n * kJobBytes / exportSeconds / (1 << 20);
  state.counters["cp_MiB_per_s"] = n * 64.0 / cpSeconds;
  // Both sides move 64 MiB per iteration, so the inverse ratio of times is the ratio of
  // throughputs: 0.2 s for cp against 0.4 s gives 0.5.
  state.counters["export_vs_cp"] = cpSeconds / exportSeconds;
}
BENCHMARK(BM_ExportJobVsCp)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
