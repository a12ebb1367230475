// The tracker interfaces of the device-model library (namespace
// kivora::tracker): a physical device owning up to three targets, the
// targets, and the five kinds of capability. Queries answer with bool, null
// pointers or a documented fallback value. The virtual slot order is part
// of the library's boundary: do not reorder.
//
// Event handlers are delegates (delegate/Delegate.h) of the records below;
// the library calls them on the system client's event thread, under the
// owning target's critical section, with a record that lives only during
// the call.
#pragma once

#include "KVTP_MVVexal/MVVexalExport.h"
#include "delegate/Delegate.h"

namespace kivora {

// 16 floats in the system client's element order (row-major, the position
// in elements 3, 7 and 11).
struct Matrix4 {
    // Translation is m[3], m[7] and m[11]; code that expects it in elements 12 to 14 must
    // transpose first.
    float m[16];
};
// Sixteen 4-byte floats with no padding; the size of MoveEventArgs below builds on it.
static_assert(sizeof(Matrix4) == 64);

struct Vector3 {
    float x;
    float y;
    float z;
};

namespace tracker {

// Common base through which a target hands out its capabilities. The virtual destructor lets an
// implementation be destroyed through this type.
class KVTP_MVVEXAL_API ITrackerCapability {
public:
    // The values are written out and the underlying type is fixed to int because they cross the
    // library boundary through getCapability. Renumbering them would break callers that are
    // already built.
    enum Type : int { TYPE_BUTTON = 0, TYPE_LED = 1, TYPE_VIBRATE = 2, TYPE_TAP = 3, TYPE_SLIDER = 4 };
    virtual ~ITrackerCapability() = default;
};

// Buttons of the stylus: two polled queries and four event lists. Each add has a remove that finds
// the handler by equality, so a caller must keep or rebuild an equal delegate to unregister.
class KVTP_MVVEXAL_API ITrackerButtonCapability : public ITrackerCapability {
public:
    // Passed to the handlers by reference for the length of the call; a handler that needs the
    // values later must copy them.
    struct ButtonEventArgs {
        unsigned buttonId; // the server's mask of the button that changed (1, 2 or 4)
        double timestamp;  // seconds
    };
    using ButtonEventHandler = Delegate<void(const ButtonEventArgs&)>;

    virtual unsigned getNumButtons() = 0;
    // buttonId is a zero-based index here, while ButtonEventArgs carries a mask. The button
    // reported as mask 4 in an event is asked for as index 2.
    virtual bool isButtonPressed(unsigned buttonId) = 0;
    virtual bool addButtonPressHandler(const ButtonEventHandler& handler) = 0;
    virtual bool removeButtonPressHandler(const ButtonEventHandler& handler) = 0;
    virtual bool addButtonReleaseHandler(const ButtonEventHandler& handler) = 0;
    virtual bool removeButtonReleaseHandler(const ButtonEventHandler& handler) = 0;
    virtual bool addButtonClickHandler(const ButtonEventHandler& handler) = 0;
    virtual bool removeButtonClickHandler(const ButtonEventHandler& handler) = 0;
    virtual bool addButtonDoubleClickHandler(const ButtonEventHandler& handler) = 0;
    virtual bool removeButtonDoubleClickHandler(const ButtonEventHandler& handler) = 0;
};
// 4 bytes of id, 4 of padding so that the double is aligned, and 8 of timestamp make 16.
static_assert(sizeof(ITrackerButtonCapability::ButtonEventArgs) == 16);

// Stylus tap events and the time a press must last to count as a hold. Press, release and hold are
// listed apart from the finished gestures, tap and double tap.
class KVTP_MVVEXAL_API ITrackerTapCapability : public ITrackerCapability {
public:
    struct TapEventArgs {
        double timestamp;
    };
    using TapEventHandler = Delegate<void(const TapEventArgs&)>;

    virtual bool isTapPressed() = 0;
    // In seconds; VexalTapCapability answers 0.0 when the system client gives no value.
    virtual double getTapHoldThreshold() = 0;
    virtual void setTapHoldThreshold(double seconds) = 0;
    virtual bool addTapHandler(const TapEventHandler& handler) = 0;
    virtual bool removeTapHandler(const TapEventHandler& handler) = 0;
    virtual bool addDoubleTapHandler(const TapEventHandler& handler) = 0;
    virtual bool removeDoubleTapHandler(const TapEventHandler& handler) = 0;
    virtual bool addPressHandler(const TapEventHandler& handler) = 0;
    virtual bool removePressHandler(const TapEventHandler& handler) = 0;
    virtual bool addReleaseHandler(const TapEventHandler& handler) = 0;
    virtual bool removeReleaseHandler(const TapEventHandler& handler) = 0;
    virtual bool addHoldHandler(const TapEventHandler& handler) = 0;
    virtual bool removeHoldHandler(const TapEventHandler& handler) = 0;
};
static_assert(sizeof(ITrackerTapCapability::TapEventArgs) == 8);

// The stylus slider: its current state, events for touch, click and movement, and a distance
// threshold for move events.
class KVTP_MVVEXAL_API ITrackerSliderCapability : public ITrackerCapability {
public:
    // One record serves all the slider events, so a handler can be shared between lists but cannot
    // tell from the record which event fired.
    struct SliderEventArgs {
        double position;
        bool pressed;
        double timestamp;
    };
    using SliderEventHandler = Delegate<void(const SliderEventArgs&)>;

