// Buttons, taps and the touch-strip slider of the stylus state.
#include "KvServerBase/Stylus/StylusState.h"

#include "Internal/Reporting/Logger.h"
#include "Platform/Input/Input.h"

#include <cmath>

namespace mvr {

namespace {

// Turns button bits, accelerometer spikes and touch-strip positions into events that carry the
// current pose. A tap is shared between two streams: updateHwTapDetectState finds a short spike
// and tapTipTest accepts it if the tip is near the display, then cameraTapChecks reports its hold
// and its end. Clicks are paired into double clicks by remembered times, where -DBL_MAX means that
// none is pending. The public methods take the recursive lock themselves; the private helpers do
// not and rely on their caller to hold it.
constexpr double kDegToRad = M_PI / 180.0;
constexpr int kSpikeDelta = 512;
constexpr uint64_t kStreamGapTicks = 20000000;   // 40 ms
constexpr uint64_t kLongSpikeTicks = 15000000;   // 30 ms
constexpr uint64_t kFastSampleTicks = 400000;    // 0.8 ms
constexpr uint64_t kHoldOffTicks = 15000000;     // 30 ms
constexpr uint64_t kTapHoldOffTicks = 25000000;  // 50 ms
constexpr double kTapMinDownMs = 50.0;
constexpr float kMinConfidence = 0.5f;

// The subtraction wraps in 16 bits and abs then works on an int, so the result lies between 0 and
// 32768.
int absDiff16(int16_t a, int16_t b) { return std::abs(static_cast<int16_t>(uint16_t(a) - uint16_t(b))); }

}  // namespace

int32_t StylusState::mapButtonBits(uint32_t bits) const
{
    // Raw bit 0 is physical button 0, raw bit 1 physical 2, raw bit 2 physical 1.
    const bool physical[3] = {(bits & 1u) != 0, (bits & 4u) != 0, (bits & 2u) != 0};
    int32_t logical = 0;
    for (int i = 0; i < 3; ++i) {
        // The map gives the physical button for each logical one; an entry outside 0 to 2 switches
        // that logical button off. With the default map raw value 2 is physical button 2 and
        // returns the mask 4.
        const int32_t p = m_buttonMap[size_t(i)];
        if (p >= 0 && p < 3 && physical[p])
            logical |= 1 << i;
    }
    return logical;
}

void StylusState::processButtonStateChange(uint32_t newBits)
{
    Lock lock(m_lock);
    const double t = now();
    PoseNow p;
    if (!currentPose(p)) {
        KV_DEV_ERROR("can't get pose for ButtonStateChange!");
        return;
    }
    const double time = t * 0.001;
    // m_buttonBits is compared but not stored here, so it must still hold the previous bits when
    // this runs.
    const uint32_t changed = m_buttonBits ^ newBits;
    for (int i = 0; i < 32; ++i) {
        const uint32_t bit = 1u << i;
        if (!(changed & bit))
            continue;
        const int32_t m = mapButtonBits(bit);
        if (newBits & bit) {
            post(StylusButtonEvent(0, m, p.pose, p.confidence, time));
            continue;
        }
        post(StylusButtonEvent(1, m, p.pose, p.confidence, time));
        // Double clicks are timed from release to release, per raw bit. With a limit of 500 ms,
        // releases at 1000, 1300 and 1600 ms give a click, a double click and a click, because the
        // pair clears the stored time.
        if (t - m_releaseTimes[size_t(i)] < m_doubleClickTime) {
            post(StylusButtonEvent(3, m, p.pose, p.confidence, time));
            m_releaseTimes[size_t(i)] = -DBL_MAX;
        } else {
            post(StylusButtonEvent(2, m, p.pose, p.confidence, time));
            m_releaseTimes[size_t(i)] = t;
        }
    }
}

void StylusState::tipPosition(const PoseNow& p, float* x, float* h, float* d) const
{
    // Rotates the position about the x axis by the negated display pitch, giving a height h and a
    // depth d relative to the display. At a pitch of -90 degrees h is -pz and d is py.
    const double theta = -m_displayPitch * kDegToRad;
    const double px = p.pose[3], py = p.pose[7], pz = p.pose[11];
    *x = static_cast<float>(px);
    *h = static_cast<float>(py * std::cos(theta) - pz * std::sin(theta));
    *d = static_cast<float>(pz * std::cos(theta) + py * std::sin(theta));
}

void StylusState::updateHwTapDetectState(int16_t x, int16_t y, int16_t z, uint64_t tick)
{
    Lock lock(m_lock);
    // A last tick of 0 means there is no reference sample yet, so this one is only stored.
    if (m_hwLastTick == 0) {
        m_hwState = 0;
        m_hwLastTick = tick;
        m_hwLast[0] = x;
        m_hwLast[1] = y;
        m_hwLast[2] = z;
        return;
    }
    const uint64_t gap = tick - m_hwLastTick;
    // After a gap in the stream the old reading is no basis for a difference. The next sample
    // becomes the new reference and also resets the state to 0.
    if (gap > kStreamGapTicks) {
        m_hwLastTick = 0;
        return;
    }
    m_hwLastTick = tick;
    const int delta = absDiff16(x, m_hwLast[0]) + absDiff16(y, m_hwLast[1]) + absDiff16(z, m_hwLast[2]);
    int32_t next = 0;
    // State 0 waits for a spike, 1 is inside one, 3 is shaking that lasted too long for a tap, and
    // 4 ignores the readings until the hold-off has passed.
    switch (m_hwState) {
    case 0:
        if (delta > kSpikeDelta) {
            m_hwSpikeStart = tick;
            next = 1;
        }
        break;
    case 1:
        if (delta > kSpikeDelta) {
            next = tick - m_hwSpikeStart > kLongSpikeTicks ? 3 : 1;
        } else if (gap <= kFastSampleTicks) {
            m_hwHoldOffEnd = tick + kHoldOffTicks;
            next = 4;
        } else {
            // The spike was short, so it may be a tap. The state returns to 0 unless tapTipTest
            // accepts it and sets 4.
            next = 0;
            tapTipTest(tick, next);
        }
        break;
    case 3:
        if (delta < kSpikeDelta) {
            m_hwHoldOffEnd = tick + kHoldOffTicks;
            next = 4;
        } else {
            next = 3;
        }
        break;
    case 4:
        next = tick > m_hwHoldOffEnd ? 0 : 4;
        break;
    default:
        KV_DEV_ERROR("== unknown state = %d", m_hwState);
        next = 0;
        break;
    }
    m_hwState = next;
    m_hwLast[0] = x;
    m_hwLast[1] = y;
    m_hwLast[2] = z;
}

void StylusState::tapTipTest(uint64_t tick, int32_t& next)
{
    PoseNow p;
    if (!currentPose(p)) {
        KV_DEV_ERROR("no Stylus algorithm for tap consideration");
        return;
    }
    if (p.confidence < kMinConfidence)
        return;
    float x, h, d;
    tipPosition(p, &x, &h, &d);
    // A tap that is already down blocks a second one until cameraTapChecks ends it. The negated
    // ranges also refuse a position that is not a number.
    if (m_tapDown || !(h > -0.02f && h < 0.01f) || !(x > -0.28f && x < 0.28f) || !(d > -0.16f && d < 0.16f))
        return;
    KV_DEV_STATUS("~~~ tap DOWN @@ %7.4f %7.4f %7.4f", x, h, d);
    m_referenceHeight = h;
    m_tapDown = true;
    m_tapDownTime = now();
    post(StylusTapEvent(2, p.pose, p.confidence, m_tapDownTime * 0.001));
    // The click is reported at touch-down, not at lift-off, so double taps are timed from one
    // touch to the next.
    postTapClick(p);
    m_hwHoldOffEnd = tick + kTapHoldOffTicks;
    next = 4;
}

void StylusState::postTapClick(const PoseNow& p)
{
    const double t = now();
    if (t - m_lastTapTime < m_doubleClickTime) {
        post(StylusTapEvent(1, p.pose, p.confidence, t * 0.001));
        m_lastTapTime = -DBL_MAX;
    } else {
        post(StylusTapEvent(0, p.pose, p.confidence, t * 0.001));
        m_lastTapTime = t;
    }
}

void StylusState::cameraTapChecks()
{
    const double t = now();
    PoseNow p;
    StylusAlgorithmBase* a = getActiveAlgorithm();
    if (a) {
        currentPose(p);
        // Without a confident pose the lift could not be seen, so the tap ends here.
        if (p.confidence < kMinConfidence && m_tapDown) {
            KV_DEV_STATUS(" $$$ tap UP since lost optical tracking, quality = %4.2f", p.confidence);
            m_tapDown = false;
            m_tapDownTime = -DBL_MAX;
            post(StylusTapEvent(3, p.pose, p.confidence, t * 0.001));
        } else if (p.confidence >= kMinConfidence) {
            float x, h, d;
            tipPosition(p, &x, &h, &d);
            float va[3] = {0, 0, 0}, vb[3] = {0, 0, 0};
            // Without velocities the speed test cannot fire and the height tests alone decide.
            if (!a->getMarkerVelocities(va, vb))
                va[0] = va[1] = va[2] = 0.0f;
            const double theta = -m_displayPitch * kDegToRad;
            const float vx = va[0];
            const float vh = static_cast<float>(va[1] * std::cos(theta) - va[2] * std::sin(theta));
            const float vd = static_cast<float>(va[2] * std::cos(theta) + va[1] * std::sin(theta));
            if (m_tapDown && t - m_tapDownTime >= kTapMinDownMs) {
                // The reference follows the tip while the tap lasts. From 0.000 a height of 0.0015
                // only moves it; 0.0036 on the next sample is more than 0.002 above and ends the
                // tap. A slower rise is caught by the 0.01 limit.
                if (vh > 0.06f || h > 0.01f || h > m_referenceHeight + 0.002f) {
                    KV_DEV_STATUS(" $$$ tap UP @@ %7.4f %7.4f %7.4f, vel = %7.4f %7.4f %7.4f, dur = %e", x, h, d, vx,
                                  vh, vd, t - m_tapDownTime);
                    m_tapDown = false;
                    m_tapDownTime = -DBL_MAX;
                    post(StylusTapEvent(3, p.pose, p.confidence, t * 0.001));
                } else {
                    m_referenceHeight = h;
                }
            }
        }
    }
    // Clearing the time makes the hold event come once per tap, and the elapsed time then stays
    // huge, so the lift is still detected above.
    if (m_tapDown && m_tapDownTime > 0.0 && t - m_tapDownTime > m_tapHoldThreshold) {
        post(StylusTapEvent(4, p.pose, p.confidence, t * 0.001));
        m_tapDownTime = -DBL_MAX;
    }
    if (m_sliderState == 1 && m_sliderPressTime > 0.0 && t - m_sliderPressTime > m_tapHoldThreshold)
        m_sliderPressTime = -DBL_MAX;
}

void StylusState::processSliderState(TouchStripLinAvg& averager)
{
    Lock lock(m_lock);
    const int32_t old = m_sliderState;
    const int32_t touched = averager.getPosition(&m_sliderPosition);
    // The state is stored before the pose is asked for, so a missing pose costs the event but does
    // not repeat the edge on the next call.
    m_sliderState = touched;
    if (old != 1 && touched != 1)
        return;
    PoseNow p;
    if (!currentPose(p)) {
        KV_DEV_ERROR("can't get pose for SliderState!");
        return;
    }
    const double t = now();
    if (old != 1 && touched == 1) {
        m_sliderPressTime = t;
        post(StylusSliderEvent(3, m_sliderPosition, true, p.pose, t * 0.001));
        postSliderClick(p);
    } else if (old == 1 && touched != 1) {
        m_sliderPressTime = -DBL_MAX;
        post(StylusSliderEvent(4, m_sliderPosition, false, p.pose, t * 0.001));
    }
}

void StylusState::postSliderClick(const PoseNow& p)
{
    const double t = now();
    if (t - m_lastSliderTapTime < m_doubleClickTime) {
        post(StylusSliderEvent(2, m_sliderPosition, true, p.pose, t * 0.001));
        m_lastSliderTapTime = -DBL_MAX;
    } else {
        post(StylusSliderEvent(1, m_sliderPosition, true, p.pose, t * 0.001));
        m_lastSliderTapTime = t;
    }
}

void StylusState::emulateMouseWheel(TouchStripLinAvg& averager)
{
    Lock lock(m_lock);
    float position = m_wheelPosition;
    const int32_t touched = averager.getPosition(&position);
    // Two touched calls in a row are needed; the first contact only sets the reference, so putting
    // a finger down does not scroll. A move from 0.50 to 0.75 injects 30.
    if (touched == m_wheelTouched && touched == 1 && m_input)
        m_input->injectMouseWheel(static_cast<int>((position - m_wheelPosition) * 120.0f));
    m_wheelPosition = position;
    m_wheelTouched = touched;
}

uint32_t StylusState::getButtonBits() const
{
    Lock lock(m_lock);
    return m_buttonBits;
}

bool StylusState::isTapDown() const
{
    Lock lock(m_lock);
    return m_tapDown;
}

// Gives 0, 1, 3 or 4, the states of updateHwTapDetectState.
int32_t StylusState::getHwTapState() const
{
    Lock lock(m_lock);
    return m_hwState;
}

// Stays -1 until processSliderState has run for the first time.
int32_t StylusState::getSliderState() const
{
    Lock lock(m_lock);
    return m_sliderState;
}

std::array<int32_t, 3> StylusState::getButtonMap() const
{
    Lock lock(m_lock);
    return m_buttonMap;
}

}  // namespace mvr
