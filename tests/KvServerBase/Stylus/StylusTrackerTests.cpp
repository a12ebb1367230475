// The stylus tracker's object: reset values, dimensions, provider, the
// tracking-state machine, the acquisition tests, the full update's rows,
// commit and loss rules.
#include "StylusTestSupport.h"
#include "KvServerBase/Stylus/StylusTracker.h"
#include "KvServerBase/Stylus/StylusTrackerModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace mvr::stylusmodel;

constexpr double kPi = 3.14159265358979323846;


// A stylus at rest at `position`, its axis tilted by `tilt` from the
// vertical (world +x) towards +y. Gives the inertial means (raw units, as
// the tracker receives them) and the two marker points.
struct RestingScene {
    double tilt = kPi / 4;
    // The point the marker offsets are measured from along the axis, in metres; it is not itself a
    // marker.
    double position[3] = {0.05, 0.02, 0.35};
    double dimA = -0.0963, dimB = 0.0467;
    double gravityScale = 1.0;  // scales the accelerometer reading
    // Any negative value means unset, so a tilt of exactly 0 can still be given for the
    // accelerometer alone.
    double bodyTiltForAccel = -1;  // tilt the accelerometer sees (default: tilt)

    // Turns the gravity reaction into raw counts with the tracker's nominal scale, 32768 * 0.051 =
    // 1671.168 counts per m/s^2. At 45 degrees the first two components are 6.93 and -6.93 m/s^2,
    // so out becomes about 11581, -11581, 0.
    void accel(float out[3]) const
    {
        const double t = bodyTiltForAccel >= 0 ? bodyTiltForAccel : tilt;
        // Body gravity reaction R^T (9.8, 0, 0) for R a turn about z by t.
        const double g[3] = {9.8 * std::cos(t), -9.8 * std::sin(t), 0.0};
        for (int i = 0; i < 3; ++i) {
            out[i] = static_cast<float>(32768.0 * 0.051 * g[i] * gravityScale);
        }
    }
    // Places a marker at the signed distance d along the axis. With the defaults, dimA = -0.0963
    // gives 0.05 - 0.0681 = -0.0181 in x and 0.02 - 0.0681 = -0.0481 in y, while z stays 0.35.
    void marker(double d, float out[3]) const
    {
        const double axis[3] = {std::cos(tilt), std::sin(tilt), 0.0};
        for (int i = 0; i < 3; ++i) {
            out[i] = static_cast<float>(position[i] + d * axis[i]);
        }
    }
    // The orientation: a turn about world z by the tilt.
    void orientation(double q[4]) const
    {
        // Scalar part first and half the angle, the layout that getOrientation and quatToMatrix
        // are used with below.
        q[0] = std::cos(tilt / 2);
        q[1] = 0;
        q[2] = 0;
        q[3] = std::sin(tilt / 2);
    }
};

// Raw gyro mean of a stylus at rest.
const float kZero[3] = {0, 0, 0};

// Drives one tracker through idle, aligning and tracking with ideal measurements of a resting
// stylus. GoogleTest builds a new fixture for each test, so the tracker starts from its
// constructed state every time. The helpers build on each other: track() aligns first, and both go
// through cycle(), which predicts and then measures.
class StylusTrackerTest : public ::testing::Test {
protected:
    // One processing cycle of dt with the scene's inertial means and the
    // chosen points.
    void cycle(const RestingScene& s, double dt, bool pointA, bool pointB, bool inertial = true)
    {
        float a[3], pa[3], pb[3];
        s.accel(a);
        s.marker(s.dimA, pa);
        s.marker(s.dimB, pb);
        // The prediction has to come first: it advances the clocks and the predicted state that
        // the measurement update then corrects.
        tracker.updatePhysics(dt);
        // A null pointer marks a mean or a point as absent in this cycle.
        tracker.updateMeasurements(inertial ? a : nullptr, 4, inertial ? kZero : nullptr, 4,
                                   pointA ? pa : nullptr, &cov, pointB ? pb : nullptr, &cov);
    }
    // Enters state 2 and aligns for n cycles of 10 ms with one marker point.
    void align(const RestingScene& s, int n)
    {
        // This first point only switches from idle to aligning and its inertial means go unused,
        // so the n cycles that follow are the ones that feed the alignment filter.
        cycle(s, 0.01, true, false);
        // A failing ASSERT returns from this helper only, and it needs a void function; the
        // calling test carries on.
        ASSERT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_ALIGNING);
        for (int i = 0; i < n; ++i) {
            cycle(s, 0.01, true, false);
        }
    }
    void track(const RestingScene& s)
    {
        // 0.7 s of alignment is enough for gravity to count as known, which 5 cycles are not, and
        // it stays below the 1.0 s after which aligning is given up.
        align(s, 70);
        // The second point completes the acquisition: the attitude needs the direction between two
        // markers.
        cycle(s, 0.01, true, true);
        ASSERT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
    }

    mvr::StylusTracker tracker;
    // A variance of 1e-6 m^2 is a standard deviation of 1 mm per axis. The tracker is handed its
    // address, so it is kept as a member rather than a temporary.
    const cv::Mat cov = cv::Mat::eye(3, 3, CV_64F) * 1e-6;
};

