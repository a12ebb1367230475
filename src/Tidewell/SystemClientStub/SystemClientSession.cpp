#include "Tidewell/SystemClientStub/SystemClientSession.h"

namespace kivora {

namespace {

constexpr uint32_t kErrorTextSize = 1024;

bool reportsConnected(SystemClientHandle client)
{
    bool connected = false;
    return scIsConnected(client, &connected) == SCTW_OK && connected;
}

} // namespace

SystemClientSession::SystemClientSession(std::string clientName) : m_clientName(std::move(clientName)) {}

SystemClientSession& SystemClientSession::shared()
{
    // Never destroyed: holders may release during the process's exit.
    static SystemClientSession* const session = new SystemClientSession();
    return *session;
}

// Under the lock.
bool SystemClientSession::ensureConnected()
{
    if (scIsValidHandle(m_client))
        return true;
    m_client = scCreateSystemClient(m_clientName.c_str());
    if (!scIsValidHandle(m_client)) {
        m_client = nullptr;
        return false;
    }
    if (reportsConnected(m_client))
        return true;
    // The local tracking server; the outcome is read back below, the error
    // text is not used.
    char errorText[kErrorTextSize] = {};
    scConnectWithError(m_client, nullptr, kErrorTextSize, errorText);
    if (reportsConnected(m_client))
        return true;
    scDestroySystemClient(m_client);
    m_client = nullptr;
    return false;
}

SystemClientHandle SystemClientSession::acquire()
{
    os::ScopedLock lock(m_lock);
    if (!ensureConnected())
        return nullptr;
    ++m_useCount;
    return m_client;
}

void SystemClientSession::release(SystemClientHandle handle)
{
    if (!scIsValidHandle(handle))
        return;
    os::ScopedLock lock(m_lock);
    // Compared under the lock: a concurrent last release may be destroying it.
    if (handle != m_client || m_useCount <= 0)
        return;
    if (--m_useCount == 0) {
        scDestroySystemClient(m_client);
        m_client = nullptr;
    }
}

int SystemClientSession::useCount()
{
    os::ScopedLock lock(m_lock);
    return m_useCount;
}

SystemClientHandle SystemClientSession::client()
{
    os::ScopedLock lock(m_lock);
    return m_client;
}

} // namespace kivora
