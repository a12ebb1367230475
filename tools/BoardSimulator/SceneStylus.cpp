/*
 * Turns a scene's stylus path into sensor packets for the simulated board. On each packet the
 * source reads a scene clock, asks a synthetic stylus for gyroscope and accelerometer counts at
 * that time, and writes them over the motion sample of a resting-stylus packet. The synthetic
 * stylus is built on the motion class here, which derives velocity, acceleration and turn rate
 * from the path's poses alone.
 */
#include "BoardSimulator/SceneStylus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

namespace kvsim {

namespace scene = kivora::platform::scene;
using kivora::sim::Quat;
using kivora::sim::Vec3;

namespace {

// Display frame to the tracking records' frame: (x, y, z) -> (x, z, -y).
const cv::Matx33d kToRecords(1, 0, 0, 0, 0, 1, 0, -1, 0);

Vec3 toVec3(const cv::Vec3d& v) { return {v[0], v[1], v[2]}; }

// Returns w, x, y, z. In each branch s is four times the component being solved for, so the
// divisor stays well away from zero. A half turn about x, diag(1, -1, -1), has trace -1 and takes
// the second branch: s = 4, giving (0, 1, 0, 0).
Quat toQuat(const cv::Matx33d& R)
{
    // Largest-component extraction, stable for every rotation.
    const double trace = R(0, 0) + R(1, 1) + R(2, 2);
    Quat q;
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q = {0.25 * s, (R(2, 1) - R(1, 2)) / s, (R(0, 2) - R(2, 0)) / s, (R(1, 0) - R(0, 1)) / s};
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        const double s = std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2)) * 2;
        q = {(R(2, 1) - R(1, 2)) / s, 0.25 * s, (R(0, 1) + R(1, 0)) / s, (R(0, 2) + R(2, 0)) / s};
    } else if (R(1, 1) > R(2, 2)) {
        const double s = std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2)) * 2;
        q = {(R(0, 2) - R(2, 0)) / s, (R(0, 1) + R(1, 0)) / s, 0.25 * s, (R(1, 2) + R(2, 1)) / s};
    } else {
        const double s = std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1)) * 2;
        q = {(R(1, 0) - R(0, 1)) / s, (R(0, 2) + R(2, 0)) / s, (R(1, 2) + R(2, 1)) / s, 0.25 * s};
    }
    // q and -q are the same rotation; keeping w non-negative picks one of them.
    return q[0] < 0 ? Quat{-q[0], -q[1], -q[2], -q[3]} : q;
}

}  // namespace

SceneStylusMotion::SceneStylusMotion(scene::PosePath path) : m_path(std::move(path)) {}

kivora::sim::StylusKinematics SceneStylusMotion::at(double t) const
{
    const scene::Pose body = scene::stylusInertialFrame();
    auto frame = [&](double s, cv::Vec3d& position, cv::Matx33d& R) {
        // An empty path yields the default pose at all times. The position is that of the inertial
        // frame's origin, not the stylus origin, so turning the stylus also moves it.
        const scene::Pose p = m_path ? m_path(s) : scene::Pose{};
        position = kToRecords * p.apply(body.t);
        R = kToRecords * p.R * body.R;
    };
    // Central differences over 2 ms: the scene's paths are smooth.
    constexpr double h = 1e-3;
    cv::Vec3d p0, pm, pp;
    cv::Matx33d R0, Rm, Rp;
    frame(t, p0, R0);
    frame(t - h, pm, Rm);
    frame(t + h, pp, Rp);
    kivora::sim::StylusKinematics k;
    k.position = toVec3(p0);
    k.velocity = toVec3((pp - pm) * (0.5 / h));
    // Dividing by h squared multiplies by a million, so a path that jumps by 0.001 within a step
    // shows an acceleration of about 1000.
    k.acceleration = toVec3((pp - p0 * 2.0 + pm) * (1.0 / (h * h)));
    k.orientation = toQuat(R0);
    // World angular velocity from the skew part of dR/dt * R^T.
    const cv::Matx33d W = (Rp - Rm) * (0.5 / h) * R0.t();
    k.angularVelocity = {0.5 * (W(2, 1) - W(1, 2)), 0.5 * (W(0, 2) - W(2, 0)), 0.5 * (W(1, 0) - W(0, 1))};
    return k;
}

SceneClock defaultSceneClock()
{
    const auto start = std::chrono::steady_clock::now();
    return [start] {
        // Asked again on every call, so the clock follows the shared time whenever there is one
        // and otherwise counts seconds from its own creation.
        if (const std::optional<double> shared = scene::sharedSceneTime())
            return *shared;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
}

SensorSource sceneStylusSource(const scene::Scene& s, SceneClock clock)
{
    const auto target = std::find_if(s.targets.begin(), s.targets.end(),
                                     [](const scene::Target& t) { return t.name == "stylus"; });
    if (target == s.targets.end())
        return restingStylusSource();
    // motion must stay declared before stylus, because members initialise in that order and stylus
    // is constructed from motion.
    struct State {
        SceneStylusMotion motion;
        kivora::sim::SyntheticStylus stylus;
        std::mt19937 random{7};
        explicit State(scene::PosePath path)
            : motion(std::move(path)), stylus(motion, kivora::sim::SyntheticStylusConfig{})
        {
        }
    };
    auto state = std::make_shared<State>(target->path);
    SensorSource resting = restingStylusSource();
    const double period = target->landingPeriod, at = target->landingAt;
    // The index reaches only the resting source; motion follows the clock, so late packets don't
    // slow the stylus down.
    return [state, resting, clock, period, at, last = -1.0](uint64_t index) mutable -> std::optional<SensorPacket> {
        std::optional<SensorPacket> p = resting(index);
        const double t = clock();
        const Vec3 g = state->stylus.gyroCounts(t);
        Vec3 a = state->stylus.accelCounts(t);
        // Landing on the display jolts the stylus along its axis (about 1 g
        // for one sample), which the board's tap detector takes for a knock.
        if (period > 0 && last >= 0 && t > last && std::floor((t - at) / period) > std::floor((last - at) / period))
            a[0] += 4000;
        // With period 2 and landingAt 0.5, going from 2.49 to 2.51 lifts the floor from 0 to 1 and
        // adds one jolt. The first packet, or a clock that steps back, adds none.
        last = t;
        // A count or two of noise, as real sensors give: a gyroscope axis
        // that never changes is taken for a stuck sensor.
        std::uniform_int_distribution<int> noise(-2, 2);
        // Clamping comes after the noise, so 32767 plus 2 stays 32767 instead of wrapping
        // negative.
        auto count = [&](double v) {
            return int16_t(std::clamp(std::lround(v) + noise(state->random), -32768L, 32767L));
        };
        for (SensorSample& sample : p->samples)
            if (sample.id == 3)
                sample = sample::accelGyro(count(a[0]), count(a[1]), count(a[2]), count(g[0]), count(g[1]),
                                           count(g[2]));
        return p;
    };
}

}  // namespace kvsim
