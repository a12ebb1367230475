// The runtime folder of the registry and the load by plain name, then from
// the runtime folder, that the control panel's loaders share.
#include "ControlPanelTestSupport.h"

#include "ControlPanel/RuntimeLibrary.h"
#include "Platform/Registry/Registry.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace kivora::controlpanel;
using kivora::platform::RegistryHive;

void setRuntime(RegistryHive hive, const std::string& value)
{
    ASSERT_TRUE(kivora::platform::registrySetString(hive, kRuntimeKey, kRuntimeValue, value)) << value;
}

struct FolderCase {
    const char* name;
    std::optional<std::string> user;
    std::optional<std::string> machine;
    int bufferSize;
    int status;
    std::string folder;
};

TEST(RuntimeFolder, TheUsersValueWinsAndUnusableValuesReadAsAbsent)
{
    const std::string longFolder = "/" + std::string(kRuntimePathBufferSize, 'a');
    const FolderCase cases[] = {
        {"neither", std::nullopt, std::nullopt, 4096, -1, ""},
        {"the user's", "/opt/kivora/user", std::nullopt, 4096, 0, "/opt/kivora/user"},
        {"the machine's", std::nullopt, "/opt/kivora/machine", 4096, 0, "/opt/kivora/machine"},
        {"both: the user's", "/opt/kivora/user", "/opt/kivora/machine", 4096, 0, "/opt/kivora/user"},
        {"Windows separators", "\\opt\\kivora\\win\\", std::nullopt, 4096, 0, "/opt/kivora/win"},
        {"relative: absent", "kivora/relative", std::nullopt, 4096, -1, ""},
        {"relative user, machine used", "relative", "/opt/kivora/machine", 4096, 0, "/opt/kivora/machine"},
        {"empty", "", std::nullopt, 4096, -1, ""},
        {"too long for the registry buffer", longFolder, std::nullopt, 8192, -1, ""},
        {"too long for the caller's buffer", "/opt/kivora/user", std::nullopt, 8, -1, ""},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir registry;
        kvtest::ScopedEnv root("KIVORA_REGISTRY_ROOT", registry.path());
        if (c.user)
            setRuntime(RegistryHive::CurrentUser, *c.user);
        if (c.machine)
            setRuntime(RegistryHive::LocalMachine, *c.machine);
        std::vector<char> buffer(static_cast<size_t>(c.bufferSize), 'x');
        EXPECT_EQ(sdkGetRuntimePath(buffer.data(), c.bufferSize), c.status);
        EXPECT_EQ(std::string(buffer.data()), c.folder);
        std::fill(buffer.begin(), buffer.end(), 'x');
        EXPECT_EQ(scGetRuntimePath(buffer.data(), c.bufferSize), c.status);
        EXPECT_EQ(std::string(buffer.data()), c.folder);
    }
    EXPECT_EQ(scGetRuntimePath(nullptr, 10), -1);
}

TEST(RuntimeFolder, ALibraryOnlyInTheMachinesRuntimeFolderLoadsFromThere)
{
    kvtest::TempDir plain, runtime;
    cptest::install(KV_CP_FAKE_SDK, runtime.path(), kSdkCoreLibraryName);
    cptest::install(KV_CP_REAL_SYSTEM_CLIENT, runtime.path(), kSystemClientLibraryName);
    setRuntime(RegistryHive::LocalMachine, runtime.path());

    SdkCoreLibrary sdk(plain.path());
    KVTWContext* context = nullptr;
    EXPECT_EQ(sdk.initialize(&context), KVTW_OK);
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
    EXPECT_EQ(loadRuntimeLibrary("", plain.path()), nullptr);
    EXPECT_EQ(loadRuntimeLibrary(nullptr, plain.path()), nullptr);
    // A name with a folder is no plain name.
    cptest::install(KV_CP_FAKE_SDK, plain.path(), kSdkCoreLibraryName);
    EXPECT_EQ(loadRuntimeLibrary((plain.path() + "/" + kSdkCoreLibraryName).c_str(), plain.path()), nullptr);
    EXPECT_NE(loadRuntimeLibrary(kSdkCoreLibraryName, plain.path()), nullptr);
}

} // namespace
