// Marker association of the stylus tracker: gate, assignment ratio 0.25,
// the five pair rows, the strict comparisons and the match residuals.
#include "KvServerBase/Stylus/StylusTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Association = mvr::StylusTracker::Association;

// Predicted markers at A = (0, 0, 0) and B = (0.25, 0, 0) (exact in single
// precision), no position uncertainty, fast residual 0.6 m from resetPose:
// gate = 0.36 + 0.0004 m^2.
class StylusAssociation : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }

    // A new tracker in the set-up above.
    void fresh()
    {
        owned = std::make_unique<mvr::StylusTracker>();
        owned->setStylusDimensions(0.25f, 0.0f);  // A at 0, B at 0.25
        owned->resetAll();
        owned->predictPose(0.0);
        owned->updatePhysics(1.0);  // idle: only the time since optical grows
    }

    Association single(float x, float y, float z)
    {
        const float p[3] = {x, y, z};
        return tracker().associateMarkers(p, &cov1, nullptr, nullptr);
    }
    Association pair(const float p1[3], const float p2[3])
    {
        return tracker().associateMarkers(p1, &cov1, p2, &cov2);
    }

    std::unique_ptr<mvr::StylusTracker> owned;
    mvr::StylusTracker& tracker() { return *owned; }
    const cv::Mat cov1 = cv::Mat::eye(3, 3, CV_64F) * 1e-6;
    const cv::Mat cov2 = cv::Mat::eye(3, 3, CV_64F) * 3e-6;
};

enum Outcome { None, ToA, ToB, ToMid, ADropped };

Outcome outcomeOf(const Association& a)
{
    if (a.a.assigned && !a.b.assigned && !a.mid.assigned) {
        return ToA;
    }
    if (a.b.assigned && !a.a.assigned && !a.mid.assigned) {
        return ToB;
    }
    if (a.mid.assigned && !a.a.assigned && !a.b.assigned) {
        return ToMid;
    }
    return (a.a.assigned || a.b.assigned || a.mid.assigned) ? ADropped : None;
}

TEST_F(StylusAssociation, SinglePointTable)
{
    struct Case {
        const char* name;
        float x, y;
        Outcome outcome;
        bool gated;  // passed the gate: clears the time since optical
    };
    // dA = x^2 + y^2, dB = (x - 0.25)^2 + y^2, gate about 0.3604.
    const Case cases[] = {
        {"on A", 0.0f, 0.0f, ToA, true},
        {"on B", 0.25f, 0.0f, ToB, true},
        {"dA exactly a quarter of dB: not assigned", -0.25f, 0.0f, None, true},
        {"just inside the ratio", -0.2499f, 0.0f, ToA, true},
        {"dB exactly a quarter of dA: not assigned", 0.5f, 0.0f, None, true},
        {"just inside the ratio towards B", 0.4999f, 0.0f, ToB, true},
        {"equally far from both", 0.125f, 0.3f, None, true},
        {"0.59 m from A: kept, but not nearer than half of B", -0.59f, 0.0f, None, true},
        {"0.2 m from A, 0.45 m from B", -0.2f, 0.0f, ToA, true},
        {"outside the gate of both", 0.125f, 0.61f, None, false},
        {"inside the gate of B only: kept", 0.85f, 0.0f, None, true},
    };
    for (const Case& c : cases) {
        fresh();
        const Association a = single(c.x, c.y, 0.0f);
        EXPECT_EQ(outcomeOf(a), c.outcome) << c.name;
        EXPECT_EQ(tracker().timeSinceOptical(), c.gated ? 0.0 : 1.0) << c.name;
    }
}

TEST_F(StylusAssociation, SinglePointFeedsTheResidualEvenWhenDropped)
{
    const float x = 0.125f, y = 0.7f;  // dropped
    single(x, y, 0.0f);
    const float dA = x * x + y * y;
    const float dB = (x - 0.25f) * (x - 0.25f) + y * y;
    const double u = std::sqrt(2.0f * (dA * dB / (dA + dB)));
    EXPECT_NEAR(tracker().slowMatchResidual(), u / 100.0, 1e-7);
    EXPECT_NEAR(tracker().fastMatchResidual(), double(0.6f) + (u - double(0.6f)) / 60.0, 1e-7);
}

