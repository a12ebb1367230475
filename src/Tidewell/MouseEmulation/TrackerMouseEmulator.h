// Lets a tracked stylus act as the desktop mouse. Once per core update it
// intersects the stylus's pointing ray with the maker's displays, moves the
// cursor to the point hit and turns stylus button and tap presses into
// mouse button events. A small gesture state machine keeps clicks and
// double clicks at the point of the first press, so that hand jitter does
// not turn a click into a drag.
//
// Gesture times are the stylus pose time stamps, so the emulator needs no
// clock of its own. Runs on the application's thread; no lock.
#pragma once

#include "Tidewell/Displays/DisplayTypes.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kivora {

namespace platform {
class PointerInjector;
}

class DisplayManager;
class ITrackerButtonCapability;
class ITrackerCapability;
class ITrackerTapCapability;
class TrackerTarget;

class TrackerMouseEmulator {
public:
    enum MouseButton { MOUSE_BUTTON_LEFT = 0, MOUSE_BUTTON_RIGHT = 1, MOUSE_BUTTON_MIDDLE = 2 };
    enum Mode { kModeAbsolute = 0, kModeRelative = 1 };
    enum GestureState {
        kIdle = 0,
        kDragging = 1,
        kPressed = 2,      // a click is still possible
        kClicked = 3,      // released quickly: a second press makes a double click
        kSecondPress = 4,  // second press of a double click
        kDoubleClicked = 5 // double click released
    };

    static constexpr int kHistorySize = 200;
    // The most buttons the emulator follows; a capability reporting more is
    // followed for its first kMaxButtons.
    static constexpr int kMaxButtons = 64;

    // One intersection kept in the history: the pose time stamp and where
    // the ray met a display.
    struct Sample {
        double timestamp = -1.0;
        int x = 0, y = 0;
        int normalizedX = 0, normalizedY = 0;
    };

    // What the emulator works with. Both are asked for only when needed:
    // the display list on the first sample, the pointer on the first event.
    struct Services {
        std::function<DisplayManager*()> displays;
        std::function<std::shared_ptr<platform::PointerInjector>()> pointer;
    };

    // The core's emulator: the core's display list and the desktop pointer.
    TrackerMouseEmulator();
    explicit TrackerMouseEmulator(Services services);
    // Clears the target first.
    ~TrackerMouseEmulator();
    TrackerMouseEmulator(const TrackerMouseEmulator&) = delete;
    TrackerMouseEmulator& operator=(const TrackerMouseEmulator&) = delete;

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    // Keeps the target's button, tap and slider capabilities (index 0) and
    // resets the button states; the gesture and the history stay. Null
    // clears the target.
    void setTarget(TrackerTarget* target);
    TrackerTarget* getTarget() const { return m_target; }
    // 0 absolute, 1 relative; other values move the cursor never.
    void setMode(int mode) { m_mode = mode; }
    int getMode() const { return m_mode; }
    // The emulation acts only while the ray meets a display nearer than
    // this; negative: no limit.
    void setMaxDistance(float distance) { m_maxDistance = distance; }
    float getMaxDistance() const { return m_maxDistance; }
    // Maps a target button to a MouseButton, replacing an earlier mapping.
    void setButtonMapping(int buttonId, int mouseButton) { m_buttonMap[buttonId] = mouseButton; }
    // -1 when the button is not mapped.
    int getButtonMapping(int buttonId) const;

    void update();

    int getGestureState() const { return m_gestureState; }
    int getNumButtons() const { return m_numButtons; }
    const KVDisplayIntersectionInfo& getHit() const { return m_hit; }
    const Sample& getCurrentSample() const;
    const Sample& getPressSample() const { return m_pressSample; }

private:
    enum class Action { Down, Up, Move };
    enum class GestureAction { Press, Release, Move };

    void sample();
    bool isActive() const;
    void runButtons();
    void runTap();
    void runCursor();
    void endOfUpdate();
    void buttonChanged(bool pressed, int mouseButton);
    void gesture(GestureAction action, const Sample& s);
    void send(Action action, int mouseButton, bool hasPosition, int x, int y);
    bool movesCursor() const { return m_mode == kModeAbsolute || m_mode == kModeRelative; }

    Services m_services;
    std::shared_ptr<platform::PointerInjector> m_pointer;

    bool m_enabled = false;
    TrackerTarget* m_target = nullptr;
    ITrackerCapability* m_sliderCapability = nullptr;
    ITrackerButtonCapability* m_buttonCapability = nullptr;
    ITrackerTapCapability* m_tapCapability = nullptr;
    int m_numButtons = 0;
    int m_mode = kModeAbsolute;
    bool m_resyncCursor = true;
    float m_maxDistance = -1.0f;
    std::map<int, int> m_buttonMap;

    KVDisplayIntersectionInfo m_hit;
    KVDisplayIntersectionInfo m_previousHit;
    std::vector<bool> m_buttonPressed;
    std::vector<bool> m_previousButtonPressed;
    bool m_tapPressed = false;
    bool m_previousTapPressed = false;

    Sample m_history[kHistorySize];
    int m_newest = -1;
    int m_gestureState = kIdle;
    Sample m_pressSample;
    float m_pressDistance = 0.0f;

    float m_dragRadiusBase = 15.0f;
    float m_doubleClickRadius = 25.0f;
    double m_clickTime = 0.3;
    double m_doubleClickTime = 0.5;
};

} // namespace kivora
