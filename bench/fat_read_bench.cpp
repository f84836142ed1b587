// Reading one large file out of a FAT image: the reader against
// `mcopy -i IMAGE ::FILE -` on the same file, in one run. Run through
// bench/fat_read_bench.sh, which builds the image and prints the ratio.
//   FAT_BENCH_IMAGE  the FAT volume image
//   FAT_BENCH_FILE   the file's name in its root directory
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/blockdevice.h"
#include "platform/fat.h"

extern char** environ;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The program reads its sources in 1 MiB windows; so does this loop.
void BM_FatReader(benchmark::State& state) {
  const std::string image = Env("FAT_BENCH_IMAGE");
  const std::string name = Env("FAT_BENCH_FILE");
  std::vector<std::uint8_t> buf(1 << 20);
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto fs = cardlark::OpenFatVolume(cardlark::OpenFileDevice(image));
    auto file = fs ? fs->OpenFile({name}) : nullptr;
    if (!file) {
      state.SkipWithError("cannot open the file through the reader");
      return;
    }
    std::uint64_t off = 0;
    for (;;) {
      const std::int64_t n = cardlark::ReadChecked(*file, off, buf.data(), buf.size());
      if (n <= 0) break;
      benchmark::DoNotOptimize(buf.data());
      off += static_cast<std::uint64_t>(n);
    }
    if (off != file->Size()) {
      state.SkipWithError("short read");
      return;
    }
    total += off;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_FatReader)->Unit(benchmark::kMillisecond)->UseRealTime();

// mcopy writing the file to standard output, sent to /dev/null.
void BM_Mcopy(benchmark::State& state) {
  const std::string image = Env("FAT_BENCH_IMAGE");
  const std::string name = "::/" + Env("FAT_BENCH_FILE");
  std::uint64_t total = 0;
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"mcopy", "-n", "-i", image, name, "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "mcopy", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("mcopy failed");
      return;
    }
    total += static_cast<std::uint64_t>(std::atoll(Env("FAT_BENCH_SIZE").c_str()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_Mcopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
