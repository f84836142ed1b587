// The folder offered for recovered jobs: "Cardlark" in the user's documents
// folder as the environment or user-dirs.dirs names it, else in the home
// folder.
#include "platform/userfolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cardlark_test/env.h"
#include "cardlark_test/temp_dir.h"

namespace cardlark {
namespace {

using cardlark_test::ScopedEnv;

// Each case builds a small home folder in a temporary one, points the environment at it and
// compares the folder named. The variable wins over the file, the file over the home folder, and a
// candidate that is relative or does not exist is passed over.
TEST(UserFolders, RecoveredJobsGoBelowTheDocumentsFolderTheUserNamed) {
  struct Case {
    const char* what;
    // No value and an empty string are different states, hence the optional.
    std::optional<std::string> documentsVariable;  // "<T>" stands for the temporary folder
    std::optional<std::string> configHome;
    const char* userDirsAt;  // the folder holding user-dirs.dirs, below <T>; null: none
    std::string userDirs;
    // A documents folder counts only if it exists, so a case that expects one must list it here.
    std::vector<std::string> folders;  // made below <T>
    std::string expected;
  };
  // Where the variable and the file disagree, both folders are made, so that the order of
  // preference decides and not which one exists. The case with two lines does the same for the old
  // and new folder.
  const Case cases[] = {
      {"the variable", "<T>/Docs", std::nullopt, nullptr, "", {"Docs"}, "<T>/Docs/Cardlark"},
      {"the variable over the file",
       "<T>/Docs",
       std::nullopt,
       "home/.config",
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       {"Docs", "home/Dokumente"},
       "<T>/Docs/Cardlark"},
      {"the file below the home folder",
       std::nullopt,
       std::nullopt,
       "home/.config",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       {"home/Dokumente"},
       "<T>/home/Dokumente/Cardlark"},
      {"the file below XDG_CONFIG_HOME, an absolute path",
       std::nullopt,
       "<T>/config",
       "config",
       "XDG_DOCUMENTS_DIR=\"<T>/papers\"\n",
       {"papers"},
       "<T>/papers/Cardlark"},
      {"the file's last line counts",
       std::nullopt,
       std::nullopt,
       "home/.config",
       "XDG_DOCUMENTS_DIR=\"$HOME/old\"\nXDG_DOCUMENTS_DIR=\"$HOME/new\"\n",
       {"home/old", "home/new"},
       "<T>/home/new/Cardlark"},
      {"a line put out of use",
       std::nullopt,
       std::nullopt,
       "home/.config",
       "#XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
       {"home/Documents"},
       "<T>/home/Cardlark"},
      {"a documents folder that is not there",
       std::nullopt,
       std::nullopt,
       "home/.config",
       "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
       {},
       "<T>/home/Cardlark"},
      {"a relative variable is no folder",
       "Docs",
       std::nullopt,
       nullptr,
       "",
       {},
       "<T>/home/Cardlark"},
      {"nothing named", std::nullopt, std::nullopt, nullptr, "", {}, "<T>/home/Cardlark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cardlark_test::TempDir dir;
    const std::string t = dir.path();
    // Every mark is replaced, searching from the start each time. This ends because the temporary
    // path put in does not itself contain the mark.
    auto expand = [&t](std::string s) {
      for (std::size_t at = s.find("<T>"); at != std::string::npos; at = s.find("<T>"))
        s.replace(at, 3, t);
      return s;
    };
    // A missing value stays missing, so that a variable the case leaves out does not turn into an
    // empty one.
    auto expandOptional = [&expand](const std::optional<std::string>& s) {
      return s ? std::optional<std::string>(expand(*s)) : std::nullopt;
    };
    // The home folder is there in every case, since it is what the last resort is built on.
    std::filesystem::create_directories(t + "/home");
    for (const std::string& folder : c.folders)
      std::filesystem::create_directories(t + "/" + folder);
    // Only the mark is expanded before writing. $HOME goes into the file as it stands, so that the
    // code under test has to resolve it.
    if (c.userDirsAt != nullptr) {
      dir.WriteText(std::string(c.userDirsAt) + "/user-dirs.dirs", expand(c.userDirs));
    }
    // All three variables are set or withheld in every case, so the settings of whoever runs the
    // tests cannot decide the result. The objects are named so that they last until the end of the
    // pass, over both calls below.
    const ScopedEnv home("HOME", t + "/home");
    const ScopedEnv documents("XDG_DOCUMENTS_DIR", expandOptional(c.documentsVariable));
    const ScopedEnv config("XDG_CONFIG_HOME", expandOptional(c.configHome));
    EXPECT_EQ(RecoveredJobsFolder(), expand(c.expected));
    // The call is made again and its result looked up on disk. No case lists a Cardlark folder, so
    // one found here would have been made by the call itself.
    EXPECT_FALSE(std::filesystem::exists(RecoveredJobsFolder())) << "only named, never made";
  }
}

}  // namespace
}  // namespace cardlark
