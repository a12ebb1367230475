// The one system-client session that the SDK core's parts share: a client
// named "KivoraSdk", created and connected on the first acquire and
// destroyed when the last holder releases it.
#pragma once

#include "Tidewell/SystemClientStub/OsWrappers.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <string>

namespace kivora {

class SystemClientSession {
public:
    static constexpr const char* kClientName = "KivoraSdk";

    explicit SystemClientSession(std::string clientName = kClientName);
    SystemClientSession(const SystemClientSession&) = delete;
    SystemClientSession& operator=(const SystemClientSession&) = delete;

    // The core's session; it lives as long as the process and never
    // destroys a client on its own.
    static SystemClientSession& shared();

    // The shared client, created and connected (to the local tracking
    // server) when needed, with one use counted. Null, with no use counted,
    // when it could not be created or connected; the next acquire tries
    // again. Callers test the handle with scIsValidHandle.
    SystemClientHandle acquire();
    // Gives one use back; the last one destroys the client. Ignored for an
    // invalid handle or one that is not the shared client.
    void release(SystemClientHandle handle);

    const std::string& clientName() const { return m_clientName; }
    int useCount();
    SystemClientHandle client();

private:
    bool ensureConnected();

    const std::string m_clientName;
    os::Mutex m_lock;
    SystemClientHandle m_client = nullptr;
    int m_useCount = 0;
};

} // namespace kivora
