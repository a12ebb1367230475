/*
 * Builds the server from the factories it is given, runs its event loop and takes it apart again.
 * The timer, the client listener and the board side post events from their own threads; the
 * server's own thread drains that queue and hands each event to the handler registered for its
 * exact type. Tracking arrives later from a separate start-up thread through publishTracking, so
 * code here must cope with a null tracking pointer, as it must with a null messenger, listener or
 * message handler. Construction and destruction follow a strict order, because the parts hold raw
 * pointers to one another.
 */
#include "KvServerBase/VexalServer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include "Internal/Common/FeatureFlags.h"
#include "Internal/Common/Helpers.h"
#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Board/BfinEvents.h"
#include "KvServerBase/ServerTempFolder.h"
#include "KvServerBase/VexalPeriodicTimer.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/VexalEvents.h"
#include "KvServerBase/ShutdownMutexGrabber.h"
#include "Platform/Kernel/NamedObjects.h"
#include "Platform/Kernel/TimerQueue.h"

namespace mvr {

namespace {

// In milliseconds; an event that takes longer than this is logged by onEvent with its duration.
constexpr double kSlowHandlerMs = 1000.0;
constexpr int kQueueLockWaitMs = 500;

// Set once the single-instance check has passed, and cleared by the destructor.
std::atomic<VexalServer*> g_server{nullptr};

// The single-instance mutex, created once per process and held until exit.
// True when another server already holds it.
bool anotherInstanceRuns()
{
    // Declared before the mutex because the initialiser below writes to it. Both are statics, so
    // the check runs once per process and later calls return the remembered answer.
    static bool existed = false;
    static std::unique_ptr<kivora::platform::Mutex> mutex = [] {
        auto m = kivora::platform::Mutex::create(kServerInstanceMutexName, false, nullptr, &existed);
        // A mutex that exists but may not be opened (EACCES) belongs to a server under another
        // account and counts as a running instance. Other failures leave the flag false and let
        // this server start.
        if (!m)
            existed = (errno == EACCES);
        return m;
    }();
    return existed;
}

// Readable class name of an event for the log, falling back to the mangled name when demangling
// fails. The demangler allocates its result with malloc, hence the free, which accepts null after
// a failure.
std::string typeName(const VexalEvent& event)
{
    const char* mangled = typeid(event).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    return name;
}

// The session identifier in the usual 8-4-4-4-12 hexadecimal text form.
std::string newSessionGuid()
{
    kivora::GUID g{};
    kivora::createGuid(g);
    // 32 hexadecimal digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool hasRoot(const std::string& path)
{
    // A leading separator (either kind) or a drive letter.
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

}  // namespace

// Null before a server has passed the instance check and after it is destroyed, so callers must
// test the result.
VexalServer* VexalServer::instance() { return g_server.load(); }

// The order of the steps matters. The stylus and Fenna states come first because the board
// messenger takes raw pointers to them; the messenger and the listener come before the message
// handler, whose context carries pointers to both. The event thread starts near the end, when all
// handlers' targets exist, and the tracking thread last of all.
VexalServer::VexalServer(kivora::Logger* logger, int argc, char** argv, void* window, const std::string& ipcName,
                         const std::string& boardAddress, int /*port*/, bool /*flag*/, VexalServerParts parts)
    : m_logger(logger ? logger : kivora::Logger::getInstance()), m_window(window), m_ipcName(ipcName),
      m_settingsPath(parts.settingsPath)
{
    if (parts.stylusState)
        m_stylusState = parts.stylusState(*this);
    if (parts.fennaState)
        m_fennaState = parts.fennaState(*this);
    m_sessionGuid = newSessionGuid();
    // Filled before the messenger, timer and listener are built, so no event from them can meet an
    // incomplete table.
    buildDispatchTable();

    // A higher priority needs privileges; without them the server runs as is.
    ::setpriority(PRIO_PROCESS, 0, -5);
    m_logger->setLogSubdirectory("MVVexal");
    KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "%s (%s): Starting Version %s", kServerProductName,
              kServerPlatformName, kServerVersionText);

    if (anotherInstanceRuns()) {
        static const char* const kAnotherInstance = "Another instance of the %s detected. This instance will now exit.";
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, kAnotherInstance, kServerProductName);
        std::fprintf(stderr, kAnotherInstance, kServerProductName);
        std::fputc('\n', stderr);
        // The thrown object is a const char*, not a std::exception, so the caller needs a matching
        // catch. The destructor does not run for a constructor that throws; g_server has not been
        // touched at this point.
        throw kAnotherInstance;
    }

