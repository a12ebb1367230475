/*
 * Checks how version records are read from files and loaded modules, and how an operating system
 * description is turned into one line of text. A single version object is loaded again and again,
 * so each step also shows that nothing of the previous result shines through. The Windows texts
 * are composed from hand-filled descriptions and need no Windows host, while the Linux text comes
 * from the running system and is checked only by its shape.
 */
#include "KvVexalBase/ModuleVersion.h"
#include "TestSupport.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

using kivora::OsVersionInfo;
namespace os = kivora::osinfo;

namespace {

const std::string kModule = std::string(kvtest::binDir()) + "/KvVersionTestModule.so";
const std::string kProgram = std::string(kvtest::binDir()) + "/KvVexalTestChild";

}  // namespace

TEST(ModuleVersion, FilesAndLoadedModules)
{
    CModuleVersion version;
    std::string path = "stale";
    EXPECT_EQ(version.QueryStringValue("FileDescription"), "");

    // With false as the last argument the file is read by its path, and the path output is emptied
    // even though the call succeeds.
    ASSERT_TRUE(version.LoadVersionInfo(kProgram.c_str(), path, false));
    EXPECT_EQ(path, "");
    // Two 16-bit numbers share each value: 0x00040003 is 4 and 3, and 28 is 0 and 28, together
    // version 4.3.0.28.
    EXPECT_EQ(version.fileVersionMS, 0x00040003u);
    EXPECT_EQ(version.fileVersionLS, 28u);
    EXPECT_EQ(version.language, 0x0409);
    EXPECT_EQ(version.codePage, 1252);
    EXPECT_EQ(version.QueryStringValue("FileDescription"), "KvVexalTestChild");
    EXPECT_EQ(version.QueryStringValue("NoSuchKey"), "");

    // Not loaded: false, and the file of that name is not read.
    path = "stale";
    // With true only modules loaded in this process are found. The failed call also clears the
    // record read above: the signature is 0 and the description empty.
    EXPECT_FALSE(version.LoadVersionInfo(kModule.c_str(), path, true));
    EXPECT_EQ(path, "");
    EXPECT_EQ(version.signature, 0u);
    EXPECT_EQ(version.QueryStringValue("FileDescription"), "");

    void* handle = dlopen(kModule.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    // The module is found by a bare name with the extension .dll although the loaded file ends in
    // .so, and the path output receives its full path.
    ASSERT_TRUE(version.LoadVersionInfo("KvVersionTestModule.dll", path, true));
    EXPECT_EQ(path, kModule);
    EXPECT_EQ(version.QueryStringValue("FileDescription"), "Version test module");
    dlclose(handle);

    // The test program itself carries no record; a file without one neither.
    EXPECT_FALSE(version.LoadVersionInfo(nullptr, path, false));
    EXPECT_NE(path.find("VexalDiagnosticsTests"), std::string::npos);
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("plain.dll"), "MZ");
    EXPECT_FALSE(version.LoadVersionInfo(dir.file("plain.dll").c_str(), path, false));
    // The code page reads 1252 after a failed load too; unlike the signature it does not drop to
    // 0.
    EXPECT_EQ(version.codePage, 1252);
}

