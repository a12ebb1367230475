/*
 * Keeps a snapshot of each target's state and answers pose and visibility queries from it, while
 * move events take a separate path. update replaces the snapshot by reading the session, and
 * poseFrom checks and transposes it for getPose. An event goes from onMove to post, which fills a
 * record and hands it to the dispatcher without touching the snapshot. Each target adds its move
 * handler in its constructor and removes it before its capabilities are destroyed.
 */
#include "VexalTarget.h"

#include "VexalCapabilities.h"
#include "VexalNames.h"

#include <cstring>

using kivora::ITrackerCapability;

// ---- VexalTarget ----

VexalTarget::VexalTarget(const char* name, SystemClientHandle session, kivora::ITrackerEventDispatcher* dispatcher)
    : m_name(name), m_session(session), m_dispatcher(dispatcher)
{
}

VexalTarget::~VexalTarget()
{
    // The derived destructors have emptied the lists by now. destroyCapabilities clears each list
    // after deleting its entries, so this second call deletes nothing twice.
    destroyCapabilities();
}

void VexalTarget::destroyCapabilities()
{
    for (auto& list : m_capabilities) {
        for (ITrackerCapability* capability : list)
            delete capability;
        list.clear();
    }
}

int VexalTarget::getName(char* buffer, int size)
{
    return vexalplugin::copyName(buffer, size, m_name.c_str());
}

int VexalTarget::setEnabled(bool enabled)
{
    // Only the flag changes: m_visible and the snapshot stay as they are until the next update,
    // while poseFrom refuses a pose at once.
    m_enabled = enabled;
    return 0;
}

int VexalTarget::isEnabled(bool* out)
{
    if (!out)
        return -1;
    *out = m_enabled;
    return 0;
}

int VexalTarget::isVisible(bool* out)
{
    if (!out)
        return -1;
    *out = m_visible;
    return 0;
}

int VexalTarget::getCapability(int type, int index, ITrackerCapability** out)
{
    if (!out)
        return -1;
    *out = nullptr;
    // type indexes a plain array, so its range is checked before the array is touched. The result
    // is already null here, also for a refused request.
    if (type < 0 || type >= kCapabilityTypes || index < 0)
        return -1;
    const auto& list = m_capabilities[type];
    if (static_cast<size_t>(index) >= list.size())
        return -1;
    *out = list[static_cast<size_t>(index)];
    return 0;
}

int VexalTarget::getNumCapabilities(int type, int* out)
{
    if (!out)
        return -1;
    *out = 0;
    if (type < 0 || type >= kCapabilityTypes)
        return -1;
    *out = static_cast<int>(m_capabilities[type].size());
    return 0;
}

int VexalTarget::setMoveEventThresholds(float time, float distance, float angle)
{
    // The members follow the struct's order, with time last, not the order of the parameters.
    const SCMoveEventThresholdState thresholds{distance, angle, time};
    return scSetMoveEventThreshold(m_session, &thresholds) == SCTW_OK ? 0 : -1;
}

int VexalTarget::getMoveEventThresholds(float* time, float* distance, float* angle)
{
    SCMoveEventThresholdState thresholds{};
    if (scGetMoveEventThreshold(m_session, &thresholds) != SCTW_OK)
        return -1;
    // Each of the three pointers may be null and is then skipped. A failed query has returned
    // above with all of them untouched.
    if (time)
        *time = thresholds.timeSeconds;
    if (distance)
        *distance = thresholds.distance;
    if (angle)
        *angle = thresholds.angleDegrees;
    return 0;
}

int VexalTarget::update()
{
    return 0;
}

void VexalTarget::post(const void* source, int eventType, double timestamp, const float (&pose)[16],
                       uint32_t buttonId) const
{
    if (!m_dispatcher)
        return;
    KVTrackerEventData record{};
    record.size = sizeof record;
    record.eventType = static_cast<uint32_t>(eventType);
    record.timestamp = timestamp;
    vexalplugin::transposePose(pose, record.pose);
    record.buttonId = buttonId;
    record.reserved = 0;
    m_dispatcher->postEvent(source, eventType, &record, static_cast<int>(sizeof record));
}

// On refusal matrix and timestamp stay as they were, and isValid becomes false if given. isValid
// is the one pointer that may be null without causing a refusal.
int VexalTarget::poseFrom(const SCGlassesState& state, float (*matrix)[16], double* timestamp,
                          bool* isValid) const
{
    // "Not greater than 0" also refuses a NaN visibility value.
    if (!m_enabled || !(state.value > 0.0f) || !matrix || !timestamp) {
        if (isValid)
            *isValid = false;
        return -1;
    }
    vexalplugin::transposePose(state.pose, *matrix);
    *timestamp = state.time;
    if (isValid)
        *isValid = true;
    return 0;
}