    g_server.store(this);

    settings::VexalStartupValues values;
    // The address from the caller goes in first, so that the start-up overrides can replace it;
    // from here on values.boardAddress is the one that counts.
    values.boardAddress = boardAddress;
    const settings::Vexal serverSettings = settings::Vexal::GetSettingsFrom(settingsPath());
    serverSettings.applyStartupOverrides(values, [this](const std::string& folder) {
        // A rooted folder such as /var/log/x or C:\logs is passed as the third argument, a
        // relative one such as logs as the first.
        if (hasRoot(folder))
            m_logger->setLogDirectory(nullptr, nullptr, folder.c_str());
        else
            m_logger->setLogDirectory(folder.c_str(), nullptr, nullptr);
    });
    // The separate flag records that the settings file supplied the value, which the value alone
    // could not show.
    if (values.stylusAlgorithmSet) {
        m_stylusAlgorithm = values.stylusAlgorithm;
        m_stylusAlgorithmFromFile = true;
    }
    if (values.stylusLengthSet) {
        m_stylusOverallLength = values.stylusOverallLength;
        m_stylusGyroToFrontLed = values.stylusGyroToFrontLed;
        m_stylusLengthsGiven = true;
    }
    if (values.noClientPingSet) {
        m_noClientPing = values.noClientPing;
        m_noClientPingFromFile = true;
    }
    m_dropClientsTestEnabled = values.dropClientsTestMode;
    VexalThread::initStackWalkerEnabled();

    // Without an address or a factory the server runs with no board, and m_boardMessenger stays
    // null for its whole life.
    if (!values.boardAddress.empty() && parts.boardMessenger) {
        m_boardMessenger = parts.boardMessenger(values.boardAddress, 7772, *this, m_stylusState.get(),
                                                m_fennaState.get(), &m_boardLinkUp);
    }
    if (!m_boardMessenger) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Detected no Fenna startup configuration");
        // No messenger exists to drive the link flag, so it is raised by hand; the message handler
        // gets its address further down.
        m_boardLinkUp = 1;
    }

    // The timer thread runs from here on. Ticks posted before the event thread starts wait in the
    // queue.
    m_periodicTimer = std::make_unique<VexalPeriodicTimer>(this, "OneSecondTimer", parts.timerPeriodMs);

    if (m_stylusState) {
        // The pointer may be null here when there is no board. It is taken back in quit before the
        // messenger stops.
        m_stylusState->setBoardMessenger(m_boardMessenger.get());
        m_stylusState->setPreventSleep(values.preventSleep);
        if (m_stylusLengthsGiven)
            m_stylusState->setStylusDimensions(m_stylusOverallLength, m_stylusGyroToFrontLed);
    }

    // Built before the message handler, which needs the listener's pointer. Client messages that
    // arrive in between stay queued until the event thread runs.
    if (parts.listener)
        m_clientListener = parts.listener(kClientToServerMailbox, *this);

    if (parts.messageHandler) {
        MessageHandlerContext context;
        context.server = this;
        context.boardMessenger = m_boardMessenger.get();
        context.stylusState = m_stylusState.get();
        context.fennaState = m_fennaState.get();
        context.boardLinkUp = &m_boardLinkUp;
        context.sessionGuid = m_sessionGuid;
        context.listener = m_clientListener.get();
        m_messageHandler = parts.messageHandler(context);
    }
    installServiceHandlers();

    if (m_fennaState) {
        // The detour through float rounds the angle to single precision: 0.1 becomes about
        // 0.1000000015.
        m_fennaState->setPitchDegrees(static_cast<double>(static_cast<float>(values.elevationDegrees)));
        m_fennaState->setPitchTracking(values.elevationTracking);
    }
    if (m_messageHandler) {
        std::vector<std::string> arguments;
        // A null argv gives an empty list, and a null entry becomes an empty string so that the
        // later arguments keep their positions.
        for (int i = 0; i < argc && argv; ++i)
            arguments.emplace_back(argv[i] ? argv[i] : "");
        m_messageHandler->storeProcessArguments(arguments);
        m_messageHandler->startRecordData(values.recordInputData);
    }

