// Feature flags over the environment and the two registry stores, the
// runtime folder, module folders and GUIDs.
#include "Internal/Common/FeatureFlags.h"
#include "Platform/Environment/Environment.h"
#include "Platform/Registry/Registry.h"

#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace kivora;
using platform::RegistryHive;

namespace {

// Checks that a flag getter takes a positive environment value first, then the current user's
// registry value, then the machine's, and yields both an on/off result and a number. The fixture
// points the registry at a temporary folder, so tests can write both stores freely. Getter tests
// seed the stores through the platform calls; setter tests call the flag setters and read the
// result back through the platform. A runtime path, once found, stays for the whole process, so
// its test depends on the order of its steps.
constexpr const char* kKey = "Software\\Kivora";

class FlagTest : public ::testing::Test {
protected:
    // Must be declared before root, whose initializer calls dir.path(). Members are destroyed in
    // reverse order, so the folder also outlives the variable that names it.
    kvtest::TempDir dir;
    kvtest::ScopedEnv root{"KIVORA_REGISTRY_ROOT", dir.path()};
    // nullopt means unset. A value inherited from the shell would otherwise outrank what a test
    // writes to the registry.
    kvtest::ScopedEnv led{"KIVORA_LED_GLASSES", std::nullopt};
    kvtest::ScopedEnv glimra{"KIVORA_GLIMRA_TRACKING", std::nullopt};
};

// Stores data of a chosen length under the Dword type, which registrySetDword cannot do because it
// takes a number. The ASSERT returns from this helper only; the calling test runs on after a
// failure.
void putRaw(RegistryHive hive, const char* name, std::vector<uint8_t> bytes)
{
    ASSERT_TRUE(platform::registrySetValue(hive, kKey, name, {platform::RegistryType::Dword, bytes}));
}

} // namespace

TEST_F(FlagTest, EnvironmentOverRegistryTable)
{
    struct Case {
        const char* env;                 // null: not set
        std::optional<uint32_t> user;    // the current user's value
        std::optional<uint32_t> machine; // the machine's value
        bool on;
        int value;
    };
    // An environment value wins only if it comes out above zero: "12abc" gives 12 from its leading
    // digits, while "0" with a user value of 1 falls through to the registry and gives 1. In the
    // registry a zero does end the search: user 0 with machine 1 gives off. "-4" reports 0, not
    // -4.
    const Case cases[] = {
        {"yes", {}, {}, true, 1},     {"True", {}, {}, true, 1},   {"ACTIVE", {}, {}, true, 1},
        {"enabled", {}, {}, true, 1}, {"3", {}, {}, true, 3},      {"12abc", {}, {}, true, 12},
        {"0", 1u, {}, true, 1}, // the environment cannot switch a flag off
        {"FALSE", 1u, {}, true, 1},   {"-4", {}, {}, false, 0},    {"no", {}, 5u, true, 5},
        {"", {}, {}, false, 0},       {nullptr, 0u, 1u, false, 0}, // the current user's value is found first
        {nullptr, {}, 7u, true, 7},   {nullptr, 2u, 0u, true, 2},  {nullptr, {}, {}, false, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(i++));
        // Both stores are deleted so that no value from the previous case carries over. Removing a
        // file that does not exist is not an error.
        std::filesystem::remove(platform::registryFile(RegistryHive::CurrentUser));
        std::filesystem::remove(platform::registryFile(RegistryHive::LocalMachine));
        kvtest::ScopedEnv env("KIVORA_LED_GLASSES", c.env ? std::optional<std::string>(c.env) : std::nullopt);
        if (c.user) {
            ASSERT_TRUE(platform::registrySetDword(RegistryHive::CurrentUser, kKey, "LedGlasses", *c.user));
        }
        if (c.machine) {
            ASSERT_TRUE(
                platform::registrySetDword(RegistryHive::LocalMachine, kKey, "LedGlasses", *c.machine));
        }
        // No row expects -99, so a getter that leaves the output untouched fails, also in the rows
        // that are off and expect 0.
        int value = -99;
        EXPECT_EQ(getLedGlasses(&value), c.on);
        EXPECT_EQ(value, c.value);
        // The output pointer is optional; the on/off result must not depend on it.
        EXPECT_EQ(getLedGlasses(nullptr), c.on);
    }
}

TEST_F(FlagTest, ValueOfWrongSizeCountsAsMissing)
{
    // Eight bytes are not a 32-bit value, so the search moves on to the machine store, whose four
    // little-endian bytes give 4.
    putRaw(RegistryHive::CurrentUser, "GlimraTracking", {1, 0, 0, 0, 0, 0, 0, 0});
    putRaw(RegistryHive::LocalMachine, "GlimraTracking", {4, 0, 0, 0});
    int value = 0;
    EXPECT_TRUE(getGlimraTracking(&value));
    EXPECT_EQ(value, 4);
    // Now neither store holds four bytes, so the flag is off and the output is reset from 4 to 0.
    putRaw(RegistryHive::LocalMachine, "GlimraTracking", {4, 0});
    EXPECT_FALSE(getGlimraTracking(&value));
    EXPECT_EQ(value, 0);
    // A long environment value counts as not set.
    kvtest::ScopedEnv env("KIVORA_GLIMRA_TRACKING", std::string(256, '1'));
    EXPECT_FALSE(getGlimraTracking(&value));
    kvtest::ScopedEnv shorter("KIVORA_GLIMRA_TRACKING", std::string(255, '1'));
    // 255 characters is the longest text still read. The number is far beyond an int, so the test
    // asks only for a positive result, not for a particular one.
    EXPECT_TRUE(getGlimraTracking(&value));
    EXPECT_GT(value, 0);
}

