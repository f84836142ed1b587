#include "platform/volumefs.h"

namespace cardlark {

namespace {
VolumeFileSystemProbe& Probe() {
  static VolumeFileSystemProbe probe;
  return probe;
}
}  // namespace

void SetVolumeFileSystemProbe(VolumeFileSystemProbe probe) { Probe() = std::move(probe); }
const VolumeFileSystemProbe& GetVolumeFileSystemProbe() { return Probe(); }

}  // namespace cardlark
