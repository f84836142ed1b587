// Arguments written as one Windows command line: each comes back whole from
// the system's splitting (checked against CommandLineToArgvW itself in
// windows_commandline_test.cpp, under Wine).
#include "platform/commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cardlark {
namespace {

TEST(CommandLineTest, AnArgumentIsQuotedOnlyWhereTheSplitWouldChangeIt) {
  struct Case {
    std::string argument;
    std::string written;
  };
  const Case cases[] = {
      {"E:", "E:"},
      {"--drive=F=C:\\cards\\card.img", "--drive=F=C:\\cards\\card.img"},
      // A trailing backslash escapes nothing where there is no quote.
      {"C:\\cards\\", "C:\\cards\\"},
      {"", "\"\""},
      {"C:\\My Cards\\card.img", "\"C:\\My Cards\\card.img\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes before a quote are doubled, and one more escapes it.
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      // Before the closing quote they are doubled so as not to escape it.
      {"C:\\My Cards\\", "\"C:\\My Cards\\\\\""},
      {"C:\\My Cards\\\\", "\"C:\\My Cards\\\\\\\\\""},
      // Elsewhere a backslash stands for itself.
      {"\\\\server\\my share", "\"\\\\server\\my share\""},
      {"J\xC3\xB6"
       "b caf\xC3\xA9",
       "\"J\xC3\xB6"
       "b caf\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteWindowsArgument(c.argument), c.written) << c.argument;
  }
}

TEST(CommandLineTest, ArgumentsAreJoinedBySingleSpaces) {
  EXPECT_EQ(WindowsCommandLine({}), "");
  EXPECT_EQ(WindowsCommandLine({""}), "\"\"");
  EXPECT_EQ(WindowsCommandLine({"", ""}), "\"\" \"\"");
  EXPECT_EQ(WindowsCommandLine({"--drive", "E=C:\\My Cards\\", "--source", "E:", "--recovery"}),
            "--drive \"E=C:\\My Cards\\\\\" --source E: --recovery");
}

}  // namespace
}  // namespace cardlark
