#include "platform/diskservice.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/paths.h"

namespace cardlark {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
// Long enough for a person to read and answer the authorisation dialog.
constexpr std::uint64_t kCallTimeoutUsec = 120ull * 1000 * 1000;

// libsystemd is loaded when a device is first refused, not when the program
// starts: linked in, it and the libraries it needs cost every run about 6 ms
// of start-up (more than cat takes to read 32 MiB), while only an operator
// without read access to a card reader ever asks the disk service.
#define CARDLARK_SD_BUS_FUNCTIONS(X)                    \
  X(sd_bus_open_system)                                 \
  X(sd_bus_flush_close_unref)                           \
  X(sd_bus_set_method_call_timeout)                     \
  X(sd_bus_call_method)                                 \
  X(sd_bus_call)                                        \
  X(sd_bus_message_new_method_call)                     \
  X(sd_bus_message_append)                              \
  X(sd_bus_message_set_allow_interactive_authorization) \
  X(sd_bus_message_enter_container)                     \
  X(sd_bus_message_read)                                \
  X(sd_bus_message_unref)                               \
  X(sd_bus_error_free)                                  \
  X(sd_bus_error_has_name)                              \
  X(sd_bus_error_is_set)

struct SdBusLibrary {
#define CARDLARK_SD_BUS_POINTER(name) decltype(&::name) name = nullptr;
  CARDLARK_SD_BUS_FUNCTIONS(CARDLARK_SD_BUS_POINTER)
#undef CARDLARK_SD_BUS_POINTER
};

// The library's functions, or nullptr when libsystemd or one of them is
// missing. Loaded once; never unloaded (descriptors and the bus outlive calls).
const SdBusLibrary* SdBus() {
  static const SdBusLibrary* const library = []() -> const SdBusLibrary* {
    void* handle = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static SdBusLibrary loaded;
    bool complete = true;
#define CARDLARK_SD_BUS_RESOLVE(name)                                        \
  loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  complete = complete && loaded.name != nullptr;
    CARDLARK_SD_BUS_FUNCTIONS(CARDLARK_SD_BUS_RESOLVE)
#undef CARDLARK_SD_BUS_RESOLVE
    return complete ? &loaded : nullptr;
  }();
  return library;
}

struct BusDeleter {
  void operator()(sd_bus* bus) const { SdBus()->sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* m) const { SdBus()->sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// RAII for sd_bus_error, which must be freed whether or not it was set.
struct BusError {
  sd_bus_error e{};  // all null: what SD_BUS_ERROR_NULL spells as a C compound literal
  ~BusError() { SdBus()->sd_bus_error_free(&e); }
};

bool ServiceIsAbsent(const sd_bus_error& e) {
  return SdBus()->sd_bus_error_has_name(&e, "org.freedesktop.DBus.Error.ServiceUnknown") ||
         SdBus()->sd_bus_error_has_name(&e, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
         SdBus()->sd_bus_error_has_name(&e, "org.freedesktop.DBus.Error.NoServer");
}

std::string DescribeCallError(const sd_bus_error& e, int r) {
  if (ServiceIsAbsent(e)) return "the disk service (udisks2) is not running";
  if (SdBus()->sd_bus_error_is_set(&e)) {
    std::string why = "udisks2 refused";
    if (e.message != nullptr && *e.message != '\0') why += std::string(": ") + e.message;
    return why;
  }
  return std::string("the disk service (udisks2) could not be asked: ") + std::strerror(-r);
}

// udisks2 names a block device's object after its kernel name; '-' and other
// characters outside [A-Za-z0-9] are written as "_xx" (two hex digits).
std::string ObjectPathForDeviceName(const std::string& name) {
  std::string path = "/org/freedesktop/UDisks2/block_devices/";
  static const char* kHex = "0123456789abcdef";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      path += static_cast<char>(c);
    } else {
      path += '_';
      path += kHex[c >> 4];
      path += kHex[c & 15];
    }
  }
  return path;
}

// The object of devicePath: asked of the service (it follows symbolic links
// and knows every name of a device); the kernel name is the fallback for a
// service too old to answer. Returns "" with `why` set when the service is
// absent.
std::string FindBlockObject(sd_bus* bus, const std::string& devicePath, std::string& why) {
  BusError err;
  sd_bus_message* raw = nullptr;
  const int r = SdBus()->sd_bus_call_method(bus, kService, kManagerPath, kManagerInterface,
                                            "ResolveDevice", &err.e, &raw, "a{sv}a{sv}", 1, "path",
                                            "s", devicePath.c_str(), 0);
  Message reply(raw);
  if (r < 0) {
    if (ServiceIsAbsent(err.e) || !SdBus()->sd_bus_error_is_set(&err.e)) {
      why = DescribeCallError(err.e, r);
      return "";
    }
  } else {
    const char* object = nullptr;
    if (SdBus()->sd_bus_message_enter_container(reply.get(), 'a', "o") > 0 &&
        SdBus()->sd_bus_message_read(reply.get(), "o", &object) > 0 && object != nullptr) {
      return object;
    }
  }
  char* real = ::realpath(devicePath.c_str(), nullptr);
  const std::string name = real != nullptr ? real : devicePath;
  std::free(real);
  return ObjectPathForDeviceName(BaseName(name));
}

// The descriptor must stand for the file we asked for: the same device for a
// device node, the same file otherwise. A service that answers with anything
// else is not trusted with the operator's source.
bool DescriptorIsFile(int fd, const std::string& path) {
  struct stat want {};
  struct stat got {};
  if (::stat(path.c_str(), &want) != 0 || ::fstat(fd, &got) != 0) return false;
  if ((want.st_mode & S_IFMT) != (got.st_mode & S_IFMT)) return false;
  if (S_ISBLK(want.st_mode)) return want.st_rdev == got.st_rdev;
  return want.st_dev == got.st_dev && want.st_ino == got.st_ino;
}

}  // namespace

DiskServiceAnswer OpenDeviceThroughDiskService(const std::string& devicePath) {
  DiskServiceAnswer answer;
  if (std::getenv("CARDLARK_NO_DISK_SERVICE") != nullptr) {
    answer.reason = "the disk service (udisks2) is not asked (CARDLARK_NO_DISK_SERVICE is set)";
    return answer;
  }
  if (SdBus() == nullptr) {
    answer.reason = "the disk service (udisks2) cannot be asked: libsystemd.so.0 is not installed";
    return answer;
  }
  sd_bus* rawBus = nullptr;
  int r = SdBus()->sd_bus_open_system(&rawBus);
  Bus bus(rawBus);
  if (r < 0) {
    answer.reason = std::string("the system bus cannot be reached: ") + std::strerror(-r);
    return answer;
  }
  SdBus()->sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUsec);