// Samples entries from each block of the state rather than all of them. Within the 3x3 scale
// blocks, offsets 0, 4 and 8 lie on the diagonal and hold the nominal scale, while 1 and 5 lie off
// it and hold zero.
TEST_F(StylusTrackerTest, ConstructionResetsEveryState)
{
    struct Case {
        int index;
        double value;
        double variance;
    };
    // The variances are squared standard deviations: 0.36 is 0.6^2 and 1600 is 40^2. For the
    // calibration they are a small fraction of the nominal value, such as 0.051 * 1e-5 = 5.1e-7,
    // 0.0285 * 1e-4 = 2.85e-6 and 9.8 * 1e-4 = 0.00098.
    const Case cases[] = {
        {POS, 0, 0.36},          {VEL + 1, 0, 4.0},         {ACC + 2, 0, 1600.0},
        {QUAT, 1, 0.0004},       {QUAT + 3, 0, 0.0004},     {OMEGA, 0, 0.09},
        {ACC_BIAS, 0, 1e-6},     {ACC_SCALE, 0.051, 5.1e-7 * 5.1e-7},
        {ACC_SCALE + 1, 0, 5.1e-7 * 5.1e-7},                {ACC_SCALE + 8, 0.051, 5.1e-7 * 5.1e-7},
        {GYRO_BIAS + 2, 0, 1e-6},                           {GYRO_SCALE + 4, 0.0285, 2.85e-6 * 2.85e-6},
        {GYRO_SCALE + 5, 0, 2.85e-6 * 2.85e-6},             {GRAVITY, 9.8, 0.00098 * 0.00098},
        {GRAVITY + 1, 0, 0.00098 * 0.00098},                {DIM_A, -0.0963, 1e-8},
        {DIM_B, 0.0467, 1e-8},
    };
    const cv::Mat& x = tracker.poseState();
    const cv::Mat& P = tracker.poseCovariance();
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(x.at<double>(c.index), c.value) << "entry " << c.index;
        EXPECT_DOUBLE_EQ(P.at<double>(c.index, c.index), c.variance) << "entry " << c.index;
    }
    // The comparison yields a mask that is non-zero wherever two mirrored entries differ, so this
    // asks for exact symmetry.
    EXPECT_EQ(cv::countNonZero(P != P.t()), 0);
    EXPECT_EQ(cv::countNonZero(P), POSE_STATES);  // diagonal only
    const cv::Mat& Q9 = tracker.alignmentCovariance();
    EXPECT_DOUBLE_EQ(Q9.at<double>(0, 0), 9.0);
    EXPECT_DOUBLE_EQ(Q9.at<double>(4, 4), 1600.0);
    EXPECT_DOUBLE_EQ(Q9.at<double>(8, 8), 9.8 * 9.8);
    EXPECT_EQ(cv::countNonZero(tracker.alignmentState()), 0);
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_IDLE);
    EXPECT_FALSE(tracker.opticalFresh());
    // The reset value is a single-precision 0.6, which differs from the double 0.6 and has to be
    // widened for an exact comparison.
    EXPECT_EQ(tracker.fastMatchResidual(), double(0.6f));
    EXPECT_EQ(tracker.slowMatchResidual(), 0.0);
}

// resetAll clears the block of the calibration states, from index 16 on, but leaves the pose block
// and the covariances between the two blocks alone. Only resetPose clears those cross terms and
// brings the pose variances back to their start values.
TEST_F(StylusTrackerTest, ResetAllKeepsCrossCovariancesWithThePose)
{
    track(RestingScene{});
    for (int i = 0; i < 10; ++i) {
        cycle(RestingScene{}, 0.01, true, true);
    }
    // clone() is needed because copying a cv::Mat shares its data, and the reset would then change
    // this copy too.
    const cv::Mat before = tracker.poseCovariance().clone();
    // Were this entry zero, the checks that it survives resetAll would prove nothing.
    ASSERT_NE(before.at<double>(0, 16), 0.0);
    tracker.resetAll();
    // A reference to the live matrix, so the checks after resetPose below read the new values
    // through it.
    const cv::Mat& P = tracker.poseCovariance();
    EXPECT_EQ(P.at<double>(0, 16), before.at<double>(0, 16));
    EXPECT_EQ(P.at<double>(12, 40), before.at<double>(12, 40));
    EXPECT_EQ(P.at<double>(17, 16), 0.0);
    EXPECT_EQ(P.at<double>(3, 3), before.at<double>(3, 3));
    tracker.resetPose();
    EXPECT_EQ(P.at<double>(0, 16), 0.0);
    EXPECT_EQ(P.at<double>(16, 0), 0.0);
    EXPECT_EQ(P.at<double>(3, 3), 4.0);
}

