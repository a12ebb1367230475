/*
 * Fuses two sensor streams into one quaternion, m_q, kept in the sensor's own axes. Gyro samples
 * turn it by the bias-corrected rate; accelerometer samples store m_gravity and then remove a
 * small fraction of the remaining error, through headingCorrection when the markers give a usable
 * heading and through tiltCorrection otherwise. The first sample of either stream takes a setup
 * path, recognised by a last tick of -1. getPose and getOrientation reorder the axes on the way
 * out, and acquireMarkers uses the latest m_gravity to decide which marker is A.
 */
#include "KvServerBase/Stylus/StylusStateHeuristic.h"

#include "Internal/Reporting/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvr {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kNominalInterval = 1250000;  // 2.5 ms in 2 ns ticks
// The root of 126 is about 11.2 counts, roughly 0.69 degrees per second at the scale of 16.3.
constexpr double kStillLimit = 126.0;          // squared counts per axis
constexpr double kDriftVariance = 10.0;

// Hamilton product p * r. The results are held in locals first, so out may be the same array as p
// or r.
void multiply(const double p[4], const double r[4], double out[4])
{
    const double w = p[0] * r[0] - p[1] * r[1] - p[2] * r[2] - p[3] * r[3];
    const double x = p[0] * r[1] + r[0] * p[1] + p[2] * r[3] - p[3] * r[2];
    const double y = p[0] * r[2] + r[0] * p[2] + p[3] * r[1] - p[1] * r[3];
    const double z = p[0] * r[3] + r[0] * p[3] + p[1] * r[2] - p[2] * r[1];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

void normalise(double q[4])
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i) {
        q[i] /= n;
    }
}

double dot4(const double a[4], const double b[4])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

void putFloat(uint8_t* record, size_t offset, double value)
{
    const float f = static_cast<float>(value);
    std::memcpy(record + offset, &f, sizeof f);
}

}  // namespace

void quatFromEuler(double roll, double pitch, double yaw, double q[4])
{
    const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
    const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    q[0] = cr * cp * cy + sr * sp * sy;
    q[1] = sr * cp * cy - cr * sp * sy;
    q[2] = cr * sp * cy + sr * cp * sy;
    q[3] = cr * cp * sy - sr * sp * cy;
}

void quatToEulerDegrees(const double q[4], float euler[3])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
    // Rounding may carry the argument just past +-1 at a pitch of +-90 degrees.
    const double pitch = std::asin(std::clamp(2 * (w * y - z * x), -1.0, 1.0));
    const double yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
    const double toDegrees = 180.0 / static_cast<double>(static_cast<float>(kPi));
    euler[0] = static_cast<float>(roll * toDegrees);
    euler[1] = static_cast<float>(pitch * toDegrees);
    euler[2] = static_cast<float>(yaw * toDegrees);
}

void RunningMean::start(int size, double value)
{
    // At least one slot is kept, so the remainder in push has a non-zero divisor.
    m_ring.assign(static_cast<size_t>(std::max(size, 1)), value);
    m_next = 0;
    m_sum = value * static_cast<double>(m_ring.size());
    m_mean = m_sum / static_cast<double>(m_ring.size());
}

void RunningMean::push(double value)
{
    // The oldest value leaves the sum as the new one enters, so the cost does not grow with the
    // window. start must have run before, since m_ring is empty until then.
    m_sum += value - m_ring[m_next];
    m_ring[m_next] = value;
    m_next = (m_next + 1) % m_ring.size();
    m_mean = m_sum / static_cast<double>(m_ring.size());
}

StylusStateHeuristic::StylusStateHeuristic()
{
    for (RunningMean& m : m_means) {
        m.start(m_biasWindow, 0.0);
    }
}

StylusStateHeuristic::~StylusStateHeuristic() = default;

double StylusStateHeuristic::stillnessWeight() const
{
    // Rises exponentially from m_wMin at a count of 0 to m_wMax at a full window. Half a window
    // (100 of 200) still gives only about 0.0117, so the bias is trusted to follow the readings
    // quickly only after a long rest.
    const double n = static_cast<double>(m_biasWindow);
    return m_wMin + (m_wMax - m_wMin) * (std::exp(10.0 * m_stillCount / n) - 1.0) / (std::exp(10.0) - 1.0);
}

