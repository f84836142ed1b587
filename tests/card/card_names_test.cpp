// Where a job's files go when names are taken or something is planted in
// their place: the next free name, --overwrite, links that are never written
// through, and the files of an export stopped midway.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "card_test_util.h"
#include "cardlark_test/links.h"
#include "platform/host.h"

namespace cardtest {
namespace {

namespace fs = std::filesystem;
using cardlark::ReadLe32;
using cardlark::testsupport::AprPacket;
using cardlark::testsupport::AudioPacket;
using cardlark::testsupport::MakePattern;
using cardlark::testsupport::MakeStrokeEntries;
using cardlark::testsupport::StrokePacket;
using cardlark_test::ReadHostFile;

using Bytes = std::vector<std::uint8_t>;

// The system's device that takes any write and keeps nothing.
#ifdef _WIN32
const std::string kNullDevice = "\\\\.\\NUL";
#else
const std::string kNullDevice = "/dev/null";
#endif

constexpr std::uint32_t kT0 = 1106490330;  // 2005-01-23 14:25:30
const std::string kStem = "200501/20050123-142530";

// One job with strokes, audio and .qmapr data; `strokes` tells it apart.
CardJob FullJob(std::uint32_t time, std::size_t strokes) {
  return CardJob{time,
                 {StrokePacket(MakeStrokeEntries(strokes)), AudioPacket(MakePattern(130, 2)),
                  AprPacket(MakePattern(20, 3))},
                 true,
                 {},
                 0};
}

class CardNamesTest : public CardTest {
 protected:
  // Exports the jobs at `starts` in one run (one open of the card).
  void ExportRun(const CardImageBuilder& image, const std::vector<std::uint32_t>& starts,
                 bool overwrite = false) {
    MapOutputDrive();
    auto card = LocatedCard(image);
    card->m_bOverwrite = overwrite;
    for (const std::uint32_t start : starts) {
      ASSERT_EQ(ExportJob(*card, image.AbsoluteSector(start)), 0);
      names_.push_back(card->m_strExportName.str());
      renamed_.push_back(card->ExportRenamed());
    }
    failure_ = card->m_outputFailure.failed
                   ? card->m_outputFailure.path.str() + "\n" + card->m_outputFailure.reason
                   : "";
    card->CloseDevice();
  }
  // The stroke count in a steno file's header; -1 when it is missing.
  long Strokes(const std::string& rel) const {
    const Bytes b = ReadHostFile(OutPath(rel));
    return b.size() < 640 ? -1 : static_cast<long>(ReadLe32(b.data() + 516));
  }
  bool AllThree(const std::string& stem) const {
    return fs::exists(OutPath(stem + ".qmstn")) && fs::exists(OutPath(stem + ".wav")) &&
           fs::exists(OutPath(stem + ".qmapr"));
  }

