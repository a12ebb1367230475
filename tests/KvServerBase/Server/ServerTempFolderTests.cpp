// The server's per-user temporary folder and its unique temporary files.
#include "KvServerBase/ServerTempFolder.h"

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

// TMPDIR is given with a trailing slash and the folder is expected without one, so paths built as
// folder plus "/" plus name hold a single slash.
TEST(ServerTempFolder, TmpdirIsTheFolderAndFilesGetUniqueNames)
{
    kvtest::TempDir dir;
    kvtest::ScopedEnv tmp("TMPDIR", dir.path() + "/");
    EXPECT_EQ(mvr::userTempFolder(), dir.path());
    std::set<std::string> names;
    for (int i = 0; i < 5; ++i) {
        const std::string path = mvr::makeUniqueTempFile("CameraCal");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.rfind(dir.path() + "/CameraCal", 0), 0u) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask 0077 picks the permission bits of group and others; mode 0600 gives 0, while
        // 0644 would give 0044 and fail.
        EXPECT_EQ(st.st_mode & 0077, 0u);
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 5u);
}

// The folder name carries the real user id, so each user gets a separate one; for uid 1000 it is
// /tmp/kivora-1000.
TEST(ServerTempFolder, WithoutTmpdirAPrivateFolderBelowTmp)
{
    kvtest::ScopedEnv tmp("TMPDIR", std::nullopt);
    const std::string expected = "/tmp/kivora-" + std::to_string(::getuid());
    // Taken before the call, which creates a missing folder. The clean-up at the end relies on it,
    // so that a folder from before the test is kept.
    const bool existed = std::filesystem::exists(expected);
    const std::string folder = mvr::userTempFolder();
    if (existed && folder.empty())
        KV_SKIP_ABSENT("a private " + expected + " (one open to others exists)");
    ASSERT_EQ(folder, expected);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory would fail the directory
    // check.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (!existed)
        std::filesystem::remove_all(folder);
}

TEST(ServerTempFolder, FolderOpenToOthersIsRefused)
{
    kvtest::TempDir dir;
    kvtest::ScopedEnv tmp("TMPDIR", std::nullopt);
    const std::string expected = "/tmp/kivora-" + std::to_string(::getuid());
    if (std::filesystem::exists(expected))
        KV_SKIP_ABSENT("a machine without " + expected + " (it exists already)");
    // mkdir applies the umask, so 022 would turn 0777 into 0755; the chmod that follows sets the
    // open mode whatever the umask is.
    ASSERT_EQ(::mkdir(expected.c_str(), 0777), 0);
    ::chmod(expected.c_str(), 0777);
    EXPECT_EQ(mvr::userTempFolder(), "");
    EXPECT_EQ(mvr::makeUniqueTempFile("x"), "");
    std::filesystem::remove_all(expected);
}
