/*
 * Feeds inertial and camera input to the stylus tracker and turns its result into pose, marker
 * predictions and confidence. Inertial samples pass through queueSample, which ties board ticks to
 * host time and steps the filter once enough time or samples have built up; a camera sample picks
 * its markers and steps the filter at once. Both routes end in runFilterUpdate, which averages and
 * empties the queues. The registration time and tick link the two clocks, and the last-update time
 * sets how far the next step predicts.
 */
#include "KvServerBase/Stylus/StylusStateKalman.h"

#include "Internal/Common/KernelGuards.h"
#include "Internal/Reporting/Logger.h"
#include "KvServerBase/Stylus/StylusStateHeuristic.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace mvr {

namespace {

// Per tracking provider (0 and 1).
constexpr double kFilterPeriod[2] = {0.02, 0.02};      // seconds
constexpr double kMarkerMatchRadius[2] = {0.05, 0.05};  // metres
// The three tick constants express one rate, 2 ns per tick, so they have to change together.
constexpr double kTicksPerSecond = 499999999.99999994;
constexpr double kTicksPerMs = 500000.0;
constexpr double kSecondsPerTick = 2e-9;
constexpr double kTimeBaseWindowMs = 50.0;
constexpr size_t kQueueLimit = 9;

// Any id other than 1 uses entry 0, which keeps the index inside the two-entry tables.
int providerIndex(int id) { return id == 1 ? 1 : 0; }

float distance(const float a[3], const float b[3])
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Returns false and leaves `out` untouched for an empty queue, so the caller can pass null for an
// absent sensor.
bool mean(const std::vector<StylusStateKalman::QueuedSample>& queue, float out[3])
{
    if (queue.empty()) {
        return false;
    }
    double sum[3] = {0, 0, 0};
    for (const auto& s : queue) {
        sum[0] += s.x;
        sum[1] += s.y;
        sum[2] += s.z;
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<float>(sum[i] / static_cast<double>(queue.size()));
    }
    return true;
}

void putFloat(uint8_t* record, size_t offset, double value)
{
    const float f = static_cast<float>(value);
    // Copied bytewise because the record is a plain byte buffer with no float alignment promised.
    std::memcpy(record + offset, &f, sizeof f);
}

}  // namespace

StylusStateKalman::StylusStateKalman(std::function<double()> hostClockMs)
    : m_clock(hostClockMs ? std::move(hostClockMs) : std::function<double()>(&kivora::getPerformanceTimeMs))
{
}

StylusStateKalman::~StylusStateKalman() = default;

double StylusStateKalman::now() const { return m_clock(); }

// With a registration time of 1000 ms, readings from 1000 to 1050 leave the base alone, while 999
// or 1051 restart it. Moving m_lastUpdateTime as well keeps the next prediction from spanning the
// gap.
double StylusStateKalman::refreshTimeBase()
{
    const double t = now();
    if (t < m_registrationTime || t > m_registrationTime + kTimeBaseWindowMs) {
        m_registrationTime = m_lastUpdateTime = t;
    }
    return t;
}

void StylusStateKalman::register_bfin_ts(uint64_t tick)
{
    const double t = refreshTimeBase();
    // The unsigned difference is read as signed, so a tick that runs backwards gives a negative dt
    // instead of a huge one. The accepted range of 0.05 s is 25,000,000 ticks.
    const double dt = static_cast<double>(static_cast<int64_t>(tick - m_lastRegisteredTick)) * kSecondsPerTick;
    if (dt < 0.0 || dt > 0.05) {
        KV_DEV_WARN("excessive or negative dt=%f: last=%llu / new=%llu seconds -- resetting local data "
                    "timestamps",
                    dt, static_cast<unsigned long long>(m_lastUpdateTick),
                    static_cast<unsigned long long>(tick));
        // Samples still queued take the new tick, and the last update moves to now, so nothing
        // waiting refers to the time before the jump.
        for (QueuedSample& s : m_accelQueue) {
            s.tick = tick;
        }
        for (QueuedSample& s : m_gyroQueue) {
            s.tick = tick;
        }
        m_lastUpdateTime = t;
        m_lastUpdateTick = tick;
    }
    // Time and tick are stored together as one instant seen by both clocks; runFilterUpdate
    // converts host time to ticks from this pair.
    m_registrationTime = t;
    m_lastRegisteredTick = tick;
}

