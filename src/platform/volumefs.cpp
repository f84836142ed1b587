#include "platform/volumefs.h"

#include <utility>

#include "platform/fat.h"

namespace cardlark {

namespace {

// The FAT reader serves every drive unless something else is installed.
VolumeFileSystemProbe& ProbeSlot() {
  static VolumeFileSystemProbe probe = OpenFatVolume;
  return probe;
}

}  // namespace

void SetVolumeFileSystemProbe(VolumeFileSystemProbe probe) { ProbeSlot() = std::move(probe); }

const VolumeFileSystemProbe& GetVolumeFileSystemProbe() { return ProbeSlot(); }

}  // namespace cardlark
