// The heuristic stylus algorithm: bias tracking and stillness weight, the
// gyro integration and its interval, tilt and heading corrections, and how
// closely it follows a synthetic stylus's turns.
#include "KvServerBase/Stylus/StylusStateHeuristic.h"
#include "StylusTestSupport.h"
#include "StylusSimulator/SyntheticStylus.h"

#include "Internal/Reporting/Logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// One tick is 2 ns, so 1250000 ticks make 2.5 ms, the sample spacing at which the heuristic logs
// nothing.
constexpr uint64_t kTick = 1250000;  // 2.5 ms


TEST(StylusStateHeuristic, StillnessWeightClimbsAndDrops)
{
    mvr::StylusStateHeuristic h;
    h.updateWithGyroSamp(10, -5, 3, 1000);
    EXPECT_DOUBLE_EQ(h.stillnessWeight(), 1.0);  // the first sample starts still
    // 12 counts off on one axis: not still, weight at its floor.
    h.updateWithGyroSamp(22, -5, 3, 1000 + kTick);
    EXPECT_FALSE(h.isStill());
    EXPECT_DOUBLE_EQ(h.stillnessWeight(), 0.005);
    // Getting back to full weight takes 200 still samples after the jolt: these 199 leave it just
    // below 1, and the one after the loop makes it exactly 1.
    for (int i = 0; i < 199; ++i) {
        h.updateWithGyroSamp(10, -5, 3, 1000 + (i + 2) * kTick);
    }
    EXPECT_TRUE(h.isStill());
    EXPECT_LT(h.stillnessWeight(), 1.0);
    h.updateWithGyroSamp(10, -5, 3, 1000 + 201 * kTick);
    EXPECT_DOUBLE_EQ(h.stillnessWeight(), 1.0);
}

TEST(StylusStateHeuristic, StillReadingsBecomeTheBias)
{
    mvr::StylusStateHeuristic h;
    // x alternates between 20 and 21, so its bias may settle anywhere near the mean of 20.5. y
    // never changes and has to be matched almost exactly.
    for (int i = 0; i < 400; ++i) {
        h.updateWithGyroSamp(20.0f + (i % 2), -7.0f, 4.0f, 1000 + i * kTick);
    }
    EXPECT_NEAR(h.gyroBias()[0], 20.5, 0.6);
    EXPECT_NEAR(h.gyroBias()[1], -7.0, 1e-9);
    // The integrated turn stays tiny.
    const double* q = h.orientation();
    // q[0] is the cosine of half the angle, so the limit allows a turn of 0.1 degrees in all. The
    // absolute value is taken because q and -q are the same rotation.
    EXPECT_GT(std::fabs(q[0]), std::cos(0.05 * kDeg));
}

TEST(StylusStateHeuristic, IntervalScalesTheTurnAndIsLoggedWhenOff)
{
    struct Case {
        uint64_t gap;
        bool logged;
    };
    const Case cases[] = {{kTick, false}, {2 * kTick, true}};
    double angles[2];
    int n = 0;
    for (const Case& c : cases) {
        kvtest::LogCapture log;
        mvr::StylusStateHeuristic h;
        // The first sample sets the bias to zero, so the whole second reading counts as rotation.
        h.updateWithGyroSamp(0, 0, 0, 1000);
        // 163 counts = 10 deg/s, taken for motion (not still).
        h.updateWithGyroSamp(163, 0, 0, 1000 + c.gap);
        const double* q = h.orientation();
        // atan2 of the vector part's length and w stays accurate for tiny angles, where an arc
        // cosine of w close to 1 would lose most digits.
        angles[n++] = 2.0 * std::atan2(std::sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), q[0]);
        const std::string text = "timeDelta2ns = " + std::to_string(c.gap);
        EXPECT_EQ(log.countMessage(text) > 0, c.logged) << c.gap;
    }
    // 10 deg/s over 2.5 ms is 0.025 degrees, about 4.4e-4 rad. The doubled gap must give twice
    // that, so the real interval is integrated even when it is logged as unusual.
    EXPECT_NEAR(angles[0], 10.0 * kDeg * 0.0025, 1e-6);
    EXPECT_NEAR(angles[1], 2.0 * angles[0], 1e-9);
}

