/*
 * Evaluates a closed-form trajectory, samples it as inertial counts and marker points with
 * optional noise, and regroups such events into averaged cycles. SmoothMotion::at() gives pose and
 * derivatives at any instant; gyroCounts(), accelCounts() and markerPosition() turn them into
 * noise-free readings, and generate() adds noise while merging both sample streams by time. The
 * random engine is a member that each generate() call advances, so repeatable noise needs a fresh
 * object with the same seed. formCycles() uses no simulator state, but relies on events arriving
 * in time order.
 */
#include "StylusSimulator/SyntheticStylus.h"

#include <algorithm>
#include <cmath>

namespace kivora::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// Clamping comes before the cast because converting an out-of-range double to int16 is undefined.
// With quantise -2.7 becomes -3, without it -2.
std::int16_t toCount(double v, bool quantise)
{
    const double r = quantise ? std::nearbyint(v) : std::trunc(v);
    return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

struct Angle {
    double value, rate, accel;
};

// Value and rate come from the same closed form, so they agree without numeric differentiation.
// With rate 2, start 1, stop 3 and no wobble, t = 2 gives value 2 and rate 2, while t = 5 holds
// value 4 at rate 0. The wobble goes on after stop.
Angle turnAngle(const SmoothMotion::Turn& turn, double t)
{
    // The wobble runs from the turn's start on.
    const double w = 2.0 * kPi * turn.wobble.frequency;
    const bool wobbling = t >= turn.start && turn.wobble.amplitude != 0.0;
    const double s = wobbling ? std::sin(w * (t - turn.start) + turn.wobble.phase) : 0.0;
    const double c = wobbling ? std::cos(w * (t - turn.start) + turn.wobble.phase) : 0.0;
    const bool turning = t >= turn.start && t < turn.stop;
    const double turned = turn.rate * (std::clamp(t, turn.start, turn.stop) - turn.start);
    return {turned + turn.wobble.amplitude * s, (turning ? turn.rate : 0.0) + turn.wobble.amplitude * w * c,
            -turn.wobble.amplitude * w * w * s};
}

}  // namespace

// Hamilton product, w first. The order matters: the result turns a vector by r first, then by p.
Quat quatMultiply(const Quat& p, const Quat& r)
{
    return {p[0] * r[0] - p[1] * r[1] - p[2] * r[2] - p[3] * r[3],
            p[0] * r[1] + r[0] * p[1] + p[2] * r[3] - p[3] * r[2],
            p[0] * r[2] + r[0] * p[2] + p[3] * r[1] - p[1] * r[3],
            p[0] * r[3] + r[0] * p[3] + p[1] * r[2] - p[2] * r[1]};
}

// Equals the inverse only for a unit quaternion, which the world-to-body conversions below depend
// on.
Quat quatConjugate(const Quat& q) { return {q[0], -q[1], -q[2], -q[3]}; }

// The axis must have unit length, otherwise the result is not a pure rotation.
Quat axisAngle(const Vec3& axis, double angle)
{
    const double s = std::sin(angle / 2.0);
    return {std::cos(angle / 2.0), axis[0] * s, axis[1] * s, axis[2] * s};
}

Vec3 rotate(const Quat& q, const Vec3& v)
{
    const Quat r = quatMultiply(quatMultiply(q, {0, v[0], v[1], v[2]}), quatConjugate(q));
    return {r[1], r[2], r[3]};
}