// An id other than 0 or 1 selects provider 0 with a warning, whereas asking for 0 directly gives
// the same provider with a plain status message.
TEST_F(StylusTrackerTest, ProviderSelectionLogsAndFallsBackToZero)
{
    struct Case {
        int id;
        int provider;
        int level;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, kivora::LOG_STATUS, "@@@ provider id = [1]"},
        {2, 0, kivora::LOG_WARN, "!!! unknown provider id = [2], default to Marlix"},
        {-1, 0, kivora::LOG_WARN, "!!! unknown provider id = [-1], default to Marlix"},
        {0, 0, kivora::LOG_STATUS, "@@@ provider id = [0]"},
    };
    for (const Case& c : cases) {
        kvtest::LogCapture log;
        // Starting from provider 1 makes the fall-back to 0 visible as a change; the log is then
        // cleared so that only the record of the call under test is counted.
        tracker.setITrackingProvider(1);
        log.clear();
        tracker.setITrackingProvider(c.id);
        EXPECT_EQ(tracker.provider(), c.provider);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].level, c.level);
        EXPECT_EQ(log.records()[0].message, c.text);
    }
}

TEST_F(StylusTrackerTest, StylusDimensions)
{
    struct Case {
        float a, b;
    };
    const Case cases[] = {{0.143f, -0.09626f}, {0.143f, 0.09626f}};
    for (const Case& c : cases) {
        tracker.setStylusDimensions(c.a, c.b);
        EXPECT_NEAR(tracker.dimensionA(), -0.09626, 1e-7);
        EXPECT_NEAR(tracker.dimensionB(), 0.04674, 1e-7);
        float a = 0, b = 0;
        tracker.getStylusDimensions(&a, &b);
        EXPECT_FLOAT_EQ(a, 0.143f);
        EXPECT_FLOAT_EQ(b, -0.09626f);
    }
    // Outside tracking the marker-offset states follow at once (a stylus of
    // another geometry could not be acquired otherwise), and so does the
    // marker-offset process noise.
    EXPECT_NEAR(tracker.poseState().at<double>(DIM_A), -0.09626, 1e-7);
    EXPECT_NEAR(tracker.poseState().at<double>(DIM_B), 0.04674, 1e-7);
    // The scene keeps its own offsets, -0.0963 and 0.0467, which differ from the configured ones
    // by 0.04 mm. The spacing is 0.143 m in both, so the acquisition goes through.
    track(RestingScene{});
    const double before = tracker.poseCovariance().at<double>(DIM_B, DIM_B);
    tracker.updatePhysics(0.5);
    // The process noise grows with the marker spacing: 0.143 * 1e-6 = 1.43e-7 m per root second,
    // so half a second adds (1.43e-7)^2 * 0.5 = 1.02e-14 to the variance. The tolerance must be
    // far smaller than that.
    const double sigma = (tracker.dimensionB() - tracker.dimensionA()) * 1e-6;
    EXPECT_NEAR(tracker.predictedPoseCovariance().at<double>(DIM_B, DIM_B) - before,
                sigma * sigma * 0.5, 1e-20);
    // The offsets return to the configured geometry, not to the constructor's -0.0963 and 0.0467,
    // and the tracking state is left as it is.
    tracker.resetAll();
    EXPECT_NEAR(tracker.poseState().at<double>(DIM_A), -0.09626, 1e-7);
    EXPECT_NEAR(tracker.poseState().at<double>(DIM_B), 0.04674, 1e-7);
    // The same geometry again leaves a track alone; another one drops it,
    // to be acquired again with the new offsets.
    ASSERT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
    tracker.setStylusDimensions(0.143f, -0.09626f);
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
    tracker.setStylusDimensions(0.18494f, -0.09794f);
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_IDLE);
    EXPECT_NEAR(tracker.poseState().at<double>(DIM_A), -0.09794, 1e-7);
    EXPECT_NEAR(tracker.poseState().at<double>(DIM_B), 0.18494 - 0.09794, 1e-7);
}

