// SIGINT and SIGTERM in the middle of an extraction by the cardlark-cli
// program: the run stops as "Cancel" stops it, with exit status 130 or 143,
// and the files of the job in progress agree with their headers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "card_image_builder.h"
#include "cardlark_test/backup_builder.h"
#include "cardlark_test/temp_dir.h"
#include "fat_image_builder.h"
#include "platform/bytes.h"

namespace {

namespace fs = std::filesystem;
using cardlark::ReadLe32;
using cardlark_test::ReadHostFile;
using cardlark_test::TempDir;
using namespace cardlark::testsupport;

// A card whose one job is large (about 24 MB of audio between its strokes),
// so that its export takes tens of thousands of steps; its file system (made
// by mkfs.fat and mtools) holds the writer's marker file.
void WriteLargeCard(const std::string& path) {
  constexpr std::uint32_t kDiskSectors = 16065 * 8;
  constexpr std::uint32_t kPartitionStart = 100352;
  CardLayout layout;
  layout.diskSectors = kDiskSectors;
  layout.recordCount = 100000;
  layout.partitions = {{0x06, kPartitionStart, kDiskSectors - kPartitionStart}};
  CardImageBuilder image(layout);
  CardJob job;
  job.time = 1741597200;  // 2025-03-10 09:00:00
  for (int i = 0; i < 400; ++i) {
    job.packets.push_back(StrokePacket(MakeStrokeEntries(50, static_cast<std::uint8_t>(i))));
    job.packets.push_back(AudioPacket(MakePattern(65 * 900, static_cast<std::uint8_t>(i))));
  }
  image.AddJob(job);
  std::string error;
  ASSERT_TRUE(image.WriteImageFile(path, &error)) << error;
  cardlark_test::FatImageOptions fat;
  fat.fatBits = 16;
  fat.volumeBytes = std::uint64_t{kDiskSectors - kPartitionStart} * 512;
  fat.jobs = {cardlark_test::FatJob::PutFile("ABCBackup.BIN", std::string("backup marker"))};
  const auto volume = cardlark_test::BuildFatImage(fat, &error);
  ASSERT_TRUE(volume) << error;
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(kPartitionStart) * 512);
  out.write(reinterpret_cast<const char*>(volume->bytes.data()),
            static_cast<std::streamsize>(volume->bytes.size()));
  ASSERT_TRUE(out.good());
}

// A steno.bak whose one job holds two million strokes.
void WriteLargeBackupFile(const TempDir& dir, const std::string& rel) {
  cardlark_test::BackupFileLayout layout;
  layout.dataSectors = 40000;
  layout.sectorsPerSlot = 64;
  layout.dataStart = 100;
  layout.jobs = {cardlark_test::MakeJob(2000000)};
  dir.WriteFile(rel, cardlark_test::BuildBackupFile(layout).bytes);
}

// The first regular file below `dir` whose name ends in `suffix`; empty when none.
std::string FindFile(const std::string& dir, const std::string& suffix) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().string();
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return name;
  }
  return {};
}

// Runs the program; once `started` names a file that exists, sends `signal`.
// Returns the exit status (-1 when it did not exit normally); *signalled
// tells whether the program was still running when the signal was sent.
int RunAndSignal(const std::vector<std::string>& args, const std::string& dest,
                 const std::string& started, int signal, bool* signalled) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    std::string program = CARDLARK_CLI_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::freopen("/dev/null", "w", stdout);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  *signalled = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!FindFile(dest, started).empty()) {
      ::kill(child, signal);
      *signalled = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!*signalled) ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StopSignal, SigintInALargeCardJobLeavesFilesThatAgreeWithTheirHeaders) {
  std::string missing;
  if (!cardlark_test::FatToolsAvailable(false, &missing)) GTEST_SKIP() << missing << " is missing";
  TempDir dir;
  const std::string image = dir / "card.img";
  const std::string dest = dir / "out";
  fs::create_directories(dest);
  WriteLargeCard(image);
  bool signalled = false;
  const int status = RunAndSignal({"--no-auto-drives", "extract", image, dest}, dest, ".qmstn",
                                  SIGINT, &signalled);
  ASSERT_TRUE(signalled) << "the program ended before the job began, status " << status;
  EXPECT_EQ(status, 130);
  const std::string steno = FindFile(dest, ".qmstn");
  const auto stenoBytes = ReadHostFile(steno);
  ASSERT_GE(stenoBytes.size(), 640u);
  EXPECT_EQ(std::uint64_t{ReadLe32(stenoBytes.data() + 516)} * 8, stenoBytes.size() - 640);
  const std::string wav = FindFile(dest, ".wav");
  if (!wav.empty()) {
    const auto wavBytes = ReadHostFile(wav);
    ASSERT_GE(wavBytes.size(), 60u);
    EXPECT_EQ(ReadLe32(wavBytes.data() + 56), wavBytes.size() - 60);
    EXPECT_EQ(ReadLe32(wavBytes.data() + 4), wavBytes.size() - 8);
    // Stopped midway: not the whole job's audio.
    EXPECT_LT(wavBytes.size(), 60u + 400u * 65 * 900);
  }
}

TEST(StopSignal, SigtermInALargeBackupFileJobKeepsWholeBufferLoads) {
  TempDir dir;
  const std::string source = dir / "source";
  const std::string dest = dir / "out";
  fs::create_directories(dest);
  WriteLargeBackupFile(dir, "source/steno.bak");
  bool signalled = false;
  const int status = RunAndSignal({"--no-auto-drives", "extract", source, dest}, dest, "FILE.001",
                                  SIGTERM, &signalled);
  ASSERT_TRUE(signalled) << "the program ended before the job began, status " << status;
  EXPECT_EQ(status, 143);
  const auto strokes = ReadHostFile(dest + "/FILE.001");
  const auto times = ReadHostFile(dest + "/Text/FILE001.HMS");
  // Whole 16 KiB loads only, no closing byte: the stopped job's pair.
  EXPECT_EQ(strokes.size() % 16384, 0u);
  EXPECT_EQ(times.size() % 16384, 0u);
  EXPECT_LT(strokes.size(), 4u * 2000000);
  // The time file's loads fill half as fast: never ahead of the stroke file.
  EXPECT_LE(times.size() / 2, strokes.size() / 4);
}

}  // namespace
