/*
 * Connects a client to the tracking server, launching the server when it does not answer, and
 * takes the connection down again. Start runs startCore, which under a named mutex connects and
 * opens the mailbox listener, then registers and starts the readiness poll and the ping monitors.
 * Incoming messages arrive as events on the client's thread and go to processMessage. A reconnect
 * runs restart on a thread of its own, which tears everything down before it calls Start again.
 * m_monitorMutex guards that thread's handle, m_channelMutex the listener, and m_cancel cuts the
 * waits short.
 */
#include "KvClientBase/VexalClient.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "Internal/Settings/Settings.h"
#include "KvClientBase/ServerLaunch.h"
#include "KvVexalBase/VexalEvents.h"
#include "Platform/Environment/Environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <typeinfo>

namespace mvr {

namespace {

// The option's length bounds the comparison, so "-server=host1" matches "-SERVER=" and the caller
// cuts the value off at that same length, with its own case kept.
bool startsWithIgnoringCase(const std::string& token, const char* option)
{
    const size_t n = std::strlen(option);
    return token.size() >= n && strncasecmp(token.c_str(), option, n) == 0;
}

// Gives 4.3.0.38822, the same numbers that the refusal message in launchServerRound prints as
// text.
void setClientVersion(VersionEntry& entry)
{
    entry = VersionEntry{};
    entry.major = static_cast<uint32_t>(std::strtoul("4", nullptr, 10));
    entry.minor = static_cast<uint32_t>(std::strtoul("3", nullptr, 10));
    entry.build = static_cast<uint32_t>(std::strtoul("0", nullptr, 10));
    entry.revision = static_cast<uint32_t>(std::strtoul("38822", nullptr, 10));
}

// Signalled and Failed share the default text; startCore uses the errno text for Failed instead.
const char* waitStatusText(kivora::platform::WaitStatus status)
{
    switch (status) {
    case kivora::platform::WaitStatus::Abandoned:
        return "Wait Abandonded";
    case kivora::platform::WaitStatus::Timeout:
        return "Wait Timeout";
    case kivora::platform::WaitStatus::Quit:
        return "Wait Cancelled";
    default:
        return "Wait Failed";
    }
}

// Quit and Failed have no code of their own here and become -1.
long waitStatusCode(kivora::platform::WaitStatus status)
{
    switch (status) {
    case kivora::platform::WaitStatus::Signalled:
        return static_cast<long>(kivora::WAIT_OBJECT_0);
    case kivora::platform::WaitStatus::Abandoned:
        return static_cast<long>(kivora::WAIT_ABANDONED);
    case kivora::platform::WaitStatus::Timeout:
        return static_cast<long>(kivora::WAIT_TIMEOUT);
    default:
        return -1;
    }
}

}  // namespace

VexalClient::VexalClient(const std::string& name, const char* settingsPath, const std::string& logFilePath,
                         const std::string& logName, const std::string& options, const std::string& serverProgram,
                         const std::string& ipcName, bool imageChannel, const Timing& timing,
                         std::shared_ptr<ServerServiceControl> service)
    : VexalThread(timing.thread),
      IpcClient(timing.connection),
      IpcMsgHandlerClient(static_cast<IpcClient*>(this), name),
      m_logFilePath(logFilePath),
      m_logName(logName),
      m_options(options),
      m_serverProgram(serverProgram),
      m_ipcName(ipcName),
      m_imageChannel(imageChannel),
      m_timing(timing),
      m_service(service ? std::move(service) : std::make_shared<TrackingServiceControl>())
{
    kivora::Logger::getInstance()->setLogSubdirectory("MVVexal");
    if (settingsPath) {
        m_settingsPath = settingsPath;
    } else {
        kivora::Settings settings(false);
        const char* path = settings.getFilePath(settings.getFileIndex());
        // A std::string must not be built from a null pointer, so a missing path becomes an empty
        // one.
        m_settingsPath = path ? path : "";
    }
    // A later token overrides an earlier one: "-SERVER=a -SERVER=b" leaves b as the host. For the
    // stack walker, "true" in any case or "1" switches it on and any other value switches it off;
    // without the option the environment stays as it was.
    for (const std::string& token : splitString(options, " ")) {
        if (startsWithIgnoringCase(token, "-STACKWALK=")) {
            const std::string value = token.substr(std::strlen("-STACKWALK="));
            const bool on = strcasecmp(value.c_str(), "TRUE") == 0 || value == "1";
            kivora::platform::setEnv("KIVORA_VEXAL_STACKWALKER_ENABLED", on ? "TRUE" : "FALSE");
        } else if (startsWithIgnoringCase(token, "-SERVER=")) {
            m_serverHost = token.substr(std::strlen("-SERVER="));
        }
    }
    // Comes after the loop, so that a value from the options is in the environment by then.
    VexalThread::initStackWalkerEnabled();
    KV_STATUS("%s: Version = %s", name.c_str(), kBuildTag);
}

VexalClient::~VexalClient()
{
    // A reconnect that is still running is cancelled and waited for before
    // anything it uses goes away.
    std::thread reset;
    {
        // Once m_destroying is set under the mutex, startResetManager refuses, so no new reconnect
        // thread can appear after the handle is moved out.
        std::lock_guard lock(m_monitorMutex);
        m_destroying = true;
        reset = std::move(m_resetThread);
    }
    // The waits of a running start watch this event; without it the join could last through all
    // their timeouts and retries.
    m_cancel.set();
    if (reset.joinable())
        reset.join();
    setResetting(false);

    stopPollForServerReady();
    // The ping-enabled monitor may start a ping-check monitor: it stops first.
    stopPingEnabledMonitor();
    stopPingCheckMonitor();
    quit();
    destroyChannels();
    std::shared_ptr<VexalCamShmClient> camShm;
    {
        // The pointer is moved out under the mutex and released after it, because the image
        // client's destructor stops a listener and a thread and should not do so with the mutex
        // held.
        std::lock_guard lock(m_camShmMutex);
        camShm = std::move(m_pCamShm);
    }
    camShm.reset();
    closeConnectionLocked();
    clearRegistration(-1);
    {
        // Cleared after quit() has stopped the event thread.
        kivora::RaiiCriticalSection lock(getListenerLock());
        m_glassesMoveHandlers.clear();
        m_stylusMoveHandlers.clear();
        m_secondaryMoveHandlers.clear();
        m_buttonPressHandlers.clear();
        m_buttonReleaseHandlers.clear();
        m_buttonClickHandlers.clear();
        m_buttonDoubleClickHandlers.clear();
        m_stylusSingleTapHandlers.clear();
        m_stylusDoubleTapHandlers.clear();
        m_stylusPressHandlers.clear();
        m_stylusReleaseHandlers.clear();
        m_stylusHoldHandlers.clear();
        m_sliderMoveHandlers.clear();
        m_sliderPressHandlers.clear();
        m_sliderReleaseHandlers.clear();
        m_sliderHoldHandlers.clear();
        m_sliderSingleTapHandlers.clear();
        m_sliderDoubleTapHandlers.clear();
    }
}

// ---- start-up -----------------------------------------------------------

bool VexalClient::Start(VersionEntry& serverVersion, VersionEntry& clientVersion, std::string& errorText,
                        kivora::RaiiCriticalSection* heldLock)
{
    // Turns an exception from the start into a log line and false. This matters on the reconnect
    // thread, where an exception leaving the thread function would end the process.
    try {
        return startCore(serverVersion, clientVersion, errorText, heldLock);
    } catch (const std::exception& e) {
        KV_DEV_ERROR("Caught exception: %s", e.what());
    } catch (...) {
        KV_DEV_ERROR("Caught exception: UNKNOWN");
    }
    return false;
}

bool VexalClient::startCore(VersionEntry& serverVersion, VersionEntry& clientVersion, std::string& errorText,
                            kivora::RaiiCriticalSection* heldLock)
{
    serverVersion = VersionEntry{};
    clientVersion = VersionEntry{};
    const kivora::RaiiSecurityDescriptor descriptor(2);
    errorText.clear();
    // The name contains the IPC name, so clients of the same server start one after another.
    // Without this, two clients starting together could both find no server and both launch one.
    const std::string mutexName = "Global\\" + m_ipcName + "CreateMutex";

    std::unique_ptr<kivora::platform::Mutex> mutex;
    for (int attempt = 0; attempt < m_timing.startupAttempts; ++attempt) {
        if (cancelled())
            return false;
        if (attempt > 0)
            KV_DEV_WARN("Attempting to connect the %s: Retry #%d...", kServerProductName, attempt);
        auto candidate = kivora::platform::Mutex::create(mutexName, false, descriptor.getSecurityAttributes());
        // A mutex that cannot be created ends the start at once; a failed, timed-out or abandoned
        // wait is tried again, up to startupAttempts times in total.
        if (!candidate) {
            const int error = errno;
            char text[512];
            std::snprintf(text, sizeof text, "Failed to create the VexalClient Startup Mutex(%s): err=%d - \"%s\"",
                          mutexName.c_str(), error, kivora::win32ErrorText(error).c_str());
            errorText = text;
            KV_DEV_ERROR("%s", text);
            return false;
        }
        const auto status = candidate->acquire(m_timing.startupMutexWaitMs, &m_cancel.handle());
        if (status == kivora::platform::WaitStatus::Signalled) {
            mutex = std::move(candidate);
            break;
        }
        if (status == kivora::platform::WaitStatus::Quit)
            return false;
        const std::string reason = status == kivora::platform::WaitStatus::Failed
                                       ? kivora::win32ErrorText(errno)
                                       : std::string(waitStatusText(status));
        KV_DEV_ERROR("VexalClient Critical Startup Failure: Failed to acquire Mutex(name=\"%s\", ret=%ld, err=\"%s\")",
                     mutexName.c_str(), waitStatusCode(status), reason.c_str());
        // An abandoned mutex belongs to this thread although its last owner never released it. It
        // is given up here and acquired afresh in the next attempt.
        if (status == kivora::platform::WaitStatus::Abandoned)
            candidate->release();
        // The pause doubles as a cancel check: a true result means that the client is being
        // destroyed.
        if (m_cancel.wait(m_timing.startupRetryPauseMs))
            return false;
    }
    if (!mutex)
        return false;
    // Released and closed on every way out.
    struct MutexRelease {
        std::unique_ptr<kivora::platform::Mutex>& mutex;
        ~MutexRelease()
        {
            mutex->release();
            mutex.reset();
        }
    } releaseMutex{mutex};

    // The result replaces the configured name, so a later restart begins from the resolved
    // program.
    m_serverProgram = resolveServerProgram(m_serverProgram);

    if (!connectToServer(m_ipcName, m_serverHost, m_serverProgram, m_options, serverVersion, clientVersion)) {
        char text[512];
        std::snprintf(text, sizeof text, "Couldn't connect to server \\\\%s\\%s", m_serverHost.c_str(),
                      m_ipcName.c_str());
        errorText = text;
        KV_DEV_ERROR("%s", text);
        return false;
    }

    const std::string& guid = getInstanceId();
    if (guid.empty())
        return false;
    const std::string mailboxName = guid + kIpcClientMailboxSuffix;

    {
        // The old listener is stopped before it is replaced. The last argument 0 asks for no
        // listening socket: messages come in over the client's own connection, attached below.
        std::lock_guard lock(m_channelMutex);
        if (m_listener)
            m_listener->quit();
        m_listener = std::make_unique<IpcListener>(mailboxName, static_cast<VexalEventHandler*>(this), 0);
    }
    // The event thread must run before the socket is attached, so that messages arriving at once
    // find someone to handle them. A thread that is still alive is kept.
    if (!isThreadAlive())
        create(mailboxName.c_str());
    {
        std::lock_guard lock(m_channelMutex);
        m_listener->ipcAttach(getSocket());
    }

    const std::string hostText = std::string("localhost") + kIpcListenerMarker;
    // restart() hands in its hold on the connection lock, which covered the change of connection
    // and listener. It is given up before the registration and the monitors make requests on the
    // connection. A null pointer means that there is nothing to release.
    if (heldLock)
        heldLock->release();

    bool accepted = false;
    std::string replyText;
    const bool sent = sendRegister(mailboxName, hostText, m_logFilePath, m_logName, m_settingsPath, accepted, replyText);
    char text[512];
    if (!sent || !accepted) {
        std::snprintf(text, sizeof text, "Registration with server \\\\%s\\%s failed: %s", m_serverHost.c_str(),
                      m_ipcName.c_str(), replyText.c_str());
        errorText = text;
        KV_ERROR("%s", text);
        return false;
    }
    // The error text is filled on success as well, so a caller must go by the return value and not
    // by an empty text.
    std::snprintf(text, sizeof text, "Registration with server \\\\%s\\%s succeeded: %s", m_serverHost.c_str(),
                  m_ipcName.c_str(), replyText.c_str());
    errorText = text;

    // The lock keeps the listener count steady from reading it to sending it. If it cannot be had,
    // the start goes on without this message. After a reconnect the count has to be sent again,
    // since the registration is new.
    kivora::RaiiCriticalSection leftRight(getLeftRightLock(), true);
    if (!leftRight.held()) {
        KV_DEV_ERROR("!! couldn't acquire mutex for LR listener registration");
    } else if (getLeftRightListenerCount() > 0) {
        const int count = static_cast<int>(getLeftRightListenerCount());
        auto message = std::make_unique<IpcMessage>();
        message->clear();
        message->messageId = C2S_SET_LEFT_RIGHT_LISTENER;
        std::memcpy(message->payload, &count, sizeof count);
        if (!postIpcMessage(*message))
            KV_DEV_ERROR("!! couldn't send LR listener registration, count = %d", count);
    }
    // Started after a successful registration, so a failed start leaves none of them behind.
    createPollForServerReady();
    createPingEnabledMonitor();
    createPingCheckMonitor();
    leftRight.release();
    return true;
}

// Tries to connect first and launches the server after each failure. Rounds 0 to 5 can launch,
// which makes at most six launches and seven connect attempts, the last in round 6. If the
// start-up event never comes, launchServerRound ends it in round 5, after six attempts.
bool VexalClient::connectToServer(const std::string& ipcName, const std::string& serverHost,
                                  const std::string& serverProgram, const std::string& options,
                                  VersionEntry& serverVersion, VersionEntry& clientVersion)
{
    setClientVersion(clientVersion);
    serverVersion = VersionEntry{};
    for (int round = 0;; ++round) {
        if (ipcConnect(kIpcServerMailbox, serverHost)) {
            KV_DEV_STATUS("Starting VexalClient (%s) in %s Server mode", "64bit", "Local");
            return true;
        }
        if (round == 6 || cancelled())
            return false;
        KV_DEV_WARN("Can't connect to \\\\%s\\%s; starting process %s", serverHost.c_str(), ipcName.c_str(),
                    serverProgram.c_str());
        if (!launchServerRound(round, serverHost, serverProgram, options, serverVersion))
            return false;
    }
}

// One launch and the wait for the server's start-up event; false ends the
// connect attempts.
bool VexalClient::launchServerRound(int round, const std::string& serverHost, const std::string& serverProgram,
                                    const std::string& options, VersionEntry& serverVersion)
{
    const kivora::RaiiSecurityDescriptor descriptor(1);
    // Created before the server is launched, so that a server that starts quickly cannot signal an
    // event that does not exist yet.
    auto startupEvent =
        kivora::platform::NamedEvent::create(kStartupEventName, false, false, descriptor.getSecurityAttributes());
    if (!startupEvent) {
        const int error = errno;
        KV_DEV_ERROR("Could not create event %s (err=%ld - \"%s\").", kStartupEventName, static_cast<long>(error),
                     kivora::win32ErrorText(error).c_str());
        return false;
    }

    // True means refused. Major and minor must both match; build and revision may differ. The
    // refused version stays in serverVersion for the caller.
    auto versionRefused = [&] {
        if (serverVersion.major == kIpcVersionMajor && serverVersion.minor == kIpcVersionMinor)
            return false;
        KV_ERROR("Service Version (%d.%d.%d.%d) is not compatible with Client Version (%s.%s.%s.%s)",
                 serverVersion.major, serverVersion.minor, serverVersion.build, serverVersion.revision, "4", "3",
                 "0", "38822");
        return true;
    };

    if (m_service->exists(serverHost.c_str())) {
        m_service->version(serverVersion, nullptr);
        if (versionRefused())
            return false;
        // The service runs privileged: it gets its program name and only the
        // options a server knows, never the client's string as it is.
        std::vector<std::string> arguments;
        // Empty options give an empty argument list; otherwise the program name goes first, in the
        // place of argv[0], and the accepted options follow.
        if (!options.empty()) {
            arguments.push_back("KVTrackingService.exe");
            for (std::string& option : serverOptionsFromClientOptions(options))
                arguments.push_back(std::move(option));
        }
        // The outcome is judged by the start-up event below and not by the value returned here.
        m_service->restart(-1, arguments, serverHost.c_str());
    } else {
        // Launched by the absolute path of the file found, never by a bare
        // name that the current folder could answer.
        const std::string path = findServerProgramFile(serverProgram);
        if (path.empty()) {
            KV_ERROR("Failed to create the %s Process: err=%d - \"%s\"", kServerProductName, ENOENT,
                     kivora::win32ErrorText(ENOENT).c_str());
            return false;
        }
        // The file's version is read and checked before the launch, so an incompatible server is
        // not started.
        getModuleVersionEntry(serverVersion, path.c_str(), false);
        if (versionRefused())
            return false;
        std::vector<std::string> arguments;
        for (std::string argument : splitQuotedArguments(options)) {
            // The arguments go to the program as a list, with no shell to strip the quotes:
            // -LOGDIR="/tmp/a b" arrives as the single argument -LOGDIR=/tmp/a b.
            argument.erase(std::remove(argument.begin(), argument.end(), '"'), argument.end());
            arguments.push_back(std::move(argument));
        }
        if (!launchDetached(path, arguments)) {
            // Saved at once, before the logging calls can change errno.
            const int error = errno;
            KV_ERROR("Failed to create the %s Process: err=%d - \"%s\"", kServerProductName, error,
                     kivora::win32ErrorText(error).c_str());
            return false;
        }
    }

    // A signal or, in rounds 0 to 4, a timeout leads to another connect attempt, because the
    // server may be up although its event was missed. A cancelled wait ends the attempts.
    const auto status = startupEvent->wait(m_timing.startupEventWaitMs, &m_cancel.handle());
    if (status == kivora::platform::WaitStatus::Signalled)
        return true;
    if (status == kivora::platform::WaitStatus::Quit)
        return false;
    if (round >= 1)
        KV_ERROR("Did not hear from server after startup. Retry Count: %d", round);
    return round < 5;
}

bool VexalClient::restart(VersionEntry& serverVersion, VersionEntry& clientVersion, std::string& errorText)
{
    // The readiness poll makes requests, which take the connection lock: it
    // is stopped before the lock is held, or joining it would wait for ever.
    stopPollForServerReady();
    // Held from the teardown until startCore releases it before registering, so no other thread
    // can use the connection while it is being replaced. If the start fails earlier, the lock is
    // released when this method returns.
    kivora::RaiiCriticalSection held(&connectionLock());
    KV_STATUS("Closing all connections with the %s...", kServerProductName);
    quit();
    destroyChannels();
    closeConnectionLocked();
    // Must follow quit(): a quit request left standing would stop the event thread that startCore
    // creates next.
    m_quitEvent.reset();
    clearRegistration(-1);
    return Start(serverVersion, clientVersion, errorText, &held);
}

void VexalClient::threadResetManager(VexalClient* client)
{
    KV_DEV_STATUS("Attempting to reconnect with the %s", kServerProductName);
    VersionEntry server{};
    VersionEntry clientVersion{};
    std::string text;
    client->restart(server, clientVersion, text);
    // Cleared whether or not the restart succeeded, so that a failed reconnect does not block a
    // later one.
    client->setResetting(false);
}

bool VexalClient::startResetManager()
{
    std::thread previous;
    {
        std::lock_guard lock(m_monitorMutex);
        if (m_destroying)
            return false;
        // Assigning to a std::thread that is still joinable ends the process, so the old handle is
        // moved out first. If no new thread can be created it is put back, and the destructor can
        // still join it.
        previous = std::move(m_resetThread);
        try {
            m_resetThread = std::thread(&VexalClient::threadResetManager, this);
            setThreadName(m_resetThread.native_handle(), "threadResetManager");
        } catch (...) {
            KV_DEV_ERROR("Could not create server reset manager thread");
            m_resetThread = std::move(previous);
            return false;
        }
    }
    // The previous reconnect has cleared the resetting flag: it is ending.
    if (previous.joinable())
        previous.join();
    return true;
}

// Stops the poll first, as it makes requests, and then the listener. The unregister message needs
// the open connection and so comes before the close; the event thread ends last. The listener
// object itself stays until destroyChannels().
void VexalClient::quit()
{
    stopPollForServerReady();
    {
        std::lock_guard lock(m_channelMutex);
        if (m_listener)
            m_listener->quit();
    }
    if (isConnectedToServer()) {
        sendUnRegister();
        closeConnection();
    }
    VexalThread::quit();
}

void VexalClient::destroyChannels()
{
    std::unique_ptr<IpcListener> listener;
    {
        std::lock_guard lock(m_channelMutex);
        // Once the pointer is moved out, getConnectionStatistics finds no listener and returns
        // false.
        listener = std::move(m_listener);
    }
    if (listener)
        listener->quit();
}

// ---- event thread -------------------------------------------------------

std::optional<kivora::platform::WaitItem> VexalClient::threadSetup(uint64_t)
{
    // Raising the thread's priority needs privileges here; it runs at the
    // normal one.
    return getEventSignal().waitItem();
}

int VexalClient::threadWorker()
{
    processEvents();
    return 0;
}

// Runs on the event thread, from processEvents. An event of another type is logged and dropped.
void VexalClient::onEvent(const VexalEvent& event)
{
    if (const auto* received = dynamic_cast<const IpcListenerEvent*>(&event)) {
        processMessage(received->getMessage(), received->getWrittenLength());
        return;
    }
    KV_DEV_ERROR("Unknown event %s received.", typeid(event).name());
}

bool VexalClient::getConnectionStatistics(ClientConnectionStatistics& statistics)
{
    statistics = ClientConnectionStatistics{};
    // Keeps the listener from being replaced or destroyed while its averages are read. Values 5 to
    // 7 come from the listener and 8 to 10 from the client; without a listener none of them is
    // filled in.
    std::lock_guard lock(m_channelMutex);
    if (!m_listener)
        return false;
    statistics.values[5] = m_listener->getAveragePeriod();
    statistics.values[6] = m_listener->getAverageWorkTime();
    statistics.values[7] = m_listener->getAverageTime();
    statistics.values[8] = getStatisticsValue2();
    statistics.values[9] = getStatisticsValue1();
    statistics.values[10] = getAverageWriteTime();
    return true;
}

}  // namespace mvr
