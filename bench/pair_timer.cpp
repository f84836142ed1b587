// Times two whole processes against each other: the peer (cat, cp, mcopy) and
// ours (cardlark-cli), run in interleaved pairs so that both see the same load
// and the same page cache. Each process's wall time is taken from its fork to
// its exit, and the bytes it read through read(2) (rchar of /proc/PID/io, which
// counts reads served from the page cache too) while it is a zombie, before it
// is reaped.
//
//   pair_timer RUNS [--clean DIR] -- PEER ARGS... -- OURS ARGS...
//
// Both processes' standard output and error go to /dev/null. With --clean, DIR is
// emptied before every run of either side (a destination both write into).
// Prints one line:
//   peer_median peer_min peer_max ours_median ours_min ours_max ours_rchar ours_status
// times in seconds; ours_rchar is the most any run of ours read.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct RunResult {
  double seconds = 0;
  unsigned long long rchar = 0;
  int status = 0;
};

unsigned long long ReadRchar(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  unsigned long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Runs argv to its end with standard output to /dev/null.
RunResult RunOnce(const std::vector<char*>& argv) {
  RunResult r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, whose accounting can still be read.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    std::perror("waitid");
    std::exit(2);
  }
  const auto t1 = std::chrono::steady_clock::now();
  r.rchar = ReadRchar(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  r.seconds = std::chrono::duration<double>(t1 - t0).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

void EmptyDir(const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: pair_timer RUNS [--clean DIR] -- PEER... -- OURS...\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  int i = 2;
  std::string clean;
  if (std::strcmp(argv[i], "--clean") == 0 && i + 1 < argc) {
    clean = argv[i + 1];
    i += 2;
  }
  std::vector<char*> peer, ours;
  if (i >= argc || std::strcmp(argv[i], "--") != 0) return 2;
  for (++i; i < argc && std::strcmp(argv[i], "--") != 0; ++i) peer.push_back(argv[i]);
  for (++i; i < argc; ++i) ours.push_back(argv[i]);
  if (peer.empty() || ours.empty()) return 2;
  peer.push_back(nullptr);
  ours.push_back(nullptr);

  // One run of each first, so that both start from a warm page cache.
  if (!clean.empty()) EmptyDir(clean);
  RunOnce(peer);
  if (!clean.empty()) EmptyDir(clean);
  RunResult warm = RunOnce(ours);

  std::vector<double> peerTimes, ourTimes;
  unsigned long long rchar = warm.rchar;
  int status = warm.status;
  for (int n = 0; n < runs; ++n) {
    if (!clean.empty()) EmptyDir(clean);
    peerTimes.push_back(RunOnce(peer).seconds);
    if (!clean.empty()) EmptyDir(clean);
    const RunResult r = RunOnce(ours);
    ourTimes.push_back(r.seconds);
    rchar = std::max(rchar, r.rchar);
    if (r.status != 0) status = r.status;
  }
  std::printf("%.6f %.6f %.6f %.6f %.6f %.6f %llu %d\n", Median(peerTimes),
              *std::min_element(peerTimes.begin(), peerTimes.end()),
              *std::max_element(peerTimes.begin(), peerTimes.end()), Median(ourTimes),
              *std::min_element(ourTimes.begin(), ourTimes.end()),
              *std::max_element(ourTimes.begin(), ourTimes.end()), rchar, status);
  return 0;
}
