// The product server with a board, for tests where the control panel's
// connection must get ready.
#pragma once

#include "BoardSimulator/BoardSimulator.h"
#include "KvServerBase/Clients/IpcMsgHandlerServer.h"
#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/VexalServer.h"
#include "TestSupport.h"

namespace cptest {

// The product server with its default parts and the board at 127.0.0.1,
// where the test runs the board simulator: its board and version data get
// ready, so the control panel's readiness (mask 9) holds.
class StationServer : public mvr::VexalServer {
public:
    explicit StationServer(const kvtest::TempDir& folder)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", "127.0.0.1", 7772, false, parts(folder))
    {
    }
    ~StationServer() override { quit(); }
    void shutdownHook() override {}

    // Waits until the board link is up and the version data is known. The
    // version collection is refreshed as the server does once its tracking
    // module runs (there is none here).
    bool waitUntilReady(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        auto* handler = dynamic_cast<mvr::IpcMsgHandlerServer*>(getMessageHandler());
        if (!handler)
            return false;
        return kvtest::waitFor(
            [&] {
                const mvr::ReadyFlags ready = handler->serverStatus().ready;
                if (!ready.versionReady)
                    handler->RefreshVersionCollection();
                return ready.stationReady && ready.versionReady;
            },
            limit);
    }

private:
    static mvr::VexalServerParts parts(const kvtest::TempDir& folder)
    {
        mvr::VexalServerParts parts = mvr::defaultServerParts();
        parts.settingsPath = folder.file("kvtracker_settings.xml");
        kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS></KVTRACKER_PARAMETERS>");
        return parts;
    }
};

} // namespace cptest