  std::vector<std::string> names_;
  std::vector<bool> renamed_;
  std::string failure_;
};

// A second run into the same folder keeps the first run's files and writes
// the job under the next free name; --overwrite replaces them instead.
TEST_F(CardNamesTest, SecondRunTakesTheNextFreeNameUnlessOverwriting) {
  CardImageBuilder image;
  image.AddJob(FullJob(kT0, 7));
  ExportRun(image, {0});
  ExportRun(image, {0});
  ExportRun(image, {0});
  EXPECT_EQ(names_, (std::vector<std::string>{"20050123-142530", "20050123-142530-2",
                                              "20050123-142530-3"}));
  EXPECT_EQ(renamed_, (std::vector<bool>{false, true, true}));
  for (const std::string& stem : {kStem, kStem + "-2", kStem + "-3"}) {
    EXPECT_TRUE(AllThree(stem)) << stem;
    EXPECT_EQ(Strokes(stem + ".qmstn"), 7) << stem;
  }
  // The first run's file, changed since, is replaced only with --overwrite.
  fs::resize_file(OutPath(kStem + ".qmstn"), 10);
  names_.clear();
  ExportRun(image, {0}, true);
  EXPECT_EQ(names_, (std::vector<std::string>{"20050123-142530"}));
  EXPECT_EQ(Strokes(kStem + ".qmstn"), 7);
  EXPECT_FALSE(fs::exists(OutPath(kStem + "-4.qmstn")));
  EXPECT_EQ(failure_, "");
}

#ifndef _WIN32
// The name checks of a run's jobs look each name up in the month folder's
// listing read once, not by listing the folder again for each of a job's
// three files; a name taken in another case, or by a file another program
// puts there between two jobs, still moves the job to the next name.
TEST_F(CardNamesTest, ManyJobsOfOneMonthListTheirFolderOnce) {
  constexpr std::uint32_t kJobs = 60;
  CardImageBuilder image;
  std::vector<std::uint32_t> starts;
  for (std::uint32_t i = 0; i < kJobs; ++i)
    starts.push_back(image.AddJob(FullJob(kT0 + 60 * i, 2)).startIndex);
  fs::create_directories(OutPath("200501"));
  out_.WriteText("200501/20050123-143030.QMAPR", "keep");  // job 5's name
  const std::vector<std::uint32_t> firstHalf(starts.begin(), starts.begin() + kJobs / 2);
  const std::vector<std::uint32_t> secondHalf(starts.begin() + kJobs / 2, starts.end());
  const std::uint64_t before = cardlark::host::FoldersListed();
  ExportRun(image, firstHalf);
  EXPECT_LE(cardlark::host::FoldersListed() - before, 2u);

  // Job 40's name taken in another case between two runs; the folder's
  // modification time a clock tick later, as another program's change leaves it.
  out_.WriteText("200501/20050123-150530.Wav", "keep");
  const fs::path month = OutPath("200501");
  fs::last_write_time(month, fs::last_write_time(month) + std::chrono::minutes(1));
  ExportRun(image, secondHalf);
  EXPECT_LE(cardlark::host::FoldersListed() - before, 4u);

  ASSERT_EQ(names_.size(), kJobs);
  EXPECT_EQ(names_[5], "20050123-143030-2");
  EXPECT_EQ(names_[40], "20050123-150530-2");
  for (std::uint32_t i = 0; i < kJobs; ++i) {
    if (i == 5 || i == 40) continue;
    EXPECT_EQ(names_[i].find('-', 9), std::string::npos) << names_[i];
  }
  EXPECT_EQ(ReadHostFile(OutPath("200501/20050123-143030.QMAPR")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(ReadHostFile(OutPath("200501/20050123-150530.Wav")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(failure_, "");
}
#endif

// A name is free only when all three of its files are: any one of them, a
// dangling link included, takes the name.
class CardNameTakenTest : public CardNamesTest {
 protected:
  // Clears the month folder, runs `plant` in it, exports the job and checks
  // that it went under the next name and that nothing else changed.
  void ExpectNextName(const CardImageBuilder& image, const std::function<void()>& plant) {
    fs::remove_all(OutPath("200501"));
    fs::remove_all(OutPath("elsewhere"));
    fs::create_directories(OutPath("200501"));
    plant();
    if (HasFatalFailure() || IsSkipped()) return;
    names_.clear();
    ExportRun(image, {0});
    EXPECT_EQ(names_, (std::vector<std::string>{"20050123-142530-2"}));
    EXPECT_TRUE(AllThree(kStem + "-2"));
    EXPECT_FALSE(fs::exists(OutPath("elsewhere/made")));
    EXPECT_EQ(failure_, "");
  }
};

TEST_F(CardNameTakenTest, ByAnyOneOfTheThreeFiles) {
  CardImageBuilder image;
  image.AddJob(FullJob(kT0, 5));
  // Names that differ only in case are the same name (as on the card readers'
  // and Windows' file systems).
  for (const char* ext : {".qmstn", ".wav", ".qmapr", ".QMSTN", ".Wav", ".QMAPR"}) {
    SCOPED_TRACE(ext);
    ExpectNextName(image, [&] { out_.WriteText(kStem + ext, "keep"); });
    EXPECT_EQ(ReadHostFile(OutPath(kStem + ext)), (Bytes{'k', 'e', 'e', 'p'}));
  }
}

TEST_F(CardNameTakenTest, ByADanglingLink) {
  CardImageBuilder image;
  image.AddJob(FullJob(kT0, 5));
  for (const char* ext : {".wav", ".qmapr"}) {
    SCOPED_TRACE(std::string(ext) + " (dangling link)");
    ExpectNextName(image, [&] {
      CARDLARK_MAKE_SYMLINK(OutPath("elsewhere/made"), OutPath(kStem + ext), false);
    });
    if (IsSkipped()) return;
  }
}

// Jobs stamped in the same second (a writer whose clock was reset) are all
// written, --overwrite or not.
TEST_F(CardNamesTest, SameSecondJobsAreAllWritten) {
  CardImageBuilder image;
  image.AddJob(FullJob(kT0, 3));  // records 0..
  const PlacedJob second = image.AddJob(FullJob(kT0, 4));
  const PlacedJob third = image.AddJob(FullJob(kT0, 6));
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "--overwrite" : "default");
    fs::remove_all(OutPath("200501"));
    names_.clear();
    ExportRun(image, {0, second.startIndex, third.startIndex}, overwrite);
    EXPECT_EQ(names_, (std::vector<std::string>{"20050123-142530", "20050123-142530-2",
                                                "20050123-142530-3"}));
    EXPECT_EQ(Strokes(kStem + ".qmstn"), 3);
    EXPECT_EQ(Strokes(kStem + "-2.qmstn"), 4);
    EXPECT_EQ(Strokes(kStem + "-3.qmstn"), 6);
  }
}

// Each kind of link planted where a job's file or month folder goes: with
// --overwrite the export stops naming it; nothing is ever written through.
TEST_F(CardNamesTest, PlantedLinksAreNeverWrittenThrough) {
  CardImageBuilder image;
  image.AddJob(FullJob(kT0, 5));
  const std::string elsewhere = OutPath("elsewhere");
  struct Case {
    const char* what;
    std::string at;  // below F:
    std::string target;
  };
  const Case cases[] = {
      {"steno file to a file", kStem + ".qmstn", elsewhere + "/victim"},
      {"audio file to a file", kStem + ".wav", elsewhere + "/victim"},
      {"apr file dangling", kStem + ".qmapr", elsewhere + "/made"},
      {"steno file to a device", kStem + ".qmstn", kNullDevice},
      {"month folder to a folder", "200501", elsewhere},
      {"month folder dangling", "200501", elsewhere + "/made"},
  };
  for (const Case& c : cases) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (overwrite ? ", --overwrite" : ""));
      fs::remove_all(OutPath("200501"));
      fs::remove_all(elsewhere);
      out_.WriteText("elsewhere/victim", "keep");
      if (c.at != "200501") fs::create_directories(OutPath("200501"));
      CARDLARK_MAKE_SYMLINK(c.target, OutPath(c.at), c.at == "200501");
      MapOutputDrive();
      auto card = LocatedCard(image);
      card->m_bOverwrite = overwrite;
      static_cast<void>(ExportJob(*card, image.AbsoluteSector(0)));
      const auto& failure = card->m_outputFailure;
      const bool folderLink = c.at == "200501";
      if (overwrite || folderLink) {
        // The link is in the way: the export names it and writes nothing through it.
        ASSERT_TRUE(failure.failed);
        const std::string link = OutPath(c.at);
        EXPECT_EQ(failure.reason, cardlark::host::ShownPath(link) +
                                      " is a symbolic link; nothing was written to it");
      } else {
        // Without --overwrite the link takes the name: the job goes under the next.
        EXPECT_FALSE(failure.failed) << failure.reason;
        EXPECT_TRUE(AllThree(kStem + "-2"));
      }
      card->CloseDevice();
      EXPECT_EQ(ReadHostFile(elsewhere + "/victim"), (Bytes{'k', 'e', 'e', 'p'}));
      EXPECT_FALSE(fs::exists(elsewhere + "/made"));
      EXPECT_FALSE(fs::exists(elsewhere + "/20050123-142530.qmstn"));
      EXPECT_TRUE(fs::is_symlink(OutPath(c.at)));
    }
  }
}

// An export stopped midway (Cancel) closes the job's files with headers that
// count what they hold.
TEST_F(CardNamesTest, StoppedExportLeavesHeadersThatAgreeWithTheFiles) {
  CardImageBuilder image;
  image.AddJob(CardJob{kT0,
                       {StrokePacket(MakeStrokeEntries(60)), AudioPacket(MakePattern(650, 1)),
                        StrokePacket(MakeStrokeEntries(60)), AudioPacket(MakePattern(650, 2))},
                       true,
                       {},
                       0});
  MapOutputDrive();
  auto card = LocatedCard(image);
  card->m_dwCursor = image.AbsoluteSector(0);
  ASSERT_EQ(card->BeginJobExport(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(card->ExportNextRecord(), 0);
  card->FinishStoppedExport();
  EXPECT_EQ(card->m_hStenoFile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(card->m_hWavFile, INVALID_HANDLE_VALUE);
  card->CloseDevice();
  const Bytes steno = ReadHostFile(OutPath(kStem + ".qmstn"));
  ASSERT_GE(steno.size(), 640u);
  EXPECT_EQ(ReadLe32(steno.data() + 516) * 8u, steno.size() - 640u);
  EXPECT_GT(ReadLe32(steno.data() + 516), 0u);
  const Bytes wav = ReadHostFile(OutPath(kStem + ".wav"));
  ASSERT_GE(wav.size(), 60u);
  EXPECT_EQ(ReadLe32(wav.data() + 56), wav.size() - 60u);
  EXPECT_EQ(ReadLe32(wav.data() + 4), wav.size() - 8u);
  EXPECT_GT(wav.size(), 60u);
}

}  // namespace
}  // namespace cardtest
