// Read access through the disk service, against a private D-Bus daemon and a
// stand-in udisks2 that hands out descriptors of a test image.
#include "platform/diskservice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cardlark_test/other_user.h"
#include "cardlark_test/private_bus.h"
#include "cardlark_test/temp_dir.h"
#include "platform/blockdevice.h"
#include "platform/sourceaccess.h"

using cardlark::DeviceAccessAdvice;
using cardlark::OpenDeviceThroughDiskService;
using cardlark_test::LoopDevice;
using cardlark_test::PrivateSystemBus;
using cardlark_test::TempDir;

namespace {

// The byte at i is (i * 7 + seed) mod 256, so seed 3 gives 3, 10, 17 and seed 9 gives 9, 16, 23:
// two images with different seeds differ from their first byte on. The mode is set explicitly
// because the umask could otherwise take away the read right of other users.
std::string WriteImage(const TempDir& dir, const std::string& name, std::size_t size,
                       unsigned char seed) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  const std::string path = dir.path() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ::chmod(path.c_str(), 0644);
  return path;
}

// Reads with pread at the length gathered so far, so the result does not depend on where the
// descriptor's file position stands and leaves it unmoved. A read error ends the loop just as the
// end of the file does, and shows up as a string that is too short.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Reads by path, so the expected bytes do not come through the descriptor under test.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct AnswerCase {
  const char* name;
  const char* mode;  // nullptr: no service on the bus
  bool other;        // the service hands out another file than the one asked for
  // nullptr where a readable descriptor is expected, otherwise a text that must occur somewhere in
  // the answer's reason.
  const char* reason;
};

class DiskServiceAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DiskServiceAnswerTest, AnswersAsTheServiceDoes) {
  const AnswerCase& c = GetParam();
  TempDir dir;
  const std::string image = WriteImage(dir, "card.img", 64 * 1024, 3);
  const std::string other = WriteImage(dir, "other.img", 4096, 9);
  PrivateSystemBus bus(dir);
  if (!bus.Up()) GTEST_SKIP() << "dbus-daemon is not available here";
  // Without a mode the bus runs but nobody on it offers the service. That is a different failure
  // from having no bus at all, which has its own test below.
  if (c.mode != nullptr) {
    ASSERT_TRUE(bus.StartService(c.mode, c.other ? other : image));
  }

