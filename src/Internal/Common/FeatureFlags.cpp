/*
 * Resolves feature flags from the environment or the registry, finds the folders of the running
 * program, and makes time-based GUIDs. The named flag getters and setters pass fixed names to
 * getFeatureFlag and setFeatureFlag, so the lookup order lives in one place. The cached path
 * lookups keep their results in function statics under one shared mutex. GUID creation has its own
 * lock and state, apart from those caches.
 */
#include "Internal/Common/FeatureFlags.h"

#include "Platform/Environment/Environment.h"
#include "Platform/Module/Module.h"
#include "Platform/Registry/Registry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

namespace kivora {

using platform::RegistryHive;

namespace {

constexpr const char* kFlagsKey = "Software\\Kivora";

bool empty(const char* s)
{
    return !s || !*s;
}

// The first value of the flag in the registry: the current user's, else the
// machine's. Only a value of exactly four bytes counts.
bool readRegistryFlag(const char* subKey, const char* valueName, uint32_t& out)
{
    // The first hive that holds the value ends the search, even when the value is 0: a user's 0
    // hides a machine's 1.
    for (RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        if (auto v = platform::registryGetDword(hive, subKey, valueName)) {
            out = *v;
            return true;
        }
    }
    return false;
}

std::string folderOf(const std::string& file)
{
    const size_t slash = file.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

std::string executablePath()
{
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// Not recursive and shared by the path caches below: a function that holds it must not call
// another that takes it.
std::mutex& cacheLock()
{
    static std::mutex m;
    return m;
}

} // namespace

bool getFeatureFlag(const char* subKey, const char* valueName, const char* envName, int* value)
{
    if (value)
        *value = 0;
    if (!empty(envName)) {
        const std::string variable = platform::getEnvOr(envName, "");
        const char* env = variable.c_str();
        // A value of 256 characters or more is passed over as if the variable were unset, and the
        // registry decides.
        if (!variable.empty() && variable.size() < 256) {
            for (const char* word : {"TRUE", "YES", "ON", "ENABLE", "ENABLED", "ACTIVE"}) {
                if (::strcasecmp(env, word) == 0) {
                    if (value)
                        *value = 1;
                    return true;
                }
            }
            errno = 0;
            // strtol stops at the first non-digit, so "3x" counts as 3 and plain text as 0. A 0, a
            // negative number or a word such as "off" falls through to the registry, which may
            // still turn the flag on.
            long number = std::strtol(env, nullptr, 10);
            // Where long is wider than int, "5000000000" is cut to INT_MAX here; the cast below
            // would otherwise drop its high bits.
            if (number > INT_MAX)
                number = INT_MAX;
            if (number >= 1) {
                if (value)
                    *value = int(number);
                return true;
            }
        }
    }
    uint32_t stored = 0;
    if (empty(subKey) || empty(valueName) || !readRegistryFlag(subKey, valueName, stored))
        return false;
    if (value)
        *value = int(stored);
    return stored != 0;
}

bool setFeatureFlag(const char* subKey, const char* valueName, int value, const char* envName)
{
    if (!empty(envName)) {
        if (platform::setEnv(envName, std::to_string(uint32_t(value))))
            return true;
    }
    if (empty(subKey) || empty(valueName))
        return false;
    const uint32_t word = uint32_t(value);
    // A value the user already has is updated first, because readRegistryFlag asks the user's hive
    // first: a machine value written instead could stay hidden behind it.
    if (platform::registryGetValue(RegistryHive::CurrentUser, subKey, valueName))
        return platform::registrySetDword(RegistryHive::CurrentUser, subKey, valueName, word);
    // The machine's key is writable by root only.
    if (::geteuid() == 0 && platform::registryKeyExists(RegistryHive::LocalMachine, subKey))
        return platform::registrySetDword(RegistryHive::LocalMachine, subKey, valueName, word);
    return platform::registrySetDword(RegistryHive::CurrentUser, subKey, valueName, word);
}

bool getGlimraTracking(int* value)
{
    return getFeatureFlag(kFlagsKey, "GlimraTracking", "KIVORA_GLIMRA_TRACKING", value);
}

bool getMarlixAcquisitionImages(int* value)
{
    return getFeatureFlag(kFlagsKey, "MarlixAcquisitionImages", "KIVORA_ACQUISITION_IMAGES", value);
}

bool getStoredMarlixAcquisitionImages(int* value)
{
    // The null envName skips the environment step, so a variable set for this process cannot hide
    // what is stored.
    return getFeatureFlag(kFlagsKey, "MarlixAcquisitionImages", nullptr, value);
}

bool getStationaryBlankingDisabled(int* value)
{
    return getFeatureFlag(kFlagsKey, "StationaryBlankingDisabled", "KIVORA_STATIONARY_BLANKING_DISABLED",
                          value);
}

bool getLedGlasses(int* value)
{
    return getFeatureFlag(kFlagsKey, "LedGlasses", "KIVORA_LED_GLASSES", value);
}

bool setGlimraTracking(bool on, bool processOnly)
{
    // The 1 or 0 is an int, which picks the int overload; passing the bool itself would call this
    // function again without end.
    return setGlimraTracking(on ? 1 : 0, processOnly);
}

bool setGlimraTracking(int value, bool processOnly)
{
    return setFeatureFlag(kFlagsKey, "GlimraTracking", value,
                          processOnly ? "KIVORA_GLIMRA_TRACKING" : nullptr);
}

bool setMarlixAcquisitionImages(bool on, bool processOnly)
{
    return setMarlixAcquisitionImages(on ? 1 : 0, processOnly);
}

bool setMarlixAcquisitionImages(int value, bool processOnly)
{
    return setFeatureFlag(kFlagsKey, "MarlixAcquisitionImages", value,
                          processOnly ? "KIVORA_ACQUISITION_IMAGES" : nullptr);
}

bool setLedGlasses(bool on, bool processOnly)
{
    return setFeatureFlag(kFlagsKey, "LedGlasses", on ? 1 : 0, processOnly ? "KIVORA_LED_GLASSES" : nullptr);
}

const char* getSdkRuntimePath()
{
    static std::string cached;
    std::lock_guard<std::mutex> lock(cacheLock());
    if (cached.empty())
        cached = platform::runtimeFolderFromRegistry();
    // An empty cache hands out a literal: the cache's own buffer changes
    // when it is filled, and texts handed out stay valid.
    return cached.empty() ? "" : cached.c_str();
}

const char* getModulePath()
{
    static std::string cached;
    std::lock_guard<std::mutex> lock(cacheLock());
    if (cached.empty()) {
        Dl_info info{};
        // dladdr names the main program the way it was started; a shared
        // object by the path it was loaded from.
        if (::dladdr(reinterpret_cast<void*>(&getModulePath), &info) && info.dli_fname &&
            info.dli_fname[0] == '/') {
            std::error_code ec;
            const auto p = std::filesystem::canonical(info.dli_fname, ec);
            cached = ec ? std::string(info.dli_fname) : p.string();
        }
        // Empty here means that dladdr gave no absolute path, as for a program started as
        // "./tool"; the kernel's link then supplies the full name.
        if (cached.empty() || cached == executablePath())
            cached = executablePath();
    }
    return cached.c_str();
}

const char* getModuleFolder()
{
    static std::string cached;
    // Fetched before the lock is taken: getModulePath locks the same mutex, and locking it twice
    // on one thread would deadlock.
    const std::string path = getModulePath();
    std::lock_guard<std::mutex> lock(cacheLock());
    if (cached.empty() && !path.empty())
        cached = folderOf(path);
    return cached.c_str();
}

const char* getExecutableFolder()
{
    static std::string cached;
    std::lock_guard<std::mutex> lock(cacheLock());
    if (cached.empty()) {
        const std::string path = executablePath();
        if (!path.empty())
            cached = folderOf(path);
    }
    return cached.c_str();
}

std::string getCurrentFolder()
{
    char buffer[1024];
    // A folder whose name and terminator need more than 1024 bytes makes getcwd fail, which gives
    // an empty string.
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

GUID& createGuid(GUID& guid)
{
    // Time-based UUID (version 1): 100 ns ticks since 1582-10-15, a clock
    // sequence and a random node with the multicast bit set.
    static std::mutex lock;
    static uint64_t lastTicks = 0;
    static uint16_t clockSeq = 0;
    static uint8_t node[6];
    static bool ready = false;
    // Covers both the seeding and the tick counter; two threads that read the same lastTicks could
    // otherwise issue equal GUIDs.
    std::lock_guard<std::mutex> guard(lock);
    if (!ready) {
        std::random_device rd;
        clockSeq = uint16_t(rd() & 0x3FFF);
        for (auto& b : node)
            b = uint8_t(rd());
        node[0] |= 0x01;
        ready = true;
    }
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    uint64_t ticks =
        (uint64_t(tv.tv_sec) * 10000000ull + uint64_t(tv.tv_usec) * 10ull) + 0x01B21DD213814000ull;
    // The clock counts microseconds of 10 ticks each, so two calls within one microsecond would
    // get the same number; the second takes the next tick. A wall clock set back is bridged the
    // same way.
    if (ticks <= lastTicks)
        ticks = lastTicks + 1; // strictly increasing within the process
    lastTicks = ticks;
    guid.Data1 = uint32_t(ticks);
    guid.Data2 = uint16_t(ticks >> 32);
    guid.Data3 = uint16_t(((ticks >> 48) & 0x0FFF) | 0x1000);
    // The two high bits hold the UUID variant, binary 10: a clockSeq of 0x1234 gives the bytes
    // 0x92 and 0x34.
    guid.Data4[0] = uint8_t(((clockSeq >> 8) & 0x3F) | 0x80);
    guid.Data4[1] = uint8_t(clockSeq);
    std::memcpy(guid.Data4 + 2, node, 6);
    return guid;
}

bool isEqualGuid(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, 8) == 0;
}

} // namespace kivora
