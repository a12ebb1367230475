// Power notifications: the command texts, delivery through the control
// socket, its access and its stale files, and the power status from a
// power-supply folder.
#include "Platform/Power/PowerEvents.h"
#include "Platform/Power/PowerStatus.h"

#include "TestSupport.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kivora::platform;
using N = PowerNotification;

namespace {

TEST(PowerCommandTest, CommandsGiveTheirNotifications)
{
    struct Case {
        const char* line;
        bool ok;
        std::vector<N> expected;
    };
    // A missing number has a default: "lock" gives session 1, while "unlock 3" names its own.
    // Blanks around the words and hex numbers are accepted. 0x100000000 is one more than 32 bits
    // can hold, so it is refused, as are signs, trailing letters and surplus words.
    const Case cases[] = {
        {"suspend", true, {{N::Power, 4, 0}}},
        {"resume", true, {{N::Power, 18, 0}, {N::Power, 7, 0}}},
        {"lock", true, {{N::Session, 7, 1}}},
        {"unlock 3", true, {{N::Session, 8, 3}}},
        {"  power 0x8013 5 ", true, {{N::Power, 0x8013, 5}}},
        {"power 77", true, {{N::Power, 77, 0}}},
        {"session 1 2", true, {{N::Session, 1, 2}}},
        {"session 6", true, {{N::Session, 6, 1}}},
        {"", false, {}},
        {"hibernate", false, {}},
        {"suspend now", false, {}},
        {"power", false, {}},
        {"power -1", false, {}},
        {"power 4x", false, {}},
        {"power 0x100000000", false, {}},
        {"lock 1 2", false, {}},
        {"session 1 2 3", false, {}},
    };
    for (const Case& c : cases) {
        // A new list for every line, so that a refused command can be seen to leave it empty.
        std::vector<N> out;
        EXPECT_EQ(parsePowerCommand(c.line, &out), c.ok) << c.line;
        EXPECT_EQ(out, c.expected) << c.line;
    }
}

// Gives each test a socket path in its own temporary folder and gathers what arrives. The callback
// may run on a thread other than the test's, so the list is reached through the mutex.
class ControlSocketTest : public ::testing::Test {
protected:
    // Returns a copy made under the lock, so a test can compare it while more notifications come
    // in.
    std::vector<N> received()
    {
        std::lock_guard lock(mutex);
        return got;
    }
    // The callback keeps a pointer to the fixture, so a source must not outlive it; the tests hold
    // theirs as locals of the test body.
    PowerEventSource::Callback collect()
    {
        return [this](const N& n) {
            std::lock_guard lock(mutex);
            got.push_back(n);
        };
    }

