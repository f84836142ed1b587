#include "framework/backend.h"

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
  return limits_.microseconds == 0 || MonotonicMicroseconds() - started_ < limits_.microseconds;
}

}  // namespace cardlark