void StylusStateKalman::queueSample(std::vector<QueuedSample>& queue, float x, float y, float z,
                                    uint64_t tick, int& counter)
{
    // Registering comes before the push: a tick jump then rewrites the older samples, and the step
    // test below sees the updated m_lastUpdateTick.
    register_bfin_ts(tick);
    queue.push_back({x, y, z, tick});
    ++counter;
    const double period = kFilterPeriod[providerIndex(m_trackingProviderId)] * kTicksPerSecond;
    const auto sinceStep = static_cast<int64_t>(tick - m_lastUpdateTick);
    // The period is 0.02 s, about 10,000,000 ticks. The tenth sample in one queue also forces a
    // step, however little time has passed.
    if (period < static_cast<double>(sinceStep) || queue.size() > kQueueLimit) {
        // Passing the registration time makes the host offset in runFilterUpdate zero, so the step
        // lands on this sample's tick.
        runFilterUpdate(m_registrationTime, nullptr, nullptr, nullptr, nullptr);
    }
}

void StylusStateKalman::updateWithAccelSamp(float x, float y, float z, uint64_t tick)
{
    queueSample(m_accelQueue, x, y, z, tick, m_accelSamples);
}

void StylusStateKalman::updateWithGyroSamp(float x, float y, float z, uint64_t tick)
{
    queueSample(m_gyroQueue, x, y, z, tick, m_gyroSamples);
}

void StylusStateKalman::runFilterUpdate(double hostMs, const float* markerA, const cv::Mat* covA,
                                        const float* markerB, const cv::Mat* covB)
{
    // Example: tick 1,000,000 registered at 100 ms and a step at 102 ms give 1,000,000 + 2 *
    // 500,000 = 2,000,000.
    const double ticks = static_cast<double>(m_lastRegisteredTick) + (hostMs - m_registrationTime) * kTicksPerMs;
    // Board ticks near the top of their range must not overflow the conversion.
    constexpr double kTickLimit = 18446744073709551616.0;  // 2^64
    // The negated test sends NaN to 0 along with zero and negative values.
    const uint64_t t = !(ticks > 0.0)         ? 0
                       : ticks >= kTickLimit ? std::numeric_limits<uint64_t>::max()
                                             : static_cast<uint64_t>(ticks);
    float accel[3], gyro[3];
    const bool hasAccel = mean(m_accelQueue, accel);
    const bool hasGyro = mean(m_gyroQueue, gyro);
    // Counts are read before the queues are cleared; the tracker divides the sample variance by
    // them.
    const int accelCount = static_cast<int>(m_accelQueue.size());
    const int gyroCount = static_cast<int>(m_gyroQueue.size());
    m_accelQueue.clear();
    m_gyroQueue.clear();
    // Prediction has to come first, since the measurement step corrects the predicted state. The
    // ms difference is converted to seconds.
    m_tracker.updatePhysics((hostMs - m_lastUpdateTime) / 1000.0);
    m_tracker.updateMeasurements(hasAccel ? accel : nullptr, accelCount, hasGyro ? gyro : nullptr,
                                 gyroCount, markerA, covA, markerB, covB);
    m_lastUpdateTime = hostMs;
    m_lastUpdateTick = t;
    switch (m_tracker.trackingState()) {
    case STYLUS_TRACKER_STATE_IDLE: m_confidence = -1.0f; break;
    case STYLUS_TRACKER_STATE_ALIGNING: m_confidence = -2.0f; break;
    // While tracking, 0.75 marks a pose carried by inertial samples without a recent marker.
    case STYLUS_TRACKER_STATE_TRACKING: m_confidence = m_tracker.opticalFresh() ? 1.0f : 0.75f; break;
    default: m_confidence = -10.0f; break;
    }
}

void StylusStateKalman::matchMarkers(const std::vector<MarkerEntry>& markers, const float pA[3],
                                     const float pB[3], float radius, const float** a, const float** b)
{
    *a = *b = nullptr;
    // Starting at the radius with a strict comparison leaves out an entry exactly at the radius.
    // The two searches are independent, so one entry may win both.
    float bestA = radius, bestB = radius;
    for (const MarkerEntry& e : markers) {
        const float dA = distance(e.position, pA);
        if (dA < bestA) {
            bestA = dA;
            *a = e.position;
        }
        const float dB = distance(e.position, pB);
        if (dB < bestB) {
            bestB = dB;
            *b = e.position;
        }
    }
    const bool f0 = markers.size() > 0 && markers[0].found;
    const bool f1 = markers.size() > 1 && markers[1].found;
    if (f0 && f1 && *a != nullptr && *b != nullptr) {
        const float dP = distance(pA, pB);
        const float d01 = distance(markers[0].position, markers[1].position);
        const float dC = distance(*a, *b);
        // Example: predicted spacing 0.143, entries 0 and 1 are 0.142 apart, and one entry won
        // both searches, so dC is 0. The misfit 0.143 exceeds 0.001, and entries 0 and 1 are
        // taken. A tie keeps the nearest candidates.
        if (std::fabs(dP - dC) > std::fabs(dP - d01)) {
            *a = markers[0].position;
            *b = markers[1].position;
        }
    }
}

