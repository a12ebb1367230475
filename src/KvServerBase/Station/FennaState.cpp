/*
 * Turns the sensor samples of board packets into display angles, motion events and left/right
 * readings. updateWithBfinData() dispatches by sample id; an accelerometer sample is normalised
 * and then goes through updateDisplayAngles() and detectMotion(), which post events when the pitch
 * steps or motion starts or stops. The angles come from low-pass filters, while motion is judged
 * against a running average of the same input. getStateRecord() copies the results under the mutex
 * that guards the writes made while samples are processed.
 */
#include "KvServerBase/Station/FennaState.h"

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Stylus/BfinSensorSamples.h"
#include "KvVexalBase/IpcMessage.h"
#include "KvVexalBase/VexalEventHandler.h"
#include "KvVexalBase/VexalEvents.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace mvr {

namespace {

constexpr double kRadToDeg = 180.0 / M_PI;

// Rounds to 0.1 degree, halves away from zero.
double roundTenth(double v)
{
    // Truncation after adding a half rounds symmetrically: 12.34 gives 123.9, then 123, then 12.3,
    // and -12.36 gives -124.1, then -124, then -12.4.
    const double t = 10.0 * v;
    return (t >= 0.0 ? std::trunc(t + 0.5) : std::trunc(t - 0.5)) / 10.0;
}

// Wall clock in 100-ns counts since 1601-01-01 (UTC), as flip times are kept.
uint64_t systemTime100ns()
{
    constexpr uint64_t kEpochDelta = 116444736000000000ull;  // 1601 to 1970
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return kEpochDelta + uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100);
}

}  // namespace

FennaState::FennaState(VexalEventHandler& events, std::function<uint64_t()> systemTime)
    : m_events(events), m_systemTime(systemTime ? std::move(systemTime) : mvr::systemTime100ns)
{
    for (auto& q : m_queues)
        q.setCapacity(kQueueCapacity);
    // The filters must exist before reset() below, which clears each of them through its pointer.
    for (auto& f : m_filters)
        f = std::make_unique<FirFilter>(fennaLowPassCoefficients());
    reset();
}

FennaState::~FennaState() = default;

void FennaState::reset()
{
    // Pitch tracking, the stored left/right side and the contents of the motion queues survive a
    // reset. The calibration flag does not, so the pitch stays at 30 until
    // setAccelCalPresent(true) is called again or a pitch is set by hand.
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_firstAngle = 0.0;
    m_pitch = 30.0;
    m_thirdAngle = 0.0;
    m_rawAngles = {};
    m_acceleration = {};
    m_moving = {};
    m_accelCalPresent = false;
    m_lrFlipCount = m_lrBlack = m_lrWhite = m_lrSeenCount = 0;
    m_lrSeen = false;
    m_lrRequested = false;
    for (auto& s : m_status)
        s = 0;
    for (auto& f : m_filters)
        f->clear();
    m_lrFlipTime = m_systemTime();
}

bool FennaState::updateWithBfinData(const BfinPacketBuffer& packet)
{
    // Samples are applied as they are met, so a false result still leaves the effects of those
    // before the bad one in place.
    return BfinSampleWalk::walk(packet, ".", [this](const BfinSensorSample& s) {
        if (s.id == 7) {
            const BfinInertialValues v = decodeBfinInertial(s);
            updateWithAccelSamp(v.accel[0], v.accel[1], v.accel[2], s.tick);
        } else if (s.id >= 8 && s.id <= 13) {
            // Ids 8 to 13 map to status slots 0 to 5; just the first of the four data bytes is
            // used, as a signed value.
            m_status[s.id - 8] = static_cast<int8_t>(s.data[0]);
        } else if (s.id == 14) {
            handleLeftRight(s.data);
        }
    });
}

