// Small helpers shared by the POSIX host files.
#pragma once

#include <sys/types.h>

#include "platform/host.h"

namespace cardlark::host {

// The kind of entry a stat mode describes.
EntryKind KindOfMode(mode_t mode);

}  // namespace cardlark::host