    char host[261] = {};
    // The last byte is left out of the size and stays zero, because gethostname need not terminate
    // a name it had to cut.
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "%s (\\%s) started in Network Listener mode.",
              kServerProductName, host);

    // Null because no settings event is behind this call; the XmlSettingsEvent handler makes the
    // same call with the text of its event.
    applySettings(serverSettings, nullptr);

    // A client that started this server waits for the start-up event.
    if (auto startup = kivora::platform::NamedEvent::open(kServerStartupEventName)) {
        // Finding the event means a client started this server, so automatic shutdown stays
        // possible once the last client leaves.
        startup->set();
    } else {
        const int err = errno;
        // ENOENT is the ordinary case of a server started without a client and is not reported as
        // an error. Either way automatic shutdown is disabled below.
        if (err != ENOENT) {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Could not open event %s (err=%ld - \"%s\").",
                      kServerStartupEventName, static_cast<long>(err), kivora::win32ErrorText(err).c_str());
        }
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
                  "Assuming startup without client; disabling automatic shutdown");
        m_autoShutdownDisabled = true;
    }

    // From here on queued events are handled, on the new thread and no longer under the
    // constructor's control, so the members the handlers use have to be in place by now.
    create("VexalServer event monitoring thread");

    m_trackingSettings =
        serverSettings.hasGlimraParameters() ? serverSettings.getGlimraParameters() : settings::Glimra();
    // A length of -1 tells the tracking side that none was given. This comes last because the new
    // thread may call publishTracking at once, which uses the message handler.
    startTrackingThread(parts, values.useCameraTracking, values.preventSleep,
                        m_stylusLengthsGiven ? m_stylusOverallLength : -1.0f, values.recordInputData);
}

VexalServer::~VexalServer()
{
    // Everything with a thread stops before anything it uses is freed: the
    // event thread, the timer, the listener and the messenger in quit, the
    // tracking start-up thread (joined, never killed), then the message
    // handler's own threads as it is destroyed, before the listener and the
    // messenger it uses.
    m_boardLinkUp = 0;
    // Does nothing if quit was already called; the joins and resets below are still needed then.
    quit();
    {
        std::lock_guard lock(m_lifecycleMutex);
        m_timerQueue.reset();
    }
    m_stopping.store(true);
    // The thread may still be about to publish. With m_stopping set, publishTracking quits the
    // object and lets it go instead of storing it.
    if (m_startTrackingThread.joinable())
        m_startTrackingThread.join();
    if (m_calibrationThread.joinable())
        m_calibrationThread.join();
    m_periodicTimer.reset();
    // The shared pointer value and the handler's copy are cleared before the owner frees the
    // object, so neither is left dangling.
    m_tracking.store(nullptr);
    if (m_messageHandler)
        m_messageHandler->setTracking(nullptr);
    m_trackingOwner.reset();
    m_messageHandler.reset();
    m_clientListener.reset();
    m_boardMessenger.reset();
    if (m_recordDataFile.is_open()) {
        m_recordDataFile.flush();
        m_recordDataFile.close();
    }
    VexalServer* self = this;
    // Clears the global only if it still names this server, so another instance that has since
    // registered itself is left alone. The exchange needs a variable for the expected value, hence
    // self.
    g_server.compare_exchange_strong(self, nullptr);
    // The clients' start-up mutex is given back last, once nothing of this
    // server runs any more.
    m_shutdownMutex.reset();
    stopShutdownMutexGrabber();
}

std::string VexalServer::settingsPath() const
{
    // Worked out anew on each call, so a reload without an explicit path asks for the default
    // again.
    return m_settingsPath.empty() ? settings::Vexal::defaultFilePath() : m_settingsPath;
}

