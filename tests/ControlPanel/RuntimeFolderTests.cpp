// The runtime folder of the registry and the load by plain name, then from
// the runtime folder, that the control panel's loaders share.
#include "ControlPanelTestSupport.h"

#include "ControlPanel/RuntimeLibrary.h"
#include "LogCapture.h"
#include "Platform/Registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

using namespace kivora::controlpanel;
using kivora::platform::RegistryHive;

// A failed assertion here returns from this helper only; the calling test is marked as failed but
// runs on.
void setRuntime(RegistryHive hive, const std::string& value)
{
    ASSERT_TRUE(kivora::platform::registrySetString(hive, kRuntimeKey, kRuntimeValue, value)) << value;
}

// One row of the table: what the registry holds, the buffer offered, and the status and text that
// both readers must give.
struct FolderCase {
    const char* name;
    // No value means that nothing is written to the hive, which differs from an empty string,
    // which is written and must read as absent.
    std::optional<std::string> user;
    std::optional<std::string> machine;
    // Both the size allocated and the size passed to the readers.
    int bufferSize;
    int status;
    std::string folder;
};

TEST(RuntimeFolder, TheUsersValueWinsAndUnusableValuesReadAsAbsent)
{
    kvtest::TempDir folders;
    const std::string user = folders.file("user");
    const std::string machine = folders.file("machine");
    // Only these two folders exist; the row with a missing folder relies on its path never being
    // created.
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(machine);
    // Every slash becomes a backslash and the row adds one more at the end, yet the plain path is
    // expected back: separators are turned round and the trailing one is dropped.
    std::string windows = user;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    // One slash and kRuntimePathBufferSize letters, so the path exceeds that size by one character
    // even before its terminator.
    const std::string longFolder = "/" + std::string(kRuntimePathBufferSize, 'a');
    const FolderCase cases[] = {
        {"neither", std::nullopt, std::nullopt, 4096, -1, ""},
        {"the user's", user, std::nullopt, 4096, 0, user},
        {"the machine's", std::nullopt, machine, 4096, 0, machine},
        {"both: the user's", user, machine, 4096, 0, user},
        {"Windows separators", windows + "\\", std::nullopt, 4096, 0, user},
        {"relative: absent", "kivora/relative", std::nullopt, 4096, -1, ""},
        {"relative user, machine used", "relative", machine, 4096, 0, machine},
        {"missing user folder, machine used", folders.file("missing"), machine, 4096, 0, machine},
        {"empty", "", std::nullopt, 4096, -1, ""},
        {"too long for the registry buffer", longFolder, std::nullopt, 8192, -1, ""},
        {"too long for the caller's buffer", user, std::nullopt, 8, -1, ""},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new registry for each row keeps the values of earlier rows out. The variable is
        // restored before the folder goes, as locals are destroyed in reverse order.
        kvtest::TempDir registry;
        kvtest::ScopedEnv root("KIVORA_REGISTRY_ROOT", registry.path());
        if (c.user)
            setRuntime(RegistryHive::CurrentUser, *c.user);
        if (c.machine)
            setRuntime(RegistryHive::LocalMachine, *c.machine);
        // Filled with x so that an untouched buffer cannot look like the empty string which a
        // failed call has to leave.
        std::vector<char> buffer(static_cast<size_t>(c.bufferSize), 'x');
        EXPECT_EQ(sdkGetRuntimePath(buffer.data(), c.bufferSize), c.status);
        EXPECT_EQ(std::string(buffer.data()), c.folder);
        // Refilled, or the second reader could pass on the text left by the first.
        std::fill(buffer.begin(), buffer.end(), 'x');
        EXPECT_EQ(scGetRuntimePath(buffer.data(), c.bufferSize), c.status);
        EXPECT_EQ(std::string(buffer.data()), c.folder);
    }
    EXPECT_EQ(scGetRuntimePath(nullptr, 10), -1);
}

TEST(RuntimeFolder, ALibraryOnlyInTheMachinesRuntimeFolderLoadsFromThere)
{
    // The plain folder stays empty, so the search by plain name misses and the loaders must turn
    // to the registry's folder.
    kvtest::TempDir plain, runtime;
    cptest::install(KV_CP_FAKE_SDK, runtime.path(), kSdkCoreLibraryName);
    cptest::install(KV_CP_REAL_SYSTEM_CLIENT, runtime.path(), kSystemClientLibraryName);
    setRuntime(RegistryHive::LocalMachine, runtime.path());

    SdkCoreLibrary sdk(plain.path());
    KVTWContext* context = nullptr;
    EXPECT_EQ(sdk.initialize(&context), KVTW_OK);
    // The loader reports a resolved path, so the expected folder is resolved too, in case the
    // temporary folder is reached through a link.
    EXPECT_EQ(std::filesystem::path(sdk.libraryPath()).parent_path(),
              std::filesystem::canonical(runtime.path()));
    EXPECT_EQ(sdk.shutdown(context), KVTW_OK);

    SystemClientLibrary client(plain.path());
    EXPECT_EQ(client.load(), SCTW_OK);
    EXPECT_EQ(std::filesystem::path(client.libraryPath()).parent_path(),
              std::filesystem::canonical(runtime.path()));
}

