// CFile over the platform's file calls, its errors as the framework reports
// them, and the Save As dialog.
#include "framework/core/cfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/filedialog.h"
#include "test_dialogs.h"

namespace cardlark::test {
namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed with all its contents at the end of the scope. The
// tests declare it first, so it is destroyed after the files and dialogs that use it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X's in place with a unique suffix, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/cardlark_cfile_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Only builds the path; nothing is created on disk.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(CFile, WritesReadsSeeksAndMeasures) {
  TempDir dir;
  const std::string path = dir / "FILE.101";
  CFile out;
  ASSERT_TRUE(out.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
  out.Write("abcdefgh", 8);
  EXPECT_EQ(out.GetLength(), 8u);
  // Seeking to 2 puts the next write over "cd", so "abcdefgh" becomes "abXYefgh" and the length
  // stays 8.
  EXPECT_EQ(out.Seek(2, CFile::begin), 2u);
  out.Write("XY", 2);
  out.Close();

  CFile in;
  ASSERT_TRUE(in.Open(path.c_str(), CFile::modeRead | CFile::typeBinary));
  // The zeroed buffer is larger than the file, so the 8 bytes read are followed by a terminator,
  // which the string comparison needs.
  char buf[16] = {};
  EXPECT_EQ(in.Read(buf, sizeof buf), 8u);
  EXPECT_STREQ(buf, "abXYefgh");
  EXPECT_EQ(in.Read(buf, sizeof buf), 0u);  // at the end
  in.Close();

  // modeCreate empties an existing file.
  ASSERT_TRUE(out.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
  EXPECT_EQ(out.GetLength(), 0u);
}

TEST(CFile, OpenFailureFillsTheException) {
  TempDir dir;
  CFile f;
  CFileException e;
  // The cause arrives through the optional last argument, while the call itself only answers
  // false.
  EXPECT_FALSE(f.Open((dir / "missing.bak").c_str(), CFile::modeRead | CFile::typeBinary, &e));
  EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
  EXPECT_FALSE(f.IsOpen());
}

TEST(CFile, StatusSetsTheLastWriteTimeAndKeepsTheSize) {
  TempDir dir;
  const std::string path = dir / "FILE.102";
  // The temporary stream closes at the end of this statement, so the 5 bytes are in the file
  // before its status is read.
  std::ofstream(path) << "12345";
  CFileStatus st;
  ASSERT_TRUE(CFile::GetStatus(path.c_str(), st));
  EXPECT_EQ(st.m_size, 5u);
  // Only the time is altered; the other fields go back as they were read.
  st.m_mtime = CTime(1104541200);  // 2005-01-01 01:00:00 UTC
  CFile::SetStatus(path.c_str(), st);
  // A second status object makes sure the time checked comes from the file and not from the value
  // set above.
  CFileStatus again;
  ASSERT_TRUE(CFile::GetStatus(path.c_str(), again));
  EXPECT_EQ(again.m_mtime.GetTime(), 1104541200);
  EXPECT_FALSE(CFile::GetStatus((dir / "none").c_str(), again));
}

// A step that writes to a full device: the framework reports the error and
// the step ends without its continuation; the operator then cancels.
class WritingDialog : public CDialog {
 public:
  WritingDialog() : CDialog(kWorkerTemplate) {}
  int stepsRun = 0;
  bool continued = false;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Posts the first step; each later one would have to be posted by the step before it.
    PostMessage(WM_TESTSTEP, 0, 0);
    return TRUE;
  }
  LRESULT OnStep(WPARAM, LPARAM) {
    ++stepsRun;
    CFile file;
    if (!file.Open("/dev/full", CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary)) {
      return 0;
    }
    char block[512] = {};
    // /dev/full opens normally but refuses writes for lack of space. The error leaves the handler
    // here, so neither the flag nor the next post below is reached, and the dialog stays open with
    // no step pending.
    file.Write(block, sizeof block);
    continued = true;
    PostMessage(WM_TESTSTEP, 0, 0);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
// clang-format off
BEGIN_MESSAGE_MAP(WritingDialog, CDialog)
  ON_MESSAGE(WM_TESTSTEP, OnStep)
END_MESSAGE_MAP()
// clang-format on

TEST(CFile, AFullDiskIsReportedAndEndsTheStep) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  BackendScope scope;
  // Scripted before DoModal, which does not return until the dialog has ended; without this click
  // nothing would cancel it after the failed step.
  scope.ui.Click(kWorkerTemplate, IDCANCEL);
  WritingDialog dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.stepsRun, 1);
  EXPECT_FALSE(dlg.continued);
  ASSERT_EQ(scope.ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(scope.ui.MessageBoxes()[0].text, "Disk full while writing /dev/full.");
  EXPECT_EQ(scope.ui.MessageBoxes()[0].caption, "Cardlark");
  EXPECT_EQ(scope.ui.MessageBoxes()[0].Icon(), MB_ICONEXCLAMATION);
}

TEST(SaveAs, AddsTheDefaultExtensionAndAsksBeforeReplacing) {
  TempDir dir;
  std::ofstream(dir / "jobs.txt") << "old";
  BackendScope scope;
  // "jobs" has no extension and becomes jobs.txt, which exists, so the question comes up and No
  // leads to the second answer. "new.list" keeps its own extension and names no existing file, so
  // it is accepted without a question: two file dialogs, one message box.
  scope.ui.AnswerFile(dir / "jobs").AnswerFile(dir / "new.list");
  scope.ui.AnswerMessageBox(IDNO);  // do not replace jobs.txt: asked again
  // FALSE asks for a Save As dialog rather than an Open one.
  CFileDialog dlg(FALSE, "txt", "", OFN_OVERWRITEPROMPT, "Text (*.txt)|*.txt||");
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetPathName(), (dir / "new.list").c_str());
  EXPECT_EQ(dlg.GetFileExt(), "list");
  ASSERT_EQ(scope.ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(scope.ui.MessageBoxes()[0].text,
            dir / "jobs.txt" + " already exists.\nDo you want to replace it?");
  EXPECT_EQ(scope.ui.MessageBoxes()[0].caption, "Save As");
  ASSERT_EQ(scope.ui.FileDialogs().size(), 2u);
  EXPECT_EQ(scope.ui.FileDialogs()[0].request.defaultExtension, "txt");
  EXPECT_EQ(scope.ui.FileDialogs()[0].request.filter, "Text (*.txt)|*.txt||");

  // No answer: cancelled.
  CFileDialog again(FALSE, "txt", "", OFN_OVERWRITEPROMPT, "Text (*.txt)|*.txt||");
  // Both scripted answers were used up by the first dialog, so this one finds none.
  EXPECT_EQ(again.DoModal(), IDCANCEL);
}

}  // namespace
}  // namespace cardlark::test
