#include "sample_media.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "cardlark_test/temp_dir.h"
#include "fat_image_builder.h"
#include "platform/bytes.h"

namespace cardlark_test {
namespace {

using cardlark::testsupport::AprPacket;
using cardlark::testsupport::AudioPacket;
using cardlark::testsupport::CardImageBuilder;
using cardlark::testsupport::CardJob;
using cardlark::testsupport::CardLayout;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::StrokePacket;

// 2025-03-10 09:00:00 UTC: the sample session's first job.
constexpr std::uint32_t kSessionStart = 1741597200;
// Two cylinders of 255 x 63 sectors, so that the reported geometry is exact.
constexpr std::uint32_t kCardSectors = 16065 * 2;
constexpr std::uint32_t kCardPartitionStart = 2048;
constexpr std::uint32_t kCardRecords = 256;

// The making needs Linux tools (mkfs.fat, mtools, sox): Linux only. The
// samples' descriptions below build everywhere, for the Windows tests that
// read what the Linux build made.
#ifndef _WIN32
bool ToolInstalled(const std::string& name) {
  std::string out, error;
  return RunTool({"sh", "-c", "command -v " + name}, &out, &error) == 0;
}

// The data chunk of a WAV file, or nothing when it has none.
std::optional<std::vector<std::uint8_t>> WavDataChunk(const std::vector<std::uint8_t>& wav) {
  if (wav.size() < 12) return std::nullopt;
  std::size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const std::uint32_t size = cardlark::ReadLe32(wav.data() + pos + 4);
    const std::size_t body = pos + 8;
    if (std::string(wav.begin() + static_cast<long>(pos),
                    wav.begin() + static_cast<long>(pos + 4)) == "data") {
      const std::size_t end = std::min<std::size_t>(wav.size(), body + size);
      return std::vector<std::uint8_t>(wav.begin() + static_cast<long>(body),
                                       wav.begin() + static_cast<long>(end));
    }
    pos = body + size + (size & 1);
  }
  return std::nullopt;
}

// GSM 6.10 audio as the writer records it (WAV49 blocks of 65 bytes): speech
// when espeak-ng and sox are there, a tone with sox alone, nothing without.
// sox runs repeatable (-R) and without dither, so its bytes never vary.
std::vector<std::uint8_t> MakeSampleAudio(const TempDir& work, std::string* how) {
  *how = "none";
  if (!ToolInstalled("sox")) return {};
  const std::string source = work / "source.wav";
  const std::string gsm = work / "gsm.wav";
  std::string out, error;
  bool haveSource = false;
  if (ToolInstalled("espeak-ng")) {
    haveSource = RunTool({"espeak-ng", "-v", "en-us", "-s", "150", "-w", source,
                          "Good morning. The court is now in session. Please be seated."},
                         &out, &error) == 0;
    if (haveSource) *how = "speech";
  }
  if (!haveSource) {
    haveSource = RunTool({"sox", "-R", "-n", "-r", "8000", "-c", "1", "-b", "16", source, "synth",
                          "3", "sine", "440", "vol", "0.5"},
                         &out, &error) == 0;
    if (haveSource) *how = "tone";
  }
  if (!haveSource ||
      RunTool({"sox", "-R", "-D", source, "-r", "8000", "-c", "1", "-e", "gsm-full-rate", gsm},
              &out, &error) != 0) {
    *how = "none";
    return {};
  }
  auto data = WavDataChunk(ReadHostFile(gsm));
  if (!data) {
    *how = "none";
    return {};
  }
  // Whole 65-byte blocks only.
  data->resize(data->size() - data->size() % 65);
  return *data;
}

// A job's .qmapr data: the writer keeps its translation settings there; the
// sample holds a short text naming the job.
std::vector<std::uint8_t> SampleAprData(std::uint32_t time) {
  const std::string text = SampleAprText(time);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

CardJob MakeCardJob(const SampleCardJob& sample, const std::vector<std::uint8_t>& audio,
                    std::uint8_t seed) {
  CardJob job;
  job.time = sample.time;
  job.minRecords = sample.minRecords;
  // Strokes and audio interleaved as the writer records them: a stroke packet,
  // then the audio of the time since.
  constexpr std::uint32_t kPieces = 4;
  for (std::uint32_t i = 0; i < kPieces; ++i) {
    const std::uint32_t from = sample.strokes * i / kPieces;
    const std::uint32_t to = sample.strokes * (i + 1) / kPieces;
    auto entries = MakeStrokeEntries(to - from, static_cast<std::uint8_t>(seed * 8 + i));
    if (!entries.empty()) job.packets.push_back(StrokePacket(entries));
    if (sample.audio && !audio.empty()) {
      const std::size_t blocks = audio.size() / 65;
      const std::size_t a = blocks * i / kPieces * 65;
      const std::size_t b = blocks * (i + 1) / kPieces * 65;
      if (b > a) {
        job.packets.push_back(AudioPacket(std::vector<std::uint8_t>(
            audio.begin() + static_cast<long>(a), audio.begin() + static_cast<long>(b))));
      }
    }
  }
  if (sample.apr) job.packets.push_back(AprPacket(SampleAprData(sample.time)));
  return job;
}

bool WriteSampleCard(const std::string& path, const std::vector<std::uint8_t>& audio,
                     std::string* error) {
  CardLayout layout;
  layout.diskSectors = kCardSectors;
  layout.areaStart = 64;
  layout.recordCount = kCardRecords;
  layout.partitions = {{0x06, kCardPartitionStart, kCardSectors - kCardPartitionStart}};
  CardImageBuilder card(layout);
  std::uint8_t seed = 1;
  for (const SampleCardJob& job : SampleCardJobs()) card.AddJob(MakeCardJob(job, audio, seed++));
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!card.WriteImageFile(path, error)) return false;

  // The card's own file system: the writer's marker file, made by the real tools.
  FatImageOptions fat;
  fat.fatBits = 16;
  fat.volumeBytes = static_cast<std::uint64_t>(kCardSectors - kCardPartitionStart) * 512;
  fat.label = "STENOCARD";
  fat.invariant = true;
  const std::string marker = "Backup card of writer ABC\r\n";
  fat.jobs = {FatJob::PutFileWithTime("ABCBackup.BIN",
                                      std::vector<std::uint8_t>(marker.begin(), marker.end()),
                                      kSessionStart - 86400)};
  const auto volume = BuildFatImage(fat, error);
  if (!volume) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + " to write its file system";
    return false;
  }
  const off_t at = static_cast<off_t>(kCardPartitionStart) * 512;
  const bool written = ::pwrite(fd, volume->bytes.data(), volume->bytes.size(), at) ==
                       static_cast<ssize_t>(volume->bytes.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    *error = "cannot write the file system into " + path;
    return false;
  }
  return true;
}

