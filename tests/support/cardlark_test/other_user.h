// Running part of a test without the rights that would let it read files the
// test has locked (mode 000), so that "permission denied" can be tested.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace cardlark_test {

// Runs `body` in a forked child that cannot read `lockedPath` (a file or
// folder of mode 000): as root the child drops to the user and group nobody
// (65534); any other user is bound by the mode bits as the owner. Returns what
// `body` returned (or why the child failed), or nullopt when no such child
// could be had (the rights could not be dropped, or the path is still
// readable): skip the test then.
inline std::optional<std::string> RunWithoutReadRights(const std::string& lockedPath,
                                                       const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  constexpr int kCannot = 77;
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0) {
      const gid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        ::_exit(kCannot);
      }
    }
    if (::access(lockedPath.c_str(), R_OK) == 0) ::_exit(kCannot);
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child failed (wait status " + std::to_string(status) + ") after: " + out;
  }
  return out;
}

}  // namespace cardlark_test
