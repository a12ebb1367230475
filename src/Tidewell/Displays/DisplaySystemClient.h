// What the display list asks of the system client. The SDK core hands in an
// implementation that goes through its shared session and the system-client
// stub; every call returns the stub's status (0 success).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivora {

class IDisplaySystemClient {
public:
    virtual ~IDisplaySystemClient() = default;

    // The system client's table of the maker's display ids (manufacturer id
    // and product code, 7 characters each).
    virtual int getNumKivoraEdidStrings(size_t* count) = 0;
    virtual int getKivoraEdidStringByIndex(size_t index, char* buffer, size_t bufferSize) = 0;

    // One use of the core's shared session; the handle is null or all ones
    // when no connected session could be had.
    virtual void* acquireSession() = 0;
    virtual void releaseSession(void* session) = 0;

    // The display station's angles in degrees.
    virtual int getDisplayAngles(void* session, double* roll, double* pitch, double* yaw) = 0;
    // The machine's tracking hardware detection (may take up to 30 s).
    virtual int isLocalHardwarePresent(bool* present, bool* detectionIncomplete) = 0;
};

// A session handle that stands for a connected client.
inline bool isValidSession(void* session)
{
    return session != nullptr && reinterpret_cast<uintptr_t>(session) != ~uintptr_t(0);
}

}  // namespace kivora
