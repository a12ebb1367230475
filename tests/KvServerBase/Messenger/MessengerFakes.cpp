#include "MessengerFakes.h"

#include "Internal/Reporting/Logger.h"
#include "KvVexalBase/VexalEvents.h"

#include <cstring>

namespace mvrtest {

namespace {
std::mutex g_logMutex;
std::vector<std::string> g_log;

void captureLog(const char*, int, const char*, int, int, bool, const char* message)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.emplace_back(message);
}

// Built afresh for both adding and removing, so the two calls pass the same id and function.
kivora::Logger::LogMsgCallback hook()
{
    kivora::Logger::LogMsgCallback h;
    h.id = {0xB2, 0x02};
    h.function = captureLog;
    return h;
}
} // namespace

void clearLog()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
}

void startLogCapture()
{
    clearLog();
    kivora::Logger::getInstance()->addCallback(hook());
}

void stopLogCapture()
{
    kivora::Logger::getInstance()->removeCallback(hook());
}

// Counts lines equal to the whole text; logContains accepts a part of a line.
size_t logCount(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return size_t(std::count(g_log.begin(), g_log.end(), text));
}

bool logContains(const std::string& part)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return std::any_of(g_log.begin(), g_log.end(),
                       [&](const std::string& l) { return l.find(part) != l.npos; });
}

std::vector<std::string> logLines()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

FakeServer::FakeServer() : m_thread([this] { run(); }) {}

// The thread uses this object's members, so it has to be joined before they are destroyed.
FakeServer::~FakeServer()
{
    m_stop.set();
    m_thread.join();
}

// Taking the lock waits out a batch in progress, so after a null call returns the old messenger
// can be destroyed. The wake makes the thread look again at events queued while no messenger was
// set.
void FakeServer::setMessenger(mvr::BfinMessenger* messenger)
{
    std::lock_guard<std::mutex> lock(m_forwardMutex);
    m_messenger = messenger;
    m_wake.set();
}

// Drains the queue on the caller's thread, with the lock keeping run() out. Events of the other
// kinds are still recorded.
void FakeServer::discardQueuedEvents()
{
    std::lock_guard<std::mutex> lock(m_forwardMutex);
    mvr::BfinMessenger* held = m_messenger;
    m_messenger = nullptr;
    processEvents();  // board events go nowhere without a messenger
    m_messenger = held;
}

// Events are handed over in batches while a messenger is set; without one
// they stay queued for the next.
void FakeServer::run()
{
    while (true) {
        int r = kivora::platform::waitForAny({m_stop.waitItem(), m_wake.waitItem(), getEventSignal().waitItem()},
                                             kivora::platform::kInfinite);
        // Stop is first in the wait list, so 0 means stop; a negative result ends the thread too.
        if (r <= 0)
            return;
        std::lock_guard<std::mutex> lock(m_forwardMutex);
        if (m_messenger)
            processEvents();
    }
}

// Runs with m_forwardMutex held.
void FakeServer::onEvent(const mvr::VexalEvent& event)
{
    // Forwarded before m_mutex is taken: a messenger that answers from inside onEvent through
    // postMessageToClient would otherwise lock the same mutex twice and hang.
    if (dynamic_cast<const mvr::BfinEvent*>(&event) || dynamic_cast<const mvr::BfinConnectEvent*>(&event)) {
        if (m_messenger)
            m_messenger->onEvent(event);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto* g = dynamic_cast<const mvr::GlimraOfMarlixesEvent*>(&event))
        m_codes.push_back(g->getCode());
    else if (dynamic_cast<const mvr::BfinLrDetectDoneEvent*>(&event))
        ++m_lrDone;
}

void FakeServer::postPowerButtonEvent(double, int32_t state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_power.push_back(state);
}

// A message to another client id is refused and leaves no record.
bool FakeServer::postMessageToClient(int32_t clientId, mvr::IpcMessage& message)
{
    if (clientId != knownClient.load())
        return false;
    Reply r{clientId, message.sequenceNumber, message.messageId, message.payloadSize, 0};
    // The first four payload bytes become the reply's state.
    std::memcpy(&r.state, message.payload, sizeof r.state);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.push_back(r);
    return true;
}

std::vector<int32_t> FakeServer::glimraCodes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_codes;
}

std::vector<FakeServer::Reply> FakeServer::replies()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replies;
}

std::vector<int32_t> FakeServer::powerStates()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_power;
}

// Empties the recorded lists and the done count only; events still queued and the public counters
// keep their values.
void FakeServer::clearRecords()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_codes.clear();
    m_replies.clear();
    m_power.clear();
    m_lrDone = 0;
}

size_t FakeServer::lrDoneCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lrDone;
}

} // namespace mvrtest