// The same noise rule with the constructor's geometry: the spacing 0.0467 + 0.0963 = 0.143 m gives
// 1.43e-7 m after one second.
TEST_F(StylusTrackerTest, DefaultMarkerOffsetNoise)
{
    track(RestingScene{});
    const double before = tracker.poseCovariance().at<double>(DIM_A, DIM_A);
    tracker.updatePhysics(1.0);
    EXPECT_NEAR(std::sqrt(tracker.predictedPoseCovariance().at<double>(DIM_A, DIM_A) - before),
                1.43e-7, 1e-12);
}

// The two scale blocks come out multiplied by 32768, 0.051 becoming 1671.168 and 0.0285 becoming
// 933.888; gravity, marker offsets and quaternion come out as they are stored.
TEST_F(StylusTrackerTest, StateVectorScalesOnlyTheSensorCalibration)
{
    cv::Mat v;
    tracker.getStateVector(v);
    ASSERT_EQ(v.rows, POSE_STATES);
    EXPECT_DOUBLE_EQ(v.at<double>(ACC_SCALE), 0.051 * 32768);
    EXPECT_DOUBLE_EQ(v.at<double>(GYRO_SCALE + 8), 0.0285 * 32768);
    EXPECT_DOUBLE_EQ(v.at<double>(GRAVITY), 9.8);
    EXPECT_DOUBLE_EQ(v.at<double>(DIM_A), -0.0963);
    EXPECT_DOUBLE_EQ(v.at<double>(QUAT), 1.0);
}

TEST_F(StylusTrackerTest, ExtrapolatedPoseIsMarkerAWithTheTurnAhead)
{
    const RestingScene s;
    track(s);
    for (int i = 0; i < 50; ++i) {
        cycle(s, 0.01, true, true);
    }
    cv::Mat pose;
    // With no time ahead the pose holds the current attitude, so it can be compared directly with
    // the orientation state.
    tracker.getExtrapolatedPose(pose, 0.0);
    float tip[3];
    s.marker(s.dimA, tip);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pose.at<double>(i, 3), tip[i], 2e-4) << i;
    }
    double q[4], truth[4], r[9];
    tracker.getOrientation(q);
    s.orientation(truth);
    // The quaternion is corrected like any other state and may leave unit length, so it is
    // normalised before it is turned into a matrix or compared.
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) {
        v /= n;
    }
    quatToMatrix(q, r);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(pose.at<double>(i, j), r[3 * i + j], 1e-12);
        }
        EXPECT_EQ(pose.at<double>(3, i), 0.0);
    }
    EXPECT_EQ(pose.at<double>(3, 3), 1.0);
    // For unit quaternions the dot product is the cosine of half the angle between them, and q and
    // -q are the same attitude. Hence the absolute value and the halved limit, which allows an
    // error of 0.2 degrees.
    const double dot = q[0] * truth[0] + q[1] * truth[1] + q[2] * truth[2] + q[3] * truth[3];
    EXPECT_GT(std::fabs(dot), std::cos(0.2 * kPi / 180 / 2));
}

TEST_F(StylusTrackerTest, IdleOnlyCountsTime)
{
    const cv::Mat x = tracker.poseState().clone();
    for (int i = 0; i < 100; ++i) {
        tracker.updatePhysics(0.1);
    }
    EXPECT_NEAR(tracker.timeSinceOptical(), 10.0, 1e-9);
    EXPECT_EQ(cv::norm(x, tracker.poseState(), cv::NORM_INF), 0.0);
    // Still all zeros: in idle no prediction is computed at all.
    EXPECT_EQ(cv::countNonZero(tracker.predictedPoseCovariance()), 0);
    // Inertial means alone do nothing; a marker point starts the alignment
    // without using the means.
    float a[3];
    RestingScene{}.accel(a);
    tracker.updateMeasurements(a, 4, kZero, 4, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_IDLE);
    float p[3];
    RestingScene{}.marker(-0.0963, p);
    tracker.updateMeasurements(a, 4, kZero, 4, p, &cov, nullptr, nullptr);
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_ALIGNING);
    EXPECT_EQ(tracker.timeSinceOptical(), 0.0);
    // A zero alignment state shows that the means passed along with the first point were not
    // filtered.
    EXPECT_EQ(cv::countNonZero(tracker.alignmentState()), 0);
}

