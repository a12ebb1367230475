// Every connection of a listener has its own id for the whole run, even
// where the kernel hands a closed connection's socket number to the next.
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/VexalEvents.h"

#include "../LoopbackPeer.h"
#include "../VexalTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Plain copy of what a listener event carried, so the test can look at it after the event itself
// is gone.
struct Seen {
    uint32_t id;
    int socket;
    uint64_t connection;
};

// Keeps the posted listener events in order of arrival. The mutex lets the test thread poll while
// another thread posts.
class Sink : public mvr::VexalEventHandler {
public:
    void onEvent(const mvr::VexalEvent&) override {}
    void postEvent(const mvr::VexalEvent& event) override
    {
        // Events of other types are dropped, so the counts the test waits for include listener
        // events only.
        if (const auto* e = dynamic_cast<const mvr::IpcListenerEvent*>(&event)) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({e->getMessage().messageId, e->getSocket(), e->getConnectionId()});
        }
    }
    // Returns a copy made under the lock, so callers can index it while more events arrive.
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    size_t count() const { return seen().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

TEST(ConnectionIds, AReusedSocketNumberGetsANewIdAndTheOldIdIsGone)
{
    // Declared before the listener, which is given its address: locals are destroyed in reverse
    // order, so the sink outlives the listener even when an ASSERT leaves the test early.
    Sink sink;
    mvr::IpcListener listener("CameraImageListener", &sink, 1);
    // The port is read only after set-up has finished.
    ASSERT_TRUE(listener.waitUntilSetUp(5000));
    const int port = listener.getListenPortNum();

    const std::vector<uint8_t> ping = vexaltest::wireMessage(2, 0, 1);
    int first = vexaltest::rawConnect(port);
    ASSERT_TRUE(vexaltest::sendAll(first, ping));
    // The wait guarantees that element 0 exists before it is read below.
    ASSERT_TRUE(kvtest::waitFor([&] { return sink.count() == 1; }));
    const Seen a = sink.seen()[0];
    EXPECT_NE(a.connection, 0u);
    // The duplicate is a descriptor of the caller's own, which the test has to close itself.
    const int copy = listener.duplicateConnection(a.connection);
    EXPECT_GE(copy, 0);
    ::close(copy);

    ::close(first);
    // Closing the peer's end produces the second event, a closed notice carrying the same
    // connection id. Only after it has arrived must the id be unknown to both calls below.
    ASSERT_TRUE(kvtest::waitFor([&] { return sink.count() == 2; }));
    const Seen closed = sink.seen()[1];
    EXPECT_EQ(closed.id, mvr::IPC_CONNECTION_CLOSED);
    EXPECT_EQ(closed.connection, a.connection);
    EXPECT_EQ(listener.duplicateConnection(a.connection), -1);
    EXPECT_FALSE(listener.removeConnection(a.connection, true));

    const int second = vexaltest::rawConnect(port);
    ASSERT_TRUE(vexaltest::sendAll(second, ping));
    ASSERT_TRUE(kvtest::waitFor([&] { return sink.count() == 3; }));
    const Seen b = sink.seen()[2];
    EXPECT_NE(b.connection, a.connection); // whatever the socket number
    // Stopping by id ends that connection only, with its own notice.
    EXPECT_TRUE(listener.removeConnection(b.connection, true));
    // Ending a connection from the listener's side posts the same kind of notice as a close by the
    // peer, making four events: message, closed, message, closed.
    ASSERT_TRUE(kvtest::waitFor([&] { return sink.count() == 4; }));
    EXPECT_EQ(sink.seen()[3].id, mvr::IPC_CONNECTION_CLOSED);
    EXPECT_EQ(sink.seen()[3].connection, b.connection);
    ::close(second);
    listener.quit();
}

} // namespace
