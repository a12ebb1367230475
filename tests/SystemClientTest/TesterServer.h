// The scripted fake server as the client testers meet it: every request
// the testers wait on is answered at once (from a table the test fills,
// zeros otherwise), so a tick never waits out the client's request time;
// a test may drop one kind of request instead. Left/right detection
// requests are acknowledged with their own payload, as the server does.
#pragma once

#include "FakeServer.h"

#include "KvClientBase/VexalClient.h"
#include "KvVexalBase/IpcRecords.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace testertest {

using Bytes = std::vector<uint8_t>;

// Each request the fake server receives passes through answer(), which looks at the dropped ids
// and the table of replies. A mutex guards both, so a test may change them while the server runs,
// and a change holds from the next request on.
class TesterServer {
public:
    explicit TesterServer(clienttest::FakeServer::Options options = {}) : m_server(options)
    {
        // The script is in place before start(), so no request is handled without it. It holds
        // this object's address, which is why the class can't be copied.
        m_server.setScript([this](clienttest::FakeServer& server, const mvr::IpcMessage& request,
                                  int socket) { return answer(server, request, socket); });
        setReady(1);
    }
    // Stops the server while the mutex and tables still exist. m_server is declared first and so
    // destroyed last; without this a late request could run the script on members already gone.
    ~TesterServer() { m_server.stop(); }
    TesterServer(const TesterServer&) = delete;
    TesterServer& operator=(const TesterServer&) = delete;

    bool start() { return m_server.start(); }
    clienttest::FakeServer& fake() { return m_server; }

    // The payload that answers every request of this id from now on.
    void set(uint32_t request, Bytes payload)
    {
        std::lock_guard lock(m_mutex);
        m_replies[request] = std::move(payload);
    }
    // Places one value in a zeroed payload. The payload grows if the value would pass its end: a
    // double at offset 16 needs at least 24 bytes. The value is copied byte for byte, so T must be
    // trivially copyable.
    template <typename T>
    void setValue(uint32_t request, const T& value, size_t offset = 0, size_t size = 1024)
    {
        Bytes payload(std::max(size, offset + sizeof value), 0);
        std::memcpy(payload.data() + offset, &value, sizeof value);
        set(request, std::move(payload));
    }
    // The four ready bytes of C2S_GET_SERVER_READY.
    void setReady(uint8_t value)
    {
        const uint8_t bytes[4] = {value, value, value, value};
        set(mvr::C2S_GET_SERVER_READY, Bytes(bytes, bytes + 4));
    }
    // Requests of this id get no answer.
    void drop(uint32_t request, bool dropped = true)
    {
        // A drop hides a reply set for the same id but doesn't remove it. Once the drop is lifted,
        // that reply is sent again.
        std::lock_guard lock(m_mutex);
        if (dropped)
            m_dropped.insert(request);
        else
            m_dropped.erase(request);
    }

    int count(uint32_t id) { return m_server.count(id); }
    // Requests of ids C2S_SET_* (and the other writes) seen so far.
    int writes()
    {
        int n = 0;
        for (const auto& r : m_server.requests())
            n += isWrite(r.id) ? 1 : 0;
        return n;
    }
    // Serves both writes() and answer(), so an id added here is counted and also no longer gets
    // the zero reply. C2S_SET_LEFT_RIGHT_DETECT is not in the list because answer() echoes it, and
    // writes() therefore doesn't count it.
    static bool isWrite(uint32_t id)
    {
        switch (id) {
        case mvr::C2S_SET_STYLUS_ALGORITHM:
        case mvr::C2S_SET_STYLUS_LED:
        case mvr::C2S_SET_STYLUS_MOTOR:
        case mvr::C2S_SET_CAMERA_IMAGER:
        case mvr::C2S_SET_GLASSES_BLOB_CRITERIA:
        case mvr::C2S_SET_DISPLAY_GAMMA:
        case mvr::C2S_SET_DISPLAY_OVERDRIVE:
        case mvr::C2S_SET_STYLUS_ACCEL_RANGE:
        case mvr::C2S_SET_STYLUS_BLOB_CRITERIA:
        case mvr::C2S_SET_MAX_DELTA_POSITION:
        case mvr::C2S_SET_TAP_HOLD_THRESHOLD:
        case mvr::C2S_SET_MOVE_EVENT_THRESHOLD:
        case mvr::C2S_SET_SLIDER_MOVE_THRESHOLD:
        case mvr::C2S_SET_BLOB_GUTTER:
        case mvr::C2S_SET_HAPTIC_EFFECT:
        case mvr::C2S_SET_RECORD_DATA:
        case mvr::C2S_SET_VERIFICATION_MODE:
            return true;
        default:
            return false;
        }
    }

