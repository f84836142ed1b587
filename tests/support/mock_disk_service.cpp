// A stand-in for udisks2 on a private bus, for tests of read access through the
// disk service. It owns the name org.freedesktop.UDisks2 on the bus named by
// DBUS_SYSTEM_BUS_ADDRESS and answers the two calls Cardlark makes:
//
//   Manager.ResolveDevice(a{sv} device, a{sv} options) -> ao   one object, any path
//   Block.OpenDevice(s mode, a{sv} options) -> h              by the mode chosen below
//
// mock_disk_service MODE [PATH]
//   grant PATH      hands out PATH opened read-only (when the caller allowed
//                   interactive authorisation; otherwise NotAuthorizedCanObtain,
//                   as udisks2 answers without an agent to ask)
//   refuse          NotAuthorized, as when the user dismisses the dialog
//   writable PATH   hands out PATH opened for reading and writing
// It writes "ready\n" on standard output once the name is owned, and runs
// until it is killed.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Behaviour {
  std::string mode;
  std::string path;
};

constexpr const char* kObject = "/org/freedesktop/UDisks2/block_devices/mock0";

int ResolveDevice(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(m, "ao", 1, kObject);
}

int OpenDevice(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  const auto& b = *static_cast<Behaviour*>(userdata);
  const char* mode = nullptr;
  if (sd_bus_message_read(m, "s", &mode) < 0 || mode == nullptr || std::strcmp(mode, "r") != 0) {
    return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.Failed",
                            "this mock only opens for reading");
  }
  if (b.mode == "refuse") {
    return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.NotAuthorized",
                            "Not authorized to perform operation");
  }
  if (b.mode == "grant" && sd_bus_message_get_allow_interactive_authorization(m) <= 0) {
    return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                            "Authentication is required");
  }
  const int fd = ::open(b.path.c_str(), (b.mode == "writable" ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return sd_bus_error_set_errno(error, errno);
  const int r = sd_bus_reply_method_return(m, "h", fd);
  ::close(fd);
  return r;
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", ResolveDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kBlock[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenDevice", "sa{sv}", "h", OpenDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mock_disk_service grant|refuse|writable [PATH]\n");
    return 2;
  }
  Behaviour behaviour{argv[1], argc > 2 ? argv[2] : ""};
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/UDisks2/Manager",
                                 "org.freedesktop.UDisks2.Manager", kManager, &behaviour);
  }
  if (r >= 0) {
    r = sd_bus_add_object_vtable(bus, nullptr, kObject, "org.freedesktop.UDisks2.Block", kBlock,
                                 &behaviour);
  }
  if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.UDisks2", 0);
  if (r < 0) {
    std::fprintf(stderr, "mock_disk_service: %s\n", std::strerror(-r));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
