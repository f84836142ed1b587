#include "framework/core/exception.h"

#include <cstdio>

namespace cardlark {
namespace {

// Set during static initialisation by the dialog framework, read afterwards;
// constant-initialised, so no order of initialisation can see it unset.
ErrorReporter g_reporter = nullptr;

}  // namespace

ErrorReporter InstallErrorReporter(ErrorReporter reporter) {
  const ErrorReporter previous = g_reporter;
  g_reporter = reporter;
  return previous;
}

int ReportErrorText(const char* text, UINT nType) {
  if (g_reporter != nullptr) return g_reporter(text, nType);
  std::fprintf(stderr, "%s\n", text ? text : "");
  return 0;
}

}  // namespace cardlark
