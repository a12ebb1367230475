// The messenger's task catalogue: what each task sends, in which order, and
// which answers it waits for. Runs on the task thread only.
#include "KvServerBase/Board/BfinMessenger.h"

#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/IpcRecords.h"

#include <chrono>
#include <ctime>
#include <memory>

namespace mvr {

namespace {
// Payload size of the reply to a client's left/right detection request.
constexpr uint32_t kLeftRightDetectStateSize = 24;

// Passed to waitForResponse with a null event, so these waits are not tied to an answer event. A
// tracking restart uses 5 + 200 ms going off and 200 ms coming on, plus the accelerometer wait.
constexpr int kLedsOffPauseMs = 5;
constexpr int kStylusPowerPauseMs = 200;
constexpr int kUsbTrackOffPauseMs = 2500;
constexpr int kUsbTrackOnPauseMs = 100;
} // namespace

// Dispatches on taskId. The argument bytes are shared: flag() reads byte 0 and i32(0) reads bytes
// 0 to 3, so a task that carries both a flag and numbers keeps the numbers in i32(1) to i32(3).
// The simple cases build into the local packet and send it without waiting, while the multi-step
// ones call a helper that may block this thread until its wait ends.
void BfinMessenger::runTask(const BfinMessengerTask& task)
{
    BfinPacketBuffer packet{};
    switch (task.taskId) {
    case TaskIdStylusTrackingRestart:
        // Tracking comes back on only if the off sequence ran to its end; when one of its waits
        // returns false the restart stops there.
        if (stylusTrackingOff())
            stylusTrackingOn();
        break;
    case TaskIdStylusTracking:
        if (task.flag())
            stylusTrackingOn();
        else
            stylusTrackingOff();
        break;
    case TaskIdTrackingReset:
        taskHammerLittle();
        break;
    case TaskIdReboot:
    case TaskIdRebootVelmora:
        taskReboot();
        break;
    case TaskIdEnableLeftRightDetect:
        taskEnableLeftRightDetect(task);
        break;
    case TaskIdVersion:
        taskVersion(task);
        break;
    case TaskIdFileTransfer:
        taskFileTransfer(task);
        break;
    case TaskIdSetRtc:
        taskSetRtc();
        break;
    case TaskIdStartupQueryA:
        sendRequest(ReqIdStartupQueryA);
        break;
    case TaskIdStartupQueryB:
        sendRequest(ReqIdStartupQueryB);
        break;
    case TaskIdStartupQueryC:
        sendRequest(ReqIdStartupQueryC);
        break;
    case TaskIdStartupQueryD:
        sendRequest(ReqIdStartupQueryD);
        break;
    case TaskIdPowerButtonEnable:
        taskPowerButtonEnable(task.flag());
        break;
    case TaskIdStylusLeds:
        // The timing sits in i32(1), at bytes 4 to 7, because byte 0 holds the flag.
        taskStylusLeds(task.flag(), uint32_t(task.i32(1)));
        break;
    case TaskIdSetBoolean11:
        buildBfinFlagRequest(packet, ReqIdSetBoolean11, task.flag());
        send(packet);
        break;
    case TaskIdStylusPower:
        taskStylusPower(task.flag());
        break;
    case TaskIdUsbTrackEn:
        taskUsbTrackEn(task.flag());
        break;
    case TaskIdSetGamma:
        buildBfinI32Request(packet, ReqIdSetGamma, task.i32(0));
        send(packet);
        break;
    case TaskIdSetOverdrive:
        buildBfinI32Request(packet, ReqIdSetOverdrive, task.i32(0));
        send(packet);
        break;
    case TaskIdSetMotorState:
        // Arguments 1 to 3 are duration, period and on-time, in the order of the payload record.
        buildBfinMotorState(packet, task.flag(), task.i32(1), task.i32(2), task.i32(3));
        send(packet);
        break;
    case TaskIdSetLedState:
        buildBfinLedState(packet, task.flag(), task.i32(1), task.i32(2), task.i32(3));
        send(packet);
        break;
    case TaskIdPing:
        sendRequest(ReqIdPing);
        break;
    case TaskIdGetMotorState:
        taskGetMotorState(task.answerEvent);
        break;
    case TaskIdSetStylusAccel:
        taskSetStylusAccel(task.answerEvent, task.i32(0), task.i32(1));
        break;
    case TaskIdTimeSync:
        // The clock is read when the task runs, not when it is posted, so time spent in the
        // mailbox does not count in the send time.
        buildBfinTimeSync(packet, kivora::getPerformanceTimeMs());
        send(packet);
        break;
    case TaskIdSetHapticLraState:
        buildBfinHapticLra(packet, task.flag(), task.i32(1), task.i32(2));
        send(packet);
        break;
    case TaskIdGetCapabilities:
        taskGetCapabilities(task.answerEvent);
        break;
    default:
        KV_DEV_ERROR("Illegal taskId=%d.", task.taskId);
        break;
    }
}

// Switches the LEDs off, then the stylus power, pausing after each. Returns false as soon as a
// wait does; if that is the first wait, the stylus power request is not sent.
bool BfinMessenger::stylusTrackingOff()
{
    if (m_stylus)
        m_stylus->reset();
    BfinPacketBuffer packet{};
    buildBfinStylusLeds(packet, false, m_ledTiming.load());
    send(packet);
    // Recorded before the pause, so the flag reads off even when the sequence ends early.
    // taskHammerLittle relies on this flag and has to read it before calling here.
    m_ledsOn = false;
    if (!waitForResponse(kLedsOffPauseMs, nullptr))
        return false;
    taskStylusPower(false);
    return waitForResponse(kStylusPowerPauseMs, nullptr);
}

// Brings the stylus up in a fixed order: accelerometer settings, power, a pause, the three startup
// queries, the boolean request and the LEDs last. If the pause returns false, the queries and the
// LED request are skipped and m_ledsOn keeps its value.
bool BfinMessenger::stylusTrackingOn()
{
    // Defaults for when there is no stylus object: 2 g and 400 Hz, which go out as codes 0 and 6.
    int32_t rangeG = 2, lowPassHz = 400;
    if (m_stylus)
        m_stylus->getAccelerometerConfig(&rangeG, &lowPassHz);
    // Blocks until the board answers or the accelerometer wait ends. It returns nothing, so a
    // missing answer does not stop the power-up.
    taskSetStylusAccel(&m_accelEvent, rangeG, lowPassHz);
    taskStylusPower(true);
    if (!waitForResponse(kStylusPowerPauseMs, nullptr))
        return false;
    sendRequest(ReqIdStartupQueryB);
    sendRequest(ReqIdStartupQueryD);
    sendRequest(ReqIdStartupQueryC);
    BfinPacketBuffer packet{};
    buildBfinFlagRequest(packet, ReqIdSetBoolean11, true);
    send(packet);
    buildBfinStylusLeds(packet, true, m_ledTiming.load());
    send(packet);
    m_ledsOn = true;
    return true;
}

// Resets tracking by taking the stylus down, switching USB-TRACK-EN off and on again, and
// restoring the stylus if its LEDs were on. The fixed pauses add up to 5 + 200 + 2500 + 100 = 2805
// ms on the task thread, before any restart of the stylus.
void BfinMessenger::taskHammerLittle()
{
    if (!isConnectionReady() || !m_sessionReady.load()) {
        KV_DEV_WARN("@@@ no connection for hammer...");
        return;
    }
    {
        // The lock covers just the test and set of the pending flag, so other users of the mutex
        // are not held up during the seconds of waiting below. Setting the flag in the same locked
        // step keeps a second reset from starting while one is pending.
        std::lock_guard<std::mutex> lock(m_trackingResetMutex);
        if (m_trackingResetPending)
            return; // an earlier reset has not been answered yet
        m_trackingResetPending = true;
    }
    // Must be read before stylusTrackingOff, which clears m_ledsOn; read afterwards it would be
    // false and the stylus would stay off.
    bool ledsWereOn = m_ledsOn.load();
    stylusTrackingOff();
    taskUsbTrackEn(false);
    if (!waitForResponse(kUsbTrackOffPauseMs, nullptr))
        return;
    taskUsbTrackEn(true);
    // The stylus is restarted only if its LEDs were on at the start, so a reset does not switch on
    // a stylus that was off.
    if (waitForResponse(kUsbTrackOnPauseMs, nullptr) && ledsWereOn)
        stylusTrackingOn();
}

// Checks the connection on its own because it also runs directly as a task, not just from
// taskHammerLittle. Without a ready session the request is dropped with a warning, and the caller
// is not told.
void BfinMessenger::taskUsbTrackEn(bool on)
{
    if (isConnectionReady() && m_sessionReady.load()) {
        KV_DEV_STATUS("setting USB-TRACK-EN %s", on ? "on" : "off");
        BfinPacketBuffer packet{};
        buildBfinFlagRequest(packet, ReqIdUsbTrackEn, on);
        send(packet);
    } else {
        KV_DEV_WARN("@@@ no connection for usbtracken...");
    }
}

// Sends the detection request, waits for the board's answer and then reports the outcome to the
// client that asked. The task thread is blocked for up to leftRightWaitMs.
void BfinMessenger::taskEnableLeftRightDetect(const BfinMessengerTask& task)
{
    bool enable = task.flag();
    if (enable && m_station)
        m_station->setLeftRightRequested(true);
    const char* action = enable ? "Enable" : "Disable";
    KV_DEV_STATUS("Requesting %s LeftRightDetect", action);
    kivora::Event* answer = task.answerEvent ? task.answerEvent : &m_leftRightEvent;
    // Reset before sending: a signal left from an earlier answer would end the wait at once, and a
    // reset after sending could wipe out a fast answer.
    answer->reset();
    BfinPacketBuffer packet{};
    buildBfinFlagRequest(packet, ReqIdLrDet, enable);
    send(packet);
    bool answered = waitForResponse(m_timing.leftRightWaitMs, answer);
    KV_DEV_STATUS("%s LeftRightDetect: %s.", action, answered ? "passed" : "failed");

    // The client is looked up by id when replying: it may have gone meanwhile.
    bool replied = false;
    // make() sets both clientId and sequence to -1, so a task posted without a client skips the
    // reply and ends in the error log below.
    if (task.clientId >= 0 && task.sequence != -1 && m_server) {
        auto message = std::make_unique<IpcMessage>();
        message->clear();
        message->payloadSize = kLeftRightDetectStateSize;
        message->senderId = 0;
        message->sequenceNumber = uint32_t(task.sequence);
        message->messageId = S2C_LEFT_RIGHT_DETECT_STATE;
        // The state is 1 only for an enable that the board answered. An enable that timed out
        // gives 0, and a disable gives 0 with or without an answer. It fills the first 4 of the 24
        // payload bytes.
        uint32_t state = (enable && answered) ? 1 : 0;
        std::memcpy(message->payload, &state, sizeof state);
        replied = m_server->postMessageToClient(task.clientId, *message);
    }
    if (!replied)
        KV_DEV_ERROR("Invalid client specified: Cannot respond with runTask(%d) result.",
                     int(TaskIdEnableLeftRightDetect));
}

// Translates the settings to board codes, sends them and waits for the answer. For example, 4 g
// and 100 Hz go out as codes 1 and 4. A value without a code is logged and nothing is sent, so the
// stylus object keeps its settings.
void BfinMessenger::taskSetStylusAccel(kivora::Event* answer, int32_t rangeG, int32_t lowPassHz)
{
    auto rangeCode = bfinAccelRangeCode(rangeG);
    if (!rangeCode) {
        KV_DEV_ERROR("unrecognized stylus accel g range : %d", rangeG);
        return;
    }
    auto lowPassCode = bfinAccelLowPassCode(lowPassHz);
    if (!lowPassCode) {
        KV_DEV_ERROR("unrecognized stylus accel LPF Hz : %d", lowPassHz);
        return;
    }
    if (!answer)
        answer = &m_accelEvent;
    answer->reset();
    BfinPacketBuffer packet{};
    buildBfinStylusAccel(packet, *rangeCode, *lowPassCode);
    send(packet);
    // Without an answer the stylus object is set to 2 g and 400 Hz, whatever was requested.
    if (!waitForResponse(m_timing.accelWaitMs, answer)) {
        KV_DEV_WARN("assuming legacy stylus parameters [2]...");
        if (m_stylus)
            m_stylus->setAccelerometerConfig(2, 400);
    }
}

// A null answer event selects the messenger's own one. A timeout is just logged, and the caller
// gets no result.
void BfinMessenger::taskGetCapabilities(kivora::Event* answer)
{
    if (!answer)
        answer = &m_capabilitiesEvent;
    answer->reset();
    sendRequest(ReqIdGetCapabilities);
    if (!waitForResponse(m_timing.capabilitiesWaitMs, answer))
        KV_DEV_ERROR("timeout waiting for capabilities response");
}

void BfinMessenger::taskGetMotorState(kivora::Event* answer)
{
    // Leaving early avoids blocking the task thread for the whole timeout when there is no session
    // to answer.
    if (!isConnectionReady() || !m_sessionReady.load())
        return;
    if (!answer)
        answer = &m_motorStateEvent;
    answer->reset();
    sendRequest(ReqIdGetMotorState);
    if (!waitForResponse(m_timing.motorStateWaitMs, answer))
        KV_DEV_ERROR("timeout waiting for stylus motor state response");
}

void BfinMessenger::taskSetRtc()
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Keeps the part below one second: 1700000000123 ms since the epoch gives 123.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // std::tm counts years from 1900 and months from 0, so tm_year 125 and tm_mon 0 go out as 2025
    // and 1.
    BfinRtcPayload rtc{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                       utc.tm_min,         utc.tm_sec,     int32_t(ms)};
    BfinPacketBuffer packet{};
    buildBfinSetRtc(packet, rtc);
    send(packet);
}

void BfinMessenger::taskReboot()
{
    KV_DEV_STATUS(" !! rebooting Fenna");
    BfinPacketBuffer packet{};
    buildBfinReboot(packet);
    send(packet);
}

void BfinMessenger::taskPowerButtonEnable(bool enable)
{
    KV_DEV_STATUS("Power Button functionality %s", enable ? "enabled" : "disabled");
    BfinPacketBuffer packet{};
    buildBfinFlagRequest(packet, ReqIdPwrBtn, enable);
    send(packet);
}

void BfinMessenger::taskStylusPower(bool on)
{
    KV_DEV_STATUS("Stylus turned %s", on ? "on" : "off");
    BfinPacketBuffer packet{};
    buildBfinFlagRequest(packet, ReqIdStylusPower, on);
    send(packet);
}

// The timing given here goes into this packet alone; m_ledTiming, which the tracking sequences
// send, is left as it is. m_ledsOn is updated so that a later tracking reset knows whether to
// restart the stylus.
void BfinMessenger::taskStylusLeds(bool on, uint32_t ledTiming)
{
    m_ledsOn = on;
    BfinPacketBuffer packet{};
    buildBfinStylusLeds(packet, on, ledTiming);
    send(packet);
}

} // namespace mvr
