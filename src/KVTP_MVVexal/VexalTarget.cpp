/*
 * Serves tracked devices to the application along two separate paths over one system-client
 * connection. Polling goes from getLocalPose through readPose, which asks the client for the
 * current state, checks it and refreshes a cached pose and time. Events go from the client into
 * MoveEvent, which repacks them and calls the registered move handlers without touching that
 * cache. The base class subscribes and unsubscribes by device type and frees the capability map;
 * the stylus class fills that map once its base is built.
 */
#include "KVTP_MVVexal/VexalTarget.h"

#include "HandlerLists.h"
#include "KVTP_MVVexal/VexalCapability.h"
#include "KVTP_MVVexal/VexalOutputCapabilities.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Kernel/CriticalSection.h"
#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <cstring>
#include <type_traits>

using kivora::tracker::ITrackerCapability;

namespace {

// The words go into the log text that MoveEvent hands to fireHandlers; taking an int lets a value
// outside the enum have a name too.
const char* typeName(int type)
{
    switch (type) {
    case VexalTarget::TYPE_STYLUS:
        return "Stylus";
    case VexalTarget::TYPE_GLASSES:
        return "Glasses";
    case VexalTarget::TYPE_SECONDARY:
        return "Secondary";
    default:
        return "Unknown";
    }
}

// Element k of the diagonal sits at 4k + k, that is 0, 5, 10 and 15, whether the 16 values are
// read by rows or by columns.
kivora::Matrix4 identity()
{
    kivora::Matrix4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

} // namespace

// ---- VexalTarget ----

VexalTarget::VexalTarget(Type type, void* systemClient)
    : m_type(type), m_systemClient(systemClient), m_criticalSection(new kivora::platform::CriticalSection())
{
    // The initializer list has already made the critical section, so an event that arrives as soon
    // as the delegate is subscribed finds it in place.
    VexalTarget::initialize();
}

VexalTarget::~VexalTarget()
{
    // The delegate is taken off before anything is freed, because MoveEvent uses the handler list
    // and the critical section. The command must match the one initialize used for this type.
    switch (m_type) {
    case TYPE_STYLUS:
        scRemoveStylusMoveHandler(m_systemClient, &m_moveDelegate);
        break;
    case TYPE_GLASSES:
        scRemoveGlassesMoveHandler(m_systemClient, &m_moveDelegate);
        break;
    case TYPE_SECONDARY:
        scRemoveSecondaryMoveHandler(m_systemClient, &m_moveDelegate);
        break;
    }
    if (m_running)
        VexalTarget::stopCapture();
    // erase returns the next entry, so the loop does not step on from a removed one.
    for (auto entry = m_capabilities.begin(); entry != m_capabilities.end();) {
        delete entry->second;
        entry = m_capabilities.erase(entry);
    }
    // Freed after the capabilities, whose handler lists are guarded by this same section.
    delete m_criticalSection;
    m_criticalSection = nullptr;
}

void VexalTarget::initialize()
{
    m_localPose = identity();
    // Bound before it is subscribed, so that the client gets a delegate that can already be
    // called.
    m_moveDelegate.bind<&VexalTarget::MoveEvent>(this);
    switch (m_type) {
    case TYPE_STYLUS:
        scAddStylusMoveHandler(m_systemClient, &m_moveDelegate);
        break;
    case TYPE_GLASSES:
        scAddGlassesMoveHandler(m_systemClient, &m_moveDelegate);
        break;
    case TYPE_SECONDARY:
        scAddSecondaryMoveHandler(m_systemClient, &m_moveDelegate);
        break;
    }
}

ITrackerCapability* VexalTarget::getCapability(ITrackerCapability::Type type)
{
    // find, not operator[], which would add a null entry for a missing kind.
    const auto found = m_capabilities.find(type);
    return found == m_capabilities.end() ? nullptr : found->second;
}

bool VexalTarget::setEnabled(bool enabled)
{
    // Leaves m_running alone: enabling a target that is not running makes readPose answer from the
    // cache without asking the device.
    m_enabled = enabled;
    return true;
}

bool VexalTarget::isEnabled()
{
    return m_enabled;
}

bool VexalTarget::setInitialPose(const kivora::Matrix4&)
{
    return false;
}

bool VexalTarget::getLocalPose(kivora::Matrix4& pose)
{
    // The time stamp is dropped; the call goes to the device's own two-argument override.
    double timestamp = 0.0;
    return getLocalPose(pose, timestamp);
}

bool VexalTarget::isVisible()
{
    return isEnabled();
}

bool VexalTarget::addMoveHandler(const kivora::tracker::TrackerTarget::MoveEventHandler& handler)
{
    return mvvexal::addHandler(m_criticalSection, m_moveHandlers, handler);
}

bool VexalTarget::removeMoveHandler(const kivora::tracker::TrackerTarget::MoveEventHandler& handler)
{
    return mvvexal::removeHandler(m_criticalSection, m_moveHandlers, handler);
}

bool VexalTarget::getThreshold(float SCMoveEventThresholdState::*field, float& value)
{
    // The member pointer picks the field, so one body serves the three getters. On failure value
    // keeps what the caller put there.
    SCMoveEventThresholdState thresholds{};
    if (scGetMoveEventThreshold(m_systemClient, &thresholds) != SCTW_OK)
        return false;
    value = thresholds.*field;
    return true;
}

bool VexalTarget::setThreshold(float SCMoveEventThresholdState::*field, float value)
{
    // The set command takes the whole record, so the current one is read first: a new distance
    // then goes out with the time and angle already in force. If the read fails nothing is sent,
    // as the zeros here would replace the other two thresholds.
    SCMoveEventThresholdState thresholds{};
    if (scGetMoveEventThreshold(m_systemClient, &thresholds) != SCTW_OK)
        return false;
    thresholds.*field = value;
    return scSetMoveEventThreshold(m_systemClient, &thresholds) == SCTW_OK;
}

bool VexalTarget::setMoveEventTimeThreshold(float seconds)
{
    return setThreshold(&SCMoveEventThresholdState::timeSeconds, seconds);
}

bool VexalTarget::getMoveEventTimeThreshold(float& seconds)
{
    return getThreshold(&SCMoveEventThresholdState::timeSeconds, seconds);
}

bool VexalTarget::setMoveEventDistanceThreshold(float distance)
{
    return setThreshold(&SCMoveEventThresholdState::distance, distance);
}

bool VexalTarget::getMoveEventDistanceThreshold(float& distance)
{
    return getThreshold(&SCMoveEventThresholdState::distance, distance);
}

bool VexalTarget::setMoveEventRotationThreshold(float degrees)
{
    return setThreshold(&SCMoveEventThresholdState::angleDegrees, degrees);
}

bool VexalTarget::getMoveEventRotationThreshold(float& degrees)
{
    return getThreshold(&SCMoveEventThresholdState::angleDegrees, degrees);
}

bool VexalTarget::isRunning()
{
    return m_running;
}

bool VexalTarget::startCapture()
{
    m_running = true;
    m_enabled = true;
    return true;
}

void VexalTarget::stopCapture()
{
    m_running = false;
    m_enabled = false;
}

// Unlike startCapture and stopCapture this leaves m_enabled as it is, so turning running off on an
// enabled target switches getLocalPose to the cached pose.
void VexalTarget::setRunning(bool running)
{
    m_running = running;
}

void VexalTarget::MoveEvent(const SystemClientEvents::MoveEventArgs& e)
{
    kivora::tracker::TrackerTarget::MoveEventArgs args{};
    // The byte count comes from the destination, so the event's pose must hold at least as many
    // bytes as args.pose.m.
    std::memcpy(args.pose.m, e.pose, sizeof args.pose.m);
    args.localPose = args.pose;
    args.timestamp = e.time;
    // Handlers run on the thread that delivered the event, while the section is held, so a slow
    // handler delays other users of this target's handler lists.
    mvvexal::fireHandlers(m_criticalSection, m_moveHandlers, args, "Error trying to invoke %s move callback",
                          typeName(m_type));
}

template <typename State, typename Read>
bool VexalTarget::readPose(kivora::Matrix4& pose, double& timestamp, Read read)
{
    // Disabled wins over running: no device read is made and the caller's pose and time stay
    // untouched.
    if (!isEnabled())
        return false;
    if (isRunning()) {
        State state{};
        if (read(state) != SCTW_OK)
            return false;
        // The stylus record holds its pose part as a member, while the other devices' record is
        // that part itself. if constexpr drops the branch that would not compile for the other
        // type, and the explicit return type gives a reference into state instead of a copy.
        const SCGlassesState& part = [&]() -> const SCGlassesState& {
            if constexpr (std::is_same_v<State, SCStylusState>)
                return state.pose;
            else
                return state;
        }();
        // "Not greater than 0" also refuses a NaN validity value.
        if (!(part.value > 0.0f))
            return false;
        // Reached only after a good read and a validity above 0, so pose and time change together.
        // After stopCapture and then setEnabled(true), callers get this last valid pair.
        std::memcpy(m_localPose.m, part.pose, sizeof m_localPose.m);
        m_timestamp = part.time;
    }
    pose = m_localPose;
    timestamp = m_timestamp;
    return true;
}

// ---- final classes ----

VexalStylusTarget::VexalStylusTarget(void* systemClient) : VexalTarget(TYPE_STYLUS, systemClient)
{
    // While the base constructor runs, a virtual call cannot reach this override, so the
    // capabilities are made from here.
    VexalStylusTarget::initialize();
}

VexalStylusTarget::~VexalStylusTarget() = default;

void VexalStylusTarget::initialize()
{
    VexalTarget::initialize();
    // The cast goes through the tracker interface, one of the capability's two kinds of base,
    // before the pointer becomes an ITrackerCapability. The map owns the object from here on.
    m_capabilities[ITrackerCapability::TYPE_BUTTON] =
        static_cast<kivora::tracker::ITrackerButtonCapability*>(new VexalButtonCapability(*this));
    m_capabilities[ITrackerCapability::TYPE_LED] =
        static_cast<kivora::tracker::ITrackerLedCapability*>(new VexalLedCapability(*this));
    m_capabilities[ITrackerCapability::TYPE_VIBRATE] =
        static_cast<kivora::tracker::ITrackerVibrateCapability*>(new VexalVibrateCapability(*this));
    m_capabilities[ITrackerCapability::TYPE_TAP] =
        static_cast<kivora::tracker::ITrackerTapCapability*>(new VexalTapCapability(*this));
    // Starts as unknown, so a query that leaves it unwritten makes no slider, and getCapability
    // then returns null for that kind.
    SCStylusHardwareVersionState version = SC_STYLUS_VERSION_UNKNOWN;
    scGetStylusVersion(m_systemClient, &version);
    if (version == SC_STYLUS_VERSION_5)
        m_capabilities[ITrackerCapability::TYPE_SLIDER] =
            static_cast<kivora::tracker::ITrackerSliderCapability*>(new VexalSliderCapability(*this));
}

bool VexalStylusTarget::getLocalPose(kivora::Matrix4& pose, double& timestamp)
{
    return readPose<SCStylusState>(pose, timestamp,
                                   [this](SCStylusState& state) { return scGetStylusState(m_systemClient, &state); });
}

VexalGlassesTarget::VexalGlassesTarget(void* systemClient) : VexalTarget(TYPE_GLASSES, systemClient) {}

VexalGlassesTarget::~VexalGlassesTarget() = default;

bool VexalGlassesTarget::getLocalPose(kivora::Matrix4& pose, double& timestamp)
{
    // Glasses and secondary device share one record type; only the command that fills it differs.
    return readPose<SCGlassesState>(
        pose, timestamp, [this](SCGlassesState& state) { return scGetGlassesState(m_systemClient, &state); });
}

VexalSecondaryTarget::VexalSecondaryTarget(void* systemClient) : VexalTarget(TYPE_SECONDARY, systemClient) {}

VexalSecondaryTarget::~VexalSecondaryTarget() = default;

bool VexalSecondaryTarget::getLocalPose(kivora::Matrix4& pose, double& timestamp)
{
    return readPose<SCGlassesState>(
        pose, timestamp, [this](SCGlassesState& state) { return scGetSecondaryState(m_systemClient, &state); });
}
