#include "Platform/Environment/Environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Freed memory is overwritten at once, so that a read of the C library's old
// table of variables (moved by a write beside it) crashes instead of finding
// the old entries still in place.
extern "C" const char* __asan_default_options()
{
    return "max_free_fill_size=65536:free_fill_byte=190";
}

namespace {

using kivora::platform::getEnv;
using kivora::platform::getEnvOr;
using kivora::platform::setEnv;
using kivora::platform::unsetEnv;

TEST(Environment, ReadsWritesAndRemovesVariables)
{
    const char* name = "KV_ENVIRONMENT_TEST_PLAIN";
    ASSERT_TRUE(unsetEnv(name));
    EXPECT_EQ(getEnv(name), std::nullopt);
    EXPECT_EQ(getEnvOr(name, "fallback"), "fallback");

    ASSERT_TRUE(setEnv(name, ""));
    EXPECT_EQ(getEnv(name), std::string()) << "set but empty is not unset";
    EXPECT_EQ(getEnvOr(name, "fallback"), "fallback");

    ASSERT_TRUE(setEnv(name, "one two=three"));
    EXPECT_EQ(getEnv(name), "one two=three");
    EXPECT_EQ(getEnvOr(name, "fallback"), "one two=three");
    ASSERT_TRUE(setEnv(name, "again"));
    EXPECT_EQ(getEnv(name), "again");

    EXPECT_TRUE(unsetEnv(name));
    EXPECT_EQ(getEnv(name), std::nullopt);
    EXPECT_TRUE(unsetEnv(name)) << "removing an unset variable is no error";
}

TEST(Environment, RefusesNamesTheCLibraryRefuses)
{
    for (const char* name : {"", "KV_ENVIRONMENT=TEST"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(setEnv(name, "value"));
        EXPECT_FALSE(unsetEnv(name));
    }
    EXPECT_EQ(getEnv("KV_ENVIRONMENT"), std::nullopt);
}

// Readers of a few variables run while writers change them and add and
// remove variables of their own (each addition moves the C library's
// table): every read is a value written for that name, or none.
TEST(Environment, ReadsWhileOtherThreadsWriteSeeOnlyWrittenValues)
{
    constexpr int kNames = 6;
    constexpr int kWriters = 3;
    constexpr int kReaders = 4;
    constexpr int kWrites = 1500;
    constexpr int kReads = 1500;
    std::vector<std::string> names;
    std::vector<std::set<std::string>> written(kNames);
    for (int n = 0; n < kNames; ++n) {
        names.push_back("KV_ENVIRONMENT_TEST_SHARED_" + std::to_string(n));
        for (int w = 0; w < kWriters; ++w)
            written[n].insert("value " + std::to_string(n) + " of writer " + std::to_string(w));
        ASSERT_TRUE(unsetEnv(names[n].c_str()));
    }

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i) {
                const std::string own = "KV_ENVIRONMENT_TEST_W" + std::to_string(w) + "_" + std::to_string(i);
                const int n = i % kNames;
                setEnv(own.c_str(), "own");
                setEnv(names[n].c_str(), "value " + std::to_string(n) + " of writer " + std::to_string(w));
                unsetEnv(own.c_str());
                if (i % 7 == 0)
                    unsetEnv(names[n].c_str());
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kReads; ++i) {
                for (int n = 0; n < kNames; ++n) {
                    const std::optional<std::string> value = getEnv(names[n].c_str());
                    if (value && !written[n].count(*value))
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const std::string& name : names)
        unsetEnv(name.c_str());
}

// A child forked while another thread writes can still read: the lock is
// never left taken in the child by a thread that does not exist there.
TEST(Environment, ForkedChildReadsWhileTheParentWrites)
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const std::string name = "KV_ENVIRONMENT_TEST_FORK_" + std::to_string(i % 64);
            setEnv(name.c_str(), "x");
            unsetEnv(name.c_str());
        }
    });
    ASSERT_TRUE(setEnv("KV_ENVIRONMENT_TEST_CHILD", "child"));
    for (int i = 0; i < 20; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            ::_exit(getEnv("KV_ENVIRONMENT_TEST_CHILD") == "child" ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i;
    }
    stop = true;
    writer.join();
    unsetEnv("KV_ENVIRONMENT_TEST_CHILD");
}

} // namespace