// Taking |w| makes q and -q count as the same orientation, so the result lies in 0 to pi. atan2
// stays accurate for tiny angles, where acos of w would lose digits.
double angleBetween(const Quat& a, const Quat& b)
{
    const Quat d = quatMultiply(quatConjugate(a), b);
    const double v = std::sqrt(d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
    return 2.0 * std::atan2(v, std::fabs(d[0]));
}

StylusKinematics SmoothMotion::at(double t) const
{
    StylusKinematics k;
    for (int i = 0; i < 3; ++i) {
        const Sine& s = translation[i];
        const double w = 2.0 * kPi * s.frequency;
        const double arg = w * t + s.phase;
        k.position[i] = center[i] + s.amplitude * std::sin(arg);
        k.velocity[i] = s.amplitude * w * std::cos(arg);
        k.acceleration[i] = -s.amplitude * w * w * std::sin(arg);
    }
    const Angle a1 = turnAngle(first, t);
    const Angle a2 = turnAngle(second, t);
    const Quat q1 = axisAngle(first.axis, a1.value);
    const Quat q2 = axisAngle(second.axis, a2.value);
    // Base acts first, then the second turn, then the first. Being constant, base adds nothing to
    // the angular velocity.
    k.orientation = quatMultiply(quatMultiply(q1, q2), base);
    // World rate: theta1' a1 + R(q1) theta2' a2.
    k.angularVelocity = add(scale(first.axis, a1.rate), rotate(q1, scale(second.axis, a2.rate)));
    return k;
}

// The seed is read from m_config, not from the moved-from parameter; this works because m_config
// is declared before m_random.
SyntheticStylus::SyntheticStylus(const StylusMotion& motion, SyntheticStylusConfig config)
    : m_motion(motion), m_config(std::move(config)), m_random(m_config.seed)
{
}

Vec3 SyntheticStylus::markerPosition(double t, double offset) const
{
    const StylusKinematics k = m_motion.at(t);
    return add(k.position, rotate(k.orientation, {offset, 0, 0}));
}

Vec3 SyntheticStylus::gyroCounts(double t) const
{
    const StylusKinematics k = m_motion.at(t);
    // The motion reports a world rate, but the sensor turns with the body, hence the inverse
    // rotation.
    const Vec3 body = rotate(quatConjugate(k.orientation), k.angularVelocity);
    const double perRad = m_config.gyroCountsPerDegPerSec * 180.0 / kPi;
    return add(scale(body, perRad), m_config.gyroBiasCounts);
}

// An accelerometer at rest reads gravity's reaction, so that is added before turning into the body
// frame. At range 8, rest with identity orientation gives 32768 / 8 = 4096 counts on x. Gravity is
// a divisor and must not be zero.
Vec3 SyntheticStylus::accelCounts(double t) const
{
    const StylusKinematics k = m_motion.at(t);
    const Vec3 force = add(k.acceleration, {m_config.gravity, 0, 0});
    const Vec3 body = rotate(quatConjugate(k.orientation), force);
    const double perG = 32768.0 / m_config.accelRangeG;
    return scale(body, perG / m_config.gravity);
}

// Intervals are half-open: a gap from 1.0 to 1.5 hides the frame at 1.0 and shows the one at 1.5.
// Gaps may overlap or be unsorted.
bool SyntheticStylus::opticalAt(double t) const
{
    if (t < m_config.opticalStart || t >= m_config.opticalEnd) {
        return false;
    }
    for (const auto& gap : m_config.opticalGaps) {
        if (t >= gap.first && t < gap.second) {
            return false;
        }
    }
    return true;
}

std::vector<StylusEvent> SyntheticStylus::generate(double duration)
{
    std::vector<StylusEvent> events;
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // The rounded-up counts are upper bounds; the loop also tests each time against duration, so a
    // product rounded slightly too high adds no sample at the end.
    const long imuCount = static_cast<long>(std::ceil(duration * m_config.imuRateHz));
    const long cameraCount = static_cast<long>(std::ceil(duration * m_config.cameraRateHz));
    long i = 0, c = 0;
    while (true) {
        // Times come from the index rather than a running sum, so rounding errors do not build up.
        const double ti = static_cast<double>(i) / m_config.imuRateHz;
        const double tc = static_cast<double>(c) / m_config.cameraRateHz;
        const bool imuLeft = i < imuCount && ti < duration;
        const bool cameraLeft = c < cameraCount && tc < duration;
        if (!imuLeft && !cameraLeft) {
            break;
        }
        StylusEvent e;
        // On a tie the inertial sample goes first, so formCycles() counts it into that frame's
        // cycle.
        if (imuLeft && (!cameraLeft || ti <= tc)) {
            e.kind = StylusEvent::Imu;
            e.imu.time = ti;
            e.imu.tick = m_config.startTick + static_cast<std::uint64_t>(std::llround(ti * 5e8));
            const Vec3 g = gyroCounts(ti);
            const Vec3 a = accelCounts(ti);
            for (int k = 0; k < 3; ++k) {
                // The normal draw happens even at zero noise, so changing a noise level leaves the
                // sequence of draws unchanged.
                e.imu.gyro[k] = toCount(g[k] + m_config.gyroNoiseCounts * normal(m_random),
                                        m_config.quantise);
                e.imu.accel[k] = toCount(a[k] + m_config.accelNoiseCounts * normal(m_random),
                                         m_config.quantise);
            }
            ++i;
        } else {
            // A frame without visible markers is still emitted, with count 0, and still ends a
            // cycle in formCycles().
            e.kind = StylusEvent::Camera;
            e.camera.time = tc;
            if (opticalAt(tc)) {
                Vec3 points[2] = {markerPosition(tc, m_config.dimensionA),
                                  markerPosition(tc, m_config.dimensionB)};
                if (m_config.shuffleMarkers && uniform(m_random) < 0.5) {
                    std::swap(points[0], points[1]);
                }
                for (const Vec3& p : points) {
                    if (m_config.markerDropProbability > 0.0 &&
                        uniform(m_random) < m_config.markerDropProbability) {
                        continue;
                    }
                    // Surviving points are packed from index 0, so a lone point does not tell
                    // which marker it is.
                    float* out = e.camera.points[e.camera.count++];
                    for (int k = 0; k < 3; ++k) {
                        out[k] = static_cast<float>(p[k] + m_config.markerNoise * normal(m_random));
                    }
                }
            }
            ++c;
        }
        events.push_back(e);
    }
    return events;
}

std::vector<StylusCycle> formCycles(const std::vector<StylusEvent>& events, int accelRangeG,
                                    double period)
{
    std::vector<StylusCycle> cycles;
    double accelSum[3] = {0, 0, 0}, gyroSum[3] = {0, 0, 0};
    int accelCount = 0, gyroCount = 0;
    double lastCycle = 0.0;
    double lastStepTime = 0.0;
    bool started = false;
    auto flush = [&](double time, const CameraSample* camera) {
        StylusCycle cycle;
        cycle.time = time;
        // The first cycle can have dt 0: an inertial sample at time 0 starts the clock and a frame
        // at 0 closes the cycle at once.
        cycle.dt = time - lastCycle;
        lastCycle = lastStepTime = time;
        // A frame right after a period flush finds empty sums; the flag then stays false and no
        // division by zero occurs.
        if (accelCount > 0) {
            cycle.hasAccel = true;
            cycle.accelCount = accelCount;
            for (int k = 0; k < 3; ++k) {
                cycle.accelMean[k] = static_cast<float>(accelSum[k] / accelCount);
            }
        }
        if (gyroCount > 0) {
            cycle.hasGyro = true;
            cycle.gyroCount = gyroCount;
            for (int k = 0; k < 3; ++k) {
                cycle.gyroMean[k] = static_cast<float>(gyroSum[k] / gyroCount);
            }
        }
        if (camera != nullptr) {
            cycle.pointCount = camera->count;
            for (int p = 0; p < camera->count; ++p) {
                for (int k = 0; k < 3; ++k) {
                    cycle.points[p][k] = camera->points[p][k];
                }
            }
        }
        accelCount = gyroCount = 0;
        for (int k = 0; k < 3; ++k) {
            accelSum[k] = gyroSum[k] = 0.0;
        }
        cycles.push_back(cycle);
    };
    for (const StylusEvent& e : events) {
        if (e.kind == StylusEvent::Imu) {
            // The clock starts at the first inertial sample; camera frames before it produce no
            // cycle.
            if (!started) {
                started = true;
                lastCycle = lastStepTime = e.imu.time;
            }
            for (int k = 0; k < 3; ++k) {
                // The stylus state hands accelerometer counts on as 16384 units per g.
                accelSum[k] += static_cast<float>(e.imu.accel[k] * accelRangeG * 0.5);
                gyroSum[k] += static_cast<float>(e.imu.gyro[k]);
            }
            ++accelCount;
            ++gyroCount;
            // The 1e-9 slack keeps rounding from delaying a step by a whole sample. At 1000 Hz
            // without frames, the count limit acts first, closing a cycle on the tenth sample.
            if (e.imu.time - lastStepTime >= period - 1e-9 || accelCount > 9) {
                flush(e.imu.time, nullptr);
            }
        } else if (started) {
            flush(e.camera.time, &e.camera);
        }
    }
    // Samples queued after the last flush are not returned.
    return cycles;
}

}  // namespace kivora::sim
