/*
 * Translates Windows program and library names into local file names and finds such files whatever
 * their letter case. moduleFileName builds on mapProgramName, and its result, reduced to the last
 * component, can be given to findFileIgnoringCase. The two name functions work on text alone; only
 * the search touches the file system, and it reports each kind of failure as an empty string.
 */
#include "Platform/Module/ProgramNames.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace kivora::platform {

namespace {

struct ProgramName {
    const char* windowsName;
    const char* fileName;
};

// Windows names that differ from our deliverables by more than the suffix.
// The 32-bit names load the 64-bit builds.
constexpr ProgramName kPrograms[] = {
    {"KVTrackingServer.exe", "KvTrackingServer64"},
    {"KVTrackingServer_D.exe", "KvTrackingServer64_D"},
    {"KVTrackingService.exe", "KvTrackingService64"},
    {"KVTrackingService_D.exe", "KvTrackingService64_D"},
    {"KVSystemClient_Win32.dll", "KvSystemClient_Win64"},
    {"KVSystemClient_Win32_D.dll", "KvSystemClient_Win64_D"},
    {"Kivora.dll", "Kivora64"},
    {"Kivora_D.dll", "Kivora64_D"},
    {"KVTrackingConsole.exe", "KvTrackingConsole"},
    {"KVTrackingConsole_D.exe", "KvTrackingConsole_D"},
};

bool endsWithIgnoringCase(const std::string& text, const char* suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    // The length test comes first, so that the subtraction cannot go below zero for a text shorter
    // than the suffix.
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

}  // namespace

std::string mapProgramName(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    for (const ProgramName& entry : kPrograms) {
        // The whole component is compared, suffix included: "kivora.DLL" gives "Kivora64", but a
        // bare "Kivora" matches no entry and stays as it is.
        if (strcasecmp(base.c_str(), entry.windowsName) == 0)
            return folder + entry.fileName;
    }
    // Both suffixes are four characters long, which is why one resize serves for either.
    if (endsWithIgnoringCase(base, ".exe") || endsWithIgnoringCase(base, ".dll"))
        base.resize(base.size() - 4);
    return folder + base;
}

std::string moduleFileName(const std::string& name)
{
    std::string mapped = mapProgramName(name);
    // "Kivora.dll" becomes "Kivora64" and then "Kivora64.so"; "libx.so" passes through unchanged.
    if (!endsWithIgnoringCase(mapped, ".so"))
        mapped += ".so";
    return mapped;
}

std::string findFileIgnoringCase(const std::string& folder, const std::string& fileName)
{
    // A "/" in the name would let the search leave the folder.
    if (folder.empty() || fileName.empty() || fileName.find('/') != std::string::npos)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved))
        return {};
    const std::string base = resolved;
    const std::string exact = base + "/" + fileName;
    struct stat info {};
    // Trying the exact name first gives it precedence and spares reading the directory.
    if (stat(exact.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return exact;
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, fileName.c_str()) != 0)
            continue;
        const std::string candidate = base + "/" + entry->d_name;
        // A folder or other non-regular entry with a matching name is passed over and the search
        // goes on. readdir has no fixed order, so which of several names differing only in case is
        // found is not defined.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            found = candidate;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace kivora::platform
