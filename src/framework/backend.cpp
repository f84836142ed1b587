/*
 * Keeps the one pointer to the backend in use and paces a worker's step by units, time or both. A
 * WorkSlice copies its limits when it is made, so installing another backend leaves a running
 * slice as it was.
 */
#include "framework/backend.h"

#include <algorithm>
#include <memory>

#include "framework/headless/headless.h"
#include "platform/clock.h"

namespace cardlark {
namespace {

Backend* g_backend = nullptr;

Backend& DefaultBackend() {
  static HeadlessBackend backend;
  return backend;
}

}  // namespace

Backend& CurrentBackend() { return g_backend ? *g_backend : DefaultBackend(); }

Backend* InstallBackend(Backend* backend) {
  Backend* previous = g_backend;
  g_backend = backend;
  return previous;
}

WorkSlice::WorkSlice() : limits_(CurrentBackend().WorkSlice()) {
  if (limits_.microseconds != 0) started_ = MonotonicMicroseconds();
}

bool WorkSlice::TakeAnother() {
  ++done_;
  if (limits_.units == 0 && limits_.microseconds == 0) return false;
  if (limits_.units != 0 && done_ >= limits_.units) return false;
  if (limits_.microseconds == 0 || done_ < nextLook_) return true;
  const std::uint64_t elapsed = MonotonicMicroseconds() - started_;
  if (elapsed >= limits_.microseconds) return false;
  const std::uint64_t left = limits_.microseconds - elapsed;
  // Units done so far took elapsed / done_ each; a quarter of what is left
  // holds left * done_ / (4 * elapsed) more of them.
  const std::uint64_t ahead = left * done_ / (4 * std::max<std::uint64_t>(elapsed, 1));
  // With 8000 allowed and 2 units done in 1000, 7000 * 2 / 4000 gives 3: the clock is read again
  // at unit 5. The lower bound of 1 always moves the next look forward.
  nextLook_ = done_ + static_cast<std::uint32_t>(
                          std::clamp<std::uint64_t>(ahead, 1, kMostUnitsBetweenLooks));
  return true;
}

}  // namespace cardlark