void StylusStateHeuristic::updateWithGyroSamp(float fx, float fy, float fz, uint64_t tick)
{
    const double s[3] = {fx, fy, fz};
    int64_t interval = kNominalInterval;
    double rate[3] = {0, 0, 0};
    // The first reading is taken as pure bias: the rate stays zero and the orientation does not
    // turn. The still count starts at a full window, so the slow bias can learn from the next
    // sample if that one is still too.
    if (m_lastGyroTick == -1) {
        for (int i = 0; i < 3; ++i) {
            m_bias[i] = m_slowBias[i] = s[i];
        }
        m_biasWindow = static_cast<int>(std::floor(200.5));
        m_samplesInBiasAvg = m_biasWindow != 0 ? m_biasWindow : 1;
        KV_DEV_STATUS("m_samplesInBiasAvg=%d", m_samplesInBiasAvg);
        m_still = m_prevStill = true;
        m_wMin = 0.005;
        m_wMax = 1.0;
        m_stillCount = m_biasWindow;
        for (int i = 0; i < 3; ++i) {
            m_means[i].start(m_biasWindow, s[i]);
            m_means[3 + i].start(m_biasWindow, s[i] * s[i]);
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            m_means[i].push(s[i]);
            m_means[3 + i].push(s[i] * s[i]);
        }
        // Drift: the stylus moving (by the last sample's flag) while the
        // readings hardly vary for a whole window.
        bool quiet = true;
        for (int i = 0; i < 3; ++i) {
            const double mean = m_means[i].mean();
            quiet = quiet && (m_means[3 + i].mean() - mean * mean) < kDriftVariance;
        }
        bool drift = false;
        if (!m_still && quiet) {
            const int before = m_driftCounter;
            m_driftCounter += 1;
            // The test uses the count before the increment, so with a window of 200 the reset
            // comes on the 201st such sample in a row. The new bias makes the differences below
            // zero, this sample then counts as still, and the next one clears the counter.
            if (before >= m_biasWindow) {
                m_driftCounter = m_biasWindow;
                drift = true;
            }
        } else {
            m_driftCounter = 0;
        }
        if (drift) {
            KV_DEV_WARN("Stylus drift detected; resetting bias tracking");
            for (int i = 0; i < 3; ++i) {
                m_bias[i] = m_slowBias[i] = s[i];
            }
        }
        double d[3];
        bool still = true;
        for (int i = 0; i < 3; ++i) {
            d[i] = s[i] - m_bias[i];
            m_lastRate[i] = d[i];
            still = still && d[i] * d[i] <= kStillLimit;
        }
        m_prevStill = m_still;
        m_still = still;
        m_stillCount = m_still ? std::min(m_stillCount + 1, m_biasWindow) : 0;
        const double w = stillnessWeight();
        // The slow bias learns only after a full window of rest. When movement starts, it replaces
        // the fast bias, which may already have absorbed the beginning of the turn.
        if (m_still && m_stillCount == m_biasWindow) {
            for (int i = 0; i < 3; ++i) {
                m_slowBias[i] += (s[i] - m_slowBias[i]) / m_biasWindow;
            }
        } else if (!m_still && m_prevStill) {
            std::memcpy(m_bias, m_slowBias, sizeof m_bias);
        }
        // beta equals 1 / (1 + k). At full rest (w = 1) a squared difference of 3.5 gives k = 1
        // and moves the bias half way to the reading. In motion (w = 0.005) a squared difference
        // of 200 gives k near 2.3 million, so the bias practically stands still.
        const double k = (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / (3.5 * w * w);
        const double beta = 1.0 - k / (k + 1.0);
        for (int i = 0; i < 3; ++i) {
            m_bias[i] += beta * (s[i] - m_bias[i]);
        }
        interval = static_cast<int32_t>(static_cast<uint32_t>(tick - static_cast<uint64_t>(m_lastGyroTick)));
        for (int i = 0; i < 3; ++i) {
            // The rate uses the bias just updated, so at rest most of a small difference is
            // already absorbed and the orientation hardly creeps.
            rate[i] = s[i] - m_bias[i];
        }
    }
    m_lastGyroTick = static_cast<int64_t>(tick);

    double r[3];
    for (int i = 0; i < 3; ++i) {
        // Counts become degrees per second, then degrees, then radians. For example, 163 counts
        // over the nominal interval are 10 degrees per second for 2.5 ms, or 0.025 degrees.
        r[i] = rate[i] / m_gyroScale[i] * (static_cast<double>(interval) * 2e-9) * kPi / 180.0;
    }
    const double angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    double dq[4];
    // For tiny angles sin(angle / 2) / angle is taken as 1/2, which avoids 0 / 0 when the rate is
    // zero, as on the first sample.
    if (angle < 2e-8) {
        dq[0] = 1.0;
        for (int i = 0; i < 3; ++i) {
            dq[i + 1] = r[i] / 2;
        }
    } else {
        dq[0] = std::cos(angle / 2);
        for (int i = 0; i < 3; ++i) {
            dq[i + 1] = std::sin(angle / 2) * r[i] / angle;
        }
    }
    double q[4];
    // The step is multiplied on the right because the gyro measures it in the sensor's frame;
    // tiltCorrection works in the world frame and multiplies on the left.
    multiply(m_q, dq, q);
    std::memcpy(m_q, q, sizeof q);
    if (std::llabs(interval - kNominalInterval) > 50000) {
        KV_DEV_STATUS("timeDelta2ns = %ld", static_cast<long>(interval));
    }
}

bool StylusStateHeuristic::markerHeading(double* heading) const
{
    if (m_markerState != MARKER_STATE_BOTH) {
        return false;
    }
    const double dx = static_cast<double>(m_markerB.position()[0]) - m_markerA.position()[0];
    const double dz = static_cast<double>(m_markerB.position()[2]) - m_markerA.position()[2];
    // The markers must be more than 0.015 apart horizontally (0.015 squared is 0.000225); closer
    // together, their line gives no usable direction.
    if (!(dx * dx + dz * dz > 0.000225)) {
        return false;
    }
    *heading = std::atan2(dx, dz);
    return true;
}

void StylusStateHeuristic::updateWithAccelSamp(float fx, float fy, float fz, uint64_t tick)
{
    const double a[3] = {fx, fy, fz};
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (!(n > 0.0)) {
        return;  // no direction in a zero reading: the orientation stays as it is
    }
    for (int i = 0; i < 3; ++i) {
        m_gravity[i] = -a[i] / n;
    }
    const double* g = m_gravity;
    const double pitch = std::asin(std::clamp(g[0], -1.0, 1.0));
    double roll = 0.0;
    bool nearVertical = true;
    // At 0.09 or less, gravity lies within about 17.5 degrees of the sensor's x axis. Roll is then
    // poorly defined, so the marker heading is not used either.
    if (g[2] * g[2] + g[1] * g[1] > 0.09) {
        roll = std::atan2(-g[1], -g[2]);
        nearVertical = false;
    }
    // The first usable sample sets roll and pitch outright with a heading of zero; later ones
    // correct gradually. The stored tick serves only as the mark that this has happened.
    if (m_lastAccelTick == -1) {
        quatFromEuler(roll, pitch, 0.0, m_q);
    } else {
        double heading = 0.0;
        if (nearVertical || !markerHeading(&heading)) {
            tiltCorrection();
        } else {
            m_heading = heading;
            headingCorrection(roll, pitch, heading);
        }
    }
    m_lastAccelTick = static_cast<int64_t>(tick);
}

void StylusStateHeuristic::headingCorrection(double roll, double pitch, double heading)
{
    double t[4];
    quatFromEuler(roll, pitch, heading, t);
    const double d = dot4(m_q, t);
    // q and -q are the same rotation. Flipping the target makes the interpolation below take the
    // shorter way round.
    if (-d > 0 && -d > d) {
        for (double& v : t) {
            v = -v;
        }
    }
    // About 1.1 % of the error goes per sample, which leaves a tenth of it after 200 samples.
    const double f = 1.0 - std::pow(0.1, 1.0 / 200.0);
    const double dotqt = dot4(m_q, t);
    // Rounding can carry the dot product of two unit quaternions past 1.
    double angle = std::acos(std::clamp(dotqt, -1.0, 1.0));
    const double s = std::sin(angle);
    // Both orientations practically agree here, and the interpolation would divide by a sine near
    // zero.
    if (s < 1e-6) {
        return;
    }
    if (dotqt < 0) {
        angle = kPi - angle;
    }
    double q[4];
    for (int i = 0; i < 4; ++i) {
        q[i] = (std::sin((1.0 - f) * angle) * m_q[i] + std::sin(f * angle) * t[i]) / s;
    }
    normalise(q);
    std::memcpy(m_q, q, sizeof q);
}

void StylusStateHeuristic::tiltCorrection()
{
    // Gravity in the world frame; world down is (0, 0, -1).
    const double gq[4] = {0.0, m_gravity[0], m_gravity[1], m_gravity[2]};
    const double qc[4] = {m_q[0], -m_q[1], -m_q[2], -m_q[3]};
    double t[4], u[4];
    multiply(m_q, gq, t);
    multiply(t, qc, u);
    // Cross product of measured gravity and world down. It has no vertical part, so the correction
    // turns the stylus about a horizontal axis and adds no turn about the vertical.
    const double axis[3] = {-u[2], u[1], 0.0};
    const double s = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1]);
    double angle = std::asin(std::min(s, 1.0));
    // asin cannot tell an error from its supplement; gravity pointing up in the world frame means
    // more than 90 degrees.
    if (u[3] > 0) {
        angle = kPi - angle;
    }
    if (!(s > 1e-8)) {
        return;
    }
    // Half of the angle for this sample, as a quaternion needs it. An error of 10 degrees shrinks
    // by about 0.23 degrees now and to 1 degree after 100 samples.
    const double h = (1.0 - std::pow(0.1, 1.0 / 100.0)) * angle / 2.0;
    const double c[4] = {std::cos(h), std::sin(h) * axis[0] / s, std::sin(h) * axis[1] / s, 0.0};
    double q[4];
    multiply(c, m_q, q);
    std::memcpy(m_q, q, sizeof q);
}