// Stops the parts without freeing them, so pointers held elsewhere stay valid until the
// destructor. The lock is held throughout: a second caller on another thread waits for the first
// to finish and then returns at once.
void VexalServer::quit()
{
    std::lock_guard lock(m_quitMutex);
    if (m_quitDone)
        return;
    m_quitDone = true;
    // Must be set before the tracking mutex is taken below. If publishTracking got the mutex
    // first, its object is found and quit here; if it comes later, it sees the flag and quits the
    // object itself.
    m_stopping.store(true);
    // Detached before the messenger stops, so that the stylus state no longer sends through it.
    if (m_stylusState)
        m_stylusState->setBoardMessenger(nullptr);
    // The heartbeat stops early, so no new ticks ask for pings while the messenger and the
    // listener wind down.
    if (m_periodicTimer)
        m_periodicTimer->quit();
    {
        std::lock_guard trackingLock(m_trackingMutex);
        if (ServerTracking* tracking = m_tracking.load())
            tracking->quit();
    }
    if (m_boardMessenger)
        m_boardMessenger->quit();
    if (m_clientListener)
        m_clientListener->quit();
    // An automatic shutdown still waiting for the start-up mutex ends here;
    // a held mutex stays held until the server is destroyed.
    joinShutdownAttempt();
    if (!holdsShutdownMutex())
        stopShutdownMutexGrabber();
    // The event thread goes last, after the sources that feed it. The call is qualified because a
    // plain quit() would call this override again.
    VexalThread::quit();
}

std::optional<kivora::platform::WaitItem> VexalServer::threadSetup(uint64_t)
{
    // The thread sleeps on the queue's signal, so a posted event is what wakes threadWorker.
    return getEventSignal().waitItem();
}

int VexalServer::threadWorker()
{
    processEventQueue();
    return 0;
}

int VexalServer::threadExit()
{
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "%s has terminated.", kServerProductName);
    return 0;
}

// Hands the start-up to its own thread, so the constructor does not wait for the board or the
// module. The raw pointers and the lambdas' this in the context stay valid because the destructor
// joins the thread before freeing anything they refer to.
void VexalServer::startTrackingThread(const VexalServerParts& parts, bool useCameras, bool preventSleep,
                                      float stylusLength, bool recordInputData)
{
    if (!parts.startTracking)
        return;
    TrackingStartContext context;
    context.server = this;
    context.boardMessenger = m_boardMessenger.get();
    context.useCameras = useCameras;
    context.preventSleep = preventSleep;
    context.stylusLengthMeters = stylusLength;
    context.recordInputData = recordInputData;
    context.trackingSettings = m_trackingSettings;
    context.stopping = [this] { return m_stopping.load(); };
    context.publish = [this](std::unique_ptr<ServerTracking> tracking) { publishTracking(std::move(tracking)); };
    // The function and the context are copied into the thread, since parts and the local context
    // may be gone before it finishes.
    m_startTrackingThread = std::thread([start = parts.startTracking, context] { start(context); });
}

// Runs on the tracking start-up thread. Its mutex is the one quit takes around stopping the
// tracking object, which settles the race between going live and shutting down.
void VexalServer::publishTracking(std::unique_ptr<ServerTracking> tracking)
{
    std::lock_guard lock(m_trackingMutex);
    if (m_stopping.load()) {
        // Stopping already: the object never goes live.
        if (tracking)
            tracking->quit();
        return;
    }
    // Taken before the move, which leaves the parameter null.
    ServerTracking* raw = tracking.get();
    m_trackingOwner = std::move(tracking);
    m_tracking.store(raw);
    if (m_messageHandler)
        m_messageHandler->setTracking(raw);
}

std::string VexalServer::calibrationPath() const
{
    // The path is returned as a copy made under the lock, so the caller keeps no reference to a
    // string that another thread may replace.
    std::lock_guard lock(m_calibrationMutex);
    return m_calibrationPath;
}

void VexalServer::setCalibrationPath(const std::string& path)
{
    std::lock_guard lock(m_calibrationMutex);
    m_calibrationPath = path;
}

// ---- event loop ----

