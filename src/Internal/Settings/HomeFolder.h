// Profile folders that hold the settings file, and the profile folder of
// the system account.
#pragma once

#include <string>

namespace kivora {

// Kinds of getHomeFolder: the variable read, and the folder used when it is
// not set.
enum HomeFolderKind : int {
    kUserHome = 0,       // "UserProfile", else $HOME
    kAllUsersHome = 1,   // "AllUsersProfile", else /var/lib/kivora
    kAllUsersHome2 = 2,  // the same as kAllUsersHome
    kKivoraHome = 3,     // "KIVORA_HOME", no fallback
};

// The folder of that kind; false (folder unchanged) for an unknown kind or
// when it cannot be found. A folder that equals the system account's profile
// folder (in any letter case) gives the all-users folder instead, so that a
// process running as the system account keeps its file with all users.
bool getHomeFolder(int kind, std::string& folder);
// getHomeFolder, then "/" and name appended.
bool getHomeSubfolder(int kind, const std::string& name, std::string& folder);

// The profile folder of the system account (the home folder of user 0),
// read once and kept; empty when it is unknown.
const std::string& getSystemProfileFolder();

}  // namespace kivora
