/*
 * Reads version records from a built module and a built child program, from bytes assembled by
 * hand, and from files that hold none, then looks up loaded modules by name. Both binaries are
 * taken from the test binary folder, so they must be built before the tests run. File access goes
 * through readVersionRecord, while parseVersionRecord gets a buffer and its size directly, which
 * lets one field at a time be spoiled.
 */
#include "Platform/Version/VersionRecord.h"
#include "TestSupport.h"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kivora::platform;

namespace {

const std::string kModule = std::string(kvtest::binDir()) + "/KvVersionTestModule.so";
const std::string kProgram = std::string(kvtest::binDir()) + "/KvVexalTestChild";

}  // namespace

TEST(VersionRecord, EveryModuleAndProgramCarriesVersion43)
{
    struct Case {
        std::string path;
        std::uint32_t type;
        const char* description;
        const char* fileName;
    };
    const Case cases[] = {
        {kModule, 2, "Version test module", "KvVersionTestModule.so"},
        {kProgram, 1, "KvVexalTestChild", "KvVexalTestChild"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto record = readVersionRecord(c.path);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->fixed.signature, kFixedFileInfoSignature);
        EXPECT_EQ(record->fixed.fileVersionMS, 0x00040003u);
        EXPECT_EQ(record->fixed.fileVersionLS, 0x0000001Cu);
        EXPECT_EQ(record->fixed.productVersionMS, 0x00040003u);
        EXPECT_EQ(record->fixed.productVersionLS, 0x0000001Cu);
        EXPECT_EQ(record->fixed.fileType, c.type);
        // An ASSERT, because the next two lines index the first entry.
        ASSERT_EQ(record->translations.size(), 1u);
        EXPECT_EQ(record->translations[0].first, 0x0409);
        EXPECT_EQ(record->translations[0].second, 1252);
        EXPECT_EQ(record->value("FileDescription"), c.description);
        EXPECT_EQ(record->value("OriginalFilename"), c.fileName);
        EXPECT_EQ(record->value("FileVersion"), "4.3.0.28");
        EXPECT_EQ(record->value("ProductVersion"), "4.3.0.28");
        EXPECT_EQ(record->value("CompanyName"), "Kivora");
        // A key that the record lacks gives an empty optional, not an empty string.
        EXPECT_FALSE(record->value("Comments"));
    }
}

TEST(VersionRecord, FilesWithoutARecord)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("text"), "not a program");
    // A copy of the module cut inside its section table.
    const auto size = fs::file_size(kModule);
    fs::copy_file(kModule, dir.file("cut.so"));
    fs::resize_file(dir.file("cut.so"), size - 64);
    // Besides the cut copy, the list holds a text file, a missing file, a folder and the running
    // test program; each must give an empty result.
    const std::string paths[] = {dir.file("text"), dir.file("missing"), dir.path(),
                                 dir.file("cut.so"), "/proc/self/exe"};
    for (const auto& path : paths) {
        EXPECT_FALSE(readVersionRecord(path)) << path;  // test programs carry no record
    }
}

TEST(VersionRecord, MalformedRecordBytes)
{
    const auto record = readVersionRecord(kModule);
    ASSERT_TRUE(record);
    // Rebuild the section bytes: magic, fixed fields, language, code page,
    // table size, table.
    std::vector<unsigned char> good(8 + 52 + 8);
    // The magic takes bytes 0 to 7, the fixed fields 8 to 59, language and code page 60 to 63 and
    // the table size 64 to 67. Everything but magic and size stays zero, and the parser accepts
    // that.
    std::memcpy(good.data(), "KVVER001", 8);
    const char table[] = "Key\0Value\0";
    // The size is 11: "Key" and "Value" with their terminators make 10, and the literal's own
    // terminator adds one.
    const std::uint32_t tableSize = sizeof table;
    std::memcpy(good.data() + 64, &tableSize, 4);
    good.insert(good.end(), table, table + sizeof table);
    const auto parsed = parseVersionRecord(good.data(), good.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value("Key"), "Value");

    auto badMagic = good;
    badMagic[0] = 'X';
    auto tooLong = good;
    // Far more than the 11 table bytes that follow, so the stated size runs past the buffer.
    const std::uint32_t huge = 1000;
    std::memcpy(tooLong.data() + 64, &huge, 4);
    auto unterminated = good;
    // Drops both zero bytes after "Value". The stored size is lowered to 9 as well, so the missing
    // terminator is the only reason left to refuse the bytes.
    unterminated.resize(unterminated.size() - 2);
    const std::uint32_t shorter = tableSize - 2;
    std::memcpy(unterminated.data() + 64, &shorter, 4);
    for (const auto* bytes : {&badMagic, &tooLong, &unterminated}) {
        EXPECT_FALSE(parseVersionRecord(bytes->data(), bytes->size()));
    }
    // Twenty bytes end inside the fixed fields, before the table size can be read.
    EXPECT_FALSE(parseVersionRecord(good.data(), 20));
}

TEST(VersionRecord, LoadedModulesAreFoundByName)
{
    // Must come before dlopen: only loaded modules are found, even if the file exists.
    EXPECT_FALSE(loadedModulePath("KvVersionTestModule"));
    void* handle = dlopen(kModule.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    // Letter case, folder and extension of the asked name do not count; the answer is still the
    // real path.
    for (const char* name : {"KvVersionTestModule", "kvversiontestmodule.dll",
                             "KVVERSIONTESTMODULE.so", "/elsewhere/KvVersionTestModule.dll"}) {
        EXPECT_EQ(loadedModulePath(name), kModule) << name;
    }
    dlclose(handle);
    // A null name stands for the running program.
    const auto self = loadedModulePath(nullptr);
    ASSERT_TRUE(self);
    EXPECT_EQ(fs::path(*self).filename(), "PlatformVersionTests");
    EXPECT_EQ(loadedModulePath("PlatformVersionTests.exe"), self);
    EXPECT_FALSE(loadedModulePath("NoSuchModule.dll"));
}
