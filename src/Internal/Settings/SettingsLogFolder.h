// The log folder that the settings file names, for the process logger.
#pragma once

#include <string>

namespace kivora {

// The "log_dir" attribute of the settings file at settingsFilePath, or of
// the first readable default settings file (the user's, then the all-users
// file) when the path is empty. Empty when no file can be read, the root
// names no folder, or the folder is a Windows drive path, which has no
// meaning here (the logger then uses its default folder). Reads only: it
// neither logs nor copies the file, since the logger calls it while it
// works out where to write.
std::string readSettingsLogFolder(const std::string& settingsFilePath);

}  // namespace kivora
