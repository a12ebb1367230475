/*
 * Implements the call log, the log-level queries and the larger fake methods, and builds the set
 * of factories a server is made from. FakeParts::make wraps each fake in a factory that passes it
 * the shared CallLog, so entries from all of them land in one sequence in the order they happened.
 * Each entry is a short text such as "handler.power(1)", holding the method and the arguments a
 * test cares about. Tests then read that sequence through calls, count and indexOf, which match
 * whole entries and not parts of them.
 */
#include "ServerFakes.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Internal/Reporting/Logger.h"
#include "KvServerBase/VexalServerEvents.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEvents.h"

namespace fakes {

void CallLog::add(const std::string& call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
}

std::vector<std::string> CallLog::calls() const
{
    // The copy is made under the lock, so the caller can walk it while other threads keep adding.
    std::lock_guard lock(m_mutex);
    return m_calls;
}

size_t CallLog::count(const std::string& call) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), call));
}

int CallLog::indexOf(const std::string& call) const
{
    // With entries a, b, a, looking for b gives 1 and looking for a gives 0. An absent call gives
    // -1, which is below every real index, so an ordering check must also establish that the
    // earlier call is present.
    std::lock_guard lock(m_mutex);
    const auto it = std::find(m_calls.begin(), m_calls.end(), call);
    return it == m_calls.end() ? -1 : static_cast<int>(it - m_calls.begin());
}

bool LogCapture::containsAtLevel(const std::string& text, int level) const
{
    // One local snapshot supplies both ends of the range. The level must be equal, not merely at
    // least as high.
    const auto all = records();
    return std::any_of(all.begin(), all.end(), [&](const LogLine& l) {
        return l.level == level && l.message.find(text) != std::string::npos;
    });
}

size_t LogCapture::countAtLevel(int level) const
{
    const auto all = records();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const LogLine& l) { return l.level == level; }));
}

void FakeMessageHandler::processMessage(const mvr::IpcMessage& message, size_t, int socket)
{
    // The entry is written before the count changes, so whoever sees the new count also finds the
    // message in the log. Two registrations and one close leave 1, and a close at zero leaves 0.
    m_log.add("handler.message(" + std::to_string(message.messageId) + "," + std::to_string(socket) + ")");
    if (message.messageId == mvr::C2S_REGISTER)
        ++clients;
    else if (message.messageId == mvr::IPC_CONNECTION_CLOSED && clients > 0)
        --clients;
}

void FakeMessageHandler::onPowerButtonEvent(const mvr::BfinPowerButtonEvent& e)
{
    m_log.add("handler.power(" + std::to_string(e.getValue()) + ")");
}

void FakeMessageHandler::FireStylusButtonEvent(const mvr::StylusButtonEvent& e)
{
    m_log.add("handler.button(" + std::to_string(e.getButton()) + ")");
}

void FakeMessageHandler::FireStylusTapEvent(const mvr::StylusTapEvent& e)
{
    // The sleep holds up the calling thread and comes before the entry, so a tap appears in the
    // log only once its delay is over.
    if (tapDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(tapDelayMs.load()));
    m_log.add("handler.tap(" + std::to_string(e.getKind()) + ")");
}

void FakeMessageHandler::storeTrackingDataItem(const mvr::IpcMessage& record)
{
    m_log.add("handler.trackingData(" + std::to_string(record.messageId) + ")");
}

// The factories capture this, so the FakeParts object must outlive every use of the returned
// parts. The flags and plain values are read here, so set them before calling.
mvr::VexalServerParts FakeParts::make()
{
    mvr::VexalServerParts parts;
    parts.settingsPath = settingsPath;
    parts.timerPeriodMs = timerPeriodMs;
    parts.stylusState = [this](mvr::VexalServer&) { return std::make_unique<FakeStylusState>(log); };
    parts.fennaState = [this](mvr::VexalServer&) { return std::make_unique<FakeFennaState>(log); };
    if (withListener) {
        parts.listener = [this](const std::string& mailbox, mvr::VexalServer&) {
            log.add("listener.create(" + mailbox + ")");
            return std::make_unique<FakeListener>(log);
        };
    }
    parts.messageHandler = [this](const mvr::MessageHandlerContext& context) {
        // Records which neighbours the context held when the handler was made, for example
        // "handler.create(noboard,listener)".
        log.add(std::string("handler.create(") + (context.boardMessenger ? "board" : "noboard") + "," +
                (context.listener ? "listener" : "nolistener") + ")");
        auto h = std::make_unique<FakeMessageHandler>(log);
        // The raw pointer is taken before ownership leaves with the return, and is valid only
        // while the new owner keeps the handler.
        handler = h.get();
        return h;
    };
    // Without the flag the boardMessenger factory is left as the parts type initialises it.
    if (withBoardFactory) {
        parts.boardMessenger = [this](const std::string& address, int port, mvr::VexalServer&,
                                      mvr::ServerStylusState*, mvr::ServerFennaState*, unsigned char* linkUp) {
            log.add("messenger.create(" + address + "," + std::to_string(port) + ")");
            *linkUp = 0;
            auto m = std::make_unique<FakeBoardMessenger>(log);
            messenger = m.get();
            return m;
        };
    }
    parts.startTracking = startTracking;
    return parts;
}

}  // namespace fakes
