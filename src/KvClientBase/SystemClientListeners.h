// Listener interfaces of the client API that the client core calls: station
// moved, connected or disconnected, readiness changed, and the left/right
// auto-detection interface that the client object carries.
#pragma once

#include "Platform/Kernel/CriticalSection.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kivora::system {

#pragma pack(push, 1)
// Handed to SystemVelmoraConnected listeners (96 bytes).
struct VelmoraConnectedEventRecord {
    int32_t state;  // 1: connected
    char stationSerial[24];
    char lcdSerial[24];
    uint32_t edidSerial;  // the client's own first display serial
    int32_t stylusModel;
    char stylusSerial[24];
    float pitch;
    double time;  // seconds
};
#pragma pack(pop)
static_assert(sizeof(VelmoraConnectedEventRecord) == 96);

// Handed to SystemTrackingReadyChanged listeners (16 bytes).
struct TrackingReadyChangedRecord {
    uint8_t stationReady;
    uint8_t stylusReady;
    uint8_t trackingReady;
    uint8_t versionReady;
    uint8_t padding[4];
    double time;  // seconds
};
static_assert(sizeof(TrackingReadyChangedRecord) == 16);

// Handed to SystemVelmoraMoveDetection listeners: the display station
// started or stopped moving.
struct VelmoraMoveEventRecord {
    bool starting;
    bool x;
    bool y;
    bool z;
    double time;  // seconds
};

class SystemVelmoraMoveDetection {
public:
    virtual ~SystemVelmoraMoveDetection() = default;
    virtual void onVelmoraMove(const VelmoraMoveEventRecord&) {}
};

class SystemVelmoraConnected {
public:
    virtual ~SystemVelmoraConnected() = default;
    virtual void onVelmoraConnected(const VelmoraConnectedEventRecord& record) = 0;
};

class SystemTrackingReadyChanged {
public:
    virtual ~SystemTrackingReadyChanged() = default;
    virtual void onTrackingReadyChanged(const TrackingReadyChangedRecord& record) = 0;
};

class LeftRightAutoDetectionListener {
public:
    virtual ~LeftRightAutoDetectionListener() = default;
    virtual void onRequestAutoDetection() = 0;
    virtual void onAutoDetectionResult(bool found, uint32_t side, double seconds) = 0;
};

// The client side of left/right detection: its listener list and the lock
// that guards it. The operations answer false until a client implements
// them over its server connection.
class LeftRightAutoDetection {
public:
    LeftRightAutoDetection() : m_leftRightLock(std::make_unique<kivora::platform::CriticalSection>()) {}
    virtual ~LeftRightAutoDetection() = default;
    LeftRightAutoDetection(const LeftRightAutoDetection&) = delete;
    LeftRightAutoDetection& operator=(const LeftRightAutoDetection&) = delete;

    virtual bool beginLeftRightDetection() { return false; }
    virtual bool endLeftRightDetection(bool& found, uint32_t& side, double& seconds)
    {
        found = false;
        side = 0;
        seconds = 0.0;
        return false;
    }
    virtual bool getLeftRightDetectionState(bool& found, uint32_t& side, double& seconds)
    {
        return endLeftRightDetection(found, side, seconds);
    }
    virtual bool addLeftRightAutoDetectionListener(LeftRightAutoDetectionListener*) { return false; }
    virtual bool removeLeftRightAutoDetectionListener(LeftRightAutoDetectionListener*) { return false; }
    virtual void requestAutoDetection() {}
    virtual void autoDetectionResult(bool, uint32_t, double) {}

    kivora::platform::CriticalSection* getLeftRightLock() { return m_leftRightLock.get(); }
    // Under the left/right lock.
    size_t getLeftRightListenerCount() const { return m_leftRightListeners.size(); }

protected:
    std::vector<LeftRightAutoDetectionListener*> m_leftRightListeners;
    std::unique_ptr<kivora::platform::CriticalSection> m_leftRightLock;
};

}  // namespace kivora::system
