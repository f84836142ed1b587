// The job catalogue: one BackupJob per job a scan finds, linked in the order
// the jobs were met, and the texts the job list shows for them.
#pragma once

#include "framework/core/cstring.h"
#include "platform/win32.h"

struct BackupJob {
  char szName[20];      // "VOSK.%03d", or a card job's "%4.4d%2.2d%2.2d-%2.2d%2.2d%2.2d"
  DWORD tTime;          // seconds since 1970 UTC; bit 31 always 0; card: the
                        // job-start record's time word as stored (any bit 31)
  DWORD cbSize;         // stroke bytes (8 per stroke); card: records x 512
  BYTE bMissingMarker;  // 1: taken at a sector without the job marker
  BYTE bTimeFile;       // 1: the job has time data (every scan sets it)
  // card: the job is incomplete (records of it could not be read: the walk
  // stepped over them, or its export was cut there)
  bool bDamaged;
  DWORD dwStartSector;  // raw volume: job-start sector; card: the job's start record
  DWORD dwEndSector;    // raw volume: sector where the first run of records stopped
  // 64-bit: offsets in a backup file of 4 GiB or more.
  ULONGLONG dwSpanStart;  // backup file: offset of the first stroke; raw: continuation start
  ULONGLONG dwSpanEnd;    // backup file: offset where the records end; raw: continuation end
  BackupJob* pNext;       // null at the tail
};

namespace cardlark {

// A new record on the free store, every field zero and pNext null.
BackupJob* NewBackupJob();

// Hangs `job` at the tail: the first record becomes the head.
void AppendBackupJob(BackupJob*& head, BackupJob*& tail, BackupJob* job);

// Releases every record from `head` along pNext; `head` ends null.
void FreeBackupJobs(BackupJob*& head);

// Relinks the records in the order of a job list column: the five-column
// layout's name, date, flag of column 2, time-file flag and strokes, or (for
// a card) the name and size. Equal keys keep their order; a column with no
// key leaves the list as it is.
void SortBackupJobs(BackupJob*& head, int column, bool ascending, bool cardLayout);

// The job's time stamp from the job-start sector's local time word: the bias
// (minutes, UTC = local + bias) is applied before the 31-bit mask, in 32-bit
// arithmetic; a moment before 2000 keeps its month, day and time of day but
// moves to 2000, read as local time (so it shifts by the local offset).
DWORD JobTimeFromLocalWord(DWORD storedWord, LONG biasMinutes);

// "VOSK.%03d" into the 20-byte name field.
void FormatVoskJobName(char (&name)[20], int number);

// The Date column and printed list: "%02d-%02d-%04d  %02d:%02d:%02d %s"
// (month, day, year, 12-hour clock with AM/PM; midnight reads 00 AM).
CString FormatJobDateText(DWORD tTime);

// The same text for a card job's time word, broken down as the card export
// names the job and its month folder (unsigned, 64-bit arithmetic).
CString FormatCardJobDateText(DWORD stamp);

// The Size column of the card layout: "%d KB" below 1,024,000 bytes (at
// least 1), else "%d MB" in units of 1,024,000 bytes (at least 1).
CString FormatCardSizeText(DWORD cbSize);

// The Strokes column: cbSize / 8, at least 1.
CString FormatStrokeCountText(DWORD cbSize);

// gmtime of a 32-bit time stamp, as the 32-bit runtime breaks it down.
bool BreakDownTime32(DWORD t, struct tm& out);

}  // namespace cardlark
