/*
 * Reads version data from a module or file and builds a one-line text naming an operating system.
 * LoadVersionInfo fills the object with the fixed fields, the first translation and the whole
 * record, and QueryStringValue then answers from that stored record, so a load has to come first.
 * The two text functions are independent of the class: one composes a Windows name from values the
 * caller supplies, the other asks the running system through uname and /etc/os-release. Both build
 * their result piece by piece in a caller's buffer of kOsVersionTextSize bytes.
 */
#include "KvVexalBase/ModuleVersion.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/utsname.h>

bool CModuleVersion::LoadVersionInfo(const char* name, std::string& resolvedPath, bool loadedModule)
{
    // Everything from an earlier load is cleared first, so a failed call cannot leave the previous
    // module's values behind.
    resolvedPath.clear();
    // The cast limits the assignment to the inherited fixed fields; the members declared in this
    // class are reset one by one below.
    static_cast<kivora::platform::FixedFileInfo&>(*this) = {};
    m_record.reset();
    language = 0;
    codePage = 1252;

    std::string path;
    if (loadedModule || !name || !*name) {
        const auto module = kivora::platform::loadedModulePath(name);
        if (!module) {
            return false;
        }
        // Set before the record is read, so the caller gets the module's path even when the load
        // then fails. For a plain file name it stays empty.
        resolvedPath = *module;
        path = *module;
    } else {
        path = name;
    }
    m_record = kivora::platform::readVersionRecord(path);
    if (!m_record) {
        return false;
    }
    static_cast<kivora::platform::FixedFileInfo&>(*this) = m_record->fixed;
    // Only the first translation is used; without one, language stays 0 and codePage stays 1252.
    if (!m_record->translations.empty()) {
        language = m_record->translations.front().first;
        codePage = m_record->translations.front().second;
    }
    // On a signature mismatch the result is false, but the record is kept and QueryStringValue
    // still answers from it.
    return signature == kivora::platform::kFixedFileInfoSignature;
}

std::string CModuleVersion::QueryStringValue(const char* key) const
{
    if (!m_record || !key) {
        return {};
    }
    // A missing key and a key with an empty value look the same to the caller.
    return m_record->value(key).value_or(std::string());
}

namespace kivora {

namespace {

const char* editionText(std::uint32_t edition)
{
    switch (edition) {
    case 1: return "Ultimate Edition";
    case 2: return "Home Basic Edition";
    case 3: return "Home Premium Edition";
    case 4: return "Enterprise Edition";
    case 6: return "Business Edition";
    case 7: return "Standard Edition";
    case 8: return "Datacenter Edition";
    case 9: return "Small Business Server";
    case 10: return "Enterprise Edition";
    case 11: return "Starter Edition";
    case 12: return "Datacenter Edition (core installation)";
    case 13: return "Standard Edition (core installation)";
    case 14: return "Enterprise Edition (core installation)";
    case 15: return "Enterprise Edition for Itanium-based Systems";
    case 17: return "Web Server Edition";
    case 18: return "Cluster Server Edition";
    case 25: return "Small Business Server Premium Edition";
    case 48: return "Professional";
    case 49: return "Professional N";
    case 69: return "Professional E";
    default: return "";
    }
}

// Appends to the text and keeps it within 255 characters.
void append(char* text, const std::string& part)
{
    // The buffer must already hold a terminated string, which is why both callers set text[0] to 0
    // first. With 250 characters used, 6 bytes remain, so 5 more characters and the terminator fit
    // and the rest is cut off.
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, kOsVersionTextSize - used, "%s", part.c_str());
}

}  // namespace

