// A program's arguments as one Windows command line.
//
// Windows hands a program its command line as one string, which the program
// splits again (CommandLineToArgvW, or its C runtime, which reads it the
// same way for what is written here). Starting a program with arguments
// (ShellExecuteExW's parameters) therefore means writing each argument so
// that the split gives it back exactly: spaces, quotes and backslashes
// included.
#pragma once

#include <string>
#include <vector>

namespace cardlark {

// One argument as the split gives it back: as it is when it is not empty and
// holds no space, tab, newline, vertical tab or quote; otherwise in quotes,
// each quote preceded by a backslash, and the backslashes just before a quote
// or the closing quote doubled (elsewhere a backslash stands for itself).
std::string QuoteWindowsArgument(const std::string& argument);

// The arguments, each quoted as needed, separated by one space. The program's
// own name is not among them: the split reads the first word of a command
// line by other rules, and the system writes it.
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace cardlark