void StylusStateKalman::updateWithCameraSample(const TrackingPoseRecord&,
                                               const TrackingMarkersRecord& markersRecord)
{
    takeMarkers(markersRecord);
    const size_t count = m_markers.size();
    const float* m0 = count > 0 ? m_markers[0].position : nullptr;
    const float* m1 = count > 1 ? m_markers[1].position : nullptr;
    const bool f0 = count > 0 && m_markers[0].found;
    const bool f1 = count > 1 && m_markers[1].found;
    const double t = refreshTimeBase();
    ++m_cameraSamples;
    // A variance of 1e-6 square metres is a standard deviation of 1 mm per axis.
    const cv::Mat cov = cv::Mat::eye(3, 3, CV_64F) * 1e-6;

    const float* a = nullptr;
    const float* b = nullptr;
    float predictedA[3], predictedB[3];
    // Without a valid prediction there is nothing to match against, so entries 0 and 1 go in as
    // found, and the tracker sorts out their order.
    if (getPredictedMarkers(predictedA, predictedB)) {
        matchMarkers(m_markers, predictedA, predictedB,
                     static_cast<float>(kMarkerMatchRadius[providerIndex(m_trackingProviderId)]), &a, &b);
    } else {
        a = f0 ? m0 : nullptr;
        b = f1 ? m1 : nullptr;
    }
    // The step runs even when no marker was chosen, so queued inertial samples are still used.
    runFilterUpdate(t, a, a != nullptr ? &cov : nullptr, b, b != nullptr ? &cov : nullptr);
}

void StylusStateKalman::getPoseAt(float pose[16], float euler[3], float* confidence, double t)
{
    refreshTimeBase();
    double q[4];
    m_tracker.getOrientation(q);
    // The angles come from the filter's current orientation; `t` moves the matrix alone.
    quatToEulerDegrees(q, euler);
    cv::Mat m;
    m_tracker.getExtrapolatedPose(m, t);
    // The stylus axes are the tracker's y, z, x: pose = M Q.
    static const double kQ[4][4] = {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) {
                // The last column of kQ is (0, 0, 0, 1), so the translation passes through
                // unchanged.
                s += m.at<double>(i, k) * kQ[k][j];
            }
            pose[4 * i + j] = static_cast<float>(s);
        }
    }
    *confidence = m_confidence;
    ++m_poseQueries;
}

void StylusStateKalman::getPose(float pose[16], float euler[3], float* confidence)
{
    getPoseAt(pose, euler, confidence, 0.0);
}

bool StylusStateKalman::getPredictedMarkers(float a[3], float b[3])
{
    // On false the output arrays are left unwritten.
    if (!m_tracker.isTrackingValid()) {
        return false;
    }
    m_tracker.getPredictedMarkerA(a);
    m_tracker.getPredictedMarkerB(b);
    return true;
}

bool StylusStateKalman::getMarkerVelocities(float a[3], float b[3])
{
    if (!m_tracker.isTrackingValid()) {
        return false;
    }
    m_tracker.getPredictedMarkerVelocityA(a);
    m_tracker.getPredictedMarkerVelocityB(b);
    return true;
}

double StylusStateKalman::getTimeBase()
{
    // The tick becomes milliseconds, the offset is added in milliseconds, and the sum becomes
    // seconds: 500,000,000 ticks with an offset of 250 give 1.25.
    return (static_cast<double>(m_lastUpdateTick) * kSecondsPerTick * 1000.0 + m_clockOffset) * 0.001;
}

void StylusStateKalman::reset()
{
    // The three resets cover separate parts of the tracker's state. Queues and time base are not
    // touched here.
    m_tracker.resetAll();
    m_tracker.resetPose();
    m_tracker.resetAlignment();
    m_tracker.setTrackingState(STYLUS_TRACKER_STATE_IDLE);
}

void StylusStateKalman::setITrackingProvider(int id)
{
    // This class picks its period and match radius by m_trackingProviderId, while the tracker
    // keeps its own index, so both are told.
    StylusAlgorithmBase::setITrackingProvider(id);
    m_tracker.setITrackingProvider(id);
}

void StylusStateKalman::fillDiagnostics(uint8_t* stateRecord)
{
    cv::Mat v;
    m_tracker.getStateVector(v);
    for (int i = 0; i < 45; ++i) {
        // The 45 floats fill bytes 140 to 319 and three more follow below at 128 to 139, so the
        // record needs at least 320 bytes.
        putFloat(stateRecord, 140 + 4 * static_cast<size_t>(i), v.at<double>(i));
    }
    putFloat(stateRecord, 128, m_tracker.lastNis());
    putFloat(stateRecord, 132, m_tracker.nisAverage());
    putFloat(stateRecord, 136, m_tracker.slowMatchResidual());
}

}  // namespace mvr
