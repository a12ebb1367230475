// The Kalman stylus algorithm: queues and filter steps, the board-tick time
// base and its re-timing, marker matching, confidence, predictions, pose and
// diagnostics, and a synthetic stylus run through the whole adapter.
#include "KvServerBase/Stylus/StylusStateKalman.h"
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

constexpr double kDeg = 3.14159265358979323846 / 180.0;


const char kDtMessage[] = "excessive or negative dt=";

class StylusKalman : public ::testing::Test {
protected:
    double clockMs = 10000.0;
    mvr::StylusStateKalman kalman{[this] { return clockMs; }};
};

TEST_F(StylusKalman, FirstSampleRestartsTheTimeBaseAndDoesNotStep)
{
    kvtest::LogCapture log;
    kalman.updateWithAccelSamp(0, 0, 16384, 1000000000ull);
    EXPECT_EQ(log.countStartingWith(kDtMessage), 1);
    EXPECT_EQ(log.records()[0].message,
              "excessive or negative dt=2.000000: last=18446744073709551615 / new=1000000000 seconds "
              "-- resetting local data timestamps");
    EXPECT_EQ(kalman.lastUpdateTick(), 1000000000ull);
    EXPECT_EQ(kalman.queuedAccelSamples(), 1u);
    EXPECT_EQ(kalman.lastUpdateTime(), 10000.0);
    EXPECT_EQ(kalman.registrationTime(), 10000.0);
    kalman.updateWithAccelSamp(0, 0, 16384, 1000000000ull + 1250000);
    EXPECT_EQ(log.countStartingWith(kDtMessage), 1);
    EXPECT_EQ(kalman.queuedAccelSamples(), 2u);
}

TEST_F(StylusKalman, StepsAfterTenQueuedSamplesOrOnePeriod)
{
    struct Case {
        const char* name;
        uint64_t spacing;   // ticks between samples
        size_t stepsAfter;  // samples queued when the step runs
    };
    const Case cases[] = {
        {"1 ms apart: the tenth sample", 500000, 10},
        {"2.5 ms apart: 20 ms of board time", 1250000, 9},
    };
    for (const Case& c : cases) {
        mvr::StylusStateKalman k([this] { return clockMs; });
        for (size_t i = 0; i < c.stepsAfter; ++i) {
            EXPECT_EQ(k.queuedAccelSamples(), i) << c.name;
            k.updateWithAccelSamp(0, 0, 16384, 1000000000ull + i * c.spacing);
        }
        EXPECT_EQ(k.queuedAccelSamples(), 0u) << c.name;
        EXPECT_EQ(k.confidence(), -1.0f) << c.name;  // stepped, still idle
    }
}

TEST_F(StylusKalman, StepTimeStaysInTheTickRange)
{
    // A step at a board tick near the top of its range ends there instead
    // of overflowing the tick conversion.
    struct Case {
        const char* name;
        uint64_t tick;
        uint64_t stepTick;
    };
    const Case cases[] = {
        {"ordinary tick", 1000000000ull, 1000000000ull},
        {"top of the range", ~uint64_t{0} - 21, ~uint64_t{0}},
    };
    for (const Case& c : cases) {
        mvr::StylusStateKalman k([this] { return clockMs; });
        for (int i = 0; i < 10; ++i)
            k.updateWithAccelSamp(0, 0, 16384, c.tick);
        EXPECT_EQ(k.queuedAccelSamples(), 0u) << c.name;
        EXPECT_EQ(k.lastUpdateTick(), c.stepTick) << c.name;
    }
}

TEST_F(StylusKalman, BoardClockJumpReTimesTheQueue)
{
    kalman.updateWithGyroSamp(1, 2, 3, 1000000000ull);
    kalman.updateWithAccelSamp(0, 0, 16384, 1000000000ull + 1250000);
    kvtest::LogCapture log;
    const uint64_t jumped = 1000000000ull + 1250000 + 30000000;  // 60 ms later
    kalman.updateWithAccelSamp(0, 0, 16384, jumped);
    EXPECT_EQ(log.countStartingWith(kDtMessage), 1);
    ASSERT_EQ(kalman.accelQueue().size(), 2u);
    for (const auto& s : kalman.accelQueue()) {
        EXPECT_EQ(s.tick, jumped);
    }
    EXPECT_EQ(kalman.lastUpdateTick(), jumped);
    EXPECT_EQ(kalman.lastRegisteredTick(), jumped);
    // Backwards too.
    kalman.updateWithAccelSamp(0, 0, 16384, jumped - 10);
    EXPECT_EQ(log.countStartingWith(kDtMessage), 2);
}

