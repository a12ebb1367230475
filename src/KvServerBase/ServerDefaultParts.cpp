/*
 * Supplies the factories from which the server builds its real neighbours, and adapts the IPC
 * listener to the interface the server expects. Filling the parts creates no neighbour; each
 * object comes into being when the server calls its factory, which passes on the owner and the
 * neighbours it was given.
 */
#include "KvServerBase/ServerDefaultParts.h"

#include "Internal/Common/Helpers.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Board/ServerBfinMessenger.h"
#include "KvServerBase/BoardAddresses.h"
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/Station/FennaState.h"
#include "KvServerBase/Stylus/StylusState.h"
#include "KvServerBase/Tracking/ModuleTracking.h"
#include "KvServerBase/VexalServer.h"
#include "KvVexalBase/IpcListener.h"
#include "KvVexalBase/PeerUser.h"
#include "Platform/Environment/Environment.h"

namespace mvr {

// The mailbox name also determines the TCP port. listenerOptions is static, so it can be called
// here while the object is still being built.
ServerIpcListener::ServerIpcListener(const std::string& mailbox, VexalServer& owner)
    : m_listener(std::make_unique<IpcListener>(mailbox, &owner, kivora::mailboxNameToPort(mailbox), listenerOptions()))
{
}

IpcListener::Options ServerIpcListener::listenerOptions()
{
    IpcListener::Options options;
    // Only the server's own user, root and the "kivora" group are served.
    options.acceptFilter = servedUserFilter("client listener");
    return options;
}

// Stops the listener before m_listener destroys it. After an explicit quit() this is a second call
// on the same listener.
ServerIpcListener::~ServerIpcListener() { m_listener->quit(); }

void ServerIpcListener::quit() { m_listener->quit(); }
double ServerIpcListener::getAveragePeriod() const { return m_listener->getAveragePeriod(); }
double ServerIpcListener::getAverageWorkTime() const { return m_listener->getAverageWorkTime(); }
double ServerIpcListener::getAverageTime() const { return m_listener->getAverageTime(); }

BfinMessenger::Options boardMessengerOptions()
{
    BfinMessenger::Options options;
    const std::optional<std::string> variable = kivora::platform::getEnv(kBoardScpPortVariable);
    // Points into variable, which must therefore live until the warning below is written; null
    // when the environment variable is not set.
    const char* text = variable ? variable->c_str() : nullptr;
    bool valid = true;
    // The returned port is stored whether or not the text was valid; valid only decides about the
    // warning.
    options.fileTransfer.scp.port = boardScpPortFrom(text, &valid);
    if (!valid)
        KV_WARN("%s=\"%s\" is not a port (1-65535); the board's SCP transfers use port 22",
                    kBoardScpPortVariable, text);
    return options;
}

VexalServerParts defaultServerParts()
{
    VexalServerParts parts;
    parts.listener = [](const std::string& mailbox, VexalServer& owner) -> std::unique_ptr<ServerClientListener> {
        return std::make_unique<ServerIpcListener>(mailbox, owner);
    };
    // The unnamed int is the port, which this factory ignores; only the address is passed on.
    parts.boardMessenger = [](const std::string& address, int, VexalServer& owner, ServerStylusState* stylus,
                              ServerFennaState* fenna,
                              unsigned char* boardLinkUp) -> std::unique_ptr<ServerBoardMessenger> {
        // The options are built on each call, so the environment variable is read when the
        // messenger is created, not when the parts are assembled.
        return std::make_unique<ServerBfinMessenger>(address, owner, stylus, fenna, boardLinkUp,
                                                     boardMessengerOptions());
    };
    // The context must carry a server, as it is dereferenced unchecked. The listener may be
    // missing, and the handler then gets a null transport.
    parts.messageHandler = [](const MessageHandlerContext& c) -> std::unique_ptr<ServerMessageHandler> {
        return std::make_unique<IpcMsgHandlerServer>(*c.server, c.boardMessenger, c.stylusState, c.fennaState,
                                                     c.boardLinkUp, c.sessionGuid,
                                                     c.listener ? c.listener->ipcListener() : nullptr);
    };
    parts.stylusState = [](VexalServer& owner) -> std::unique_ptr<ServerStylusState> {
        return std::make_unique<StylusState>(owner);
    };
    parts.fennaState = [](VexalServer& owner) -> std::unique_ptr<ServerFennaState> {
        return std::make_unique<FennaState>(owner);
    };
    // Runs on the thread of whoever calls it; settingsPath and timerPeriodMs keep their defaults.
    parts.startTracking = [](const TrackingStartContext& context) { startModuleTracking(context); };
    return parts;
}

}  // namespace mvr
