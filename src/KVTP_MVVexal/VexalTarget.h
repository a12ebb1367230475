// A tracked device of the device-model library: the stylus, the glasses or
// the secondary input device, over the one system-client connection that
// serves it. It reads the device's pose on request, owns the device's
// capabilities (the stylus only), forwards the server's move events to the
// application's move handlers and reads and writes the server's move-event
// thresholds (one set for every target and client).
//
// One critical section per target guards its move handlers and every
// handler list of its capabilities; handlers are called while it is held
// (it may be entered again by the holder). Pose, time stamp and flags
// belong to the application's thread.
#pragma once

#include "KVTP_MVVexal/MVVexalExport.h"
#include "KVTP_MVVexal/TrackerPhysicalInterfaces.h"
#include "KvClientBase/SystemClientEvents.h"
#include "KvSystemClient/SystemClientRecords.h"

#include <map>
#include <vector>

namespace kivora::platform {
class CriticalSection;
}

class KVTP_MVVEXAL_API VexalTarget : public kivora::tracker::ITrackerPhysicalTarget {
public:
    // Also the target's id in the device.
    enum Type : int { TYPE_STYLUS = 0, TYPE_GLASSES = 1, TYPE_SECONDARY = 2 };

    // Unsubscribes the move delegate, stops capture, deletes the
    // capabilities in key order, then the critical section.
    ~VexalTarget() override;
    // A copy would share the capabilities and the critical section of its
    // source and free them twice.
    VexalTarget(const VexalTarget&) = delete;
    VexalTarget& operator=(const VexalTarget&) = delete;

    // Null when the target has no capability of that kind.
    kivora::tracker::ITrackerCapability* getCapability(kivora::tracker::ITrackerCapability::Type type) override;
    bool setEnabled(bool enabled) override;
    bool isEnabled() override;
    // Does nothing: false.
    bool setInitialPose(const kivora::Matrix4& pose) override;
    bool getLocalPose(kivora::Matrix4& pose) override;
    // Follows isEnabled.
    bool isVisible() override;
    // True whether or not the list changed; false only without a critical
    // section.
    bool addMoveHandler(const kivora::tracker::TrackerTarget::MoveEventHandler& handler) override;
    bool removeMoveHandler(const kivora::tracker::TrackerTarget::MoveEventHandler& handler) override;
    bool setMoveEventTimeThreshold(float seconds) override;
    bool getMoveEventTimeThreshold(float& seconds) override;
    bool setMoveEventDistanceThreshold(float distance) override;
    bool getMoveEventDistanceThreshold(float& distance) override;
    bool setMoveEventRotationThreshold(float degrees) override;
    bool getMoveEventRotationThreshold(float& degrees) override;

    // While running, reads the device's state first; an enabled target that
    // is not running answers from its cache (identity, time 0 at first).
    // False while disabled, or when the read fails or the pose is not valid
    // (the cache stays).
    virtual bool getLocalPose(kivora::Matrix4& pose, double& timestamp) = 0;
    virtual bool isRunning();
    // running and enabled on.
    virtual bool startCapture();
    // running and enabled off.
    virtual void stopCapture();

    Type type() const { return m_type; }
    void* SystemClient() const { return m_systemClient; }
    kivora::platform::CriticalSection* CriticalSection() const { return m_criticalSection; }

protected:
    VexalTarget(Type type, void* systemClient);
    // Identity pose; binds and subscribes the move delegate.
    virtual void initialize();
    virtual void setRunning(bool running);
    // Called by the system client on its event thread.
    void MoveEvent(const SystemClientEvents::MoveEventArgs& e);
    // Reads the state with command `read` into `state` and, when it is
    // valid, keeps its pose and time stamp; then answers from the cache.
    template <typename State, typename Read> bool readPose(kivora::Matrix4& pose, double& timestamp, Read read);
    // The thresholds record: get, edit one field, set.
    bool setThreshold(float SCMoveEventThresholdState::*field, float value);
    bool getThreshold(float SCMoveEventThresholdState::*field, float& value);

    Type m_type;
    std::map<kivora::tracker::ITrackerCapability::Type, kivora::tracker::ITrackerCapability*> m_capabilities;
    kivora::Matrix4 m_localPose{};
    double m_timestamp = 0.0;
    bool m_running = false;
    bool m_enabled = false;
    void* m_systemClient;
    SystemClientEvents::MoveEventHandler m_moveDelegate;
    std::vector<kivora::tracker::TrackerTarget::MoveEventHandler> m_moveHandlers;
    kivora::platform::CriticalSection* m_criticalSection = nullptr;
};

class KVTP_MVVEXAL_API VexalStylusTarget final : public VexalTarget {
public:
    // Also makes the button, LED, vibration and tap capabilities, and the
    // slider when the stylus reports hardware version 5.
    explicit VexalStylusTarget(void* systemClient);
    ~VexalStylusTarget() override;
    using VexalTarget::getLocalPose;
    bool getLocalPose(kivora::Matrix4& pose, double& timestamp) override;

private:
    void initialize() override;
};

class KVTP_MVVEXAL_API VexalGlassesTarget final : public VexalTarget {
public:
    explicit VexalGlassesTarget(void* systemClient);
    ~VexalGlassesTarget() override;
    using VexalTarget::getLocalPose;
    bool getLocalPose(kivora::Matrix4& pose, double& timestamp) override;
};

class KVTP_MVVEXAL_API VexalSecondaryTarget final : public VexalTarget {
public:
    explicit VexalSecondaryTarget(void* systemClient);
    ~VexalSecondaryTarget() override;
    using VexalTarget::getLocalPose;
    bool getLocalPose(kivora::Matrix4& pose, double& timestamp) override;
};