void VexalServer::postEvent(const VexalEvent& event)
{
    // Compares the exact type, which also makes the static_cast below valid.
    if (typeid(event) == typeid(IpcListenerEvent)) {
        const auto& closed = static_cast<const IpcListenerEvent&>(event);
        if (closed.getMessage().messageId == IPC_CONNECTION_CLOSED) {
            // A client that closed before its registration was handled
            // leaves no trace: both the registration and the notice go.
            const int socket = closed.getSocket();
            // The descriptor alone does not identify a client, since the system reuses numbers. If
            // socket 9 closes and a new client gets 9 again, only the registration with the same
            // connection identifier may be removed.
            const uint64_t connection = closed.getConnectionId();
            const int index = removeFirstQueued(
                [socket, connection](const VexalEvent& queued) {
                    if (typeid(queued) != typeid(IpcListenerEvent))
                        return false;
                    const auto& e = static_cast<const IpcListenerEvent&>(queued);
                    return e.getMessage().messageId == C2S_REGISTER && e.getSocket() == socket &&
                           e.getConnectionId() == connection;
                },
                kQueueLockWaitMs,
                [this] {
                    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
                              "~~~~~ %s(): waiting to lock event queue mutex", "mvr::VexalServer::postEvent");
                });
            // A negative index means no registration was waiting, so the client may already be
            // known and the closing notice must be queued as usual.
            if (index >= 0) {
                KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
                          "~~~~~ %s(): removing IPC C2S_REGISTER, ipcId = %lld @ %d", "mvr::VexalServer::postEvent",
                          static_cast<long long>(socket), index);
                return;
            }
        }
    }
    VexalEventHandler::postEvent(event);
}

void VexalServer::processEventQueue()
{
    // The counts are compared across the whole batch, not per event. A client that registers and
    // leaves within one batch gives 0 and 0 and triggers nothing; likewise a swap of one client
    // for another gives 1 and 1.
    const int clientsBefore = m_messageHandler ? m_messageHandler->clientCount() : 0;
    processEvents();
    ServerStatusTimes times;
    // Refreshed on each wake of the loop, which the timer ticks keep going even when no client
    // sends anything.
    fillStatusTimes(times);
    if (m_messageHandler)
        m_messageHandler->updateServerStatus(times);
    const int clientsAfter = m_messageHandler ? m_messageHandler->clientCount() : 0;
    // Loaded after the events have run, so a tracking object published meanwhile is seen.
    ServerTracking* tracking = m_tracking.load();
    if (clientsAfter > 0 && clientsBefore == 0) {
        if (tracking)
            tracking->SetEnabled(true);
        KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "First client connected...");
    } else if (clientsAfter == 0 && clientsBefore > 0) {
        // Only a server that was started by a client ends itself here. Otherwise it stays up,
        // switches tracking off and returns the handler to its defaults for the next client.
        if (!m_autoShutdownDisabled) {
            KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "Attempting automatic shutdown...");
            startAutomaticShutdown();
        } else {
            if (tracking)
                tracking->SetEnabled(false);
            if (m_messageHandler)
                m_messageHandler->setDefaults();
            KV_LOG_TO(m_logger, kivora::LOG_PUBLIC, kivora::LOG_STATUS, "All clients disconnected...");
        }
    }
}

// Figures of a part that does not exist keep the initial values of the record; only the server's
// own are filled in unconditionally.
void VexalServer::fillStatusTimes(ServerStatusTimes& times) const
{
    if (ServerTracking* tracking = m_tracking.load()) {
        times.trackingAveragePeriod = tracking->getAveragePeriod();
        times.trackingAverageWorkTime = tracking->getAverageWorkTime();
    }
    if (m_clientListener) {
        times.listenerAveragePeriod = m_clientListener->getAveragePeriod();
        times.listenerAverageWorkTime = m_clientListener->getAverageWorkTime();
        times.listenerAverageTime = m_clientListener->getAverageTime();
    }
    times.serverAveragePeriod = getAveragePeriod();
    times.serverAverageWorkTime = getAverageWorkTime();
}

// Test hook that runs before each event when the settings enable it. A file kac.txt in the user's
// temporary folder drops all clients, and it is deleted first so that one file triggers once. The
// heartbeat has it noticed within about a second on an idle server.
void VexalServer::checkDropClientsTestFile()
{
    if (!m_dropClientsTestEnabled)
        return;
    const std::string folder = userTempFolder();
    if (folder.empty())
        return;
    const std::string path = folder + "/kac.txt";
    if (::access(path.c_str(), F_OK) != 0)
        return;
    KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "TEST POINT: Kill All Clients activated...");
    ::unlink(path.c_str());
    if (m_messageHandler)
        m_messageHandler->deleteAllClients();
}