TEST_F(StylusTrackerTest, AlignmentGivesUpWithoutMarkersOrAfterOneSecond)
{
    const RestingScene s;
    // A power of two has no rounding error, so the step on which a time limit is passed can be
    // stated exactly.
    const double step = 1.0 / 128;  // sums exactly
    // Aligning lasts only about 0.56 s in this part, 0.05 s here and 65 steps of 1/128 s below, so
    // the limit that ends it is the one on missing markers and not the one on the total time.
    align(s, 5);
    // 0.5 s (single precision) without a point: still aligning at 0.5.
    for (int i = 0; i < 64; ++i) {
        cycle(s, step, false, false);
    }
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_ALIGNING);
    cycle(s, step, false, false);
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_IDLE);

    // Horizontal: never acquired; after 1.0 s of aligning back to idle, and
    // the next point starts a fresh alignment.
    RestingScene flat;
    flat.tilt = kPi / 2;
    cycle(flat, 0.01, true, false);
    ASSERT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_ALIGNING);
    int cycles = 0;
    while (tracker.trackingState() == mvr::STYLUS_TRACKER_STATE_ALIGNING && cycles < 200) {
        // Both points arrive in every step, which keeps the missing-marker limit out of play and
        // leaves only the 1.0 s limit.
        cycle(flat, step, true, true);
        ++cycles;
    }
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_IDLE);
    EXPECT_EQ(cycles, 129);  // timeAligning > 1.0 at the 129th step
    cycle(flat, 0.01, true, false);
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_ALIGNING);
    EXPECT_EQ(tracker.timeAligning(), 0.0);
}

// Aligns a new tracker on one point for a number of cycles, then offers both points once and reads
// which test stopped the acquisition. Rows named "before" break two tests at once; the lower
// number must be reported, which pins the order.
TEST_F(StylusTrackerTest, AcquisitionTestsInOrder)
{
    struct Case {
        const char* name;
        RestingScene scene;
        int alignCycles;
        int failure;  // first failing test, 0 = acquired
        bool gyroJump;
        double spacingScale;
    };
    auto scene = [](double tilt, double gravityScale = 1.0, double accelTilt = -1) {
        RestingScene s;
        s.tilt = tilt;
        s.gravityScale = gravityScale;
        s.bodyTiltForAccel = accelTilt;
        return s;
    };
    const double deg = kPi / 180;
    // Pairs of rows bracket a limit. A spacing of 0.143 * 1.15 = 0.164 m passes while 0.143 * 1.25
    // = 0.179 m fails test 4, and a 10 degree difference between the seen and the felt tilt passes
    // while 30 degrees fails test 7.
    const Case cases[] = {
        {"tilted 45 degrees", scene(45 * deg), 70, 0, false, 1.0},
        {"tilted 120 degrees (tip up)", scene(120 * deg), 70, 0, false, 1.0},
        {"1: the last update does not fit", scene(45 * deg), 70, 1, true, 1.0},
        {"1 before 4: misfit and wrong spacing", scene(45 * deg), 70, 1, true, 1.5},
        {"2: gravity not yet known", scene(45 * deg), 5, 2, false, 1.0},
        {"2 before 5: not known, horizontal", scene(90 * deg), 5, 2, false, 1.0},
        {"3: gravity 30 % short", scene(45 * deg, 0.7), 70, 3, false, 1.0},
        {"3 before 4", scene(45 * deg, 0.7), 70, 3, false, 1.5},
        {"4: spacing 25 % long", scene(45 * deg), 70, 4, false, 1.25},
        {"4: spacing 15 % long passes", scene(45 * deg), 70, 0, false, 1.15},
        {"4 before 6: wrong spacing, vertical", scene(0.0), 70, 4, false, 1.25},
        {"5: horizontal", scene(90 * deg), 70, 5, false, 1.0},
        {"5: 4 degrees from horizontal", scene(86 * deg), 70, 5, false, 1.0},
        {"5 before 7: horizontal seen, 45 felt", scene(90 * deg, 1.0, 45 * deg), 70, 5, false, 1.0},
        {"6: vertical", scene(0.0), 70, 6, false, 1.0},
        {"6: 4 degrees from vertical", scene(4 * deg), 70, 6, false, 1.0},
        {"7: 45 degrees seen, 75 felt", scene(45 * deg, 1.0, 75 * deg), 70, 7, false, 1.0},
        {"7: 45 degrees seen, 55 felt passes", scene(45 * deg, 1.0, 55 * deg), 70, 0, false, 1.0},
    };
    for (const Case& c : cases) {
        mvr::StylusTracker fresh;
        SCOPED_TRACE(c.name);
        float a[3], pa[3], pb[3];
        c.scene.accel(a);
        c.scene.marker(c.scene.dimA * c.spacingScale, pa);
        c.scene.marker(c.scene.dimB * c.spacingScale, pb);
        fresh.updateMeasurements(nullptr, 0, nullptr, 0, pa, &cov, nullptr, nullptr);
        for (int i = 0; i < c.alignCycles; ++i) {
            fresh.updatePhysics(0.01);
            // Only one point is offered here, so no acquisition is attempted before the final
            // call.
            fresh.updateMeasurements(a, 4, kZero, 4, pa, &cov, nullptr, nullptr);
        }
        // Raw counts are the rate times 32768 * 0.0285 = 933.888, so 9340 counts are 10 rad/s.
        const float jump[3] = {9340.0f, 0.0f, 0.0f};  // 10 rad/s out of nowhere
        fresh.updatePhysics(0.01);
        fresh.updateMeasurements(a, 4, c.gyroJump ? jump : kZero, 4, pa, &cov, pb, &cov);
        EXPECT_EQ(fresh.lastAcquisitionFailure(), c.failure);
        // A failed test leaves the tracker aligning, so a later cycle can try again.
        EXPECT_EQ(fresh.trackingState(), c.failure == 0 ? mvr::STYLUS_TRACKER_STATE_TRACKING
                                                        : mvr::STYLUS_TRACKER_STATE_ALIGNING);
        // When the accelerometer feels another tilt than the markers show, the scene has no single
        // true attitude to compare with.
        if (c.failure == 0 && c.scene.bodyTiltForAccel < 0) {
            double q[4], truth[4];
            fresh.getOrientation(q);
            c.scene.orientation(truth);
            const double dot = q[0] * truth[0] + q[1] * truth[1] + q[2] * truth[2] + q[3] * truth[3];
            EXPECT_GT(std::fabs(dot), std::cos(1.0 * deg / 2));
            // Acquisition sets the attitude with a wide, uncorrelated variance but does not set
            // the position, which is still zero here; the first tracking update pulls it onto the
            // markers.
            EXPECT_DOUBLE_EQ(fresh.poseCovariance().at<double>(QUAT, QUAT), 0.05);
            EXPECT_EQ(fresh.poseCovariance().at<double>(QUAT, QUAT + 1), 0.0);
            EXPECT_EQ(fresh.poseState().at<double>(POS), 0.0);
        }
    }
}

