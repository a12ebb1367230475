// The push path of move events end to end: the product server files glasses
// poses as the tracking module posts them, its monitor runs at the shortest
// period with the thresholds at zero, and a system client in the same
// process counts what its move-event handler receives. Every event the
// server sends reaches the handler once and in the order sent.
#include "KvSystemClient/SystemClient.h"

#include "SystemClientTestSupport.h"
#include "TestSupport.h"

#include "ClientTestSupport.h"
#include "ProductServer.h"

#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvVexalBase/TrackingRecords.h"
#include "KvVexalBase/VexalEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

using namespace mvr;

// A tracking module that is ready until told otherwise and, on the monitor's
// thread, notes the glasses pose time of every round that reaches the sends
// (the round reads the store under the lock it holds here).
class SendLog : public clients::TrackingDouble {
public:
    void attach(IpcMsgHandlerServer& handler) { m_handler = &handler; }
    bool IsTrackingReady() const override
    {
        if (!ready.load())
            return false;
        // The server's status update asks as well, from its event thread.
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::strncmp(name, "thread_monitor", 14) != 0)
            return true;
        const PoseRecord pose = m_handler->storedPose(kStoreGlasses);
        if (pose.confidence > 0.0f) { // a round sends only a pose with confidence
            std::lock_guard lock(m_mutex);
            m_sent.push_back(pose.time);
        }
        return true;
    }

    void stop() { ready = false; }
    std::vector<double> sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    IpcMsgHandlerServer* m_handler = nullptr;
    mutable std::mutex m_mutex;
    mutable std::vector<double> m_sent;
};

struct Received {
    void operator()(const SystemClientEvents::MoveEventArgs& args)
    {
        std::lock_guard lock(mutex);
        times.push_back(args.time);
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return times.size();
    }
    std::mutex mutex;
    std::vector<double> times;
};

TEST(MoveEventStream, EverySentEventReachesTheHandlerOnceAndInOrder)
{
    kvtest::TempDir dir;
    SendLog log; // outlives the server, whose monitor asks it
    sctest::ProductServer server(dir, false);
    auto* handler = dynamic_cast<IpcMsgHandlerServer*>(server.getMessageHandler());
    ASSERT_NE(handler, nullptr);
    log.attach(*handler);
    handler->setPitchDegrees(0.0);
    handler->setTracking(&log);

    kivora::system::SystemClientOptions options;
    options.client = sctest::fastTiming();
    options.client.pingSilenceMs = 10 * 60 * 1000;
    options.service = std::make_shared<sctest::NoService>();
    options.settingsPath = "";
    kivora::system::SystemClient client("MoveEventStream", options);
    char error[256] = "";
    ASSERT_TRUE(kvtest::waitFor([&] { return client.connect("", sizeof error, error); })) << error;
    Received received;
    SystemClientEvents::MoveEventHandler onMove;
    onMove.bindFunctor(&received);
    ASSERT_TRUE(client.addGlassesMoveHandler(onMove));
    // Zero thresholds: every round sends; 1 ms is the shortest period.
    const SCMoveEventThresholdState thresholds{0.0f, 0.0f, 0.001f};
    ASSERT_TRUE(client.setMoveEventThreshold(thresholds));
    ASSERT_TRUE(kvtest::waitFor([&] { return handler->monitorPeriodMs() == 1; }));

    // Poses filed every millisecond for 5 s, each with its own time stamp.
    auto record = std::make_unique<IpcMessage>();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; std::chrono::steady_clock::now() - start < std::chrono::seconds(5); ++i) {
        record->clear();
        record->messageId = static_cast<uint32_t>(trackingPoseRecordId(kStoreGlasses));
        auto& pose = *reinterpret_cast<TrackingPoseRecord*>(record->payload);
        const float m[16] = {1, 0, 0, 0.001f * static_cast<float>(i % 1000), 0, 1, 0, 0, 0, 0, 1, 0.5f, 0, 0, 0, 1};
        std::memcpy(pose.pose, m, sizeof m);
        pose.confidence = 1.0f;
        pose.time = static_cast<double>(i);
        server.postEvent(GlimraOfMarlixesEvent(*record));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
    }
    log.stop();
    // The round under way may still note and send; the next one does not.
    const int32_t rounds = handler->monitorRounds();
    ASSERT_TRUE(kvtest::waitFor([&] { return handler->monitorRounds() > rounds; }));

    const std::vector<double> sent = log.sent();
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(kvtest::waitFor([&] { return received.count() >= sent.size(); }, std::chrono::seconds(30)))
        << received.count() << " of " << sent.size() << " events arrived";
    client.disconnect();
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.times.size(), sent.size());
    size_t firstDifference = 0;
    while (firstDifference < sent.size() && firstDifference < received.times.size() &&
           sent[firstDifference] == received.times[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, sent.size()) << "the events differ from the one sent at position " << firstDifference;
    // Many rounds sent each pose again; the stamps rise and none is skipped
    // between the first and the last.
    EXPECT_GT(sent.back(), sent.front());
}

} // namespace
