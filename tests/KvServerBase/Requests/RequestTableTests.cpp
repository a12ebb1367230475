// Every request a client may send that is answered at once: the reply id,
// the payload fields that matter, and the requests that get no reply.
#include "../Clients/ClientTestSupport.h"
#include "FakeTracking.h"
#include "TestSupport.h"

#include "KvServerBase/Station/FennaState.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "KvServerBase/Tracking/ModuleTracking.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/PeerUser.h"
#include "KvVexalBase/VexalEvents.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <typeinfo>

using namespace clients;
using mvr::IpcMessage;

namespace {

// The handler with the real stylus and station state, a fake tracking
// module, and an event loop that records the events it posts.
class RequestServer : public mvr::VexalEventHandler {
public:
    // The stylus and station states keep this object as their event handler. The listener is built
    // before the message handler, which gets a plain pointer to it, and the event thread starts
    // after both, so no message is processed with half of the parts in place.
    explicit RequestServer(bool withModule = true) : stylus(*this), fenna(*this)
    {
        mvr::IpcListener::Options options;
        options.acceptFilter = mvr::servedUserFilter("client listener");
        m_listener = std::make_unique<mvr::IpcListener>(mvr::kIpcServerMailbox, this, 1, options);
        mvr::IpcMsgHandlerServer::Options handlerOptions;
        handlerOptions.runMonitorThread = false;
        handler = std::make_unique<mvr::IpcMsgHandlerServer>(*this, nullptr, &stylus, &fenna, nullptr,
                                                             "0123456789abcdef0123456789abcdef0123",
                                                             m_listener.get(), handlerOptions);
        // Tracking is attached and the server information built before the event thread runs.
        // Without a module both steps are left out, which is the state the test without a module
        // asks about.
        if (withModule) {
            tracking = std::make_unique<mvr::ModuleTracking>(nullptr, &module);
            handler->setTracking(tracking.get());
            handler->buildServerInfo(true);
        }
        // Each round waits for the signal for a limited time and then processes events whether or
        // not it was signalled. The stop flag is therefore read again even if nobody posts
        // anything.
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                getEventSignal().wait(50);
                processEvents();
            }
        });
        // Clients may connect only once the listener has a port. The result isn't tested here: if
        // the listener never comes up, the client's registration fails and registered() returns 0,
        // which every test asserts against.
        kvtest::waitFor([this] { return m_listener->getListenPortNum() >= 0; });
    }
    ~RequestServer() override
    {
        // The order matters. The stop flag is set before the signal, so the woken loop sees it.
        // The thread is joined before the handler goes, because onEvent calls into the handler.
        // The handler is reset by hand because m_listener is declared after it and would otherwise
        // be destroyed first, leaving the handler with a dangling pointer.
        m_listener->quit();
        m_stop = true;
        getEventSignal().set();
        m_thread.join();
        handler->setTracking(nullptr);
        handler.reset();
    }
    // Client messages go straight to the handler and aren't recorded. Every other event leaves one
    // entry in `events`, so a test can tell what the handler posted while it answered a request.
    void onEvent(const mvr::VexalEvent& event) override
    {
        if (const auto* message = dynamic_cast<const mvr::IpcListenerEvent*>(&event)) {
            handler->processMessage(*message);
            return;
        }
        // The typeid text depends on the compiler, so the events the tests look for get fixed
        // names below. Any other event type is still recorded, under its typeid text.
        std::string name = typeid(event).name();
        // The name carries the event's three values, so one string comparison checks them all:
        // channel "abc", listener 60050 and images on give "images(abc,60050,1)".
        if (const auto* images = dynamic_cast<const mvr::CreateDisplayImagerServerEvent*>(&event))
            name = "images(" + images->getName() + "," + std::to_string(images->getListenerId()) + "," +
                   (images->getImagesOn() ? "1" : "0") + ")";
        else if (dynamic_cast<const mvr::CacheLeftRightNeededEvent*>(&event))
            name = "cacheLeftRight";
        else if (dynamic_cast<const mvr::LeftRightListenerEvent*>(&event))
            name = "leftRightListener";
        std::lock_guard lock(m_mutex);
        events.push_back(name);
    }
    // Counts exact matches only. Tests call it from their own thread while the event thread may be
    // appending, hence the lock.
    size_t countEvents(const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), name));
    }

    // Declared ahead of `tracking`, which holds a pointer to it: members are destroyed in reverse
    // order, so the module outlives its wrapper.
    fake::FakeTracking module{true};
    mvr::StylusState stylus;
    mvr::FennaState fenna;
    std::unique_ptr<mvr::ModuleTracking> tracking;
    std::unique_ptr<mvr::IpcMsgHandlerServer> handler;
    std::vector<std::string> events;