// The points carry no identity, so the tracker itself has to find out which end is which.
// Exchanging the two arguments must give the same quaternion, including its sign.
TEST_F(StylusTrackerTest, SwappedPointsGiveTheSameAttitude)
{
    const RestingScene s;
    double q[2][4];
    for (int swap = 0; swap < 2; ++swap) {
        mvr::StylusTracker t;
        float a[3], pa[3], pb[3];
        s.accel(a);
        s.marker(s.dimA, pa);
        s.marker(s.dimB, pb);
        t.updateMeasurements(nullptr, 0, nullptr, 0, pa, &cov, nullptr, nullptr);
        for (int i = 0; i < 70; ++i) {
            t.updatePhysics(0.01);
            t.updateMeasurements(a, 4, kZero, 4, pa, &cov, nullptr, nullptr);
        }
        t.updatePhysics(0.01);
        t.updateMeasurements(a, 4, kZero, 4, swap ? pb : pa, &cov, swap ? pa : pb, &cov);
        ASSERT_EQ(t.trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
        t.getOrientation(q[swap]);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(q[0][i], q[1][i], 1e-6);
    }
}

TEST_F(StylusTrackerTest, TwoPointsWithoutInertialMeansStillAcquire)
{
    const RestingScene s;
    align(s, 70);
    const double nis = tracker.lastNis();
    cycle(s, 0.01, true, true, false);
    // Without inertial means the alignment filter makes no update, so the last residual statistic
    // stays, and the acquisition rests on what was aligned before.
    EXPECT_EQ(tracker.lastNis(), nis);
    EXPECT_EQ(tracker.trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING);
}

TEST_F(StylusTrackerTest, PredictionWithZeroStepOnlyRenormalises)
{
    track(RestingScene{});
    cycle(RestingScene{}, 0.01, true, true);
    tracker.updatePhysics(0.0);
    const cv::Mat& x = tracker.poseState();
    const cv::Mat& xp = tracker.predictedPoseState();
    // Reading four values from one row pointer relies on the state being a continuous
    // single-column matrix, where the following rows lie next to each other.
    const double* q = x.ptr<double>(QUAT);
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < POSE_STATES; ++i) {
        const double expected = (i >= QUAT && i < OMEGA) ? x.at<double>(i) / n : x.at<double>(i);
        EXPECT_DOUBLE_EQ(xp.at<double>(i), expected) << i;
    }
    EXPECT_EQ(cv::norm(tracker.predictedPoseCovariance(), tracker.poseCovariance(), cv::NORM_INF), 0.0);
}

