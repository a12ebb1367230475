// The file-backed key store: values, names, file rights, bad files.
#include "Platform/Registry/Registry.h"

#include "TestSupport.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kivora::platform;

namespace {
constexpr auto User = RegistryHive::CurrentUser;
constexpr auto Machine = RegistryHive::LocalMachine;

class RegistryTest : public ::testing::Test {
protected:
    // Declared before root, which takes its path. On the way out the environment is restored first
    // and the folder goes after it.
    kvtest::TempDir dir;
    kvtest::ScopedEnv root{"KIVORA_REGISTRY_ROOT", dir.path()};
};
} // namespace

TEST_F(RegistryTest, StoresLiveInTheRootFolder)
{
    EXPECT_EQ(registryFile(User), dir.file("user.reg"));
    EXPECT_EQ(registryFile(Machine), dir.file("machine.reg"));
}

TEST_F(RegistryTest, ValuesKeepTypeAndSizeAndNamesIgnoreCase)
{
    EXPECT_FALSE(registryGetDword(User, "Software\\Kivora", "LedGlasses"));
    // Four different bytes, so a mix-up in byte order would show in the value read back.
    ASSERT_TRUE(registrySetDword(User, "Software\\Kivora", "LedGlasses", 0x01020304));
    EXPECT_EQ(registryGetDword(User, "SOFTWARE\\kivora", "ledglasses"), 0x01020304u);
    EXPECT_FALSE(registryGetDword(Machine, "Software\\Kivora", "LedGlasses")); // stores apart

    // Tab separates the fields in the store file and % begins an escape, so both have to be
    // escaped on writing and come back unchanged.
    ASSERT_TRUE(registrySetString(User, "Software\\Kivora\\Runtime", "Path64", "/opt/kivora\tbin%"));
    EXPECT_EQ(registryGetString(User, "Software\\Kivora\\Runtime", "PATH64"), "/opt/kivora\tbin%");
    // A text is 8 or more bytes: no number can be read from it.
    ASSERT_TRUE(registrySetString(User, "Software\\Kivora", "GlimraTracking", "1234567"));
    // Seven characters and the closing zero make the 8 bytes, while a number takes exactly 4.
    EXPECT_FALSE(registryGetDword(User, "Software\\Kivora", "GlimraTracking"));
    // The lowest byte comes first, so 7, 0, 0, 0 reads as 7. The new value replaces the text of
    // the same name, type included.
    RegistryValue raw{RegistryType::Binary, {7, 0, 0, 0}};
    ASSERT_TRUE(registrySetValue(User, "Software\\Kivora", "GlimraTracking", raw));
    EXPECT_EQ(registryGetDword(User, "Software\\Kivora", "GlimraTracking"), 7u); // type not checked

    // The key was never created by itself; it exists because keys below it do. Part of a key's
    // name, such as "Kivo", does not count as a key.
    EXPECT_TRUE(registryKeyExists(User, "Software"));
    EXPECT_TRUE(registryKeyExists(User, "software\\KIVORA\\runtime"));
    EXPECT_FALSE(registryKeyExists(User, "Software\\Kivo"));
    EXPECT_TRUE(registryDeleteValue(User, "Software\\Kivora", "LedGlasses"));
    EXPECT_FALSE(registryDeleteValue(User, "Software\\Kivora", "LedGlasses"));
    EXPECT_FALSE(registryGetDword(User, "Software\\Kivora", "LedGlasses"));
    // A key without values has to be kept as well.
    EXPECT_TRUE(registryCreateKey(User, "Software\\Other"));
    EXPECT_TRUE(registryKeyExists(User, "Software\\Other"));
}

TEST_F(RegistryTest, UserStoreIsPrivateMachineStoreRootOnly)
{
    ASSERT_TRUE(registrySetDword(User, "Software\\Kivora", "A", 1));
    struct stat st {};
    ASSERT_EQ(::stat(registryFile(User).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The user store is checked before this point, so that half runs without root too.
    if (::geteuid() != 0)
        KV_SKIP_ABSENT("root, which machine store writes need");
    ASSERT_TRUE(registrySetDword(Machine, "Software\\Kivora", "A", 2));
    ASSERT_EQ(::stat(registryFile(Machine).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);

    // Another user may not write it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(77);
        // Cleared so that EACCES can come from nothing but the write below.
        errno = 0;
        const bool wrote = registrySetDword(Machine, "Software\\Kivora", "A", 3);
        // _exit skips destructors and exit handlers, so the child does not clean up the parent's
        // temporary folder. Its code is 0 for a write refused with EACCES, 1 for any other outcome
        // and 77 when it could not switch user.
        _exit(!wrote && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        KV_SKIP_ABSENT("a second user to switch to");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent reads the old 2 again, so the child's attempt left the value alone.
    EXPECT_EQ(registryGetDword(Machine, "Software\\Kivora", "A"), 2u);
}

TEST_F(RegistryTest, MalformedLinesAreSkippedNotFatal)
{
    // A value line holds V, key, name, type and the bytes in hex, parted by tabs; 05000000 is 5
    // with the lowest byte first. The bad lines break one thing at a time: an odd count of hex
    // digits, letters that are not hex, a type that is no number, and a % with no code after it.
    kvtest::writeFile(registryFile(User), "KivoraRegistry 1\n"
                                          "V\tSoftware\\Kivora\tGood\t4\t05000000\n"
                                          "V\tSoftware\\Kivora\tOddHex\t4\t050\n"
                                          "V\tSoftware\\Kivora\tBadHex\t4\tzz000000\n"
                                          "V\tSoftware\\Kivora\tBadType\tx\t05000000\n"
                                          "V\tSoftware\\Kivora%\tBadEscape\t4\t05000000\n"
                                          "garbage\n"
                                          "K\n"
                                          "\x01\x02\xff\n");
    EXPECT_EQ(registryGetDword(User, "Software\\Kivora", "Good"), 5u);
    for (const char* name : {"OddHex", "BadHex", "BadType", "BadEscape"})
        EXPECT_FALSE(registryGetValue(User, "Software\\Kivora", name)) << name;
    // A write keeps the good values and drops the bad lines.
    ASSERT_TRUE(registrySetDword(User, "Software\\Kivora", "New", 6));
    EXPECT_EQ(registryGetDword(User, "Software\\Kivora", "Good"), 5u);
    // The write stores what was parsed, so lines that could not be read are gone from the file.
    EXPECT_EQ(kvtest::readFile(registryFile(User)).find("garbage"), std::string::npos);
}

// Both threads change the same file. A write that started from an old copy would drop the other
// thread's values, so reading and writing back must be one locked step. The prefixes keep the
// names apart, and all 80 values have to be there at the end.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing)
{
    auto writer = [](const char* prefix) {
        for (int i = 0; i < 40; ++i)
            registrySetDword(User, "Software\\Kivora", prefix + std::to_string(i), uint32_t(i));
    };
    std::thread a(writer, "a"), b(writer, "b");
    // Both threads must have ended before the reads, as the writers' own results are not looked
    // at.
    a.join();
    b.join();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(registryGetDword(User, "Software\\Kivora", "a" + std::to_string(i)), uint32_t(i));
        EXPECT_EQ(registryGetDword(User, "Software\\Kivora", "b" + std::to_string(i)), uint32_t(i));
    }
}