void StylusStateHeuristic::getPose(float pose[16], float euler[3], float* confidence)
{
    // The stylus axes are the sensor's y, z, x.
    const double p[4] = {m_q[0], m_q[2], m_q[3], m_q[1]};
    const double w = p[0], x = p[1], y = p[2], z = p[3];
    const double r[9] = {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
                         2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
                         2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pose[4 * i + j] = static_cast<float>(r[3 * i + j]);
        }
        // The matrix is row-major with the position in elements 3, 7 and 11, where
        // StylusState::tipPosition reads it.
        pose[4 * i + 3] = m_markerA.position()[i];
    }
    pose[12] = pose[13] = pose[14] = 0.0f;
    pose[15] = 1.0f;
    quatToEulerDegrees(p, euler);
    *confidence = m_confidence;
}

void StylusStateHeuristic::getOrientation(float q[4])
{
    q[0] = static_cast<float>(m_q[0]);
    q[1] = static_cast<float>(m_q[2]);
    q[2] = static_cast<float>(m_q[3]);
    q[3] = static_cast<float>(m_q[1]);
}

int StylusStateHeuristic::acquireMarkers()
{
    const int result = StylusAlgorithmBase::acquireMarkers();
    // The sign of gravity along the sensor's x axis decides the exchange. It affects both the pose
    // position, taken from m_markerA, and the direction of the A to B heading.
    if (result == MARKER_STATE_BOTH && m_gravity[0] > 0) {
        std::swap(m_markerA, m_markerB);
    }
    return result;
}

double StylusStateHeuristic::getTimeBase() { return m_cameraSampleTime; }

void StylusStateHeuristic::fillDiagnostics(uint8_t* stateRecord)
{
    // The base fills the record first, so the fields written here are the ones that stand. The
    // last of them ends at byte 324.
    StylusAlgorithmBase::fillDiagnostics(stateRecord);
    putFloat(stateRecord, 128, m_stillCount);
    for (int i = 0; i < 3; ++i) {
        const double mean = m_means[i].mean();
        putFloat(stateRecord, 228 + 4 * i, m_means[3 + i].mean() - mean * mean);
        putFloat(stateRecord, 312 + 4 * i, m_slowBias[i]);
    }
}

}  // namespace mvr