  // The request names card.img in every case. With c.other the service hands out other.img
  // instead, and the answer must be a refusal although a descriptor did arrive.
  const cardlark::DiskServiceAnswer answer = OpenDeviceThroughDiskService(image);
  if (c.reason == nullptr) {
    ASSERT_GE(answer.fd, 0) << answer.reason;
    // O_ACCMODE masks out the status flags, leaving the access mode alone to compare.
    EXPECT_EQ(::fcntl(answer.fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    // Close-on-exec keeps the device from leaking into programs started later.
    EXPECT_NE(::fcntl(answer.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(ReadAll(answer.fd), FileBytes(image));
    ::close(answer.fd);
  } else {
    EXPECT_EQ(answer.fd, -1);
    EXPECT_NE(answer.reason.find(c.reason), std::string::npos) << answer.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DiskServiceAnswerTest,
    ::testing::Values(AnswerCase{"granted", "grant", false, nullptr},
                      AnswerCase{"refused", "refuse", false,
                                 "udisks2 refused: Not authorized to perform operation"},
                      AnswerCase{"absent", nullptr, false,
                                 "the disk service (udisks2) is not running"},
                      AnswerCase{"writable", "writable", false, "a descriptor that can write"},
                      AnswerCase{"another_file", "grant", true, "a descriptor of another device"}),
    [](const ::testing::TestParamInfo<AnswerCase>& param) {
      // GoogleTest takes letters, digits and underscores in these names, hence "another_file"
      // without a space.
      return std::string(param.param.name);
    });

// The bus address points at a socket name in a new, empty folder. Connecting there fails with
// ENOENT, and the system's text for that error must reach the reason.
TEST(DiskServiceTest, NoBusAnswersAtOnceWithAReason) {
  TempDir dir;
  const std::string image = WriteImage(dir, "card.img", 4096, 1);
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // The value is copied before setenv, which may overwrite or release the text that getenv pointed
  // to.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.path() + "/no-bus").c_str(), 1);
  const cardlark::DiskServiceAnswer answer = OpenDeviceThroughDiskService(image);
  // The environment belongs to the whole process, so it is put back before the checks. A variable
  // that was unset is unset again, not left empty.
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  EXPECT_EQ(answer.fd, -1);
  EXPECT_NE(answer.reason.find("No such file or directory"), std::string::npos) << answer.reason;
}

// Three requests for one image: the first is granted by the service, the second has to succeed
// with the service stopped, and the third, after the kept descriptors are dropped, has to ask
// again and fail.
TEST(DiskServiceTest, AGrantedDeviceIsAskedForOnceUntilTheDrivesAreLookedAtAgain) {
  TempDir dir;
  const std::string image = WriteImage(dir, "card.img", 8192, 2);
  PrivateSystemBus bus(dir);
  if (!bus.Up()) GTEST_SKIP() << "dbus-daemon is not available here";
  ASSERT_TRUE(bus.StartService("grant", image));
  // Drops whatever an earlier test may have left, so that the first request really goes to the
  // service.
  cardlark::ForgetDiskServiceDescriptors();
  const cardlark::DiskServiceAnswer first = cardlark::OpenDeviceOnceThroughDiskService(image);
  ASSERT_GE(first.fd, 0) << first.reason;
  bus.StopService();
  const cardlark::DiskServiceAnswer second = cardlark::OpenDeviceOnceThroughDiskService(image);
  ASSERT_GE(second.fd, 0) << "the service is not asked again: " << second.reason;
  // Both descriptors are open at the same time and each caller closes its own, so the second must
  // not be the same number handed out twice.
  EXPECT_NE(second.fd, first.fd);
  EXPECT_EQ(ReadAll(second.fd), FileBytes(image));
  ::close(first.fd);
  ::close(second.fd);
  cardlark::ForgetDiskServiceDescriptors();
  const cardlark::DiskServiceAnswer third = cardlark::OpenDeviceOnceThroughDiskService(image);
  EXPECT_EQ(third.fd, -1);
  EXPECT_NE(third.reason.find("is not running"), std::string::npos) << third.reason;
}

// The service is up and would grant the image, so the failure can come only from the variable. It
// is unset again before the checks, because later tests in this process need the service.
TEST(DiskServiceTest, TheRequestCanBeTurnedOff) {
  TempDir dir;
  const std::string image = WriteImage(dir, "card.img", 4096, 1);
  PrivateSystemBus bus(dir);
  if (!bus.Up()) GTEST_SKIP() << "dbus-daemon is not available here";
  ASSERT_TRUE(bus.StartService("grant", image));
  ::setenv("CARDLARK_NO_DISK_SERVICE", "1", 1);
  const cardlark::DiskServiceAnswer answer = OpenDeviceThroughDiskService(image);
  ::unsetenv("CARDLARK_NO_DISK_SERVICE");
  EXPECT_EQ(answer.fd, -1);
  EXPECT_NE(answer.reason.find("CARDLARK_NO_DISK_SERVICE"), std::string::npos);
}

// The full wording is pinned here. The refusal test further down builds its expected text with the
// same function and would not notice a change in it.
TEST(DiskServiceTest, AdviceNamesTheDeviceAndBothWaysLeft) {
  const std::string advice = DeviceAccessAdvice("/dev/sdb", "udisks2 refused: Not authorized");
  EXPECT_EQ(advice,
            "permission denied, and udisks2 refused: Not authorized. Run Cardlark with sudo, or "
            "image the "
            "card first (sudo dd if=/dev/sdb of=card.img bs=4M status=progress) and open card.img");
}

TEST(DiskServiceDeviceTest, ADeviceTheUserMayNotOpenIsReadThroughTheService) {
  TempDir dir;
  const std::string image = WriteImage(dir, "card.img", 256 * 1024, 5);
  LoopDevice loop(dir, image);
  if (loop.Path().empty()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  PrivateSystemBus bus(dir);
  if (!bus.Up()) GTEST_SKIP() << "dbus-daemon is not available here";
  ASSERT_TRUE(bus.StartService("grant", loop.Path()));

  // The callback reports its outcome as a string, which is compared outside it. An empty result
  // means there was no suitable user to run it as, and the test is skipped.
  const auto got = cardlark_test::RunWithoutReadRights(loop.Path(), [&]() -> std::string {
    auto dev = cardlark::OpenFileDevice(loop.Path());
    if (!dev)
      return "not opened: " +
             (cardlark::LastSourceFailure() ? cardlark::LastSourceFailure()->reason : "");
    // The buffer takes its size from the device, so a wrong size shows up in the comparison with
    // the image file as well as in the count read.
    std::string bytes(dev->Size(), '\0');
    if (cardlark::ReadChecked(*dev, 0, bytes.data(), bytes.size()) !=
        static_cast<std::int64_t>(bytes.size()))
      return "short read";
    return bytes == FileBytes(image) ? "same bytes" : "other bytes";
  });
  if (!got) GTEST_SKIP() << "no user without read rights to the loop device here";
  EXPECT_EQ(*got, "same bytes");
}

TEST(DiskServiceDeviceTest, ARefusalTellsTheOperatorWhatToDo) {
  TempDir dir;
  const std::string image = WriteImage(dir, "card.img", 64 * 1024, 5);
  LoopDevice loop(dir, image);
  if (loop.Path().empty()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  PrivateSystemBus bus(dir);
  if (!bus.Up()) GTEST_SKIP() << "dbus-daemon is not available here";
  // No file is named, since a refusing service has none to hand out.
  ASSERT_TRUE(bus.StartService("refuse"));

  const auto got = cardlark_test::RunWithoutReadRights(loop.Path(), [&]() -> std::string {
    // Clears an earlier failure first, so that the one read below was noted by this open.
    cardlark::ClearSourceFailure();
    if (cardlark::OpenFileDevice(loop.Path())) return "opened";
    const auto failure = cardlark::LastSourceFailure();
    return failure ? failure->hostPath + ": " + failure->reason : "no failure noted";
  });
  if (!got) GTEST_SKIP() << "no user without read rights to the loop device here";
  EXPECT_EQ(*got, loop.Path() + ": " +
                      DeviceAccessAdvice(loop.Path(),
                                         "udisks2 refused: Not authorized to perform operation"));
}

}  // namespace
