/*
 * Gathers version, checksum, time and length of program files into fixed-size records and turns
 * those records into log text. A module entry draws on two sources that can fail separately, the
 * version record and the file on disk, and whatever is not obtained stays zero. The path found by
 * the version lookup decides which file is opened and which folder is returned. Logging passes
 * each record through the same formatter and pairs it by index with a label.
 */
#include "KvVexalBase/VersionCollection.h"

#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/Crc32.h"
#include "KvVexalBase/ModuleVersion.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace mvr {

namespace {

// Order must match VersionCollectionIndex, since one index picks both the entry and its label. A
// missing initializer would leave a null pointer at the end of the array.
const char* const kLabels[kVersionCollectionEntries] = {
    "Tracking Server", "Fenna Board", "Windows",      "BIOS",       "Embedded OS", "Ombrix",
    "DFPGA",           "Oskel ROM",   "Marlix Tools", "Marlix SDK", "Temp Comp"};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11644473600;

void setDescription(VersionEntry& entry, const std::string& text)
{
    // Longer text is cut to the field size less one, and the terminator is written in either case.
    std::snprintf(entry.description, sizeof entry.description, "%s", text.c_str());
}

// Reads the whole file; false when it does not fit in memory or reads short.
bool readWhole(int fd, std::size_t size, std::unique_ptr<unsigned char[]>& bytes)
{
    // An empty file still gets one byte, so the null test below means only that the allocation
    // failed.
    bytes.reset(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!bytes) {
        return false;
    }
    std::size_t got = 0;
    while (got < size) {
        // A read may deliver less than asked, so the loop goes on from `got`. A result of 0 before
        // `size` is reached means the file became shorter after it was measured.
        const ssize_t n = ::read(fd, bytes.get() + got, size - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

const char* versionCollectionLabel(std::size_t index)
{
    return index < kVersionCollectionEntries ? kLabels[index] : "";
}

std::string getModuleVersionEntry(VersionEntry& entry, const char* name, bool loadedModule, char* pathOut,
                                  std::size_t pathOutSize)
{
    // Clears padding too, so no stray memory travels with the record.
    std::memset(&entry, 0, sizeof entry);
    CModuleVersion version;
    std::string modulePath;
    if (version.LoadVersionInfo(name, modulePath, loadedModule)) {
        // Each 32-bit half packs two 16-bit numbers: 0x00020005 gives major 2 and minor 5.
        entry.major = version.fileVersionMS >> 16;
        entry.minor = version.fileVersionMS & 0xFFFF;
        entry.build = version.fileVersionLS >> 16;
        entry.revision = version.fileVersionLS & 0xFFFF;
        setDescription(entry, version.QueryStringValue("FileDescription"));
    }
    // Without a resolved path the name itself is tried as a path, so a file lacking a version
    // record still gets length, time and checksum.
    const std::string file = !modulePath.empty() ? modulePath : (name ? name : "");
    if (pathOut && pathOutSize > 0 && !modulePath.empty()) {
        std::snprintf(pathOut, pathOutSize, "%s", modulePath.c_str());
    }
    const int fd = file.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            entry.fileLength = static_cast<std::uint32_t>(size);
            std::tm local{};
            localtime_r(&st.st_mtime, &local);
            // Adds the zone offset in force at the file's time; one hour east of UTC adds 3600.
            const std::int64_t localSeconds = st.st_mtime + local.tm_gmtoff;
            entry.fileTime = static_cast<std::uint64_t>((localSeconds + kFileTimeEpochOffset) * 10000000 +
                                                        st.st_mtim.tv_nsec / 100);
            std::unique_ptr<unsigned char[]> bytes;
            // The checksum takes an int length, so larger files keep checksum 0 but still have
            // their time and length.
            if (size <= 0x7FFFFFFF && readWhole(fd, static_cast<std::size_t>(size), bytes)) {
                initCrcTable();
                entry.checksum = crc32Words(bytes.get(), static_cast<int>(size));
            }
        }
        ::close(fd);
    }
    if (modulePath.empty()) {
        return {};
    }
    const auto slash = modulePath.rfind('/');
    // "/opt/app/tool" gives "/opt/app"; a file directly under the root gives an empty text.
    return slash == std::string::npos ? std::string() : modulePath.substr(0, slash);
}

const VersionEntry& ownProgramVersionEntry()
{
    // The language runs this initializer once, even when several threads arrive together; later
    // calls return the same object.
    static const VersionEntry entry = [] {
        VersionEntry e;
        getModuleVersionEntry(e, nullptr, true);
        return e;
    }();
    return entry;
}

void getOsVersionEntry(VersionEntry& entry)
{
    std::memset(&entry, 0, sizeof entry);
    char text[kivora::kOsVersionTextSize] = {};
    std::uint32_t major = 0, minor = 0, build = 0;
    // On failure the entry stays all zero. File time, length and checksum are zero in either case,
    // so the date formats as empty.
    if (kivora::getOsVersionText(text, &major, &minor, &build)) {
        entry.major = major;
        entry.minor = minor;
        entry.build = 0;
        entry.revision = build;
        setDescription(entry, text);
    }
}

std::string formatFileTimeDate(uint64_t fileTime)
{
    // Without this test an unset time would print as 1/1/1601.
    if (fileTime == 0)
        return {};
    // The stored time is local already: broken down without a further
    // time-zone conversion.
    const auto seconds = static_cast<std::time_t>(fileTime / 10000000 - kFileTimeEpochOffset);
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm))
        return {};
    char buffer[64];
    // tm counts months from 0 and years from 1900, so 0, 5 and 124 print as 1/5/2024.
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

VersionEntryTexts formatVersionEntry(const VersionEntry& entry)
{
    VersionEntryTexts texts;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", static_cast<int>(entry.major),
                  static_cast<int>(entry.minor), static_cast<int>(entry.build),
                  static_cast<int>(entry.revision));
    texts.version = buffer;
    std::snprintf(buffer, sizeof buffer, "0x%08X", entry.checksum);
    texts.checksum = buffer;
    texts.date = formatFileTimeDate(entry.fileTime);
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(entry.fileLength));
    texts.length = buffer;
    // The bounded length keeps the copy inside the field even if a received entry has no
    // terminator.
    texts.description.assign(entry.description, strnlen(entry.description, sizeof entry.description));
    return texts;
}

void logVersionCollection(const VersionCollection& collection)
{
    for (std::size_t i = 0; i < kVersionCollectionEntries; ++i) {
        const VersionEntryTexts t = formatVersionEntry(collection.entries[i]);
        const int developer = i == kVersionTempComp ? kivora::LOG_DEVELOPER : kivora::LOG_PUBLIC;
        KV_LOG(developer, kivora::LOG_STATUS, "%s: Version: %s CRC32: %s FileDate: %s FileLength: %s bytes",
               kLabels[i], t.version.c_str(), t.checksum.c_str(), t.date.c_str(), t.length.c_str());
        KV_LOG(developer, kivora::LOG_STATUS, "%s: %s", kLabels[i], t.description.c_str());
    }
}

} // namespace mvr