// ---- glasses ----

VexalGlassesTarget::VexalGlassesTarget(SystemClientHandle session, kivora::ITrackerEventDispatcher* dispatcher)
    : VexalTarget("Glasses", session, dispatcher)
{
    // Bound before it is added, because the system client may call it from its own thread as soon
    // as it is registered.
    m_moveHandler.bind<&VexalGlassesTarget::onMove>(this);
    scAddGlassesMoveHandler(m_session, &m_moveHandler);
}

VexalGlassesTarget::~VexalGlassesTarget()
{
    // Goes first, so that no onMove is still running while the members it uses are destroyed.
    scRemoveGlassesMoveHandler(m_session, &m_moveHandler);
    destroyCapabilities();
}

int VexalGlassesTarget::getPose(float (*matrix)[16], double* timestamp, bool* isValid)
{
    return poseFrom(m_state, matrix, timestamp, isValid);
}

int VexalGlassesTarget::update()
{
    // Cleared ahead of the checks, so a disabled target or a failed read does not go on answering
    // with the pose of an earlier frame.
    m_state = SCGlassesState{};
    m_visible = false;
    if (!m_enabled)
        return -1;
    // Read into a local, so a failed call cannot leave a partly filled m_state.
    SCGlassesState state{};
    if (scGetGlassesState(m_session, &state) != SCTW_OK)
        return -1;
    m_state = state;
    // The same test as in poseFrom; a NaN value counts as not visible here too.
    m_visible = m_state.value > 0.0f;
    return 0;
}

void VexalGlassesTarget::onMove(const SystemClientEvents::MoveEventArgs& args)
{
    // The cast fixes the address before it becomes a const void pointer: the event's source is the
    // ITrackerTargetSource base, the type in which the device hands out its targets.
    post(static_cast<const kivora::ITrackerTargetSource*>(this), KV_TRACKER_EVENT_MOVE, args.time, args.pose);
}

// ---- stylus ----

VexalStylusTarget::VexalStylusTarget(SystemClientHandle session, kivora::ITrackerEventDispatcher* dispatcher)
    : VexalTarget("Stylus", session, dispatcher)
{
    m_moveHandler.bind<&VexalStylusTarget::onMove>(this);
    // Events may arrive before the capabilities below exist; onMove uses none of them.
    scAddStylusMoveHandler(m_session, &m_moveHandler);
    // The lists own the capabilities. m_buttons and its siblings are typed shortcuts to the same
    // objects, and update uses two of them without a null check, so they must be set before the
    // first update.
    m_buttons = new VexalButtonCapability(*this);
    m_capabilities[KV_CAPABILITY_TYPE_BUTTON].push_back(m_buttons);
    m_led = new VexalLedCapability(*this);
    m_capabilities[KV_CAPABILITY_TYPE_LED].push_back(m_led);
    m_tap = new VexalTapCapability(*this);
    m_capabilities[KV_CAPABILITY_TYPE_TAP].push_back(m_tap);
    m_vibration = new VexalVibrateCapability(*this);
    m_capabilities[KV_CAPABILITY_TYPE_VIBRATION].push_back(m_vibration);
}

VexalStylusTarget::~VexalStylusTarget()
{
    scRemoveStylusMoveHandler(m_session, &m_moveHandler);
    // The capabilities go while the whole target is still there: their
    // handlers reach the session and the dispatcher through it.
    destroyCapabilities();
    m_buttons = nullptr;
    m_led = nullptr;
    m_tap = nullptr;
    m_vibration = nullptr;
}

int VexalStylusTarget::getPose(float (*matrix)[16], double* timestamp, bool* isValid)
{
    return poseFrom(m_state.pose, matrix, timestamp, isValid);
}

int VexalStylusTarget::update()
{
    m_state = SCStylusState{};
    m_visible = false;
    // Buttons and tap are reset with the snapshot, before the early returns, so that a stylus that
    // is disabled or cannot be read does not keep reporting an earlier press.
    m_buttons->clearBits();
    m_tap->setPressed(false);
    if (!m_enabled)
        return -1;
    SCStylusState state{};
    if (scGetStylusState(m_session, &state) != SCTW_OK)
        return -1;
    m_state = state;
    m_visible = m_state.pose.value > 0.0f;
    m_buttons->setState(m_state.buttonCount, m_state.buttonBits);
    // A tapState of exactly 1 is pressed; every other value counts as released.
    m_tap->setPressed(m_state.tapState == 1);
    return 0;
}

void VexalStylusTarget::onMove(const SystemClientEvents::MoveEventArgs& args)
{
    post(static_cast<const kivora::ITrackerTargetSource*>(this), KV_TRACKER_EVENT_MOVE, args.time, args.pose);
}
