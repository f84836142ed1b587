// Reads a whole image through the operating-system layer in 1 MiB windows,
// as the recovery scan does, and prints the bytes per second.
//   platform_read IMAGE
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/drivetable.h"
#include "platform/win32.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: platform_read IMAGE\n");
    return 2;
  }
  cardlark::DriveTableOptions opts;
  opts.autoDrives = false;
  // Maps the image as drive E:, which is what lets CreateFileA open it below as \\.\E:, so
  // Configure has to succeed first.
  opts.mappings = {{'E', argv[1]}};
  std::string error;
  if (!cardlark::DriveTable::Instance().Configure(opts, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  HANDLE h = CreateFileA("\\\\.\\E:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the image\n");
    return 1;
  }
  std::vector<unsigned char> window(1 << 20);
  unsigned long long total = 0;
  // 2048 sectors of 512 bytes make one 1 MiB window, so each step moves on by exactly the size of
  // the buffer.
  for (DWORD sector = 0;; sector += 2048) {
    // The byte offset, sector * 512, can pass 32 bits and is handed over in two halves: sector <<
    // 9 keeps the low 32 bits and sector >> 23 is the rest. Sector 8388608 gives low 0 and high 1,
    // which is 4 GiB.
    LONG high = static_cast<LONG>(sector >> 23);
    SetFilePointer(h, static_cast<LONG>(sector << 9), &high, FILE_BEGIN);
    DWORD got = 0;
    if (!ReadFile(h, window.data(), static_cast<DWORD>(window.size()), &got, nullptr) || got == 0) {
      break;
    }
    // Counts what was read, so a short last window adds only its real bytes.
    total += got;
  }
  CloseHandle(h);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu %.6f\n", total, secs);
  return 0;
}
