// A private D-Bus daemon standing in for the system bus, with a stand-in
// udisks2 (mock_disk_service), and loop devices standing in for card
// readers: for tests of read access through the disk service.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cardlark_test/temp_dir.h"

namespace cardlark_test {

// A child process whose standard output is read up to its first line.
struct Child {
  pid_t pid = -1;
  std::string firstLine;
};

inline Child Spawn(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Child child{pid, ""};
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') child.firstLine += c;
  ::close(fds[0]);
  return child;
}

inline void Stop(Child& child) {
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  ::waitpid(child.pid, nullptr, 0);
  child.pid = -1;
}

// A dbus-daemon of our own, reachable by every user (the tests that drop to
// nobody use it too), named to the code under test as the system bus.
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(const cardlark_test::TempDir& dir) : dir_(dir.path()) {
    ::chmod(dir_.c_str(), 0755);
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path="
        << dir_
        << "/bus</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    daemon_ = Spawn(
        {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    address_ = daemon_.firstLine;
    if (!address_.empty()) {
      const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
      if (old != nullptr) oldAddress_ = old;
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
  }
  ~PrivateSystemBus() {
    Stop(service_);
    Stop(daemon_);
    if (oldAddress_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool Up() const { return !address_.empty(); }
  const std::string& Address() const { return address_; }

  // Starts the stand-in udisks2 ("grant", "refuse" or "writable" PATH).
  bool StartService(const std::string& mode, const std::string& path = "") {
    service_ = Spawn({MOCK_DISK_SERVICE, mode, path});
    return service_.firstLine == "ready";
  }
  void StopService() { Stop(service_); }

 private:
  std::string dir_;
  Child daemon_;
  Child service_;
  std::string address_;
  std::optional<std::string> oldAddress_;
};

// A loop device of an image stands for a card reader: root may open it, the
// user nobody may not, and gets it through the service instead.
class LoopDevice {
 public:
  LoopDevice(const cardlark_test::TempDir& dir, const std::string& image) {
    if (::geteuid() != 0 || ::access("/dev/loop-control", W_OK) != 0) return;
    const std::string out = dir.path() + "/loop-device";
    if (std::system(("losetup --find --show --read-only " + image + " > " + out + " 2>/dev/null")
                        .c_str()) != 0)
      return;
    std::ifstream(out) >> path_;
  }
  ~LoopDevice() {
    if (!path_.empty()) std::system(("losetup -d " + path_ + " 2>/dev/null").c_str());
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace cardlark_test
