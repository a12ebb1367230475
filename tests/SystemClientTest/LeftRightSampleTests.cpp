// The left/right detection sample against the scripted fake server, through
// the real system client library: the local-hardware check, the bounded
// ready poll on the hand-moved clock, the listener replacement, a detection
// the server asks for, and a sample deleted while a detection runs.
#include "SampleTestSupport.h"
#include "TesterServer.h"

#include "SystemClientTest/SampleLeftRightDetect.h"

#include "ManualClock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using kivora::testers::SampleLeftRightDetect;
using namespace testertest;

namespace {

// A fake server records what the sample sends, while a manual clock records the sleeps the sample
// asks for, so polls and detections take no real time. The adapter folder decides whether the
// sample gets a client at all. Requests arrive on other threads, so tests wait for them to show up
// before judging their content. The address of the variable below serves as the non-null data
// pointer the sample asks for; its value is never read here.
int listenerData = 0;

// The detection flag of each C2S_SET_LEFT_RIGHT_DETECT seen so far.
std::vector<int32_t> detectionFlags(TesterServer& server)
{
    std::vector<int32_t> flags;
    for (const auto& r : server.fake().requests(mvr::C2S_SET_LEFT_RIGHT_DETECT)) {
        int32_t flag = -1;
        // The flag is the first four bytes of the payload; copying them avoids reading raw bytes
        // through an int pointer.
        std::memcpy(&flag, r.payload.data(), sizeof flag);
        flags.push_back(flag);
    }
    return flags;
}

int32_t lastListenerCount(TesterServer& server)
{
    const auto requests = server.fake().requests(mvr::C2S_SET_LEFT_RIGHT_LISTENER);
    // Stays -1 when no request has come in, which keeps "nothing sent yet" apart from a count of
    // 0, sent when the listener is removed.
    int32_t count = -1;
    if (!requests.empty())
        std::memcpy(&count, requests.back().payload.data(), sizeof count);
    return count;
}

class LeftRightSample : public ::testing::Test {
protected:
    // The folder is empty until withStation fills it, so by default the library finds no station.
    // A failure here skips the test body.
    void SetUp() override { ASSERT_TRUE(useLibraryAdapters(m_adapters.path())); }
    // The library stays loaded between tests, so its adapter folder is set back to the system's
    // own.
    void TearDown() override { useLibraryAdapters("/sys/class/net"); }
    void withStation() { writeStationAdapter(m_adapters.path()); }

