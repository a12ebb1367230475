// Mailbox ports, the local-host test, public folders and error texts.
#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/Helpers.h"

#include "TestSupport.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace kivora;

// Checks free helper functions with tables of inputs and with folders steered through environment
// variables. The folder tests block a candidate by naming a path below a plain file, which pushes
// the search on to the next one. findKivoraPublicFolder searches again on each call, while
// getKivoraPublicFolder keeps its first answer, so the XML folder test must set its variables
// before anything in the process asks for that folder.
TEST(MailboxNameToPort, Table)
{
    struct Case {
        const char* name;
        int port;
    };
    // The identifier is found inside a longer name and decides before the ending does: the second
    // row also ends in _S2CMailbox, yet gives 50010 and not 50050. Names that match neither get
    // 60050, as does a null name.
    const Case cases[] = {
        {"VexalIpcBF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox", 50010},
        {"BF9F1445-1680-4937-8AA0-45750BD47671_C2SMailbox_S2CMailbox", 50010},
        {"client42_S2CMailbox", 50050},
        {"client42_s2cmailbox", 60050}, // case matters
        {"bf9f1445-1680-4937-8aa0-45750bd47671_C2SMailbox", 60050},
        {"CameraImages", 60050},
        {"", 60050},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mailboxNameToPort(c.name), c.port) << c.name;
        EXPECT_EQ(mailboxNameToPort(std::string(c.name)), c.port) << c.name;
    }
    EXPECT_EQ(mailboxNameToPort(static_cast<const char*>(nullptr)), 60050);
}

TEST(IsLocalHost, Table)
{
    // The buffer is zeroed and its last byte is withheld from gethostname, so the text is
    // terminated even if the name is cut off.
    char own[256] = {};
    ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
    std::string lower = own, upper = own;
    // tolower and toupper are undefined for negative values, hence the cast of each char to
    // unsigned char.
    for (auto& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* host;
        bool local;
    };
    const Case cases[] = {
        {nullptr, true},
        {"", true},
        {".", true},
        {"localhost", true},
        {"LOCALHOST", true},
        {"127.0.0.1", true},
        {lower.c_str(), true},
        {upper.c_str(), true},
        {"203.0.113.5", false},
        {"127.0.0.2", false},
        {"otherhost.example", false},
        {"..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLocalHost(c.host), c.local) << (c.host ? c.host : "(null)");
}

TEST(Win32ErrorText, KnownTextsHaveNoLineBreaksUnknownIsUnknown)
{
    // Numbers outside the system's error range, negative ones included, give a fixed text instead
    // of failing.
    EXPECT_EQ(win32ErrorText(99999), "Unknown");
    EXPECT_EQ(win32ErrorText(-5), "Unknown");
    const std::string text = win32ErrorText(ENOENT);
    EXPECT_EQ(text, "No such file or directory");
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

TEST(IsDebuggerAttached, NotUnderTest)
{
    // This fails if the test program itself is run under a debugger.
    EXPECT_FALSE(isDebuggerAttached());
}

TEST(PublicFolder, AllUsersThenHomeThenProgramFolder)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("plain-file"), "x");
    // No folder can be created below a plain file, whatever rights the process has, so this also
    // blocks a test running as root.
    const std::string blocked = dir.file("plain-file") + "/below"; // never a folder
    {
        kvtest::ScopedEnv all("AllUsersProfile", dir.file("allusers"));
        EXPECT_EQ(findKivoraPublicFolder(), dir.file("allusers") + "/public");
    }
    {
        kvtest::ScopedEnv all("AllUsersProfile", blocked);
        kvtest::ScopedEnv home("HOME", dir.file("home"));
        EXPECT_EQ(findKivoraPublicFolder(), dir.file("home") + "/.local/share/kivora");
    }
    {
        kvtest::ScopedEnv all("AllUsersProfile", blocked);
        kvtest::ScopedEnv home("HOME", blocked);
        // The last resort is the program folder itself, with no subfolder added.
        EXPECT_EQ(findKivoraPublicFolder(), getExecutableFolder());
    }
}

TEST(PublicFolder, XmlFolderFallsBackToProgramFolderAndIsCreated)
{
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("plain-file"), "x");
    kvtest::ScopedEnv all("AllUsersProfile", dir.file("plain-file") + "/below");
    // An unset HOME is passed over just like a blocked one.
    kvtest::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(getKivoraXmlFolder(false), std::string(getExecutableFolder()) + "/Xml");
    EXPECT_EQ(getKivoraPublicFolder(), getExecutableFolder()); // kept once worked out
    const std::string scratch = getKivoraScratchFolder(true);
    EXPECT_EQ(scratch, std::string(getExecutableFolder()) + "/Scratch");
    EXPECT_TRUE(std::filesystem::is_directory(scratch));
    // The fallback lies in the real program folder, not in the temporary one. A leftover would let
    // the is_directory check pass in the next run without anything being created.
    std::filesystem::remove(scratch);
    EXPECT_EQ(getKivoraCalibratedFolder(false).back(), 'd'); // no trailing separator
}
