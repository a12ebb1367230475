// The interfaces a tracker plug-in implements (devices, targets and their
// capabilities) and the event dispatcher the core hands it. Every operation
// but the destructor returns 0 for success and -1 for failure; the core
// looks only at a device's initialize result. The virtual slot order is
// part of the plug-in contract: do not reorder.
//
// A plug-in's device type is registered with the plug-in manager
// (KVPlugin.h); its create function returns the device as an
// ITrackerDeviceSource* converted to void*.
#pragma once

#include "Tidewell/Tracker/KVTracker.h"

namespace kivora {

class ITrackerEventDispatcher;

// Handed to a device's initialize; lives only during that call.
struct KVTrackerServices {
    ITrackerEventDispatcher* dispatcher;
    void* reserved; // not set by the core
};
static_assert(sizeof(KVTrackerServices) == 16, "services record layout");

class ITrackerCapability {
public:
    virtual ~ITrackerCapability() = default;
};

class ITrackerButtonCapability : public ITrackerCapability {
public:
    virtual int getNumButtons(int* out) = 0;
    virtual int isButtonPressed(int buttonId, bool* out) = 0;
};

class ITrackerLedCapability : public ITrackerCapability {
public:
    virtual int setEnabled(bool enabled) = 0;
    virtual int isEnabled(bool* out) = 0;
    virtual int isOn(bool* out) = 0;
    virtual int setColor(float r, float g, float b) = 0;
    virtual int getColor(float* r, float* g, float* b) = 0;
};

class ITrackerVibrateCapability : public ITrackerCapability {
public:
    virtual int setEnabled(bool enabled) = 0;
    virtual int isEnabled(bool* out) = 0;
    virtual int isVibrating(bool* out) = 0;
    // repeatCount -1: until stopped.
    virtual int startVibration(float onSeconds, float offSeconds, int repeatCount) = 0;
    // Not called by the core.
    virtual int setIntensity(int value) = 0;
    virtual int stopVibration() = 0;
};

class ITrackerTapCapability : public ITrackerCapability {
public:
    virtual int isTapPressed(bool* out) = 0;
    virtual int setTapHoldThreshold(float seconds) = 0;
    virtual int getTapHoldThreshold(float* out) = 0;
};

class ITrackerSliderCapability : public ITrackerCapability {
public:
    virtual int isPressed(bool* out) = 0;
    // Both pointers come from the application unchanged.
    virtual int getPosition(float* first, float* second) = 0;
};

class ITrackerTargetSource {
public:
    virtual ~ITrackerTargetSource() = default;
    // Writes a terminated name of at most size bytes.
    virtual int getName(char* buffer, int size) = 0;
    virtual int getPose(float (*matrix)[16], double* timestamp, bool* valid) = 0;
    virtual int setEnabled(bool enabled) = 0;
    virtual int isEnabled(bool* out) = 0;
    virtual int isVisible(bool* out) = 0;
    // type: a KVCapabilityType; the core asks for index 0 and presets *out
    // to null.
    virtual int getCapability(int type, int index, ITrackerCapability** out) = 0;
    virtual int getNumCapabilities(int type, int* out) = 0;
    virtual int setMoveEventThresholds(float time, float distance, float angle) = 0;
    virtual int getMoveEventThresholds(float* time, float* distance, float* angle) = 0;
};

class ITrackerDeviceSource {
public:
    virtual ~ITrackerDeviceSource() = default;
    // 0 when the device is ready and its targets exist; otherwise the core
    // destroys the device at once.
    virtual int initialize(const KVTrackerServices* services) = 0;
    // Brings every target's state up to date (once per core update).
    virtual int captureTargets() = 0;
    virtual int getName(char* buffer, int size) = 0;
    virtual int setEnabled(bool enabled) = 0;
    virtual int isEnabled(bool* out) = 0;
    // *out is left alone when there is no such target.
    virtual int getTarget(int index, ITrackerTargetSource** out) = 0;
    // Fixed after initialize.
    virtual int getNumTargets(int* out) = 0;
};

// Where plug-ins post their targets' events, from any thread. The source
// of an event is the object it comes from: the target (as its
// ITrackerTargetSource*) for moves, its button capability for button
// events, its tap capability for tap events (each as the
// ITrackerCapability* that getCapability hands out).
class ITrackerEventDispatcher {
public:
    // Called on the dispatcher's delivery thread; payload is valid only
    // during the call.
    using EventFunction = void (*)(const void* source, const void* payload, void* userData);

    virtual ~ITrackerEventDispatcher() = default;
    // Calls fn for every event of that source and type (source 0xFFFFFFFF,
    // type -1: all).
    virtual void addEventHandler(EventFunction fn, const void* source, int eventType, void* userData) = 0;
    // Removes the most recently added registration of fn with that userData.
    virtual void removeEventHandler(EventFunction fn, void* userData) = 0;
    // Removes the most recently added registration of fn.
    virtual void removeLatestEventHandler(EventFunction fn) = 0;
    // Non-zero when queued; 0 when refused (ring full, length negative or
    // above 1024, data null for a non-empty event).
    virtual int postEvent(const void* source, int eventType, const void* data, int length) = 0;
};

} // namespace kivora
