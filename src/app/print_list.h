// The printed job list (the main window's "Print List" command): one line of
// plain text per job, in list order.
#pragma once

#include <string>

#include "scan/backupjob.h"

namespace cardlark {

// Line n (counted from 0) of the printed list, "VOSK.%03d   %s  (0x%08X)  %d\n":
// the line's own number, the job's date text, the writer's stamp and the
// stroke count cbSize >> 3 (no minimum). A backup-file or raw-volume job's
// stamp undoes the scan's conversion, (tTime - biasMinutes x 60) AND
// 0x7FFFFFFF in 32-bit arithmetic. A card job (`cardJob`) is dated and
// stamped by its time word as stored, the word its name comes from.
std::string FormatPrintListLine(int n, const BackupJob& job, LONG biasMinutes, bool cardJob);

}  // namespace cardlark
