// The receiving side of the messenger: its event thread, the dispatch of
// board events and the handler of every board message id.
#include "KvServerBase/Board/BfinMessenger.h"

#include "Internal/Reporting/Logger.h"

#include <exception>
#include <typeinfo>

namespace mvr {

namespace {
// Reads a record at the start of the payload; a short payload is logged and
// ignored, so a malformed answer never acts on stale buffer bytes.
template <class T> bool readAnswer(const BfinPacketBuffer& packet, T& out)
{
    // True only when the payload holds a whole T. Handlers that need the value return on false; a
    // few go on without it, because the arrival of the answer matters more to them than its
    // content.
    if (readBfinPayload(packet, out))
        return true;
    // The name can be null for an id without one, and passing null to %s is undefined, hence the
    // substitute text.
    const char* name = bfinMessageName(packet.header.messageId);
    KV_DEV_ERROR("%s payload too short: %u bytes", name ? name : "board message",
                 unsigned(packet.header.payloadLength));
    return false;
}
} // namespace

// ---- event thread -----------------------------------------------------------

void BfinMessenger::eventThreadProc()
{
    while (!m_quitEvent.isSignalled()) {
        int r = kivora::platform::waitForAny({m_quitEvent.waitItem(), getEventSignal().waitItem()},
                                             kivora::platform::kInfinite);
        // The result is the position in the wait list: 0 is the quit signal, 1 is the event
        // signal. Ending on anything else also keeps a failing wait from turning this into a busy
        // loop.
        if (r != 1)
            break; // quit, or a failed wait
        // The result is ignored on purpose: a handler that threw has been logged, and the thread
        // goes back to waiting for the next event.
        EventHandlerThreadWorker_CPP();
    }
}

// Drains the queued events and turns any exception into a log line and false. An exception that
// left the thread function would end the whole process through std::terminate.
bool BfinMessenger::EventHandlerThreadWorker_CPP()
{
    const char* name = getName().c_str();
    try {
        processEvents();
        return true;
    } catch (const std::exception& e) {
        // Thrown integers need a clause per type, since catch does no integral conversion: an
        // unsigned long would pass the int clause by.
        KV_DEV_ERROR("Caught exception: \"%s\" in: %s", e.what(), name);
    } catch (unsigned long code) {
        KV_DEV_ERROR("Caught exception code: 0x%08X in: %s", unsigned(code), name);
    } catch (int code) {
        KV_DEV_ERROR("Caught exception code: 0x%08X in: %s", unsigned(code), name);
    } catch (...) {
        KV_DEV_ERROR("Caught unknown exception in: %s", name);
    }
    return false;
}

// Runs on the messenger's event thread and, for events handed back by the server, on the server's
// event thread. That is why state written by the handlers is atomic or guarded by a mutex.
void BfinMessenger::onEvent(const VexalEvent& event)
{
    if (auto* packet = dynamic_cast<const BfinEvent*>(&event)) {
        processBfinResponse(packet->getPacket());
    } else if (dynamic_cast<const BfinConnectEvent*>(&event)) {
        // The argument decides whether the LEDs start switched on: only when a client is
        // registered. Without a server it is false.
        onConnect(m_server && m_server->hasRegisteredClients());
    } else {
        KV_DEV_ERROR("Encountered illegal BfinMessenger event: %s", typeid(event).name());
    }
}

// True means that the message id is known, not that the payload was usable; a handler that drops a
// short payload still yields true.
bool BfinMessenger::processBfinResponse(const BfinPacketBuffer& packet)
{
    switch (packet.header.messageId) {
    case RespIdPing:
        // Any answer restarts the count, so the ping limit applies to unanswered pings in a row:
        // after nine misses, one answer takes it back to 0.
        m_missedPings = 0;
        checkThatStylusIsRunningProperly();
        return true;
    case RespIdBoardData:
        processRespIdBoardData(packet);
        return true;
    case RespIdStylusType:
        processRespIdStylusType(packet);
        return true;
    case RespIdGetEepromData:
        processRespIdGetEepromData(packet);
        return true;
    case RespIdGetEepromExData:
        processRespIdGetEepromExData(packet);
        return true;
    case RespIdCapabilities:
        processRespIdCapabilities(packet);
        return true;
    case RespIdXfer:
        processRespIdXfer(packet);
        return true;
    case RespIdVersion:
        processRespIdVersion(packet);
        return true;
    case RespIdRtc:
        processRespIdRtc(packet);
        return true;
    case RespIdPwrBtn:
        processRespIdPwrBtn(packet);
        return true;
    case RespIdReboot:
        processRespIdReboot(packet);
        return true;
    case RespIdUsbTrackEn:
        processRespIdUsbTrackEn(packet);
        return true;
    case RespIdUpTime:
        processRespIdUpTime(packet);
        return true;
    case RespIdLrDet:
        processRespIdLrDet(packet);
        return true;
    case RespIdMotorState:
        processRespIdMotorState(packet);
        return true;
    case RespIdSetStylusAccel:
        processRespIdSetStylusAccel(packet);
        return true;
    case RespIdMotorStatus:
        processRespIdMotorStatus(packet);
        return true;
    case RespIdTimeSync:
        processRespIdTimeSync(packet);
        return true;
    default:
        KV_DEV_ERROR("Unknown bfin msg id=0x%08lX.", static_cast<unsigned long>(packet.header.messageId));
        return false;
    }
}

// ---- handlers ---------------------------------------------------------------

void BfinMessenger::processRespIdBoardData(const BfinPacketBuffer& packet)
{
    // The stylus state decides first: a packet it rejects never reaches the station state, and
    // without a stylus object the station is not fed at all.
    if (!m_stylus || !m_stylus->updateWithBfinData(packet))
        return;
    if (!m_station)
        return;
    m_station->updateWithBfinData(packet);
    // Needs both an open request and a flip. Clearing the request before posting makes the event
    // fire once per request, although later packets may still find the flip flag set.
    if (m_station->getLeftRightRequested() && m_station->isLeftRightSeen()) {
        m_station->setLeftRightRequested(false);
        double seconds = 0.0;
        int32_t side = 0;
        m_station->getLeftRightState(&seconds, &side);
        if (m_server)
            m_server->boardEventSink().postEvent(
                BfinLrDetectDoneEvent(kivora::getPerformanceTimeMs() * 0.001, true, side, seconds));
    }
    // Comes after the station update, so the stylus gets the pitch that includes this packet.
    m_stylus->setDisplayPitch(m_station->getPitchDegrees());
}

void BfinMessenger::processRespIdStylusType(const BfinPacketBuffer& packet)
{
    int32_t type = 0;
    if (!readAnswer(packet, type))
        return;
    // Type 6 gives 833, type 7 gives 625. The value is only stored here; nothing is sent to the
    // board.
    m_ledTiming = (type == 6 || type == 9) ? kLedTimingFast : kLedTimingDefault;
    long held = type;
    if (m_stylus) {
        m_stylus->setStylusType(type);
        // Read back so that the log shows the type the stylus state holds, which need not be the
        // one just passed in.
        held = m_stylus->getStylusType();
    }
    KV_DEV_STATUS("Stylus type set to %ld.", held);
}

void BfinMessenger::processRespIdGetEepromData(const BfinPacketBuffer& packet)
{
    BfinEepromDataResponse answer{};
    bool read = readAnswer(packet, answer);
    // A short answer counts as "not found". Either way the code below marks the session ready, so
    // a stylus without EEPROM data does not block the session operations.
    if (read && answer.present) {
        if (m_stylus)
            m_stylus->setEepromData(answer.data);
        KV_DEV_STATUS("EEPROM data found in stylus.");
    } else {
        KV_DEV_WARN("EEPROM data NOT found on stylus.");
    }
    // The board has answered the connection's queries: the session is usable.
    m_sessionReady = true;
    // Follows the ready flag, so that session operations that result from this request are not
    // refused.
    if (m_server)
        m_server->SendLrDetectRequestIfNeeded();
}

void BfinMessenger::processRespIdGetEepromExData(const BfinPacketBuffer& packet)
{
    uint32_t present = 0;
    if (readAnswer(packet, present) && present) {
        // Only the first word was decoded above; the whole payload goes on, present word included,
        // because the stylus state expects the record in that form.
        if (m_stylus)
            m_stylus->setEepromExData(packet.payload, packet.header.payloadLength);
        KV_DEV_STATUS("Extended EEPROM data found on stylus.");
    } else {
        KV_DEV_WARN("Extended EEPROM data NOT found on stylus.");
    }
}

void BfinMessenger::processRespIdCapabilities(const BfinPacketBuffer& packet)
{
    uint32_t bits = 0;
    readAnswer(packet, bits);
    // Only bit 0 counts: 5 means present, 4 does not. An answer without the bit leaves the
    // station's flag as it was rather than clearing it.
    if (bits & 1u) {
        if (m_station)
            m_station->setAccelCalPresent(true);
        KV_DEV_STATUS("~~ Fenna accel cal present.");
    } else {
        KV_DEV_STATUS("~~ Fenna accel cal not present.");
    }
    // Set even after a short answer, so a waiting task need not run into its time-out.
    m_capabilitiesEvent.set();
}

void BfinMessenger::processRespIdXfer(const BfinPacketBuffer& packet)
{
    BfinXferPayload answer{};
    if (!readAnswer(packet, answer))
        return;
    {
        // Stored before the event is set, so whoever wakes on it finds this answer.
        std::lock_guard<std::mutex> lock(m_xferLock);
        m_lastXfer = answer;
    }
    // The unsigned cast makes a negative action large, so one comparison admits just 0 to 3. A
    // rejected answer stays stored but wakes nobody.
    if (uint32_t(answer.action) > 3) {
        KV_DEV_ERROR("Unexpected action in file xfer response.");
        return;
    }
    m_xferEvent.set();
}

void BfinMessenger::processRespIdVersion(const BfinPacketBuffer& packet)
{
    BfinVersionResponse answer{};
    if (!readAnswer(packet, answer))
        return;
    {
        // Only the raw answer is kept here; neither the version collection nor m_versionsKnown
        // changes.
        std::lock_guard<std::mutex> lock(m_versionMutex);
        m_versionAnswer = answer;
    }
    m_versionEvent.set();
    KV_DEV_STATUS("Version response");
}

void BfinMessenger::processRespIdRtc(const BfinPacketBuffer& packet)
{
    BfinRtcResponse rtc{};
    if (!readAnswer(packet, rtc))
        return;
    KV_DEV_STATUS("RTC response : %02d/%02d/%04d - %02d:%02d:%02d UTC", rtc.month, rtc.day, rtc.year,
                  rtc.hour, rtc.minute, rtc.second);
}

void BfinMessenger::processRespIdPwrBtn(const BfinPacketBuffer& packet)
{
    int32_t state = 0;
    if (!readAnswer(packet, state))
        return;
    // States 0 and 3 count as off, every other value as on. The server receives the raw state, not
    // this reduction.
    bool off = state == 0 || state == 3;
    m_stationOff = off;
    if (m_server)
        m_server->postPowerButtonEvent(kivora::getPerformanceTimeMs() * 0.001, state);
    KV_DEV_STATUS("Power Button: (%d) Velmora %s", state, off ? "off" : "on");
}

void BfinMessenger::processRespIdReboot(const BfinPacketBuffer& packet)
{
    int32_t result = 0;
    // The result is only logged; the reboot-pending flag is left alone.
    if (readAnswer(packet, result))
        KV_DEV_STATUS("reboot response : %d", result);
}

void BfinMessenger::processRespIdUsbTrackEn(const BfinPacketBuffer& packet)
{
    int32_t value = 0;
    // The read result is not checked: any answer, even a short one, ends the pending tracking
    // reset.
    readAnswer(packet, value);
    {
        std::lock_guard<std::mutex> lock(m_trackingResetMutex);
        m_trackingResetPending = false;
    }
    KV_DEV_STATUS("USB-TRACK-EN response : %d", value);
}

void BfinMessenger::processRespIdUpTime(const BfinPacketBuffer& packet)
{
    int32_t upTime = 0;
    if (readAnswer(packet, upTime))
        KV_DEV_STATUS("Fenna uptime = %d", upTime);
}

void BfinMessenger::processRespIdLrDet(const BfinPacketBuffer& packet)
{
    BfinLrDetResponse answer{};
    if (!readAnswer(packet, answer))
        return;
    KV_DEV_STATUS("LR-DET response : %d / %d", answer.value0, answer.value1);
    // Signals that the request was answered, not that a side was found; the detection itself shows
    // up later in the board data packets.
    m_leftRightEvent.set();
}

void BfinMessenger::processRespIdMotorState(const BfinPacketBuffer& packet)
{
    BfinMotorStatePayload answer{};
    if (!readAnswer(packet, answer))
        return;
    if (m_stylus) {
        // The user's setting wins: with the motor disabled it is recorded as off even if the board
        // reports it on, while the timing values are passed along unchanged.
        bool on = m_stylus->isMotorEnabledByUser() && answer.on != 0;
        m_stylus->setMotorState(on, answer.duration, answer.period, answer.onTime);
    }
    m_motorStateEvent.set();
}

void BfinMessenger::processRespIdSetStylusAccel(const BfinPacketBuffer& packet)
{
    BfinStylusAccelResponse answer{};
    if (!readAnswer(packet, answer))
        return;
    if (answer.accepted) {
        KV_DEV_STATUS("[[ stylus param change accepted ]] g = %d, lpf = %d", int(answer.rangeCode),
                      int(answer.lowPassCode));
        if (m_stylus)
            m_stylus->setAccelerometerConfig(bfinAccelRangeFromCode(answer.rangeCode),
                                             bfinAccelLowPassFromCode(answer.lowPassCode));
    } else {
        KV_DEV_ERROR("[[ stylus param change NOT accepted ]] ");
        // After a refusal the state falls back to 2 g and 400, not to the values that were asked
        // for.
        if (m_stylus)
            m_stylus->setAccelerometerConfig(2, 400);
    }
    // Set for acceptance and refusal alike, so it says only that the board answered.
    m_accelEvent.set();
}

void BfinMessenger::processRespIdMotorStatus(const BfinPacketBuffer& packet)
{
    uint32_t on = 0;
    if (!readAnswer(packet, on))
        return;
    // Updates just the on flag, under the same user setting as the motor state answer, and signals
    // no event.
    if (m_stylus)
        m_stylus->setMotorOn(m_stylus->isMotorEnabledByUser() && on != 0);
}

void BfinMessenger::processRespIdTimeSync(const BfinPacketBuffer& packet)
{
    BfinTimeSyncPayload exchange{};
    if (!readAnswer(packet, exchange))
        return;
    {
        // The exchange is copied whole under the lock and signalled afterwards, so a caller woken
        // by the event reads a complete record.
        std::lock_guard<std::mutex> lock(m_timeSyncMutex);
        m_timeSync = exchange;
    }
    m_timeSyncEvent.set();
}

} // namespace mvr