TEST(RuntimeFolder, TheLibraryFoundByPlainNameWinsOverTheRuntimeFolder)
{
    kvtest::TempDir plain, runtime;
    cptest::install(KV_CP_FAKE_SDK, plain.path(), kSdkCoreLibraryName);
    cptest::install(KV_CP_FAKE_SDK, runtime.path(), kSdkCoreLibraryName);
    // Even the user's value, which goes before the machine's, must lose to the copy in the plain
    // folder.
    setRuntime(RegistryHive::CurrentUser, runtime.path());
    SdkCoreLibrary sdk(plain.path());
    KVTWContext* context = nullptr;
    EXPECT_EQ(sdk.initialize(&context), KVTW_OK);
    EXPECT_EQ(std::filesystem::path(sdk.libraryPath()).parent_path(),
              std::filesystem::canonical(plain.path()));
    EXPECT_EQ(sdk.shutdown(context), KVTW_OK);
}

TEST(RuntimeFolder, ARuntimeFolderWithoutTheLibraryLeavesItMissing)
{
    kvtest::TempDir plain, runtime;
    setRuntime(RegistryHive::CurrentUser, runtime.path());
    EXPECT_EQ(loadRuntimeLibrary(kSdkCoreLibraryName, plain.path()), nullptr);
    // An empty or null name must give null, and not be joined to a folder and tried as a path.
    EXPECT_EQ(loadRuntimeLibrary("", plain.path()), nullptr);
    EXPECT_EQ(loadRuntimeLibrary(nullptr, plain.path()), nullptr);
    // A name with a folder is no plain name.
    cptest::install(KV_CP_FAKE_SDK, plain.path(), kSdkCoreLibraryName);
    // The file exists by now, so only the form of the name can cause the refusal; the next line
    // loads the same file by its plain name.
    EXPECT_EQ(loadRuntimeLibrary((plain.path() + "/" + kSdkCoreLibraryName).c_str(), plain.path()), nullptr);
    EXPECT_NE(loadRuntimeLibrary(kSdkCoreLibraryName, plain.path()), nullptr);
}

// A copy that any user may rewrite beside the program is refused and
// logged, and the runtime folder's copy is loaded; an unusable runtime
// folder value loads nothing.
TEST(RuntimeFolder, AWritableCopyBesideTheProgramGivesWayToTheRuntimeFolder)
{
    namespace fs = std::filesystem;
    kvtest::TempDir plain, runtime;
    const std::string planted = cptest::install(KV_CP_FAKE_SDK, plain.path(), kSdkCoreLibraryName);
    // Adds the one permission bit and keeps the others as installed.
    fs::permissions(planted, fs::perms::others_write, fs::perm_options::add);
    cptest::install(KV_CP_FAKE_SDK, runtime.path(), kSdkCoreLibraryName);
    setRuntime(RegistryHive::CurrentUser, runtime.path());
    {
        kvtest::LogCapture log;
        auto module = loadRuntimeLibrary(kSdkCoreLibraryName, plain.path());
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(fs::path(module->path()).parent_path(), fs::path(runtime.path()));
        // Counted, not just searched for: the refusal must be logged once, with the full path of
        // the refused copy.
        EXPECT_EQ(log.countOf(planted + " not loaded: the file may be written by others than its owner"), 1)
            << log.text();
    }
    // Repeated "./" steps lengthen the path without changing the folder it names. Cut to exactly
    // kRuntimePathBufferSize characters it leaves no room for a terminator, so length alone makes
    // it unusable.
    std::string overlong = runtime.path() + "/";
    while (overlong.size() < static_cast<size_t>(kRuntimePathBufferSize))
        overlong += "./";
    overlong.resize(static_cast<size_t>(kRuntimePathBufferSize));
    const std::string relative = fs::path(runtime.path()).filename().string();
    // From the parent folder the relative name does lead to the runtime folder, so the value is
    // refused for being relative and not because nothing is there.
    fs::current_path(fs::path(runtime.path()).parent_path());
    for (const std::string& value : {relative, overlong}) {
        SCOPED_TRACE(value.substr(0, 40));
        setRuntime(RegistryHive::CurrentUser, value);
        // The copy in the plain folder is still writable by others, so with no usable runtime
        // folder nothing is left to load.
        EXPECT_EQ(loadRuntimeLibrary(kSdkCoreLibraryName, plain.path()), nullptr);
    }
}

} // namespace
