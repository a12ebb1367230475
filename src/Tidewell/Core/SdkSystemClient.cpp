#include "Tidewell/Core/SdkSystemClient.h"

namespace kivora {

SdkSystemClient& SdkSystemClient::instance()
{
    static SdkSystemClient client;
    return client;
}

int SdkSystemClient::getNumKivoraEdidStrings(size_t*)
{
    return kLibraryMissing;
}

int SdkSystemClient::getKivoraEdidStringByIndex(size_t, char*, size_t)
{
    return kLibraryMissing;
}

void* SdkSystemClient::acquireSession()
{
    return nullptr;
}

void SdkSystemClient::releaseSession(void*) {}

int SdkSystemClient::getDisplayAngles(void*, double* roll, double* pitch, double* yaw)
{
    // The stub's record is cleared before the call that fails.
    if (roll)
        *roll = 0.0;
    if (pitch)
        *pitch = 0.0;
    if (yaw)
        *yaw = 0.0;
    return kLibraryMissing;
}

int SdkSystemClient::isLocalHardwarePresent(bool* present, bool* detectionIncomplete)
{
    if (present)
        *present = false;
    if (detectionIncomplete)
        *detectionIncomplete = true;
    return kLibraryMissing;
}

int SdkSystemClient::addLeftRightAutoDetectionListener(void*, system::LeftRightAutoDetectionListener*)
{
    return kLibraryMissing;
}

int SdkSystemClient::removeLeftRightAutoDetectionListener(void*, system::LeftRightAutoDetectionListener*)
{
    return kLibraryMissing;
}

int SdkSystemClient::beginLeftRightDetection(void*, bool* started)
{
    if (started)
        *started = false;
    return kLibraryMissing;
}

int SdkSystemClient::getLeftRightDetectionState(void*, bool* found, uint32_t* side, double* seconds)
{
    if (found)
        *found = false;
    if (side)
        *side = ~uint32_t(0);
    if (seconds)
        *seconds = -1.0;
    return kLibraryMissing;
}

int SdkSystemClient::endLeftRightDetection(void* session, bool* found, uint32_t* side, double* seconds)
{
    return getLeftRightDetectionState(session, found, side, seconds);
}

} // namespace kivora