    // The reply id the server gives a request.
    static uint32_t replyId(uint32_t request)
    {
        using namespace mvr;
        // Several requests may share one reply id, as the three serial number reads do.
        static const std::map<uint32_t, uint32_t> ids = {
            {C2S_GET_VELMORA_STATE, S2C_VELMORA_STATE},
            {C2S_GET_GLASSES_POSE, S2C_GLASSES_POSE},
            {C2S_GET_STYLUS_POSE, S2C_STYLUS_POSE},
            {C2S_GET_SECONDARY_POSE, S2C_SECONDARY_POSE},
            {C2S_GET_USING_SECONDARY_INPUT, S2C_USING_SECONDARY_INPUT},
            {C2S_GET_STYLUS_LED, S2C_STYLUS_LED},
            {C2S_GET_STYLUS_MOTOR, S2C_STYLUS_MOTOR},
            {C2S_GET_CAMERA_INFO, S2C_CAMERA_INFO},
            {C2S_GET_CAMERA_IMAGER, S2C_CAMERA_IMAGER},
            {C2S_GET_VERSION_COLLECTION, S2C_VERSION_COLLECTION},
            {C2S_GET_LEFT_RIGHT_DETECT_STATE, S2C_LEFT_RIGHT_DETECT_STATE},
            {C2S_SET_LEFT_RIGHT_DETECT, S2C_LEFT_RIGHT_DETECT_STATE},
            {C2S_GET_STYLUS_SERIAL, S2C_SERIAL_NUMBER},
            {C2S_GET_SYSTEM_SERIAL, S2C_SERIAL_NUMBER},
            {C2S_GET_LCD_SERIAL, S2C_SERIAL_NUMBER},
            {C2S_GET_SERVER_READY, S2C_SERVER_READY},
            {C2S_SAVE_LOGFILES_AND_DEBUG_IMAGES, S2C_SAVE_LOGFILES_RESULT},
            {C2S_GET_SERVER_PROCESS_INFO, S2C_SERVER_PROCESS_INFO},
            {C2S_GET_MOVE_EVENT_THRESHOLD, S2C_MOVE_EVENT_THRESHOLD},
            {C2S_GET_TAP_HOLD_THRESHOLD, S2C_TAP_HOLD_THRESHOLD},
            {C2S_GET_STYLUS_ALGORITHM, S2C_STYLUS_ALGORITHM},
            {C2S_GET_TRACKING_DATA, S2C_TRACKING_DATA},
            {C2S_RESET_TRACKING, S2C_RESET_TRACKING_ACK},
            {C2S_REFRESH_XML_SETTINGS, S2C_REFRESH_XML_SETTINGS_ACK},
        };
        const auto found = ids.find(request);
        // An id that is not in the map is answered as S2C_CLIENT_COUNT. A request whose client
        // expects another reply id needs its own entry above.
        return found == ids.end() ? S2C_CLIENT_COUNT : found->second;
    }

private:
    // Returns true when the request is dealt with here and false to leave it to the fake server.
    // The order decides: a drop beats a set reply, and a set reply beats the rules by id below, so
    // a test can also answer a write or a version request.
    bool answer(clienttest::FakeServer& server, const mvr::IpcMessage& request, int socket)
    {
        std::lock_guard lock(m_mutex);
        const uint32_t id = request.messageId;
        // Reported as handled though nothing is sent, so the client is left waiting until its
        // request time runs out.
        if (m_dropped.count(id))
            return true;
        const auto found = m_replies.find(id);
        if (found != m_replies.end()) {
            server.reply(socket, request, replyId(id), found->second.data(), found->second.size());
            return true;
        }
        if (id == mvr::C2S_SET_LEFT_RIGHT_DETECT) {
            // Echoes the first 64 bytes of the request's payload.
            server.reply(socket, request, replyId(id), request.payload, 64);
            return true;
        }
        if (isWrite(id) || id == mvr::C2S_REGISTER || id == mvr::C2S_UNREGISTER ||
            id == mvr::C2S_PING_REPLY || id == mvr::C2S_SET_PING_ENABLE ||
            id == mvr::C2S_SET_LEFT_RIGHT_LISTENER || id == mvr::C2S_SET_CAMERA_IMAGE_STREAM ||
            id == mvr::C2S_GET_PING_ENABLE || id == mvr::C2S_GET_SERVER_STATUS ||
            id == mvr::C2S_GET_SERVER_INFO || id == mvr::C2S_GET_CLIENT_COUNT ||
            id == mvr::C2S_GET_VERSION_COLLECTION || id == mvr::C2S_GET_TRACKING_FLAGS || id >= 0x80000000u)
            return false;
        // Every other request waits for its answer: zeros.
        static const uint8_t zeros[2048] = {};
        // Gives a valid-looking length with every field 0, which is why the glasses pane shows 0.0
        // in a test that sets no glasses pose.
        server.reply(socket, request, replyId(id), zeros, sizeof zeros);
        return true;
    }

    clienttest::FakeServer m_server;
    std::mutex m_mutex;
    std::map<uint32_t, Bytes> m_replies;
    std::set<uint32_t> m_dropped;
};

} // namespace testertest