// The row count is one that is present in every case, plus three for each inertial mean and three
// for each marker: 1 + 6 + 6 = 13 with everything, 1 + 6 + 3 = 10 with one marker.
TEST_F(StylusTrackerTest, UpdateRowsAndRunningNis)
{
    const RestingScene s;
    track(s);
    for (int i = 0; i < 10; ++i) {
        cycle(s, 0.01, true, true);  // the first update pulls the position onto the markers
    }
    struct Case {
        const char* name;
        bool inertial;
        bool a, b;
        int rows;
        bool nisAveraged;
    };
    const Case cases[] = {
        {"both markers and both means", true, true, true, 13, true},
        {"one marker and both means", true, true, false, 10, true},
        {"both means only", true, false, false, 7, false},
        {"markers only", false, true, true, 7, false},
        {"nothing", false, false, false, 1, false},
    };
    for (const Case& c : cases) {
        const double before = tracker.nisAverage();
        cycle(s, 0.01, c.a, c.b, c.inertial);
        EXPECT_EQ(tracker.lastMeasurementRows(), c.rows) << c.name;
        if (c.nisAveraged) {
            // The average moves by a hundredth of the difference per update, and only when means
            // and at least one marker came together.
            EXPECT_DOUBLE_EQ(tracker.nisAverage(), before + (tracker.lastNis() - before) / 100.0)
                << c.name;
        } else {
            EXPECT_EQ(tracker.nisAverage(), before) << c.name;
        }
    }
    // Two points that cannot be told apart give the midpoint: 10 rows.
    float a[3];
    s.accel(a);
    float p1[3], p2[3];
    s.marker((s.dimA + s.dimB) / 2, p1);
    s.marker((s.dimA + s.dimB) / 2, p2);
    // Moving the points 30 mm to either side of the middle puts each of them 77.5 mm from both
    // expected markers, so distance cannot decide between them. They count as one point, 1 + 6 + 3
    // rows.
    p1[2] += 0.03f;
    p2[2] -= 0.03f;
    tracker.updatePhysics(0.01);
    tracker.updateMeasurements(a, 4, kZero, 4, p1, &cov, p2, &cov);
    EXPECT_EQ(tracker.lastMeasurementRows(), 10);
}

TEST_F(StylusTrackerTest, WithoutFreshOpticalDataPositionAndCalibrationStayFrozen)
{
    const RestingScene s;
    track(s);
    for (int i = 0; i < 30; ++i) {
        cycle(s, 0.01, true, true);
    }
    // Within 0.2 s of the last point the update is committed in full.
    const cv::Mat x0 = tracker.poseState().clone();
    // 0.1 s after the last point the data still counts as fresh. There is no measurement in this
    // cycle, so the position moves through the prediction.
    cycle(s, 0.1, false, false, false);
    EXPECT_TRUE(tracker.opticalFresh());
    EXPECT_EQ(tracker.lastMeasurementRows(), 1);
    EXPECT_NE(cv::norm(tracker.poseState().rowRange(0, 3), x0.rowRange(0, 3)), 0.0);
    // Later only rows 3..15 change.
    cycle(s, 0.15, false, false);
    // 0.1 + 0.15 = 0.25 s have now passed without a point, more than the 0.2 s limit.
    ASSERT_FALSE(tracker.opticalFresh());
    const cv::Mat x1 = tracker.poseState().clone();
    for (int i = 0; i < 5; ++i) {
        cycle(s, 0.05, false, false);
    }
    const cv::Mat x2 = tracker.poseState().clone();
    // An exact zero is expected, since these rows are not written at all rather than changed by a
    // small amount.
    EXPECT_EQ(cv::norm(x2.rowRange(0, 3), x1.rowRange(0, 3)), 0.0);
    EXPECT_EQ(cv::norm(x2.rowRange(ACC_BIAS, POSE_STATES), x1.rowRange(ACC_BIAS, POSE_STATES)), 0.0);
    EXPECT_NE(cv::norm(x2.rowRange(VEL, ACC_BIAS), x1.rowRange(VEL, ACC_BIAS)), 0.0);
    EXPECT_FALSE(tracker.isTrackingValid());
    // A marker measurement commits everything again.
    cycle(s, 0.01, true, true);
    EXPECT_NE(cv::norm(tracker.poseState().rowRange(0, 3), x2.rowRange(0, 3)), 0.0);
}

