/*
 * Answers tracking clients over the real message transport. The listener posts each received
 * message as an event to this object, whose own thread takes it through onEvent to handle: there
 * it is logged, offered to the script and, if the script declines, given a default answer. Answers
 * go out through a sender kept per socket since registration, at once or through a timer thread
 * that also sends the pings. One mutex guards senders, script and log, another the delayed
 * answers. A script may call back into the server, so it runs with neither held.
 */
#include "FakeServer.h"

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VexalEvents.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace clienttest {

using namespace mvr;

FakeServer::FakeServer(const Options& options)
    : m_options(options), m_pingEnabled(options.pingEnabled), m_ready(options.ready)
{
}

// Ends the threads while the members they use still exist. It may follow an explicit stop(), so a
// missing listener and a joined timer are tolerated.
FakeServer::~FakeServer()
{
    stop();
}

bool FakeServer::start()
{
    // Cleared before the thread is created, so that a quit signal from an earlier run does not
    // carry over.
    m_quitEvent.reset();
    {
        std::lock_guard lock(m_mutex);
        // Only the log and its order start afresh. The counts per id and the next client id run on
        // over a restart.
        m_requests.clear();
        m_nextOrder = 0;
    }
    if (!create("FakeServer"))
        return false;
    // Set before the timer thread starts; left true from an earlier stop(), it would end the loop
    // at once.
    m_timerStop = false;
    m_timer = std::thread([this] { timerLoop(); });
    m_listener = std::make_unique<IpcListener>(kIpcServerMailbox, this, 1);
    // Waits up to about 10 seconds (2000 times 5 ms) for the listener to report the port. After a
    // false return the threads still run until stop().
    for (int i = 0; i < 2000; ++i) {
        if (m_listener->getListenPortNum() == 50010)
            return true;
        usleep(5000);
    }
    return false;
}

// The order matters: first the source of new messages, then the timer and event threads that send,
// and the senders last, when neither thread can use them any more.
void FakeServer::stop()
{
    if (m_listener) {
        m_listener->quit();
        m_listener.reset();
    }
    {
        std::lock_guard lock(m_timerMutex);
        m_timerStop = true;
        // Answers still waiting for their time are dropped, not sent early.
        m_delayed.clear();
    }
    m_timerWake.notify_all();
    if (m_timer.joinable())
        m_timer.join();
    quit();
    std::map<int, std::unique_ptr<IpcClient>> senders;
    {
        // Taken out under the lock and closed after it, so no connection is closed with m_mutex
        // held.
        std::lock_guard lock(m_mutex);
        senders.swap(m_senders);
    }
    for (auto& [socket, sender] : senders)
        sender->closeConnection();
}

// Holds from the next request on. A request being handled keeps its copy of the old script, so
// whatever that script captured must outlive the call.
void FakeServer::setScript(Script script)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

void FakeServer::setReady(ReadyFlags ready)
{
    std::lock_guard lock(m_mutex);
    m_ready = ready;
}

// Counts since construction; clearRequests() does not lower it.
int FakeServer::count(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_counts.find(id);
    return found == m_counts.end() ? 0 : found->second;
}

std::vector<FakeServer::Request> FakeServer::requests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<FakeServer::Request> FakeServer::requests(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    std::vector<Request> out;
    for (const Request& r : m_requests)
        if (r.id == id)
            out.push_back(r);
    return out;
}

void FakeServer::clearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Registered connections only: one that has connected but not yet registered is not counted.
int FakeServer::clientCount()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_senders.size());
}

// The thread sleeps on the event signal and wakes when the listener posts an event.
std::optional<kivora::platform::WaitItem> FakeServer::threadSetup(uint64_t)
{
    return getEventSignal().waitItem();
}

int FakeServer::threadWorker()
{
    processEvents();
    return 0;
}

void FakeServer::onEvent(const VexalEvent& event)
{
    if (const auto* received = dynamic_cast<const IpcListenerEvent*>(&event))
        handle(received->getMessage(), received->getSocket());
}

// A socket without a sender drops the message, as when a delayed answer outlives its client. The
// lock is held while posting, so handle() cannot remove the sender meanwhile.
void FakeServer::send(int socket, IpcMessage& message)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_senders.find(socket);
    if (found != m_senders.end())
        found->second->postMessage(message);
}

