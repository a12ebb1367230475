// Version records of libraries and programs. The build compiles one record
// into every shared library, module and program (section ".kivora_version"):
// the fixed file-version fields, the language and code page of its string
// table, and the strings (CompanyName, FileDescription, FileVersion, ...).
// This layer reads the record back from a file or from a loaded module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivora::platform {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr const char* kVersionSectionName = ".kivora_version";

// The 52 bytes of fixed file-version information, in file order.
struct FixedFileInfo {
    std::uint32_t signature = 0;
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMS = 0;  // major << 16 | minor
    std::uint32_t fileVersionLS = 0;  // build << 16 | revision
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;  // 1: debug build
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 0;  // 1 program, 2 library
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;
};
static_assert(sizeof(FixedFileInfo) == 52);

struct VersionRecord {
    FixedFileInfo fixed;
    // Language and code page of each string table; the record carries one.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    // Key and value pairs of the string table, in record order.
    std::vector<std::pair<std::string, std::string>> strings;

    // The value of `key`, or nullopt when the table has none.
    std::optional<std::string> value(const std::string& key) const;
};

// Reads the version record of an ELF file; nullopt when the file cannot be
// read or carries no (well-formed) record.
std::optional<VersionRecord> readVersionRecord(const std::string& path);

// Parses the bytes of a record section; nullopt when they are malformed.
std::optional<VersionRecord> parseVersionRecord(const unsigned char* data, std::size_t size);

// The file of a module loaded into this process whose name matches `name`
// without regard to case, folder or a ".dll", ".exe" or ".so" suffix (and a
// "lib" prefix of the file). Null or empty: the program's own file.
std::optional<std::string> loadedModulePath(const char* name);

}  // namespace kivora::platform