#endif  // _WIN32

// The writer's local time words of the backup file's and volume's jobs.
constexpr std::uint32_t kLocalMorning = 1741599000;  // 2025-03-10 09:30:00

}  // namespace

BackupFileLayout SampleBackupFileLayout() {
  BackupFileLayout layout;
  layout.dataSectors = 64;
  // The oldest job starts near the area's end; the newer ones wrap to its start.
  layout.firstJobSector = 56;
  layout.jobs = {MakeJob(120, kLocalMorning), MakeJob(450, kLocalMorning + 2700),
                 MakeJob(300, kLocalMorning + 5400), MakeJob(60, kLocalMorning + 9000)};
  return layout;
}

RawVolumeLayout SampleRawVolumeLayout() {
  RawVolumeLayout layout;
  layout.sectors = 4096;
  VolumeArea first;
  first.headerSector = 200;
  first.jobs = {MakeJob(80, kLocalMorning - 86400 * 7),
                MakeJob(200, kLocalMorning - 86400 * 7 + 3600)};
  VolumeArea second;
  second.headerSector = 1500;
  second.areaSectors = 128;
  second.jobs = {MakeJob(150, kLocalMorning - 86400), MakeJob(40, kLocalMorning - 86400 + 1800),
                 MakeJob(500, kLocalMorning - 86400 + 5400)};
  layout.areas = {first, second};
  // A job left outside any area (the area around it was overwritten).
  layout.strayJobs = {{3000, MakeJob(90, kLocalMorning - 86400 * 30)}};
  return layout;
}

std::string SampleAprText(std::uint32_t time) {
  return "Cardlark sample job " + std::to_string(time) + "\r\n";
}

const std::vector<SampleCardJob>& SampleCardJobs() {
  static const std::vector<SampleCardJob> jobs = {
      {kSessionStart - 86400, 300, false, false, 100},  // overwritten at its start
      {kSessionStart, 900, true, true, 80},
      {kSessionStart + 3600, 400, true, false, 60},
      {kSessionStart + 7200, 600, true, true, 40},  // runs across the area's end
      {kSessionStart + 9000, 120, true, true, 10},
  };
  return jobs;
}

#ifndef _WIN32
bool WriteSampleMedia(const std::string& folder, SampleMediaReport* report, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder + "/backup", ec);
  if (ec) {
    *error = "cannot create " + folder + "/backup: " + ec.message();
    return false;
  }
  // mtools stamps what it writes with the time unless told a fixed one: the
  // session's day, so that every run gives the same bytes.
  ::setenv("SOURCE_DATE_EPOCH", std::to_string(kSessionStart).c_str(), 1);
  TempDir work;
  SampleMediaReport made;
  const auto audio = MakeSampleAudio(work, &made.audio);

  const std::string card = folder + "/card.img";
  if (!WriteSampleCard(card, audio, error)) return false;
  made.files.push_back(card);

  const std::string backup = folder + "/backup/steno.bak";
  if (!WriteWholeFile(backup, BuildBackupFile(SampleBackupFileLayout()).bytes)) {
    *error = "cannot write " + backup;
    return false;
  }
  made.files.push_back(backup);

  const std::string volume = folder + "/volume.img";
  if (!WriteWholeFile(volume, BuildRawVolume(SampleRawVolumeLayout()).bytes)) {
    *error = "cannot write " + volume;
    return false;
  }
  made.files.push_back(volume);
  if (report) *report = std::move(made);
  return true;
}

#endif  // _WIN32

}  // namespace cardlark_test