// Looks up the handler by the event's dynamic type, runs it and times it. A class derived from a
// registered event type is not matched through its base and would be logged as unknown.
void VexalServer::onEvent(const VexalEvent& event)
{
    const double start = kivora::getPerformanceTimeMs();
    checkDropClientsTestFile();
    // Copied under the lock and called after its release, so a long-running handler does not keep
    // others from the table.
    Handler handler;
    {
        std::lock_guard lock(m_dispatchMutex);
        const auto it = m_dispatch.find(std::type_index(typeid(event)));
        if (it != m_dispatch.end())
            handler = it->second;
    }
    if (handler) {
        handler(event);
    } else {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Unknown event %s received",
                  typeName(event).c_str());
    }
    // In milliseconds and including the test file check; the log takes seconds, so 1500 is
    // reported as 1.500.
    const double elapsed = kivora::getPerformanceTimeMs() - start;
    if (elapsed > kSlowHandlerMs)
        logSlowHandler(event, elapsed / 1000.0);
    handleBackgroundEvents();
}

void VexalServer::logSlowHandler(const VexalEvent& event, double seconds)
{
    const std::string name = typeName(event);
    // Only the low 32 bits are kept to fit the %08X field, so 0x7ffd12345678 is logged as
    // 0x12345678. It is a label for the log, not a usable pointer.
    const auto address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&event));
    if (typeid(event) == typeid(IpcListenerEvent)) {
        const IpcMessage& m = static_cast<const IpcListenerEvent&>(event).getMessage();
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_WARN,
                  "Message type %s(0x%08X) took %0.3f seconds: MsgID=0x%08X, SdrID=%02d, Seq#=%06d, Payload=%08d",
                  name.c_str(), address, seconds, m.messageId, static_cast<int>(m.senderId),
                  static_cast<int>(m.sequenceNumber), static_cast<int>(m.payloadSize));
    } else {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_WARN, "Message type %s(0x%08X) took %0.3f seconds",
                  name.c_str(), address, seconds);
    }
}

