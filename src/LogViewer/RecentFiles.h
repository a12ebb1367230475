// What the log viewer keeps in the registry: the list of recently opened
// files and the ".kvl" file type that opens with the viewer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kivora::logviewer {

// The user's key of the viewer: "Software\<vendor>\<application>".
constexpr const char* kRegistryKey = "Software\\Kivora, Inc.\\Kivora Log Viewer";
constexpr std::size_t kRecentFileCount = 8;

// The recently opened files, newest first, kept as the values "File1",
// "File2"... of the key's "Recent File List".
class RecentFileList {
public:
    explicit RecentFileList(std::string key = kRegistryKey, std::size_t capacity = kRecentFileCount);

    // Reads the list; missing and empty values are skipped.
    void load();
    // Puts `path` first (once) and writes the list.
    void add(const std::string& path);
    // Takes `path` out and writes the list.
    void remove(const std::string& path);
    const std::vector<std::string>& files() const { return m_files; }
    std::size_t capacity() const { return m_capacity; }
    std::string listKey() const { return m_key + "\\Recent File List"; }

private:
    void save() const;

    std::string m_key;
    std::size_t m_capacity;
    std::vector<std::string> m_files;
};

// Registers ".kvl" as the document type "KVLogViewer.Document" ("KVLogViewer")
// whose open command runs `program` with the file, in the user's classes.
// False when the registry cannot be written.
bool registerLogFileType(const std::string& program);

}  // namespace kivora::logviewer
