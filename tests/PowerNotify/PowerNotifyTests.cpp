// The notification tool against a listening source: commands delivered in
// order, bad commands and a missing listener as exit codes.
#include <gtest/gtest.h>
#include <mutex>

#include "Platform/Power/PowerEvents.h"
#include "TestSupport.h"

using kivora::platform::PowerNotification;

namespace {

std::string tool() { return std::string(kvtest::binDir()) + "/KvPowerNotify"; }

TEST(PowerNotifyTest, DeliversCommandsAndReportsFailuresAsExitCodes)
{
    kvtest::TempDir dir;
    const std::string path = dir.file("power.sock");
    std::mutex mutex;
    // Filled from the source's callback, which may run on another thread, so each access after the
    // start holds the mutex.
    std::vector<PowerNotification> got;
    kivora::platform::ControlSocketPowerSource source(path);
    ASSERT_TRUE(source.start([&](const PowerNotification& n) {
        std::lock_guard lock(mutex);
        got.push_back(n);
    }));

    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Code 0 means the commands were sent, 2 a bad command or bad arguments, and 1 that nobody
    // listens on the socket. One call may carry several commands.
    const Case cases[] = {
        {{"--socket", path, "suspend", "unlock 2"}, 0},
        {{"--socket", path, "hibernate"}, 2},
        {{"--socket", path}, 2},
        {{"--socket"}, 2},
        {{"--socket", dir.file("nobody.sock"), "lock"}, 1},
    };
    for (const Case& c : cases) {
        kvtest::Child child(tool(), c.args);
        EXPECT_EQ(child.wait(), c.code) << child.output();
    }
    // The tool may exit before the callback has run, so the arrival is waited for. The predicate
    // locks the mutex itself, so the test takes it only afterwards.
    ASSERT_TRUE(kvtest::waitFor([&] {
        std::lock_guard lock(mutex);
        return got.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(got[0], (PowerNotification{PowerNotification::Power, 4, 0}));
    // The number typed after "unlock" arrives as the last field; "suspend" has none and gives 0.
    EXPECT_EQ(got[1], (PowerNotification{PowerNotification::Session, 8, 2}));
}

}  // namespace