    kvtest::TempDir m_adapters;
    kvtest::ManualClock m_clock;
};

TEST_F(LeftRightSample, WithoutTheStationsAdapterThereIsNoClientAndNothingWaits)
{
    TesterServer server;
    ASSERT_TRUE(server.start());
    SampleLeftRightDetect sample(m_clock);
    EXPECT_EQ(sample.client(), nullptr);
    // The data pointer is valid, so the refusal comes from the missing client.
    EXPECT_FALSE(sample.runDetection(&listenerData));
    EXPECT_FALSE(sample.setAutoDetectionListener(&listenerData));
    EXPECT_TRUE(m_clock.sleeps().empty());
    EXPECT_EQ(server.fake().clientCount(), 0);
}

TEST_F(LeftRightSample, ANeverReadyServerIsPolledAHundredTimesAndTheClientIsKept)
{
    withStation();
    TesterServer server;
    server.setReady(0);
    ASSERT_TRUE(server.start());
    SampleLeftRightDetect sample(m_clock);
    ASSERT_NE(sample.client(), nullptr);
    // Parentheses matter: this is a hundred entries of 100 ms each, ten seconds on the manual
    // clock, where braces would give two entries.
    EXPECT_EQ(m_clock.sleeps(), std::vector<int64_t>(100, 100));
    EXPECT_EQ(server.count(mvr::C2S_GET_SERVER_READY), 100);
    bool connected = false;
    // Running out of polls does not drop the client; it remains connected.
    EXPECT_EQ(scIsConnected(sample.client(), &connected), SCTW_OK);
    EXPECT_TRUE(connected);
}

TEST_F(LeftRightSample, AReadyServerEndsThePollAndDataIsNeeded)
{
    withStation();
    TesterServer server;
    ASSERT_TRUE(server.start());
    SampleLeftRightDetect sample(m_clock);
    ASSERT_NE(sample.client(), nullptr);
    // The first answer is already "ready", so the sample never sleeps.
    EXPECT_TRUE(m_clock.sleeps().empty());
    EXPECT_FALSE(sample.runDetection(nullptr));
    EXPECT_FALSE(sample.setAutoDetectionListener(nullptr));
    EXPECT_TRUE(detectionFlags(server).empty());
}

TEST_F(LeftRightSample, SettingTheListenerTwiceLeavesOneRegistered)
{
    withStation();
    TesterServer server;
    ASSERT_TRUE(server.start());
    SampleLeftRightDetect sample(m_clock);
    ASSERT_TRUE(sample.setAutoDetectionListener(&listenerData));
    ASSERT_TRUE(sample.setAutoDetectionListener(&listenerData));
    // add (1), remove (0), add (1)
    ASSERT_TRUE(kvtest::waitFor([&] { return server.count(mvr::C2S_SET_LEFT_RIGHT_LISTENER) == 3; }));
    // Without the removal in between, the last count would not show a clean replacement by a
    // single listener.
    EXPECT_EQ(lastListenerCount(server), 1);
}

TEST_F(LeftRightSample, AServerRequestRunsOneDetectionOnAClientThread)
{
    withStation();
    TesterServer server;
    ASSERT_TRUE(server.start());
    std::mutex mutex;
    std::thread::id sleeper;
    // The hook runs on the thread that sleeps, so it can note which one runs the detection. The
    // 3000 ms check singles out the detection's wait from the 100 ms ready polls.
    m_clock.onSleep([&](int64_t ms) {
        if (ms == 3000) {
            std::lock_guard lock(mutex);
            sleeper = std::this_thread::get_id();
        }
    });
    SampleLeftRightDetect sample(m_clock);
    ASSERT_TRUE(sample.setAutoDetectionListener(&listenerData));
    // The server must know of the listener before it broadcasts, or the request could go out too
    // early.
    ASSERT_TRUE(kvtest::waitFor([&] { return lastListenerCount(server) == 1; }));
    server.fake().broadcast(mvr::S2C_LEFT_RIGHT_DETECT_REQUEST, nullptr, 0);
    ASSERT_TRUE(kvtest::waitFor([&] { return detectionFlags(server).size() == 2; }));
    EXPECT_EQ(detectionFlags(server), (std::vector<int32_t>{1, 0})) << "begin, then end";
    EXPECT_EQ(m_clock.sleeps(), std::vector<int64_t>{3000});
    std::lock_guard lock(mutex);
    // A default id means no thread, so this proves the hook ran before the next line compares
    // threads.
    EXPECT_NE(sleeper, std::thread::id());
    EXPECT_NE(sleeper, std::this_thread::get_id());
}

TEST_F(LeftRightSample, DeletingTheSampleDuringADetectionWaitsForItsEnd)
{
    withStation();
    TesterServer server;
    ASSERT_TRUE(server.start());
    std::mutex mutex;
    std::condition_variable changed;
    bool inDetection = false;
    bool release = false;
    m_clock.onSleep([&](int64_t ms) {
        if (ms != 3000)
            return;
        std::unique_lock lock(mutex);
        inDetection = true;
        changed.notify_all();
        // Holds the detection open until the test lets go. Waiting gives up the mutex, so the test
        // can set release, and the predicate catches a release set earlier.
        changed.wait(lock, [&] { return release; });
    });
    auto sample = std::make_unique<SampleLeftRightDetect>(m_clock);
    ASSERT_TRUE(sample->setAutoDetectionListener(&listenerData));
    ASSERT_TRUE(kvtest::waitFor([&] { return lastListenerCount(server) == 1; }));
    server.fake().broadcast(mvr::S2C_LEFT_RIGHT_DETECT_REQUEST, nullptr, 0);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return inDetection; }));
    }
    std::atomic<bool> deleted{false};
    // Deletion needs its own thread: it blocks until the detection ends, and this thread is the
    // one that ends it.
    std::thread deleter([&] {
        sample.reset();
        deleted = true;
    });
    // The listener is off the client before the sample waits.
    ASSERT_TRUE(kvtest::waitFor([&] { return lastListenerCount(server) == 0; }));
    EXPECT_FALSE(deleted.load()) << "the detection still runs";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Joining after the release shows that the deletion finishes once the detection does.
    deleter.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(detectionFlags(server), (std::vector<int32_t>{1, 0})) << "the detection ended on its client";
}

} // namespace
