// Folder texts of the logger: normalising, the environment override and the
// default log folder of this platform.
#pragma once

#include <string>

namespace kivora::logfolder {

// "/" for every "\", doubled separators collapsed, "." and ".." parts
// removed, a trailing "/" appended.
std::string normalise(const std::string& folder);

// The value of "KIVORA_LOG_DIRECTORY" without its double quotes and with a
// trailing separator, or empty when it is unset, empty or unusable.
std::string fromEnvironment();

// "/var/log/kivora/" when writable, else "$HOME/.local/state/kivora/logs/".
std::string defaultFolder();

// Makes `folder` exist (with its parents). A relative folder that does not
// exist becomes absolute below the current folder first. Returns the folder
// to use, or empty when it cannot be created.
std::string ensureExists(const std::string& folder);

}  // namespace kivora::logfolder
