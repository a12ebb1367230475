// What the left/right detector asks of the system client: the core's shared
// session, the listener through which the system client requests a
// detection, and the tracking board's left/right detector. The SDK core
// hands in an implementation over its shared session and the system-client
// stub; every call returns the stub's status (0 success).
#pragma once

#include <cstdint>

namespace kivora {

namespace system {
class LeftRightAutoDetectionListener;
}

class ILeftRightSystemClient {
public:
    virtual ~ILeftRightSystemClient() = default;

    // One use of the core's shared session; the handle is null or all ones
    // when no connected session could be had.
    virtual void* acquireSession() = 0;
    virtual void releaseSession(void* session) = 0;

    virtual int addLeftRightAutoDetectionListener(void* session,
                                                  system::LeftRightAutoDetectionListener* listener) = 0;
    virtual int removeLeftRightAutoDetectionListener(void* session,
                                                     system::LeftRightAutoDetectionListener* listener) = 0;
    // started: whether the request to start the detector was sent.
    virtual int beginLeftRightDetection(void* session, bool* started) = 0;
    // found: the detector knows the eye order; side and seconds since the
    // last flip as the detector reports them.
    virtual int getLeftRightDetectionState(void* session, bool* found, uint32_t* side, double* seconds) = 0;
    virtual int endLeftRightDetection(void* session, bool* found, uint32_t* side, double* seconds) = 0;
};

} // namespace kivora