TEST_F(StylusTrackerTest, AFailedCholeskyKeepsThePrediction)
{
    const RestingScene s;
    track(s);
    for (int i = 0; i < 10; ++i) {
        cycle(s, 0.01, true, true);
    }
    // A marker covariance that is not positive definite makes S indefinite.
    const cv::Mat bad = cv::Mat::eye(3, 3, CV_64F) * -1.0;
    float a[3], pa[3], pb[3];
    s.accel(a);
    s.marker(s.dimA, pa);
    s.marker(s.dimB, pb);
    tracker.updatePhysics(0.01);
    // Cloned because the update to come may overwrite the matrices these accessors refer to.
    const cv::Mat xPred = tracker.predictedPoseState().clone();
    cv::Mat pPred = tracker.predictedPoseCovariance().clone();
    tracker.updateMeasurements(a, 4, kZero, 4, pa, &bad, pb, &bad);
    // The rows are built before the factorisation fails, so the count is still the full 13, while
    // the residual statistic is reported as zero.
    EXPECT_EQ(tracker.lastMeasurementRows(), 13);
    EXPECT_EQ(tracker.lastNis(), 0.0);
    EXPECT_EQ(cv::norm(tracker.poseState(), xPred, cv::NORM_INF), 0.0);
    // The covariance taken over from the prediction is made symmetric on the way, so it is
    // compared with the averaged matrix and not with the raw prediction.
    const cv::Mat symmetric = (pPred + pPred.t()) * 0.5;
    EXPECT_LE(cv::norm(tracker.poseCovariance(), symmetric, cv::NORM_INF), 1e-30);
}

TEST_F(StylusTrackerTest, LossTests)
{
    struct Case {
        const char* name;
        int withoutMarkers;  // cycles of 50 ms with inertial means only
        bool residual;       // drive the slow residual up instead
        bool lost;
    };
    // The deciding call at the end adds one more step of 50 ms: 99 cycles come to a nominal 5.0 s,
    // which does not exceed the limit, and 101 cycles to 5.1 s.
    const Case cases[] = {
        {"4.95 s without a point", 99, false, false},
        {"5.05 s without a point", 101, false, true},
        {"slow match residual above 0.04 m", 0, true, true},
    };
    for (const Case& c : cases) {
        mvr::StylusTracker t;
        const RestingScene s;
        float a[3], pa[3], pb[3];
        s.accel(a);
        s.marker(s.dimA, pa);
        s.marker(s.dimB, pb);
        t.updateMeasurements(nullptr, 0, nullptr, 0, pa, &cov, nullptr, nullptr);
        for (int i = 0; i < 70; ++i) {
            t.updatePhysics(0.01);
            t.updateMeasurements(a, 4, kZero, 4, pa, &cov, nullptr, nullptr);
        }
        t.updatePhysics(0.01);
        t.updateMeasurements(a, 4, kZero, 4, pa, &cov, pb, &cov);
        ASSERT_EQ(t.trackingState(), mvr::STYLUS_TRACKER_STATE_TRACKING) << c.name;
        for (int i = 0; i < 20; ++i) {
            t.updatePhysics(0.01);
            t.updateMeasurements(a, 4, kZero, 4, pa, &cov, pb, &cov);
        }
        for (int i = 0; i < c.withoutMarkers; ++i) {
            t.updatePhysics(0.05);
            t.updateMeasurements(a, 9, kZero, 9, nullptr, nullptr, nullptr, nullptr);
        }
        if (c.residual) {
            // Feeds large residuals directly until the slow average passes 0.04 m. No time is
            // advanced here, so the loss cannot come from the missing markers; the bound of 200
            // ends the loop if the average never gets there.
            for (int i = 0; i < 200 && t.slowMatchResidual() <= 0.04; ++i) {
                t.updateMatchResidual(0.5);
            }
        }
        // The next call with inertial means decides.
        t.updatePhysics(0.05);
        // The loss tests run on inertial means alone, without any marker point in the call.
        t.updateMeasurements(a, 9, kZero, 9, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(t.trackingState(), c.lost ? mvr::STYLUS_TRACKER_STATE_IDLE
                                            : mvr::STYLUS_TRACKER_STATE_TRACKING)
            << c.name;
        if (c.lost) {
            // resetAll: calibration back to nominal.
            EXPECT_DOUBLE_EQ(t.poseState().at<double>(GRAVITY), 9.8) << c.name;
            EXPECT_EQ(t.poseState().at<double>(GYRO_BIAS), 0.0) << c.name;
            EXPECT_FALSE(t.opticalFresh());
        }
    }
}

}  // namespace
