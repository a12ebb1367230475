// A synthetic stylus for tests and benchmarks: from a known trajectory it
// produces the board's inertial samples (gyro and accelerometer counts at the
// board's resolution and tick) and the camera's two unlabelled marker points,
// with noise, drop-outs and optical loss on request.
//
// Frames: the world is the camera tracking frame (metres) with the specific
// force of gravity at rest along +x (9.8 m/s^2); the body x axis runs along
// the stylus through both markers, the inertial sensors sit at the body
// origin with their axes on the body axes.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace kivora::sim {

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;  // w, x, y, z; turns body vectors into world vectors

struct StylusKinematics {
    Vec3 position{};        // body origin, world
    Vec3 velocity{};
    Vec3 acceleration{};
    Quat orientation{1, 0, 0, 0};
    Vec3 angularVelocity{};  // world frame
};

class StylusMotion {
public:
    virtual ~StylusMotion() = default;
    virtual StylusKinematics at(double t) const = 0;
};

// p(t) = center + amplitude * sin(2 pi f t + phase) per axis;
// q(t) = exp(axis1 * theta1(t)) (x) exp(axis2 * theta2(t)) (x) base, with
// theta_k(t) = rate_k (t clamped to [start_k, stop_k] - start_k)
//              + amplitude_k sin(2 pi f_k (t - start_k) + phase_k) from start_k on.
struct SmoothMotion : StylusMotion {
    struct Sine {
        double amplitude = 0, frequency = 0, phase = 0;
    };
    struct Turn {
        Vec3 axis{0, 0, 1};  // unit
        double rate = 0;     // rad/s, while start <= t < stop
        double start = 0;
        double stop = std::numeric_limits<double>::infinity();
        Sine wobble;         // rad
    };
    Vec3 center{0.0, 0.0, 0.4};
    std::array<Sine, 3> translation{};
    Turn first, second;
    Quat base{1, 0, 0, 0};

    StylusKinematics at(double t) const override;
};

struct SyntheticStylusConfig {
    double imuRateHz = 400.0;
    double cameraRateHz = 100.0;
    double dimensionA = -0.0963;  // body x of marker A (m)
    double dimensionB = 0.0467;   // body x of marker B (m)
    double gravity = 9.8;
    int accelRangeG = 8;                  // board counts per g = 32768 / range
    double gyroCountsPerDegPerSec = 16.3;
    double gyroNoiseCounts = 0.0;   // standard deviation before rounding
    double accelNoiseCounts = 0.0;
    Vec3 gyroBiasCounts{};
    bool quantise = true;           // round to whole counts (the board's resolution)
    double markerNoise = 0.0;       // m, standard deviation per axis
    double markerDropProbability = 0.0;  // per marker and frame
    bool shuffleMarkers = true;     // the camera does not know which point is which
    double opticalStart = 0.0;      // markers seen from this time on
    double opticalEnd = std::numeric_limits<double>::infinity();
    std::vector<std::pair<double, double>> opticalGaps;  // [begin, end) without markers
    std::uint64_t startTick = 1000000000ull;             // board tick at t = 0 (2 ns)
    std::uint32_t seed = 1;
};

struct ImuSample {
    double time = 0;
    std::uint64_t tick = 0;
    std::int16_t gyro[3]{};   // raw counts
    std::int16_t accel[3]{};  // raw board counts (32768 / range per g)
};

struct CameraSample {
    double time = 0;
    int count = 0;             // points in `points` (0..2)
    float points[2][3]{};
};

struct StylusEvent {
    enum Kind { Imu, Camera } kind = Imu;
    ImuSample imu;
    CameraSample camera;
};

class SyntheticStylus {
public:
    // The motion is kept by reference and must outlive the stylus.
    SyntheticStylus(const StylusMotion& motion, SyntheticStylusConfig config);
    SyntheticStylus(const StylusMotion&& motion, SyntheticStylusConfig config) = delete;

    // Events of [0, duration) in time order (an IMU sample and a camera frame
    // at the same instant: the IMU sample first).
    std::vector<StylusEvent> generate(double duration);

    StylusKinematics truth(double t) const { return m_motion.at(t); }
    Vec3 markerPosition(double t, double offset) const;
    const SyntheticStylusConfig& config() const { return m_config; }

    // Noise-free sensor values at t (physical units to counts, unrounded).
    Vec3 gyroCounts(double t) const;
    Vec3 accelCounts(double t) const;

private:
    bool opticalAt(double t) const;

    const StylusMotion& m_motion;
    SyntheticStylusConfig m_config;
    std::mt19937 m_random;
};

// One processing cycle as the Kalman stylus algorithm forms them: inertial
// samples queued and averaged (accelerometer in 16384 units per g, gyro in
// counts, as the stylus state hands them on), stepped every 20 ms of board
// time, when a queue exceeds 9 samples, and at every camera frame.
struct StylusCycle {
    double time = 0;   // seconds
    double dt = 0;     // since the previous cycle
    bool hasAccel = false, hasGyro = false;
    float accelMean[3]{}, gyroMean[3]{};
    int accelCount = 0, gyroCount = 0;
    int pointCount = 0;
    float points[2][3]{};
};

std::vector<StylusCycle> formCycles(const std::vector<StylusEvent>& events, int accelRangeG,
                                    double period = 0.02);

// Quaternion helpers of the simulator.
Quat quatMultiply(const Quat& a, const Quat& b);
Quat quatConjugate(const Quat& q);
Quat axisAngle(const Vec3& axis, double angle);
Vec3 rotate(const Quat& q, const Vec3& v);
// Angle (rad) of the rotation between two orientations.
double angleBetween(const Quat& a, const Quat& b);

}  // namespace kivora::sim
