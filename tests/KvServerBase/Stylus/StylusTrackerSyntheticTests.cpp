// The stylus tracker on a synthetic stylus: acquisition time, accuracy after
// convergence, drop-outs, optical gaps and the fall-back after the markers
// stop. Each case prints what it reached.
#include "StylusRun.h"
#include "StylusTestSupport.h"

#include "BoardSimulator/SceneStylus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

using kivora::sim::SmoothMotion;
using kivora::sim::SyntheticStylus;
using kivora::sim::SyntheticStylusConfig;

constexpr double kDeg = 3.14159265358979323846 / 180.0;


// Turning about the vertical at 90 degrees per second while waving.
SmoothMotion spinningStylus()
{
    SmoothMotion m = kvtest::wavingStylus();
    m.first.rate = 90 * kDeg;
    m.first.wobble = {};
    return m;
}

SmoothMotion restingStylus()
{
    SmoothMotion m = kvtest::wavingStylus();
    m.translation = {};
    m.first.wobble = {};
    m.second.wobble = {};
    return m;
}

// Marker noise 0.5 mm; inertial counts rounded to the board's resolution
// with one count of noise.
SyntheticStylusConfig noisyConfig()
{
    SyntheticStylusConfig cfg;
    cfg.markerNoise = 0.0005;
    cfg.gyroNoiseCounts = 1.0;
    cfg.accelNoiseCounts = 1.0;
    cfg.opticalStart = 0.5;
    return cfg;
}

kvtest::TrackerRun run(const SmoothMotion& motion, const SyntheticStylusConfig& cfg, double duration)
{
    SyntheticStylus stylus(motion, cfg);
    const auto cycles = kivora::sim::formCycles(stylus.generate(duration), cfg.accelRangeG);
    mvr::StylusTracker tracker;
    return kvtest::runTracker(tracker, stylus, cycles);
}

TEST(StylusTrackerSynthetic, AcquiresWithinOneSecondAndTracksWithinBounds)
{
    struct Case {
        const char* name;
        SmoothMotion motion;
        double markerNoise;
        double imuNoise;
        double cameraRateHz;
    };
    const Case cases[] = {
        {"resting, noiseless", restingStylus(), 0.0, 0.0, 100},
        {"waving, noiseless", kvtest::wavingStylus(), 0.0, 0.0, 100},
        {"waving, noisy", kvtest::wavingStylus(), 0.0005, 1.0, 100},
        {"waving, noisy, 120 Hz", kvtest::wavingStylus(), 0.0005, 1.0, 120},
        {"spinning 90 deg/s, noisy", spinningStylus(), 0.0005, 1.0, 100},
    };
    for (const Case& c : cases) {
        SyntheticStylusConfig cfg = noisyConfig();
        cfg.markerNoise = c.markerNoise;
        cfg.gyroNoiseCounts = cfg.accelNoiseCounts = c.imuNoise;
        cfg.cameraRateHz = c.cameraRateHz;
        const kvtest::TrackerRun r = run(c.motion, cfg, 12.0);
        const double aligning = r.firstTime(mvr::STYLUS_TRACKER_STATE_ALIGNING);
        const double tracking = r.firstTime(mvr::STYLUS_TRACKER_STATE_TRACKING);
        const double from = tracking + 1.0;
        std::printf("%-26s aligning %.3f s, tracking %.3f s, tip RMS %.2f mm, orientation max %.2f "
                    "deg (RMS %.2f)\n",
                    c.name, aligning, tracking, r.tipRms(from, 12.0) * 1e3,
                    r.maxOrientationError(from, 12.0) / kDeg, r.rmsOrientationError(from, 12.0) / kDeg);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.firstTime(mvr::STYLUS_TRACKER_STATE_IDLE), 0.0);
        EXPECT_GE(aligning, cfg.opticalStart);
        EXPECT_LT(aligning, cfg.opticalStart + 0.02);
        ASSERT_GT(tracking, aligning);
        EXPECT_LT(tracking, cfg.opticalStart + 1.0);
        // Once tracking, it stays there.
        EXPECT_EQ(r.stepsInState(mvr::STYLUS_TRACKER_STATE_IDLE, tracking, 12.0), 0);
        EXPECT_EQ(r.stepsInState(mvr::STYLUS_TRACKER_STATE_ALIGNING, tracking, 12.0), 0);
        EXPECT_LT(r.tipRms(from, 12.0), 0.002);
        EXPECT_LT(r.maxOrientationError(from, 12.0), 1.0 * kDeg);
    }
}