private:
    // Guards `events`, which the event thread writes and the test thread reads. It is mutable so
    // that the const countEvents can lock it.
    mutable std::mutex m_mutex;
    std::unique_ptr<mvr::IpcListener> m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Reads a field of a reply by copying its bytes, so the offset needs no alignment. T must be
// trivially copyable, and the caller has to keep offset plus size inside the payload.
template <typename T>
T at(const IpcMessage& m, size_t offset)
{
    T value{};
    std::memcpy(&value, m.payload + offset, sizeof value);
    return value;
}

// Overwrites bytes in place and never grows the vector, so the payload must already be long
// enough. An int32 at offset 392 takes bytes 392 to 395, which is why the guard test below uses
// 400 bytes.
template <typename T>
void put(std::vector<uint8_t>& payload, size_t offset, T value)
{
    std::memcpy(payload.data() + offset, &value, sizeof value);
}

// One row of the table: the request to send, how to fill its zeroed payload, and what must come
// back. `check` runs only when a reply is expected and has arrived with a payload to look at.
struct Case {
    const char* name;
    uint32_t id;
    std::function<void(std::vector<uint8_t>&)> fill;  // may be empty
    uint32_t reply;                                   // 0: no reply
    std::function<void(const IpcMessage&)> check;     // the reply's payload
    // The text must match the module's record of the call, arguments included. The test wants it
    // seen exactly once in the whole run, so two rows can't expect the same text.
    const char* moduleCall;                           // a call the module must have seen, or null
};

void noFill(std::vector<uint8_t>&) {}