// The sequence number is copied because the client finds the waiting request by it. A payload
// larger than the message's buffer is cut to fit.
void FakeServer::reply(int socket, const IpcMessage& request, uint32_t replyId, const void* payload, size_t size,
                       int delayMs)
{
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    message->messageId = replyId;
    message->sequenceNumber = request.sequenceNumber;
    message->c2sSendTime = request.c2sSendTime;
    message->c2sReceiveTime = request.c2sReceiveTime;
    if (payload && size)
        std::memcpy(message->payload, payload, std::min(size, sizeof message->payload));
    if (delayMs <= 0) {
        send(socket, *message);
        return;
    }
    {
        std::lock_guard lock(m_timerMutex);
        // Keyed by due time. A multimap, since two answers may be due at the same moment and both
        // must go out.
        m_delayed.emplace(kivora::getPerformanceTimeMs() + delayMs, Delayed{socket, std::move(message)});
    }
    // The timer may be asleep until a later moment than this answer's.
    m_timerWake.notify_all();
}

void FakeServer::broadcast(uint32_t id, const void* payload, size_t size)
{
    auto message = std::make_unique<IpcMessage>();
    std::lock_guard lock(m_mutex);
    for (auto& [socket, sender] : m_senders) {
        // Built anew for each client, so nothing left in it by one post reaches the next client.
        message->clear();
        message->messageId = id;
        if (payload && size)
            std::memcpy(message->payload, payload, std::min(size, sizeof message->payload));
        sender->postMessage(*message);
    }
}

// Each round collects what is due, sends it with the timer lock released, and otherwise sleeps
// until the next ping or answer.
void FakeServer::timerLoop()
{
    double nextPing = kivora::getPerformanceTimeMs() + m_options.pingPeriodMs;
    std::unique_lock lock(m_timerMutex);
    while (!m_timerStop) {
        const double now = kivora::getPerformanceTimeMs();
        std::vector<Delayed> due;
        while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
            due.push_back(std::move(m_delayed.begin()->second));
            m_delayed.erase(m_delayed.begin());
        }
        // A period of 0 turns pings off. The next one is counted from now, so pings missed during
        // a stall are not made up.
        const bool ping = m_options.pingPeriodMs > 0 && now >= nextPing;
        if (ping)
            nextPing = now + m_options.pingPeriodMs;
        if (!due.empty() || ping) {
            // Sending takes m_mutex; without the release, reply() would have to wait for the sends
            // to finish.
            lock.unlock();
            for (Delayed& d : due)
                send(d.socket, *d.message);
            if (ping)
                broadcast(S2C_PING, nullptr, 0);
            lock.lock();
            // Time has passed and stop() may have been called, so the round starts again instead
            // of sleeping on old values.
            continue;
        }
        double wakeAt = m_options.pingPeriodMs > 0 ? nextPing : now + 1000.0;
        if (!m_delayed.empty())
            wakeAt = std::min(wakeAt, m_delayed.begin()->first);
        // With a ping due in 200 ms and an answer in 50 ms it sleeps 50.1 ms. The extra 100
        // microseconds make up for the cut-off fraction, which could wake it just short of the due
        // time.
        m_timerWake.wait_for(lock, std::chrono::microseconds(static_cast<long>((wakeAt - now) * 1000.0) + 100));
    }
}