    virtual bool isPressed() = 0;
    // In VexalSliderCapability true means that the state was read and the slider is pressed, so
    // false does not by itself mean an error.
    virtual bool getPosition(double& position, double& timestamp) = 0;
    virtual bool addPressHandler(const SliderEventHandler& handler) = 0;
    virtual bool removePressHandler(const SliderEventHandler& handler) = 0;
    virtual bool addReleaseHandler(const SliderEventHandler& handler) = 0;
    virtual bool removeReleaseHandler(const SliderEventHandler& handler) = 0;
    virtual bool addHoldHandler(const SliderEventHandler& handler) = 0;
    virtual bool removeHoldHandler(const SliderEventHandler& handler) = 0;
    virtual bool addClickHandler(const SliderEventHandler& handler) = 0;
    virtual bool removeClickHandler(const SliderEventHandler& handler) = 0;
    virtual bool addDoubleClickHandler(const SliderEventHandler& handler) = 0;
    virtual bool removeDoubleClickHandler(const SliderEventHandler& handler) = 0;
    virtual bool addMoveHandler(const SliderEventHandler& handler) = 0;
    virtual bool removeMoveHandler(const SliderEventHandler& handler) = 0;
    virtual bool setMoveEventDistanceThreshold(double distance) = 0;
    virtual bool getMoveEventDistanceThreshold(double& distance) = 0;
};
// 8 bytes of position, 1 of flag, 7 of padding and 8 of timestamp make 24. Moving the flag to the
// end would keep the size but shift timestamp, which this check would not notice.
static_assert(sizeof(ITrackerSliderCapability::SliderEventArgs) == 24);

class KVTP_MVVEXAL_API ITrackerLedCapability : public ITrackerCapability {
public:
    virtual bool setEnabled(bool on) = 0;
    virtual bool isEnabled() = 0;
    virtual bool setColor(const Vector3& colour) = 0;
    // Returns a reference, so the colour must be stored in the object behind the interface; copy
    // it to keep it beyond that object's life.
    virtual const Vector3& getColor() = 0;
    virtual bool isOn() = 0;
};

// Vibration as an on period, an off period and a repeat count, with the periods in seconds. The
// settings have calls of their own, apart from starting and stopping.
class KVTP_MVVEXAL_API ITrackerVibrateCapability : public ITrackerCapability {
public:
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() = 0;
    virtual bool setOffPeriod(float seconds) = 0;
    virtual float getOffPeriod() = 0;
    virtual bool setOnPeriod(float seconds) = 0;
    virtual float getOnPeriod() = 0;
    virtual bool setRepeatCount(int count) = 0;
    virtual int getRepeatCount() = 0;
    virtual bool startVibration() = 0;
    virtual bool stopVibration() = 0;
    virtual bool isVibrating() = 0;
};

// Holds the move record and its delegate type outside ITrackerPhysicalTarget, which refers to them
// in its handler calls.
struct TrackerTarget {
    // The record of a target's move handlers (136 bytes).
    struct MoveEventArgs {
        Matrix4 pose;
        Matrix4 localPose; // the same pose
        double timestamp;  // seconds
    };
    using MoveEventHandler = Delegate<void(const MoveEventArgs&)>;
};
// Two 64-byte matrices and an 8-byte double make 136.
static_assert(sizeof(TrackerTarget::MoveEventArgs) == 136);

// One tracked object of the device. Move handlers go with three thresholds, for time in seconds,
// distance, and rotation in degrees.
class KVTP_MVVEXAL_API ITrackerPhysicalTarget {
public:
    virtual ~ITrackerPhysicalTarget() = default;
    // The result is the base type; the caller casts it to the interface that matches the type it
    // asked for.
    virtual ITrackerCapability* getCapability(ITrackerCapability::Type type) = 0;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() = 0;
    virtual bool setInitialPose(const Matrix4& pose) = 0;
    virtual bool getLocalPose(Matrix4& pose) = 0;
    virtual bool isVisible() = 0;
    virtual bool addMoveHandler(const TrackerTarget::MoveEventHandler& handler) = 0;
    virtual bool removeMoveHandler(const TrackerTarget::MoveEventHandler& handler) = 0;
    virtual bool setMoveEventTimeThreshold(float seconds) = 0;
    virtual bool getMoveEventTimeThreshold(float& seconds) = 0;
    virtual bool setMoveEventDistanceThreshold(float distance) = 0;
    virtual bool getMoveEventDistanceThreshold(float& distance) = 0;
    virtual bool setMoveEventRotationThreshold(float degrees) = 0;
    virtual bool getMoveEventRotationThreshold(float& degrees) = 0;
};

// Entry to the tracker: targets are reached from here by id, and capabilities from the targets.
class KVTP_MVVEXAL_API ITrackerPhysicalDevice {
public:
    virtual ~ITrackerPhysicalDevice() = default;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool isEnabled() = 0;
    virtual bool captureTargets() = 0;
    // Ids 0 stylus, 1 glasses, 2 secondary.
    virtual ITrackerPhysicalTarget* getTarget(int id) = 0;
    // Seconds of the monotonic performance clock.
    virtual double getCurrentTime() = 0;
};

} // namespace tracker
} // namespace kivora