TEST(StylusTrackerSynthetic, RidesThroughDropOutsAndShortGaps)
{
    struct Case {
        const char* name;
        bool moving;
        double dropProbability;
        double gapBegin, gapEnd;
    };
    const Case cases[] = {
        {"20 % of the points dropped", true, 0.2, 0, 0},
        {"0.2 s without markers", true, 0.0, 5.0, 5.2},
        {"1 s without markers, resting", false, 0.0, 5.0, 6.0},
    };
    for (const Case& c : cases) {
        SyntheticStylusConfig cfg = noisyConfig();
        cfg.markerDropProbability = c.dropProbability;
        if (c.gapEnd > c.gapBegin) {
            cfg.opticalGaps.push_back({c.gapBegin, c.gapEnd});
        }
        const kvtest::TrackerRun r = run(c.moving ? kvtest::wavingStylus() : restingStylus(), cfg, 10.0);
        const double tracking = r.firstTime(mvr::STYLUS_TRACKER_STATE_TRACKING);
        const double settled = c.gapEnd > c.gapBegin ? c.gapEnd + 0.5 : tracking + 1.0;
        std::printf("%-30s tip RMS %.2f mm, orientation max %.2f deg after %.1f s\n", c.name,
                    r.tipRms(settled, 10.0) * 1e3, r.maxOrientationError(settled, 10.0) / kDeg,
                    settled);
        SCOPED_TRACE(c.name);
        ASSERT_GT(tracking, 0.0);
        EXPECT_LT(tracking, cfg.opticalStart + 1.0);
        EXPECT_EQ(r.stepsInState(mvr::STYLUS_TRACKER_STATE_IDLE, tracking, 10.0), 0);
        EXPECT_LT(r.tipRms(settled, 10.0), 0.002);
        EXPECT_LT(r.maxOrientationError(settled, 10.0), 1.0 * kDeg);
    }
}

// Without optical data for more than 0.2 s the position stays frozen while
// the stylus moves on, and the covariance does not widen the gate to match:
// returning markers fall outside the gate, the slow match residual climbs
// past 0.04 m and the tracker acquires the stylus afresh.
TEST(StylusTrackerSynthetic, ReacquiresAfterALongGapWhileMoving)
{
    SyntheticStylusConfig cfg = noisyConfig();
    cfg.opticalGaps.push_back({5.0, 6.0});
    const kvtest::TrackerRun r = run(kvtest::wavingStylus(), cfg, 10.0);
    const double lost = r.firstTime(mvr::STYLUS_TRACKER_STATE_IDLE, 1.0);
    const double again = r.firstTime(mvr::STYLUS_TRACKER_STATE_TRACKING, lost);
    std::printf("1 s gap while moving: lost at %.2f s, tracking again at %.2f s, tip RMS %.2f mm, "
                "orientation max %.2f deg after %.2f s\n",
                lost, again, r.tipRms(again + 1.0, 10.0) * 1e3,
                r.maxOrientationError(again + 1.0, 10.0) / kDeg, again + 1.0);
    EXPECT_GT(lost, 6.0);
    EXPECT_LT(lost, 7.0);
    ASSERT_GT(again, lost);
    EXPECT_LT(again, lost + 1.0);
    EXPECT_LT(r.tipRms(again + 1.0, 10.0), 0.002);
    EXPECT_LT(r.rmsOrientationError(again + 1.0, 10.0), 1.0 * kDeg);
}

TEST(StylusTrackerSynthetic, FallsBackFiveSecondsAfterTheMarkersStop)
{
    SyntheticStylusConfig cfg = noisyConfig();
    cfg.opticalEnd = 4.0;
    const kvtest::TrackerRun r = run(kvtest::wavingStylus(), cfg, 11.0);
    ASSERT_GT(r.firstTime(mvr::STYLUS_TRACKER_STATE_TRACKING), 0.0);
    // The last frame with markers is at 3.99 s.
    const double lastOptical = 3.99;
    const double lost = r.firstTime(mvr::STYLUS_TRACKER_STATE_IDLE, cfg.opticalStart);
    std::printf("markers stop after %.2f s, tracking lost at %.4f s\n", lastOptical, lost);
    EXPECT_EQ(r.stepsInState(mvr::STYLUS_TRACKER_STATE_IDLE, 1.0, lastOptical + 5.0), 0);
    EXPECT_GT(lost, lastOptical + 5.0);
    EXPECT_LT(lost, lastOptical + 5.0 + 0.03);  // the first cycle after 5 s
    EXPECT_EQ(r.stepsInState(mvr::STYLUS_TRACKER_STATE_TRACKING, lost, 11.0), 0);
}

}  // namespace

