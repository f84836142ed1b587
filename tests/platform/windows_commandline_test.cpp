// The command line the program writes for a restart, split by the system's
// own CommandLineToArgvW (under Wine): every argument comes back exactly.
#include <windows.h>
// After <windows.h>:
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/commandline.h"

namespace cardlark {
namespace {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// What the started program reads as its arguments after its name, for a
// command line of its (quoted) file name and `parameters`, as ShellExecuteExW
// hands them over.
std::vector<std::wstring> SplitAfterProgram(const std::string& parameters) {
  const std::wstring line = L"\"C:\\Program Files\\Cardlark\\cardlark.exe\" " + Widen(parameters);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

TEST(WindowsCommandLineTest, TheSystemsSplitGivesBackEveryArgument) {
  const std::vector<std::vector<std::string>> cases = {
      {"--source", "E:"},
      {"--drive", "E=C:\\My Cards\\card.img", "--output-folder", "C:\\Jobs\\", "--recovery"},
      {"--output-folder", "C:\\Recovered Jobs\\"},
      {"--output-folder", "C:\\Recovered Jobs\\\\"},
      {""},
      {"", "E:", ""},
      {"say \"hi\"", "\"", "\"\"", "\\\"", "a\\\\\"b"},
      {"\\\\server\\my share\\", "C:\\"},
      {"tab\there", "two  spaces", " leading", "trailing "},
      {"J\xC3\xB6"
       "b \xE2\x80\x93 caf\xC3\xA9",
       "--drive=F=C:\\\xC3\xA9t\xC3\xA9\\card.img"},
  };
  for (const std::vector<std::string>& args : cases) {
    const std::string parameters = WindowsCommandLine(args);
    SCOPED_TRACE(parameters);
    std::vector<std::wstring> expected;
    for (const std::string& a : args) expected.push_back(Widen(a));
    EXPECT_EQ(SplitAfterProgram(parameters), expected);
  }
}

}  // namespace
}  // namespace cardlark