void FakeServer::handle(const IpcMessage& request, int socket)
{
    Script script;
    ReadyFlags ready;
    const kivora::Clock& clock = m_options.clock ? *m_options.clock : kivora::Clock::system();
    {
        // Count, log entry and order are taken in one step, together with copies of script and
        // readiness, so they agree with each other.
        std::lock_guard lock(m_mutex);
        ++m_counts[request.messageId];
        Request logged;
        logged.id = request.messageId;
        // The announced size comes from the message, so it is limited to the bytes the buffer has.
        const size_t size = std::min<size_t>(request.payloadSize, sizeof request.payload);
        logged.payload.assign(request.payload, request.payload + size);
        logged.order = m_nextOrder++;
        logged.timeMs = clock.nowMs();
        logged.socket = socket;
        m_requests.push_back(std::move(logged));
        script = m_script;
        ready = m_ready;
    }
    if (request.messageId == IPC_CONNECTION_CLOSED) {
        // Declared outside the locked block, so the sender is destroyed after the lock is
        // released. A closed connection is logged but never shown to the script.
        std::unique_ptr<IpcClient> sender;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_senders.find(socket);
            if (found != m_senders.end()) {
                sender = std::move(found->second);
                m_senders.erase(found);
            }
        }
        return;
    }
    if (request.messageId == C2S_REGISTER) {
        RegisterRequestRecord record;
        std::memcpy(&record, request.payload, sizeof record);
        {
            // Done before the script runs, so a script can answer a registration itself. A
            // repeated registration on one socket keeps its first sender.
            std::lock_guard lock(m_mutex);
            if (!m_senders.count(socket)) {
                auto sender = std::make_unique<IpcClient>();
                sender->ipcAttach(socket, record.name, "localhost");
                m_senders.emplace(socket, std::move(sender));
            }
        }
    }
    if (script && script(*this, request, socket))
        return;

    switch (request.messageId) {
    case C2S_REGISTER: {
        RegisterAckRecord ack{};
        // A refusal uses up no id; accepted clients get 1, 2 and so on.
        ack.clientId = m_options.refuse ? -1 : m_nextId.fetch_add(1);
        gethostname(ack.serverComputerName, sizeof ack.serverComputerName - 1);
        ack.serverVersion.major = 4;
        ack.serverVersion.minor = 3;
        ack.serverVersion.revision = 38822;
        std::snprintf(ack.serverVersion.description, sizeof ack.serverVersion.description, "Fake tracking server");
        ack.imageListener = 1;
        if (m_options.refuse)
            std::snprintf(ack.refusalText, sizeof ack.refusalText, "Version: S(%d.%d)!=C(%d.%d)", 4, 3, 4, 2);
        reply(socket, request, S2C_REGISTER_ACK, &ack, sizeof ack);
        break;
    }
    case C2S_GET_PING_ENABLE: {
        const int32_t on = m_pingEnabled.load() ? 1 : 0;
        reply(socket, request, S2C_PING_ENABLE_STATE, &on, sizeof on);
        break;
    }
    case C2S_GET_SERVER_STATUS: {
        ServerStatusRecord status{};
        status.ready = ready;
        reply(socket, request, S2C_SERVER_STATUS, &status, sizeof status);
        break;
    }
    case C2S_GET_SERVER_INFO: {
        ServerInfoRecord info{};
        std::snprintf(info.channelName, sizeof info.channelName, "fake-session");
        reply(socket, request, S2C_SERVER_INFO, &info, sizeof info);
        break;
    }
    case C2S_GET_VERSION_COLLECTION: {
        VersionCollection collection{};
        collection.entries[0].major = 4;
        collection.entries[0].minor = 3;
        // The revision is the number of such requests so far, this one included, so a test can
        // tell a cached answer from a fresh one.
        collection.entries[0].revision = static_cast<uint32_t>(count(C2S_GET_VERSION_COLLECTION));
        reply(socket, request, S2C_VERSION_COLLECTION, &collection, sizeof collection);
        break;
    }
    case C2S_GET_VELMORA_STATE: {
        uint8_t state[kStationStateRecordSize];
        // Every byte holds the request count: the third request gives a record full of 3s. Only
        // the low 8 bits are kept.
        std::memset(state, count(C2S_GET_VELMORA_STATE) & 0xFF, sizeof state);
        reply(socket, request, S2C_VELMORA_STATE, state, sizeof state);
        break;
    }
    case C2S_GET_CLIENT_COUNT:
        // Echoes the request's token, so a test can tell replies apart.
        reply(socket, request, S2C_CLIENT_COUNT, request.payload, 4);
        break;
    case C2S_GET_TRACKING_FLAGS: {
        const int32_t flags[4] = {1, 1, 0, 0};
        reply(socket, request, S2C_TRACKING_FLAGS, flags, sizeof flags);
        break;
    }
    // Other requests are logged but get no answer, so a client waiting for one runs into its
    // timeout.
    default:
        break;
    }
}

// ---- log capture --------------------------------------------------------

}  // namespace clienttest
