// Which sources administrator rights would open: the decision, the note the
// host parts make of a refused open, and the program's own calls on a drive
// whose volume the system refuses. Elevation is a fake's answer here: the
// real one (the process token) is the Windows host's.
#include "platform/sourceaccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "platform/drivetable.h"
#include "platform/win32.h"

namespace cardlark {
namespace {

constexpr std::uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr std::uint32_t kNotReady = 21;          // ERROR_NOT_READY

// The process's elevation as a test chooses it, for as long as it lives.
class FakeElevation {
 public:
  explicit FakeElevation(bool elevated)
      : elevated_(elevated), previous_(ReplaceElevationProbe([this] {
          ++asked_;
          return elevated_;
        })) {}
  ~FakeElevation() { ReplaceElevationProbe(std::move(previous_)); }
  FakeElevation(const FakeElevation&) = delete;
  FakeElevation& operator=(const FakeElevation&) = delete;
  int Asked() const { return asked_; }

 private:
  bool elevated_;
  int asked_ = 0;
  std::function<bool()> previous_;
};

TEST(AdministratorRightsTest, OnlyARawDeviceDeniedToAProcessWithoutThemIsOne) {
  struct Case {
    const char* path;
    std::uint32_t error;
    bool elevated;
    bool wouldHelp;
    bool askedElevation;
  };
  const Case cases[] = {
      {"\\\\.\\E:", ERROR_ACCESS_DENIED, false, true, true},
      {"\\\\.\\PHYSICALDRIVE1", ERROR_ACCESS_DENIED, false, true, true},
      {"//./e:", ERROR_ACCESS_DENIED, false, true, true},
      // Already an administrator: restarting changes nothing.
      {"\\\\.\\E:", ERROR_ACCESS_DENIED, true, false, true},
      {"\\\\.\\PHYSICALDRIVE1", ERROR_ACCESS_DENIED, true, false, true},
      // Another program holds the volume, or no card is in the reader.
      {"\\\\.\\E:", kSharingViolation, false, false, false},
      {"\\\\.\\E:", kNotReady, false, false, false},
      // Images, folders and files are the operator's own to read or not.
      {"C:\\cards\\card.img", ERROR_ACCESS_DENIED, false, false, false},
      {"C:\\cards", ERROR_ACCESS_DENIED, false, false, false},
      {"E:\\steno.bak", ERROR_ACCESS_DENIED, false, false, false},
      {"/home/writer/card.img", ERROR_ACCESS_DENIED, false, false, false},
      {"/dev/sdb", ERROR_ACCESS_DENIED, false, false, false},
      // Not a drive's volume or a disk by number.
      {"\\\\.\\E:\\steno.bak", ERROR_ACCESS_DENIED, false, false, false},
      {"\\\\.\\PHYSICALDRIVE", ERROR_ACCESS_DENIED, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " error " + std::to_string(c.error) +
                 (c.elevated ? " elevated" : " not elevated"));
    int asked = 0;
    EXPECT_EQ(AdministratorRightsWouldHelp(c.path, c.error,
                                           [&] {
                                             ++asked;
                                             return c.elevated;
                                           }),
              c.wouldHelp);
    EXPECT_EQ(asked, c.askedElevation ? 1 : 0);
  }
}

TEST(AdministratorRightsTest, ARefusedOpenIsNotedWithWhetherTheRightsWouldHelp) {
  const host::Failure denied{ERROR_ACCESS_DENIED, EACCES, {}};
  struct Case {
    const char* what;
    std::string path;
    host::Failure failure;
    bool elevated;
    bool noted;
    bool needsAdministrator;
  };
  const Case cases[] = {
      {"a volume denied", "\\\\.\\E:", denied, false, true, true},
      {"a volume denied to an administrator", "\\\\.\\E:", denied, true, true, false},
      {"an image denied", "C:\\cards\\card.img", denied, false, true, false},
      {"a volume that is not there", "\\\\.\\Q:", host::Failure{2, ENOENT, {}}, false, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FakeElevation elevation(c.elevated);
    // What was noted before stays as it was when nothing new is noted.
    ClearSourceFailure();
    NoteSourceFailure("/earlier", EIO);
    NoteSourceOpenFailure(c.path, c.failure);
    const std::optional<SourceFailure> noted = LastSourceFailure();
    ASSERT_TRUE(noted.has_value());
    EXPECT_EQ(noted->hostPath, host::ShownPath(c.noted ? c.path : "/earlier"));
    EXPECT_EQ(noted->reason, std::strerror(c.noted ? c.failure.err : EIO));
    EXPECT_EQ(noted->needsAdministrator, c.needsAdministrator);
  }
  ClearSourceFailure();
}

// The program's own calls on a drive whose volume the system refuses: the
// volume itself, and the files that only its file system could give.
TEST(AdministratorRightsTest, TheProgramsCallsOnARefusedVolumeNoteThatTheRightsWouldHelp) {
  struct Case {
    const char* what;
    std::string volumePath;
    std::uint32_t error;
    bool needsAdministrator;
  };
  const Case cases[] = {
      {"a card reader's volume", "\\\\.\\V:", ERROR_ACCESS_DENIED, true},
      {"a volume another program holds", "\\\\.\\V:", kSharingViolation, false},
      {"an image file", "C:\\cards\\card.img", ERROR_ACCESS_DENIED, false},
  };
  const FakeElevation elevation(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveTable::Instance().Clear();
    DriveInfo v;
    v.letter = 'V';
    v.type = DRIVE_REMOVABLE;
    v.volumePath = c.volumePath;
    v.volumeRefusal = host::Failure{c.error, EACCES, {}};
    DriveTable::Instance().AddDrive(v);

    ClearSourceFailure();
    EXPECT_EQ(
        CreateFileA("\\\\.\\V:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    std::optional<SourceFailure> noted = LastSourceFailure();
    ASSERT_TRUE(noted.has_value());
    EXPECT_EQ(noted->hostPath, host::ShownPath(c.volumePath));
    EXPECT_EQ(noted->needsAdministrator, c.needsAdministrator);

    ClearSourceFailure();
    WIN32_FIND_DATAA found{};
    EXPECT_EQ(FindFirstFileA("V:\\steno.bak", &found), INVALID_HANDLE_VALUE);
    noted = LastSourceFailure();
    ASSERT_TRUE(noted.has_value());
    EXPECT_EQ(noted->needsAdministrator, c.needsAdministrator);
  }
  DriveTable::Instance().Clear();
  ClearSourceFailure();
}

}  // namespace
}  // namespace cardlark