    kvtest::TempDir dir;
    // Initialised from dir, which therefore has to be declared before it.
    std::string path = dir.file("power.sock");
    std::mutex mutex;
    std::vector<N> got;
};

TEST_F(ControlSocketTest, DeliversCommandsInOrderAndReportsBadOnes)
{
    std::vector<std::string> bad;
    std::mutex badMutex;
    // The list and its mutex are declared before the source, so they are destroyed after it and
    // outlast its callback.
    ControlSocketPowerSource source(path, [&](const std::string& line) {
        std::lock_guard lock(badMutex);
        bad.push_back(line);
    });
    ASSERT_TRUE(source.start(collect())) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // One send carries five lines, and the last needs no newline. The blank line is passed over
    // without a report, "bogus" goes to the error callback, and resume counts twice, which makes
    // four notifications.
    ASSERT_TRUE(sendPowerCommand(path, "suspend\nbogus\n\nresume\nunlock 2"));
    const std::vector<N> expected = {{N::Power, 4, 0}, {N::Power, 18, 0}, {N::Power, 7, 0}, {N::Session, 8, 2}};
    // Delivery is asynchronous, so the test waits for the count first. The full comparison then
    // also catches a surplus or a wrong order.
    EXPECT_TRUE(kvtest::waitFor([&] { return received().size() >= expected.size(); }));
    EXPECT_EQ(received(), expected);
    std::lock_guard lock(badMutex);
    // "bogus" stands before "resume" in the message, so it has been handled once the last
    // notification is in.
    EXPECT_EQ(bad, std::vector<std::string>{"bogus"});
}

TEST_F(ControlSocketTest, StopEndsDeliveryAndRemovesTheSocket)
{
    ControlSocketPowerSource source(path);
    ASSERT_TRUE(source.start(collect()));
    source.stop();
    // A second stop has to be harmless.
    source.stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(sendPowerCommand(path, "suspend"));
}

TEST_F(ControlSocketTest, StaleSocketIsReplacedButALiveOneIsRefused)
{
    {
        // A socket file whose process has gone.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        // Closing a Unix socket does not remove its file, so the path stays behind with nobody
        // listening.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    ControlSocketPowerSource first(path);
    ASSERT_TRUE(first.start(collect())) << std::strerror(errno);
    ControlSocketPowerSource second(path);
    EXPECT_FALSE(second.start(collect()));
    // Read straight after the failed start, before another call can change errno.
    EXPECT_EQ(errno, EADDRINUSE);
    // Shows that the refused start left the first source's socket file in place: the command still
    // arrives, and once.
    ASSERT_TRUE(sendPowerCommand(path, "lock"));
    EXPECT_TRUE(kvtest::waitFor([&] { return received().size() == 1; }));
}

TEST(PowerPathTest, DefaultPathFollowsTheEnvironment)
{
    {
        kvtest::ScopedEnv socket("KIVORA_POWER_SOCKET", "/x/p.sock");
        EXPECT_EQ(defaultPowerControlPath(), "/x/p.sock");
    }
    // Removes the variable for the rest of the test, because it would win over the folders tried
    // below. The runtime folder comes next, then the temporary folder.
    kvtest::ScopedEnv socket("KIVORA_POWER_SOCKET", std::nullopt);
    {
        kvtest::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/5");
        EXPECT_EQ(defaultPowerControlPath(), "/run/user/5/kivora-power.sock");
    }
    kvtest::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    kvtest::ScopedEnv tmp("TMPDIR", "/tmp/t");
    // The user id in the name keeps users apart when they share one temporary folder.
    EXPECT_EQ(defaultPowerControlPath(), "/tmp/t/kivora-power-" + std::to_string(::getuid()) + ".sock");
}

TEST(PowerStatusTest, ReadsMainsAndBatteryFromTheSupplyFolder)
{
    struct Supply {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
    };
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        PowerStatus expected;
    };
    // The remaining time comes from energy and power: 10000000 / 5000000 is 2 hours, or 7200
    // seconds. Without both files it is -1. A missing mains entry gives 255 for the line, which is
    // different from 0 for mains that are offline.
    const Case cases[] = {
        {"desktop without supplies", {}, {1, 128, 255, -1}},
        {"on mains, charging",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}}}},
         {1, 9, 80, -1}},
        {"on battery, low",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0",
           {{"type", "Battery"}, {"capacity", "20"}, {"status", "Discharging"}, {"energy_now", "10000000"},
            {"power_now", "5000000"}}}},
         {0, 2, 20, 7200}},
        {"critical", {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"capacity", "3"}}}},
         {0, 4, 3, -1}},
        {"battery without mains entry", {{"BAT0", {{"type", "Battery"}, {"capacity", "50"}}}}, {255, 0, 50, -1}},
    };
    for (const Case& c : cases) {
        kvtest::TempDir root;
        for (const Supply& s : c.supplies) {
            std::filesystem::create_directory(root.file(s.name));
            for (auto [file, text] : s.files)
                kvtest::writeFile(root.file(s.name) + "/" + file, std::string(text) + "\n");
        }
        PowerStatus st;
        // A folder without supplies is a success and describes a desktop; a folder that does not
        // exist, tried at the end, is a failure.
        ASSERT_TRUE(readPowerStatus(&st, root.path())) << c.what;
        EXPECT_EQ(st.acLineStatus, c.expected.acLineStatus) << c.what;
        EXPECT_EQ(st.batteryFlag, c.expected.batteryFlag) << c.what;
        EXPECT_EQ(st.batteryLifePercent, c.expected.batteryLifePercent) << c.what;
        EXPECT_EQ(st.batteryLifeTime, c.expected.batteryLifeTime) << c.what;
    }
    PowerStatus st;
    EXPECT_FALSE(readPowerStatus(&st, "/nonexistent/power"));
}

}  // namespace
