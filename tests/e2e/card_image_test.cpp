// A whole card image as an operator images a card (test_card_image.h), read
// through the drive table without mounting anything, listed by cardlark-cli.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#ifndef _WIN32
#include "cardlark_test/other_user.h"
#include "cardlark_test/private_bus.h"
#endif
#include "cardlark_test/temp_dir.h"
#include "cardlark_test/time.h"
#include "cli/cli.h"
#include "fat_image_builder.h"
#include "platform/drivetable.h"
#include "test_card_image.h"

namespace {

constexpr std::uint32_t kPartitionStart = cardlark_test::kTestCardPartitionStart;

class CardImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    std::string missing;
    if (!cardlark_test::FatToolsAvailable(false, &missing))
      GTEST_SKIP() << missing << " is missing";
#endif
    // (On Windows the Linux build's make_test_card_image writes it.)
    ASSERT_TRUE(std::filesystem::exists(image_))
        << image_ << " is missing (the card_image_make test writes it)";
  }
  void TearDown() override { cardlark::DriveTable::Instance().Clear(); }

  cardlark_test::ScopedTimeZone utc_{"UTC"};
  cardlark_test::TempDir dir_;
  // Shared by every test of the run; none of them may change it.
  const std::string image_ = CARDLARK_TEST_CARD_IMAGE;
  const std::vector<std::uint8_t> stenoBak_ = cardlark_test::TestCardStenoBak();
};

