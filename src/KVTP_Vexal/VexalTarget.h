// The SDK tracker plug-in's targets: the glasses ("Glasses") and the stylus
// ("Stylus"). update() reads the target's state from the system client on
// the core's thread; getPose and the capabilities answer from that state.
// The system client's move events are posted to the core's dispatcher as
// KVTrackerEventData records, with the pose in the core's element order.
//
// The session and the dispatcher belong to the device; a null dispatcher
// posts nothing. The handlers the targets and capabilities register are
// removed in their destructors, which the device runs while the session
// still exists; the system client calls handlers under the same lock under
// which it removes them, so none runs after its removal returns.
#pragma once

#include "Tidewell/SystemClientStub/SystemClientStub.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"

#include <string>
#include <vector>

class VexalButtonCapability;
class VexalLedCapability;
class VexalTapCapability;
class VexalVibrateCapability;

class VexalTarget : public kivora::ITrackerTargetSource {
public:
    // Capability lists by type: button, LED, vibration, tap, slider.
    static constexpr int kCapabilityTypes = 5;

    ~VexalTarget() override;
    VexalTarget(const VexalTarget&) = delete;
    VexalTarget& operator=(const VexalTarget&) = delete;

    int getName(char* buffer, int size) override;
    int setEnabled(bool enabled) override;
    int isEnabled(bool* out) override;
    int isVisible(bool* out) override;
    int getCapability(int type, int index, kivora::ITrackerCapability** out) override;
    int getNumCapabilities(int type, int* out) override;
    // The thresholds are the tracking server's, shared by every target
    // and client.
    int setMoveEventThresholds(float time, float distance, float angle) override;
    int getMoveEventThresholds(float* time, float* distance, float* angle) override;
    // Reads the target's state from the system client; the base reads
    // nothing.
    virtual int update();

    bool enabled() const { return m_enabled; }
    SystemClientHandle session() const { return m_session; }
    kivora::ITrackerEventDispatcher* dispatcher() const { return m_dispatcher; }
    // Builds the 88-byte event record (pose converted to the core's order)
    // and posts it, unless there is no dispatcher.
    void post(const void* source, int eventType, double timestamp, const float (&pose)[16],
              uint32_t buttonId = 0) const;

protected:
    VexalTarget(const char* name, SystemClientHandle session, kivora::ITrackerEventDispatcher* dispatcher);
    // getPose of both targets, from the pose part of their last state.
    int poseFrom(const SCGlassesState& state, float (*matrix)[16], double* timestamp, bool* isValid) const;
    // Destroys every capability, list 0 first, in list order.
    void destroyCapabilities();

    std::string m_name;
    bool m_enabled = true;
    bool m_visible = false;
    SystemClientHandle m_session;
    kivora::ITrackerEventDispatcher* m_dispatcher;
    std::vector<kivora::ITrackerCapability*> m_capabilities[kCapabilityTypes];
};

class VexalGlassesTarget final : public VexalTarget {
public:
    VexalGlassesTarget(SystemClientHandle session, kivora::ITrackerEventDispatcher* dispatcher);
    ~VexalGlassesTarget() override;
    int getPose(float (*matrix)[16], double* timestamp, bool* isValid) override;
    int update() override;

private:
    void onMove(const SystemClientEvents::MoveEventArgs& args);
    SCGlassesState m_state{};
    SystemClientEvents::MoveEventHandler m_moveHandler;
};

class VexalStylusTarget final : public VexalTarget {
public:
    VexalStylusTarget(SystemClientHandle session, kivora::ITrackerEventDispatcher* dispatcher);
    ~VexalStylusTarget() override;
    int getPose(float (*matrix)[16], double* timestamp, bool* isValid) override;
    int update() override;

    VexalButtonCapability* buttons() const { return m_buttons; }
    VexalLedCapability* led() const { return m_led; }
    VexalTapCapability* tap() const { return m_tap; }
    VexalVibrateCapability* vibration() const { return m_vibration; }

private:
    void onMove(const SystemClientEvents::MoveEventArgs& args);
    SCStylusState m_state{};
    SystemClientEvents::MoveEventHandler m_moveHandler;
    VexalButtonCapability* m_buttons = nullptr;
    VexalLedCapability* m_led = nullptr;
    VexalTapCapability* m_tap = nullptr;
    VexalVibrateCapability* m_vibration = nullptr;
};
