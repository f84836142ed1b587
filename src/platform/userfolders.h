// Where the user keeps documents, and the folder the window offers for
// recovered jobs when no destination drive is there.
#pragma once

#include <string>

namespace cardlark {

// The user's documents folder: $XDG_DOCUMENTS_DIR, else its line in
// user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config); empty when neither names
// one, or the folder named is not there.
std::string UserDocumentsFolder();

// "Cardlark" in the user's documents folder, else in the home folder
// ($HOME, else the password database's entry); empty when neither is known.
// The folder itself may not exist yet.
std::string RecoveredJobsFolder();

}  // namespace cardlark
