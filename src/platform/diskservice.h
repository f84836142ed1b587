// Read access to a disk device without running as root, through the system's
// disk service (udisks2 on the system D-Bus).
//
// A desktop user may not open a card reader's device node. Disk tools ask
// udisks2 for a descriptor instead, and polkit asks the user to authorise it.
// The block device layer asks here when opening a device fails for lack of
// permission; nothing above src/platform knows about D-Bus.
#pragma once

#include <string>

namespace cardlark {

struct DiskServiceAnswer {
  int fd = -1;         // a read-only descriptor of the device, owned by the caller; -1 when refused
  std::string reason;  // why there is none: refused, service absent, or a writable descriptor
};

// Asks udisks2 for a read-only descriptor of the block device devicePath
// (mode "r", no exclusive flag, so a mounted card still opens), allowing the
// service to ask the user for authorisation. Returns the descriptor, or -1
// and the reason in the service's own words. Never blocks longer than the
// authorisation dialog: a missing bus or service answers at once.
// The bus is the system bus, or the one named by DBUS_SYSTEM_BUS_ADDRESS.
// Setting CARDLARK_NO_DISK_SERVICE in the environment turns the request off.
DiskServiceAnswer OpenDeviceThroughDiskService(const std::string& devicePath);

// The same, asked once per device for the run: a granted device is opened
// again from the descriptor kept then (a duplicate, owned by the caller), so
// the user is not asked at every open. A refusal is not kept: the next open
// asks again.
DiskServiceAnswer OpenDeviceOnceThroughDiskService(const std::string& devicePath);
// Drops the kept descriptors (the drives were looked at again: a card may
// have changed in its reader).
void ForgetDiskServiceDescriptors();

// The sentence an operator reads when a device cannot be read: what the disk
// service answered and the two ways left (sudo, or an image made first).
std::string DeviceAccessAdvice(const std::string& devicePath, const std::string& serviceReason);

}  // namespace cardlark