// The order of the rows is part of the test, as all of them run against one server and one client
// and the state carries over. "tap hold" expects the 0.25 that "set tap hold" stored just before
// it, "stylus algorithm unchanged" shows that asking for algorithm 2 had no effect, and
// "verification mode" expects 0 only because it comes before the row that sets 2.
const Case cases[] = {
    // Server state.
    {"ready", mvr::C2S_GET_SERVER_READY, noFill, mvr::S2C_SERVER_READY, nullptr, nullptr},
    {"status", mvr::C2S_GET_SERVER_STATUS, noFill, mvr::S2C_SERVER_STATUS, nullptr, nullptr},
    {"station state", mvr::C2S_GET_VELMORA_STATE, noFill, mvr::S2C_VELMORA_STATE, nullptr, nullptr},
    {"tracking flags", mvr::C2S_GET_TRACKING_FLAGS, noFill, mvr::S2C_TRACKING_FLAGS,
     [](const IpcMessage& m) {
         // The first flag is 1 because this server has a tracking module. The test without a
         // module sends the same request and expects 0.
         EXPECT_EQ(at<int32_t>(m, 0), 1);
         EXPECT_EQ(at<int32_t>(m, 4), 1);  // one stylus state
         EXPECT_EQ(at<int32_t>(m, 8), 1);
         EXPECT_EQ(at<int32_t>(m, 12), 0);
     },
     nullptr},
    {"secondary input", mvr::C2S_GET_USING_SECONDARY_INPUT, noFill, mvr::S2C_USING_SECONDARY_INPUT,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 0), 1); }, nullptr},
    {"server info", mvr::C2S_GET_SERVER_INFO, noFill, mvr::S2C_SERVER_INFO,
     [](const IpcMessage& m) {
         mvr::ServerInfoRecord info{};
         std::memcpy(&info, m.payload, sizeof info);
         // The text given to the handler's constructor comes back as the channel name. The same
         // text appears in the images event that the test waits for at the end.
         EXPECT_STREQ(info.channelName, "0123456789abcdef0123456789abcdef0123");
         EXPECT_EQ(info.cameraCount, 3);  // four cameras count as three
         // The fourth entry is filled in as well, although the count says three.
         EXPECT_STREQ(info.cameras[0].name, "glassesl");
         EXPECT_STREQ(info.cameras[3].name, "stylusr");
     },
     nullptr},
    {"versions", mvr::C2S_GET_VERSION_COLLECTION, noFill, mvr::S2C_VERSION_COLLECTION, nullptr, nullptr},
    {"client count", mvr::C2S_GET_CLIENT_COUNT, noFill, mvr::S2C_CLIENT_COUNT,
     [](const IpcMessage& m) { EXPECT_EQ(at<uint32_t>(m, 0), 1u); }, nullptr},
    {"process info", mvr::C2S_GET_SERVER_PROCESS_INFO, noFill, mvr::S2C_SERVER_PROCESS_INFO, nullptr, nullptr},
    {"refresh settings", mvr::C2S_REFRESH_XML_SETTINGS, noFill, mvr::S2C_REFRESH_XML_SETTINGS_ACK, nullptr, nullptr},
    {"image stream", mvr::C2S_SET_CAMERA_IMAGE_STREAM,
     [](std::vector<uint8_t>& p) {
         // Unlike the other fill steps, this one has its effect checked outside the table. The
         // number at offset 392 returns as the listener id of the images event, and the test waits
         // for that event after the last row.
         p[28] = 1;
         put<int32_t>(p, 392, 60050);
     },
     0, nullptr, nullptr},
    // Poses and tracking data.
    {"glasses pose", mvr::C2S_GET_GLASSES_POSE, noFill, mvr::S2C_GLASSES_POSE, nullptr, nullptr},
    {"glasses pose, no entry", mvr::C2S_GET_GLASSES_POSE, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 5); }, 0,
     nullptr, nullptr},
    {"secondary pose", mvr::C2S_GET_SECONDARY_POSE, noFill, mvr::S2C_SECONDARY_POSE, nullptr, nullptr},
    {"stylus pose", mvr::C2S_GET_STYLUS_POSE, noFill, mvr::S2C_STYLUS_POSE, nullptr, nullptr},
    {"stylus pose, stylus 1", mvr::C2S_GET_STYLUS_POSE, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 1); }, 0,
     nullptr, nullptr},
    {"glasses trackable", mvr::C2S_GET_GLASSES_TRACKABLE, noFill, mvr::S2C_CAMERA_TRACKABLES, nullptr, nullptr},
    {"stylus trackable", mvr::C2S_GET_STYLUS_TRACKABLE, noFill, mvr::S2C_CAMERA_TRACKABLES, nullptr, nullptr},
    {"secondary trackable", mvr::C2S_GET_SECONDARY_TRACKABLE, noFill, mvr::S2C_CAMERA_TRACKABLES, nullptr, nullptr},
    {"tracking data", mvr::C2S_GET_TRACKING_DATA, noFill, mvr::S2C_TRACKING_DATA, nullptr, nullptr},
    {"statistics", mvr::C2S_GET_TRACKING_STATISTICS, noFill, mvr::S2C_TRACKING_STATISTICS, nullptr, nullptr},
    // Cameras.
    {"camera location", mvr::C2S_GET_CAMERA_LOCATION, noFill, mvr::S2C_CAMERA_LOCATION, nullptr, nullptr},
    {"camera info", mvr::C2S_GET_CAMERA_INFO, noFill, mvr::S2C_CAMERA_INFO, nullptr, nullptr},
    {"camera imager", mvr::C2S_GET_CAMERA_IMAGER, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 3); },
     mvr::S2C_CAMERA_IMAGER, nullptr, nullptr},
    {"camera imager, index 4", mvr::C2S_GET_CAMERA_IMAGER, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 4); }, 0,
     nullptr, nullptr},
    {"set camera imager", mvr::C2S_SET_CAMERA_IMAGER, noFill, 0, nullptr, "SetCameraImager(11)"},
    {"set camera imager 3", mvr::C2S_SET_CAMERA_IMAGER, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 3); }, 0,
     nullptr, "SetCameraImager(00)"},
    // Tracking-module settings.
    {"glasses criteria", mvr::C2S_GET_GLASSES_BLOB_CRITERIA, noFill, mvr::S2C_GLASSES_BLOB_CRITERIA,
     [](const IpcMessage& m) { EXPECT_EQ(at<float>(m, 0), 1.5f); }, nullptr},
    {"set glasses criteria", mvr::C2S_SET_GLASSES_BLOB_CRITERIA,
     [](std::vector<uint8_t>& p) { put<float>(p, 0, 2.0f); }, 0, nullptr, "SetGlassesBlobCriteria(2)"},
    {"stylus criteria", mvr::C2S_GET_STYLUS_BLOB_CRITERIA, noFill, mvr::S2C_STYLUS_BLOB_CRITERIA,
     [](const IpcMessage& m) { EXPECT_EQ(at<float>(m, 8), 6.5f); }, nullptr},
    {"set stylus criteria", mvr::C2S_SET_STYLUS_BLOB_CRITERIA,
     [](std::vector<uint8_t>& p) { put<float>(p, 0, 3.0f); }, 0, nullptr, "SetStylusBlobCriteria(3)"},
    {"max delta", mvr::C2S_GET_MAX_DELTA_POSITION, noFill, mvr::S2C_MAX_DELTA_POSITION,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 8), 9); }, nullptr},
    {"set max delta", mvr::C2S_SET_MAX_DELTA_POSITION, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 4); }, 0,
     nullptr, "SetMaxDeltaPositionMm(4)"},
    {"gutter of camera 1", mvr::C2S_GET_BLOB_GUTTER, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 1); },
     mvr::S2C_BLOB_GUTTER, [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 16), 4); }, nullptr},
    {"gutter the module refuses", mvr::C2S_GET_BLOB_GUTTER, noFill, 0, nullptr, nullptr},
    {"set gutter", mvr::C2S_SET_BLOB_GUTTER, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 2); }, 0, nullptr,
     "SetBlobGutter(2)"},
    {"convert to module file", mvr::C2S_CONVERT_TRACKABLE_FILE,
     [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 1); }, mvr::S2C_TRACKABLE_FILE_CONVERTED, nullptr,
     "XmlToMarlix(0)"},
    {"convert back", mvr::C2S_CONVERT_TRACKABLE_FILE, noFill, mvr::S2C_TRACKABLE_FILE_CONVERTED, nullptr,
     "MarlixToXml(0)"},
    {"debug images", mvr::C2S_SAVE_DEBUG_IMAGES, [](std::vector<uint8_t>& p) { put<uint64_t>(p, 0, 77); }, 0,
     nullptr, "SaveDebugImages(0)"},
    {"verification mode", mvr::C2S_GET_VERIFICATION_MODE, noFill, mvr::S2C_VERIFICATION_MODE,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 0), 0); }, nullptr},
    {"set verification mode", mvr::C2S_SET_VERIFICATION_MODE, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 2); },
     0, nullptr, nullptr},
    {"verification data", mvr::C2S_GET_VERIFICATION_DATA, noFill, mvr::S2C_VERIFICATION_DATA,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 0), 1); }, nullptr},
    // Stylus.
    {"stylus algorithm", mvr::C2S_GET_STYLUS_ALGORITHM, noFill, mvr::S2C_STYLUS_ALGORITHM,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 4), 1); }, nullptr},
    {"set stylus algorithm 2", mvr::C2S_SET_STYLUS_ALGORITHM, [](std::vector<uint8_t>& p) { put<int32_t>(p, 4, 2); },
     0, nullptr, nullptr},
    {"stylus algorithm unchanged", mvr::C2S_GET_STYLUS_ALGORITHM, noFill, mvr::S2C_STYLUS_ALGORITHM,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 4), 1); }, nullptr},
    {"stylus LED", mvr::C2S_GET_STYLUS_LED, noFill, mvr::S2C_STYLUS_LED, nullptr, nullptr},
    {"set stylus LED", mvr::C2S_SET_STYLUS_LED, noFill, 0, nullptr, nullptr},
    {"stylus motor", mvr::C2S_GET_STYLUS_MOTOR, noFill, mvr::S2C_STYLUS_MOTOR, nullptr, nullptr},
    {"set stylus motor", mvr::C2S_SET_STYLUS_MOTOR, noFill, 0, nullptr, nullptr},
    {"haptic effect", mvr::C2S_GET_HAPTIC_EFFECT, noFill, 0, nullptr, nullptr},
    {"set haptic effect", mvr::C2S_SET_HAPTIC_EFFECT, noFill, 0, nullptr, nullptr},
    {"set tap hold", mvr::C2S_SET_TAP_HOLD_THRESHOLD, [](std::vector<uint8_t>& p) { put<double>(p, 8, 0.25); }, 0,
     nullptr, nullptr},
    {"tap hold", mvr::C2S_GET_TAP_HOLD_THRESHOLD, noFill, mvr::S2C_TAP_HOLD_THRESHOLD,
     [](const IpcMessage& m) { EXPECT_DOUBLE_EQ(at<double>(m, 8), 0.25); }, nullptr},
    {"stylus dimensions", mvr::C2S_GET_STYLUS_DIMENSIONS, noFill, mvr::S2C_STYLUS_DIMENSIONS, nullptr, nullptr},
    {"stylus accel range", mvr::C2S_SET_STYLUS_ACCEL_RANGE, noFill, 0, nullptr, nullptr},
    // Display station without a board.
    {"reboot", mvr::C2S_REBOOT_VELMORA, noFill, mvr::S2C_REBOOT_VELMORA_ACK, nullptr, nullptr},
    {"gamma", mvr::C2S_SET_DISPLAY_GAMMA, noFill, 0, nullptr, nullptr},
    {"overdrive", mvr::C2S_SET_DISPLAY_OVERDRIVE, noFill, 0, nullptr, nullptr},
    {"reset tracking", mvr::C2S_RESET_TRACKING, noFill, mvr::S2C_RESET_TRACKING_ACK,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 0), 0); }, nullptr},
    // Left/right detection without a board.
    {"left/right state", mvr::C2S_GET_LEFT_RIGHT_DETECT_STATE, noFill, mvr::S2C_LEFT_RIGHT_DETECT_STATE,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 16), 0); }, nullptr},
    {"left/right begin", mvr::C2S_SET_LEFT_RIGHT_DETECT, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 1); },
     mvr::S2C_LEFT_RIGHT_DETECT_STATE, nullptr, nullptr},
    {"left/right listener", mvr::C2S_SET_LEFT_RIGHT_LISTENER, [](std::vector<uint8_t>& p) { put<int32_t>(p, 0, 1); },
     mvr::S2C_LEFT_RIGHT_LISTENER_ACK, nullptr, nullptr},
    // Records of the slower requests.
    {"system serial", mvr::C2S_GET_SYSTEM_SERIAL, noFill, mvr::S2C_SERIAL_NUMBER,
     [](const IpcMessage& m) { EXPECT_EQ(m.payload[0], 0); }, nullptr},
    {"record data", mvr::C2S_GET_RECORD_DATA, noFill, mvr::S2C_RECORD_DATA,
     [](const IpcMessage& m) { EXPECT_EQ(at<int32_t>(m, 0), 0); }, nullptr},
};

