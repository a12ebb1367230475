/*
 * Decides whether a newer version of the host program is on offer and can start its installer. The
 * host's settings sit behind one mutex; the user's choices are read from the registry when a path
 * is set, and from the object otherwise. check takes the version and URL, reads and parses the
 * feed, records the time and then compares the newest suitable item with the current version.
 * automaticCheckDue tells whether it is time for that, and launchInstaller works apart from the
 * class on an enclosure URL.
 */
#include "Platform/Update/UpdateChecker.h"

#include "Platform/Registry/Registry.h"
#include "Platform/Version/VersionRecord.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivora::platform::update {

namespace {

constexpr const char* kCheckForUpdates = "CheckForUpdates";
constexpr const char* kUpdateInterval = "UpdateInterval";
constexpr const char* kLastCheckTime = "LastCheckTime";
constexpr const char* kSkipThisVersion = "SkipThisVersion";

std::optional<VersionRecord> hostRecord()
{
    return readVersionRecord("/proc/self/exe");
}

} // namespace

std::string hostFileVersion()
{
    const std::optional<VersionRecord> record = hostRecord();
    if (!record || record->fixed.signature != kFixedFileInfoSignature)
        return {};
    const FixedFileInfo& f = record->fixed;
    return std::to_string(f.fileVersionMS >> 16) + "." + std::to_string(f.fileVersionMS & 0xFFFF) + "." +
           std::to_string(f.fileVersionLS >> 16) + "." + std::to_string(f.fileVersionLS & 0xFFFF);
}

std::string hostProductName()
{
    const std::optional<VersionRecord> record = hostRecord();
    if (!record)
        return {};
    // A FileDescription that is present wins even when its text is empty; ProductName is read only
    // when the entry is missing.
    if (std::optional<std::string> description = record->value("FileDescription"))
        return *description;
    return record->value("ProductName").value_or("");
}

void UpdateChecker::setAppcastUrl(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    m_url = url;
}

std::string UpdateChecker::appcastUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_url;
}

void UpdateChecker::setRegistryPath(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_registryPath = path;
}

std::string UpdateChecker::registryPath() const
{
    std::lock_guard lock(m_mutex);
    return m_registryPath;
}

void UpdateChecker::setAppDetails(const std::string& company, const std::string& name,
                                  const std::string& version)
{
    std::lock_guard lock(m_mutex);
    m_company = company;
    m_name = name;
    m_detailsVersion = version;
}

void UpdateChecker::setAppBuildVersion(const std::string& version)
{
    std::lock_guard lock(m_mutex);
    m_buildVersion = version;
}

std::string UpdateChecker::appVersion() const
{
    {
        // The lock ends with this block, so the host's version record is read from disk without
        // holding up other threads.
        std::lock_guard lock(m_mutex);
        if (!m_buildVersion.empty())
            return m_buildVersion;
        if (!m_detailsVersion.empty())
            return m_detailsVersion;
    }
    return hostFileVersion();
}

std::string UpdateChecker::appName() const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_name.empty())
            return m_name;
    }
    const std::string name = hostProductName();
    return name.empty() ? std::string("this program") : name;
}

// The four registry helpers read m_registryPath without locking, so the caller must hold m_mutex.
// They cannot take it themselves, because std::mutex is not recursive.
std::optional<std::string> UpdateChecker::stored(const char* name) const
{
    if (m_registryPath.empty())
        return std::nullopt;
    return registryGetString(RegistryHive::CurrentUser, m_registryPath, name);
}

std::optional<unsigned> UpdateChecker::storedNumber(const char* name) const
{
    if (m_registryPath.empty())
        return std::nullopt;
    return registryGetDword(RegistryHive::CurrentUser, m_registryPath, name);
}

void UpdateChecker::store(const char* name, const std::string& value)
{
    if (!m_registryPath.empty())
        registrySetString(RegistryHive::CurrentUser, m_registryPath, name, value);
}

void UpdateChecker::storeNumber(const char* name, unsigned value)
{
    if (!m_registryPath.empty())
        registrySetDword(RegistryHive::CurrentUser, m_registryPath, name, value);
}

bool UpdateChecker::automaticChecks() const
{
    std::lock_guard lock(m_mutex);
    if (m_registryPath.empty())
        return m_automatic;
    // With a registry path the stored value alone decides, and a missing one means off;
    // m_automatic is not consulted.
    return storedNumber(kCheckForUpdates).value_or(0) != 0;
}

void UpdateChecker::setAutomaticChecks(bool on)
{
    std::lock_guard lock(m_mutex);
    m_automatic = on;
    storeNumber(kCheckForUpdates, on ? 1 : 0);
}

int UpdateChecker::checkIntervalSeconds() const
{
    std::lock_guard lock(m_mutex);
    if (m_registryPath.empty())
        return m_interval;
    const std::optional<unsigned> value = storedNumber(kUpdateInterval);
    // A value above 0x7FFFFFFF does not fit an int and is treated like a missing one, giving 86400
    // seconds. A stored 60 is raised to 3600, since the registry can hold values that never passed
    // through the setter.
    if (!value || *value > 0x7FFFFFFF)
        return kDefaultIntervalSeconds;
    return std::max(static_cast<int>(*value), kMinIntervalSeconds);
}

