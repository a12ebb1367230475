// The runtime folder from the registry (the stub's reader and the SDK
// core's cached folder) and the host program's folder.
#include "StubTestSupport.h"

#include "Tidewell/SystemClientStub/RuntimeFolders.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kivora::platform::RegistryHive;
using stubtest::clearRuntimeFolder;
using stubtest::setRuntimeFolder;

// Writes combinations of registry values and checks which folder the two runtime-folder readers
// make of them, and separately checks the folder of the running program. A Value describes what
// one hive holds: nothing, a text, or a number under the same name. The table test stores one for
// the user and one for the machine before each read, then compares the string reader with the
// buffer reader. The SDK core's reader keeps the first folder it finds, so its test depends on the
// order of its steps and on no folder having been found earlier in the process.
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

// Clears the hive first, so a None case really finds nothing and no value survives from the case
// before. A failed ASSERT here leaves only this helper; the calling test goes on with the failure
// recorded.
void store(RegistryHive hive, const Value& value)
{
    clearRuntimeFolder(hive);
    if (value.kind == Value::Text) {
        setRuntimeFolder(hive, value.text);
    } else if (value.kind == Value::Number) {
        ASSERT_TRUE(kivora::platform::registrySetDword(hive, stubtest::runtimeKey(hive), "Path64", 7));
    }
}

// An existing folder whose path is exactly `size` bytes long, below `base`.
std::string folderOfLength(const std::string& base, size_t size)
{
    std::string path = base;
    while (path.size() < size) {
        // Room left for the next component once its slash is counted. With 201 left, taking 200
        // would leave one byte, enough for a slash but no name; taking 150 instead leaves 51, a
        // slash and 50 letters, and the length comes out exact. Components of at most 200 bytes
        // also stay below the usual 255-byte limit for a file name.
        const size_t left = size - path.size() - 1;
        // Leave no last component shorter than one byte behind.
        const size_t part = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
        path += "/" + std::string(part, 'a');
    }
    std::filesystem::create_directories(path);
    return path;
}