// Registers the client; its sender id, 0 when that failed.
uint32_t registered(TestClient& client, const std::string& name)
{
    // A missing acknowledgement and a client id of zero or less both become 0. No client can have
    // 0 as its sender id here, because the server's own replies carry it.
    auto ack = registerClient(client, name);
    return ack && ack->clientId > 0 ? static_cast<uint32_t>(ack->clientId) : 0u;
}

// Sends one request and a client-count request after it: a request without
// reply shows as the count reply coming first.
std::unique_ptr<IpcMessage> ask(TestClient& client, uint32_t sender, uint32_t id, const std::vector<uint8_t>& payload,
                                uint32_t sequence)
{
    // This relies on the server answering one client's requests in the order they were sent. The
    // follow-up always uses sequence number 999999, so callers must not use that number for a
    // request of their own.
    EXPECT_TRUE(client.sendSimple(id, sender, payload.data(), payload.size(), sequence));
    EXPECT_TRUE(client.sendSimple(mvr::C2S_GET_CLIENT_COUNT, sender, nullptr, 0, 999999));
    auto first = client.next();
    if (!first)
        return nullptr;
    // Both the number and the id are compared, because the request under test may itself be a
    // client-count request. Its reply then has the caller's sequence number and is returned like
    // any other.
    if (first->sequenceNumber == 999999 && first->messageId == mvr::S2C_CLIENT_COUNT)
        return nullptr;
    // The follow-up's reply is taken out of the queue too. Left there, it would be the first
    // message the next call reads, and that call would report no reply.
    auto count = client.next();
    EXPECT_TRUE(count && count->sequenceNumber == 999999);
    return first;
}

