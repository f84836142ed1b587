// Symbolic links planted by tests where the program writes.
#pragma once

#include <string>

namespace cardlark_test {

// Makes `link` a symbolic link to `target` (which need not exist; `folder`
// says whether it names a folder, which Windows links record). Returns false
// with a reason when no link is there afterwards; *notPermitted is set when
// the system refuses links to this user (Windows without the privilege to
// make them or Developer Mode), where a test of links has nothing to run on.
[[nodiscard]] bool MakeSymlink(const std::string& target, const std::string& link, bool folder,
                               std::string* error, bool* notPermitted = nullptr);

}  // namespace cardlark_test

// Plants a link in a test's body, skipping the test where the system refuses
// links to this user and failing it where no link could be made.
#define CARDLARK_MAKE_SYMLINK(target, link, folder)                                   \
  do {                                                                                \
    std::string cardlark_link_error;                                                  \
    bool cardlark_link_refused = false;                                               \
    if (!cardlark_test::MakeSymlink((target), (link), (folder), &cardlark_link_error, \
                                    &cardlark_link_refused)) {                        \
      if (cardlark_link_refused) GTEST_SKIP() << cardlark_link_error;                 \
      FAIL() << cardlark_link_error;                                                  \
    }                                                                                 \
  } while (false)
