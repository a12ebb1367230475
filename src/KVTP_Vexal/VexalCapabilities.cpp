/*
 * Gives the stylus's buttons, LED, vibration motor and tap sensor to the tracker interface, with 0
 * for success and -1 for refusal or failure. Button and tap events arrive through handlers
 * subscribed for the life of the object and are passed to the target's post, while the pressed
 * queries answer from values the target stores separately. LED and motor setters edit a cached
 * record and send it whole, so fields not being changed go out as last set. The on and vibrating
 * queries ask the server and leave that cache alone.
 */
#include "VexalCapabilities.h"

#include "VexalTarget.h"

#include <cmath>
#include <cstdint>
#include <limits>

// ---- buttons ----

VexalButtonCapability::VexalButtonCapability(VexalStylusTarget& target) : m_target(target)
{
    // Both handlers are bound before they are subscribed. The session is given the addresses of
    // these members, so the object must stay where it is until the destructor removes them.
    m_pressHandler.bind<&VexalButtonCapability::onPress>(this);
    m_releaseHandler.bind<&VexalButtonCapability::onRelease>(this);
    scAddButtonPressHandler(m_target.session(), &m_pressHandler);
    scAddButtonReleaseHandler(m_target.session(), &m_releaseHandler);
}

VexalButtonCapability::~VexalButtonCapability()
{
    // Needs the target and its session to be still alive, and the same handler addresses that were
    // added.
    scRemoveButtonPressHandler(m_target.session(), &m_pressHandler);
    scRemoveButtonReleaseHandler(m_target.session(), &m_releaseHandler);
}

int VexalButtonCapability::getNumButtons(int* out)
{
    if (!out)
        return -1;
    *out = m_numButtons;
    return 0;
}

int VexalButtonCapability::isButtonPressed(int buttonId, bool* out)
{
    if (!out)
        return -1;
    // A negative id is refused before the unsigned cast below, which would otherwise turn it into
    // some valid bit number.
    if (!m_target.enabled() || buttonId < 0) {
        *out = false;
        return -1;
    }
    // The remainder keeps the shift below 32, since a longer shift of a 32-bit value is undefined.
    // Id 33 therefore reads bit 1; the id is not compared with m_numButtons.
    const uint32_t bit = static_cast<uint32_t>(buttonId) % 32u;
    *out = ((m_bits >> bit) & 1u) != 0;
    return 0;
}

// The tests run from the lowest bit up, so flags 6 (bits 1 and 2) give 1, and flags 8 give -1.
int32_t VexalButtonCapability::buttonIdOf(uint32_t flags)
{
    if (flags & 1u)
        return 0;
    if (flags & 2u)
        return 1;
    if (flags & 4u)
        return 2;
    return -1;
}

void VexalButtonCapability::post(int eventType, const SystemClientEvents::ButtonEventArgs& args)
{
    // The capability goes along as the event's source. An index of -1 is posted as 0xFFFFFFFF.
    // m_bits does not change here, so isButtonPressed follows the target's updates and not these
    // events.
    m_target.post(static_cast<const kivora::ITrackerCapability*>(this), eventType, args.time, args.pose,
                  static_cast<uint32_t>(buttonIdOf(static_cast<uint32_t>(args.button))));
}

void VexalButtonCapability::onPress(const SystemClientEvents::ButtonEventArgs& args)
{
    post(KV_TRACKER_EVENT_BUTTON_PRESS, args);
}

void VexalButtonCapability::onRelease(const SystemClientEvents::ButtonEventArgs& args)
{
    post(KV_TRACKER_EVENT_BUTTON_RELEASE, args);
}

// ---- LED ----

VexalLedCapability::VexalLedCapability(VexalStylusTarget& target) : m_target(target) {}

// There is no clamp to 0..255: 0.5 gives 127.5 and so 127, 2.0 gives 510, and -0.5 gives -127,
// stored as 0xFFFFFF81.
uint32_t VexalLedCapability::colourValue(float value)
{
    const double scaled = std::trunc(static_cast<double>(value) * 255.0);
    // Must come before the range test: NaN fails both comparisons there and would reach the
    // integer cast. Infinities are caught by the range test.
    if (std::isnan(scaled))
        return 0;
    constexpr double low = std::numeric_limits<int32_t>::min();
    constexpr double high = std::numeric_limits<int32_t>::max();
    const double kept = scaled < low ? low : (scaled > high ? high : scaled);
    return static_cast<uint32_t>(static_cast<int32_t>(kept));
}