TEST(RequestTable, EveryRequestGetsItsReplyOrNone)
{
    // Walks through the table with one connection. Missing replies and unexpected ones are told
    // apart by ask(), and the events that the requests caused are checked after the last row.
    RequestServer server;
    TestClient client;
    const uint32_t sender = registered(client, "table_S2CMailbox");
    ASSERT_NE(sender, 0u);
    // The number is raised before each use, so the rows get 101, 102 and so on. Each reply must
    // repeat its request's number, which ties it to the right row.
    uint32_t sequence = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zeroed payload of at most 8192 bytes serves every row, whatever the size of its
        // request. Fields that a row doesn't fill are therefore 0, such as a camera or stylus
        // index.
        std::vector<uint8_t> payload(mvr::kIpcMaxPayloadSize < 8192 ? mvr::kIpcMaxPayloadSize : 8192, 0);
        if (c.fill)
            c.fill(payload);
        auto reply = ask(client, sender, c.id, payload, ++sequence);
        if (c.reply == 0) {
            EXPECT_FALSE(reply) << "unexpected reply 0x" << std::hex << (reply ? reply->messageId : 0);
        } else {
            // This ends the test rather than just the row, since the checks after it read through
            // the pointer. An unexpected reply is only noted, and the next row still runs.
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->messageId, c.reply);
            EXPECT_EQ(reply->sequenceNumber, sequence);
            EXPECT_EQ(reply->senderId, 0u);
            if (c.check)
                c.check(*reply);
        }
        // The call is polled for, so it may be recorded a little after the replies have arrived. A
        // second call with the same text makes the count 2 and fails the row.
        if (c.moduleCall)
            EXPECT_TRUE(kvtest::waitFor([&] { return server.module.count(c.moduleCall) == 1; })) << c.moduleCall;
    }
    // The left/right begin without a board was cached with the server, the
    // listener registration announced, and the image stream started.
    EXPECT_TRUE(kvtest::waitFor([&] { return server.countEvents("cacheLeftRight") == 1; }));
    EXPECT_TRUE(kvtest::waitFor([&] { return server.countEvents("leftRightListener") == 1; }));
    // Port 60050 comes from the "image stream" row.
    EXPECT_TRUE(kvtest::waitFor([&] {
        return server.countEvents("images(0123456789abcdef0123456789abcdef0123,60050,1)") == 1;
    }));
}

