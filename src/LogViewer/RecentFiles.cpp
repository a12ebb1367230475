/*
 * Keeps the recent-file list and the .kvl file type in the current user's part of the registry.
 * The list lives in m_files: load fills it, while add and remove change it and write all of it
 * back through save. Call load before either of them, because save replaces what the registry
 * held.
 */
#include "LogViewer/RecentFiles.h"

#include <algorithm>

#include "Platform/Registry/Registry.h"

namespace kivora::logviewer {

using platform::RegistryHive;

RecentFileList::RecentFileList(std::string key, std::size_t capacity)
    : m_key(std::move(key)), m_capacity(capacity)
{
}

void RecentFileList::load()
{
    m_files.clear();
    for (std::size_t i = 1; i <= m_capacity; ++i) {
        const auto value =
            platform::registryGetString(RegistryHive::CurrentUser, listKey(), "File" + std::to_string(i));
        if (value && !value->empty() && std::find(m_files.begin(), m_files.end(), *value) == m_files.end())
            m_files.push_back(*value);
    }
}

void RecentFileList::add(const std::string& path)
{
    if (path.empty())
        return;
    // Taking the path out first means a known file moves instead of appearing twice: adding c to
    // a, b, c gives c, a, b.
    m_files.erase(std::remove(m_files.begin(), m_files.end(), path), m_files.end());
    m_files.insert(m_files.begin(), path);
    if (m_files.size() > m_capacity)
        m_files.resize(m_capacity);
    save();
}

void RecentFileList::remove(const std::string& path)
{
    m_files.erase(std::remove(m_files.begin(), m_files.end(), path), m_files.end());
    save();
}

void RecentFileList::save() const
{
    // Goes through every slot up to the capacity, so a shorter list leaves no old values: with two
    // files and a capacity of 8, File3 to File8 are deleted.
    for (std::size_t i = 0; i < m_capacity; ++i) {
        const std::string name = "File" + std::to_string(i + 1);
        if (i < m_files.size())
            platform::registrySetString(RegistryHive::CurrentUser, listKey(), name, m_files[i]);
        else
            platform::registryDeleteValue(RegistryHive::CurrentUser, listKey(), name);
    }
}

bool registerLogFileType(const std::string& program)
{
    const std::string classes = "Software\\Classes\\";
    const std::string type = "KVLogViewer.Document";
    const RegistryHive user = RegistryHive::CurrentUser;
    return platform::registrySetString(user, classes + ".kvl", "", type) &&
           platform::registrySetString(user, classes + type, "", "KVLogViewer") &&
           platform::registrySetString(user, classes + type + "\\shell\\open\\command", "",
                                       "\"" + program + "\" \"%1\"");
}

}  // namespace kivora::logviewer