TEST_F(FlagTest, ProcessOnlySetterTouchesOnlyTheEnvironment)
{
    // The second argument limits the change to this process; with false the setter goes to the
    // registry.
    EXPECT_TRUE(setLedGlasses(true, true));
    int value = 0;
    EXPECT_TRUE(getLedGlasses(&value));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(std::filesystem::exists(platform::registryFile(RegistryHive::CurrentUser)));
    EXPECT_TRUE(setMarlixAcquisitionImages(7, true));
    EXPECT_EQ(platform::getEnv("KIVORA_ACQUISITION_IMAGES"), "7");
    EXPECT_TRUE(setMarlixAcquisitionImages(-1, true));
    EXPECT_EQ(platform::getEnv("KIVORA_ACQUISITION_IMAGES"), "4294967295"); // unsigned text
    // The fixture does not manage this variable. Left set, it would outrank the registry for a
    // later test in the same process that expects this flag to be off.
    platform::unsetEnv("KIVORA_ACQUISITION_IMAGES");
}

TEST_F(FlagTest, RegistrySetterPicksUserValueThenMachineKeyThenNewUserValue)
{
    // No value anywhere and no machine key: a new per-user value.
    EXPECT_TRUE(setGlimraTracking(true, false));
    // A bool is stored as the number 1, and other values such as the 5 below are stored as they
    // are.
    EXPECT_EQ(platform::registryGetDword(RegistryHive::CurrentUser, kKey, "GlimraTracking"), 1u);
    // An existing per-user value is overwritten there.
    EXPECT_TRUE(setGlimraTracking(5, false));
    EXPECT_EQ(platform::registryGetDword(RegistryHive::CurrentUser, kKey, "GlimraTracking"), 5u);
    EXPECT_FALSE(platform::registryGetDword(RegistryHive::LocalMachine, kKey, "GlimraTracking"));

    // Without a per-user value, a process that may write the machine key writes there.
    ASSERT_EQ(::geteuid(), 0u) << "tests run as (namespace) root";
    // The key has to exist first: without it the setter would create a per-user value, as in the
    // first step.
    ASSERT_TRUE(platform::registryCreateKey(RegistryHive::LocalMachine, kKey));
    // A different flag is used because GlimraTracking already has a per-user value, which would be
    // chosen before the machine key.
    EXPECT_TRUE(setMarlixAcquisitionImages(false, false));
    EXPECT_EQ(platform::registryGetDword(RegistryHive::LocalMachine, kKey, "MarlixAcquisitionImages"), 0u);
    EXPECT_FALSE(platform::registryGetValue(RegistryHive::CurrentUser, kKey, "MarlixAcquisitionImages"));
    int value = 1;
    EXPECT_FALSE(getMarlixAcquisitionImages(&value));
    EXPECT_FALSE(getStationaryBlankingDisabled(&value));
}

TEST_F(FlagTest, RuntimePathIsAskedAgainUntilFoundThenKept)
{
    kvtest::TempDir machine, user;
    const auto setMachine = [](const std::string& value) {
        ASSERT_TRUE(platform::registrySetString(RegistryHive::LocalMachine, "SOFTWARE\\Kivora\\Runtime", "Path64",
                                                value));
    };
    // Nothing found is an empty string, not null. This test needs a process in which no earlier
    // call has found a path.
    EXPECT_STREQ(getSdkRuntimePath(), "");
    // Values that name no usable folder count as missing.
    for (const std::string& unusable :
         {std::string("relative/folder"), std::string(""), machine.file("missing"), "/" + std::string(4096, 'a')}) {
        // None of these values may be remembered, or the valid folder set after the loop would
        // never be returned. The last one has 4097 characters.
        setMachine(unusable);
        EXPECT_STREQ(getSdkRuntimePath(), "") << unusable.substr(0, 40);
    }
    setMachine(machine.path());
    EXPECT_EQ(std::string(getSdkRuntimePath()), machine.path());
    ASSERT_TRUE(platform::registrySetString(RegistryHive::CurrentUser, "Software\\Kivora\\Runtime", "Path64",
                                            user.path()));
    EXPECT_EQ(std::string(getSdkRuntimePath()), machine.path()); // kept for the process
}

TEST(ModuleFolders, AreTheFoldersThemselves)
{
    // canonical resolves symbolic links, so the comparison is with the real location of the
    // program.
    const std::string bin = std::filesystem::canonical(kvtest::binDir()).string();
    EXPECT_EQ(getExecutableFolder(), bin);
    EXPECT_EQ(getModuleFolder(), bin); // KvCommon is linked into this program
    EXPECT_EQ(std::string(getModulePath()), bin + "/FeatureFlagTests");
    EXPECT_TRUE(std::filesystem::exists(std::string(getModuleFolder()) + "/FeatureFlagTests"));
    EXPECT_EQ(getCurrentFolder(), std::filesystem::current_path().string());
}

TEST(Guid, SequentialAndComparedByAllBytes)
{
    GUID a{}, b{};
    createGuid(a);
    GUID copy = a;
    EXPECT_TRUE(isEqualGuid(a, copy));
    EXPECT_EQ(&createGuid(b), &b);
    EXPECT_FALSE(isEqualGuid(a, b));
    // The top four bits of Data3 hold the version: 0x11EE >> 12 is 1, for example.
    EXPECT_EQ(a.Data3 >> 12, 1);        // time-based
    // The mask keeps the top two bits, which must be 10, so the byte lies between 0x80 and 0xBF.
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80); // standard variant
    // Flips one bit in the last byte, so a comparison that stops early would still call the two
    // equal.
    copy.Data4[7] ^= 1;
    EXPECT_FALSE(isEqualGuid(a, copy));
}