TEST(RequestTable, UnknownSendersAndForeignImagePortsGetNothing)
{
    RequestServer server;
    TestClient client;
    const uint32_t sender = registered(client, "guard_S2CMailbox");
    ASSERT_NE(sender, 0u);
    // Long enough for the port at offset 392, which ends at byte 396. Byte 28 is set as in the
    // table's image row, so only the sender or the port can be the reason for a refusal.
    std::vector<uint8_t> payload(400, 0);
    payload[28] = 1;

    // An unknown sender: no reply, no image channel, whatever the port.
    put<int32_t>(payload, 392, 60050);
    // The counter-check: the registered sender does get an answer to the same request, so the
    // silence towards the unknown one is due to its id.
    EXPECT_FALSE(ask(client, sender, mvr::C2S_GET_SERVER_STATUS, payload, 1) == nullptr);
    // Only one client is registered, so its id plus 100 belongs to nobody. These two requests go
    // out without a count request behind them. A reply to either would be the first message the
    // next ask() reads, and its result would no longer be null.
    EXPECT_TRUE(client.sendSimple(mvr::C2S_GET_SERVER_STATUS, sender + 100, nullptr, 0, 2));
    EXPECT_TRUE(client.sendSimple(mvr::C2S_SET_CAMERA_IMAGE_STREAM, sender + 100, payload.data(), payload.size(), 3));
    // A registered sender naming a port below the image ports.
    put<int32_t>(payload, 392, 50010);
    EXPECT_FALSE(ask(client, sender, mvr::C2S_SET_CAMERA_IMAGE_STREAM, payload, 4));
    // The count reply above came after every earlier request was handled.
    EXPECT_EQ(server.countEvents("images(0123456789abcdef0123456789abcdef0123,60050,1)"), 0u);
    EXPECT_EQ(server.countEvents("images(0123456789abcdef0123456789abcdef0123,50010,1)"), 0u);
}