// Accelerometer reading (16384 per g) of a stylus tilted by `tilt` from the
// sensor's z axis towards x, at rest.
void tilted(mvr::StylusStateHeuristic& h, double tilt, uint64_t tick)
{
    // At a tilt of 45 degrees this reads about (-11585, 0, 11585); at 90 degrees all of it lies
    // along -x.
    h.updateWithAccelSamp(static_cast<float>(-16384 * std::sin(tilt)), 0.0f,
                          static_cast<float>(16384 * std::cos(tilt)), tick);
}

TEST(StylusStateHeuristic, HeadingCorrectionNeedsBothMarkersApartAndNoVertical)
{
    struct Case {
        const char* name;
        double tilt;
        float markerDx;  // horizontal spacing of the two markers
        bool corrected;
    };
    const Case cases[] = {
        {"tilted, markers 10 cm apart", 45 * kDeg, 0.1f, true},
        {"tilted, markers 1 cm apart", 45 * kDeg, 0.01f, false},
        {"vertical (gravity along the sensor's x), markers 10 cm apart", 90 * kDeg, 0.1f, false},
    };
    for (const Case& c : cases) {
        // Both instances get the same inertial samples and only one sees the markers, so a
        // difference between their orientations can come only from the camera.
        mvr::StylusStateHeuristic with, without;
        for (mvr::StylusStateHeuristic* h : {&with, &without}) {
            h->updateWithGyroSamp(0, 0, 0, 1000);
            tilted(*h, c.tilt, 1000);
        }
        // The markers differ by 0.1 m in height in each case, so they can be told apart and
        // acquired; only the horizontal spacing, which gives the heading, varies.
        const auto record = kvtest::markersRecord({{{c.markerDx, 0.3f, 0.0f}}, {{0.0f, 0.2f, 0.0f}}});
        with.updateWithCameraSample(kvtest::poseRecord(0, 0, 0, 0, 1.0), *record);
        ASSERT_EQ(with.markerState(), mvr::MARKER_STATE_BOTH) << c.name;
        for (int i = 1; i < 50; ++i) {
            tilted(with, c.tilt, 1000 + i * kTick);
            tilted(without, c.tilt, 1000 + i * kTick);
        }
        double diff = 0;
        for (int k = 0; k < 4; ++k) {
            diff += std::fabs(with.orientation()[k] - without.orientation()[k]);
        }
        // Summing the component differences is enough, as both orientations start out identical;
        // 1e-6 separates a correction from rounding.
        EXPECT_EQ(diff > 1e-6, c.corrected) << c.name;
    }
}

TEST(StylusStateHeuristic, AcquiresMarkerAByTheTilt)
{
    struct Case {
        float accelX;  // gravity direction x = -accelX
        float expectedAy;
    };
    // A positive accelX means gravity points to -x and the lower marker becomes A; with the sign
    // reversed it is the upper one. The base alone would take the lower one both times.
    const Case cases[] = {{8000.0f, 0.2f}, {-8000.0f, 0.3f}};
    for (const Case& c : cases) {
        mvr::StylusStateHeuristic h;
        h.updateWithAccelSamp(c.accelX, 0.0f, 14000.0f, 1000);
        // The upper marker is listed first in both cases, so the list order cannot produce the
        // expected results.
        const auto record = kvtest::markersRecord({{{0.0f, 0.3f, 0.0f}}, {{0.0f, 0.2f, 0.0f}}});
        h.updateWithCameraSample(kvtest::poseRecord(0, 0, 0, 0, 1.0), *record);
        EXPECT_EQ(h.markerA().position()[1], c.expectedAy);
    }
}