void UpdateChecker::setCheckIntervalSeconds(int seconds)
{
    std::lock_guard lock(m_mutex);
    // Raising the value first also removes negative input, so the cast to unsigned below keeps the
    // number as it is.
    m_interval = std::max(seconds, kMinIntervalSeconds);
    storeNumber(kUpdateInterval, static_cast<unsigned>(m_interval));
}

std::time_t UpdateChecker::lastCheckTime() const
{
    std::lock_guard lock(m_mutex);
    if (m_registryPath.empty())
        return m_lastCheck;
    const std::optional<std::string> text = stored(kLastCheckTime);
    // Empty text needs its own test: strtoll would return 0 with end at the terminator, and that
    // would pass as a check made in 1970.
    if (!text || text->empty())
        return -1;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    // The whole text must be one number in range. "12x" stops before the terminator, an overflow
    // sets errno, and both count as no check yet.
    if (errno != 0 || *end != '\0' || value < 0)
        return -1;
    return static_cast<std::time_t>(value);
}

std::string UpdateChecker::skippedVersion() const
{
    std::lock_guard lock(m_mutex);
    if (m_registryPath.empty())
        return m_skipped;
    return stored(kSkipThisVersion).value_or("");
}

void UpdateChecker::skipVersion(const std::string& version)
{
    std::lock_guard lock(m_mutex);
    m_skipped = version;
    store(kSkipThisVersion, version);
}

bool UpdateChecker::automaticCheckDue(std::time_t now) const
{
    // Each getter here takes the mutex itself, so this method must be called, and must run,
    // without holding it.
    if (!automaticChecks())
        return false;
    const std::time_t last = lastCheckTime();
    // A last check that lies in the future, as after the clock was set back, makes a check due at
    // once instead of blocking it until that time. With the last check at 1000000 and an interval
    // of 86400, the next is due from 1086400 on.
    return last < 0 || now < last || now - last >= checkIntervalSeconds();
}

CheckResult UpdateChecker::check(bool honourSkipped, std::time_t now)
{
    // The outcome starts as Error, so the early returns below only need to fill in the error text.
    CheckResult result;
    result.currentVersion = appVersion();
    const std::string url = appcastUrl();
    if (url.empty()) {
        result.error = "no update feed was set";
        return result;
    }
    std::string error;
    const std::optional<std::string> feed = readFeedText(url, error);
    if (!feed) {
        result.error = error;
        return result;
    }
    const FeedParse parsed = parseFeed(*feed);
    if (!parsed.ok) {
        result.error = parsed.error;
        return result;
    }
    {
        std::lock_guard lock(m_mutex);
        // Reached only after the feed was read and parsed, so a failed check leaves the old time
        // and the next automatic one stays due.
        m_lastCheck = now;
        store(kLastCheckTime, std::to_string(static_cast<long long>(now)));
    }
    const std::optional<FeedItem> newest = newestItemForThisSystem(parsed.items);
    result.outcome = CheckOutcome::UpToDate;
    if (!newest)
        return result;
    // With no known current version, whatever item was found counts as an update.
    if (!result.currentVersion.empty() && compareVersions(newest->version, result.currentVersion) <= 0)
        return result;
    // The skip applies to this exact version text, so skipping "2.0" does not hide a later "2.1".
    if (honourSkipped && newest->version == skippedVersion())
        return result;
    result.outcome = CheckOutcome::UpdateAvailable;
    result.item = *newest;
    return result;
}

bool launchInstaller(const std::string& enclosureUrl, std::string& error)
{
    const std::optional<std::string> path = localPathOfUrl(enclosureUrl);
    if (!path) {
        error = "only local installers (file: URLs) are started: " + enclosureUrl;
        return false;
    }
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) {
        error = "the installer " + *path + " cannot be found (" + std::strerror(errno) + ")";
        return false;
    }
    // stat follows symbolic links, so the type and the permission bits tested here and below
    // belong to the target file. Mode 0755 passes both tests, 0775 fails the second.
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
        error = "the installer " + *path + " is not an executable file";
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "the installer " + *path + " may be written by other users and is not started";
        return false;
    }
    // Detached: the intermediate child exits at once, so the installer is
    // no child of the host and outlives it.
    const pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork failed (") + std::strerror(errno) + ")";
        return false;
    }
    // The new session is made before the spawn so that the installer inherits it and is cut off
    // from the host's terminal. _exit skips the exit handlers and stream buffers copied from the
    // host, which must not run twice.
    if (child == 0) {
        ::setsid();
        pid_t installer = 0;
        char* argv[] = {const_cast<char*>(path->c_str()), nullptr};
        const int status = posix_spawn(&installer, path->c_str(), nullptr, nullptr, argv, environ);
        ::_exit(status == 0 ? 0 : 127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit code is the intermediate child's and tells only whether the spawn worked; how the
    // installer itself ends is not known here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the installer " + *path + " could not be started";
        return false;
    }
    return true;
}

} // namespace kivora::platform::update