// Registers one handler per event type; onEvent runs them on the event thread. Most test their
// target for null because the parts come from optional factories and tracking may not have been
// published yet.
void VexalServer::buildDispatchTable()
{
    setEventHandler<IpcListenerEvent>([this](const IpcListenerEvent& e) {
        if (m_messageHandler)
            m_messageHandler->processMessage(e);
    });
    setEventHandler<XmlSettingsEvent>([this](const XmlSettingsEvent& e) {
        // The file is read again here rather than carried by the event, so the settings applied
        // are those on disk when the event is handled.
        const settings::Vexal reloaded = settings::Vexal::GetSettingsFrom(settingsPath());
        applySettings(reloaded, e.getText().empty() ? nullptr : e.getText().c_str());
    });
    // Board packets and connection changes go to the messenger.
    setEventHandler<BfinEvent>([this](const BfinEvent& e) {
        if (m_boardMessenger)
            m_boardMessenger->onEvent(e);
    });
    setEventHandler<BfinConnectEvent>([this](const BfinConnectEvent& e) {
        if (m_boardMessenger)
            m_boardMessenger->onEvent(e);
    });
    setEventHandler<BfinLedRequestEvent>([this](const BfinLedRequestEvent& e) {
        if (m_boardMessenger)
            m_boardMessenger->enableStylusTracking(e.getValue());
    });
    setEventHandler<BfinPowerButtonEvent>([this](const BfinPowerButtonEvent& e) {
        if (m_messageHandler)
            m_messageHandler->onPowerButtonEvent(e);
        if (e.getValue() == 4) {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "L/R detect request all clients - Display On");
            lrDetectRequestAllClients();
        }
    });
    setEventHandler<GlimraOfMarlixesEvent>([this](const GlimraOfMarlixesEvent& e) { onGlimraEvent(e); });
    setEventHandler<StylusButtonEvent>([this](const StylusButtonEvent& e) {
        if (m_messageHandler)
            m_messageHandler->FireStylusButtonEvent(e);
    });
    setEventHandler<StylusTapEvent>([this](const StylusTapEvent& e) {
        if (m_messageHandler)
            m_messageHandler->FireStylusTapEvent(e);
    });
    setEventHandler<StylusDimensionEvent>([this](const StylusDimensionEvent& e) {
        if (m_stylusState)
            m_stylusState->setStylusDimensions(e.getFirstDimension(), e.getSecondDimension());
        // Without a tracking object only the stylus state takes the new lengths. The order is the
        // same for both: first dimension, then second.
        if (ServerTracking* tracking = m_tracking.load()) {
            const float lengths[2] = {e.getFirstDimension(), e.getSecondDimension()};
            tracking->SetStylusLengthMeters(lengths);
        }
    });
    setEventHandler<StylusSliderEvent>([this](const StylusSliderEvent& e) {
        if (m_messageHandler)
            m_messageHandler->FireStylusSliderEvent(e);
    });
    setEventHandler<CacheLeftRightNeededEvent>([this](const CacheLeftRightNeededEvent&) {
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "caching LR needed event");
        // Only a note for later: the request goes out when a LeftRightListenerEvent arrives, which
        // does nothing while this flag is unset.
        m_lrDetectNeeded = true;
    });
    setEventHandler<LeftRightListenerEvent>([this](const LeftRightListenerEvent&) {
        if (!m_lrDetectNeeded)
            return;
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS,
                  "L/R detect request all clients - LeftRightListenerEvent");
        lrDetectRequestAllClients();
    });
    setEventHandler<CreateDisplayImagerServerEvent>([this](const CreateDisplayImagerServerEvent& e) {
        updateDisplayImagerServers(e.getName(), e.getImagesOn(), e.getListenerId());
    });
    setEventHandler<ShutdownMutexEvent>([this](const ShutdownMutexEvent& e) { onShutdownMutexEvent(e); });
    setEventHandler<VexalTimerEvent>([this](const VexalTimerEvent&) {
        // One tick serves both directions. The no-client-ping setting silences the clients' half
        // only; the board is pinged regardless.
        if (m_boardMessenger)
            m_boardMessenger->Ping();
        if (!m_noClientPing && m_messageHandler)
            m_messageHandler->pingAllClients();
    });
    setEventHandler<CustomXmlValuesEvent>([this](const CustomXmlValuesEvent& e) {
        // True exports and false imports. Target 0 is the server's own values, target 1 those of
        // the tracking module; other targets are ignored.
        const bool exporting = e.getMode();
        if (e.getTarget() == 0) {
            if (exporting)
                ExportCustomValues(e.getText());
            else
                ImportCustomValues(e.getText());
        } else if (e.getTarget() == 1) {
            if (ServerTracking* tracking = m_tracking.load()) {
                if (exporting)
                    tracking->ExportCustomValues(e.getText().c_str());
                else
                    tracking->ImportCustomValues(e.getText().c_str());
            }
        }
    });
    setEventHandler<FennaMoveEvent>([this](const FennaMoveEvent& e) {
        if (m_messageHandler)
            m_messageHandler->FireMarlixMotionEvent(e);
    });
    setEventHandler<FennaStateUpdateEvent>([this](const FennaStateUpdateEvent& e) {
        if (m_messageHandler)
            m_messageHandler->postFennaStateUpdateEventAllClients(e.getRecord().payload);
    });
    setEventHandler<RecordDataEvent>([this](const RecordDataEvent& e) {
        // This test is required, since recordInputData uses the message handler without checking
        // it.
        if (m_messageHandler)
            recordInputData(e);
    });
}

