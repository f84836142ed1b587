#include "scan/backupjob.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "card/cardformat.h"
#include "platform/calendar.h"

namespace cardlark {

BackupJob* NewBackupJob() { return new BackupJob{}; }

void AppendBackupJob(BackupJob*& head, BackupJob*& tail, BackupJob* job) {
  job->pNext = nullptr;
  if (head == nullptr) {
    head = job;
  } else {
    tail->pNext = job;
  }
  tail = job;
}

void FreeBackupJobs(BackupJob*& head) {
  while (head != nullptr) {
    BackupJob* next = head->pNext;
    delete head;
    head = next;
  }
}

void SortBackupJobs(BackupJob*& head, int column, bool ascending, bool cardLayout) {
  // The key of each column as a number, except the name, compared as text.
  std::function<std::int64_t(const BackupJob&)> key;
  if (cardLayout) {
    if (column == 1) key = [](const BackupJob& j) { return std::int64_t{j.cbSize}; };
  } else if (column == 1) {
    key = [](const BackupJob& j) { return std::int64_t{j.tTime}; };
  } else if (column == 2) {
    key = [](const BackupJob& j) { return std::int64_t{j.bMissingMarker}; };
  } else if (column == 3) {
    key = [](const BackupJob& j) { return std::int64_t{j.bTimeFile}; };
  } else if (column == 4) {
    key = [](const BackupJob& j) { return std::int64_t{j.cbSize}; };
  }
  if (column != 0 && !key) return;
  std::vector<BackupJob*> jobs;
  for (BackupJob* job = head; job != nullptr; job = job->pNext) jobs.push_back(job);
  auto before = [&](const BackupJob* a, const BackupJob* b) {
    const int order = key ? (key(*a) < key(*b)   ? -1
                             : key(*a) > key(*b) ? 1
                                                 : 0)
                          : std::strncmp(a->szName, b->szName, sizeof a->szName);
    return ascending ? order < 0 : order > 0;
  };
  std::stable_sort(jobs.begin(), jobs.end(), before);
  head = nullptr;
  BackupJob* tail = nullptr;
  for (BackupJob* job : jobs) AppendBackupJob(head, tail, job);
}

bool BreakDownTime32(DWORD t, struct tm& out) {
  // A 32-bit runtime reads the stamp as a signed 32-bit time_t.
  return BreakDownUtcSeconds(static_cast<std::int32_t>(t), out);
}

DWORD JobTimeFromLocalWord(DWORD storedWord, LONG biasMinutes) {
  DWORD t = (storedWord + static_cast<DWORD>(biasMinutes) * 60u) & 0x7FFFFFFFu;
  // 2000-01-01 00:00:00 UTC: only a moment before it is moved, so the usual
  // job's time needs no breaking down.
  constexpr DWORD kYear2000 = 946684800u;
  if (t >= kYear2000) return t;
  struct tm tm {};
  if (!BreakDownTime32(t, tm)) return t;
  if (tm.tm_year < 100) {
    tm.tm_year = 100;
    const std::time_t local = std::mktime(&tm);
    // The 32-bit mktime answers -1 for what it cannot represent.
    if (local == static_cast<std::time_t>(-1) || local > 0x7FFFFFFF || local < INT32_MIN) {
      t = 0xFFFFFFFFu;
    } else {
      t = static_cast<DWORD>(static_cast<std::int32_t>(local));
    }
  }
  return t;
}

void FormatVoskJobName(char (&name)[20], int number) {
  if (number < 0) {
    std::snprintf(name, sizeof name, "VOSK.%03d", number);
    return;
  }
  // "VOSK.%03d" without the format: a scan names every job it finds.
  char digits[12];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(number); v != 0 || n < 3; v /= 10)
    digits[n++] = static_cast<char>('0' + v % 10);
  std::memcpy(name, "VOSK.", 5);
  for (int i = 0; i < n; ++i) name[5 + i] = digits[n - 1 - i];
  name[5 + n] = '\0';
}

namespace {

// "%02d-%02d-%04d  %02d:%02d:%02d %s" on a 12-hour clock: 13 h and later
// lose 12 hours, noon stays 12 PM, midnight reads 00 AM. A listing makes one
// per job, so the usual fields are written digit by digit; others (a card's
// stamp may hold any figures) go through the format.
CString DateText(int month, int day, int year, int hour, int minute, int second) {
  int h = hour;
  const char* suffix = "AM";
  if (h > 11) {
    suffix = "PM";
    if (h > 12) h -= 12;
  }
  const auto twoDigits = [](int v) { return v >= 0 && v <= 99; };
  if (twoDigits(month) && twoDigits(day) && year >= 0 && year <= 9999 && twoDigits(h) &&
      twoDigits(minute) && twoDigits(second)) {
    char text[] = "MM-DD-YYYY  hh:mm:ss AM";
    const auto put = [&text](int at, int v, int digits) {
      for (int i = digits - 1; i >= 0; --i, v /= 10) text[at + i] = static_cast<char>('0' + v % 10);
    };
    put(0, month, 2);
    put(3, day, 2);
    put(6, year, 4);
    put(12, h, 2);
    put(15, minute, 2);
    put(18, second, 2);
    text[21] = suffix[0];
    return CString(text, static_cast<int>(sizeof text - 1));
  }
  CString text;
  text.Format("%02d-%02d-%04d  %02d:%02d:%02d %s", month, day, year, h, minute, second, suffix);
  return text;
}

}  // namespace

CString FormatJobDateText(DWORD tTime) {
  // The stamp is a signed 32-bit time (BreakDownTime32), in UTC.
  constexpr std::int64_t kDay = 86400;
  const std::int64_t t = static_cast<std::int32_t>(tTime);
  const std::int64_t days = (t >= 0 ? t : t - (kDay - 1)) / kDay;
  const auto secondOfDay = static_cast<int>(t - days * kDay);
  const CivilDate date = CivilFromDays(days);
  return DateText(date.month, date.day, static_cast<int>(date.year), secondOfDay / 3600,
                  secondOfDay / 60 % 60, secondOfDay % 60);
}

CString FormatCardJobDateText(DWORD stamp) {
  const card::CardDateTime t = card::BreakDownCardTime(stamp);
  return DateText(t.month, t.day, t.year, t.hour, t.minute, t.second);
}

CString FormatCardSizeText(DWORD cbSize) {
  CString text;
  const DWORD kb = cbSize >> 10;
  if (kb > 999) {
    DWORD mb = cbSize / 1024000u;
    if (mb == 0) mb = 1;
    text.Format("%d MB", static_cast<int>(mb));
  } else {
    text.Format("%d KB", static_cast<int>(kb == 0 ? 1 : kb));
  }
  return text;
}

CString FormatStrokeCountText(DWORD cbSize) {
  DWORD strokes = cbSize / 8u;
  if (strokes == 0) strokes = 1;
  return CString(std::to_string(static_cast<int>(strokes)));
}

}  // namespace cardlark