TEST(OsVersionText, WindowsComposition)
{
    struct Case {
        OsVersionInfo info;
        const char* text;
    };
    // Baseline of a 64-bit workstation; each case below changes only the fields that matter to it.
    const auto nt = [](std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
        OsVersionInfo i;
        i.major = major;
        i.minor = minor;
        i.build = build;
        i.platformId = os::kPlatformNt;
        i.productType = os::kWorkstation;
        i.processorArchitecture = os::kArchitectureX64;
        return i;
    };
    OsVersionInfo win7 = nt(6, 1, 7601);
    win7.edition = 48;
    win7.servicePack = "Service Pack 1";
    // The expected text for 6.2 has no Windows name, only the edition, which is still looked up.
    OsVersionInfo win8 = nt(6, 2, 9200);
    win8.edition = 48;
    OsVersionInfo vista32 = nt(6, 0, 6002);
    vista32.edition = 3;
    vista32.processorArchitecture = os::kArchitectureX86;
    OsVersionInfo server2008 = nt(6, 0, 6001);
    server2008.productType = 3;
    server2008.edition = 12;
    // Version 6.1 is shared with win7, so the product type alone turns it into Server 2008 R2. The
    // unknown edition adds nothing, which leaves two spaces before the build.
    OsVersionInfo r2 = nt(6, 1, 7600);
    r2.productType = 3;
    r2.edition = 99;  // no text for unknown editions
    // In the 5.x cases the edition comes from the suite mask instead of the edition number, and
    // the text does not end in the 32-bit or 64-bit suffix that 6.x gets.
    OsVersionInfo xpHome = nt(5, 1, 2600);
    xpHome.suiteMask = os::kSuitePersonal;
    xpHome.servicePack = "Service Pack 3";
    OsVersionInfo xpPro = nt(5, 1, 2600);
    xpPro.processorArchitecture = os::kArchitectureX86;
    // Version 5.2 covers two products: as an x64 workstation it is XP Professional x64 Edition,
    // with product type 3 it is Server 2003.
    OsVersionInfo xp64 = nt(5, 2, 3790);
    OsVersionInfo s2003 = nt(5, 2, 3790);
    s2003.productType = 3;
    s2003.processorArchitecture = os::kArchitectureX86;
    s2003.suiteMask = os::kSuiteBlade;
    OsVersionInfo s2003r2 = s2003;
    s2003r2.serverR2 = true;
    s2003r2.processorArchitecture = os::kArchitectureX64;
    s2003r2.suiteMask = os::kSuiteEnterprise;
    // Copied from s2003 and not from s2003r2, so serverR2 stays unset and "R2" is missing from the
    // text.
    OsVersionInfo itanium = s2003;
    itanium.processorArchitecture = os::kArchitectureItanium;
    itanium.suiteMask = os::kSuiteDatacenter;
    OsVersionInfo storage = s2003;
    storage.suiteMask = os::kSuiteStorageServer;
    // Product type 2 is treated as a server as well, hence "Advanced Server".
    OsVersionInfo w2000 = nt(5, 0, 2195);
    w2000.productType = 2;
    w2000.suiteMask = os::kSuiteEnterprise;

    const Case cases[] = {
        {win7, "Microsoft Windows 7 Professional Service Pack 1 (build 7601), 64-bit"},
        {win8, "Microsoft Professional (build 9200), 64-bit"},
        {vista32, "Microsoft Windows Vista Home Premium Edition (build 6002), 32-bit"},
        {server2008, "Microsoft Windows Server 2008 Datacenter Edition (core installation) (build 6001), 64-bit"},
        {r2, "Microsoft Windows Server 2008 R2  (build 7600), 64-bit"},
        {xpHome, "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
        {xpPro, "Microsoft Windows XP Professional (build 2600)"},
        {xp64, "Microsoft Windows XP Professional x64 Edition (build 3790)"},
        {s2003, "Microsoft Windows Server 2003, Web Edition (build 3790)"},
        {s2003r2, "Microsoft Windows Server 2003 R2, Enterprise x64 Edition (build 3790)"},
        {itanium, "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
        {storage, "Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
        {w2000, "Microsoft Windows 2000 Advanced Server (build 2195)"},
    };
    for (const Case& c : cases) {
        char text[kivora::kOsVersionTextSize];
        ASSERT_TRUE(kivora::composeWindowsVersionText(c.info, text)) << c.text;
        EXPECT_STREQ(text, c.text);
    }

    char text[kivora::kOsVersionTextSize];
    // A major version of 4 has no text, and the call reports that by returning false.
    OsVersionInfo nt4 = nt(4, 0, 1381);
    EXPECT_FALSE(kivora::composeWindowsVersionText(nt4, text));
    OsVersionInfo longPack = win7;
    // An overlong service pack is cut instead of refused: the call succeeds with 255 characters
    // and the terminator.
    longPack.servicePack = std::string(400, 'p');
    ASSERT_TRUE(kivora::composeWindowsVersionText(longPack, text));
    EXPECT_EQ(std::strlen(text), 255u);
}

TEST(OsVersionText, LinuxText)
{
    char text[kivora::kOsVersionTextSize];
    std::uint32_t major = 0, minor = 0, build = 0;
    ASSERT_TRUE(kivora::getOsVersionText(text, &major, &minor, &build));
    const std::string s = text;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind("Linux ", 0), 0u) << s;
    // The numbers handed back separately must be the ones in the text, whatever kernel the test
    // runs on.
    EXPECT_NE(s.find("kernel " + std::to_string(major) + "." + std::to_string(minor)),
              std::string::npos)
        << s;
    EXPECT_GE(major, 3u);
}
