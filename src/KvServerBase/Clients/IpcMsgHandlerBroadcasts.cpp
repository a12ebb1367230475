// Broadcasts to every client, the server status and the display power.
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Board/BfinMessengerNeighbours.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/VexalEvents.h"

#include <cstring>

namespace mvr {

namespace {

// Converts the performance counter from milliseconds, so 2500 ms becomes 2.5. It stamps records
// whose event brings no time of its own.
double nowSeconds()
{
    return 0.001 * kivora::getPerformanceTimeMs();
}

} // namespace

// One message per record, refused ones included; timed sends go through
// sendToClient (and the send average), the others straight to the sender.
template <typename Record, typename Build>
void IpcMsgHandlerServer::sendAll(uint32_t messageId, const char* failure, bool timed, Build build)
{
    // Builds the message once and sends the same one to each client in turn. Fields that `build`
    // does not set keep what clear() left, which the shorter records, such as the removal one,
    // depend on.
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    message->messageId = messageId;
    // The record is laid directly over the payload, so Record must fit into it and match the
    // layout the client reads. `build` runs before the lock below is taken; a caller whose lambda
    // reads guarded members has to hold m_lock itself.
    build(*reinterpret_cast<Record*>(message->payload));
    // Some callers already hold m_lock on this thread, so it has to be a lock that the same thread
    // can take again.
    std::lock_guard lock(m_lock);
    for (ClientRecord& client : m_clients) {
        // The untimed branch checks for a missing sender itself and counts it as a failed send;
        // the timed one hands the pointer on as it is.
        const bool sent = timed ? sendToClient(client.sender.get(), *message)
                                : (client.sender && client.sender->postMessage(*message));
        // `failure` is used as a format string and must take the client's name (%s) and then its
        // id (%d). A failed send is logged and the loop goes on, so one bad client does not keep
        // the message from the rest.
        if (!sent)
            KV_DEV_ERROR(failure, client.name.c_str(), client.id);
    }
}

void IpcMsgHandlerServer::FireStylusButtonEvent(const StylusButtonEvent& event)
{
    sendAll<StylusButtonEventRecord>(S2C_STYLUS_BUTTON_EVENT,
                                     "Could not send button message to client %s (id %d)", true,
                                     [&](StylusButtonEventRecord& r) {
                                         r.time = event.getTime();
                                         r.button = event.getButton();
                                         r.kind = event.getKind();
                                         // The record's field sets the number of bytes copied, so
                                         // the event's pose must hold at least that much. The tap
                                         // and slider events copy theirs the same way.
                                         std::memcpy(r.pose, event.getPose().data(), sizeof r.pose);
                                         r.value = event.getValue();
                                     });
}

void IpcMsgHandlerServer::FireStylusTapEvent(const StylusTapEvent& event)
{
    sendAll<StylusTapEventRecord>(S2C_STYLUS_TAP_EVENT, "Could not send tap message to client %s (id %d)",
                                  true, [&](StylusTapEventRecord& r) {
                                      r.time = event.getTime();
                                      r.kind = event.getKind();
                                      std::memcpy(r.pose, event.getPose().data(), sizeof r.pose);
                                      r.value = event.getValue();
                                  });
}

void IpcMsgHandlerServer::FireStylusSliderEvent(const StylusSliderEvent& event)
{
    sendAll<StylusSliderEventRecord>(S2C_STYLUS_SLIDER_EVENT,
                                     "Could not send button message to client %s (id %d)", true,
                                     [&](StylusSliderEventRecord& r) {
                                         r.position = event.getPosition();
                                         r.pressed = event.isPressed() ? 1 : 0;
                                         r.time = event.getTime();
                                         r.kind = event.getKind();
                                         std::memcpy(r.pose, event.getPose().data(), sizeof r.pose);
                                         r.value = event.getValue();
                                     });
}

void IpcMsgHandlerServer::FireMarlixMotionEvent(const FennaMoveEvent& event)
{
    sendAll<StationMotionRecord>(S2C_VELMORA_MOTION_EVENT,
                                 "Could not send fenna motion message to client %s (id %d)", true,
                                 [&](StationMotionRecord& r) {
                                     r.time = event.getTime();
                                     r.axes = event.getAxes();
                                     r.started = event.getStarted() ? 1 : 0;
                                 });
}

// The pointer is untyped: it must refer to at least kStationStateRecordSize readable bytes. Null
// sends nothing.
void IpcMsgHandlerServer::postFennaStateUpdateEventAllClients(const void* stationState)
{
    if (!stationState)
        return;
    // Exists to give sendAll a record type of exactly the station state's size; the bytes are
    // passed on without being interpreted.
    struct StationState {
        uint8_t bytes[kStationStateRecordSize];
    };
    sendAll<StationState>(S2C_VELMORA_STATE_UPDATE,
                          "Could not send Velmora State Updated message to client %s (id %d)", false,
                          [&](StationState& r) { std::memcpy(r.bytes, stationState, sizeof r.bytes); });
}

void IpcMsgHandlerServer::postHardwareInsertionDetectedAllClients()
{
    // Held to the end, so the client count that decides the display power and the clients that get
    // the message are the same. It also covers the serial numbers the lambda reads, as sendAll
    // locks only after building.
    std::lock_guard lock(m_lock);
    // Without clients the display and tracking go off (0) and the broadcast below reaches nobody;
    // with at least one client they go on (1).
    displayPower(m_clients.empty() ? 0 : 1);
    const double pitch = getPitchDegrees();
    sendAll<HardwareInsertionRecord>(
        S2C_HARDWARE_INSERTION_DETECTED, "Could not send HW insertion detected message to client %s (id %d)",
        false, [&](HardwareInsertionRecord& r) {
            r.time = nowSeconds();
            r.state = 1;
            // Copies one byte less than the field holds, leaving its last byte as clear() set it
            // to end the text. The stylus serial needs no such care, as snprintf cuts and
            // terminates by itself.
            std::memcpy(r.systemSerial, m_systemSerial.text, sizeof r.systemSerial - 1);
            std::memcpy(r.lcdSerial, m_lcdSerial.text, sizeof r.lcdSerial - 1);
            r.reserved = 0;
            r.stylusModel = m_stylusSerial.stylusModel;
            const std::string stylus = formatStylusSerial();
            std::snprintf(r.stylusSerial, sizeof r.stylusSerial, "%s", stylus.c_str());
            r.pitch = static_cast<float>(pitch);
        });
}

// Stops tracking before the clients hear of the removal. The tracking pointer may be null, in
// which case the message is still sent. Only the time and the state are filled in; the serials and
// the pitch are not.
void IpcMsgHandlerServer::postHardwareRemovalDetectedAllClients()
{
    if (ServerTracking* tracking = m_tracking.load())
        tracking->SetEnabled(false);
    sendAll<HardwareInsertionRecord>(S2C_HARDWARE_REMOVAL_DETECTED,
                                     "Could not send HW removal detected message to client %s (id %d)", false,
                                     [&](HardwareInsertionRecord& r) {
                                         r.time = nowSeconds();
                                         r.state = 0;
                                     });
}

void IpcMsgHandlerServer::postTrackingReadyChangedEvent(const ReadyFlags& flags)
{
    sendAll<ReadyChangedRecord>(S2C_TRACKING_READY_CHANGED,
                                "Could not send Tracking Ready State Changed message to client %s (id %d)",
                                false, [&](ReadyChangedRecord& r) {
                                    r.ready = flags;
                                    r.time = nowSeconds();
                                });
}

// Addresses just the first client in the list, not all of them. If that one has no sender, nothing
// is sent and no other client is tried.
void IpcMsgHandlerServer::PreventSleep(bool on)
{
    std::lock_guard lock(m_lock);
    if (m_clients.empty() || !m_clients.front().sender)
        return;
    ClientRecord& first = m_clients.front();
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    message->messageId = S2C_PREVENT_SLEEP;
    const int32_t value = on ? 1 : 0;
    // The switch travels as a 32-bit 0 or 1 at the start of the payload.
    std::memcpy(message->payload, &value, sizeof value);
    if (!sendToClient(first.sender.get(), *message))
        KV_DEV_ERROR("Could not send preventSleep(%s) message to client %s (id %d)", on ? "TRUE" : "FALSE",
                     first.name.c_str(), first.id);
}

// Asks one client, not all: it walks the list from the end and stops at the first listener of the
// console session whose send succeeds. With three listeners where the last refuses, the second
// gets the request and the first is never asked. False means that nobody took it.
bool IpcMsgHandlerServer::lrDetectRequestAllClients()
{
    std::lock_guard lock(m_lock);
    // Without a consoleSession function the session is 0, so only clients with session id 0
    // qualify.
    const uint32_t session = m_options.consoleSession ? m_options.consoleSession() : 0;
    // Tests before decrementing, so the body sees size - 1 down to 0 and an empty list is skipped
    // without the unsigned index wrapping inside the loop.
    for (size_t i = m_clients.size(); i-- > 0;) {
        ClientRecord& client = m_clients[i];
        if (!client.leftRightListener || client.sessionId != session)
            continue;
        auto message = std::make_unique<IpcMessage>();
        message->clear();
        message->messageId = S2C_LEFT_RIGHT_DETECT_REQUEST;
        if (sendToClient(client.sender.get(), *message))
            return true;
        KV_DEV_ERROR("Could not send lrDetectRequest message to client %s (id %d)", client.name.c_str(),
                     client.id);
    }
    return false;
}

// Unpacks the event for the overload below; a null event is ignored.
void IpcMsgHandlerServer::lrDetectDoneAllClients(const BfinLrDetectDoneEvent* event)
{
    if (event)
        lrDetectDoneAllClients(static_cast<uint32_t>(event->getSide()), event->getSeconds(),
                               event->getFound());
}

void IpcMsgHandlerServer::lrDetectDoneAllClients(uint32_t side, double value, bool found)
{
    sendAll<LeftRightDoneRecord>(S2C_LEFT_RIGHT_DETECT_DONE,
                                 "Could not send LR detect done message to client %s (id %d)", true,
                                 [&](LeftRightDoneRecord& r) {
                                     r.side = side;
                                     r.seconds = value;
                                     r.found = found ? 1 : 0;
                                 });
}

// Rebuilds the whole status from the given times, works out the four ready flags from the board
// and tracking objects, and tells the clients only when a flag that matters has changed.
void IpcMsgHandlerServer::updateServerStatus(const ServerStatusTimes& times)
{
    std::lock_guard lock(m_lock);
    // Kept aside before the record is reset, as the comparison at the end needs the old flags.
    const ReadyFlags before = m_status.ready;
    m_status = ServerStatusRecord{};
    m_status.ready = before;
    m_status.trackingAveragePeriod = times.trackingAveragePeriod;
    m_status.trackingAverageWorkTime = times.trackingAverageWorkTime;
    m_status.listenerAveragePeriod = times.listenerAveragePeriod;
    m_status.listenerAverageWorkTime = times.listenerAverageWorkTime;
    m_status.listenerAverageTime = times.listenerAverageTime;
    m_status.serverAveragePeriod = times.serverAveragePeriod;
    m_status.serverAverageWorkTime = times.serverAverageWorkTime;
    m_status.reserved0 = 0.0;
    m_status.reserved1 = 0.0;
    m_status.averageSendTime = m_averageSendTime.load();

    ReadyFlags now{};
    // The link state is read through a pointer to a byte owned elsewhere; no pointer counts as
    // link down.
    const bool linkUp = m_boardLinkUp && *m_boardLinkUp != 0;
    // A pending reboot makes the station not ready even while the link byte still says it is up.
    now.stationReady = m_boardMessenger && !m_boardMessenger->isRebootPending() && linkUp ? 1 : 0;
    now.stylusReady = m_boardMessenger && m_boardMessenger->isBoardReady() ? 1 : 0;
    if (m_trackingRequired) {
        ServerTracking* tracking = m_tracking.load();
        now.trackingReady = tracking && tracking->IsTrackingReady() ? 1 : 0;
    } else {
        // When tracking is not required its flag is fixed at 1, so clients do not wait for it.
        now.trackingReady = 1;
    }
    now.versionReady = m_boardMessenger && m_boardMessenger->versionsReceived() && m_versionReady ? 1 : 0;
    m_status.ready = now;

    // The tracking flag counts only when tracking is required; otherwise a step from 0 to the
    // fixed 1 would be announced although nothing became ready.
    const bool changed = now.stationReady != before.stationReady || now.stylusReady != before.stylusReady ||
                         now.versionReady != before.versionReady ||
                         (m_trackingRequired && now.trackingReady != before.trackingReady);
    // Sent after m_status has the new flags and with the lock still held, so a client that asks
    // for the status on receiving this finds matching or newer values.
    if (changed)
        postTrackingReadyChangedEvent(now);
}

// Returns a copy made under the lock, so a reader never sees a half-rebuilt record.
ServerStatusRecord IpcMsgHandlerServer::serverStatus() const
{
    std::lock_guard lock(m_lock);
    return m_status;
}

void IpcMsgHandlerServer::onPowerButtonEvent(const BfinPowerButtonEvent& event)
{
    displayPower(event.getValue());
}

// Types 0 and 3 mark the display off, 1 and 4 on, but only 0 and 1 also switch tracking and the
// camera illumination. An unknown type is logged and changes neither the flag nor a camera.
void IpcMsgHandlerServer::displayPower(int type)
{
    std::lock_guard lock(m_lock);
    switch (type) {
    case 0:
    case 3:
        m_displayOn = false;
        break;
    case 1:
    case 4:
        m_displayOn = true;
        break;
    default:
        KV_DEV_ERROR("! unhandled button event type = %d", type);
        break;
    }
    // Checked after m_displayOn is set, so the flag follows the button even without a tracking
    // object.
    ServerTracking* tracking = m_tracking.load();
    if (!tracking)
        return;

    // By server index i: record camera number i + 1.
    std::array<CameraImagerRecord, kCameraCount> copies = m_cameraImagers;
    // Marks the cameras whose settings are to be written back; an unmarked one is left alone in
    // the last loop.
    std::array<bool, kCameraCount> marked{};
    for (int i = 0; i < kCameraCount; ++i) {
        CameraImagerRecord& copy = copies[static_cast<size_t>(i)];
        // Dereferenced without a check, so cameraByServerIndex must know each index below
        // kCameraCount.
        const CameraNumbering camera = *cameraByServerIndex(i);
        // Three zeros are taken as "no settings stored": the tracker's present values are fetched
        // instead, so that writing the record back does not replace exposure and threshold with
        // zeros. This changes the local copy, not m_cameraImagers.
        if (copy.illumination == 0.0 && copy.exposure == 0.0 && copy.threshold == 0.0)
            tracking->GetCameraImager(camera.stylusCamera, camera.leftCamera, copy);
    }
    if (type == 0) {
        tracking->SetEnabled(false);
        for (size_t i = 0; i < copies.size(); ++i) {
            CameraImagerRecord& copy = copies[i];
            // A camera already switched off keeps what was saved before.
            if (copy.illumination > 0.0) {
                // Saved for the next type 1. With illumination 0.6, this keeps 0.6 and its enabled
                // flag, then the copy goes out with 0 and disabled, and switching on restores
                // both.
                m_savedIllumination[i] = copy.illumination;
                m_savedIlluminationEnabled[i] = copy.illuminationEnabled != 0;
            }
            copy.illumination = 0.0;
            copy.illuminationEnabled = 0;
            marked[i] = true;
        }
    } else if (type == 1) {
        // With no clients there is nobody to track for: tracking is turned off and the cameras are
        // not relit, although m_displayOn is already true.
        if (m_clients.empty()) {
            tracking->SetEnabled(false);
            return;
        }
        tracking->SetEnabled(true);
        for (size_t i = 0; i < copies.size(); ++i) {
            // Zero means nothing was saved for this camera, so its settings stay as they are.
            // Saved values are not cleared, so a repeated type 1 writes them again.
            if (m_savedIllumination[i] > 0.0) {
                copies[i].illuminationEnabled = m_savedIlluminationEnabled[i] ? 1 : 0;
                copies[i].illumination = m_savedIllumination[i];
                marked[i] = true;
            }
        }
    }
    // Writes the marked copies in one place for both directions; after types 3 and 4 nothing is
    // marked and the loop has no effect.
    for (int i = 0; i < kCameraCount; ++i) {
        if (!marked[static_cast<size_t>(i)])
            continue;
        const CameraNumbering camera = *cameraByServerIndex(i);
        tracking->SetCameraImager(camera.stylusCamera, camera.leftCamera, copies[static_cast<size_t>(i)]);
    }
}

} // namespace mvr