std::string backslashed(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

TEST(RuntimeFolder, TheUsableValueOfTheUserKeyElseOfTheMachineKey)
{
    kvtest::TempDir dir;
    const std::string user = dir.file("user");
    const std::string machine = dir.file("machine");
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(machine);
    // One slash and 4095 letters make 4096 bytes, which with the terminating NUL no longer fit a
    // 4096-byte buffer. The 4095-byte path below is the longest that does, and it has to exist on
    // disk because a missing folder is not accepted.
    const std::string tooLong = "/" + std::string(4095, 'a');
    const std::string longest = folderOfLength(dir.file("long"), 4095);
    kvtest::writeFile(dir.file("plain"), "not a folder");
    // An empty expected text means that neither hive gives a usable folder. An unusable user value
    // does not end the search: the machine's value is tried next. In the NUL case the explicit
    // length 3 is needed to carry the zero byte and the text after it into the string.
    const struct Case {
        const char* what;
        Value user;
        Value machine;
        std::string expected;
    } cases[] = {
        {"no value anywhere", none(), none(), ""},
        {"user only", text(user), none(), user},
        {"machine only", none(), text(machine), machine},
        {"both: the user's wins", text(user), text(machine), user},
        {"user value relative: not used", text("kivora/bin"), text(machine), machine},
        {"relative everywhere", text("bin"), text("./lib"), ""},
        {"drive letter path is not absolute here", text("C:\\Kivora\\Runtime"), none(), ""},
        {"backslashes read as slashes, trailing ones dropped", text(backslashed(user) + "\\"), none(), user},
        {"empty user value", text(""), text(machine), machine},
        {"user value longer than the read buffer", text(tooLong), text(machine), machine},
        {"longest value that fits", text(longest), none(), longest},
        {"a folder that does not exist", text(dir.file("missing")), text(machine), machine},
        {"a file, not a folder", text(dir.file("plain")), none(), ""},
        {"user value not a text", number(), text(machine), machine},
        {"text ends at its first NUL", text(user + std::string("\0/b", 3)), none(), user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both hives are written for each case, so the cases do not depend on their order.
        store(RegistryHive::CurrentUser, c.user);
        store(RegistryHive::LocalMachine, c.machine);
        EXPECT_EQ(scReadRuntimeFolder(), c.expected);
        char buffer[4096];
        // Filled with a non-zero byte so that the empty string expected on failure must have been
        // written by the call.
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
    kvtest::TempDir dir;
    const std::string folder = dir.path();
    const int length = static_cast<int>(folder.size());
    setRuntimeFolder(RegistryHive::CurrentUser, folder);
    // The size includes the terminating NUL. A folder of n bytes needs n + 1; size n loses the
    // last character, size 5 keeps 4 characters, and size 1 has room for the NUL alone.
    const struct Case {
        int size;
        int result;
        std::string text;
    } cases[] = {
        {length + 1, 0, folder},
        {length, kScRuntimePathTruncated, folder.substr(0, folder.size() - 1)},
        {5, kScRuntimePathTruncated, folder.substr(0, 4)},
        {1, kScRuntimePathTruncated, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The spare bytes keep the guard position inside the vector even for the largest size,
        // where index length + 1 is checked.
        std::vector<char> buffer(folder.size() + 8, 'x');
        EXPECT_EQ(scGetRuntimePath(buffer.data(), c.size), c.result);
        EXPECT_STREQ(buffer.data(), c.text.c_str());
        EXPECT_EQ(buffer[static_cast<size_t>(c.size)], 'x') << "written past the given size";
    }
    // A null buffer, a zero size and a negative size share one result, distinct from truncation.
    char buffer[4];
    EXPECT_EQ(scGetRuntimePath(nullptr, 10), kScRuntimePathBadBuffer);
    EXPECT_EQ(scGetRuntimePath(buffer, 0), kScRuntimePathBadBuffer);
    EXPECT_EQ(scGetRuntimePath(buffer, -4), kScRuntimePathBadBuffer);
}

// The failing values have to come first: an empty answer is not kept, so each next call reads the
// registry again, while the first usable folder is kept for the rest of the process.
TEST(RuntimeFolder, TheCoreReadsTheRegistryUntilAValueIsFoundAndThenNeverAgain)
{
    kvtest::TempDir machine, user;
    clearRuntimeFolder(RegistryHive::CurrentUser);
    clearRuntimeFolder(RegistryHive::LocalMachine);
    EXPECT_STREQ(kivora::getRuntimeFolder(), "");
    setRuntimeFolder(RegistryHive::LocalMachine, "relative/folder");
    EXPECT_STREQ(kivora::getRuntimeFolder(), "");
    setRuntimeFolder(RegistryHive::LocalMachine, machine.file("missing"));
    EXPECT_STREQ(kivora::getRuntimeFolder(), "");
    setRuntimeFolder(RegistryHive::LocalMachine, "/" + std::string(4096, 'a'));
    EXPECT_STREQ(kivora::getRuntimeFolder(), "");

    setRuntimeFolder(RegistryHive::LocalMachine, machine.path());
    const char* first = kivora::getRuntimeFolder();
    EXPECT_EQ(first, machine.path());
    EXPECT_EQ(kivora::getRuntimeFolder(), std::string(kivora::getSdkRuntimePath())) << "one rule for every layer";

    // A new read would now return the user's folder, and the machine's value is gone, so the old
    // text can only come from what was kept.
    setRuntimeFolder(RegistryHive::CurrentUser, user.path());
    clearRuntimeFolder(RegistryHive::LocalMachine);
    EXPECT_EQ(kivora::getRuntimeFolder(), machine.path());
    // Both sides are character pointers, so this compares addresses: the caller's earlier pointer
    // has to be the one still handed out.
    EXPECT_EQ(kivora::getRuntimeFolder(), first) << "the text handed out stays the same";
    // The stub's own reader is not cached.
    EXPECT_EQ(scReadRuntimeFolder(), user.path());
}

TEST(ExecutableFolder, IsTheFolderThatHoldsTheRunningProgram)
{
    // readlink adds no terminating NUL. The zeroed array and the length one short of its size make
    // sure that one follows the path.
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
