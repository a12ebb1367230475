// Versions of modules and of the operating system. CModuleVersion reads the
// version record of a loaded module or of a library or program file: the
// fixed version fields (which it carries itself) and the values of its
// string table. getOsVersionText names the running system.
#pragma once

#include "Platform/Version/VersionRecord.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class CModuleVersion : public kivora::platform::FixedFileInfo {
public:
    CModuleVersion() = default;
    virtual ~CModuleVersion() = default;

    // Reads the version record of the loaded module `name` (the program's own
    // file when `name` is null or empty, or when `loadedModule` is set) or of
    // the file `name`. A loaded module's file path goes to `resolvedPath`.
    // True when a record with the fixed-information signature was read.
    bool LoadVersionInfo(const char* name, std::string& resolvedPath, bool loadedModule);

    // The string value of `key` (for example "FileDescription"), or an empty
    // text when no record is loaded or it has no such value.
    std::string QueryStringValue(const char* key) const;

    std::uint16_t language = 0;
    std::uint16_t codePage = 1252;

private:
    std::optional<kivora::platform::VersionRecord> m_record;
};

namespace kivora {

constexpr std::size_t kOsVersionTextSize = 256;

// What the Windows composition of the version text is made of.
struct OsVersionInfo {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint32_t platformId = 0;  // 2: NT
    std::string servicePack;
    std::uint32_t suiteMask = 0;
    std::uint8_t productType = 0;             // 1: workstation
    std::uint16_t processorArchitecture = 0;  // 0 x86, 6 Itanium, 9 x64
    std::uint32_t edition = 0;                // product type for (major, minor), version 6
    bool serverR2 = false;                    // the system reports the R2 release
};

namespace osinfo {
constexpr std::uint32_t kPlatformNt = 2;
constexpr std::uint8_t kWorkstation = 1;
constexpr std::uint16_t kArchitectureX86 = 0;
constexpr std::uint16_t kArchitectureItanium = 6;
constexpr std::uint16_t kArchitectureX64 = 9;
constexpr std::uint32_t kSuiteEnterprise = 0x0002;
constexpr std::uint32_t kSuiteDatacenter = 0x0080;
constexpr std::uint32_t kSuitePersonal = 0x0200;
constexpr std::uint32_t kSuiteBlade = 0x0400;
constexpr std::uint32_t kSuiteStorageServer = 0x2000;
constexpr std::uint32_t kSuiteComputeServer = 0x4000;
constexpr std::uint32_t kSuiteHomeServer = 0x8000;
}  // namespace osinfo

// The marketing text of a Windows version ("Microsoft Windows 7 Professional
// Service Pack 1 (build 7601), 64-bit") into `text` (kOsVersionTextSize
// characters). False, with a line on the standard output, for systems
// before NT 5.
bool composeWindowsVersionText(const OsVersionInfo& info, char* text);

// The running system's text into `text` (kOsVersionTextSize characters) and
// its version numbers: on Linux the distribution's name and the kernel
// release ("Linux Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64,
// 64-bit") with the kernel's major, minor and patch numbers.
bool getOsVersionText(char* text, std::uint32_t* major, std::uint32_t* minor,
                      std::uint32_t* build);

}  // namespace kivora
