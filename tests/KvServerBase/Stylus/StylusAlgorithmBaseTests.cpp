// Marker tracking of the stylus algorithm base: acquisition, tracking of
// both markers and of one, the state machine's inputs and the confidence.
#include "KvServerBase/Stylus/StylusAlgorithmBase.h"
#include "StylusTestSupport.h"

#include "Internal/Reporting/Logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The base with trivial pose operations and a settable orientation.
class PlainAlgorithm : public mvr::StylusAlgorithmBase {
public:
    void updateWithAccelSamp(float, float, float, uint64_t) override {}
    void updateWithGyroSamp(float, float, float, uint64_t) override {}
    void getPose(float*, float*, float*) override {}
    double getTimeBase() override { return 0.0; }
    // The base turns its marker offset by this quaternion (w first) to predict the hidden marker
    // while one is visible, so a test can steer the prediction by setting it.
    void getOrientation(float q[4]) override { std::memcpy(q, orientation, sizeof orientation); }
    // Writes the state without any transition, so a test can start from 4, 5 or the invalid 2
    // without feeding marker samples first.
    void forceState(int s) { m_markerState = s; }
    float orientation[4] = {1, 0, 0, 0};
};

class StylusMarkerTracking : public ::testing::Test {
protected:
    // Camera position and time are fixed, and the acquisition test checks them again (0.3 and
    // 7.5). The default confidence of 0 makes the base report its own value, 0.9.
    void sample(const std::vector<kvtest::RecordMarker>& markers, float confidence = 0.0f)
    {
        const auto record = kvtest::markersRecord(markers);
        algo.updateWithCameraSample(kvtest::poseRecord(0.1f, 0.2f, 0.3f, confidence, 7.5), *record);
    }
    // A at (0, 0, 0), B 0.1468 m along +z.
    void acquire()
    {
        // B comes first in the list, so A must be found by its smaller y and not by its place. The
        // points differ by 0.1 in y as well, which makes the marker distance sqrt(0.01 + 0.02155),
        // about 0.1776 m.
        sample({{{0.0f, 0.1f, 0.1468f}}, {{0.0f, 0.0f, 0.0f}}});
        ASSERT_EQ(algo.markerState(), mvr::MARKER_STATE_BOTH);
    }
    PlainAlgorithm algo;
};

TEST_F(StylusMarkerTracking, AcquiresTwoValidMarkersOnly)
{
    sample({{{0.0f, 0.0f, 0.0f}}});
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_NONE);
    // The second entry is present but not found, so it must not count towards the two markers that
    // acquisition needs.
    sample({{{0.0f, 0.0f, 0.0f}}, {{0.0f, 0.1f, 0.0f}, false}});
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_NONE);
    EXPECT_EQ(algo.confidence(), 0.0f);
    sample({{{0.0f, 0.1f, 0.1468f}}, {{0.0f, 0.0f, 0.0f}}});
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_BOTH);
    // A is the one with the smaller y.
    EXPECT_EQ(algo.markerA().position()[1], 0.0f);
    EXPECT_EQ(algo.markerB().position()[1], 0.1f);
    // Acquisition replaces the nominal 0.1468 m, which BaseDefaults checks, with the measured
    // spacing of about 0.1776 m.
    EXPECT_NEAR(algo.getMarkerDistance(), std::sqrt(0.01f + 0.1468f * 0.1468f), 1e-6);
    EXPECT_FLOAT_EQ(algo.confidence(), 0.9f);
    EXPECT_FLOAT_EQ(algo.cameraPosition()[2], 0.3f);
    EXPECT_EQ(algo.cameraSampleTime(), 7.5);
}

TEST_F(StylusMarkerTracking, CameraConfidenceIsKeptUnlessZero)
{
    acquire();
    // The markers have not moved and are only listed the other way round, so they stay tracked and
    // just the confidence changes.
    sample({{{0.0f, 0.0f, 0.0f}}, {{0.0f, 0.1f, 0.1468f}}}, 0.3f);
    EXPECT_FLOAT_EQ(algo.confidence(), 0.3f);
}

TEST_F(StylusMarkerTracking, TracksBothAndFallsToOneThenNone)
{
    acquire();
    struct Step {
        std::vector<kvtest::RecordMarker> markers;
        int state;
    };
    // The steps build on each other: A moves from z = 0 to 0.01 and then to 0.04. Reordering the
    // rows would change the distances that decide the match.
    const Step steps[] = {
        {{{{0.0f, 0.0f, 0.01f}}, {{0.0f, 0.1f, 0.15f}}}, mvr::MARKER_STATE_BOTH},
        {{{{0.0f, 0.1f, 0.15f}}, {{0.0f, 0.0f, 0.01f}}}, mvr::MARKER_STATE_BOTH},  // order does not matter
        {{{{0.0f, 0.0f, 0.04f}}}, mvr::MARKER_STATE_ONLY_A},                      // 3 cm from A
        {{{{0.5f, 0.5f, 0.5f}}}, mvr::MARKER_STATE_ONLY_A},                       // a miss stays
    };
    for (const Step& s : steps) {
        sample(s.markers);
        EXPECT_EQ(algo.markerState(), s.state);
    }
    EXPECT_FALSE(algo.markerB().valid());
}