  std::string why;
  const std::string object = FindBlockObject(bus.get(), devicePath, why);
  if (object.empty()) {
    answer.reason = why;
    return answer;
  }

  sd_bus_message* rawCall = nullptr;
  r = SdBus()->sd_bus_message_new_method_call(bus.get(), &rawCall, kService, object.c_str(),
                                              kBlockInterface, "OpenDevice");
  Message call(rawCall);
  if (r >= 0) r = SdBus()->sd_bus_message_append(call.get(), "sa{sv}", "r", 0);
  // polkit may then ask the person at the screen, as desktop disk tools do.
  if (r >= 0) r = SdBus()->sd_bus_message_set_allow_interactive_authorization(call.get(), 1);
  if (r < 0) {
    answer.reason =
        std::string("the disk service (udisks2) could not be asked: ") + std::strerror(-r);
    return answer;
  }
  BusError err;
  sd_bus_message* rawReply = nullptr;
  r = SdBus()->sd_bus_call(bus.get(), call.get(), 0, &err.e, &rawReply);
  Message reply(rawReply);
  if (r < 0) {
    answer.reason = DescribeCallError(err.e, r);
    return answer;
  }
  int lent = -1;
  if (SdBus()->sd_bus_message_read(reply.get(), "h", &lent) < 0 || lent < 0) {
    answer.reason = "the disk service (udisks2) answered without a descriptor";
    return answer;
  }
  // The message owns `lent`; keep a copy of our own.
  const int fd = ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    answer.reason =
        std::string("the descriptor from udisks2 cannot be kept: ") + std::strerror(errno);
    return answer;
  }
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode == -1 || (mode & O_ACCMODE) != O_RDONLY) {
    ::close(fd);
    answer.reason = "udisks2 handed out a descriptor that can write; sources are only ever read";
    return answer;
  }
  if (!DescriptorIsFile(fd, devicePath)) {
    ::close(fd);
    answer.reason = "udisks2 handed out a descriptor of another device";
    return answer;
  }
  answer.fd = fd;
  return answer;
}

namespace {
std::map<std::string, int>& KeptDescriptors() {
  static std::map<std::string, int> kept;
  return kept;
}
}  // namespace

DiskServiceAnswer OpenDeviceOnceThroughDiskService(const std::string& devicePath) {
  auto& kept = KeptDescriptors();
  const auto known = kept.find(devicePath);
  if (known != kept.end()) {
    DiskServiceAnswer again;
    again.fd = ::fcntl(known->second, F_DUPFD_CLOEXEC, 3);
    if (again.fd >= 0) return again;
    ::close(known->second);
    kept.erase(known);
  }
  DiskServiceAnswer answer = OpenDeviceThroughDiskService(devicePath);
  if (answer.fd >= 0) {
    const int keep = ::fcntl(answer.fd, F_DUPFD_CLOEXEC, 3);
    if (keep >= 0) kept[devicePath] = keep;
  }
  return answer;
}

void ForgetDiskServiceDescriptors() {
  for (const auto& [path, fd] : KeptDescriptors()) ::close(fd);
  KeptDescriptors().clear();
}

std::string DeviceAccessAdvice(const std::string& devicePath, const std::string& serviceReason) {
  return "permission denied, and " + serviceReason +
         ". Run Cardlark with sudo, or image the card " + "first (sudo dd if=" + devicePath +
         " of=card.img bs=4M status=progress) and open card.img";
}

}  // namespace cardlark
