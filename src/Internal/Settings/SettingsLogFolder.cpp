/*
 * Reads the log folder name straight from a settings file for the logger. It uses its own
 * short-lived document instead of a Settings object, whose loading would log messages and might
 * write a copy of the file.
 */
#include "Internal/Settings/SettingsLogFolder.h"

#include "Internal/Settings/HomeFolder.h"
#include "Internal/Settings/Settings.h"
#include "Internal/Settings/SettingsXml.h"

namespace kivora {

namespace {

// True for "c:\Kivora\logs" or "D:", false for "/var/log".
bool isDrivePath(const std::string& folder)
{
    return folder.size() >= 2 && folder[1] == ':' &&
           ((folder[0] >= 'a' && folder[0] <= 'z') || (folder[0] >= 'A' && folder[0] <= 'Z'));
}

bool readLogDir(const std::string& path, std::string& folder)
{
    SettingsDocument document(path);
    if (!document.load())
        return false;
    readStringAttribute(document.xml().FirstChildElement("Settings"), "log_dir", folder);
    return true;
}

}  // namespace

std::string readSettingsLogFolder(const std::string& settingsFilePath)
{
    std::string folder;
    if (!settingsFilePath.empty()) {
        readLogDir(settingsFilePath, folder);
    } else {
        for (int kind : {kUserHome, kAllUsersHome}) {
            std::string path;
            // The first file that can be read ends the search even if it has no log_dir; the
            // result is then empty and the all-users file is not asked.
            if (getHomeSubfolder(kind, Settings::kFileSubpath, path) && readLogDir(path, folder))
                break;
        }
    }
    return isDrivePath(folder) ? std::string() : folder;
}

}  // namespace kivora