// Acts on notices from the tracking and board side. The tracking pointer is read once at the top,
// so the whole call works with the same object or with none.
void VexalServer::onGlimraEvent(const GlimraOfMarlixesEvent& e)
{
    ServerTracking* tracking = m_tracking.load();
    switch (e.getCode()) {
    case GLIMRA_EVENT_TRACKING_DATA:
        if (m_messageHandler)
            m_messageHandler->storeTrackingDataItem(e.getRecord());
        break;
    case GLIMRA_EVENT_HAMMER_LITTLE:
        // Board commands are sent only over a live connection; without one the request is dropped,
        // not kept for later.
        if (m_boardMessenger && m_boardMessenger->isConnected())
            m_boardMessenger->requestTrackingReset();
        break;
    case GLIMRA_EVENT_REBOOT_BOARD:
        if (m_boardMessenger && m_boardMessenger->isConnected())
            m_boardMessenger->requestReboot();
        break;
    case GLIMRA_EVENT_TRACKING_RECOVERED:
        if (m_messageHandler) {
            // Read before event 0 is passed on, so it tells the state before the recovery. A
            // display that was on gets 0 and then 1, one that was off gets just 0.
            const bool on = m_messageHandler->displayOn();
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "Recovery display On = %d", on ? 1 : 0);
            m_messageHandler->onPowerButtonEvent(BfinPowerButtonEvent(0));
            if (on)
                m_messageHandler->onPowerButtonEvent(BfinPowerButtonEvent(1));
        }
        break;
    case GLIMRA_EVENT_TRACKING_ACTIVE:
        if (m_messageHandler)
            m_messageHandler->PreventSleep(true);
        break;
    case GLIMRA_EVENT_TRACKING_INACTIVE:
        if (m_messageHandler)
            m_messageHandler->PreventSleep(false);
        break;
    case GLIMRA_EVENT_BOARD_CONNECTED:
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "@@ fenna connected");
        if (m_messageHandler)
            m_messageHandler->refreshManufacturingData();
        // Before tracking is published the start-up thread fetches the calibration itself, so a
        // second download is started only afterwards.
        if (tracking)
            restartCalibrationDownload();
        break;
    case GLIMRA_EVENT_BOARD_DISCONNECTED:
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_STATUS, "!! fenna disconnected");
        // Calibration belongs to the connected board, so it is withdrawn on disconnection; the
        // next connection starts a new download.
        if (tracking)
            tracking->setCalibrationFileValid(false, nullptr);
        if (m_messageHandler)
            m_messageHandler->postHardwareRemovalDetectedAllClients();
        break;
    case GLIMRA_EVENT_HARDWARE_INSERTED:
        if (m_messageHandler) {
            // The versions are refreshed before the clients are told, so a client that asks on
            // receiving the notice can get the new ones.
            m_messageHandler->RefreshVersionCollection();
            m_messageHandler->postHardwareInsertionDetectedAllClients();
        }
        onHardwareInserted();
        break;
    case GLIMRA_EVENT_CALIBRATION_FILE_UPDATED: {
        const std::string& path = e.getText();
        std::error_code ec;
        // The error_code form does not throw; a path that cannot be examined is treated like a
        // missing file.
        if (!path.empty() && std::filesystem::exists(path, ec)) {
            if (tracking) {
                // The path is stored and passed to tracking before the board is asked for a reset,
                // so the new calibration is already in place when tracking starts over.
                setCalibrationPath(path);
                tracking->setCalibrationFileValid(true, path.c_str());
                if (m_boardMessenger && m_boardMessenger->isConnected())
                    m_boardMessenger->requestTrackingReset();
            }
        } else {
            KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR,
                      "Unable to update the Marlix Calibration file because the local file cannot be found.");
        }
        break;
    }
    default:
        KV_LOG_TO(m_logger, kivora::LOG_DEVELOPER, kivora::LOG_ERROR, "Unknown GlimraOfMarlixes event %d received",
                  static_cast<int>(e.getCode()));
        break;
    }
}

// Appends one line per event. The file is opened by the first event that has a file name and then
// stays open until the server is destroyed; append mode keeps what earlier runs wrote.
void VexalServer::recordInputData(const RecordDataEvent& e)
{
    if (!m_recordDataFile.is_open()) {
        const std::string name = m_messageHandler->recordDataFileName();
        // No name yet: this event is not recorded, and the next one asks again.
        if (name.empty())
            return;
        m_recordDataFile.open(name, std::ios::out | std::ios::app | std::ios::binary);
        if (!m_recordDataFile.is_open()) {
            // A failed open leaves the stream's fail bit set; clearing it gives the next event a
            // fresh attempt.
            m_recordDataFile.clear();
            return;
        }
    }
    const SystemTime& t = e.getLocalTime();
    // Fields are separated by single spaces, with the day of the week between month and day. The
    // free text comes last because it may contain spaces itself, so a reader can take the rest of
    // the line.
    m_recordDataFile << t.year << ' ' << t.month << ' ' << t.dayOfWeek << ' ' << t.day << ' ' << t.hour << ' '
                     << t.minute << ' ' << t.second << ' ' << t.milliseconds << ' ' << e.getKind() << ' '
                     << e.getValue() << ' ';
    const std::string text = e.getText();
    if (!text.empty())
        m_recordDataFile << text;
    m_recordDataFile << '\n';
    // Flushed after each line, so a crash of the server does not lose lines still held in the
    // stream's buffer.
    m_recordDataFile.flush();
}

}  // namespace mvr