int VexalLedCapability::setEnabled(bool enabled)
{
    // The cache is edited before the send, so after a failure the new on field remains in it and
    // goes out with the next setColor, while m_enabled keeps its old value.
    m_state.values[0] = enabled ? 1u : 0u;
    if (scSetStylusLedState(m_target.session(), &m_state) != SCTW_OK)
        return -1;
    m_enabled = enabled;
    return 0;
}

int VexalLedCapability::isEnabled(bool* out)
{
    if (!out)
        return -1;
    *out = m_enabled;
    return 0;
}

int VexalLedCapability::isOn(bool* out)
{
    if (!out)
        return -1;
    // Read into a local record, so the colour and on field waiting in m_state are not replaced by
    // the server's.
    SCStylusLedState state{};
    if (scGetStylusLedState(m_target.session(), &state) != SCTW_OK) {
        *out = false;
        return -1;
    }
    *out = state.values[0] == 1;
    return 0;
}

int VexalLedCapability::setColor(float r, float g, float b)
{
    // The three parts are replaced together and stay cached even when the send fails, so getColor
    // can return a colour the server did not take.
    m_state.values[1] = colourValue(r);
    m_state.values[2] = colourValue(g);
    m_state.values[3] = colourValue(b);
    return scSetStylusLedState(m_target.session(), &m_state) == SCTW_OK ? 0 : -1;
}

int VexalLedCapability::getColor(float* r, float* g, float* b)
{
    // The cached values are the 32-bit pattern of what setColor kept.
    const auto part = [](uint32_t v) { return static_cast<float>(static_cast<int32_t>(v) / 255.0); };
    // Each pointer may be null on its own. The signed cast in part brings 0xFFFFFF81 back as -127
    // / 255, about -0.498. Truncation is not undone: 0.5 was kept as 127 and returns as about
    // 0.498.
    if (r)
        *r = part(m_state.values[1]);
    if (g)
        *g = part(m_state.values[2]);
    if (b)
        *b = part(m_state.values[3]);
    // Tells whether the cached LED is on, not whether the colours were written; a caller that gets
    // -1 still has them.
    return m_state.values[0] == 1 ? 0 : -1;
}

// ---- vibration ----

namespace {

// The ticks of s seconds, the single-precision quotient truncated toward
// zero; false for a negative or non-finite time or one that does not fit.
bool ticksOf(float seconds, int64_t& ticks)
{
    // For example 0.1 s / 0.016 s is 6.25, so 6 ticks; a time shorter than one tick gives 0.
    const float quotient = seconds / VexalVibrateCapability::kTickSeconds;
    // The limit is 2 to the power 31, which a float holds exactly, unlike the largest int32_t just
    // below it.
    if (!std::isfinite(quotient) || quotient < 0.0f || quotient >= 2147483648.0f)
        return false;
    ticks = static_cast<int64_t>(quotient);
    return true;
}

} // namespace

VexalVibrateCapability::VexalVibrateCapability(VexalStylusTarget& target) : m_target(target) {}

int VexalVibrateCapability::setEnabled(bool enabled)
{
    // Sends nothing, so a running motor keeps going. Stop it before disabling, because
    // stopVibration refuses while the flag is off.
    m_enabled = enabled;
    return 0;
}

int VexalVibrateCapability::isEnabled(bool* out)
{
    if (!out)
        return -1;
    *out = m_enabled;
    return 0;
}

int VexalVibrateCapability::isVibrating(bool* out)
{
    if (!out)
        return -1;
    SCStylusMotorState state{};
    if (scGetStylusMotorState(m_target.session(), &state) != SCTW_OK) {
        *out = false;
        return -1;
    }
    *out = state.values[0] == 1;
    return 0;
}

