// The product server with its default parts (listener on 50010 and the
// client message handler), run in the test process.
#pragma once

#include "TestSupport.h"

#include "KvServerBase/ServerDefaultParts.h"
#include "KvServerBase/VexalServer.h"

namespace sctest {

class ProductServer : public mvr::VexalServer {
public:
    // The server's settings file is written into folder. Without the
    // tracking start the test attaches its own tracking stand-in, which no
    // start-up thread replaces.
    explicit ProductServer(const kvtest::TempDir& folder, bool startTracking = true)
        : mvr::VexalServer(nullptr, 0, nullptr, nullptr, "VexalIpc", "", 7772, false, parts(folder, startTracking))
    {
    }
    ~ProductServer() override { quit(); }
    void shutdownHook() override {}

private:
    static mvr::VexalServerParts parts(const kvtest::TempDir& folder, bool startTracking)
    {
        mvr::VexalServerParts parts = mvr::defaultServerParts();
        if (!startTracking)
            parts.startTracking = nullptr;
        parts.settingsPath = folder.file("kvtracker_settings.xml");
        kvtest::writeFile(parts.settingsPath, "<KVTRACKER_PARAMETERS></KVTRACKER_PARAMETERS>");
        return parts;
    }
};

} // namespace sctest
