/*
 * Turns the byte and time counts of a running job into the status line's text. The figures are
 * worked out first as a comparable value and put into words afterwards, and nothing is kept
 * between calls.
 */
#include "extract/job_progress.h"

#include <algorithm>
#include <cmath>

namespace cardlark {

namespace {
constexpr std::uint64_t kMegabyte = 1048576;
constexpr std::uint64_t kSecond = 1000000;
}  // namespace

std::uint64_t WholeMegabytes(std::uint64_t bytes) {
  // Rounding up by the remainder avoids the overflow that adding kMegabyte - 1 first would meet
  // near 2^64; 1,048,577 bytes give 2.
  return bytes / kMegabyte + (bytes % kMegabyte != 0 ? 1 : 0);
}

std::optional<std::uint64_t> SecondsLeft(const JobProgress& p) {
  if (p.runMicroseconds < kSecond || p.runDone == 0 || p.jobSize == 0 || p.jobDone > p.jobSize)
    return std::nullopt;
  const std::uint64_t rest = p.jobSize - p.jobDone;
  // rest * time / done: the product of two 64-bit figures does not fit 64
  // bits, so it is taken in long double (exact for any real run's figures).
  const long double micro =
      std::ceil(static_cast<long double>(rest) * static_cast<long double>(p.runMicroseconds) /
                static_cast<long double>(p.runDone));
  constexpr long double kTop = 18446744073709551615.0L;
  // Converting a value too large for 64 bits would be undefined, so it is held at the top first.
  if (micro >= kTop) return UINT64_MAX;
  const auto whole = static_cast<std::uint64_t>(micro);
  return whole / kSecond + (whole % kSecond != 0 ? 1 : 0);
}

JobStatusFigures StatusFigures(const JobProgress& p) {
  // A job past its recorded size shows as full here, while SecondsLeft takes the raw count and
  // gives nothing.
  return {p.job, p.jobCount, WholeMegabytes(std::min(p.jobDone, p.jobSize)),
          WholeMegabytes(p.jobSize), SecondsLeft(p)};
}

std::string JobStatusText(const JobStatusFigures& f, const std::string& name) {
  std::string text = "Job " + std::to_string(f.job) + " of " + std::to_string(f.jobCount) + ": " +
                     name + " - " + std::to_string(f.megabytesDone) + " of " +
                     std::to_string(f.megabytesInJob) + " MB";
  if (f.secondsLeft) text += ", about " + std::to_string(*f.secondsLeft) + " s left";
  return text;
}

std::string JobStatusText(const JobProgress& p) { return JobStatusText(StatusFigures(p), p.name); }

}  // namespace cardlark