TEST_F(CardImageTest, FilesInsideTheImageReadAsMtoolsReadsThem) {
  cardlark::DriveTableOptions opts;
  opts.autoDrives = false;
  opts.mappings = {{'E', image_}};
  ASSERT_TRUE(cardlark::DriveTable::Instance().Configure(opts, nullptr));

  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA("E:\\???Backup.BIN", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(found.cFileName, "ABCBackup.BIN");
  FindClose(find);

  HANDLE file = CreateFileA("E:\\STENO.BAK", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> read(stenoBak_.size() + 512);
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file, read.data(), static_cast<DWORD>(read.size()), &got, nullptr));
  read.resize(got);
  CloseHandle(file);
  EXPECT_EQ(read, stenoBak_);
#ifndef _WIN32
  // Linux only: mtools, a Linux tool, reads the file too.
  std::string error;
  const auto mtools =
      cardlark_test::ReadFileWithMtools(image_, kPartitionStart * 512ull, "steno.bak", &error);
  ASSERT_TRUE(mtools) << error;
  EXPECT_EQ(read, *mtools);
#endif
  // Nothing can be written into the image.
  EXPECT_EQ(CreateFileA("E:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST_F(CardImageTest, CliListsTheCardsJobsNewestFirst) {
  const auto before = cardlark_test::ReadHostFile(image_);
  std::istringstream in;
  std::ostringstream out, err;
  const int status = cardlark::cli::Run({"--no-auto-drives", "list", image_}, in, out, err, false);
  EXPECT_EQ(status, cardlark::cli::kExitOk) << err.str();
  EXPECT_EQ(out.str(),
            "Orlaquin Backup Card\n"
            "Job Name\tSize\n"
            "20050101-162530\t1 KB\n"
            "20050101-152530\t1 KB\n"
            "20050101-142530\t1 KB\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(cardlark_test::ReadHostFile(image_), before) << "the source is never written";
}

TEST_F(CardImageTest, CliPrintsTheCardsJobsWithTheirOwnTimes) {
  const auto before = cardlark_test::ReadHostFile(image_);
  const std::string list = dir_ / "jobs.txt";
  std::istringstream in;
  std::ostringstream out, err;
  const int status =
      cardlark::cli::Run({"--no-auto-drives", "print-list", image_, list}, in, out, err, false);
  EXPECT_EQ(status, cardlark::cli::kExitOk) << err.str();
  EXPECT_EQ(err.str(), "Print Completed\n");
  EXPECT_EQ(out.str(), "");
  // Newest first; each job's walk length is its records after the start record.
  const auto bytes = cardlark_test::ReadHostFile(list);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "VOSK.000   01-01-2005  04:25:30 PM  (0x41D6CEFA)  192\n"
            "VOSK.001   01-01-2005  03:25:30 PM  (0x41D6C0EA)  128\n"
            "VOSK.002   01-01-2005  02:25:30 PM  (0x41D6B2DA)  64\n");
  EXPECT_EQ(cardlark_test::ReadHostFile(image_), before) << "the source is never written";
}

// All-in-One writes the diskette layout, which a card's jobs do not take:
// asked for on a card, the command is refused before anything is written.
TEST_F(CardImageTest, CliRefusesAllInOneOnACard) {
  const std::string dest = dir_ / "out";
  std::filesystem::create_directories(dest);
  std::istringstream in;
  std::ostringstream out, err;
  const int status = cardlark::cli::Run(
      {"--no-auto-drives", "extract", image_, dest, "--all-in-one"}, in, out, err, false);
  EXPECT_EQ(status, cardlark::cli::kExitUsage);
  EXPECT_THAT(err.str(), ::testing::StartsWith("cardlark-cli: --all-in-one writes the diskette "
                                               "layout; a backup card's jobs are written one by "
                                               "one\n"));
  EXPECT_TRUE(std::filesystem::is_empty(dest));
}

// Linux only: loop devices, the disk service (udisks2 on D-Bus) and another
// user are Linux's.
#ifndef _WIN32
// A desktop user without rights to the card reader's device: the CLI gets
// read access from the disk service and lists what root would list.
TEST_F(CardImageTest, CliListsACardReaderTheUserMayNotOpenThroughTheDiskService) {
  cardlark_test::LoopDevice loop(dir_, image_);
  if (loop.Path().empty()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  cardlark_test::PrivateSystemBus bus(dir_);
  if (!bus.Up()) GTEST_SKIP() << "dbus-daemon is not available here";
  ASSERT_TRUE(bus.StartService("grant", loop.Path()));

  const auto got = cardlark_test::RunWithoutReadRights(loop.Path(), [&]() -> std::string {
    std::istringstream in;
    std::ostringstream out, err;
    const int status =
        cardlark::cli::Run({"--no-auto-drives", "list", loop.Path()}, in, out, err, false);
    return std::to_string(status) + "\n" + out.str() + err.str();
  });
  if (!got) GTEST_SKIP() << "no user without read rights to the loop device here";
  EXPECT_EQ(*got,
            "0\n"
            "Orlaquin Backup Card\n"
            "Job Name\tSize\n"
            "20050101-162530\t1 KB\n"
            "20050101-152530\t1 KB\n"
            "20050101-142530\t1 KB\n");
}

// The same user extracts the card's jobs from that device into a folder of
// their own.
TEST_F(CardImageTest, CliExtractsFromACardReaderTheUserMayNotOpenThroughTheDiskService) {
  cardlark_test::LoopDevice loop(dir_, image_);
  if (loop.Path().empty()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  cardlark_test::PrivateSystemBus bus(dir_);
  if (!bus.Up()) GTEST_SKIP() << "dbus-daemon is not available here";
  ASSERT_TRUE(bus.StartService("grant", loop.Path()));
  const std::string out = dir_ / "recovered";
  std::filesystem::create_directories(out);
  std::filesystem::permissions(out, std::filesystem::perms::all);

  const auto got = cardlark_test::RunWithoutReadRights(loop.Path(), [&]() -> std::string {
    std::istringstream in;
    std::ostringstream stdOut, stdErr;
    const int status = cardlark::cli::Run({"--no-auto-drives", "extract", loop.Path(), out}, in,
                                          stdOut, stdErr, false);
    return std::to_string(status) + "\n" + stdErr.str();
  });
  if (!got) GTEST_SKIP() << "no user without read rights to the loop device here";
  // Exit 0 and nothing on stderr but the run's summary.
  EXPECT_EQ(*got, "0\n3 jobs written to " + out + "/200501\n");
  for (const char* name : {"20050101-142530", "20050101-152530", "20050101-162530"}) {
    EXPECT_TRUE(std::filesystem::exists(out + "/200501/" + name + ".qmstn")) << name;
  }
}

#endif  // _WIN32

}  // namespace