TEST(RequestTable, WithoutModuleGetsAnswerZerosAndModuleOnlyRequestsStaySilent)
{
    // No module is attached. Simple settings still get an answer, filled with zeros, while
    // requests that only a module can serve get none.
    RequestServer server(false);
    TestClient client;
    const uint32_t sender = registered(client, "nomodule_S2CMailbox");
    ASSERT_NE(sender, 0u);
    std::vector<uint8_t> payload(64, 0);
    auto criteria = ask(client, sender, mvr::C2S_GET_GLASSES_BLOB_CRITERIA, payload, 1);
    ASSERT_TRUE(criteria);
    // With the fake module the same request gives 1.5.
    EXPECT_EQ(at<float>(*criteria, 0), 0.0f);
    auto flags = ask(client, sender, mvr::C2S_GET_TRACKING_FLAGS, payload, 2);
    ASSERT_TRUE(flags);
    EXPECT_EQ(at<int32_t>(*flags, 0), 0);
    EXPECT_FALSE(ask(client, sender, mvr::C2S_GET_VERIFICATION_DATA, payload, 3));
    EXPECT_FALSE(ask(client, sender, mvr::C2S_CONVERT_TRACKABLE_FILE, payload, 4));
    // Camera 1 is the one the fake module has a gutter for, while it refuses camera 0. Asking for
    // 1 makes sure that the silence comes from the missing module and not from the camera number.
    put<int32_t>(payload, 0, 1);
    EXPECT_FALSE(ask(client, sender, mvr::C2S_GET_BLOB_GUTTER, payload, 5));
}

}  // namespace

namespace {

TEST(RequestTable, CameraLocationIsTurnedByTheCurrentPitchAndStoredUnturned)
{
    RequestServer server;
    TestClient client;
    const uint32_t sender = registered(client, "pitch_S2CMailbox");
    ASSERT_NE(sender, 0u);

    // Camera number 3 is client camera 0.
    std::unique_ptr<IpcMessage> record(newMessage(3 * 100 + mvr::TRACKING_RECORD_CAMERA_LOCATION));
    mvr::CameraLocationRecord location{};
    // No rotation, and a translation in the fourth column: pose[7] is 0.5 and pose[11] is 0.25.
    // With offsets on both axes a pitch turn shows up in pose[7].
    const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1, 0.25f, 0, 0, 0, 1};
    std::memcpy(location.pose, pose, sizeof pose);
    std::memcpy(record->payload, &location, sizeof location);
    // The record is handed to the handler directly, as no client request stores one. Its message
    // id holds the camera number times 100 plus the kind of record.
    server.handler->storeTrackingDataItem(*record);