TEST(StylusStateHeuristic, PoseAndDiagnostics)
{
    mvr::StylusStateHeuristic h;
    // One sample is enough to set the slow bias to the reading, with zero variance and a full
    // stillness counter; the diagnostics below rely on this.
    h.updateWithGyroSamp(5, 6, 7, 1000);
    // Gravity along the sensor's z axis means no tilt, so the rotation part of the pose keeps a 1
    // in its first element.
    h.updateWithAccelSamp(0.0f, 0.0f, 16384.0f, 1000);
    const auto record = kvtest::markersRecord({{{0.1f, 0.3f, 0.5f}}, {{0.1f, 0.2f, 0.5f}}});
    h.updateWithCameraSample(kvtest::poseRecord(0, 0, 0, 0.0f, 4.25), *record);
    float pose[16], euler[3], confidence = 0;
    h.getPose(pose, euler, &confidence);
    EXPECT_FLOAT_EQ(pose[3], 0.1f);
    EXPECT_FLOAT_EQ(pose[7], 0.2f);  // marker A: the smaller y
    EXPECT_FLOAT_EQ(pose[11], 0.5f);
    EXPECT_FLOAT_EQ(pose[15], 1.0f);
    EXPECT_FLOAT_EQ(pose[0], 1.0f);
    EXPECT_FLOAT_EQ(confidence, 0.9f);
    EXPECT_EQ(h.getTimeBase(), 4.25);
    uint8_t r[mvr::kStylusStateRecordSize];
    // The pattern shows what is written: byte 140 must have been cleared, while byte 324, right
    // behind the last bias float at 320, must be left alone.
    std::memset(r, 0xCD, sizeof r);
    h.fillDiagnostics(r);
    float v;
    std::memcpy(&v, r + 128, 4);
    EXPECT_EQ(v, 200.0f);  // stillness counter
    std::memcpy(&v, r + 312, 4);
    EXPECT_EQ(v, 5.0f);    // slow bias x
    std::memcpy(&v, r + 320, 4);
    EXPECT_EQ(v, 7.0f);    // slow bias z
    std::memcpy(&v, r + 228, 4);
    EXPECT_EQ(v, 0.0f);    // variance x
    EXPECT_EQ(r[140], 0);
    EXPECT_EQ(r[324], 0xCD);
}

TEST(StylusStateHeuristic, AZeroAccelerometerReadingLeavesTheOrientation)
{
    mvr::StylusStateHeuristic h;
    tilted(h, 30 * kDeg, 1000);
    double before[4];
    std::memcpy(before, h.orientation(), sizeof before);
    // A zero vector has no direction, and normalising it would divide by zero. The sample must be
    // ignored altogether, hence the exact comparison with the earlier quaternion.
    h.updateWithAccelSamp(0.0f, 0.0f, 0.0f, 1000 + kTick);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(h.orientation()[k], before[k]);
    }
}

// Runs the heuristic on a synthetic stylus; returns the largest error of its
// body-frame turn since `from` against the truth's over [from, to).
double followError(const kivora::sim::SmoothMotion& motion, double from, double to, bool* drift)
{
    kivora::sim::SyntheticStylusConfig cfg;
    cfg.gyroNoiseCounts = cfg.accelNoiseCounts = 1.0;
    kivora::sim::SyntheticStylus stylus(motion, cfg);
    const auto events = stylus.generate(to);
    mvr::StylusStateHeuristic h;
    kvtest::LogCapture log;
    bool haveStart = false;
    kivora::sim::Quat start{}, truthStart{};
    double worst = 0;
    for (const auto& e : events) {
        if (e.kind != kivora::sim::StylusEvent::Imu) {
            continue;
        }
        h.updateWithGyroSamp(e.imu.gyro[0], e.imu.gyro[1], e.imu.gyro[2], e.imu.tick);
        // Rescales the raw counts to the 16384 per g that the heuristic works with. With a range
        // of 4 g, for instance, 1 g reads 8192 counts, and 8192 * 4 * 0.5 = 16384.
        h.updateWithAccelSamp(e.imu.accel[0] * cfg.accelRangeG * 0.5f,
                              e.imu.accel[1] * cfg.accelRangeG * 0.5f,
                              e.imu.accel[2] * cfg.accelRangeG * 0.5f, e.imu.tick);
        // Earlier samples still go through the filter, so bias and tilt can settle; they are only
        // left out of the measurement.
        if (e.imu.time < from) {
            continue;
        }
        const double* q = h.orientation();
        const kivora::sim::Quat now{q[0], q[1], q[2], q[3]};
        const kivora::sim::Quat truth = stylus.truth(e.imu.time).orientation;
        // The first measured sample becomes the reference for both orientations.
        if (!haveStart) {
            start = now;
            truthStart = truth;
            haveStart = true;
        }
        // Multiplying by the conjugate of the start leaves only the turn since then. A constant
        // heading offset between filter and truth cancels out, which matters because inertial data
        // alone cannot give the absolute heading.
        const auto turned = kivora::sim::quatMultiply(kivora::sim::quatConjugate(start), now);
        const auto truthTurned = kivora::sim::quatMultiply(kivora::sim::quatConjugate(truthStart), truth);
        worst = std::max(worst, kivora::sim::angleBetween(turned, truthTurned));
    }
    *drift = log.countMessage("Stylus drift detected; resetting bias tracking") > 0;
    return worst;
}

