/*
 * Maps mailbox names to ports, recognises the local host, picks the public data folder and cleans
 * up texts for file names and messages. The folder choice runs once per process through
 * getKivoraPublicFolder, and the Xml, Scratch and Calibrated getters append their name to that
 * result. Choosing a folder creates nothing on disk; that happens when a getter is called with
 * create set.
 */
#include "Internal/Common/Helpers.h"

#include "Internal/Common/FeatureFlags.h"
#include "Platform/Environment/Environment.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora {

namespace {

constexpr const char* kServerMailbox = "BF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox";

// A folder can take our files when it is a writable folder, or when it is
// missing and its nearest existing parent is a writable folder.
bool canWriteFolder(const std::filesystem::path& folder)
{
    std::filesystem::path p = folder;
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) && ::access(p.c_str(), W_OK | X_OK) == 0;
        // Climbs only past names that do not exist; an error such as a denied search ends the
        // test. The root is its own parent and a bare relative name has none, so the loop always
        // ends.
        if (errno != ENOENT || !p.has_parent_path() || p.parent_path() == p)
            return false;
        p = p.parent_path();
    }
}

std::string subFolder(const char* name, bool create)
{
    const std::string folder = getKivoraPublicFolder() + "/" + name;
    if (create) {
        std::error_code ec;
        // The error code keeps a failure from throwing; the path is returned either way, so
        // callers learn of a missing folder when they use it.
        std::filesystem::create_directories(folder, ec);
    }
    return folder;
}

} // namespace

int mailboxNameToPort(const std::string& mailboxName)
{
    // Matches anywhere in the name, and is tested first: a name that holds both texts gets 50010.
    if (mailboxName.find(kServerMailbox) != std::string::npos)
        return 50010;
    if (mailboxName.find("_S2CMailbox") != std::string::npos)
        return 50050;
    return 60050;
}

int mailboxNameToPort(const char* mailboxName)
{
    return mailboxNameToPort(std::string(mailboxName ? mailboxName : ""));
}

bool isLocalHost(const char* host)
{
    static const in_addr loopback = [] {
        in_addr a{};
        ::inet_aton("127.0.0.1", &a);
        return a;
    }();
    if (!host || !*host)
        return true;
    if (std::strcmp(host, ".") == 0 || ::strcasecmp(host, "localhost") == 0)
        return true;
    in_addr parsed{};
    if (::inet_aton(host, &parsed))
        return parsed.s_addr == loopback.s_addr;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && ::strcasecmp(host, name) == 0)
        return true;
    return false;
}

bool isDebuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel writes the tracing process's id after these 10 characters, 0 when there is
        // none; atoi skips the tab between.
        if (line.rfind("TracerPid:", 0) == 0)
            return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

std::string findKivoraPublicFolder()
{
    const std::filesystem::path shared =
        std::filesystem::path(platform::getEnvOr("AllUsersProfile", "/var/lib/kivora")) / "public";
    if (canWriteFolder(shared))
        return shared.string();
    if (const std::string home = platform::getEnvOr("HOME", ""); !home.empty()) {
        const std::filesystem::path own = std::filesystem::path(home) / ".local/share/kivora";
        if (canWriteFolder(own))
            return own.string();
    }
    // Last resort, returned without a write test.
    return getExecutableFolder();
}

std::string getKivoraPublicFolder()
{
    static std::once_flag once;
    static std::string folder;
    // Later changes to HOME or AllUsersProfile have no effect on this result, so the folder stays
    // the same for the whole run.
    std::call_once(once, [] { folder = findKivoraPublicFolder(); });
    return folder;
}

std::string getKivoraXmlFolder(bool create)
{
    return subFolder("Xml", create);
}
std::string getKivoraScratchFolder(bool create)
{
    return subFolder("Scratch", create);
}
std::string getKivoraCalibratedFolder(bool create)
{
    return subFolder("Calibrated", create);
}

std::string win32ErrorText(int code)
{
    const char* text = ::strerrordesc_np(code);
    if (!text)
        return "Unknown";
    std::string out;
    for (const char* p = text; *p; ++p)
        if (*p != '\r' && *p != '\n')
            out += *p;
    return out;
}

std::string fileNamePart(const std::string& value)
{
    std::string part = value;
    // Works byte by byte and keeps the length, so different values can meet: "a.b" and "a/b" both
    // give "a_b".
    for (char& c : part) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!kept)
            c = '_';
    }
    return part;
}

} // namespace kivora
