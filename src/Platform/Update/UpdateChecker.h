// The update checker behind the auto-update library: what the host set
// (feed URL, registry path, application name and version), the settings
// kept in the host's registry path, and one check of the feed.
//
// Settings under the registry path (current user): "CheckForUpdates"
// (DWORD 0 or 1), "UpdateInterval" (DWORD seconds), "LastCheckTime" (text,
// seconds since 1970) and "SkipThisVersion" (text). Without a registry
// path they live in the object only.
#pragma once

#include "Platform/Update/UpdateFeed.h"

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace kivora::platform::update {

enum class CheckOutcome { UpToDate, UpdateAvailable, Error };

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::Error;
    FeedItem item;              // the newest item, when an update is available
    std::string currentVersion; // the version compared with
    std::string error;          // why the check failed
};

class UpdateChecker {
public:
    static constexpr int kDefaultIntervalSeconds = 24 * 3600;
    static constexpr int kMinIntervalSeconds = 3600;

    void setAppcastUrl(const std::string& url);
    std::string appcastUrl() const;
    void setRegistryPath(const std::string& path);
    std::string registryPath() const;
    void setAppDetails(const std::string& company, const std::string& name, const std::string& version);
    void setAppBuildVersion(const std::string& version);

    // The version compared with the feed: the build version set, else the
    // version set with the details, else the file version of the host
    // program's version record; empty when none is known.
    std::string appVersion() const;
    // The name shown in dialogs: the one set, else the host's product name.
    std::string appName() const;

    bool automaticChecks() const;
    void setAutomaticChecks(bool on);
    int checkIntervalSeconds() const;
    // Intervals below kMinIntervalSeconds are raised to it.
    void setCheckIntervalSeconds(int seconds);
    // Time of the last check that read the feed; -1 when none did.
    std::time_t lastCheckTime() const;
    std::string skippedVersion() const;
    void skipVersion(const std::string& version);

    // Whether an automatic check is due at `now`: automatic checks on and
    // the interval passed since the last check.
    bool automaticCheckDue(std::time_t now) const;

    // Reads the feed and compares its newest item with appVersion. A check
    // that read the feed records its time. honourSkipped: the version the
    // user chose to skip counts as up to date (automatic checks).
    CheckResult check(bool honourSkipped, std::time_t now = std::time(nullptr));

private:
    std::optional<std::string> stored(const char* name) const;
    std::optional<unsigned> storedNumber(const char* name) const;
    void store(const char* name, const std::string& value);
    void storeNumber(const char* name, unsigned value);

    mutable std::mutex m_mutex;
    std::string m_url;
    std::string m_registryPath;
    std::string m_company, m_name, m_detailsVersion, m_buildVersion;
    // Used without a registry path.
    bool m_automatic = false;
    int m_interval = kDefaultIntervalSeconds;
    std::time_t m_lastCheck = -1;
    std::string m_skipped;
};

// The version texts of the host program's version record (file version and
// product name); empty when it has none.
std::string hostFileVersion();
std::string hostProductName();

// Starts the installer an enclosure URL names: a local, absolute, executable
// regular file that only its owner may write; it runs detached with no
// arguments. False with `error` set otherwise.
bool launchInstaller(const std::string& enclosureUrl, std::string& error);

} // namespace kivora::platform::update