void FennaState::handleLeftRight(const uint8_t* data)
{
    const uint16_t black = bfinLeU16(data);
    const uint16_t white = bfinLeU16(data + 2);
    const uint16_t count = bfinLeU16(data + 4);
    const uint16_t seen = bfinLeU16(data + 6);
    std::lock_guard<std::mutex> lock(m_recordMutex);
    // A flip is a change of the counter to a nonzero value, so a repeated packet does not move the
    // flip time. With black = 300 and white = 500 the side becomes 1; equal readings give 1 as
    // well. After a reset the stored count is 0, so the first nonzero count is taken as a flip.
    if (count != m_lrFlipCount && count != 0) {
        KV_DEV_STATUS(" !! L/R flip detected, count = %d / l_blk = %d / r_wht = %d", count, black, white);
        m_lrFlipTime = m_systemTime();
        m_lrSide = white >= black ? 1 : 0;
    }
    if (seen != m_lrSeenCount && seen != 0) {
        KV_DEV_STATUS(" L/R seen detected, seen = %d\n", seen);
        m_lrSeen = true;
    }
    m_lrFlipCount = count;
    m_lrBlack = black;
    m_lrWhite = white;
    m_lrSeenCount = seen;
}

void FennaState::updateWithAccelSamp(int16_t x, int16_t y, int16_t z, uint64_t)
{
    const double vx = x, vy = y, vz = z;
    const double norm = std::sqrt(vx * vx + vy * vy + vz * vz);
    // A zero vector has no direction; its non-numbers would stay in the
    // running sums and filters and end motion detection for good.
    if (norm == 0.0)
        return;
    // Unit length makes the motion threshold independent of the sensor's scale, and z changes
    // sign. For example (100, 0, -100) becomes about (0.707, 0, 0.707), which gives a pitch of 45
    // degrees and a first angle of 0.
    const double a[3] = {vx / norm, vy / norm, -vz / norm};
    updateDisplayAngles(a);
    detectMotion(a);
}

void FennaState::updateDisplayAngles(const double a[3])
{
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_rawAngles[0] = 90.0 - std::atan2(a[0], a[1]) * kRadToDeg;
        m_rawAngles[1] = std::atan2(a[0], a[2]) * kRadToDeg;
        m_rawAngles[2] = 0.0;
    }
    // Pushed before the tracking checks, so the filters are already filled when tracking is
    // switched on.
    for (int i = 0; i < 3; ++i)
        m_filters[size_t(i)]->push(a[i]);
    if (!m_pitchTracking || !m_accelCalPresent)
        return;
    for (const auto& f : m_filters)
        if (!f->isFull())
            return;
    const double f[3] = {m_filters[0]->output(), m_filters[1]->output(), m_filters[2]->output()};
    const double first = roundTenth(90.0 - std::atan2(f[0], f[1]) * kRadToDeg);
    const double pitch = roundTenth(std::atan2(f[0], f[2]) * kRadToDeg);
    const double oldPitch = m_pitch;
    // The pitch must move by more than one degree: from 30.0, a new 31.0 is dropped and 31.1 is
    // taken. The first angle is published only along with such a pitch step. The negated test also
    // drops a pitch that is not a number.
    if (!(std::fabs(pitch - oldPitch) > kPitchStep))
        return;
    KV_DEV_STATUS("Updating display angles : [%6.3f -> %6.3f] [%6.3f -> %6.3f] [%6.3f -> %6.3f]", m_firstAngle.load(),
                  first, oldPitch, pitch, m_thirdAngle, 0.0);
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_firstAngle = first;
        m_pitch = pitch;
        m_thirdAngle = 0.0;
    }
    auto message = std::make_unique<IpcMessage>();
    message->clear();
    FennaStateRecord record;
    // getStateRecord() locks m_recordMutex itself, and the mutex is not recursive, so the block
    // above has to release it first.
    getStateRecord(record);
    std::memcpy(message->payload, &record, sizeof record);
    m_events.postEvent(FennaStateUpdateEvent(*message));
}