// Pieces are appended in reading order: maker, system name, edition, service pack, build, word
// size. For example, 5.2 on an x64 server with suite mask 0x0082, build 3790, no service pack and
// no R2 flag gives "Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)".
bool composeWindowsVersionText(const OsVersionInfo& info, char* text)
{
    using namespace osinfo;
    // Done before the version check, so a rejected system leaves an empty text.
    text[0] = 0;
    if (info.platformId != kPlatformNt || info.major <= 4) {
        std::printf("This sample does not support this version of Windows.\n");
        return false;
    }
    const bool workstation = info.productType == kWorkstation;
    // Several suite bits can be set at once, so the order of the tests below decides the name:
    // mask 0x0082 holds both Datacenter and Enterprise and is named Datacenter.
    const auto has = [&](std::uint32_t suite) { return (info.suiteMask & suite) != 0; };
    append(text, "Microsoft ");
    if (info.major == 6) {
        if (info.minor == 0) {
            append(text, workstation ? "Windows Vista " : "Windows Server 2008 ");
        } else if (info.minor == 1) {
            append(text, workstation ? "Windows 7 " : "Windows Server 2008 R2 ");
        }
        // A code that editionText does not list adds nothing.
        append(text, editionText(info.edition));
    }
    if (info.major == 5 && info.minor == 2) {
        // The R2 flag outranks the suite bits, and these outrank the x64 workstation test.
        if (info.serverR2) {
            append(text, "Windows Server 2003 R2, ");
        } else if (has(kSuiteStorageServer)) {
            append(text, "Windows Storage Server 2003");
        } else if (has(kSuiteHomeServer)) {
            append(text, "Windows Home Server");
        } else if (workstation && info.processorArchitecture == kArchitectureX64) {
            append(text, "Windows XP Professional x64 Edition");
        } else {
            append(text, "Windows Server 2003, ");
        }
        // A workstation gets no server edition.
        if (!workstation) {
            // Itanium and x64 have their own edition names; other architectures go on to the suite
            // tests at the end of this chain.
            if (info.processorArchitecture == kArchitectureItanium) {
                if (has(kSuiteDatacenter)) {
                    append(text, "Datacenter Edition for Itanium-based Systems");
                } else if (has(kSuiteEnterprise)) {
                    append(text, "Enterprise Edition for Itanium-based Systems");
                }
            } else if (info.processorArchitecture == kArchitectureX64) {
                if (has(kSuiteDatacenter)) {
                    append(text, "Datacenter x64 Edition");
                } else if (has(kSuiteEnterprise)) {
                    append(text, "Enterprise x64 Edition");
                } else {
                    append(text, "Standard x64 Edition");
                }
            } else if (has(kSuiteComputeServer)) {
                append(text, "Compute Cluster Edition");
            } else if (has(kSuiteDatacenter)) {
                append(text, "Datacenter Edition");
            } else if (has(kSuiteEnterprise)) {
                append(text, "Enterprise Edition");
            } else if (has(kSuiteBlade)) {
                append(text, "Web Edition");
            } else {
                append(text, "Standard Edition");
            }
        }
    }
    if (info.major == 5 && info.minor == 1) {
        append(text, "Windows XP ");
        append(text, has(kSuitePersonal) ? "Home Edition" : "Professional");
    }
    if (info.major == 5 && info.minor == 0) {
        append(text, "Windows 2000 ");
        if (workstation) {
            append(text, "Professional");
        } else if (has(kSuiteDatacenter)) {
            append(text, "Datacenter Server");
        } else if (has(kSuiteEnterprise)) {
            append(text, "Advanced Server");
        } else {
            append(text, "Server");
        }
    }
    if (!info.servicePack.empty()) {
        append(text, " " + info.servicePack);
    }
    append(text, " (build " + std::to_string(static_cast<int>(info.build)) + ")");
    // Version 5 texts get no word size here; for 5.2 on x64 the names above can already carry it.
    if (info.major > 5) {
        if (info.processorArchitecture == kArchitectureX64) {
            append(text, ", 64-bit");
        } else if (info.processorArchitecture == kArchitectureX86) {
            append(text, ", 32-bit");
        }
    }
    return true;
}

bool getOsVersionText(char* text, std::uint32_t* major, std::uint32_t* minor,
                      std::uint32_t* build)
{
    // If uname fails, the function returns before writing to the text or the numbers, so the
    // caller's values stay as they were.
    utsname u{};
    if (uname(&u) != 0) {
        return false;
    }
    unsigned a = 0, b = 0, c = 0;
    // Parsing stops at the first part that does not match, and the remaining numbers stay 0:
    // "6.1.0-18-amd64" gives 6, 1, 0 and "6.8-rc1" gives 6, 8, 0.
    std::sscanf(u.release, "%u.%u.%u", &a, &b, &c);
    // Each number pointer may be null when the caller does not need that value; text has no such
    // check.
    if (major) {
        *major = a;
    }
    if (minor) {
        *minor = b;
    }
    if (build) {
        *build = c;
    }
    std::string distribution;
    std::ifstream release("/etc/os-release");
    // If the file cannot be opened, the loop does not run and the distribution is left out of the
    // text. If the key occurs more than once, the last line wins.
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=".
            distribution = line.substr(12);
            // The size test keeps a lone quote from counting as both the opening and the closing
            // one.
            if (distribution.size() >= 2 && distribution.front() == '"' &&
                distribution.back() == '"') {
                distribution = distribution.substr(1, distribution.size() - 2);
            }
        }
    }
    std::string machine = u.machine;
    // The second test accepts i386 to i686 by skipping the digit after the i; its length check
    // comes first so that the indexing and substr(2) stay in range. Other machine names get no
    // word size.
    const char* bits = machine == "x86_64" || machine == "aarch64" ? ", 64-bit"
                       : machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86"
                           ? ", 32-bit"
                           : "";
    text[0] = 0;
    append(text, std::string(u.sysname) + " ");
    if (!distribution.empty()) {
        append(text, distribution + ", ");
    }
    append(text, std::string("kernel ") + u.release + bits);
    return true;
}

}  // namespace kivora
