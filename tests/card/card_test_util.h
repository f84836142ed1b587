// Shared pieces of the card reader tests: mapping a built card to drive E,
// opening a reader on it, and walking or exporting jobs the way the Reading and
// Extracting dialogs do.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/readquarnobackupsdcard.h"
#include "card_image_builder.h"
#include "cardlark_test/host_drive.h"
#include "cardlark_test/temp_dir.h"
#include "platform/drivetable.h"

namespace cardtest {

using cardlark::DriveTable;
using cardlark::testsupport::CardImageBuilder;
using cardlark::testsupport::CardJob;
using cardlark::testsupport::CardLayout;
using cardlark::testsupport::PlacedJob;

constexpr int kDriveE = 4;
constexpr int kDriveF = 5;

class CardTest : public ::testing::Test {
 protected:
  // No drive but those a test maps (and, on Windows, the temporary folder's,
  // through which host paths are read there).
  void SetUp() override {
    DriveTable::Instance().Clear();
    cardlark_test::AddTempFolderDrive();
  }
  void TearDown() override { DriveTable::Instance().Clear(); }

  // Output folder drive F: (a directory of the test's temporary folder).
  void MapOutputDrive() {
    std::string err;
    ASSERT_TRUE(DriveTable::Instance().Configure({{{'F', out_.path()}}, false, ""}, &err)) << err;
    cardlark_test::AddTempFolderDrive();
  }
  static void MapCard(const CardImageBuilder& image, char letter = 'E') {
    DriveTable::Instance().MapMemoryDisk(letter, DRIVE_REMOVABLE, image.BuildDevice());
  }
  static std::unique_ptr<CReadQuarnoBackupSDCard> OpenCard(int drive = kDriveE) {
    auto card = std::make_unique<CReadQuarnoBackupSDCard>();
    card->m_nSourceDrive = drive;
    card->m_nDestDrive = kDriveF;
    card->BuildCrcTable();
    card->OpenDevice();
    return card;
  }
  // Maps the card, opens it and locates it; the location must succeed.
  static std::unique_ptr<CReadQuarnoBackupSDCard> LocatedCard(const CardImageBuilder& image) {
    MapCard(image);
    auto card = OpenCard();
    EXPECT_EQ(card->LocateBackup(), 0);
    return card;
  }
  // The month folder's path on the host for a job stamped as given.
  std::string OutPath(const std::string& rel) const { return out_ / rel; }

  cardlark_test::TempDir out_;
};

struct WalkStep {
  int result;
  std::string name;
  DWORD cursorBefore;
  DWORD lengthBefore;  // m_dwJobLength before the call, as the scan takes the job's size
};

// Walks as the scan does: from the write position, one call at a time, until a
// call returns anything but 0 (or maxSteps calls, which a test treats as a hang).
inline std::vector<WalkStep> Walk(CReadQuarnoBackupSDCard& card, int maxSteps = 100000) {
  std::vector<WalkStep> steps;
  card.m_dwCursor = card.m_dwWritePos;
  card.m_dwJobLength = 0;
  for (int i = 0; i < maxSteps; ++i) {
    char name[256] = "";
    WalkStep step{0, "", card.m_dwCursor, card.m_dwJobLength};
    step.result = card.ScanJobBackward(name);
    step.name = name;
    steps.push_back(step);
    if (step.result != 0) break;
  }
  return steps;
}

// The names produced by a walk, in order.
inline std::vector<std::string> WalkNames(const std::vector<WalkStep>& steps) {
  std::vector<std::string> names;
  for (const auto& s : steps) {
    if (!s.name.empty()) names.push_back(s.name);
  }
  return names;
}

// Exports the job whose start record is at `sector` as the extraction does:
// BeginJobExport (once more after EndJobExport when no steno file opened), then
// ExportNextRecord until it reports the end, then EndJobExport. Returns the
// result of the last BeginJobExport; *pRecords receives the records passed on.
inline int ExportJob(CReadQuarnoBackupSDCard& card, DWORD sector, int* pRecords = nullptr,
                     int maxRecords = 1000000) {
  card.m_dwCursor = sector;
  int r = card.BeginJobExport();
  if (card.m_hStenoFile == INVALID_HANDLE_VALUE) {
    static_cast<void>(card.EndJobExport());
    r = card.BeginJobExport();
  }
  int records = 0;
  if (r == 0) {
    while (records < maxRecords) {
      ++records;
      if (card.ExportNextRecord() != 0) break;
    }
    static_cast<void>(card.EndJobExport());
  }
  if (pRecords) *pRecords = records;
  return r;
}

}  // namespace cardtest
