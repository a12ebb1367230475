/*
 * Turns requests for the tracking board into tasks, queues them in a mailbox and runs them one at
 * a time on the messenger thread, which sends through the connection owned here. sendMailWait
 * queues a task, wakes threadWorker through m_taskPosted and can wait on a done signal that both
 * sides hold a reference to. Tasks stay queued while the connection is not open. The connection
 * calls back from its own thread to reset the session state and to post the connect tasks, so
 * shared state is atomic or has its own mutex. Ping counts unanswered pings and has the connection
 * closed when there are too many.
 */
#include "KvServerBase/Board/BfinMessenger.h"

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/BoardAddresses.h"
#include "KvVexalBase/VexalEvents.h"

#include <arpa/inet.h>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <netdb.h>
#include <strings.h>
#include <thread>

namespace mvr {

namespace {
constexpr unsigned kMailboxSlots = 100;
constexpr const char* kMailboxName = "BfinMessengerMailbox";
// How long a poster may be held up when the mailbox has no free slot; after that the post fails.
constexpr unsigned long kPostWaitMs = 10000;
constexpr unsigned long kPeekWaitMs = 100;
constexpr int kNotReadyPauseMs = 10;

// A task with an on/off flag followed by up to three i32 arguments.
BfinMessengerTask flagTask(BfinMessengerTaskId id, bool on, std::initializer_list<int32_t> values)
{
    // Values go to arguments 1, 2 and 3 behind the flag. setMotorState(true, 200, 50, 10) gives
    // flag on, then 200, 50 and 10 in that order.
    auto t = BfinMessengerTask::make(id);
    t.setFlag(on);
    int n = 1;
    for (int32_t v : values)
        t.setI32(n++, v);
    return t;
}
} // namespace

BfinMessenger::BfinMessenger(const char* hostName, int port, BfinMessengerServer* server,
                             BfinStylusLink* stylus, BfinStationLink* station, std::atomic<bool>* connected,
                             const char* threadName)
    : BfinMessenger(hostName, port, server, stylus, station, connected, threadName, Options{})
{
}

BfinMessenger::BfinMessenger(const char* hostName, int /*port*/, BfinMessengerServer* server,
                             BfinStylusLink* stylus, BfinStationLink* station, std::atomic<bool>* connected,
                             const char* threadName, const Options& options)
    : m_server(server), m_timing(options.timing), m_fileTransfer(options.fileTransfer), m_stylus(stylus),
      m_station(station)
{
    // Created before the connection, whose constructor starts a thread that can post connect tasks
    // through this object. The messenger thread and the event thread start last, when both members
    // exist.
    m_mailbox =
        std::make_unique<CMclMailbox>(kMailboxSlots, unsigned(sizeof(BfinMessengerTask)), kMailboxName);
    m_connection = std::make_unique<BfinConnectionSocket>(hostName ? hostName : "",
                                                          server ? &server->boardEventSink() : nullptr,
                                                          connected, this, options.connection);
    create(threadName ? threadName : "BfinMessenger");
    m_eventThread = std::thread([this] { eventThreadProc(); });
    setThreadName(m_eventThread.native_handle(), "BfinMessengerProcess");
}

BfinMessenger::~BfinMessenger()
{
    // Stops this object's threads before the connection is destroyed, since they use it. The
    // mailbox goes last, after the connection's thread, which can still post to it.
    quit();
    if (m_connection) {
        m_connection->quit();
        m_connection.reset();
    }
    // Tasks never run still hold their done signals.
    BfinMessengerTask task;
    // Peek copies the first task without removing it, so each one needs the Pop. The wait of 0
    // ends the loop as soon as the mailbox is empty.
    while (m_mailbox && m_mailbox->Peek(&task, 0)) {
        m_mailbox->Pop();
        if (task.done)
            task.done->release();
    }
    m_mailbox.reset();
}

void BfinMessenger::quit()
{
    // The lights-off packet goes out once, however often quit is called; the destructor calls it
    // again. It is sent directly because a queued task might not run any more once the threads
    // stop.
    if (!m_quitDone.exchange(true)) {
        m_ledsOn = false;
        if (m_connection) {
            BfinPacketBuffer packet{};
            buildBfinStylusLeds(packet, false, m_ledTiming.load());
            m_connection->sendPacket(packet);
        }
    }
    VexalThread::quit();
    // Must not be reached on the event thread itself, because a thread cannot join itself.
    if (m_eventThread.joinable())
        m_eventThread.join();
}

// ---- posting --------------------------------------------------------------

bool BfinMessenger::sendMailWait(BfinMessengerTask task, int timeoutMs)
{
    if (!m_mailbox) {
        KV_DEV_ERROR("Messenger Mailbox falied to post.");
        return false;
    }
    BfinTaskDone* done = nullptr;
    // With a time-out of 0 nothing is waited for, and true then means only that the task was
    // queued.
    if (timeoutMs != 0) {
        done = BfinTaskDone::create(); // the poster's reference
        // Taken before the post: the task thread may run the task and release its reference before
        // Post returns, which would otherwise free the signal under the poster.
        done->addRef();                // the task thread's reference
        task.done = done;
    } else {
        task.done = nullptr;
    }
    if (!m_mailbox->Post(&task, kPostWaitMs)) {
        KV_DEV_ERROR("Messenger Mailbox failed to post message: %d.", task.taskId);
        if (done) {
            // The task never reached the queue, so nobody else will release the second reference.
            done->release();
            done->release();
        }
        return false;
    }
    if (!m_taskPosted.set()) {
        KV_DEV_ERROR("Messenger Mailbox failed to set notification event.");
        if (done)
            done->release(); // the queued task still holds its own
        return false;
    }
    if (!done)
        return true;

    // Index 0 is quit and index 1 is done, so only 1 means that the task ran. After a time-out the
    // task stays queued and may still run later; pointers in it must stay valid until then.
    int r = kivora::platform::waitForAny({m_quitEvent.waitItem(), done->event().waitItem()}, timeoutMs);
    bool ok = false;
    if (r == 1) {
        ok = true;
    } else if (r == 0) {
        ok = false;
    } else if (r == kivora::platform::kWaitTimeout) {
        KV_DEV_ERROR("Messenger Mailbox timeout waiting for message: %d., timeout=%d", task.taskId,
                     timeoutMs);
    } else if (r == kivora::platform::kWaitFailed) {
        KV_DEV_ERROR("Messenger Mailbox failed to wait for message: %d.", task.taskId);
    } else {
        KV_DEV_ERROR("Messenger Mailbox unknown failure wait for message: %d.", task.taskId);
    }
    // Gives up the poster's reference only. A task still in the queue keeps the signal alive
    // through its own.
    done->release();
    return ok;
}

bool BfinMessenger::waitForResponse(int timeoutMs, kivora::Event* event)
{
    // With an event, true means that it was signalled. Without one the call is a pause that a quit
    // can cut short: waitForResponse(10, nullptr) gives true after 10 ms and false on quit.
    if (event && event->valid()) {
        int r = kivora::platform::waitForAny({m_quitEvent.waitItem(), event->waitItem()}, timeoutMs);
        return r == 1;
    }
    int r = kivora::platform::waitForAny({m_quitEvent.waitItem()}, timeoutMs);
    return r == kivora::platform::kWaitTimeout;
}

bool BfinMessenger::enableStylusTracking(bool on)
{
    auto t = BfinMessengerTask::make(TaskIdStylusTracking);
    t.setFlag(on);
    return post(t);
}

bool BfinMessenger::requestTrackingReset()
{
    return post(BfinMessengerTask::make(TaskIdTrackingReset));
}

bool BfinMessenger::requestReboot()
{
    return post(BfinMessengerTask::make(TaskIdReboot));
}

bool BfinMessenger::requestLeftRightDetect(bool enable, int32_t clientId, int32_t sequence)
{
    auto t = BfinMessengerTask::make(TaskIdEnableLeftRightDetect);
    t.answerEvent = &m_leftRightEvent;
    t.clientId = clientId;
    t.sequence = sequence;
    t.setFlag(enable);
    // Cleared before the task is posted, so that a detection that follows it is not wiped out.
    // Switching the detection off leaves the last state alone.
    if (enable && m_station)
        m_station->clearLeftRightSeen();
    return post(t);
}

bool BfinMessenger::setStylusTrackingLeds(bool on)
{
    // The LED timing is read when the task is built, so a later change does not affect a task
    // already queued.
    return postSession(flagTask(TaskIdStylusLeds, on, {int32_t(m_ledTiming.load())}));
}

bool BfinMessenger::requestVelmoraReboot()
{
    if (!m_sessionReady.load())
        return false;
    {
        // Set before the post, because the new connection clears it in onConnect; set afterwards,
        // it could undo that. Until then isBoardReady returns false.
        std::lock_guard<std::mutex> lock(m_rebootMutex);
        m_rebootPending = true;
    }
    return post(BfinMessengerTask::make(TaskIdRebootVelmora));
}

bool BfinMessenger::setDisplayGamma(int32_t preset)
{
    auto t = BfinMessengerTask::make(TaskIdSetGamma);
    t.setI32(0, preset);
    return postSession(t);
}

bool BfinMessenger::setDisplayOverdrive(int32_t preset)
{
    auto t = BfinMessengerTask::make(TaskIdSetOverdrive);
    t.setI32(0, preset);
    return postSession(t);
}

bool BfinMessenger::setMotorState(bool on, int32_t duration, int32_t period, int32_t onTime)
{
    return postSession(flagTask(TaskIdSetMotorState, on, {duration, period, onTime}));
}

bool BfinMessenger::setLedState(bool on, int32_t red, int32_t green, int32_t blue)
{
    return postSession(flagTask(TaskIdSetLedState, on, {red, green, blue}));
}

bool BfinMessenger::setHapticLraState(bool on, int32_t effect, int32_t parameter)
{
    return postSession(flagTask(TaskIdSetHapticLraState, on, {effect, parameter}));
}

bool BfinMessenger::setStylusAccel(int32_t rangeG, int32_t lowPassHz)
{
    auto t = BfinMessengerTask::make(TaskIdSetStylusAccel);
    t.answerEvent = &m_accelEvent;
    t.setI32(0, rangeG);
    t.setI32(1, lowPassHz);
    return post(t);
}

bool BfinMessenger::restartStylusTracking()
{
    return post(BfinMessengerTask::make(TaskIdStylusTrackingRestart));
}

bool BfinMessenger::requestTimeSync()
{
    return post(BfinMessengerTask::make(TaskIdTimeSync));
}

bool BfinMessenger::sendTimeSyncRequest(double* hostSendMs)
{
    // The same reading goes into the packet and to the caller, so the two match exactly. The
    // caller gets it even when the send fails.
    double now = kivora::getPerformanceTimeMs();
    if (hostSendMs)
        *hostSendMs = now;
    if (!m_connection)
        return false;
    BfinPacketBuffer packet{};
    buildBfinTimeSync(packet, now);
    return m_connection->sendPacket(packet);
}

bool BfinMessenger::postConnectTask(BfinMessengerTaskId id, bool flag)
{
    auto t = BfinMessengerTask::make(id);
    switch (id) {
    case TaskIdGetCapabilities:
        t.answerEvent = &m_capabilitiesEvent;
        break;
    case TaskIdVersion:
        t.answerEvent = &m_versionEvent;
        t.setPointer(0, &m_versions);
        // Lowered before the request is queued, so versions from an earlier answer no longer count
        // as known.
        m_versionsKnown = false;
        break;
    case TaskIdPowerButtonEnable:
    case TaskIdStylusTracking:
        t.setFlag(flag);
        break;
    default:
        break;
    }
    return post(t);
}

// ---- ping watchdog ----------------------------------------------------------

bool BfinMessenger::Ping()
{
    // A file transfer counts as a sign of life: nothing is sent and the missed count stays as it
    // is.
    if (m_transferInProgress.load())
        return true;
    if (!m_sessionReady.load())
        return false;
    // Counted before the ping goes out: its answer, which sets the count to
    // 0, may arrive before post() returns.
    m_missedPings.fetch_add(1);
    if (!post(BfinMessengerTask::make(TaskIdPing))) {
        int32_t count = m_missedPings.load();
        // Takes back this call's count without going below 0. If an answer sets the count from 3
        // to 0 in between, the exchange fails, reloads 0 and the loop ends.
        while (count > 0 && !m_missedPings.compare_exchange_weak(count, count - 1)) {
        }
        return false;
    }
    int32_t missed = m_missedPings.load();
    // The ping just posted is included, so the close is requested by the call that reaches the
    // limit, without waiting for that ping's answer.
    if (missed >= kMaxMissedPings) {
        // The connection closes in its next round even while the sensor
        // stream keeps data pending on the socket.
        KV_DEV_ERROR("Missed %d pings in a row - closing socket.", missed);
        if (m_connection)
            m_connection->requestClose();
        return false;
    }
    return true;
}

void BfinMessenger::checkThatStylusIsRunningProperly()
{
    // With the LEDs off no stream is expected, so only a silent stream with the LEDs on leads to a
    // restart.
    if (!m_ledsOn.load() || !m_stylus || m_stylus->checkStreamAlive())
        return;
    // The camera state only selects the message; the restart is the same in both cases.
    if (!m_camerasAvailable.load())
        KV_DEV_STATUS("Glimra just came online; power-cycling stylus");
    else
        KV_DEV_WARN("Stylus problem; attempting power-cycle");
    restartStylusTracking();
}

// ---- task thread ------------------------------------------------------------

std::optional<kivora::platform::WaitItem> BfinMessenger::threadSetup(uint64_t)
{
    return m_taskPosted.waitItem();
}

bool BfinMessenger::isMergedTask(int32_t id)
{
    // Only repeats directly behind each other are merged. Reset, reset, ping, reset runs as reset,
    // ping, reset.
    return id == TaskIdStylusTrackingRestart || id == TaskIdTrackingReset || id == TaskIdReboot ||
           id == TaskIdRebootVelmora;
}

void BfinMessenger::finishTask(const BfinMessengerTask& task, bool signal)
{
    if (!task.done)
        return;
    // Signalled before the release, which may free the object. After a failed task no signal is
    // set, so its poster waits until its time-out or a quit.
    if (signal)
        task.done->event().set();
    task.done->release();
}

int BfinMessenger::threadWorker()
{
    if (!m_mailbox)
        return -1;
    BfinMessengerTask task;
    while (!m_quitEvent.isSignalled()) {
        // The task is only copied here and stays first in the queue until the Pop below, so one
        // that cannot run yet keeps its place. An empty mailbox ends the round after 100 ms.
        if (!m_mailbox->Peek(&task, kPeekWaitMs))
            break;
        if (!m_connection || !m_connection->isOpen())
            break; // stays queued; runs once a connection is ready
        // Open but not ready yet: the same task is looked at again after 10 ms. A quit cuts the
        // pause short and then ends the loop.
        if (!m_connection->isReady()) {
            waitForResponse(kNotReadyPauseMs, nullptr);
            continue;
        }
        bool failed = false;
        // An exception must not leave the thread function, which would end the process. It is
        // logged, and the thread goes on with the next task.
        try {
            runTask(task);
        } catch (const std::exception& e) {
            failed = true;
            KV_DEV_ERROR("Unable to complete messenger task(%d): %s", task.taskId, e.what());
        } catch (...) {
            failed = true;
            KV_DEV_ERROR("Unable to complete messenger task(%d): %s", task.taskId, "Unknown Exception");
        }
        // Removed even when it threw, so a failing task is not tried again and does not block
        // those behind it.
        m_mailbox->Pop();
        finishTask(task, !failed);
        if (failed)
            continue;
        // Repeats of a task that must not run twice in a row are dropped.
        BfinMessengerTask next;
        while (isMergedTask(task.taskId) && m_mailbox->Peek(&next, 0) && next.taskId == task.taskId) {
            m_mailbox->Pop();
            // A dropped repeat is reported as done, so its poster sees success from the one run.
            finishTask(next, true);
        }
    }
    return 0;
}

void BfinMessenger::send(BfinPacketBuffer& packet)
{
    if (m_connection)
        m_connection->sendPacket(packet);
}

void BfinMessenger::sendRequest(uint32_t id)
{
    BfinPacketBuffer packet{};
    buildBfinRequest(packet, id);
    send(packet);
}

// ---- board session ----------------------------------------------------------

void BfinMessenger::setConnectionReady()
{
    m_boardId = -1;
    // Lowered ahead of the table, so a reader that copies the emptied entries finds the flag
    // already down.
    m_versionsKnown = false;
    if (m_stylus)
        m_stylus->reset();
    if (m_station)
        m_station->reset();
    // Posted on every reset, thus also when a connection has just come up; receivers have to
    // expect it without a loss before it.
    if (m_server)
        m_server->boardEventSink().postEvent(GlimraOfMarlixesEvent(GLIMRA_EVENT_BOARD_DISCONNECTED));
    {
        std::lock_guard<std::mutex> lock(m_versionMutex);
        m_versions = VersionCollection{};
    }
    {
        std::lock_guard<std::mutex> lock(m_trackingResetMutex);
        m_trackingResetPending = false;
    }
    KV_DEV_STATUS("### reset pending state based on connection state");
}

void BfinMessenger::onConnect(bool ledsOn)
{
    if (m_connection)
        m_connection->onConnect(ledsOn);
    {
        // A new connection ends the wait for a reboot asked for through requestVelmoraReboot.
        std::lock_guard<std::mutex> lock(m_rebootMutex);
        m_rebootPending = false;
    }
    if (m_stylus)
        m_stylus->synchronizeBoardClock();
}

bool BfinMessenger::copyBoardVersions(VersionCollection* collection) const
{
    // Copies only the six entries that describe the board and leaves the others as the caller
    // filled them. With null the call just tells whether the versions are known.
    if (collection) {
        std::lock_guard<std::mutex> lock(m_versionMutex);
        for (size_t i : {kVersionFennaBoard, kVersionBios, kVersionEmbeddedOs, kVersionOmbrix, kVersionDfpga,
                         kVersionOskelRom})
            collection->entries[i] = m_versions.entries[i];
    }
    return m_versionsKnown.load();
}

bool BfinMessenger::isRebootPending() const
{
    std::lock_guard<std::mutex> lock(m_rebootMutex);
    return m_rebootPending;
}

bool BfinMessenger::isBoardReady() const
{
    // Checked first because the old connection can still look ready for a while after a reboot was
    // requested.
    if (isRebootPending())
        return false;
    return isConnectionReady() && m_stylus && m_stylus->isStylusKnown();
}

bool BfinMessenger::isTrackingResetPending() const
{
    std::lock_guard<std::mutex> lock(m_trackingResetMutex);
    return m_trackingResetPending;
}

BfinTimeSyncPayload BfinMessenger::getTimeSyncExchange() const
{
    std::lock_guard<std::mutex> lock(m_timeSyncMutex);
    return m_timeSync;
}

int32_t BfinMessenger::getBoardAddressIndex() const
{
    if (!m_connection)
        return 2;
    const char* host = m_connection->getHostName();
    if (!host || !*host)
        return 2;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // Gives 2 when there is no host name or it has no IPv4 address. The lookup may block on the
    // name server, so this is not a call for a time-critical thread.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return 2;
    freeaddrinfo(found);
    // Compares the text, not the resolved address: the default address as written gives 0, and a
    // host name that resolves to that same address gives 1.
    return strcasecmp(host, boardDefaultAddress().c_str()) == 0 ? 0 : 1;
}

void BfinMessenger::setCamerasInitialized(bool available)
{
    // Acts only on the change from available to unavailable, so repeated calls with false post the
    // lights-off task once. Becoming available again does not switch the LEDs on here.
    if (m_camerasAvailable.load() && !available) {
        KV_DEV_ERROR("Marlixes unavailable - turning off Blackfin integration");
        setStylusTrackingLeds(false);
    }
    m_camerasAvailable = available;
}

} // namespace mvr
