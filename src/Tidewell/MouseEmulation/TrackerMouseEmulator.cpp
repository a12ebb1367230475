/*
 * Each update reads the target's pose and button states, intersects the pose with the displays and
 * derives events by comparing the result with the previous update. Button and tap changes pass
 * through gesture() first, which settles whether the event belongs at the current point or at the
 * stored press point; send() then hands it to the pointer injector. Cursor movement comes last and
 * is withheld while a press may still become a click. Within an update the m_previous members are
 * written at the very end, so the steps before it compare against the same old state.
 */
#include "Tidewell/MouseEmulation/TrackerMouseEmulator.h"

#include "Platform/Input/Pointer.h"
#include "Tidewell/Displays/DisplayManager.h"
#include "Tidewell/Tracker/TrackerInterfaces.h"
#include "Tidewell/Tracker/TrackerTarget.h"

#include <algorithm>
#include <cmath>

namespace kivora {

namespace {

float pixelDistance(const TrackerMouseEmulator::Sample& a, const TrackerMouseEmulator::Sample& b)
{
    // The coordinates are widened before subtracting, since an int difference could overflow.
    const double dx = double(a.x) - double(b.x);
    const double dy = double(a.y) - double(b.y);
    return float(std::sqrt(dx * dx + dy * dy));
}

TrackerMouseEmulator::Services coreServices()
{
    TrackerMouseEmulator::Services services;
    services.displays = [] { return &DisplayManager::getInstance(); };
    services.pointer = [] {
        return std::shared_ptr<platform::PointerInjector>(platform::createPointerInjector());
    };
    return services;
}

} // namespace

TrackerMouseEmulator::TrackerMouseEmulator() : TrackerMouseEmulator(coreServices()) {}

TrackerMouseEmulator::TrackerMouseEmulator(Services services) : m_services(std::move(services)) {}

TrackerMouseEmulator::~TrackerMouseEmulator()
{
    setTarget(nullptr);
}

void TrackerMouseEmulator::setTarget(TrackerTarget* target)
{
    // The old pointers and button states are dropped before the null check, so clearing and
    // replacing a target share this path. Nothing is deleted, as the emulator only borrows these
    // pointers.
    m_target = nullptr;
    m_sliderCapability = nullptr;
    m_buttonCapability = nullptr;
    m_tapCapability = nullptr;
    m_numButtons = 0;
    m_buttonPressed.clear();
    m_previousButtonPressed.clear();
    if (!target)
        return;
    m_target = target;
    m_sliderCapability = target->getCapability(KV_CAPABILITY_TYPE_SLIDER, 0);
    m_buttonCapability =
        static_cast<ITrackerButtonCapability*>(target->getCapability(KV_CAPABILITY_TYPE_BUTTON, 0));
    m_tapCapability = static_cast<ITrackerTapCapability*>(target->getCapability(KV_CAPABILITY_TYPE_TAP, 0));
    if (m_buttonCapability) {
        int count = 0;
        m_buttonCapability->getNumButtons(&count);
        // A negative count would become a huge size_t in the assign calls below, so it is raised
        // to 0.
        m_numButtons = std::clamp(count, 0, kMaxButtons);
        m_buttonPressed.assign(size_t(m_numButtons), false);
        m_previousButtonPressed.assign(size_t(m_numButtons), false);
    }
}

int TrackerMouseEmulator::getButtonMapping(int buttonId) const
{
    // Indexing with operator[] would insert 0 for an unknown id, and 0 is MOUSE_BUTTON_LEFT.
    const auto found = m_buttonMap.find(buttonId);
    return found == m_buttonMap.end() ? -1 : found->second;
}

const TrackerMouseEmulator::Sample& TrackerMouseEmulator::getCurrentSample() const
{
    // Before the first hit the result has time stamp -1 and position 0, 0. Later it refers to a
    // slot of the ring buffer, whose contents change when the slot is reused.
    static const Sample kDefault;
    return m_newest < 0 ? kDefault : m_history[m_newest];
}

void TrackerMouseEmulator::update()
{
    if (!m_enabled)
        return;
    // Must come before isActive(), which judges the fresh m_hit.
    sample();
    if (isActive()) {
        runButtons();
        runTap();
        runCursor();
    }
    // Runs even when inactive, so a button pressed out of range becomes old state and sends no
    // press when the ray later comes into range.
    endOfUpdate();
}

void TrackerMouseEmulator::sample()
{
    if (!m_target)
        return;
    KVTrackerPose pose;
    m_target->getPose(&pose);
    // Each update starts from "not hit", so that a ray that leaves the
    // displays reads as a miss rather than as the last point hit.
    m_hit = KVDisplayIntersectionInfo();
    if (DisplayManager* displays = m_services.displays ? m_services.displays() : nullptr)
        displays->intersectByType(pose.matrix, KVTW_DISPLAY_TYPE_KIVORA, &m_hit);
    if (m_hit.hit) {
        // m_newest starts at -1, so the first hit lands in slot 0, and slot 199 is followed by
        // slot 0 again. A miss adds nothing, which leaves the last point hit as the current
        // sample.
        m_newest = (m_newest + 1) % kHistorySize;
        m_history[m_newest] = Sample{pose.timestamp, m_hit.x, m_hit.y, m_hit.normalizedX, m_hit.normalizedY};
    }
    if (m_tapCapability) {
        bool pressed = false;
        m_tapCapability->isTapPressed(&pressed);
        m_tapPressed = pressed;
    }
    if (m_buttonCapability) {
        for (int i = 0; i < m_numButtons; ++i) {
            bool pressed = false;
            m_buttonCapability->isButtonPressed(i, &pressed);
            m_buttonPressed[size_t(i)] = pressed;
        }
    }
}

bool TrackerMouseEmulator::isActive() const
{
    // An unfinished gesture overrides the limit, so that its release is still delivered after the
    // ray has left the range or the display.
    if (m_gestureState != kIdle || m_maxDistance < 0.0f)
        return true;
    // With a limit set, a ray that meets no display is out of range.
    return m_hit.hit && m_maxDistance > m_hit.distance;
}

void TrackerMouseEmulator::runButtons()
{
    for (int i = 0; i < m_numButtons; ++i) {
        const auto mapping = m_buttonMap.find(i);
        if (mapping == m_buttonMap.end())
            continue;
        const bool pressed = m_buttonPressed[size_t(i)];
        // Only a change counts, so a button held over many updates sends one press.
        if (pressed != m_previousButtonPressed[size_t(i)])
            buttonChanged(pressed, mapping->second);
    }
}

void TrackerMouseEmulator::runTap()
{
    if (m_tapCapability && m_tapPressed != m_previousTapPressed)
        buttonChanged(m_tapPressed, MOUSE_BUTTON_LEFT);
}

void TrackerMouseEmulator::buttonChanged(bool pressed, int mouseButton)
{
    Sample s = getCurrentSample();
    if (pressed) {
        gesture(GestureAction::Press, s);
        // In kPressed this is the sample just stored; in kSecondPress it is that of the first
        // press, so both presses of a double click land on the same point.
        if (m_gestureState == kPressed || m_gestureState == kSecondPress)
            s = m_pressSample;
    } else {
        gesture(GestureAction::Release, s);
        // A release that completes a click goes to the press point. One that ends a drag has set
        // kIdle and keeps the current point.
        if (m_gestureState == kClicked || m_gestureState == kDoubleClicked)
            s = m_pressSample;
    }
    // A mode that never moves the cursor sends its button events where the
    // cursor is.
    const bool hasPosition = m_hit.hit && movesCursor();
    send(pressed ? Action::Down : Action::Up, mouseButton, hasPosition, s.normalizedX, s.normalizedY);
    // The event may have put the cursor at the press point, away from the ray, so relative mode
    // has to place it absolutely once before adding differences again.
    m_resyncCursor = true;
}

void TrackerMouseEmulator::runCursor()
{
    if (!m_target || !m_hit.hit || !m_target->isVisible())
        return;
    // After a miss m_previousHit holds no point to measure a difference from, so relative mode
    // needs an absolute placement first.
    if (!m_previousHit.hit)
        m_resyncCursor = true;
    // The gesture advances before the state is tested, since this very move may turn kPressed into
    // kDragging and so free the cursor.
    gesture(GestureAction::Move, getCurrentSample());
    if (m_gestureState != kIdle && m_gestureState != kDragging && m_gestureState != kClicked)
        return;
    if (m_hit.x == m_previousHit.x && m_hit.y == m_previousHit.y)
        return;
    if (m_mode == kModeAbsolute || (m_mode == kModeRelative && m_resyncCursor)) {
        send(Action::Move, MOUSE_BUTTON_LEFT, true, m_hit.normalizedX, m_hit.normalizedY);
        m_resyncCursor = false;
    } else if (m_mode == kModeRelative) {
        if (!m_pointer && m_services.pointer)
            m_pointer = m_services.pointer();
        int x = 0, y = 0;
        if (!m_pointer || !m_pointer->getCursorPosition(&x, &y))
            return;
        // Only the difference is added to the real cursor position, which keeps movement from
        // other devices: a hit going from x 100 to 104 takes a cursor at 500 to 504.
        const int dx = m_hit.x - m_previousHit.x;
        const int dy = m_hit.y - m_previousHit.y;
        if (dx != 0 || dy != 0)
            m_pointer->setCursorPosition(x + dx, y + dy);
    }
}

void TrackerMouseEmulator::endOfUpdate()
{
    if (!m_target)
        return;
    m_previousTapPressed = m_tapPressed;
    m_previousButtonPressed = m_buttonPressed;
    m_previousHit = m_hit;
}

void TrackerMouseEmulator::gesture(GestureAction action, const Sample& s)
{
    const double dt = s.timestamp - m_pressSample.timestamp;
    switch (action) {
    case GestureAction::Press:
        if (m_gestureState == kClicked && dt < m_doubleClickTime &&
            pixelDistance(m_pressSample, s) < m_doubleClickRadius) {
            // m_pressSample is left alone here, so time and distance are still measured from the
            // first press.
            m_gestureState = kSecondPress;
        } else {
            m_gestureState = kPressed;
            m_pressSample = s;
            m_pressDistance = m_hit.distance > 0.0f ? m_hit.distance : 0.0f;
        }
        break;
    case GestureAction::Release:
        if (m_gestureState == kDragging)
            m_gestureState = kIdle;
        else if (m_gestureState == kPressed && dt < m_clickTime)
            m_gestureState = kClicked;
        else if (m_gestureState == kSecondPress)
            m_gestureState = kDoubleClicked;
        break;
    case GestureAction::Move:
        if (m_gestureState == kPressed) {
            // The drag radius grows with the display's distance at the press. At 0.5 it is 15 + 30
            // * 0.5 = 30, so a shift of (18, 24), exactly 30 long, does not start a drag, while
            // (20, 24) does. Holding for m_clickTime starts one without any movement.
            if (pixelDistance(m_pressSample, s) > m_dragRadiusBase + 30.0f * m_pressDistance ||
                dt >= m_clickTime)
                m_gestureState = kDragging;
        } else if (m_gestureState == kClicked) {
            if (dt >= m_clickTime)
                m_gestureState = kIdle;
        } else if (m_gestureState == kSecondPress) {
            if (dt >= m_doubleClickTime)
                m_gestureState = kIdle;
        } else if (m_gestureState == kDoubleClicked) {
            m_gestureState = kIdle;
        }
        break;
    }
}

void TrackerMouseEmulator::send(Action action, int mouseButton, bool hasPosition, int x, int y)
{
    // A mapping to a value other than left, right or middle sends nothing,
    // not even the position of its event.
    const bool validButton = mouseButton >= MOUSE_BUTTON_LEFT && mouseButton <= MOUSE_BUTTON_MIDDLE;
    // A move carries no button, so the check does not apply to it.
    if (action != Action::Move && !validButton)
        return;
    platform::PointerInput input;
    input.move = hasPosition || action == Action::Move;
    if (input.move) {
        input.x = x;
        input.y = y;
    }
    if (action != Action::Move) {
        // The cast passes the number on unchanged, so MouseButton and platform::PointerButton must
        // agree in their values.
        input.button = static_cast<platform::PointerButton>(mouseButton);
        input.buttonDown = action == Action::Down;
    }
    // If the service yields null, this event is dropped and the next one asks again.
    if (!m_pointer && m_services.pointer)
        m_pointer = m_services.pointer();
    if (m_pointer)
        m_pointer->injectPointer(input);
}

} // namespace kivora
