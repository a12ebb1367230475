/*
 * Reads version records out of 64-bit ELF files and finds the file of a module loaded into the
 * process. readVersionRecord() checks the ELF header, walks the section table to the record's
 * section and gives its bytes to parseVersionRecord(), which tests the lengths before it copies.
 * loadedModulePath() reduces names to a bare form and compares them with the loader's list; its
 * result can be passed on to readVersionRecord(). Malformed input yields nullopt, and nothing is
 * kept between calls.
 */
#include "Platform/Version/VersionRecord.h"

#include <climits>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora::platform {

namespace {

// Section layout: "KVVER001", the fixed information, language and code
// page (16 bits each), the string table size, then the table: pairs of
// zero-terminated key and value texts.
constexpr char kMagic[8] = {'K', 'V', 'V', 'E', 'R', '0', '0', '1'};
constexpr std::size_t kFixedOffset = 8;
// 8 + 52 + 8 = 68 bytes stand before the table; the last 8 are language, code page and table size.
constexpr std::size_t kTableOffset = kFixedOffset + sizeof(FixedFileInfo) + 8;
// Bounds the allocation for a section, as its size comes from the file.
constexpr std::size_t kMaxSectionSize = 64 * 1024;

// pread() may return fewer bytes than asked, so the loop goes on until all are read; reaching the
// end of the file before that is a failure.
bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0) {
            return false;
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Leaves a bare name for comparison: "/usr/lib/libfoo.so.1" gives "libfoo" and "Foo.dll" gives
// "Foo". Case and the "lib" prefix stay; matchModule() deals with them.
std::string comparableName(std::string name)
{
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    // "libfoo.so.1" and "foo.dll" both become "foo".
    if (auto so = name.find(".so"); so != std::string::npos &&
                                   (so + 3 == name.size() || name[so + 3] == '.')) {
        name.erase(so);
    }
    for (const char* suffix : {".dll", ".exe", ".DLL", ".EXE"}) {
        const std::size_t n = std::strlen(suffix);
        // The strict size test keeps a name that consists of the suffix alone.
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0) {
            name.erase(name.size() - n);
            break;
        }
    }
    return name;
}

struct ModuleSearch {
    std::string wanted;
    std::string found;
};

// Callback of dl_iterate_phdr(): 0 goes on to the next module, 1 stops at the first match. A file
// "libfoo.so" matches both "foo" and "libfoo".
int matchModule(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<ModuleSearch*>(data);
    // glibc reports the main program with an empty name; loadedModulePath() tests it separately.
    if (!info->dlpi_name || !*info->dlpi_name) {
        return 0;
    }
    const std::string name = comparableName(info->dlpi_name);
    if (strcasecmp(name.c_str(), search->wanted.c_str()) == 0 ||
        (name.size() > 3 && strncasecmp(name.c_str(), "lib", 3) == 0 &&
         strcasecmp(name.c_str() + 3, search->wanted.c_str()) == 0)) {
        search->found = info->dlpi_name;
        return 1;
    }
    return 0;
}

}  // namespace

// Keys are compared exactly, case included, and the first of duplicate keys wins.
std::optional<std::string> VersionRecord::value(const std::string& key) const
{
    for (const auto& [k, v] : strings) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

std::optional<VersionRecord> parseVersionRecord(const unsigned char* data, std::size_t size)
{
    // This size test also keeps size - kTableOffset below from wrapping round.
    if (size < kTableOffset || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        return std::nullopt;
    }
    VersionRecord record;
    // Copied rather than cast, since data need not be aligned for these types.
    std::memcpy(&record.fixed, data + kFixedOffset, sizeof(FixedFileInfo));
    std::uint16_t language, codePage;
    std::uint32_t tableSize;
    std::memcpy(&language, data + kFixedOffset + 52, 2);
    std::memcpy(&codePage, data + kFixedOffset + 54, 2);
    std::memcpy(&tableSize, data + kFixedOffset + 56, 4);
    if (tableSize > size - kTableOffset) {
        return std::nullopt;
    }
    record.translations.emplace_back(language, codePage);
    const char* p = reinterpret_cast<const char*>(data + kTableOffset);
    const char* end = p + tableSize;
    // Ends at the table's end or at an empty key, so zero padding is accepted. The bytes A, 0, b,
    // 0 give the pair A and b and leave p at end.
    while (p < end && *p) {
        const char* keyEnd = static_cast<const char*>(std::memchr(p, 0, end - p));
        if (!keyEnd) {
            return std::nullopt;
        }
        const char* value = keyEnd + 1;
        const char* valueEnd =
            value < end ? static_cast<const char*>(std::memchr(value, 0, end - value)) : nullptr;
        if (!valueEnd) {
            return std::nullopt;
        }
        record.strings.emplace_back(std::string(p, keyEnd), std::string(value, valueEnd));
        p = valueEnd + 1;
    }
    return record;
}

std::optional<VersionRecord> readVersionRecord(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<VersionRecord> result;
    Elf64_Ehdr eh{};
    struct stat st{};
    // The entry size must equal Elf64_Shdr because the headers are read straight into an array;
    // the index test also rules out an empty array.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, 0, &eh, sizeof eh) &&
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS64 &&
        eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shstrndx < eh.e_shnum) {
        const auto fileSize = static_cast<std::uint64_t>(st.st_size);
        std::vector<Elf64_Shdr> sections(eh.e_shnum);
        Elf64_Shdr names{};
        // If this read fails, names.sh_size stays 0 and the loop skips each section.
        if (eh.e_shoff < fileSize &&
            readAt(fd, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
            names = sections[eh.e_shstrndx];
        }
        // Counts the terminating zero, so a longer name with the same beginning does not match.
        // The 16 bytes must fit the name buffer below.
        const std::size_t wantedLength = std::strlen(kVersionSectionName) + 1;
        for (const Elf64_Shdr& sh : sections) {
            if (names.sh_size == 0 || sh.sh_name + wantedLength > names.sh_size ||
                sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > kMaxSectionSize ||
                sh.sh_offset + sh.sh_size > fileSize) {
                continue;
            }
            char name[32];
            if (!readAt(fd, names.sh_offset + sh.sh_name, name, wantedLength) ||
                std::memcmp(name, kVersionSectionName, wantedLength) != 0) {
                continue;
            }
            std::vector<unsigned char> bytes(sh.sh_size);
            if (readAt(fd, sh.sh_offset, bytes.data(), bytes.size())) {
                result = parseVersionRecord(bytes.data(), bytes.size());
            }
            // The first section of this name decides, even when its record is malformed.
            break;
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::string> loadedModulePath(const char* name)
{
    if (!name || !*name) {
        char path[PATH_MAX];
        // readlink() writes no terminating zero, so the returned length marks the end of the path.
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) {
            return std::nullopt;
        }
        return std::string(path, static_cast<std::size_t>(n));
    }
    ModuleSearch search{comparableName(name), {}};
    dl_iterate_phdr(matchModule, &search);
    if (search.found.empty()) {
        // The program itself is a loaded module too.
        char path[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0 && strcasecmp(comparableName(std::string(path, n)).c_str(),
                                search.wanted.c_str()) == 0) {
            return std::string(path, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }
    return search.found;
}

}  // namespace kivora::platform
