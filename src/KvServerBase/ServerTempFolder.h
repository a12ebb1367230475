// The user's temporary folder of the server: $TMPDIR when set, else a folder
// of the user's own below /tmp ("kivora-<uid>", mode 0700), so that no other
// user can place or swap files the server acts on.
#pragma once

#include <string>

namespace mvr {

// Empty when no such folder can be made or the existing one is not the
// user's own private folder.
std::string userTempFolder();

// Creates an empty file with a unique name "<prefix>XXXXXX" in the user's
// temporary folder; returns its path, or empty on failure.
std::string makeUniqueTempFile(const std::string& prefix);

}  // namespace mvr