int VexalVibrateCapability::startVibration(float onSeconds, float offSeconds, int repeatCount)
{
    if (!m_enabled)
        return -1;
    // Tested after the enabled flag, so a disabled motor gives -1 even for a count of 0. Nothing
    // is sent, and a pattern already running goes on.
    if (repeatCount == 0)
        return 0;
    if (repeatCount < -1)
        return -1;
    int64_t onTicks = 0;
    int64_t offTicks = 0;
    if (!ticksOf(onSeconds, onTicks) || !ticksOf(offSeconds, offTicks))
        return -1;
    // Both tick counts are below 2^31, so the sum is below 2^32 and its product with an int count
    // fits 64 bits; the limits can be tested afterwards. With 0.1 s on, 0.2 s off and 3 cycles: 6
    // + 12 = 18 ticks a period, 54 in all.
    const int64_t period = onTicks + offTicks;
    const int64_t duration = repeatCount == -1 ? -1 : int64_t(repeatCount) * period;
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    if (period > most || duration > most)
        return -1;
    // The cache is written only once every check has passed, so a refused call leaves the earlier
    // pattern for stopVibration to send. A duration of -1 is stored as 0xFFFFFFFF.
    m_state.values[0] = 1;
    m_state.values[1] = static_cast<uint32_t>(static_cast<int32_t>(duration));
    m_state.values[2] = static_cast<uint32_t>(period);
    m_state.values[3] = static_cast<uint32_t>(onTicks);
    return scSetStylusMotorState(m_target.session(), &m_state) == SCTW_OK ? 0 : -1;
}

int VexalVibrateCapability::setIntensity(int)
{
    return -1;
}

int VexalVibrateCapability::stopVibration()
{
    if (!m_enabled)
        return -1;
    // Only the on field changes; duration, period and on-time go out as last cached, all zero if
    // no pattern was ever started.
    m_state.values[0] = 0;
    return scSetStylusMotorState(m_target.session(), &m_state) == SCTW_OK ? 0 : -1;
}

// ---- tap ----

VexalTapCapability::VexalTapCapability(VexalStylusTarget& target) : m_target(target)
{
    // The event type is a template argument, so one method body serves five events. Each index
    // must keep its meaning through the bind, add and remove lists.
    m_handlers[0].bind<&VexalTapCapability::onTap<KV_TRACKER_EVENT_TAP_PRESS>>(this);
    m_handlers[1].bind<&VexalTapCapability::onTap<KV_TRACKER_EVENT_TAP_RELEASE>>(this);
    m_handlers[2].bind<&VexalTapCapability::onTap<KV_TRACKER_EVENT_TAP_HOLD>>(this);
    m_handlers[3].bind<&VexalTapCapability::onTap<KV_TRACKER_EVENT_TAP_SINGLE>>(this);
    m_handlers[4].bind<&VexalTapCapability::onTap<KV_TRACKER_EVENT_TAP_DOUBLE>>(this);
    const SystemClientHandle session = m_target.session();
    scAddStylusPressHandler(session, &m_handlers[0]);
    scAddStylusReleaseHandler(session, &m_handlers[1]);
    scAddStylusHoldHandler(session, &m_handlers[2]);
    scAddStylusSingleTapHandler(session, &m_handlers[3]);
    scAddStylusDoubleTapHandler(session, &m_handlers[4]);
}

VexalTapCapability::~VexalTapCapability()
{
    const SystemClientHandle session = m_target.session();
    scRemoveStylusPressHandler(session, &m_handlers[0]);
    scRemoveStylusReleaseHandler(session, &m_handlers[1]);
    scRemoveStylusHoldHandler(session, &m_handlers[2]);
    scRemoveStylusSingleTapHandler(session, &m_handlers[3]);
    scRemoveStylusDoubleTapHandler(session, &m_handlers[4]);
}

template <int EventType> void VexalTapCapability::onTap(const SystemClientEvents::TapEventArgs& args)
{
    // Forwards the event only; m_pressed is left to setPressed, so isTapPressed need not agree
    // with the latest event yet.
    m_target.post(static_cast<const kivora::ITrackerCapability*>(this), EventType, args.time, args.pose);
}

int VexalTapCapability::isTapPressed(bool* out)
{
    if (!out)
        return -1;
    *out = m_pressed;
    return 0;
}

int VexalTapCapability::setTapHoldThreshold(float seconds)
{
    return scSetStylusTapHoldThreshold(m_target.session(), static_cast<double>(seconds)) == SCTW_OK ? 0 : -1;
}

int VexalTapCapability::getTapHoldThreshold(float* out)
{
    if (!out)
        return -1;
    // The server's value is a double, so it is read into one and narrowed. On failure *out is left
    // as it was, unlike isOn and isVibrating, which write false.
    double seconds = 0.0;
    if (scGetStylusTapHoldThreshold(m_target.session(), &seconds) != SCTW_OK)
        return -1;
    *out = static_cast<float>(seconds);
    return 0;
}