namespace {

// The camera scene's stylus, as the board simulator streams it and the
// cameras see it: its LEDs are where the filter's default stylus dimensions
// put them, and the filter acquires and tracks it at every moment of the
// scene's path.
TEST(StylusTrackerSynthetic, TracksTheCameraScenesStylus)
{
    namespace scene = kivora::platform::scene;
    const scene::Scene station = scene::Scene::writingStation();
    const scene::Target& target = station.targets[1];
    ASSERT_EQ(target.name, "stylus");
    const kvsim::SceneStylusMotion motion(target.path);
    SyntheticStylusConfig cfg = noisyConfig();
    const SyntheticStylus stylus(motion, cfg);
    auto toRecords = [](const cv::Vec3d& p) { return kivora::sim::Vec3{p[0], p[2], -p[1]}; };
    for (double t : {0.0, 1.3, 7.7}) {
        const scene::Pose pose = target.path(t);
        const auto front = stylus.markerPosition(t, cfg.dimensionA);
        const auto back = stylus.markerPosition(t, cfg.dimensionB);
        const auto frontLed = toRecords(pose.apply(target.markers[0]));
        const auto backLed = toRecords(pose.apply(target.markers[1]));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(front[size_t(k)], frontLed[size_t(k)], 1e-9);
            EXPECT_NEAR(back[size_t(k)], backLed[size_t(k)], 1e-9);
        }
    }
    // Acquisition starting at several points of the path.
    for (double start : {0.5, 3.0, 6.5}) {
        SCOPED_TRACE(start);
        cfg.opticalStart = start;
        SyntheticStylus s(motion, cfg);
        const auto cycles = kivora::sim::formCycles(s.generate(start + 6.0), cfg.accelRangeG);
        mvr::StylusTracker tracker;
        const kvtest::TrackerRun r = kvtest::runTracker(tracker, s, cycles);
        const double tracking = r.firstTime(mvr::STYLUS_TRACKER_STATE_TRACKING);
        ASSERT_GT(tracking, start);
        EXPECT_LT(tracking, start + 1.0);
        EXPECT_EQ(r.stepsInState(mvr::STYLUS_TRACKER_STATE_IDLE, tracking, start + 6.0), 0);
        EXPECT_LT(r.tipRms(tracking + 1.0, start + 6.0), 0.002);
        EXPECT_LT(r.maxOrientationError(tracking + 1.0, start + 6.0), 1.0 * kDeg);
    }
}

// The board reports the stylus type, and with it the marker geometry, only
// after the tracker has started with the default geometry. A stylus of
// another geometry is acquired once the tracker is told it, whether it is
// told before the markers are seen or while it is failing to acquire the
// stylus with the default one.
TEST(StylusTrackerSynthetic, AStylusOfAnotherGeometryIsAcquiredOnceTheTrackerIsToldIt)
{
    struct Case {
        const char* name;
        double toldAt;  // scene time at which the tracker learns the geometry
    };
    const Case cases[] = {{"before the markers", 0.0}, {"while the default geometry fails", 2.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticStylusConfig cfg = noisyConfig();
        cfg.dimensionA = -0.09794;  // the long stylus: markers 0.18494 m apart
        cfg.dimensionB = 0.18494 - 0.09794;
        const SmoothMotion motion = kvtest::wavingStylus();
        SyntheticStylus stylus(motion, cfg);
        const auto cycles = kivora::sim::formCycles(stylus.generate(8.0), cfg.accelRangeG);
        mvr::StylusTracker tracker;
        std::vector<kivora::sim::StylusCycle> before, after;
        for (const auto& cycle : cycles)
            (cycle.time < c.toldAt ? before : after).push_back(cycle);
        kvtest::runTracker(tracker, stylus, before);
        tracker.setStylusDimensions(0.18494f, -0.09794f);
        const kvtest::TrackerRun r = kvtest::runTracker(tracker, stylus, after);
        const double tracking = r.firstTime(mvr::STYLUS_TRACKER_STATE_TRACKING, c.toldAt);
        ASSERT_GT(tracking, 0.0) << "never acquired";
        EXPECT_LT(tracking, std::max(c.toldAt, cfg.opticalStart) + 1.5);
        EXPECT_LT(r.tipRms(tracking + 1.5, 8.0), 0.002);
    }
}

}  // namespace
