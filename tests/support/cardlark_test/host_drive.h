// The drive of the tests' temporary folder, for tests that empty the drive
// table and still name host files.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>

#include "platform/drivetable.h"

namespace cardlark_test {

// On Windows a host path is a drive path ("C:\Users\x\Temp\..."), read
// through the drive table: a test that empties the table and then opens its
// temporary files by host path needs their drive back. Adds the drive the
// temporary folder is on, as the machine's drives give it (a fixed drive
// whose root folder is "C:/"). On Linux host paths ("/tmp/...") do not pass
// through the table, and nothing is added.
inline void AddTempFolderDrive() {
#ifdef _WIN32
  const std::string temp = std::filesystem::temp_directory_path().string();
  if (temp.size() < 2 || temp[1] != ':') return;  // a share's path names no drive
  cardlark::DriveInfo drive;
  drive.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(temp[0])));
  drive.type = DRIVE_FIXED;
  drive.rootDir = std::string(1, drive.letter) + ":/";
  drive.source = std::string(1, drive.letter) + ":\\";
  drive.fromMachine = true;
  cardlark::DriveTable::Instance().AddDrive(drive);
#endif
}

}  // namespace cardlark_test