    std::vector<uint8_t> payload(200, 0);  // camera index 0 at offset 104
    // The same request is sent at 0 and at 30 degrees with nothing stored in between, so any
    // difference between the replies comes from the pitch alone.
    server.handler->setPitchDegrees(0.0);
    auto flat = ask(client, sender, mvr::C2S_GET_CAMERA_LOCATION, payload, 1);
    server.handler->setPitchDegrees(30.0);
    auto turned = ask(client, sender, mvr::C2S_GET_CAMERA_LOCATION, payload, 2);
    ASSERT_TRUE(flat && turned);
    // The pose starts 4 bytes into the reply, so pose[7] lies at 4 + 7 * 4 = 32. At 0 degrees it
    // is exactly the stored value.
    EXPECT_EQ(at<float>(*flat, 4 + 7 * 4), 0.5f);
    EXPECT_NE(at<float>(*turned, 4 + 7 * 4), at<float>(*flat, 4 + 7 * 4));
    // The store is asked by camera number, 3, and not by the client's index 0. If the turned pose
    // were written back, each further request would turn it again.
    const float stored = server.handler->storedCameraLocation(3).pose[7];
    EXPECT_EQ(stored, 0.5f);
}

}  // namespace

namespace {

TEST(RequestTable, RecordingStartsATidFileInTheLogFolderAndTellsTheModule)
{
    RequestServer server;
    kvtest::TempDir logs;
    // The folder is set before recording is switched on, because the path of the new file is built
    // from it.
    server.handler->setRecordFolder(logs.path());
    TestClient client;
    const uint32_t sender = registered(client, "record_S2CMailbox");
    ASSERT_NE(sender, 0u);
    std::vector<uint8_t> on(8, 0);
    put<int32_t>(on, 0, 1);
    // Switching on gets no reply, so the state is read with a second request. Its reply holds the
    // on flag at offset 0 and the file's path as text from offset 4.
    EXPECT_FALSE(ask(client, sender, mvr::C2S_SET_RECORD_DATA, on, 1));
    auto state = ask(client, sender, mvr::C2S_GET_RECORD_DATA, on, 2);
    ASSERT_TRUE(state);
    EXPECT_EQ(at<int32_t>(*state, 0), 1);
    const std::string path(reinterpret_cast<const char*>(state->payload + 4));
    // rfind with position 0 can match only at the very start, so this tests that the path begins
    // with the folder.
    EXPECT_EQ(path.rfind(logs.path() + "/", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".tid");
    // After the slash come 8 date digits, an underscore, 9 time digits and the 4 characters of
    // ".tid", which makes 22.
    EXPECT_EQ(path.size(), logs.path().size() + 1 + 22);  // yyyymmdd_hhmmssmmm.tid
    // One request switches on both recordings, the stylus input and the module's. Both can be
    // checked without waiting, since the reply to the later request has already arrived.
    EXPECT_TRUE(server.stylus.isRecordingInput());
    EXPECT_EQ(server.module.count("SetRecordData(1)"), 1u);

    // Switching off keeps the last path.
    std::vector<uint8_t> off(8, 0);
    EXPECT_FALSE(ask(client, sender, mvr::C2S_SET_RECORD_DATA, off, 3));
    auto after = ask(client, sender, mvr::C2S_GET_RECORD_DATA, off, 4);
    ASSERT_TRUE(after);
    EXPECT_EQ(at<int32_t>(*after, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after->payload + 4)), path);
    EXPECT_FALSE(server.stylus.isRecordingInput());
}

}  // namespace
