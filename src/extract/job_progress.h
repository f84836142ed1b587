// The Extracting dialog's status line while a job is written:
// "Job 3 of 12: 20250310-090000 - 14 of 39 MB, about 20 s left".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cardlark {

// Where a run stands, as the status line tells it.
struct JobProgress {
  int job = 0;                        // the current job, 1 for the first of the run
  int jobCount = 0;                   // jobs selected for the run
  std::string name;                   // the job's name in the list
  std::uint64_t jobDone = 0;          // bytes of the current job done
  std::uint64_t jobSize = 0;          // the job's recorded size
  std::uint64_t runDone = 0;          // bytes done by the whole run, the current job's included
  std::uint64_t runMicroseconds = 0;  // time the run has taken so far
};

// Whole megabytes of 1,048,576 bytes, rounded up: a job that has anything
// never shows as 0 MB. The part done is shown as the bar shows it, never
// past the job's recorded size.
std::uint64_t WholeMegabytes(std::uint64_t bytes);

// Seconds the rest of the current job takes at the run's rate so far, rounded
// up; none while the run has less than a second behind it or the rate or
// the rest is unknown (nothing done yet, a job past its recorded size).
std::optional<std::uint64_t> SecondsLeft(const JobProgress& p);

// The figures the status line is made of besides the job's name: two points
// with the same figures (and name) have the same line, so a caller may keep
// the last figures and skip making a line that cannot have changed.
struct JobStatusFigures {
  int job = 0;
  int jobCount = 0;
  std::uint64_t megabytesDone = 0;
  std::uint64_t megabytesInJob = 0;
  std::optional<std::uint64_t> secondsLeft;
  bool operator==(const JobStatusFigures&) const = default;
};

JobStatusFigures StatusFigures(const JobProgress& p);

std::string JobStatusText(const JobStatusFigures& figures, const std::string& name);
std::string JobStatusText(const JobProgress& p);

}  // namespace cardlark
