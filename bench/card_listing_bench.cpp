// Listing a 2 GiB backup card holding about 1,000 jobs: how many sectors the
// location and the walk read. The walk should read at most two sectors per job
// on top of the location's reads (sector 0, the generation samples and one
// probe per halving of the area).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "card/readquarnobackupsdcard.h"
#include "card_image_builder.h"
#include "platform/drivetable.h"

namespace {

using cardlark::BlockDevice;
using cardlark::testsupport::CardImageBuilder;
using cardlark::testsupport::CardJob;
using cardlark::testsupport::CardLayout;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::StrokePacket;

// Counts the reads and sectors that reach the card below the platform layer.
class CountingDevice final : public BlockDevice {
 public:
  explicit CountingDevice(std::shared_ptr<BlockDevice> base) : base_(std::move(base)) {}
  std::int64_t ReadAt(std::uint64_t off, void* buf, std::size_t len) override {
    ++reads_;
    sectors_ += (off % 512 + len + 511) / 512;
    return cardlark::ReadChecked(*base_, off, buf, len);
  }
  std::uint64_t Size() const override { return base_->Size(); }
  std::uint64_t Sectors() const { return sectors_; }
  std::uint64_t Reads() const { return reads_; }

 private:
  std::shared_ptr<BlockDevice> base_;
  std::uint64_t reads_ = 0;
  std::uint64_t sectors_ = 0;
};

// A 2 GiB card (261 x 16,065 sectors) with a 1,000,000-record area. Arg 0: not
// yet full, 1,000 jobs. Arg 1: wrapped several times, about 1,000 jobs surviving.
std::shared_ptr<BlockDevice> BuildCard(bool wrapped) {
  CardLayout layout;
  layout.diskSectors = 261 * 16065;
  layout.areaStart = 2048;
  layout.recordCount = wrapped ? 26000 : 1000000;
  CardImageBuilder image(layout);
  const std::uint32_t jobs = wrapped ? 3000 : 1000;
  for (std::uint32_t i = 0; i < jobs; ++i) {
    CardJob job;
    job.time = 1106490330 + i * 600;
    job.packets.push_back(StrokePacket(MakeStrokeEntries(10, static_cast<std::uint8_t>(i))));
    job.minRecords = 1 + (i * 37) % 50;
    image.AddJob(job);
  }
  return image.BuildDevice();
}

void BM_ListCard(benchmark::State& state) {
  const bool wrapped = state.range(0) != 0;
  auto counted = std::make_shared<CountingDevice>(BuildCard(wrapped));
  cardlark::DriveTable::Instance().Clear();
  cardlark::DriveTable::Instance().MapMemoryDisk('E', DRIVE_REMOVABLE, counted);

  std::uint64_t locateSectors = 0;
  std::uint64_t walkSectors = 0;
  std::uint64_t jobs = 0;
  for (auto _ : state) {
    CReadQuarnoBackupSDCard card;
    card.m_nSourceDrive = 4;
    card.BuildCrcTable();
    card.OpenDevice();
    const std::uint64_t start = counted->Sectors();
    if (card.LocateBackup() != 0) {
      state.SkipWithError("card not located");
      break;
    }
    const std::uint64_t located = counted->Sectors();
    // The scan's walk: one job per step until it takes none or the oldest.
    card.BeginJobWalk();
    jobs = 0;
    for (;;) {
      CardWalkJob job{};
      const int r = card.TakeNextWalkJob(&job);
      if (r != kCardSuccess && r != kCardOldestJobReached) break;
      ++jobs;
      if (r == kCardOldestJobReached) break;
    }
    card.CloseDevice();
    locateSectors = located - start;
    walkSectors = counted->Sectors() - located;
    benchmark::DoNotOptimize(jobs);
  }
  state.counters["jobs"] = static_cast<double>(jobs);
  state.counters["locate_sectors"] = static_cast<double>(locateSectors);
  state.counters["walk_sectors"] = static_cast<double>(walkSectors);
  state.counters["walk_sectors_per_job"] = jobs ? static_cast<double>(walkSectors) / jobs : 0;
  // Target: the location's reads plus at most two per job (the first step at the
  // write position may read two more before the first job).
  state.counters["within_target"] = walkSectors <= 2 * jobs + 2 ? 1 : 0;
  cardlark::DriveTable::Instance().Clear();
}
BENCHMARK(BM_ListCard)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
