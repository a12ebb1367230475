/*
 * Drives the stylus's LED and vibration motor through the system client. Each capability keeps a
 * local copy of a four-value state, which its setters edit and which is sent as a whole. The LED
 * setters send at once; the vibration setters change only the copy, which reaches the stylus with
 * startVibration or stopVibration. isOn and isVibrating ask the client afresh, whereas the other
 * getters answer from local values.
 */
#include "KVTP_MVVexal/VexalOutputCapabilities.h"

#include "KVTP_MVVexal/VexalTarget.h"

#include "Tidewell/SystemClientStub/SystemClientStub.h"

#include <cmath>
#include <limits>

namespace {

// value * 255 in single precision, truncated toward zero and kept inside
// the 32-bit range (NaN gives 0), so that no value makes the conversion
// undefined. No clamping to 0..255.
uint32_t colourPart(float value)
{
    // 0.5 gives 127.5 and is stored as 127, which colourOf reads back as about 0.498; 2.0 gives
    // 510.
    const float scaled = std::trunc(value * 255.0f);
    if (std::isnan(scaled))
        return 0;
    if (scaled <= -2147483648.0f)
        return static_cast<uint32_t>(std::numeric_limits<int32_t>::min());
    // The largest 32-bit integer has no exact float, so the test is against 2^31, the first value
    // that does not fit.
    if (scaled >= 2147483648.0f)
        return static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    // Going through the signed type keeps negative parts: -0.5 becomes -127, stored as 4294967169,
    // and colourOf's cast back to signed restores -127.
    return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

float colourOf(uint32_t part)
{
    return static_cast<float>(static_cast<int32_t>(part)) / 255.0f;
}

// The ticks of s seconds: the single-precision quotient s / 0.016 truncated
// toward zero. False for a negative or non-finite time or one whose ticks
// do not fit 32 bits.
bool ticksOf(float seconds, uint32_t& ticks)
{
    // With ticks of 0.016 s, 0.5 s gives 31.25 and so 31 ticks, which the getters report as 0.496
    // s.
    const float quotient = seconds / VexalVibrateCapability::kTickSeconds;
    if (!std::isfinite(quotient) || quotient < 0.0f || quotient >= 4294967296.0f)
        return false;
    ticks = static_cast<uint32_t>(quotient);
    return true;
}

} // namespace

// ---- LED ----

VexalLedCapability::VexalLedCapability(VexalTarget& target) : VexalCapability(target) {}

VexalLedCapability::~VexalLedCapability() = default;

bool VexalLedCapability::GetState(SCStylusLedState& state) const
{
    return scGetStylusLedState(SystemClient(), &state) == SCTW_OK;
}

bool VexalLedCapability::setEnabled(bool on)
{
    ledState.values[0] = on ? 1u : 0u;
    if (scSetStylusLedState(SystemClient(), &ledState) != SCTW_OK)
        return false;
    // The flag follows only a successful send; isEnabled returns it without asking the stylus.
    enabled = on;
    return true;
}

bool VexalLedCapability::isEnabled()
{
    return enabled;
}

bool VexalLedCapability::setColor(const kivora::Vector3& colour)
{
    // The on value in the copy is sent along with the colour, so setting a colour does not itself
    // switch the LED.
    ledState.values[1] = colourPart(colour.x);
    ledState.values[2] = colourPart(colour.y);
    ledState.values[3] = colourPart(colour.z);
    return scSetStylusLedState(SystemClient(), &ledState) == SCTW_OK;
}

const kivora::Vector3& VexalLedCapability::getColor()
{
    // Converted from the local copy into a member, so the reference returned shows new values
    // after the next call.
    colour.x = colourOf(ledState.values[1]);
    colour.y = colourOf(ledState.values[2]);
    colour.z = colourOf(ledState.values[3]);
    return colour;
}

bool VexalLedCapability::isOn()
{
    SCStylusLedState state{};
    return GetState(state) && state.values[0] == 1;
}

// ---- vibration ----
// motorState: on, duration (ticks, all ones until stopped), period (ticks
// of one on-and-off cycle), duty (ticks on in each cycle).

VexalVibrateCapability::VexalVibrateCapability(VexalTarget& target) : VexalCapability(target)
{
    // Starts from the motor's current settings, or from zeros when they cannot be read.
    if (!GetState(motorState))
        motorState = SCStylusMotorState{};
}

VexalVibrateCapability::~VexalVibrateCapability() = default;

bool VexalVibrateCapability::GetState(SCStylusMotorState& state) const
{
    return scGetStylusMotorState(SystemClient(), &state) == SCTW_OK;
}

uint32_t VexalVibrateCapability::cycles() const
{
    const uint32_t duration = motorState.values[1];
    const uint32_t period = motorState.values[2];
    if (period == 0)
        return 0;
    const float quotient = static_cast<float>(duration) / static_cast<float>(period);
    // The float of a 32-bit duration may round up to 2^32.
    return quotient >= 4294967296.0f ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(quotient);
}

bool VexalVibrateCapability::setEnabled(bool on)
{
    // Sends nothing. startVibration and stopVibration both refuse while the flag is false, so stop
    // a running vibration before disabling.
    enabled = on;
    return true;
}

bool VexalVibrateCapability::isEnabled()
{
    return enabled;
}

float VexalVibrateCapability::getOnPeriod()
{
    return static_cast<float>(motorState.values[3]) * kTickSeconds;
}

float VexalVibrateCapability::getOffPeriod()
{
    // Off time is the period less the duty. The subtraction is unsigned and relies on the period
    // not being below the duty.
    return static_cast<float>(motorState.values[2] - motorState.values[3]) * kTickSeconds;
}

bool VexalVibrateCapability::setOnPeriod(float seconds)
{
    uint32_t duty = 0;
    if (!ticksOf(seconds, duty))
        return false;
    // The cycle count and off time must be read before the period changes. With duty 10, period 20
    // and duration 60, setting 0.5 s keeps 3 cycles and 10 ticks off: duty 31, period 41, duration
    // 123.
    const uint32_t n = cycles();
    const uint32_t off = motorState.values[2] - motorState.values[3];
    motorState.values[3] = duty;
    motorState.values[2] = duty + off;
    if (motorState.values[1] != kUntilStopped)
        motorState.values[1] = n * motorState.values[2];
    return true;
}

bool VexalVibrateCapability::setOffPeriod(float seconds)
{
    uint32_t off = 0;
    if (!ticksOf(seconds, off))
        return false;
    const uint32_t n = cycles();
    motorState.values[2] = motorState.values[3] + off;
    // The until-stopped mark is not a real duration; scaling it would turn endless vibration into
    // a finite one.
    if (motorState.values[1] != kUntilStopped)
        motorState.values[1] = n * motorState.values[2];
    return true;
}

int VexalVibrateCapability::getRepeatCount()
{
    if (motorState.values[1] == kUntilStopped)
        return -1;
    const uint32_t n = cycles();
    if (n == 0)
        return 0;
    // The first cycle is not a repeat: duration 123 with period 41 is 3 cycles, so 2 repeats.
    const uint32_t repeats = n - 1;
    return repeats > uint32_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                : static_cast<int>(repeats);
}

bool VexalVibrateCapability::setRepeatCount(int count)
{
    if (count < 0)
        motorState.values[1] = kUntilStopped;
    else
        motorState.values[1] = (static_cast<uint32_t>(count) + 1u) * motorState.values[2];
    return true;
}

bool VexalVibrateCapability::startVibration()
{
    if (!enabled)
        return false;
    motorState.values[0] = 1;
    const bool sent = scSetStylusMotorState(SystemClient(), &motorState) == SCTW_OK;
    // Read back so that later getters and setters work from the state the client reports; the
    // result returned is that of the send alone.
    GetState(motorState);
    return sent;
}

bool VexalVibrateCapability::stopVibration()
{
    if (!enabled)
        return false;
    // The timing values stay in the copy, ready for the next start.
    motorState.values[0] = 0;
    return scSetStylusMotorState(SystemClient(), &motorState) == SCTW_OK;
}

bool VexalVibrateCapability::isVibrating()
{
    SCStylusMotorState state{};
    return GetState(state) && state.values[0] == 1;
}
