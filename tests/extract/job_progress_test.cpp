// The Extracting dialog's status line: its figures at a job's start and while
// the job is written.
#include "extract/job_progress.h"

#include <gtest/gtest.h>

namespace {

using cardlark::JobProgress;
using cardlark::JobStatusText;

// The line's MB is 1048576 bytes, and run times are in microseconds, so kSecond is also the least
// run time for which the cases expect a time left.
constexpr std::uint64_t kMB = 1048576;
constexpr std::uint64_t kSecond = 1000000;

// One row of the table; `what` is printed when the row fails, and `text` is the whole line
// expected, so a change of wording breaks every row.
struct StatusCase {
  const char* what;
  JobProgress progress;
  const char* text;
};

// The part done comes from the job's own bytes, but the rate comes from the whole run's. That is
// why a job at 0 bytes can already show a time: 5 MB in 2 s is 2.5 MB/s, so its 10 MB need 4 s.
// Megabytes and seconds both round up.
TEST(JobStatusText, GivesTheJobItsBytesAndTheTimeLeft) {
  // Each progress is given by position: job, job count, name, the job's bytes done, its size, the
  // run's bytes done and the run's microseconds. In the last row one byte took 10 s, so the time
  // left exceeds 64 bits and is expected to stop at the largest value.
  const StatusCase cases[] = {
      {"a job's start: nothing done, no time left yet",
       {3, 12, "20250310-090000", 0, 39 * kMB, 0, 0},
       "Job 3 of 12: 20250310-090000 - 0 of 39 MB"},
      {"a later job starts after a second of run: the run's rate gives its time",
       {2, 2, "VOSK.002", 0, 10 * kMB, 5 * kMB, 2 * kSecond},
       "Job 2 of 2: VOSK.002 - 0 of 10 MB, about 4 s left"},
      {"mid-job: 14 of 39 MB in 11.2 s leaves 25 MB at 1.25 MB/s",
       {3, 12, "20250310-090000", 14 * kMB, 39 * kMB, 14 * kMB, 11200000},
       "Job 3 of 12: 20250310-090000 - 14 of 39 MB, about 20 s left"},
      {"under a second of data: no time left",
       {1, 4, "VOSK.001", 20 * kMB, 39 * kMB, 20 * kMB, kSecond - 1},
       "Job 1 of 4: VOSK.001 - 20 of 39 MB"},
      {"exactly a second of data",
       {1, 4, "VOSK.001", 20 * kMB, 40 * kMB, 20 * kMB, kSecond},
       "Job 1 of 4: VOSK.001 - 20 of 40 MB, about 1 s left"},
      {"a part of a second left is shown as a whole second",
       {1, 1, "VOSK.001", 30 * kMB, 31 * kMB, 30 * kMB, 3 * kSecond},
       "Job 1 of 1: VOSK.001 - 30 of 31 MB, about 1 s left"},
      {"a job of a few kilobytes: its megabyte is rounded up, as its part done",
       {1, 3, "VOSK.001", 512, 40000, 512, 0},
       "Job 1 of 3: VOSK.001 - 1 of 1 MB"},
      {"one byte over a megabyte counts as two",
       {1, 1, "VOSK.001", kMB, kMB + 1, kMB, 0},
       "Job 1 of 1: VOSK.001 - 1 of 2 MB"},
      {"a job read past its recorded size: the part stops at the whole, the time is unknown",
       {1, 1, "VOSK.001", 3 * kMB, 2 * kMB, 3 * kMB, 5 * kSecond},
       "Job 1 of 1: VOSK.001 - 2 of 2 MB"},
      {"the job done: nothing left",
       {1, 1, "VOSK.001", 2 * kMB, 2 * kMB, 2 * kMB, 5 * kSecond},
       "Job 1 of 1: VOSK.001 - 2 of 2 MB, about 0 s left"},
      {"nothing done after seconds (a stalled source): the rate is unknown",
       {1, 1, "VOSK.001", 0, 2 * kMB, 0, 9 * kSecond},
       "Job 1 of 1: VOSK.001 - 0 of 2 MB"},
      {"a job without a recorded size",
       {1, 1, "VOSK.001", 0, 0, kMB, 9 * kSecond},
       "Job 1 of 1: VOSK.001 - 0 of 0 MB"},
      {"sizes near the top of 64 bits do not overflow",
       {1, 1, "big", 1, UINT64_MAX, 1, 10 * kSecond},
       "Job 1 of 1: big - 1 of 17592186044416 MB, about 18446744073709551615 s left"},
  };
  for (const auto& c : cases) EXPECT_EQ(JobStatusText(c.progress), c.text) << c.what;
}

// The dialog makes the line only when a figure changed: any change of the line
// is a change of the figures, and within one megabyte and one second of time
// left the figures stay.
TEST(JobStatusText, TheFiguresChangeWhenTheLineDoes) {
  // The point lies 4096 bytes short of 14 MB, so a record of 512 more still rounds up to 14. The
  // time left is about 20.01 s, shown as 21, which leaves room for a small change that moves no
  // figure.
  const JobProgress base{3,       12, "20250310-090000", 14 * kMB - 4096, 39 * kMB, 14 * kMB - 4096,
                         11200000};
  struct Change {
    const char* what;
    JobProgress other;
  };
  // Works on a copy, so each row differs from the base by its own change alone.
  auto with = [&base](auto change) {
    JobProgress p = base;
    change(p);
    return p;
  };
  // The order matters: the checks after the loop pick rows 1 and 7 by index, so a new row belongs
  // at the end.
  const Change changes[] = {
      {"the same point", base},
      {"a record later, the same megabyte",
       with([](JobProgress& p) { p.jobDone += 512, p.runDone += 512; })},
      {"a moment later, the same second left",
       with([](JobProgress& p) { p.runMicroseconds += 1; })},
      {"the next job", with([](JobProgress& p) { ++p.job; })},
      {"more jobs selected", with([](JobProgress& p) { ++p.jobCount; })},
      {"the next megabyte", with([](JobProgress& p) { p.jobDone += kMB, p.runDone += kMB; })},
      {"a larger job", with([](JobProgress& p) { p.jobSize += kMB; })},
      {"a slower run: more seconds left", with([](JobProgress& p) { p.runMicroseconds *= 2; })},
      {"no time left known yet", with([](JobProgress& p) { p.runMicroseconds = 0; })},
  };
  for (const Change& c : changes) {
    const bool sameText = JobStatusText(c.other) == JobStatusText(base);
    // This checks both directions: equal lines need equal figures, and different lines need
    // different figures.
    EXPECT_EQ(cardlark::StatusFigures(c.other) == cardlark::StatusFigures(base), sameText)
        << c.what;
    // The line made from the figures and a separately passed name must match the one made straight
    // from the progress.
    EXPECT_EQ(cardlark::JobStatusText(cardlark::StatusFigures(c.other), c.other.name),
              JobStatusText(c.other))
        << c.what;
  }
  // The loop would also pass if both sides changed together, so these two checks pin one row that
  // must keep the line and one that must alter it.
  EXPECT_EQ(JobStatusText(changes[1].other), JobStatusText(base)) << "a record moves no figure";
  EXPECT_NE(JobStatusText(changes[7].other), JobStatusText(base));
}

}  // namespace
