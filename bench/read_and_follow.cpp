// The least a listing of a backup file can cost: read the file in the scan's
// 1 MiB windows and find every job's end with the scan's own record search,
// with nothing of the program around them (no dialogs, no list, no output).
// run_all.sh times it against cat to show how close to the peer a scan that
// examines every record can come on this machine.
//
//   read_and_follow FILE
//
// Prints the number of job ends found (so the work cannot be left out).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/iobuffer.h"
#include "scan/record_search.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_and_follow FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr std::size_t kWindow = 1 << 20;
  const cardlark::IoBuffer window = cardlark::AllocateIoBuffer(kWindow);
  unsigned long ends = 0;
  off_t pos = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, window.get(), kWindow, pos);
    if (got <= 0) break;
    const std::size_t held = static_cast<std::size_t>(got) / 8 * 8;
    for (std::size_t off = 0; off < held;) {
      off = cardlark::FindBackupJobEnd(window.get(), off, held);
      if (off < held) {
        ++ends;
        off += 8;
      }
    }
    pos += got;
  }
  ::close(fd);
  std::printf("%lu\n", ends);
  return 0;
}