TEST_F(StylusMarkerTracking, HundredMissesInStateThreeThenNone)
{
    acquire();
    // The point is far from both markers, so each sample is a miss. A hundred in a row keep state
    // and markers; the next one clears both.
    for (int i = 0; i < 100; ++i) {
        sample({{{1.0f, 1.0f, 1.0f}}});
        ASSERT_EQ(algo.markerState(), mvr::MARKER_STATE_BOTH) << i;
    }
    sample({{{1.0f, 1.0f, 1.0f}}});
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_NONE);
    EXPECT_FALSE(algo.markerA().valid());
    EXPECT_FALSE(algo.markerB().valid());
}

TEST_F(StylusMarkerTracking, OneMarkerSwitchesToTheOtherNearItsPrediction)
{
    acquire();
    sample({{{0.0f, 0.0f, 0.0f}}});
    ASSERT_EQ(algo.markerState(), mvr::MARKER_STATE_ONLY_A);
    // Identity orientation: B is predicted at A + (0, 0, marker distance).
    const float d = algo.getMarkerDistance();
    sample({{{0.0f, 0.01f, d + 0.01f}}});
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_ONLY_B);
    EXPECT_TRUE(algo.markerB().valid());
    EXPECT_FALSE(algo.markerA().valid());
    // B visible: A predicted at B - (0, 0, d); both seen again.
    sample({{{0.0f, 0.01f, d + 0.01f}}, {{0.0f, 0.01f, 0.01f}}});
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_BOTH);
}

TEST_F(StylusMarkerTracking, OneMarkerPredictionTurnsWithTheOrientation)
{
    acquire();
    sample({{{0.0f, 0.0f, 0.0f}}});
    ASSERT_EQ(algo.markerState(), mvr::MARKER_STATE_ONLY_A);
    // A quarter turn about x takes (0, 0, d) to (0, -d, 0).
    algo.orientation[0] = std::sqrt(0.5f);
    // With w = x = sqrt(0.5) the half angle is 45 degrees, hence the quarter turn. Without it B
    // would be expected at (0, 0, d), about 0.25 m from the point given below.
    algo.orientation[1] = std::sqrt(0.5f);
    const float d = algo.getMarkerDistance();
    sample({{{0.0f, -d, 0.0f}}});
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_ONLY_B);
}

TEST_F(StylusMarkerTracking, ExternalInputsAndInvalidState)
{
    struct Case {
        int from, input, to;
    };
    // Inputs 1 and 2 each take one marker away: from 3 they lead to 5 and 4. Repeating the same
    // input changes nothing, the other one then leads to 0, and input 3 drops both at once. State
    // 0 stays 0.
    const Case cases[] = {
        {3, 1, 5}, {3, 2, 4}, {3, 3, 0}, {4, 1, 0}, {4, 2, 4}, {5, 2, 0},
        {5, 1, 5}, {0, 1, 0}, {0, 3, 0},
    };
    for (const Case& c : cases) {
        algo.forceState(c.from);
        algo.runMarkerStateMachine(c.input);
        EXPECT_EQ(algo.markerState(), c.to) << c.from << " + " << c.input;
    }
    // State 2 is none of the states in the table; even input 0 must bring it back to NONE.
    algo.forceState(2);
    algo.runMarkerStateMachine(0);
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_NONE);
}

TEST_F(StylusMarkerTracking, BaseDefaults)
{
    float a[3], b[3], q[4];
    EXPECT_FALSE(algo.getPredictedMarkers(a, b));
    EXPECT_FALSE(algo.getMarkerVelocities(a, b));
    // The qualified call bypasses the override in PlainAlgorithm and reaches the base's own
    // identity quaternion.
    algo.StylusAlgorithmBase::getOrientation(q);
    EXPECT_EQ(q[0], 1.0f);
    EXPECT_EQ(algo.getClockOffset(), -DBL_MAX);
    algo.setClockOffset(12.0);
    algo.resetClockOffset();
    EXPECT_EQ(algo.getClockOffset(), -DBL_MAX);
    EXPECT_FLOAT_EQ(algo.getMarkerDistance(), 0.1468f);
    uint8_t record[mvr::kStylusStateRecordSize];
    // A fill pattern other than zero shows which bytes get written: the checks sit on both edges
    // of the zeroed block, 140 to 319, and on the bytes just outside it.
    std::memset(record, 0xAB, sizeof record);
    algo.fillDiagnostics(record);
    EXPECT_EQ(record[139], 0xAB);
    EXPECT_EQ(record[140], 0);
    EXPECT_EQ(record[319], 0);
    EXPECT_EQ(record[320], 0xAB);
    algo.setITrackingProvider(1);
    EXPECT_EQ(algo.trackingProviderId(), 1);
}

TEST_F(StylusMarkerTracking, AnOversizedMarkerCountReadsOnlyTheEntries)
{
    auto record = kvtest::markersRecord({{{0.0f, 0.1f, 0.1468f}}, {{0.0f, 0.0f, 0.0f}}});
    // Only two entries are filled. The count has to be limited to the size of the entry array, or
    // the loop would run past the record; the unused entries are zero and so read as not found.
    record->entriesWritten = 1000;
    algo.updateWithCameraSample(kvtest::poseRecord(0, 0, 0, 0, 0), *record);
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_BOTH);
    // A negative count has to act as an empty record, and a single miss leaves the state at BOTH.
    record->entriesWritten = -5;
    algo.updateWithCameraSample(kvtest::poseRecord(0, 0, 0, 0, 0), *record);
    EXPECT_EQ(algo.markerState(), mvr::MARKER_STATE_BOTH);  // a miss
}

}  // namespace
