// The neighbours the product server is built with. Each library that brings
// a neighbour (board link, stylus and station state, message handler,
// tracking start-up) fills its part here once it exists; until then that
// part stays empty and the server runs without it.
#pragma once

#include "KvServerBase/Board/BfinMessenger.h"
#include "KvServerBase/ServerNeighbours.h"
#include "KvVexalBase/IpcListener.h"

namespace mvr {

class IpcListener;

// The client listener on its TCP port (50010 for the server's mailbox).
class ServerIpcListener : public ServerClientListener {
public:
    ServerIpcListener(const std::string& mailbox, VexalServer& owner);
    ~ServerIpcListener() override;
    void quit() override;
    double getAveragePeriod() const override;
    double getAverageWorkTime() const override;
    double getAverageTime() const override;
    IpcListener* ipcListener() override { return m_listener.get(); }

    // The listener's options: the peer-user check on every connection.
    static IpcListener::Options listenerOptions();

private:
    std::unique_ptr<IpcListener> m_listener;
};

// The board link's options from the settings: the SCP port of
// "KIVORA_BOARD_SCP_PORT" (a malformed value is logged and port 22 kept).
BfinMessenger::Options boardMessengerOptions();

VexalServerParts defaultServerParts();

}  // namespace mvr
