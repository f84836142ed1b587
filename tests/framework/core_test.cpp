// The core on its own, linked without the dialog framework: its exceptions
// report through whatever reporter is installed, or to standard error, and
// CString reads the string table.
#include <gtest/gtest.h>

#include <string>

#include "framework/core/cfile.h"
#include "framework/core/cstring.h"
#include "framework/core/exception.h"
#include "framework/core/stringtable.h"

namespace {

struct Report {
  std::string text;
  UINT type = 0;
};
Report g_lastReport;

int RecordReport(const char* text, UINT nType) {
  g_lastReport = {text, nType};
  return 7;
}

// Installs a reporter for one test and puts the one before back.
class ReporterScope {
 public:
  explicit ReporterScope(cardlark::ErrorReporter reporter)
      : previous_(cardlark::InstallErrorReporter(reporter)) {}
  ~ReporterScope() { cardlark::InstallErrorReporter(previous_); }
  ReporterScope(const ReporterScope&) = delete;
  ReporterScope& operator=(const ReporterScope&) = delete;

 private:
  cardlark::ErrorReporter previous_;
};

TEST(CoreTest, WithoutTheFrameworkNoReporterIsInstalled) {
  // This program links the core alone: nothing installed a message box.
  const cardlark::ErrorReporter before = cardlark::InstallErrorReporter(nullptr);
  EXPECT_EQ(before, nullptr);
}

TEST(CoreTest, FileErrorWithoutAReporterGoesToStandardErrorOnly) {
  ReporterScope none(nullptr);
  const CFileException e(CFileException::diskFull, ERROR_DISK_FULL, "F:\\FILE.101");
  testing::internal::CaptureStderr();
  const int answer = e.ReportError();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Disk full while writing F:\\FILE.101.\n");
  EXPECT_EQ(answer, 0);
}

TEST(CoreTest, FileErrorReportsItsTextAndBoxKindThroughTheReporter) {
  ReporterScope recording(&RecordReport);
  const CFileException e(CFileException::fileNotFound, ERROR_FILE_NOT_FOUND, "X:\\steno.bak");
  EXPECT_EQ(e.ReportError(MB_ICONERROR), 7);
  EXPECT_EQ(g_lastReport.text, "X:\\steno.bak was not found.");
  EXPECT_EQ(g_lastReport.type, MB_ICONERROR);
  EXPECT_EQ(e.ReportError(), 7);
  EXPECT_EQ(g_lastReport.type, MB_ICONEXCLAMATION) << "the default box kind";
}

TEST(CoreTest, LoadStringReadsTheStringTable) {
  cardlark::AddString(60001, "Job Name");
  CString text;
  EXPECT_TRUE(text.LoadString(60001));
  EXPECT_EQ(text, "Job Name");
  text = "left over";
  EXPECT_FALSE(text.LoadString(60002));
  EXPECT_TRUE(text.IsEmpty());
}

}  // namespace

// A formatted text is whole at every length, on either side of the stack
// buffer short texts are formatted in.
TEST(CoreTest, FormatGivesTheWholeTextAtEveryLength) {
  for (const int length : {0, 1, 254, 255, 256, 257, 4000}) {
    const std::string filler(static_cast<std::size_t>(length), 'x');
    CString text;
    text.Format("%s|%d", filler.c_str(), length);
    EXPECT_EQ(text.str(), filler + "|" + std::to_string(length)) << "length " << length;
  }
  CString date;
  date.Format("%02d-%02d-%04d  %02d:%02d:%02d %s", 7, 4, 2026, 9, 5, 3, "AM");
  EXPECT_EQ(date.str(), "07-04-2026  09:05:03 AM");
}
