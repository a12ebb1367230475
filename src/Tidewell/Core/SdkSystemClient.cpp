/*
 * Forwards the calls of the two system-client interfaces to the system-client stub and hands the
 * stub's status back unchanged. The class stores nothing: sessions come from the one shared
 * SystemClientSession and go back to it, and the caller passes the session into the calls that
 * need one. The EDID and local-hardware queries take no session.
 */
#include "Tidewell/Core/SdkSystemClient.h"

#include "Tidewell/SystemClientStub/SystemClientSession.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

namespace kivora {

SdkSystemClient& SdkSystemClient::instance()
{
    // Built on the first call, which C++ guards against concurrent callers, and alive until the
    // program exits, so the plain pointers kept in TidewellServices stay good.
    static SdkSystemClient client;
    return client;
}

int SdkSystemClient::getNumKivoraEdidStrings(size_t* count)
{
    return scGetNumKivoraEdidStrings(count);
}

int SdkSystemClient::getKivoraEdidStringByIndex(size_t index, char* buffer, size_t bufferSize)
{
    return scGetKivoraEdidStringByIndex(index, buffer, bufferSize);
}

void* SdkSystemClient::acquireSession()
{
    // Acquire and release go to the same shared object, so a session taken here is given back
    // through releaseSession and nowhere else.
    return SystemClientSession::shared().acquire();
}

void SdkSystemClient::releaseSession(void* session)
{
    SystemClientSession::shared().release(session);
}

int SdkSystemClient::getDisplayAngles(void* session, double* roll, double* pitch, double* yaw)
{
    return scGetDisplayAngles(session, roll, pitch, yaw);
}

int SdkSystemClient::isLocalHardwarePresent(bool* present, bool* detectionIncomplete)
{
    return scIsLocalHardwarePresent(present, detectionIncomplete);
}

int SdkSystemClient::addLeftRightAutoDetectionListener(void* session,
                                                       system::LeftRightAutoDetectionListener* listener)
{
    return scAddLeftRightAutoDetectionListener(session, listener);
}

int SdkSystemClient::removeLeftRightAutoDetectionListener(void* session,
                                                          system::LeftRightAutoDetectionListener* listener)
{
    return scRemoveLeftRightAutoDetectionListener(session, listener);
}

int SdkSystemClient::beginLeftRightDetection(void* session, bool* started)
{
    return scBeginLeftRightDetection(session, started);
}

int SdkSystemClient::getLeftRightDetectionState(void* session, bool* found, uint32_t* side, double* seconds)
{
    return scGetLeftRightDetectionState(session, found, side, seconds);
}

int SdkSystemClient::endLeftRightDetection(void* session, bool* found, uint32_t* side, double* seconds)
{
    return scEndLeftRightDetection(session, found, side, seconds);
}

} // namespace kivora
