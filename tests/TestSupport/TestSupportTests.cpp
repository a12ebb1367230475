#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

// The wrapper gives every test a private, writable home and temporary folder.
TEST(TestEnvironment, RunsWithPrivateFolders)
{
    const char* home = std::getenv("HOME");
    const char* root = std::getenv("KIVORA_TEST_ROOT");
    ASSERT_NE(home, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(home).rfind(root, 0), 0u);
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("a"), "abc");
    EXPECT_EQ(kvtest::readFile(dir.file("a")), "abc");
}

TEST(TestEnvironment, ChildExitCodesAndOutput)
{
    kvtest::Child ok("/bin/sh", {"-c", "echo hello; exit 3"});
    EXPECT_EQ(ok.wait(), 3);
    EXPECT_EQ(ok.output(), "hello\n");
    kvtest::Child sleeper("/bin/sleep", {"30"});
    EXPECT_TRUE(sleeper.running());
    sleeper.kill(9);
    EXPECT_EQ(sleeper.wait(), 128 + 9);
}
