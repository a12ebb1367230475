// Version entries and the version collection: the four-part version,
// checksum, time and length of a component's file and its description, as
// they travel in messages (little-endian, fixed layout) and reach the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mvr {

struct VersionEntry {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t build;
    std::uint32_t revision;
    std::uint32_t checksum; // word-wise CRC-32 of the file
    std::uint32_t padding0;
    // Last write of the file as local time in 100-nanosecond units since
    // 1601-01-01; 0 = none.
    std::uint64_t fileTime;
    std::uint32_t fileLength; // low 32 bits
    char description[96];     // zero-terminated, at most 95 characters
    std::uint32_t padding1;
};
static_assert(sizeof(VersionEntry) == 136);

constexpr std::size_t kVersionCollectionEntries = 11;

// Entries in their fixed order.
enum VersionCollectionIndex : std::size_t {
    kVersionTrackingServer = 0,
    kVersionFennaBoard = 1,
    kVersionWindows = 2,
    kVersionBios = 3,
    kVersionEmbeddedOs = 4,
    kVersionOmbrix = 5,
    kVersionDfpga = 6,
    kVersionOskelRom = 7,
    kVersionMarlixTools = 8,
    kVersionMarlixSdk = 9,
    kVersionTempComp = 10,
};

struct VersionCollection {
    VersionEntry entries[kVersionCollectionEntries];
};
static_assert(sizeof(VersionCollection) == 1496);

// The name under which each entry is logged.
const char* versionCollectionLabel(std::size_t index);

// Fills `entry` for a module or file: version and description from its
// version record (the running program with a null name and `loadedModule`
// set), length, local last-write time and checksum of its file. A loaded
// module's path goes to `pathOut` (`pathOutSize` characters) when given.
// Returns the folder of the loaded module's path, or an empty text.
std::string getModuleVersionEntry(VersionEntry& entry, const char* name, bool loadedModule,
                                  char* pathOut = nullptr, std::size_t pathOutSize = 260);

// The entry of the running program (`getModuleVersionEntry` with no name),
// read once: its checksum covers the whole program file, which does not
// change while it runs, and registrations ask for it every time.
const VersionEntry& ownProgramVersionEntry();

// The "Windows" entry of the running system: major, minor, 0, build and the
// system's version text (on Linux, the kernel's numbers and text).
void getOsVersionEntry(VersionEntry& entry);

struct VersionEntryTexts {
    std::string version;  // "%d.%d.%d.%d"
    std::string checksum; // "0x%08X"
    std::string date;     // "%d/%d/%d %02d:%02d:%02d", empty when the time is 0
    std::string length;   // "%d"
    std::string description;
};
VersionEntryTexts formatVersionEntry(const VersionEntry& entry);
// A FILETIME (100 ns since 1601) as "%d/%d/%d %02d:%02d:%02d" (month, day,
// year, hour, minute, second, without a time-zone conversion); empty for 0.
std::string formatFileTimeDate(uint64_t fileTime);

// Two STATUS messages per entry in index order; those of "Temp Comp" are
// developer messages.
void logVersionCollection(const VersionCollection& collection);

} // namespace mvr