TEST_F(StylusAssociation, PairTable)
{
    struct Case {
        const char* name;
        float p1[3], p2[3];
        Outcome outcome;  // for ToA/ToB with a pair: see the checks below
        bool aFromFirst;  // row 1 (point 1 is A) or row 2 (point 2 is A)
    };
    const Case cases[] = {
        {"row 1: point 1 on A, point 2 on B", {0.01f, 0, 0}, {0.24f, 0, 0}, ADropped, true},
        {"row 2: point 1 on B, point 2 on A", {0.24f, 0, 0}, {0.01f, 0, 0}, ADropped, false},
        {"row 3: both near A", {0.01f, 0.01f, 0}, {-0.01f, 0, 0}, ToA, false},
        {"row 4: both near B", {0.26f, 0, 0}, {0.24f, 0.01f, 0}, ToB, false},
        {"row 5: neither told apart", {0.125f, 0.3f, 0}, {0.125f, -0.3f, 0}, ToMid, false},
        {"point 1 on A, point 2 undecided", {0.0f, 0, 0}, {0.125f, 0.2f, 0}, ToMid, false},
    };
    for (const Case& c : cases) {
        fresh();
        const Association a = pair(c.p1, c.p2);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tracker().timeSinceOptical(), 0.0);
        if (c.outcome == ADropped) {
            // Both assigned, each with its own covariance.
            ASSERT_TRUE(a.a.assigned && a.b.assigned && !a.mid.assigned);
            const float* pa = c.aFromFirst ? c.p1 : c.p2;
            const float* pb = c.aFromFirst ? c.p2 : c.p1;
            EXPECT_EQ(a.a.point[0], pa[0]);
            EXPECT_EQ(a.b.point[0], pb[0]);
            EXPECT_DOUBLE_EQ(a.a.cov[0], c.aFromFirst ? 1e-6 : 3e-6);
            EXPECT_DOUBLE_EQ(a.b.cov[0], c.aFromFirst ? 3e-6 : 1e-6);
            continue;
        }
        ASSERT_EQ(outcomeOf(a), c.outcome);
        const auto& m = c.outcome == ToA ? a.a : c.outcome == ToB ? a.b : a.mid;
        // The midpoint with the averaged covariance.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m.point[i], (c.p1[i] + c.p2[i]) / 2.0f);
        }
        EXPECT_DOUBLE_EQ(m.cov[0], 2e-6);
        EXPECT_DOUBLE_EQ(m.cov[1], 0.0);
    }
}

TEST_F(StylusAssociation, OneOutlierDropsBothPoints)
{
    const float onA[3] = {0.0f, 0.0f, 0.0f};
    const float far[3] = {0.125f, 0.8f, 0.0f};
    const Association a = pair(onA, far);
    EXPECT_EQ(outcomeOf(a), None);
    EXPECT_EQ(tracker().timeSinceOptical(), 1.0);
    // The residual is still fed: u = sqrt(d1A d1B/(d1A+d1B) + d2A d2B/(d2A+d2B)), d1A = 0.
    const float d2A = 0.125f * 0.125f + 0.64f, d2B = d2A;
    const double u = std::sqrt(d2A * d2B / (d2A + d2B));
    EXPECT_NEAR(tracker().slowMatchResidual(), u / 100.0, 1e-7);
}

TEST_F(StylusAssociation, GateGrowsWithPositionUncertaintyAndNarrowsWithGoodMatches)
{
    // A good match narrows the fast residual, and with it the gate.
    for (int i = 0; i < 600; ++i) {
        tracker().updateMatchResidual(0.0);
    }
    EXPECT_LT(tracker().fastMatchResidual(), 0.001);
    // Gate now about 0.02^2: a point 3 cm from both markers' line is dropped.
    fresh();
    for (int i = 0; i < 600; ++i) {
        tracker().updateMatchResidual(0.0);
    }
    EXPECT_EQ(outcomeOf(single(0.0f, 0.03f, 0.0f)), None);
    EXPECT_EQ(tracker().timeSinceOptical(), 1.0);
    EXPECT_EQ(outcomeOf(single(0.0f, 0.015f, 0.0f)), ToA);
    EXPECT_EQ(tracker().timeSinceOptical(), 0.0);
}

TEST(StylusAssociationCoinciding, NoRatioTestCanPassWhenTheMarkersCoincide)
{
    mvr::StylusTracker tracker;
    tracker.setStylusDimensions(0.0f, 0.0f);  // A and B both at the origin
    tracker.resetAll();
    tracker.predictPose(0.0);
    const cv::Mat cov = cv::Mat::eye(3, 3, CV_64F) * 1e-6;
    const float points[][3] = {{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, -0.2f, 0.1f}};
    for (const auto& p : points) {
        const Association a = tracker.associateMarkers(p, &cov, nullptr, nullptr);
        EXPECT_EQ(outcomeOf(a), None);
        // A point on both predicted markers gives a zero residual, not NaN.
        EXPECT_FALSE(std::isnan(tracker.slowMatchResidual()));
        EXPECT_FALSE(std::isnan(tracker.fastMatchResidual()));
    }
    const Association a = tracker.associateMarkers(points[1], &cov, points[2], &cov);
    EXPECT_EQ(outcomeOf(a), ToMid);
    const Association b = tracker.associateMarkers(points[0], &cov, points[0], &cov);
    EXPECT_EQ(outcomeOf(b), ToMid);
    EXPECT_FALSE(std::isnan(tracker.slowMatchResidual()));
}

}  // namespace
