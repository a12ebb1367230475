// The system client as the SDK core's own parts reach it: the display list
// (the maker's display ids, the display station's angles, the hardware
// detection) and the left/right detectors (the tracking board's left/right
// detector), all on the core's shared session "KivoraSdk", through the
// system-client stub. Without the system client library every call fails
// as the stub says (status 7) and no session can be had: the displays are
// then all generic and left/right detection finds nothing.
#pragma once

#include "Tidewell/Detection/LeftRightSystemClient.h"
#include "Tidewell/Displays/DisplaySystemClient.h"

namespace kivora {

class SdkSystemClient : public IDisplaySystemClient, public ILeftRightSystemClient {
public:
    // The core's one instance.
    static SdkSystemClient& instance();

    int getNumKivoraEdidStrings(size_t* count) override;
    int getKivoraEdidStringByIndex(size_t index, char* buffer, size_t bufferSize) override;
    void* acquireSession() override;
    void releaseSession(void* session) override;
    int getDisplayAngles(void* session, double* roll, double* pitch, double* yaw) override;
    int isLocalHardwarePresent(bool* present, bool* detectionIncomplete) override;

    int addLeftRightAutoDetectionListener(void* session,
                                          system::LeftRightAutoDetectionListener* listener) override;
    int removeLeftRightAutoDetectionListener(void* session,
                                             system::LeftRightAutoDetectionListener* listener) override;
    int beginLeftRightDetection(void* session, bool* started) override;
    int getLeftRightDetectionState(void* session, bool* found, uint32_t* side, double* seconds) override;
    int endLeftRightDetection(void* session, bool* found, uint32_t* side, double* seconds) override;
};

} // namespace kivora
