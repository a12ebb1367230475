// The runtime folder from the registry (the stub's reader and the SDK
// core's cached folder) and the host program's folder.
#include "StubTestSupport.h"

#include "Tidewell/SystemClientStub/RuntimeFolders.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kivora::platform::RegistryHive;
using stubtest::clearRuntimeFolder;
using stubtest::setRuntimeFolder;

struct Value {
    enum Kind { None, Text, Number } kind = None;
    std::string text;
};
Value none()
{
    return {};
}
Value text(std::string s)
{
    return {Value::Text, std::move(s)};
}
Value number()
{
    return {Value::Number, {}};
}

void store(RegistryHive hive, const Value& value)
{
    clearRuntimeFolder(hive);
    if (value.kind == Value::Text) {
        setRuntimeFolder(hive, value.text);
    } else if (value.kind == Value::Number) {
        ASSERT_TRUE(kivora::platform::registrySetDword(hive, stubtest::runtimeKey(hive), "Path64", 7));
    }
}

TEST(RuntimeFolder, TheUsableValueOfTheUserKeyElseOfTheMachineKey)
{
    const std::string tooLong = "/" + std::string(4095, 'a');
    const struct Case {
        const char* what;
        Value user;
        Value machine;
        std::string expected;
    } cases[] = {
        {"no value anywhere", none(), none(), ""},
        {"user only", text("/opt/kivora/user"), none(), "/opt/kivora/user"},
        {"machine only", none(), text("/opt/kivora"), "/opt/kivora"},
        {"both: the user's wins", text("/home/u/kivora"), text("/opt/kivora"), "/home/u/kivora"},
        {"user value relative: not used", text("kivora/bin"), text("/opt/kivora"), "/opt/kivora"},
        {"relative everywhere", text("bin"), text("./lib"), ""},
        {"drive letter path is not absolute here", text("C:\\Kivora\\Runtime"), none(), ""},
        {"backslashes read as slashes", text("\\opt\\kivora\\runtime\\"), none(), "/opt/kivora/runtime/"},
        {"empty user value", text(""), text("/opt/kivora"), "/opt/kivora"},
        {"user value longer than the read buffer", text(tooLong), text("/opt/kivora"), "/opt/kivora"},
        {"longest value that fits", text(tooLong.substr(0, 4095)), none(), tooLong.substr(0, 4095)},
        {"user value not a text", number(), text("/opt/kivora"), "/opt/kivora"},
        {"text ends at its first NUL", text(std::string("/opt/a\0/b", 9)), none(), "/opt/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(RegistryHive::CurrentUser, c.user);
        store(RegistryHive::LocalMachine, c.machine);
        EXPECT_EQ(scReadRuntimeFolder(), c.expected);
        char buffer[4096];
        std::memset(buffer, 'x', sizeof buffer);
        const int result = scGetRuntimePath(buffer, sizeof buffer);
        if (c.expected.empty()) {
            EXPECT_EQ(result, kScRuntimePathMissing);
            EXPECT_STREQ(buffer, "");
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::string(buffer), c.expected);
        }
    }
}

TEST(RuntimeFolder, AFolderLongerThanTheBufferIsCutAndReported)
{
    setRuntimeFolder(RegistryHive::CurrentUser, "/opt/kivora"); // 11 characters
    const struct Case {
        int size;
        int result;
        const char* text;
    } cases[] = {
        {12, 0, "/opt/kivora"},
        {11, kScRuntimePathTruncated, "/opt/kivor"},
        {5, kScRuntimePathTruncated, "/opt"},
        {1, kScRuntimePathTruncated, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(scGetRuntimePath(buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'x') << "written past the given size";
    }
    char buffer[4];
    EXPECT_EQ(scGetRuntimePath(nullptr, 10), kScRuntimePathBadBuffer);
    EXPECT_EQ(scGetRuntimePath(buffer, 0), kScRuntimePathBadBuffer);
    EXPECT_EQ(scGetRuntimePath(buffer, -4), kScRuntimePathBadBuffer);
}

TEST(RuntimeFolder, TheCoreReadsTheRegistryUntilAValueIsFoundAndThenNeverAgain)
{
    clearRuntimeFolder(RegistryHive::CurrentUser);
    clearRuntimeFolder(RegistryHive::LocalMachine);
    EXPECT_STREQ(kivora::getRuntimeFolder(), "");
    setRuntimeFolder(RegistryHive::LocalMachine, "relative/folder");
    EXPECT_STREQ(kivora::getRuntimeFolder(), "");

    setRuntimeFolder(RegistryHive::LocalMachine, "/opt/kivora");
    const char* first = kivora::getRuntimeFolder();
    EXPECT_STREQ(first, "/opt/kivora");

    setRuntimeFolder(RegistryHive::CurrentUser, "/home/someone/kivora");
    clearRuntimeFolder(RegistryHive::LocalMachine);
    EXPECT_STREQ(kivora::getRuntimeFolder(), "/opt/kivora");
    EXPECT_EQ(kivora::getRuntimeFolder(), first) << "the text handed out stays the same";
    // The stub's own reader is not cached.
    EXPECT_EQ(scReadRuntimeFolder(), "/home/someone/kivora");
}

TEST(ExecutableFolder, IsTheFolderThatHoldsTheRunningProgram)
{
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string program = self;
    const std::string folder = kivora::getExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder, program.substr(0, program.find_last_of('/')));
    struct stat info {};
    EXPECT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << "a folder that can be joined with a file name";
    EXPECT_EQ(kivora::getExecutableFolder(), kivora::getExecutableFolder());
}

} // namespace
