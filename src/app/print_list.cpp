#include "app/print_list.h"

#include <cstdio>

namespace cardlark {

std::string FormatPrintListLine(int n, const BackupJob& job, LONG biasMinutes, bool cardJob) {
  const CString date = cardJob ? FormatCardJobDateText(job.tTime) : FormatJobDateText(job.tTime);
  const DWORD stamp =
      cardJob ? job.tTime : (job.tTime - static_cast<DWORD>(biasMinutes) * 60u) & 0x7FFFFFFFu;
  const int strokes = static_cast<int>(job.cbSize >> 3);
  // The longest line: a 10-digit number, a 23-character date and the fixed parts.
  char line[96];
  std::snprintf(line, sizeof line, "VOSK.%03d   %s  (0x%08X)  %d\n", n, date.GetString(),
                static_cast<unsigned>(stamp), strokes);
  return line;
}

}  // namespace cardlark