TEST_F(StylusKalman, HostClockLeavingTheWindowRestartsTheTimeBase)
{
    kalman.updateWithAccelSamp(0, 0, 16384, 1000000000ull);
    clockMs += 30.0;
    kalman.refreshTimeBase();
    EXPECT_EQ(kalman.registrationTime(), 10000.0);
    clockMs += 30.0;  // 60 ms after the registration
    kalman.refreshTimeBase();
    EXPECT_EQ(kalman.registrationTime(), 10060.0);
    EXPECT_EQ(kalman.lastUpdateTime(), 10060.0);
    clockMs -= 1.0;  // before the registration
    kalman.refreshTimeBase();
    EXPECT_EQ(kalman.registrationTime(), 10059.0);
}

TEST(StylusKalmanMatching, PredictedMarkersChooseTheCameraMarkers)
{
    const float pA[3] = {0, 0, 0}, pB[3] = {0.08f, 0, 0};
    struct Case {
        const char* name;
        std::vector<kvtest::RecordMarker> markers;
        int a, b;  // chosen entry index, -1 none
    };
    const Case cases[] = {
        {"8 cm pair 3.5 cm off, candidates 2 cm apart: the pair",
         {{{0, 0.035f, 0}}, {{0.08f, 0.035f, 0}}, {{0.03f, 0, 0}}, {{0.05f, 0, 0}}}, 0, 1},
        {"candidates fit the spacing better: the candidates",
         {{{0, 0.035f, 0}}, {{0.05f, 0.035f, 0}}, {{0.01f, 0, 0}}, {{0.07f, 0, 0}}}, 2, 3},
        {"entry 1 invalid: the candidates",
         {{{0, 0.035f, 0}}, {{0.08f, 0.035f, 0}, false}, {{0.03f, 0, 0}}, {{0.05f, 0, 0}}}, 2, 3},
        {"invalid entries are candidates too", {{{0.5f, 0, 0}}, {{0.01f, 0, 0}, false}}, 1, -1},
        {"nothing within 5 cm", {{{0, 0.06f, 0}}, {{0.08f, 0.06f, 0}}}, -1, -1},
        {"one entry near both", {{{0.04f, 0, 0}}}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto record = kvtest::markersRecord(c.markers);
        const std::vector<mvr::MarkerEntry> entries(record->entries, record->entries + record->entriesWritten);
        const float* a = nullptr;
        const float* b = nullptr;
        mvr::StylusStateKalman::matchMarkers(entries, pA, pB, 0.05f, &a, &b);
        auto index = [&](const float* p) {
            for (size_t i = 0; i < entries.size(); ++i) {
                if (p == entries[i].position) {
                    return static_cast<int>(i);
                }
            }
            return -1;
        };
        EXPECT_EQ(index(a), c.a) << c.name;
        EXPECT_EQ(index(b), c.b) << c.name;
    }
}

TEST_F(StylusKalman, ProviderResetTimeBaseAndDiagnostics)
{
    kvtest::LogCapture log;
    kalman.setITrackingProvider(1);
    EXPECT_EQ(log.countStartingWith("~~~ ITrackingProvider = << 1 >>"), 1);
    EXPECT_EQ(log.countStartingWith("@@@ provider id = [1]"), 1);
    EXPECT_EQ(kalman.trackingProviderId(), 1);
    EXPECT_EQ(kalman.tracker().provider(), 1);

    kalman.updateWithAccelSamp(0, 0, 16384, 500000000ull);  // 1 s of board time
    kalman.setClockOffset(250.0);
    EXPECT_NEAR(kalman.getTimeBase(), 1.25, 1e-12);

    uint8_t record[mvr::kStylusStateRecordSize];
    std::memset(record, 0xEE, sizeof record);
    kalman.fillDiagnostics(record);
    float v;
    std::memcpy(&v, record + 140 + 4 * 19, 4);
    EXPECT_FLOAT_EQ(v, static_cast<float>(0.051 * 32768));
    std::memcpy(&v, record + 140 + 4 * 40, 4);
    EXPECT_FLOAT_EQ(v, 9.8f);
    std::memcpy(&v, record + 136, 4);
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(record[320], 0xEE);
    EXPECT_EQ(record[127], 0xEE);

    kalman.tracker().setTrackingState(mvr::STYLUS_TRACKER_STATE_TRACKING);
    kalman.reset();
    EXPECT_EQ(kalman.tracker().trackingState(), mvr::STYLUS_TRACKER_STATE_IDLE);
}

// The synthetic stylus through the adapter: inertial samples as the stylus
// state passes them on (gyro then accelerometer of each combined sample),
// marker records at the camera rate, host clock = board clock + 5 s.
struct AdapterRun {
    struct Step {
        double time;
        int state;
        float confidence;
        bool predictions;
        double tipError, orientationError;
    };
    std::vector<Step> steps;
    int dtMessages = 0;

    double first(int state, double after = 0) const
    {
        for (const Step& s : steps) {
            if (s.time >= after && s.state == state) {
                return s.time;
            }
        }
        return -1;
    }
};

AdapterRun runAdapter(const kivora::sim::SmoothMotion& motion, kivora::sim::SyntheticStylusConfig cfg,
                      double duration)
{
    kivora::sim::SyntheticStylus stylus(motion, cfg);
    const auto events = stylus.generate(duration);
    double clockMs = 0;
    mvr::StylusStateKalman kalman([&clockMs] { return clockMs; });
    kalman.setITrackingProvider(1);
    AdapterRun run;
    kvtest::LogCapture log;
    const auto pose = kvtest::poseRecord(0, 0, 0, 0, 0);
    for (const auto& e : events) {
        if (e.kind == kivora::sim::StylusEvent::Imu) {
            clockMs = 5000.0 + e.imu.time * 1000.0;
            kalman.updateWithGyroSamp(e.imu.gyro[0], e.imu.gyro[1], e.imu.gyro[2], e.imu.tick);
            const float scale = static_cast<float>(cfg.accelRangeG) * 0.5f;
            kalman.updateWithAccelSamp(e.imu.accel[0] * scale, e.imu.accel[1] * scale,
                                       e.imu.accel[2] * scale, e.imu.tick);
            continue;
        }
        clockMs = 5000.0 + e.camera.time * 1000.0;
        std::vector<kvtest::RecordMarker> markers;
        for (int p = 0; p < e.camera.count; ++p) {
            markers.push_back({{e.camera.points[p][0], e.camera.points[p][1], e.camera.points[p][2]}});
        }
        const auto record = kvtest::markersRecord(markers);
        kalman.updateWithCameraSample(pose, *record);
        AdapterRun::Step s{};
        s.time = e.camera.time;
        s.state = kalman.tracker().trackingState();
        float a[3], b[3];
        s.predictions = kalman.getPredictedMarkers(a, b);
        float m[16], euler[3];
        kalman.getPose(m, euler, &s.confidence);
        const auto tip = stylus.markerPosition(e.camera.time, cfg.dimensionA);
        s.tipError = std::sqrt(std::pow(m[3] - tip[0], 2) + std::pow(m[7] - tip[1], 2) +
                               std::pow(m[11] - tip[2], 2));
        double q[4];
        kalman.tracker().getOrientation(q);
        s.orientationError = kivora::sim::angleBetween({q[0], q[1], q[2], q[3]},
                                                       stylus.truth(e.camera.time).orientation);
        run.steps.push_back(s);
    }
    run.dtMessages = log.countStartingWith(kDtMessage);
    return run;
}


TEST(StylusKalmanSynthetic, AcquiresTracksAndFallsBackThroughTheAdapter)
{
    kivora::sim::SyntheticStylusConfig cfg;
    cfg.markerNoise = 0.0005;
    cfg.gyroNoiseCounts = cfg.accelNoiseCounts = 1.0;
    cfg.opticalStart = 0.5;
    cfg.opticalEnd = 8.0;
    const kivora::sim::SmoothMotion motion = kvtest::wavingStylus();
    const AdapterRun run = runAdapter(motion, cfg, 14.0);
    const double aligning = run.first(mvr::STYLUS_TRACKER_STATE_ALIGNING);
    const double tracking = run.first(mvr::STYLUS_TRACKER_STATE_TRACKING);
    const double lost = run.first(mvr::STYLUS_TRACKER_STATE_IDLE, tracking);
    double tipSum = 0, worstOrientation = 0;
    int n = 0;
    for (const auto& s : run.steps) {
        if (s.time >= tracking + 1.0 && s.time < cfg.opticalEnd) {
            tipSum += s.tipError * s.tipError;
            worstOrientation = std::max(worstOrientation, s.orientationError);
            ++n;
            EXPECT_EQ(s.state, mvr::STYLUS_TRACKER_STATE_TRACKING);
            EXPECT_EQ(s.confidence, 1.0f);
            EXPECT_TRUE(s.predictions);
        }
        if (s.time > aligning && s.time < tracking) {
            EXPECT_EQ(s.confidence, -2.0f);
        }
        if (s.time > cfg.opticalEnd + 0.25 && s.time < cfg.opticalEnd + 4.9) {
            // Tracking without fresh optical data.
            EXPECT_EQ(s.confidence, 0.75f) << s.time;
            EXPECT_FALSE(s.predictions);
        }
    }
    const double tipRms = std::sqrt(tipSum / n);
    std::printf("through the adapter: aligning %.3f s, tracking %.3f s, tip RMS %.2f mm, orientation "
                "max %.2f deg, lost %.3f s after the last markers\n",
                aligning, tracking, tipRms * 1e3, worstOrientation / kDeg, lost - (cfg.opticalEnd - 0.01));
    EXPECT_EQ(run.dtMessages, 1);  // only the very first sample
    EXPECT_GE(aligning, cfg.opticalStart);
    EXPECT_LT(tracking, cfg.opticalStart + 1.0);
    EXPECT_LT(tipRms, 0.002);
    EXPECT_LT(worstOrientation, 1.0 * kDeg);
    EXPECT_GT(lost, cfg.opticalEnd - 0.01 + 5.0);
    EXPECT_LT(lost, cfg.opticalEnd - 0.01 + 5.0 + 0.05);
    EXPECT_EQ(run.steps.back().confidence, -1.0f);
}

// One synthetic event through the adapter at 8 g (accelerometer counts x 4):
// the inertial sample (gyro first), or the camera's marker points.
void feedEvent(mvr::StylusStateKalman& kalman, double& clockMs, const kivora::sim::StylusEvent& e)
{
    if (e.kind == kivora::sim::StylusEvent::Imu) {
        clockMs = e.imu.time * 1000.0;
        kalman.updateWithGyroSamp(e.imu.gyro[0], e.imu.gyro[1], e.imu.gyro[2], e.imu.tick);
        kalman.updateWithAccelSamp(e.imu.accel[0] * 4.0f, e.imu.accel[1] * 4.0f, e.imu.accel[2] * 4.0f,
                                   e.imu.tick);
        return;
    }
    clockMs = e.camera.time * 1000.0;
    std::vector<kvtest::RecordMarker> markers;
    for (int p = 0; p < e.camera.count; ++p)
        markers.push_back({{e.camera.points[p][0], e.camera.points[p][1], e.camera.points[p][2]}});
    kalman.updateWithCameraSample(kvtest::poseRecord(0, 0, 0, 0, 0), *kvtest::markersRecord(markers));
}

// The pose's translation is the stylus tip (marker A) where the stylus is.
void expectTranslationAt(const float (&m)[16], const kivora::sim::Vec3& tip, double tolerance)
{
    EXPECT_NEAR(m[3], tip[0], tolerance);
    EXPECT_NEAR(m[7], tip[1], tolerance);
    EXPECT_NEAR(m[11], tip[2], tolerance);
}

TEST(StylusKalmanSynthetic, PoseIsMarkerAWithTheStylusAxes)
{
    kivora::sim::SyntheticStylusConfig cfg;
    cfg.opticalStart = 0.2;
    kivora::sim::SmoothMotion still;
    still.center = {0.05, 0.02, 0.35};
    still.base = kivora::sim::axisAngle({0, 0, 1}, 45 * kDeg);
    kivora::sim::SyntheticStylus stylus(still, cfg);
    double clockMs = 0;
    mvr::StylusStateKalman kalman([&clockMs] { return clockMs; });
    for (const auto& e : stylus.generate(3.0))
        feedEvent(kalman, clockMs, e);
    ASSERT_EQ(kalman.tracker().trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
    float m[16], euler[3], confidence;
    kalman.getPose(m, euler, &confidence);
    expectTranslationAt(m, stylus.markerPosition(3.0, cfg.dimensionA), 1e-3);
    // The stylus axis (the tracker's x) is the pose's third column.
    const auto axis = kivora::sim::rotate(still.base, {1, 0, 0});
    EXPECT_NEAR(m[2], axis[0], 1e-3);
    EXPECT_NEAR(m[6], axis[1], 1e-3);
    EXPECT_NEAR(m[10], axis[2], 1e-3);
    EXPECT_EQ(m[15], 1.0f);
    // A turn of 45 degrees about world z: yaw 45 in the tracker's angles.
    EXPECT_NEAR(euler[2], 45.0f, 0.1f);
    EXPECT_EQ(kalman.poseQueries(), 1);
    float ahead[16];
    kalman.getPoseAt(ahead, euler, &confidence, 0.5);
    EXPECT_NEAR(ahead[3], m[3], 1e-3);  // at rest: no change ahead
}

// Right after the attitude is set up the pose filter's position is still at
// the origin, and so are its predicted markers. When an inertial step comes
// before the next camera sample (the board's samples arrive on their own
// thread), the camera markers must still reach the filter as they are: a
// marker matched against those predictions would be taken for the wrong one
// and the filter would lock onto a stylus a marker spacing away.
TEST(StylusKalmanSynthetic, AnInertialStepRightAfterAcquisitionDoesNotMislabelTheMarkers)
{
    kivora::sim::SyntheticStylusConfig cfg;
    cfg.opticalStart = 0.2;
    kivora::sim::SmoothMotion still;
    still.base = kivora::sim::axisAngle({0, 0, 1}, 45 * kDeg);
    // Marker A about 4 cm from the cameras' origin, within the markers'
    // matching radius of where the reset filter predicts marker B.
    still.center = {0.088, 0.068, 0.03};
    kivora::sim::SyntheticStylus stylus(still, cfg);
    double clockMs = 0;
    mvr::StylusStateKalman kalman([&clockMs] { return clockMs; });
    bool acquired = false;
    int inertialAfterAcquisition = 0;
    for (const auto& e : stylus.generate(3.0)) {
        const bool imu = e.kind == kivora::sim::StylusEvent::Imu;
        // The bad ordering: after the acquiring camera sample, camera samples
        // wait until enough inertial samples have come for a filter step of
        // their own (ten queued samples always make one).
        if (!imu && acquired && inertialAfterAcquisition < 10)
            continue;
        feedEvent(kalman, clockMs, e);
        inertialAfterAcquisition += imu && acquired ? 1 : 0;
        acquired = acquired || kalman.tracker().trackingState() == mvr::STYLUS_TRACKER_STATE_TRACKING;
    }
    ASSERT_TRUE(acquired);
    ASSERT_EQ(kalman.tracker().trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
    float m[16], euler[3], confidence;
    kalman.getPose(m, euler, &confidence);
    EXPECT_EQ(confidence, 1.0f);
    expectTranslationAt(m, stylus.markerPosition(3.0, cfg.dimensionA), 0.005);
}

// The first camera frames after the attitude is set up may show one marker
// only. The filter's position is then still the reset one, so the lone
// marker cannot be told from the other: a first fix on the wrong one would
// put the track a marker spacing off, at full confidence, for good (each
// later frame then matches just that marker and drops the other).
TEST(StylusKalmanSynthetic, ALoneMarkerRightAfterAcquisitionDoesNotFixThePosition)
{
    struct Case {
        int shown;    // the marker the first frames show (0: A, 1: B)
        double along; // the stylus's place along its axis from the cameras' origin, m
    };
    const Case cases[] = {{0, -0.2}, {0, -0.16}, {0, 0.12}, {0, 0.16}, {1, -0.16}, {1, -0.12}, {1, 0.16}};
    kivora::sim::SyntheticStylusConfig cfg;
    cfg.opticalStart = 0.2;
    kivora::sim::SmoothMotion still;
    still.base = kivora::sim::axisAngle({0, 0, 1}, 45 * kDeg);
    const auto axis = kivora::sim::rotate(still.base, {1, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE("marker " + std::to_string(c.shown) + " at " + std::to_string(c.along));
        still.center = {c.along * axis[0], c.along * axis[1], c.along * axis[2]};
        kivora::sim::SyntheticStylus stylus(still, cfg);
        double clockMs = 0;
        mvr::StylusStateKalman kalman([&clockMs] { return clockMs; });
        bool acquired = false;
        int lone = 0;
        for (const auto& e : stylus.generate(3.0)) {
            if (e.kind != kivora::sim::StylusEvent::Imu && acquired && lone < 5 && e.camera.count == 2) {
                ++lone;
                clockMs = e.camera.time * 1000.0;
                const auto& p = e.camera.points[c.shown];
                kalman.updateWithCameraSample(kvtest::poseRecord(0, 0, 0, 0, 0),
                                              *kvtest::markersRecord({{{p[0], p[1], p[2]}}}));
                continue;
            }
            feedEvent(kalman, clockMs, e);
            acquired = acquired || kalman.tracker().trackingState() == mvr::STYLUS_TRACKER_STATE_TRACKING;
        }
        ASSERT_EQ(lone, 5);
        ASSERT_EQ(kalman.tracker().trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
        float m[16], euler[3], confidence;
        kalman.getPose(m, euler, &confidence);
        expectTranslationAt(m, stylus.markerPosition(3.0, cfg.dimensionA), 0.005);
    }
}

}  // namespace
