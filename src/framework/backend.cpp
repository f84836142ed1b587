#include "framework/backend.h"

#include <memory>

#include "framework/headless/headless.h"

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

}  // namespace cardlark