void FennaState::detectMotion(const double a[3])
{
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        for (int i = 0; i < 3; ++i)
            m_acceleration[size_t(i)] = a[i];
    }
    // No motion is judged until 100 samples are queued. The new sample is compared before it is
    // pushed, so it does not shift the average it is measured against.
    if (m_queues[0].size() >= kQueueCapacity) {
        const double avg[3] = {m_queues[0].average(), m_queues[1].average(), m_queues[2].average()};
        int bits = 0;
        std::array<bool, 3> moving{};
        for (int i = 0; i < 3; ++i) {
            moving[size_t(i)] = a[i] < avg[i] - kMotionThreshold || a[i] > avg[i] + kMotionThreshold;
            // One bit per axis: motion on x and z gives 1 | 4 = 5.
            if (moving[size_t(i)])
                bits |= 1 << i;
        }
        const bool wasMoving = m_moving[0] || m_moving[1] || m_moving[2];
        // Events mark only the change between rest and motion; if other axes join while the
        // station is already moving, nothing is posted.
        if (bits != 0 && !wasMoving) {
            KV_DEV_WARN("Detected Marlix motion started. Realtime Acc(%0.3f, %0.3f, %0.3f). Steady-State "
                        "Acc(%0.3f, %0.3f, %0.3f)",
                        a[0], a[1], a[2], avg[0], avg[1], avg[2]);
            m_events.postEvent(FennaMoveEvent(true, bits));
        } else if (bits == 0 && wasMoving) {
            KV_DEV_WARN("Detected Marlix motion stopped. Realtime Acc(%0.3f, %0.3f, %0.3f). Steady-State "
                        "Acc(%0.3f, %0.3f, %0.3f)",
                        a[0], a[1], a[2], avg[0], avg[1], avg[2]);
            m_events.postEvent(FennaMoveEvent(false, 0));
        }
        m_moving = moving;
    }
    for (int i = 0; i < 3; ++i)
        m_queues[size_t(i)].push(a[i]);
}

void FennaState::setPitchDegrees(double degrees)
{
    KV_DEV_STATUS(" !! setting Fenna pitch degrees to %f", degrees);
    // Posts no event. With tracking active, the next filtered pitch is compared with this value
    // and replaces it if more than a degree away.
    m_pitch = degrees;
}

void FennaState::setPitchTracking(bool on)
{
    KV_DEV_STATUS(" set Fenna pitch tracking = %s", on ? "true" : "false");
    m_pitchTracking = on;
}

bool FennaState::getLeftRightState(double* seconds, int32_t* side) const
{
    const uint64_t now = m_systemTime();
    // Both times become doubles before the subtraction, so a clock that was set back gives
    // negative seconds and not a huge wrapped number. 25,000,000 counts are 2.5 s.
    const uint64_t flip = m_lrFlipTime;
    *seconds = (double(now) - double(flip)) / 1e7;
    *side = m_lrSide;
    return m_lrSeen;
}

void FennaState::getStateRecord(FennaStateRecord& record) const
{
    // Also zeroes the padding and reserved bytes, which are sent along when the record is copied
    // into a message.
    std::memset(&record, 0, sizeof record);
    std::lock_guard<std::mutex> lock(m_recordMutex);
    record.firstAngle = m_firstAngle;
    record.pitch = m_pitch;
    record.thirdAngle = m_thirdAngle;
    for (size_t i = 0; i < 6; ++i)
        record.status[i] = m_status[i];
    record.lrFlipCount = m_lrFlipCount;
    record.lrBlack = m_lrBlack;
    record.lrWhite = m_lrWhite;
    record.lrSeenCount = m_lrSeenCount;
    for (size_t i = 0; i < 3; ++i)
        record.acceleration[i] = m_acceleration[i];
    record.rawFirstAngle = m_rawAngles[0];
    record.rawPitch = m_rawAngles[1];
    record.rawThird = 0.0;
}

}  // namespace mvr