TEST(StylusStateHeuristic, FollowsNinetyDegreesPerSecond)
{
    struct Case {
        const char* name;
        kivora::sim::SmoothMotion motion;
    };
    kivora::sim::SmoothMotion turn;
    // The base orientation tilts the stylus by 45 degrees, away from the vertical pose in which no
    // heading correction is made.
    turn.base = kivora::sim::axisAngle({0, 0, 1}, 45 * kDeg);
    turn.first.axis = {1, 0, 0};
    turn.first.rate = 90 * kDeg;
    turn.first.start = 1.0;
    // 0.8 s at 90 deg/s gives the 72 degrees. The turn is kept below the second or so of steady
    // rotation that would be read as drift.
    turn.first.stop = 1.8;
    kivora::sim::SmoothMotion swing = turn;
    // Zero rate and a stop equal to the start leave the wobble as the only motion.
    swing.first.rate = 0;
    swing.first.stop = 1.0;
    // The peak rate of a sine is amplitude * 2 pi * frequency, so at 0.5 Hz an amplitude of 90 /
    // pi, about 28.6 degrees, is needed to peak at 90 deg/s.
    swing.first.wobble = {90 * kDeg / (2 * kPi * 0.5), 0.5, 0.0};  // peaks at 90 deg/s
    kivora::sim::SmoothMotion roll = turn;
    // This is where the base turn of 45 degrees about z takes the x axis.
    roll.first.axis = {0.7071067811865476, 0.7071067811865476, 0};  // about the stylus axis
    const Case cases[] = {
        {"72 degrees about the vertical in 0.8 s", turn},
        {"swinging +-29 degrees at 0.5 Hz", swing},
        {"72 degrees about the stylus axis in 0.8 s", roll},
    };
    for (const Case& c : cases) {
        bool drift = false;
        // Measuring starts 0.1 s before the motion, so the reference is taken at rest, and goes on
        // to 6 s, so that errors from later corrections count too.
        const double error = followError(c.motion, 0.9, 6.0, &drift);
        std::printf("%-44s largest error %.2f deg\n", c.name, error / kDeg);
        EXPECT_LT(error, 2.0 * kDeg) << c.name;
        EXPECT_FALSE(drift) << c.name;
    }
}

// A turn at a constant rate for a second or more reads as a drifting gyro
// (the readings hardly vary for 200 samples while the stylus moves): the bias
// is reset to the reading and the heuristic stops following the turn.
TEST(StylusStateHeuristic, ALongSteadySpinIsTakenForDrift)
{
    // No stop time is set here, so the spin goes on to the end of the run: 2 s, or 180 degrees of
    // true rotation.
    kivora::sim::SmoothMotion spin;
    spin.base = kivora::sim::axisAngle({0, 0, 1}, 45 * kDeg);
    spin.first.axis = {1, 0, 0};
    spin.first.rate = 90 * kDeg;
    spin.first.start = 1.0;
    bool drift = false;
    const double error = followError(spin, 0.9, 3.0, &drift);
    std::printf("steady spin for two seconds: largest error %.1f deg\n", error / kDeg);
    // Both checks pin down a known limit of the heuristic: the drift reset must happen and the
    // error must be large. A change that makes it follow long spins will fail here, and the
    // expectations then need to change with it.
    EXPECT_TRUE(drift);
    EXPECT_GT(error, 10.0 * kDeg);
}

}  // namespace
